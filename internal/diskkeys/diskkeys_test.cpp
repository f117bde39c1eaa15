/*
 * Pins down how StripBom, WorkspaceRoots and ReportedCwd treat odd hook payloads. Each test walks
 * a table and compares the result with an expected value; malformed or mistyped JSON should give
 * an empty result, not an error. Only the ReportedCwd expectations depend on the platform, since
 * they are cleaned paths, while workspace roots come back as sent.
 */
#include "internal/diskkeys/diskkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "internal/filepath/filepath.h"
#include "internal/testutil/files.h"

namespace velmor::diskkeys {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

// Picks the expected column in ReportedCwdTest. A payload that is absolute under one platform's
// path rules is not under the other's, so a row with a path in one column has "" in the other.
const bool kWindowsRules = filepath::NativeOs() == filepath::Os::kWindows;

// The mark goes first and the space after it, so in the third row the mark behind the space stays.
// Trimming covers the two-byte no-break space \xC2\xA0 as well as ASCII space.
TEST(StripBOMTest, DropsTheMarkAndSurroundingSpace) {
  static const struct {
    std::string_view in, want;
  } kRows[] = {
      {"\xEF\xBB\xBF{}", "{}"},
      {" \r\n{}\t\xC2\xA0", "{}"},
      {"\xEF\xBB\xBF \xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},  // only one mark, and only in front
      {"{}", "{}"},
      {"", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(StripBom(row.in), row.want);
  }
}

// One bad element or trailing text empties the whole list instead of dropping just that part. The
// member name matches in another letter case, and empty or relative roots are kept unfiltered.
TEST(WorkspaceRootsTest, TakesAListOfStringsAsSent) {
  static const struct {
    std::string_view in;
    std::vector<std::string> want;
  } kRows[] = {
      {R"({"workspace_roots":["C:\\src\\a","","rel",null]})", {"C:\\src\\a", "", "rel", ""}},  // null reads as empty
      {R"({"workspace_roots":["C:\\src\\a","","rel"]})", {"C:\\src\\a", "", "rel"}},
      {"\xEF\xBB\xBF"
       R"( {"Workspace_Roots":["/a"]} )",
       {"/a"}},
      {R"({"workspace_roots":null})", {}},
      {R"({"workspace_roots":"C:\\a"})", {}},
      {R"({"workspace_roots":[1]})", {}},
      {R"({"cwd":"/x"})", {}},
      {R"({"workspace_roots":["/a"]} trailing)", {}},
      {"not json", {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_THAT(WorkspaceRoots(row.in), ElementsAreArray(row.want));
  }
}

// Only copilot and the opencode plugin's envelope report where the session is, and only an absolute
// directory counts: a relative one would be taken against wherever the hook happened to start.
TEST(ReportedCwdTest, AnAbsoluteTopLevelCwdOfTheAgentsThatSendOne) {
  static const struct {
    // Both want columns hold the cleaned form, not the sent one: "/work//app/" becomes "/work/app"
    // under POSIX rules.
    std::string_view tool, payload, want_posix, want_windows;
  } kRows[] = {
      {"copilot", R"({"cwd":"C:/work/app"})", "", "C:\\work\\app"},
      {"copilot", R"({"cwd":"/work//app/"})", "/work/app", ""},
      {"opencode",
       R"({"event":"tool.execute.before","cwd":"/home/u/proj","payload":{"tool":"edit","sessionID":"s","callID":"c","status":"running","input":{"filePath":"src/a.ts"}}})",
       "/home/u/proj", ""},
      {"opencode", R"({"event":"tool.execute.after","cwd":"C:\\Users\\u\\proj\\","payload":{"tool":"bash"}})", "",
       "C:\\Users\\u\\proj"},
      {"opencode",
       "\xEF\xBB\xBF"
       R"( {"Cwd":"/home/u/./proj"} )",
       "/home/u/proj", ""},
      {"opencode", R"({"cwd":"proj","payload":{"tool":"edit"}})", "", ""},
      {"opencode", R"({"cwd":"","payload":{"tool":"edit"}})", "", ""},
      {"opencode", R"({"cwd":null})", "", ""},
      {"opencode", R"({"cwd":7})", "", ""},
      {"opencode", R"({"payload":{"cwd":"/home/u/proj","tool":"edit"}})", "", ""},  // only the envelope's own
      {"opencode", R"({"cwd":"/home/u/proj"} trailing)", "", ""},
      {"OpenCode", R"({"cwd":"/home/u/proj"})", "", ""},
      {"claude-code", R"({"cwd":"/home/u/proj"})", "", ""},
      {"codex", R"({"cwd":"C:\\w"})", "", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.tool) + " " + std::string(row.payload));
    EXPECT_EQ(ReportedCwd(row.tool, row.payload), kWindowsRules ? row.want_windows : row.want_posix);
  }
}

}  // namespace
}  // namespace velmor::diskkeys
