/*
 * Checks the paths of a layout, the quoting, the validation of a home and its lookup in the
 * environment. Where the path rules differ, a test holds the expected text for both systems and
 * chooses with OnWindows at run time. The layout tests go through the kAccessors table, so a new
 * accessor is covered once it has a row there. HomeTest works on the process's real environment
 * variables and restores them after each test.
 */
#include "internal/runspace/runspace.h"

#ifdef _WIN32
#include <windows.h>

#include "internal/platform/win32/win32.h"
#else
#include <cstdlib>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/filepath/filepath.h"
#include "internal/platform/process/process.h"
#include "internal/runspace/runspace_internal.h"
#include "internal/testutil/matchers.h"

namespace velmor::runspace {
namespace {

using namespace std::string_view_literals;
using testutil::IsOk;
using testutil::MessageIs;

// Asks the path package instead of the preprocessor, so the rows for both systems are compiled
// everywhere and only the choice between them differs.
bool OnWindows() { return filepath::NativeOs() == filepath::Os::kWindows; }

// Every accessor as a path, with the name it must end in.
const struct Accessor {
  const char* leaf;
  // A plain function pointer, to which lambdas without captures convert. It returns a copy because
  // the Dir or Marker behind some of the paths is a temporary that dies with the call.
  std::string (*path)(const Layout&);
} kAccessors[] = {
    {"spool", [](const Layout& l) { return l.SpoolDir().Path(); }},
    {"heartbeat", [](const Layout& l) { return l.Heartbeat().Path(); }},
    {"privacy-effective", [](const Layout& l) { return l.PrivacyMarker().Path(); }},
    {"run-mode", [](const Layout& l) { return l.RunModeMarker().Path(); }},
    {"spool-full", [](const Layout& l) { return l.SpoolFullMarker().Path(); }},
    {"spool-refused", [](const Layout& l) { return l.SpoolRefusals(); }},
    {"spool-swept", [](const Layout& l) { return l.SpoolSwept(); }},
};

// The refusal record stays a plain path; the spool writer takes it as a path, not a marker.
static_assert(std::is_same_v<decltype(std::declval<Layout>().SpoolRefusals()), const std::string&>);

TEST(CreateTest, RefusesEmptyAndInvalidHomes) {
  EXPECT_THAT(Layout::Create(""), MessageIs("runspace: empty velmor home"));
  // ValidateHome's messages come through unchanged.
  const std::string with_tab = OnWindows() ? "C:\\a\tb" : "/a\tb";
  // The first two homes are relative on either system. with_tab is absolute on the system running
  // the test, so it gets past that check and is refused for its tab.
  for (const std::string& home : {std::string("relative\\home"), std::string(".velmor"), with_tab}) {
    SCOPED_TRACE(Quote(home));
    const auto valid = ValidateHome(home);
    ASSERT_FALSE(valid);
    // Only the passing through is checked here, so the expected text comes from ValidateHome;
    // ValidateHomeTest pins the wording.
    EXPECT_THAT(Layout::Create(home), MessageIs(valid.error().Message()));
  }
}

TEST(CreateTest, NamesEveryFileInTheRunDirectory) {
  struct Row {
    std::string_view home;
    std::string_view run;
  };
  // Doubled and trailing separators and "." parts disappear in the join, and the root gives
  // "/run/" with a single leading slash.
  static const Row kPosix[] = {
      {"/home/a/.velmor", "/home/a/.velmor/run/"},
      {"/home/a/.velmor/", "/home/a/.velmor/run/"},
      {"/home//a/./.velmor//", "/home/a/.velmor/run/"},
      {"/", "/run/"},
  };
  // Forward slashes come out as backslashes, while the two that open a share name are kept.
  static const Row kWindows[] = {
      {"C:\\Users\\a\\.velmor", "C:\\Users\\a\\.velmor\\run\\"},
      {"C:\\Users\\a\\.velmor\\", "C:\\Users\\a\\.velmor\\run\\"},
      {"C:/Users/a/.velmor/", "C:\\Users\\a\\.velmor\\run\\"},
      {"\\\\host\\share\\v", "\\\\host\\share\\v\\run\\"},
  };
  // The spans give both arms of the choice one type, whatever the length of each table.
  for (const auto& row : OnWindows() ? std::span<const Row>(kWindows) : std::span<const Row>(kPosix)) {
    SCOPED_TRACE(row.home);
    const auto layout = Layout::Create(row.home);
    ASSERT_THAT(layout, IsOk());
    for (const Accessor& accessor : kAccessors) {
      SCOPED_TRACE(accessor.leaf);
      // row.run ends in a separator, so the leaf can be appended directly.
      EXPECT_EQ(accessor.path(*layout), std::string(row.run) + accessor.leaf);
    }
  }
}

TEST(CreateTest, TouchesNothingOnDisk) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "velmor-runspace-never-made";
  // A directory that already existed would make the last check say nothing about Create, so the
  // test stops here.
  ASSERT_FALSE(std::filesystem::exists(home));
  const auto layout = Layout::Create(home.string());
  ASSERT_THAT(layout, IsOk());
  for (const Accessor& accessor : kAccessors) EXPECT_FALSE(accessor.path(*layout).empty());
  EXPECT_FALSE(std::filesystem::exists(home));
}

// Inputs are ordinary literals, so their escapes are already single bytes. Most expected values
// are raw literals, which show the backslashes as they are printed. The input that starts with a
// NUL needs sv, since a view made from a plain literal would be empty.
TEST(QuoteTest, EscapesControlsAndBytesThatAreNotUtf8) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {"", R"("")"},
      {"C:\\Users\\a b", R"("C:\\Users\\a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\0\x01\x1f\x7f"sv, R"("\x00\x01\x1f\x7f")"},
      // Bytes that are not UTF-8, one escape per byte.
      {"a\xffz", R"("a\xffz")"},
      {"\xc3", R"("\xc3")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      // C1 controls, one escape per byte as for bytes that are not UTF-8.
      {"\xc2\x80\xc2\x85\xc2\x9f", R"("\xc2\x80\xc2\x85\xc2\x9f")"},
      // Every other code point stays as it is, from every plane: letters, U+FFFD itself, spaces other
      // than U+0020, format, private-use and unassigned code points.
      {"Zo\xc3\xab \xe4\xb8\x80 \xea\xb0\x80 \xf0\x9f\x98\x80",
       "\"Zo\xc3\xab \xe4\xb8\x80 \xea\xb0\x80 \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\xc2\xa0\xc2\xad\xcd\xb8", "\"\xc2\xa0\xc2\xad\xcd\xb8\""},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80\xef\xbb\xbf\xee\x80\x80",
       "\"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80\xef\xbb\xbf\xee\x80\x80\""},
      {"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf", "\"\xf3\xa0\x80\x81\xf4\x8f\xbf\xbf\""},
  };
  for (const auto& row : kRows) {
    // Traces the expected text, not the input, which may hold control characters or broken UTF-8.
    SCOPED_TRACE(row.want);
    EXPECT_EQ(Quote(row.in), row.want);
  }
}

