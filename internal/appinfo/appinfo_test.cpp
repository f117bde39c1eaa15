#include "internal/appinfo/appinfo.h"

#ifdef _WIN32
#include <windows.h>

#include "internal/platform/win32/win32.h"
#else
#include <cstdlib>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appinfo/appinfo_internal.h"
#include "internal/testutil/matchers.h"

namespace velmor::appinfo {
namespace {

using namespace std::string_view_literals;
using testutil::IsOk;
using testutil::MessageIs;

bool onWindows() { return filepath::NativeOs() == filepath::Os::kWindows; }

TEST(NamesTest, ExecutablesAndServicePath) {
  EXPECT_EQ(BinaryNameFor(filepath::Os::kWindows), "velmor.exe");
  EXPECT_EQ(BinaryNameFor(filepath::Os::kPosix), "velmor");
  EXPECT_EQ(SystemBinaryPathFor(filepath::Os::kWindows), "C:\\Program Files\\velmor\\bin\\velmor.exe");
  EXPECT_EQ(SystemBinaryPathFor(filepath::Os::kPosix), "/opt/velmor/bin/velmor");
  EXPECT_EQ(CaptureBinaryName(), onWindows() ? "velmorw.exe" : "velmorw");
}

TEST(QuoteTest, EscapesWhatIsNotPrintable) {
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
      // Printable code points stay as they are, from every plane.
      {"Zo\xc3\xab \xe4\xb8\x80 \xea\xb0\x80 \xf0\x9f\x98\x80",
       "\"Zo\xc3\xab \xe4\xb8\x80 \xea\xb0\x80 \xf0\x9f\x98\x80\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // C1 controls, spaces other than U+0020, format, private-use and unassigned code points.
      {"\xc2\x85", R"("\u0085")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xc2\xad", R"("\u00ad")"},
      {"\xcd\xb8", R"("\u0378")"},
      {"\xe2\x80\x8b\xe2\x80\xa8\xe3\x80\x80", R"("\u200b\u2028\u3000")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xee\x80\x80", R"("\ue000")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.want);
    EXPECT_EQ(Quote(row.in), row.want);
  }
}

TEST(ValidateHomeTest, AcceptsEmptyAndCleanAbsolutePaths) {
  // Both roots are three bytes long, so the offsets below hold on either system.
  const std::string root = onWindows() ? "C:\\" : "/h/";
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

TEST(ValidateHomeTest, RefusesRelativePathsAndControlCharacters) {
  const std::string root = onWindows() ? "C:\\" : "/h/";
  static const struct {
    std::string_view rest;
    bool relative;  // rest alone, without the root
    int at;
  } kRows[] = {
      {".velmor", true, 0},   {"home\\a", true, 0},   {"~/.velmor", true, 0},         {"a\tb", false, 4},
      {"\nx\ty", false, 3},   {"x\x7f", false, 4},    {"\xc3\xa9\xc2\x85", false, 5},  // é then U+0085: the offset
                                                                                       // counts bytes
      {"\xc2\x9f", false, 3}, {"\xff\x01", false, 4},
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

  if (onWindows()) {
    EXPECT_THAT(ValidateHome("C:\\Users\\\ta"),
                MessageIs(R"(velmor home "C:\\Users\\\ta" must not contain control characters (found at byte 9))"));
    EXPECT_THAT(ValidateHome("\\Users\\a"), MessageIs(R"(velmor home "\\Users\\a" must be an absolute path)"));
    EXPECT_THAT(ValidateHome("C:Users"), MessageIs(R"(velmor home "C:Users" must be an absolute path)"));
    EXPECT_THAT(ValidateHome("\\\\host\\share\\v"), IsOk());
  } else {
    EXPECT_THAT(ValidateHome("/home/abc/\tx"),
                MessageIs(R"(velmor home "/home/abc/\tx" must not contain control characters (found at byte 10))"));
    EXPECT_THAT(ValidateHome("C:\\Users\\a"), MessageIs(R"(velmor home "C:\\Users\\a" must be an absolute path)"));
  }
}

TEST(VersionTest, FormatsRecordedSettings) {
  constexpr std::string_view kRevision = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
  constexpr std::string_view kTime = "2026-01-02T03:04:05Z";
  static const struct {
    const char* name;
    std::vector<BuildSetting> settings;
    std::string_view want;
  } kRows[] = {
      {"nothing recorded", {}, "0.14.0"},
      {"no revision", {{"vcs.modified", "true"}, {"vcs.time", kTime}}, "0.14.0"},
      {"empty revision", {{"vcs.revision", ""}, {"vcs.modified", "true"}}, "0.14.0"},
      {"clean with time",
       {{"vcs.revision", kRevision}, {"vcs.modified", "false"}, {"vcs.time", kTime}},
       "0.14.0 (1a2b3c4d5e6f, 2026-01-02T03:04:05Z)"},
      {"dirty with time",
       {{"vcs.revision", kRevision}, {"vcs.modified", "true"}, {"vcs.time", kTime}},
       "0.14.0 (1a2b3c4d5e6f-dirty, 2026-01-02T03:04:05Z)"},
      {"no time", {{"vcs.revision", kRevision}, {"vcs.modified", "true"}}, "0.14.0 (1a2b3c4d5e6f-dirty)"},
      {"short revision kept whole", {{"vcs.revision", "abc"}}, "0.14.0 (abc)"},
      {"modified only when exactly true",
       {{"vcs.revision", kRevision}, {"vcs.modified", "TRUE"}},
       "0.14.0 (1a2b3c4d5e6f)"},
      {"modified 1 is not true", {{"vcs.revision", kRevision}, {"vcs.modified", "1"}}, "0.14.0 (1a2b3c4d5e6f)"},
      {"last occurrence wins",
       {{"vcs.revision", "ffffffffffffffff"},
        {"vcs.modified", "true"},
        {"vcs.time", kTime},
        {"vcs.revision", kRevision},
        {"vcs.modified", "false"},
        {"vcs.time", ""}},
       "0.14.0 (1a2b3c4d5e6f)"},
      {"revision cleared last", {{"vcs.revision", kRevision}, {"vcs.revision", ""}}, "0.14.0"},
      {"other keys ignored",
       {{"vcs", "git"}, {"-compiler", "gc"}, {"vcs.revision", "0123456789abcdef"}},
       "0.14.0 (0123456789ab)"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(versionString(kBaseVersion, row.settings), row.want);
  }
}

TEST(VersionTest, BuildRecordsWellFormedSettings) {
  // Either no commit was recorded (a source tree outside git) or the build wrote all it knew.
  static const std::regex kVersion(R"(0\.14\.0( \([0-9a-f]{1,12}(-dirty)?(, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)?\))?)");
  const std::string version = VersionString(kBaseVersion);
  EXPECT_TRUE(std::regex_match(version, kVersion)) << version;
}

class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_home_ = getEnv(kHomeEnvVar);
    saved_profile_ = getEnv(profileEnvVar());
  }
  void TearDown() override {
    setEnv(kHomeEnvVar, saved_home_);
    setEnv(profileEnvVar(), saved_profile_);
  }

  // An empty value removes the variable.
  static void setEnv(std::string_view name, const std::string& value) {
#ifdef _WIN32
    const auto wide_name = win32::Widen(name);
    const auto wide_value = win32::Widen(value);
    ASSERT_TRUE(wide_name && wide_value);
    ASSERT_TRUE(SetEnvironmentVariableW(wide_name->c_str(), value.empty() ? nullptr : wide_value->c_str()));
#else
    const std::string n(name);
    ASSERT_EQ(value.empty() ? unsetenv(n.c_str()) : setenv(n.c_str(), value.c_str(), 1), 0);
#endif
  }

 private:
  std::string saved_home_;
  std::string saved_profile_;
};

TEST_F(HomeTest, HomeVariableWinsUnchanged) {
  setEnv(profileEnvVar(), onWindows() ? "C:\\Users\\u" : "/home/u");
  // Neither trimmed nor cleaned, nor checked: validation is the layout's business.
  for (const char* home : {"relative", " /a/./b/ ", "C:\\x\\"}) {
    SCOPED_TRACE(home);
    setEnv(kHomeEnvVar, home);
    EXPECT_EQ(RunspaceHome(), home);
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
  setEnv(kHomeEnvVar, "");
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.profile);
    setEnv(profileEnvVar(), std::string(row.profile));
    const std::string_view want = onWindows() ? row.windows : row.posix;
    EXPECT_EQ(DefaultHome(), want);
    EXPECT_EQ(RunspaceHome(), want);
  }
}

}  // namespace
}  // namespace velmor::appinfo
