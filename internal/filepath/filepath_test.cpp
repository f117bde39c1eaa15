/*
 * Runs tables of paths through the lexical rules and compares the exact strings. The Os is passed
 * explicitly, so the POSIX and Windows columns are checked in the same run and do not depend on
 * NativeOs. Paths in the tables need not exist.
 */
#include "internal/filepath/filepath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmor::filepath {
namespace {

TEST(CleanTest, PosixRules) {
  // In "abc/../.." the first ".." removes abc and the second has nothing left to remove, so it
  // stays; in "/abc/../../.." the surplus ones vanish at the root.
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"abc", "abc"},
      {"abc/def/", "abc/def"},
      {"a//b///c", "a/b/c"},
      {"/", "/"},
      {"//abc", "/abc"},
      {"abc/./def", "abc/def"},
      {"/./", "/"},
      {"abc/def/../ghi", "abc/ghi"},
      {"abc/../..", ".."},
      {"a/b/../../..", ".."},
      {"../../abc", "../../abc"},
      {"../a/../../b", "../../b"},
      {"/../abc", "/abc"},
      {"/abc/../../..", "/"},
      {"a/../", "."},
      {"...", "..."},
      {"..a/b..", "..a/b.."},
      {"/abc/.def/g", "/abc/.def/g"},
      {"abc/def/.", "abc/def"},
      {"abc/def/..", "abc"},
      {"a\\b/..", "."},  // a backslash is an ordinary byte
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    const std::string once = Clean(row.in, Os::kPosix);
    EXPECT_EQ(once, row.want);
    // Cleaning a clean path must change nothing, whether it takes the shortcut or, like
    // "../../abc", the full loop.
    EXPECT_EQ(Clean(once, Os::kPosix), once);
  }
}

TEST(RulesTest, JoinAndIsAbsFollowTheStyle) {
  // "a/" and "/b" are first joined to "a///b", and cleaning collapses the separators. In the last
  // row POSIX rules keep the backslashes as part of a name.
  static const struct {
    std::string_view dir;
    std::string_view name;
    std::string_view posix;
    std::string_view windows;
  } kRows[] = {
      {"", "", "", ""},
      {"a", "", "a", "a"},
      {"", "b", "b", "b"},
      {"a", "b", "a/b", "a\\b"},
      {"a/", "/b", "a/b", "a\\b"},
      {"/", "run", "/run", "\\run"},
      {"/home/u/.velmor/", "run", "/home/u/.velmor/run", "\\home\\u\\.velmor\\run"},
      {"a/b", "../c", "a/c", "a\\c"},
      {"C:\\Users\\a\\.velmor\\", "run", "C:\\Users\\a\\.velmor\\/run", "C:\\Users\\a\\.velmor\\run"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.dir) + " + " + std::string(row.name));
    EXPECT_EQ(Join(row.dir, row.name, Os::kPosix), row.posix);
    EXPECT_EQ(Join(row.dir, row.name, Os::kWindows), row.windows);
  }

  // "C:Users" has a drive letter but no separator after it, so it is not absolute under Windows
  // rules either.
  static const struct {
    std::string_view path;
    bool posix;
    bool windows;
  } kAbs[] = {
      {"", false, false},         {".velmor", false, false}, {"/home/u", true, false},
      {"C:\\Users", false, true}, {"C:Users", false, false}, {"\\\\host\\share", false, true},
  };
  for (const auto& row : kAbs) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsAbs(row.path, Os::kPosix), row.posix);
    EXPECT_EQ(IsAbs(row.path, Os::kWindows), row.windows);
  }
}

TEST(RulesTest, ParentBaseAndRelFollowTheStyle) {
  // A trailing separator counts for Parent but not for Base: "/a//b//" is cut at its final slash
  // and cleans to "/a/b", while Base strips the slashes first and gives "b".
  static const struct {
    std::string_view path;
    std::string_view posix_dir, posix_base;
    std::string_view windows_dir, windows_base;
  } kRows[] = {
      {"", ".", ".", ".", "."},
      {"a", ".", "a", ".", "a"},
      {"/", "/", "/", "\\", "\\"},
      {"/a", "/", "a", "\\", "a"},
      {"/a/b/c", "/a/b", "c", "\\a\\b", "c"},
      {"/a//b//", "/a/b", "b", "\\a\\b", "b"},
      {"/a/b/../c/", "/a/c", "c", "\\a\\c", "c"},
      {"a/../../b", "..", "b", "..", "b"},
      {"C:\\x\\y", ".", "C:\\x\\y", "C:\\x", "y"},
      {"C:\\", ".", "C:\\", "C:\\", "\\"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Parent(row.path, Os::kPosix), row.posix_dir);
    EXPECT_EQ(Base(row.path, Os::kPosix), row.posix_base);
    EXPECT_EQ(Parent(row.path, Os::kWindows), row.windows_dir);
    EXPECT_EQ(Base(row.path, Os::kWindows), row.windows_base);
  }

  // From "../a" no path leads to "b", since the name of the directory to come back down into is
  // unknown. In the drive row POSIX rules see two plain relative names, so one ".." is enough.
  static const struct {
    std::string_view base, target;
    std::optional<std::string_view> posix, windows;
  } kRel[] = {
      {"/repo", "/repo/.git/HEAD", ".git/HEAD", ".git\\HEAD"},
      {"/repo/", "/repo", ".", "."},
      {"/repo", "/Repo/x", "../Repo/x", "x"},  // only Windows ignores case
      {"/a/b", "/a/c/d", "../c/d", "..\\c\\d"},
      {"a/b", "a", "..", ".."},
      {".", "a/b", "a/b", "a\\b"},
      {"/a", "a", std::nullopt, std::nullopt},
      {"../a", "b", std::nullopt, std::nullopt},
      {"C:\\a", "D:\\a", "../D:\\a", std::nullopt},
  };
  for (const auto& row : kRel) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    EXPECT_EQ(Rel(row.base, row.target, Os::kPosix), row.posix);
    EXPECT_EQ(Rel(row.base, row.target, Os::kWindows), row.windows);
  }
}

}  // namespace
}  // namespace velmor::filepath
