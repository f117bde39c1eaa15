/*
 * Checks the text conversions, the system's error text and the handle owner against the real
 * Windows calls. Valid text is converted in both directions. Malformed text is split by direction,
 * because the two functions answer it differently: Widen must refuse it with a given code, while
 * Narrow must put a replacement character in its place.
 */
#include "internal/platform/win32/win32.h"

#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/testutil/matchers.h"

namespace velmor::win32 {
namespace {

using namespace std::string_view_literals;
using ::testing::Optional;
using testutil::IsOkAndHolds;

// Each row is read both ways, so only text with one faithful form in each encoding belongs here.
// U+FFFD is such text: its three bytes are an ordinary code point, unlike bytes that do not
// decode.
TEST(Win32Test, WidenAndNarrowRoundTrip) {
  static const struct {
    std::string_view utf8;
    std::wstring_view wide;
  } kRows[] = {
      {"", L""},
      {"C:\\spool\\a.ev", L"C:\\spool\\a.ev"},
      {"na\xC3\xAFve", L"na\u00EFve"},
      {"\xE2\x82\xAC 5", L"\u20AC 5"},
      // Outside the BMP: one code point, a surrogate pair.
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
      {"\xEF\xBF\xBD", L"\uFFFD"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.utf8);
    EXPECT_THAT(Widen(row.utf8), IsOkAndHolds(std::wstring(row.wide)));
    EXPECT_EQ(Narrow(row.wide), row.utf8);
  }
}

// The NUL rows need sv literals, whose length counts the NUL. A view made from a plain literal
// would stop before it, leaving "spool" or "a.ev", which are valid names.
TEST(Win32Test, WidenRefusesWhatHasNoFaithfulWideName) {
  static const struct {
    const char* name;
    std::string_view utf8;
    std::uint32_t code;
  } kRows[] = {
      {"embedded NUL", "spool\0/a.ev"sv, ERROR_INVALID_NAME},
      {"trailing NUL", "a.ev\0"sv, ERROR_INVALID_NAME},
      {"stray continuation byte", "a\x80z", ERROR_NO_UNICODE_TRANSLATION},
      {"byte never in UTF-8", "a\xFFz", ERROR_NO_UNICODE_TRANSLATION},
      {"truncated sequence", "a\xE2\x82", ERROR_NO_UNICODE_TRANSLATION},
      {"overlong slash", "a\xC0\xAFz", ERROR_NO_UNICODE_TRANSLATION},
      {"encoded surrogate", "a\xED\xA0\x80z", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const auto wide = Widen(row.utf8);
    ASSERT_FALSE(wide);
    EXPECT_THAT(wide.error().OsCode(), Optional(row.code));
    EXPECT_EQ(wide.error().Message(), SystemError(row.code).Message());
  }
}

// Every unpaired unit gives its own U+FFFD, the bytes EF BF BD. In the reversed pair neither unit
// completes the other, so two come out.
TEST(Win32Test, NarrowReplacesLoneSurrogates) {
  static const struct {
    const char* name;
    std::wstring_view wide;
    std::string_view utf8;
  } kRows[] = {
      {"lone high", L"a\xD800z", "a\xEF\xBF\xBDz"},
      {"lone low", L"a\xDC00z", "a\xEF\xBF\xBDz"},
      {"high at the end", L"a\xD83D", "a\xEF\xBF\xBD"},
      {"pair reversed", L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Narrow(row.wide), row.utf8);
  }
}

TEST(Win32Test, SystemErrorKeepsCodeAndKind) {
  const errors::Error known = SystemError(ERROR_FILE_NOT_FOUND);
  EXPECT_THAT(known.OsCode(), Optional(static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND)));
  EXPECT_TRUE(known.Is(errors::ErrorKind::kNotExist));
  // Calling back() on an empty string is undefined, so an empty message has to end the test here.
  ASSERT_FALSE(known.Message().empty());
  EXPECT_NE(known.Message().back(), '\n');
  EXPECT_NE(known.Message().back(), '\r');
  // The fallback text would pass the checks above too, so it is ruled out by its prefix.
  EXPECT_THAT(known.Message(), ::testing::Not(::testing::StartsWith("Windows error")));

  // Bit 29 marks application-defined codes, for which the system has no text.
  constexpr std::uint32_t kUnknown = 0x20000001;
  const errors::Error unknown = SystemError(kUnknown);
  // The fallback prints the code in decimal: 0x20000001 is 536870912 + 1.
  EXPECT_EQ(unknown.Message(), "Windows error 536870913");
  EXPECT_THAT(unknown.OsCode(), Optional(kUnknown));
}

// The kernel handle's owner treats both failure values as empty and closes a real handle.
TEST(Win32Test, HandleClosesOnlyARealHandle) {
  EXPECT_FALSE(Handle(nullptr).Valid());
  EXPECT_FALSE(Handle(INVALID_HANDLE_VALUE).Valid());
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  DWORD flags = 0;
  {
    // The inner scope ends the owner's life while event keeps the raw value, so the same value can
    // be queried before and after the close.
    const Handle owned(event);
    EXPECT_TRUE(owned.Valid());
    EXPECT_TRUE(GetHandleInformation(event, &flags));
  }
  EXPECT_FALSE(GetHandleInformation(event, &flags));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
}  // namespace velmor::win32
