/*
 * Exercises what depends on a POSIX host: lexical path rules, descriptor-level confined opens,
 * FIFOs and devices, descriptor leaks, the climb limit, and stamps compared with git's own
 * answers. The confined tests lay out a base directory, an outside one and links between them,
 * then check which names open. GitRepoTest drives real git through Sh and takes its expected
 * values from git commands, so no commit id is written down. One test changes the working
 * directory and one counts the process's open descriptors, so these tests must not share a process
 * with others running in parallel.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "internal/gitmeta/gitmeta.h"
#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/gitmeta/gitmeta_testing.h"
#include "internal/platform/confined/confined_posix.h"

namespace velmor::gitmeta {
namespace {

using namespace testing_helpers;
using confined::OpenBeneath;
using confined::OpenBeneathWalk;

// Backslashes and drive letters are ordinary characters here, so "C:\\x" is one relative element
// whose parent is ".". A ".." above the root is dropped, while one above a relative start is kept:
// "a/../../b" becomes "../b".
TEST(PosixPathTest, LexicalRules) {
  static const struct {
    std::string_view in, clean, parent, base;
  } kRows[] = {
      {"/a/b/../c/", "/a/c", "/a/c", "c"},  // the parent of an uncleaned path is taken before cleaning
      {"/", "/", "/", "/"},
      {"//a//b", "/a/b", "/a", "b"},
      {"/..", "/", "/", ".."},
      {"a/../../b", "../b", "..", "b"},
      {"", ".", ".", "."},
      {"a", "a", ".", "a"},
      {"C:\\x", "C:\\x", ".", "C:\\x"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(CleanPath(row.in), row.clean);
    EXPECT_EQ(ParentDir(row.in), row.parent);
    EXPECT_EQ(BaseName(row.in), row.base);
  }
  // No relative path exists between an absolute and a relative name, nor from "../a" to "b",
  // because the name of the directory that ".." leaves is unknown lexically.
  static const struct {
    std::string_view base, target;
    std::optional<std::string_view> rel;
  } kRel[] = {
      {"/repo", "/repo/.git/HEAD", ".git/HEAD"},
      {"/repo/", "/repo", "."},
      {"/repo", "/Repo/x", "../Repo/x"},  // case matters here
      {"/a/b", "/a/c/d", "../c/d"},
      {"/a", "a", std::nullopt},
      {"../a", "b", std::nullopt},
  };
  for (const auto& row : kRel) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    const std::optional<std::string> got = RelPath(row.base, row.target);
    EXPECT_EQ(got.has_value(), row.rel.has_value());
    if (got && row.rel) {
      EXPECT_EQ(*got, *row.rel);
    }
  }
}

// The openat2 path and the component walk that stands in for it agree on every name.
TEST(ConfinedOpenTest, WalkAgreesWithOpenat2) {
  TempDir dir;
  dir.Write("base/file", "x");
  dir.Write("base/sub/file", "y");
  dir.Write("outside/file", "z");
  ASSERT_TRUE(MakeLink("../outside/file", dir.Path() / "base/out-rel", false));
  ASSERT_TRUE(MakeLink(dir.Path() / "outside/file", dir.Path() / "base/out-abs", false));
  ASSERT_TRUE(MakeLink("sub/file", dir.Path() / "base/in-rel", false));
  ASSERT_TRUE(MakeLink(dir.Path() / "base/sub/file", dir.Path() / "base/in-abs", false));
  ASSERT_TRUE(MakeLink(dir.Path() / "base/sub", dir.Path() / "base/sub-abs", true));
  // This link leads from base/sub back to base, so "sub/up/file" is base/file and must open, while
  // "sub/up/../outside/file" steps above base and must not. Cleaning the name as text would cancel
  // "up/.." and miss that.
  ASSERT_TRUE(MakeLink("..", dir.Path() / "base/sub/up", true));
  // Two links that name each other: following them has to end in a failure, not in an endless
  // walk.
  ASSERT_TRUE(MakeLink("loop2", dir.Path() / "base/loop1", false));
  ASSERT_TRUE(MakeLink("loop1", dir.Path() / "base/loop2", false));
  ASSERT_TRUE(MakeLink("/etc/passwd", dir.Path() / "base/etc", false));
  static const struct {
    std::string_view name;
    bool opens;
  } kRows[] = {
      {"file", true},
      {"sub/file", true},
      {"sub/../file", true},
      {"./sub/./file", true},
      {"in-rel", true},
      {"in-abs", true},
      {"sub-abs/file", true},
      {"sub/up/file", true},
      {"sub/up/sub/up/file", true},
      {"../outside/file", false},
      {"sub/../../outside/file", false},
      {"sub/up/../outside/file", false},
      {"out-rel", false},
      {"out-abs", false},
      {"etc", false},
      {"/etc/passwd", false},
      {"loop1", false},
      {"missing", false},
      {"file/x", false},
  };
  const std::string base = dir.Str("base");
  // O_PATH gives a descriptor that serves only as the starting point for the opens below; it needs
  // no read permission on the directory.
  const int dirfd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    // Each name is tried through both routes against the same expectation, so a disagreement shows
    // up as a failure labelled with the route.
    for (const bool walk : {false, true}) {
      SCOPED_TRACE(walk ? "walk" : "openat2");
      const int fd = walk ? OpenBeneathWalk(dirfd, base, row.name, O_RDONLY | O_NONBLOCK, true)
                          : OpenBeneath(dirfd, base, row.name, O_RDONLY | O_NONBLOCK, true);
      EXPECT_EQ(fd >= 0, row.opens) << "result " << fd;
      if (fd >= 0) close(fd);
    }
  }
  close(dirfd);
}

// Absent means that nothing by that name exists beneath base. A dangling link is itself an entry,
// so it is not absent, and a name that leaves base is not reported absent either, even though
// outside/x does not exist. A missing parent, as in "missing/x", does count as absent.
TEST(ConfinedOpenTest, AbsentSeesDanglingLinksAndRefusesEscapes) {
  TempDir dir;
  dir.Write("base/file", "x");
  dir.Mkdir("outside");
  ASSERT_TRUE(MakeLink("nowhere", dir.Path() / "base/dangling", false));
  ASSERT_TRUE(MakeLink(dir.Path() / "outside", dir.Path() / "base/out", true));
  static const struct {
    std::string_view name;
    bool absent;
  } kRows[] = {
      {"missing", true},       {"file", false},  {"dangling", false},
      {"../outside/x", false}, {"out/x", false}, {"missing/x", true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Opens opens;
    EXPECT_EQ(AbsentConfined(opens, dir.Str("base"), row.name), row.absent);
  }
}

TEST(ConfinedOpenTest, SpecialFilesNeverBlock) {
  TempDir dir;
  dir.Write(".git/packed-refs", std::string("# pack-refs with: sorted\n") + std::string(kSha1) + " refs/heads/main\n");
  ASSERT_EQ(mkfifo(dir.Str(".git/HEAD.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir.Str(".git/main.fifo").c_str(), 0600), 0);
  // No writer ever opens these: a blocking open would hang the test.
  const std::string git_dir = dir.Str(".git");
  Opens opens;
  EXPECT_EQ(ReadConfined(opens, git_dir, dir.Str(".git/HEAD.fifo")), std::nullopt);
  // The base was already opened through this Opens; files written afterwards are still seen, since
  // what it keeps is directories and not file contents.
  dir.Write(".git/HEAD", "ref: refs/heads/main\n");
  dir.Mkdir(".git/refs/heads");
  ASSERT_EQ(mkfifo(dir.Str(".git/refs/heads/main").c_str(), 0600), 0);
  // packed-refs holds a commit for main, but the FIFO in the loose file's place hides it: the
  // branch is known and the commit stays empty.
  EXPECT_EQ(ResolveHead(opens, git_dir, git_dir),
            (HeadState{"main", "", CommitState::kUnresolved, BranchState::kNone}));
  // With "/" as base the device is not refused for lying outside; it is refused because it is not
  // a regular file, and reading it would never reach an end.
  EXPECT_EQ(ReadConfined(opens, "/", "/dev/zero"), std::nullopt);
}

// The iterator's own descriptor on /proc/self/fd is part of the count, equally in each call, so
// two results can be compared.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Every path out of a read closes what it opened, the failing ones included.
TEST(ConfinedOpenTest, ClosesEverythingItOpens) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("repo/.git/packed-refs",
            std::string("# pack-refs with: sorted\n") + std::string(kSha1) + " refs/heads/main\n");
  // 5000 bytes exceed the 4096-byte limit, which takes the read out through its oversize path
  // after the file was opened.
  dir.Write("repo/.git/refs/heads/big", std::string(5000, 'x'));
  dir.Write("wt/.git", "gitdir: ../nowhere\n");
  ASSERT_TRUE(MakeLink(dir.Path() / "repo/.git/HEAD", dir.Path() / "repo/.git/abs-link", false));
  const int before = OpenDescriptors();
  for (int i = 0; i < 3; ++i) {
    // Opens lives inside the loop so that the directories it holds open are closed before the
    // final count.
    Opens opens;
    EXPECT_TRUE(StampFor(dir.Str("repo")).stamp);
    EXPECT_FALSE(StampFor(dir.Str("wt")).stamp);
    EXPECT_EQ(ResolveRef(opens, dir.Str("repo/.git"), "refs/heads/big", 0), "");
    EXPECT_EQ(ResolveRef(opens, dir.Str("repo/.git"), "refs/heads/missing", 0), "");
    EXPECT_TRUE(ReadConfined(opens, dir.Str("repo/.git"), dir.Str("repo/.git/abs-link")));
    EXPECT_FALSE(ReadConfined(opens, dir.Str("repo/.git"), dir.Str("repo/.git/refs")));
    // An absolute name is refused with a negative errno, which callers tell from a descriptor by
    // its sign.
    EXPECT_EQ(OpenBeneathWalk(AT_FDCWD, ".", "/etc/passwd", O_RDONLY, true), -EXDEV);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(FindDotGitTest, LooksAt256Directories) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", std::string(kSha1) + "\n");
  std::string deep = "repo";
  for (int i = 0; i < 256; ++i) deep += "/d";
  dir.Mkdir(deep);
  // The start and 255 ancestors reach the repository from 255 levels down, not from 256.
  const std::string at255 = dir.Str(deep.substr(0, deep.size() - 2));
  EXPECT_EQ(WorktreeRoot(at255), dir.Str("repo"));
  EXPECT_EQ(WorktreeRoot(dir.Str(deep)), "");
}

TEST(FindDotGitTest, RelativeStartIsMadeAbsolute) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", std::string(kSha1) + "\n");
  dir.Mkdir("repo/sub");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Str("repo").c_str()), 0);
  const std::string root = WorktreeRoot("sub/../sub");
  // The directory is restored before the check and before TempDir goes out of scope, so neither a
  // failed expectation nor the cleanup leaves the process standing in a removed directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(root, dir.Str("repo"));
}

// ---- Real repositories made by git itself.

// Runs a shell command; its standard output without the final line feed, or none when it fails.
std::optional<std::string> Sh(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 4096> buf;
  while (const std::size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // A non-zero exit status discards whatever was printed, so partial output is never taken for an
  // answer.
  if (pclose(p) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// s must not contain a single quote, which would end the quoting early.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

class GitRepoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all.
    if (!Sh("git --version")) GTEST_SKIP() << "git is not installed";
  }
  // Runs git in dir with a fixed identity and no user or system configuration.
  void Git(const std::string& dir, const std::string& args) {
    // Branch names are checked as "main", hence the fixed default branch. protocol.file.allow is
    // needed because git may refuse to clone a submodule from a local path otherwise.
    const std::string cmd =
        "cd " + Quoted(dir) + " && GIT_CONFIG_NOSYSTEM=1 HOME=" + Quoted(tmp_.Str()) +
        " git -c user.name=t -c user.email=t@e -c init.defaultBranch=main -c protocol.file.allow=always " + args;
    // ASSERT leaves only this helper; the calling test goes on, and its later checks may then fail
    // as a consequence.
    ASSERT_TRUE(Sh(cmd)) << cmd;
  }
  std::string RevParse(const std::string& dir, const std::string& args) {
    // The placeholder equals no real path or commit id, so a failing git command makes the
    // comparison fail.
    return Sh("cd " + Quoted(dir) + " && git rev-parse " + args).value_or("<failed>");
  }
  // The stamp must carry what git itself reports for dir.
  void ExpectStampMatchesGit(const std::string& dir, CommitState want_state = CommitState::kNone) {
    SCOPED_TRACE(dir);
    const StampResult got = StampFor(dir);
    ASSERT_TRUE(got.stamp) << "no stamp; worktree root " << got.worktree_root;
    const GitStamp& s = *got.stamp;
    EXPECT_EQ(s.worktree_root, RevParse(dir, "--show-toplevel"));
    // Both sides go through RealPath because git and StampFor may spell the same directory
    // differently, for example through a link or "..".
    EXPECT_EQ(confined::RealPath(s.git_dir).path, confined::RealPath(RevParse(dir, "--absolute-git-dir")).path);
    EXPECT_EQ(confined::RealPath(s.common_dir).path,
              confined::RealPath(RevParse(dir, "--path-format=absolute --git-common-dir")).path);
    EXPECT_EQ(s.commit_state, want_state);
    // Without a commit, rev-parse HEAD has nothing to resolve, so only the state is compared.
    if (want_state == CommitState::kNone) {
      EXPECT_EQ(s.commit_sha, RevParse(dir, "HEAD"));
    }
    // symbolic-ref fails on a detached HEAD, which becomes the empty string and matches the
    // stamp's empty branch.
    const std::string branch = Sh("cd " + Quoted(dir) + " && git symbolic-ref -q HEAD").value_or("");
    // 11 is the length of "refs/heads/"; a reference elsewhere keeps its full name.
    EXPECT_EQ(s.branch, branch.starts_with("refs/heads/") ? branch.substr(11) : branch);
  }

  TempDir tmp_;
};

TEST_F(GitRepoTest, StampsEqualWhatGitReports) {
  const std::string main = tmp_.Str("main");
  const std::string lib = tmp_.Str("lib");
  Git(tmp_.Str(), "init -q main");
  Git(tmp_.Str(), "init -q lib");
  Git(lib, "commit -q --allow-empty -m lib");
  Git(main, "commit -q --allow-empty -m one");
  tmp_.Mkdir("main/src/deep");
  ExpectStampMatchesGit(main);
  ExpectStampMatchesGit(tmp_.Str("main/src/deep"));

  Git(main, "worktree add -q -b feature " + Quoted(tmp_.Str("wt")));
  Git(tmp_.Str("wt"), "commit -q --allow-empty -m feature");
  ExpectStampMatchesGit(tmp_.Str("wt"));

  Git(main, "submodule add -q " + Quoted(lib) + " sub");
  ExpectStampMatchesGit(tmp_.Str("main/sub"));

  // Every branch only in packed-refs.
  Git(main, "pack-refs --all");
  Git(tmp_.Str("wt"), "pack-refs --all");
  // Proves that the loose file is gone, so the stamps that follow can only come from packed-refs.
  ASSERT_FALSE(fs::exists(tmp_.Path() / "main/.git/refs/heads/main"));
  ExpectStampMatchesGit(main);
  ExpectStampMatchesGit(tmp_.Str("wt"));

  Git(main, "checkout -q --detach");
  ExpectStampMatchesGit(main);

  Git(main, "checkout -q --orphan fresh");
  ExpectStampMatchesGit(main, CommitState::kUnresolved);  // packed-refs exists, so not unborn
}

TEST_F(GitRepoTest, UnbornAndSha256) {
  Git(tmp_.Str(), "init -q unborn");
  ExpectStampMatchesGit(tmp_.Str("unborn"), CommitState::kUnborn);
  // The unborn part has already run by now; only the rest is skipped when git does not know the
  // option.
  if (!Sh("cd " + Quoted(tmp_.Str()) + " && git init -q --object-format=sha256 sha256")) {
    GTEST_SKIP() << "this git cannot make sha256 repositories";
  }
  Git(tmp_.Str("sha256"), "commit -q --allow-empty -m one");
  ExpectStampMatchesGit(tmp_.Str("sha256"));
  EXPECT_EQ(StampFor(tmp_.Str("sha256")).stamp->commit_sha.size(), 64u);
}

}  // namespace
}  // namespace velmor::gitmeta
