/*
 * Checks decoding, encoding, validation and trimming at the boundaries where UTF-8 changes its
 * rules. Tables spell out the expected results for chosen byte strings, including malformed ones.
 * A far larger search plays Decode and Append against each other, so that neither needs a separate
 * reference implementation. Validation and trimming both rest on Decode, so their tests
 * concentrate on what they add: stepping by words, and finding the last character from the end.
 */
#include "internal/utf8/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::utf8 {
namespace {

using namespace std::string_view_literals;

// The size column matters as much as the rune. A real U+FFFD, encoded as EF BF BD, gives size 3,
// while malformed input gives the same rune with size 1, and only the size tells them apart. Empty
// input gives size 0.
TEST(DecodeTest, Sequences) {
  static const struct {
    std::string_view in;
    char32_t rune;
    std::size_t size;
  } kRows[] = {
      {""sv, kRuneError, 0},
      {"\0"sv, 0, 1},
      {"a"sv, 'a', 1},
      {"ab"sv, 'a', 1},
      {"\x7F"sv, 0x7F, 1},
      {"\xC2\x80"sv, 0x80, 2},
      {"\xC3\xA9z"sv, 0xE9, 2},
      {"\xDF\xBF"sv, 0x7FF, 2},
      {"\xE0\xA0\x80"sv, 0x800, 3},
      {"\xE2\x82\xAC"sv, 0x20AC, 3},
      {"\xED\x9F\xBF"sv, 0xD7FF, 3},
      {"\xEE\x80\x80"sv, 0xE000, 3},
      {"\xEF\xBF\xBD"sv, 0xFFFD, 3},
      {"\xEF\xBF\xBF"sv, 0xFFFF, 3},
      {"\xF0\x90\x80\x80"sv, 0x10000, 4},
      {"\xF0\x9F\x98\x80"sv, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF"sv, 0x10FFFF, 4},
      // Overlong forms.
      {"\xC0\x80"sv, kRuneError, 1},
      {"\xC1\xBF"sv, kRuneError, 1},
      {"\xE0\x80\x80"sv, kRuneError, 1},
      {"\xE0\x9F\xBF"sv, kRuneError, 1},
      {"\xF0\x80\x80\x80"sv, kRuneError, 1},
      {"\xF0\x8F\xBF\xBF"sv, kRuneError, 1},
      // Surrogates and values above U+10FFFF.
      {"\xED\xA0\x80"sv, kRuneError, 1},
      {"\xED\xBF\xBF"sv, kRuneError, 1},
      {"\xF4\x90\x80\x80"sv, kRuneError, 1},
      {"\xF5\x80\x80\x80"sv, kRuneError, 1},
      {"\xFF"sv, kRuneError, 1},
      // Truncated sequences, also when the next byte starts something valid.
      {"\xC3"sv, kRuneError, 1},
      {"\xC3z"sv, kRuneError, 1},
      {"\xE2\x82"sv, kRuneError, 1},
      {"\xE2\x82z"sv, kRuneError, 1},
      {"\xF0\x9F\x98"sv, kRuneError, 1},
      {"\xF0\x9F\x98\xC3\xA9"sv, kRuneError, 1},
      // Lone continuation bytes.
      {"\x80"sv, kRuneError, 1},
      {"\xBF\x80"sv, kRuneError, 1},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
    const Decoded d = Decode(row.in);
    EXPECT_EQ(static_cast<std::uint32_t>(d.rune), static_cast<std::uint32_t>(row.rune));
    EXPECT_EQ(d.size, row.size);
  }
}

// Every code point survives Append then Decode, and Decode accepts no 1- to 3-byte string, nor any
// 4-byte string over edge-case bytes, that is not the shortest encoding Append would write: together
// this pins down exactly which bytes decode.
TEST(DecodeTest, AcceptsExactlyTheShortestEncodings) {
  std::string buf;
  for (char32_t r = 0; r <= kMaxRune; ++r) {
    // Append writes U+FFFD in place of a surrogate, so surrogates can't make the round trip.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    buf.clear();
    Append(buf, r);
    const Decoded d = Decode(buf);
    ASSERT_EQ(static_cast<std::uint32_t>(d.rune), static_cast<std::uint32_t>(r));
    ASSERT_EQ(d.size, buf.size());
  }
  // Accepts either a proper rejection or a decoding that Append reproduces byte for byte. If E0 80
  // 80 were taken as U+0000, for instance, Append would write the single byte 00 and the
  // comparison would fail. A failed ASSERT leaves only this lambda, so the loops below carry on
  // with the next string.
  const auto check = [&buf](std::string_view s) {
    const Decoded d = Decode(s);
    // ASCII also decodes with size 1, so the first byte must be 0x80 or above for this to be a
    // rejection.
    if (d.size == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      ASSERT_EQ(static_cast<std::uint32_t>(d.rune), kRuneError) << testing::PrintToString(std::string(s));
      return;
    }
    buf.clear();
    Append(buf, d.rune);
    ASSERT_EQ(buf, s.substr(0, d.size)) << testing::PrintToString(std::string(s));
  };
  // Covers all 16,777,216 three-byte strings. Shorter sequences are covered as prefixes: C3 A9 7A
  // decodes its first two bytes and leaves the third alone. Leads of four-byte sequences must be
  // rejected here as truncated.
  for (std::uint32_t n = 0; n < (1u << 24); ++n) {
    const char s[] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    check(std::string_view(s, 3));
  }
  // These values sit on both sides of the continuation range 80 to BF and of the tighter
  // second-byte limits at 8F/90 and 9F/A0.
  static const unsigned char kEdges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  // The second byte runs through all 256 values because its permitted range depends on the lead,
  // while the last two need only the edges. That makes 16 * 256 * 10 * 10 = 409,600 strings. Leads
  // from F5 up must always be rejected.
  for (unsigned lead = 0xF0; lead <= 0xFF; ++lead) {
    for (unsigned b1 = 0; b1 <= 0xFF; ++b1) {
      for (unsigned char b2 : kEdges) {
        for (unsigned char b3 : kEdges) {
          const char s[] = {static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2),
                            static_cast<char>(b3)};
          check(std::string_view(s, 4));
        }
      }
    }
  }
}

// The rows sit on either side of each change in length, such as 7F and 80 or 7FF and 800.
// Surrogates and values past U+10FFFF, up to the largest 32-bit one, must come out as EF BF BD.
TEST(AppendTest, EncodesAndReplacesInvalidRunes) {
  static const struct {
    char32_t rune;
    std::string_view want;
  } kRows[] = {
      {0, "\0"sv},
      {0x7F, "\x7F"sv},
      {0x80, "\xC2\x80"sv},
      {0x7FF, "\xDF\xBF"sv},
      {0x800, "\xE0\xA0\x80"sv},
      {0xD7FF, "\xED\x9F\xBF"sv},
      {0xFFFF, "\xEF\xBF\xBF"sv},
      {0x10000, "\xF0\x90\x80\x80"sv},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"sv},
      {0xD800, "\xEF\xBF\xBD"sv},
      {0xDFFF, "\xEF\xBF\xBD"sv},
      {0x110000, "\xEF\xBF\xBD"sv},
      {0xFFFFFFFF, "\xEF\xBF\xBD"sv},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(static_cast<std::uint32_t>(row.rune));
    // Starting from a non-empty string shows that Append adds to the end and leaves earlier
    // content alone.
    std::string out = "x";
    Append(out, row.rune);
    std::string want = "x";
    want += row.want;
    EXPECT_EQ(out, want);
  }
}

// Several rows are laid out around the eight-byte step. In one the bad byte follows a full ASCII
// word, in another a truncated lead is the eighth byte, and in a third a valid two-byte rune
// straddles the end of the first word. Nine NULs take one word and one single byte.
TEST(ValidTest, Strings) {
  static const struct {
    std::string_view in;
    bool want;
  } kRows[] = {
      {""sv, true},
      {"plain ascii, longer than one eight-byte word"sv, true},
      {"\0\0\0\0\0\0\0\0\0"sv, true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and more ASCII after"sv, true},
      {"\xEF\xBF\xBD"sv, true},
      {"01234567\xFF"sv, false},
      {"0123456\xC3"sv, false},
      {"0123456\xC3\xA9"sv, true},
      {"\xED\xA0\x80 then ASCII"sv, false},
      {"long ASCII run ending in a truncated rune \xE2\x82"sv, false},
      {"\xC0\x80"sv, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::PrintToString(std::string(row.in)));
    EXPECT_EQ(Valid(row.in), row.want);
  }
}

// Multi-byte spaces are placed at both ends because the trailing side must step back to a
// character's first byte before decoding. A lone A0 is malformed and so reads as U+FFFD, not as
// the no-break space U+00A0, and stays. All-space input shrinks to an empty view.
TEST(TrimSpaceTest, UsesUnicodeWhiteSpace) {
  static const struct {
    std::string_view in, want;
  } kRows[] = {
      {" \t\r\n x \r\n", "x"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xe2\x80\x8ax\xc2\x85", "x"},      // hair space, next line
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},  // zero width space is not white space
      {"x\xff", "x\xff"},
      {"\xa0x", "\xa0x"},  // a lone continuation byte is not a space
      {"   ", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TrimSpace(row.in), row.want);
  }
}

}  // namespace
}  // namespace velmor::utf8
