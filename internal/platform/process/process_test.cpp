/*
 * Checks WorkingDirectory and AbsolutePath against the real current directory. Each table row
 * holds a POSIX and a Windows expectation; OnWindows picks one at run time, and Expand fills in
 * its placeholder before the comparison.
 */
#include "internal/platform/process/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "internal/filepath/filepath.h"
#include "internal/testutil/files.h"
#include "internal/winpath/winpath.h"

namespace velmor::process {
namespace {

bool OnWindows() { return filepath::NativeOs() == filepath::Os::kWindows; }

TEST(WorkingDirectoryTest, IsTheAbsoluteCurrentDirectory) {
  const std::string cwd = WorkingDirectory();
  EXPECT_TRUE(filepath::IsAbs(cwd)) << cwd;
  EXPECT_EQ(cwd, testutil::Utf8(std::filesystem::current_path()));
}

// want with a leading "cwd" or "vol" replaced by the working directory or its volume, then cleaned.
std::string Expand(std::string_view want, const std::string& cwd) {
  // With cwd "/w", "cwd/a/c" becomes "/w/a/c"; the separator comes from the row, so a bare "cwd"
  // adds nothing.
  if (want.starts_with("cwd")) return filepath::Clean(cwd + std::string(want.substr(3)));
  if (want.starts_with("vol"))
    return filepath::Clean(std::string(winpath::VolumeName(cwd)) + std::string(want.substr(3)));
  return std::string(want);
}

TEST(AbsolutePathTest, ResolvesAgainstTheWorkingDirectoryAndCleans) {
  const std::string cwd = WorkingDirectory();
  // An empty directory would turn "cwd/a/c" into "/a/c", so the rows are not worth running.
  ASSERT_FALSE(cwd.empty());
  static const struct {
    std::string_view path;
    // nullopt means the path must be refused, as with the embedded NUL. On POSIX a backslash and
    // "C:" are ordinary name characters, so those rows land under cwd.
    std::optional<std::string_view> posix;
    std::optional<std::string_view> windows;
  } kRows[] = {
      {"", "cwd", "cwd"},
      {".", "cwd", "cwd"},
      {"a//./b/../c/", "cwd/a/c", "cwd\\a\\c"},
      {"/a//b/../c", "/a/c", "vol\\a\\c"},
      {"C:\\a\\\\b\\..\\c", "cwd/C:\\a\\\\b\\..\\c", "C:\\a\\c"},
      {"C:/a/./b", "cwd/C:/a/b", "C:\\a\\b"},
      {std::string_view("a\0b", 3), std::nullopt, std::nullopt},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.path));
    const std::optional<std::string_view> want = OnWindows() ? row.windows : row.posix;
    EXPECT_EQ(AbsolutePath(row.path), want ? std::optional(Expand(*want, cwd)) : std::nullopt);
  }
}

}  // namespace
}  // namespace velmor::process
