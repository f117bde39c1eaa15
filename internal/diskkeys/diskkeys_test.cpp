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

const bool kWindowsRules = filepath::NativeOs() == filepath::Os::kWindows;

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

TEST(WorkspaceRootsTest, TakesAListOfStringsAsSent) {
  static const struct {
    std::string_view in;
    std::vector<std::string> want;
  } kRows[] = {
      {R"({"workspace_roots":["C:\\src\\a","","rel",null]})", {"C:\\src\\a", "", "rel", ""}},  // null reads as empty
      {R"({"workspace_roots":["C:\\src\\a","","rel"]})", {"C:\\src\\a", "", "rel"}},
      {"\xEF\xBB\xBF" R"( {"Workspace_Roots":["/a"]} )", {"/a"}},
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


}  // namespace
}  // namespace velmor::diskkeys