TEST(ValidateHomeTest, AcceptsEmptyAndCleanAbsolutePaths) {
  // Both roots are three bytes long, so the offsets below hold on either system.
  const std::string root = OnWindows() ? "C:\\" : "/h/";
  const std::string accepted[] = {
      "",
      root,
      root + ".velmor",
      root + "Zo\xc3\xab\\ \xc2\xa0x",  // no-break space is no control character
      root + "a\x85z",                  // a lone continuation byte is not U+0085
      root + "a\xc2z",
  };
  for (const std::string& home : accepted) {
    SCOPED_TRACE(Quote(home));
    EXPECT_THAT(ValidateHome(home), IsOk());
  }
}

// Covers the order of the checks as well as their results: a relative path is refused before its
// characters are looked at, and among several control characters the first is reported, as in
// "\nx\ty", where the newline at 3 is named and not the tab.
TEST(ValidateHomeTest, RefusesRelativePathsAndControlCharacters) {
  const std::string root = OnWindows() ? "C:\\" : "/h/";
  static const struct {
    std::string_view rest;
    bool relative;  // rest alone, without the root
    // The byte offset in the whole home, root included. For "a\tb" the root takes bytes 0 to 2, a
    // is byte 3 and the tab byte 4. For "\xff\x01" the undecodable byte at 3 is stepped over as
    // one byte, which puts the control at 4. Relative rows do not use it.
    int at;
  } kRows[] = {
      {".velmor", true, 0},
      {"home\\a", true, 0},
      {"~/.velmor", true, 0},
      {"a\tb", false, 4},
      {"\nx\ty", false, 3},
      {"x\x7f", false, 4},
      {"\xc3\xa9\xc2\x85", false, 5},  // é then U+0085: the offset
                                       // counts bytes
      {"\xc2\x9f", false, 3},
      {"\xff\x01", false, 4},
  };
  for (const auto& row : kRows) {
    const std::string home = row.relative ? std::string(row.rest) : root + std::string(row.rest);
    SCOPED_TRACE(Quote(home));
    const std::string want = row.relative ? "velmor home " + Quote(home) + " must be an absolute path"
                                          : "velmor home " + Quote(home) +
                                                " must not contain control characters (found at byte " +
                                                std::to_string(row.at) + ")";
    EXPECT_THAT(ValidateHome(home), MessageIs(want));
  }

  if (OnWindows()) {
    // "C:\Users\" is nine bytes, 0 to 8, so the tab is byte 9. The message counts bytes of the
    // home itself, not of its quoted form, where each backslash is doubled.
    EXPECT_THAT(ValidateHome("C:\\Users\\\ta"),
                MessageIs(R"(velmor home "C:\\Users\\\ta" must not contain control characters (found at byte 9))"));
    // A path with a root but no drive, or a drive but no root, still depends on the current drive
    // or directory, so neither is absolute.
    EXPECT_THAT(ValidateHome("\\Users\\a"), MessageIs(R"(velmor home "\\Users\\a" must be an absolute path)"));
    EXPECT_THAT(ValidateHome("C:Users"), MessageIs(R"(velmor home "C:Users" must be an absolute path)"));
    EXPECT_THAT(ValidateHome("\\\\host\\share\\v"), IsOk());
  } else {
    // "/home/abc/" takes bytes 0 to 9, which puts the tab at 10.
    EXPECT_THAT(ValidateHome("/home/abc/\tx"),
                MessageIs(R"(velmor home "/home/abc/\tx" must not contain control characters (found at byte 10))"));
    // Without a leading slash this is a relative path on POSIX, where a drive letter and
    // backslashes are ordinary name characters.
    EXPECT_THAT(ValidateHome("C:\\Users\\a"), MessageIs(R"(velmor home "C:\\Users\\a" must be an absolute path)"));
  }
}

