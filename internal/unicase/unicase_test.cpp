/*
 * Checks the case mappings at three levels: single code points, whole strings, and the agreement
 * between comparing and folding. A table of chosen code points pins exact results, and a sweep
 * over the entire code space checks properties that hold whatever the mapping tables contain. The
 * string tests add what single code points can't show: invalid bytes, results of another length,
 * and the rule that two strings compare equal exactly when their folded forms match.
 */
#include "internal/unicase/unicase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::unicase {
namespace {

using namespace std::string_view_literals;

// Prints s in quotes with unprintable bytes escaped, so that a trace stays readable for rows
// holding invalid UTF-8.
std::string Quote(std::string_view s) { return testing::PrintToString(std::string(s)); }

// Lower and fold have separate columns because they differ: U+03C2 final sigma is already lower
// case, yet folds to U+03C3, and Cherokee U+13A0 lowers to U+AB70 but folds to itself.
TEST(SimpleMappingTest, LowerAndFold) {
  static const struct {
    char32_t r;
    char32_t lower;
    char32_t fold;
  } kRows[] = {
      {'A', 'a', 'a'},
      {'z', 'z', 'z'},
      {'@', '@', '@'},
      {0x00C9, 0x00E9, 0x00E9},  // É
      {0x00DF, 0x00DF, 0x00DF},  // ß has no simple mapping
      {0x1E9E, 0x00DF, 0x00DF},  // capital sharp s
      {0x0178, 0x00FF, 0x00FF},  // Ÿ lowers into Latin-1
      {0x0100, 0x0101, 0x0101},  // upper and lower alternate from here on
      {0x0101, 0x0101, 0x0101},
      {0x012F, 0x012F, 0x012F},
      {0x0130, 'i', 0x0130},     // dotted I lowers to i but does not fold
      {0x0131, 0x0131, 0x0131},  // dotless i
      {0x00B5, 0x00B5, 0x03BC},  // micro sign
      {0x017F, 0x017F, 's'},     // long s
      {0x212A, 'k', 'k'},        // Kelvin sign
      {0x2126, 0x03C9, 0x03C9},  // Ohm sign
      {0x01C5, 0x01C6, 0x01C6},  // titlecase Dž
      {0x0391, 0x03B1, 0x03B1},  // Greek
      {0x03A3, 0x03C3, 0x03C3},
      {0x03C2, 0x03C2, 0x03C3},  // final sigma
      {0x0345, 0x0345, 0x03B9},  // combining ypogegrammeni
      {0x0410, 0x0430, 0x0430},  // Cyrillic
      {0x0401, 0x0451, 0x0451},
      {0x0531, 0x0561, 0x0561},  // Armenian
      {0x10A0, 0x2D00, 0x2D00},  // Georgian
      {0x1C90, 0x10D0, 0x10D0},
      {0x023A, 0x2C65, 0x2C65},  // lowers to a longer encoding
      {0x13A0, 0xAB70, 0x13A0},  // Cherokee folds to upper case
      {0xAB70, 0xAB70, 0x13A0},
      {0x10400, 0x10428, 0x10428},  // Deseret
      {0x1E900, 0x1E922, 0x1E922},  // Adlam
      {0x4E00, 0x4E00, 0x4E00},
      {0xFFFD, 0xFFFD, 0xFFFD},
      {0x110000, 0x110000, 0x110000},
  };
  for (const auto& row : kRows) {
    // The value goes in as an integer because C++20 deletes the stream operator that would write a
    // char32_t to a char stream.
    SCOPED_TRACE(static_cast<std::uint32_t>(row.r));
    EXPECT_EQ(static_cast<std::uint32_t>(SimpleLower(row.r)), static_cast<std::uint32_t>(row.lower));
    EXPECT_EQ(static_cast<std::uint32_t>(SimpleFold(row.r)), static_cast<std::uint32_t>(row.fold));
  }
}

// A run decoded with the wrong stride or span would map a code point twice or out of range.
TEST(SimpleMappingTest, MappingsAreIdempotentCodePoints) {
  // Surrogates count as no code point here, though the loop below visits them: they must not map
  // to a real character, nor a character to one of them.
  const auto is_code_point = [](std::uint32_t r) { return r <= 0x10FFFF && (r < 0xD800 || r > 0xDFFF); };
  for (std::uint32_t r = 0; r <= 0x10FFFF; ++r) {
    const std::uint32_t lower = SimpleLower(r);
    const std::uint32_t fold = SimpleFold(r);
    // A mapped value must map to itself. If the alternating run at U+0100 were read with stride 1,
    // U+0100 would give U+0101 and that would give U+0102, which fails here. ASSERT stops at the
    // first bad value instead of reporting a whole run of them.
    ASSERT_EQ(static_cast<std::uint32_t>(SimpleLower(lower)), lower) << r;
    ASSERT_EQ(static_cast<std::uint32_t>(SimpleFold(fold)), fold) << r;
    ASSERT_EQ(is_code_point(lower), is_code_point(r)) << r;
    ASSERT_EQ(is_code_point(fold), is_code_point(r)) << r;
  }
}

// The rows cover pairs whose encodings differ in length, such as the three-byte Kelvin sign
// against the one-byte k, so the two sides must advance independently. Invalid input counts byte
// by byte: the truncated E2 84 equals FF FF but not a single FF.
TEST(EqualFoldTest, Pairs) {
  static const struct {
    std::string_view a;
    std::string_view b;
    bool want;
  } kRows[] = {
      {""sv, ""sv, true},
      {"Hook_Event_Name"sv, "hook_event_name"sv, true},
      {"abc"sv, "abd"sv, false},
      {"abc"sv, "ab"sv, false},
      {"a"sv, ""sv, false},
      {"@["sv, "`{"sv, false},  // differ only in the 0x20 bit, yet are not letters
      {"Stra\u00DFe"sv, "STRASSE"sv, false},
      {"Stra\u00DFe"sv, "STRA\u1E9EE"sv, true},
      {"\u212A"sv, "k"sv, true},
      {"\u212A"sv, "K"sv, true},
      {"\u017F"sv, "S"sv, true},
      {"\u017Fx"sv, "sX"sv, true},
      {"\u03A3\u0391\u03A3"sv, "\u03C3\u03B1\u03C2"sv, true},
      {"\u03C2"sv, "\u03C3"sv, true},
      {"\u00B5"sv, "\u039C"sv, true},
      {"\u0130"sv, "i"sv, false},
      {"\u0130"sv, "I"sv, false},
      {"\u0131"sv, "i"sv, false},
      {"\u0131"sv, "I"sv, false},
      {"\u0130"sv, "\u0131"sv, false},
      {"\u0130"sv, "\u0130"sv, true},
      {"\u01C4"sv, "\u01C5"sv, true},
      {"\u041F\u0420\u0418\u0412\u0415\u0422"sv, "\u043F\u0440\u0438\u0432\u0435\u0442"sv, true},
      {"\U00010400"sv, "\U00010428"sv, true},
      {"\u13A0"sv, "\uAB70"sv, true},
      {"\u00E9"sv, "e\u0301"sv, false},  // no normalisation
      {"\u00C9t\u00C9"sv, "\u00E9T\u00E9"sv, true},
      {"\xFF"sv, "\xFE"sv, true},
      {"\xFF"sv, "\uFFFD"sv, true},
      {"a\xFF"sv, "A\xC3"sv, true},
      {"\xFF"sv, "?"sv, false},
      {"\xE2\x84"sv, "\xFF"sv, false},  // two bad bytes, two replacements
      {"\xE2\x84"sv, "\xFF\xFF"sv, true},
      {"\xE2\x84\xAA"sv, "k"sv, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(Quote(row.a) + " vs " + Quote(row.b));
    EXPECT_EQ(EqualFold(row.a, row.b), row.want);
    // Swapping the arguments must not matter, which also puts the non-ASCII character of a mixed
    // pair on the other side.
    EXPECT_EQ(EqualFold(row.b, row.a), row.want);
    // Holds Fold to its use as a map key. FF and FE, for example, both fold to U+FFFD, just as
    // EqualFold treats them as equal.
    EXPECT_EQ(Fold(row.a) == Fold(row.b), row.want);
  }
}

// Invalid bytes must come through untouched while their neighbours are still lowered: the encoded
// surrogate ED A0 80 is copied as three single bad bytes and the Z after it becomes z. U+023A
// grows from two bytes to three, so the output can be longer than the input. The literal with FF
// is split in two because a hex escape would otherwise take the B as another digit.
TEST(ToLowerTest, Strings) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {""sv, ""sv},
      {"C:\\Users\\Ann\\Repo"sv, "c:\\users\\ann\\repo"sv},
      {"\u00C0\u00C9\u00CE\u00DF"sv, "\u00E0\u00E9\u00EE\u00DF"sv},
      {"\u0391\u03A3\u03C2"sv, "\u03B1\u03C3\u03C2"sv},
      {"\u0130I"sv, "ii"sv},
      {"\u212A\u017F"sv, "k\u017F"sv},
      {"\u023A"sv, "\u2C65"sv},
      {"\U00010400"sv, "\U00010428"sv},
      {"A\xFF"
       "B"sv,
       "a\xFF"
       "b"sv},
      {"\xE2\x84"sv, "\xE2\x84"sv},
      {"X\xC3"sv, "x\xC3"sv},
      {"\xED\xA0\x80Z"sv, "\xED\xA0\x80z"sv},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(Quote(row.in));
    EXPECT_EQ(ToLower(row.in), row.want);
  }
}

// Unlike ToLower, Fold replaces each bad byte, so the two bytes E2 84 become two U+FFFD, six bytes
// in all. Both forms of sigma end up as U+03C3, while the dotted and dotless i stay as they are.
TEST(FoldTest, Strings) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {""sv, ""sv},
      {"Hook"sv, "hook"sv},
      {"\u1E9Etra\u00DFe"sv, "\u00DFtra\u00DFe"sv},
      {"\u212A\u017F\u00B5"sv, "ks\u03BC"sv},
      {"\u03A3\u03C2"sv, "\u03C3\u03C3"sv},
      {"\u0130\u0131"sv, "\u0130\u0131"sv},
      {"\uAB70"sv, "\u13A0"sv},
      {"A\xFF"
       "B"sv,
       "a\uFFFD"
       "b"sv},
      {"\xE2\x84"sv, "\uFFFD\uFFFD"sv},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(Quote(row.in));
    EXPECT_EQ(Fold(row.in), row.want);
  }
}

}  // namespace
}  // namespace velmor::unicase
