/*
 * Pins the names, paths and version text by exact comparison. Names that take the system as an
 * argument are checked for both systems on each run, while the capture name is checked for the
 * running one. Version formatting gets hand-made settings through the two-argument VersionString.
 * The one-argument form reads what the build recorded, which differs between builds, so it is
 * matched against a pattern.
 */
#include "internal/appinfo/appinfo.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appinfo/appinfo_internal.h"

namespace velmor::appinfo {
namespace {

bool OnWindows() { return filepath::NativeOs() == filepath::Os::kWindows; }

TEST(NamesTest, ExecutablesAndServicePath) {
  EXPECT_EQ(BinaryNameFor(filepath::Os::kWindows), "velmor.exe");
  EXPECT_EQ(BinaryNameFor(filepath::Os::kPosix), "velmor");
  EXPECT_EQ(SystemBinaryPathFor(filepath::Os::kWindows), "C:\\Program Files\\velmor\\bin\\velmor.exe");
  EXPECT_EQ(SystemBinaryPathFor(filepath::Os::kPosix), "/opt/velmor/bin/velmor");
  EXPECT_EQ(CaptureBinaryName(), OnWindows() ? "velmorw.exe" : "velmorw");
}

TEST(VersionTest, FormatsRecordedSettings) {
  // Forty digits, of which the version text keeps the first twelve: 1a2b3c4d5e6f.
  constexpr std::string_view kRevision = "1a2b3c4d5e6f7a8b9c0d1a2b3c4d5e6f7a8b9c0d";
  constexpr std::string_view kTime = "2026-01-02T03:04:05Z";
  // Without a revision the other settings leave no trace, whether it is absent, empty or cleared
  // by a later entry. In the "last occurrence wins" row the later "false" and the empty time also
  // replace the earlier values, so neither "-dirty" nor a time is left. The expected texts spell
  // out 0.14.0 and have to change with kBaseVersion.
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
    EXPECT_EQ(VersionString(kBaseVersion, row.settings), row.want);
  }
}

TEST(VersionTest, BuildRecordsWellFormedSettings) {
  // Either no commit was recorded (a source tree outside git) or the build wrote all it knew.
  static const std::regex kVersion(R"(0\.14\.0( \([0-9a-f]{1,12}(-dirty)?(, \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)?\))?)");
  // regex_match must cover the whole string, so stray text after the closing bracket fails too.
  const std::string version = VersionString(kBaseVersion);
  EXPECT_TRUE(std::regex_match(version, kVersion)) << version;
}

}  // namespace
}  // namespace velmor::appinfo