// Saves the two variables that Home depends on before each test and restores them afterwards, so a
// test may set them freely. The environment belongs to the whole process, so these tests must not
// run beside other threads that read or change it. A value saved as empty is restored by removing
// the variable.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = process::GetEnv("VELMOR_HOME");
    saved_profile_ = process::GetEnv(ProfileEnvVar());
  }
  void TearDown() override {
    SetEnv("VELMOR_HOME", saved_home_);
    SetEnv(ProfileEnvVar(), saved_profile_);
  }

  // An empty value removes the variable.
  static void SetEnv(std::string_view name, const std::string& value) {
#ifdef _WIN32
    const auto wide_name = win32::Widen(name);
    const auto wide_value = win32::Widen(value);
    // A failed ASSERT returns from this function only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(wide_name && wide_value);
    // A null value is what deletes a variable here.
    ASSERT_TRUE(SetEnvironmentVariableW(wide_name->c_str(), value.empty() ? nullptr : wide_value->c_str()));
#else
    const std::string n(name);
    // The last argument makes setenv replace a value that is already there.
    ASSERT_EQ(value.empty() ? unsetenv(n.c_str()) : setenv(n.c_str(), value.c_str(), 1), 0);
#endif
  }

 private:
  std::string saved_home_;
  std::string saved_profile_;
};

TEST_F(HomeTest, HomeVariableWinsUnchanged) {
  // With a profile set, a wrong fallback would give a path under it instead of the expected value.
  SetEnv(ProfileEnvVar(), OnWindows() ? "C:\\Users\\u" : "/home/u");
  // Neither trimmed nor cleaned, nor checked: validation is the layout's business.
  for (const char* home : {"relative", " /a/./b/ ", "C:\\x\\"}) {
    SCOPED_TRACE(home);
    SetEnv("VELMOR_HOME", home);
    EXPECT_EQ(Home(), home);
  }
}

TEST_F(HomeTest, FallsBackToProfileDirectory) {
  static const struct {
    std::string_view profile;
    std::string_view posix;
    std::string_view windows;
  } kRows[] = {
      {"", "", ""},
      {"/home/u", "/home/u/.velmor", "\\home\\u\\.velmor"},
      {"C:\\Users\\u\\", "C:\\Users\\u\\/.velmor", "C:\\Users\\u\\.velmor"},
      {"C:\\Users\\Zo\xc3\xab", "C:\\Users\\Zo\xc3\xab/.velmor", "C:\\Users\\Zo\xc3\xab\\.velmor"},
  };
  // The variable the agents' own "~" stands for.
  ASSERT_EQ(ProfileEnvVar(), OnWindows() ? "USERPROFILE"sv : "HOME"sv);
  // Removes the override, so Home has to fall through and agree with DefaultHome in each row.
  SetEnv("VELMOR_HOME", "");
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.profile);
    SetEnv(ProfileEnvVar(), std::string(row.profile));
    const std::string_view want = OnWindows() ? row.windows : row.posix;
    EXPECT_EQ(DefaultHome(), want);
    EXPECT_EQ(Home(), want);
  }
}

}  // namespace
}  // namespace velmor::runspace
