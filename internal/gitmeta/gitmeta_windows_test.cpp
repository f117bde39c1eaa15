#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "internal/gitmeta/gitmeta.h"
#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/gitmeta/gitmeta_testing.h"

namespace velmor::gitmeta {
namespace {

using namespace testing_helpers;

std::string LowerDrive(std::string path) {
  if (path.size() >= 2 && path[1] == ':' && path[0] >= 'A' && path[0] <= 'Z')
    path[0] = static_cast<char>(path[0] - 'A' + 'a');
  return path;
}

TEST(WindowsStampTest, DriveLetterCaseAndSeparators) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("repo/.git/refs/heads/main", std::string(kSha1) + "\n");
  dir.Mkdir("repo/a/b");
  const std::string root = dir.Str("repo");
  ASSERT_EQ(root[1], ':');
  std::string forward = LowerDrive(dir.Str("repo/a/b"));
  for (char& c : forward) {
    if (c == '\\') c = '/';
  }
  const StampResult got = StampFor(forward);
  EXPECT_EQ(got.worktree_root, root);
  ASSERT_TRUE(got.stamp);
  EXPECT_EQ(got.stamp->git_dir, root + "\\.git");
  EXPECT_EQ(got.stamp->commit_sha, kSha1);
}

TEST(WindowsStampTest, ConfinedReadsIgnoreLetterCase) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  const std::string git_dir = dir.Str("repo/.git");
  Opens opens;
  EXPECT_EQ(ReadConfined(opens, git_dir, dir.Str("REPO/.GIT/head")), "ref: refs/heads/main\n");
  EXPECT_EQ(ReadConfined(opens, LowerDrive(git_dir), dir.Str("repo/.git/HEAD")), "ref: refs/heads/main\n");
  EXPECT_EQ(ReadConfined(opens, git_dir, dir.Str("repo/.git/../.git/HEAD")), "ref: refs/heads/main\n");
  EXPECT_EQ(ReadConfined(opens, git_dir, dir.Str("repo/HEAD")), std::nullopt);
  EXPECT_EQ(ReadConfined(opens, git_dir, "D:\\elsewhere\\HEAD"), std::nullopt);
  EXPECT_TRUE(AbsentConfined(opens, git_dir, "refs\\heads\\main"));
  EXPECT_FALSE(AbsentConfined(opens, git_dir, "HEAD"));
  EXPECT_FALSE(AbsentConfined(opens, git_dir, "..\\.git\\missing"));
}

// A server named alone is never asked whether it holds ".git": asking connects to it.
TEST(WindowsStampTest, AServerAloneIsNoDirectory) {
  for (std::string_view dir : {"\\\\velmor-none", "\\\\velmor-none\\", "//velmor-none"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(AbsPath(dir), std::nullopt);
    EXPECT_EQ(WorktreeRoot(dir), "");
  }
}

// Wine cannot make links, but it shows the Linux tree as Z: and follows the links already there:
// Debian's /etc/os-release is a relative link to ../usr/lib/os-release. What the open reached is
// checked on the handle, so the link is read from "/" and refused from "/etc".
TEST(WindowsStampTest, LinkOutOfTheBaseIsRefusedOnTheHandle) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::exists("Z:\\etc\\os-release", ec) || !fs::exists("Z:\\usr\\lib\\os-release", ec)) {
    GTEST_SKIP() << "needs Wine's Z: drive over a Debian tree (/etc/os-release links to ../usr/lib/os-release)";
  }
  Opens opens;
  const std::optional<std::string> real = ReadConfined(opens, "Z:\\usr\\lib", "Z:\\usr\\lib\\os-release");
  ASSERT_TRUE(real);
  EXPECT_EQ(ReadConfined(opens, "Z:\\", "Z:\\etc\\os-release"), real);
  EXPECT_EQ(ReadConfined(opens, "Z:\\etc", "Z:\\etc\\os-release"), std::nullopt);
  EXPECT_FALSE(RealWithin(opens, "Z:\\etc", "Z:\\etc\\os-release"));
  EXPECT_TRUE(RealWithin(opens, "Z:\\", "Z:\\etc\\os-release"));
}

}  // namespace
}  // namespace velmor::gitmeta
