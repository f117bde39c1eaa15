/*
 * Tests the search for a command's repositories at three levels: path and flavor rules as plain
 * tables, the choice of a start directory and the stamping against a temporary tree, and the whole
 * capture from JSON payload to spool entry. The repositories are a few hand-written files, so git
 * is not needed, and the command lines are only analysed. Results are mostly flattened to path,
 * branch and commit before they are compared, which keeps the expected values short.
 */
#include "internal/hook/shellrepos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/json/writer.h"
#include "internal/spool/spool_testing.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::hook {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::IsOk;
using testutil::PathOf;
using testutil::Utf8;

// Forty hex digits each, the length of a SHA-1 commit id, and all different, so that a stamp taken
// from the wrong repository shows.
constexpr char kShaA[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kShaB[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr char kShaC[] = "cccccccccccccccccccccccccccccccccccccccc";

// What an element says about where it points and which repository state it carries.
struct Repo {
  std::string path;
  std::string branch;
  std::string commit;

  friend bool operator==(const Repo&, const Repo&) = default;
  // GoogleTest finds this by argument-dependent lookup, so a mismatch prints the three fields
  // instead of raw bytes.
  friend std::ostream& operator<<(std::ostream& os, const Repo& r) {
    return os << "{" << r.path << " " << r.branch << " " << r.commit << "}";
  }
};

std::vector<Repo> Summary(const std::vector<spool::EditRepo>& repos) {
  std::vector<Repo> out;
  for (const spool::EditRepo& r : repos) {
    // StampTargets writes the target's path to both fields. Checking it here covers each test that
    // goes through Summary, which then need compare only one of them.
    EXPECT_EQ(r.path, r.resolved);
    out.push_back({r.path, r.git.branch, r.git.commit_sha});
  }
  return out;
}

// A temporary tree with fake repositories: a ".git" directory with HEAD and one branch.
class ShellReposTest : public ::testing::Test {
 protected:
  // The absolute path of rel ("/"-separated) in the host's spelling.
  std::string Path(std::string_view rel = {}) const {
    // Joining an empty path would append a separator, and the result would no longer equal the
    // directory as the analysis spells it.
    if (rel.empty()) return Utf8(dir_.Path());
    // Normalizing also turns "/" into the host's preferred separator, which matters on Windows.
    return Utf8((dir_.Path() / PathOf(rel)).lexically_normal());
  }
  void Mkdir(std::string_view rel) const { fs::create_directories(dir_.Path() / PathOf(rel)); }
  void Write(std::string_view rel, std::string_view content) const {
    const fs::path p = dir_.Path() / PathOf(rel);
    fs::create_directories(p.parent_path());
    // Binary mode keeps "\n" from becoming "\r\n" on Windows.
    std::ofstream(p, std::ios::binary) << content;
  }
  // HEAD names the branch and the file under refs/heads holds its commit, which is all that the
  // expected branch and commit are read from. The repository's root comes into being as a parent
  // of these files.
  void MakeRepo(std::string_view rel, std::string_view branch, std::string_view sha) const {
    const std::string git = std::string(rel) + "/.git/";
    Write(git + "HEAD", "ref: refs/heads/" + std::string(branch) + "\n");
    Write(git + "refs/heads/" + std::string(branch), std::string(sha) + "\n");
  }

  std::vector<Repo> ReposOf(diskkeys::ShellCall call, const std::optional<spool::GitStamp>& stamp = std::nullopt) {
    // Fresh for each call, so that nothing learned about the disk for one table row can answer for
    // the next.
    Lookups lookups;
    return Summary(ShellReposForCall(std::move(call), Path(), stamp, {.user_home = Path("home")}, lookups));
  }

  testutil::TempDir dir_{"shellrepos-test-"};
};

// The walk goes b, plain, a/src, c/out.txt, b. The second step lies in no repository and the last
// repeats the first, so three elements remain. Neither a/src nor c/out.txt exists: a missing path
// still finds its repository through the directories above it.
TEST_F(ShellReposTest, StampsEachRepositoryOnceInTargetOrder) {
  MakeRepo("a", "main", kShaA);
  MakeRepo("b", "topic", kShaB);
  MakeRepo("c", "release", kShaC);
  Mkdir("plain");
  const diskkeys::ShellCall call{
      .command = "cd b && make; cd ../plain && ls; cd ../a/src && ls; touch ../../c/out.txt; cd ../../b && ls",
      .cwd = Path(),
  };
  EXPECT_THAT(ReposOf(call), ElementsAre(Repo{Path("b"), "topic", kShaB}, Repo{Path("a/src"), "main", kShaA},
                                         Repo{Path("c/out.txt"), "release", kShaC}));
}

// The command names no path, so the start directory itself is the only target and shows which one
// was chosen. A work directory that cannot be resolved must give nothing, rather than fall back to
// the repository in a.
TEST_F(ShellReposTest, StartsInTheWorkdirResolvedAgainstCwd) {
  MakeRepo("a", "main", kShaA);
  Mkdir("a/sub");
  static const struct {
    std::string_view name;
    std::string_view workdir;
    std::string_view want;  // the element's path, or empty for none
  } kRows[] = {
      {"relative workdir", "sub", "a/sub"},
      {"no workdir", "", "a"},
      // The command does not run in Cwd, and where it runs cannot be told.
      {"unresolvable workdir", "$SUB", ""},
      {"workdir with a substitution", "`pwd`/sub", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const diskkeys::ShellCall call{.command = "ls", .cwd = Path("a"), .workdir = std::string(row.workdir)};
    if (row.want.empty()) {
      EXPECT_THAT(ReposOf(call), IsEmpty());
    } else {
      EXPECT_THAT(ReposOf(call), ElementsAre(Repo{Path(row.want), "main", kShaA}));
    }
  }
}

TEST_F(ShellReposTest, ChoosesTheOneWorkspaceRootTheCommandBelongsTo) {
  // r9 gets a pkg although it must never be chosen: were the ninth root tried, it would match and
  // the row would fail. A miss on pkg costs one probe, so those rows stay far below 32 and test
  // the limit on roots, not the one on probes.
  for (const char* root : {"r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "empty"}) Mkdir(root);
  for (const char* root : {"r2", "r3", "r8", "r9"}) Mkdir(std::string(root) + "/pkg");
  Mkdir("r4/deep");
  static const struct {
    std::string_view name;
    std::string_view command;
    std::vector<std::string_view> roots;
    std::string_view want;  // a root, or empty for no start directory
  } kRows[] = {
      {"one root is taken without a look", "cd pkg && make", {"r1"}, "r1"},
      {"no root", "cd pkg && make", {}, ""},
      {"only the second holds", "cd pkg && make", {"r1", "r2"}, "r2"},
      {"a written file counts by its directory", "touch pkg/new.txt", {"r1", "r2"}, "r2"},
      {"both hold: ambiguous", "cd pkg && make", {"r2", "r3"}, ""},
      {"the eighth root is still tried", "cd pkg", {"r1", "r1", "r1", "r1", "r1", "r1", "r1", "r8"}, "r8"},
      {"the ninth root is not", "cd pkg", {"r1", "r1", "r1", "r1", "r1", "r1", "r1", "r1", "r9"}, ""},
      {"nothing named by the command", "ls", {"r1", "r2"}, ""},
      // The 21st probe finds r4's "deep"; after 21 spent elsewhere, the 11 left do not reach it.
      {"found within the probes", "cd deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20", {"r4", "r1"}, "r4"},
      {"the probes are shared", "cd deep/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20", {"empty", "r4"}, ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    diskkeys::ShellCall call{.command = std::string(row.command)};
    for (std::string_view r : row.roots) call.workspace_roots.push_back(Path(r));
    // The base stays unset, as it is when ShellReposForCall asks for the start; MatchRoot fills it
    // in on a copy for each root.
    const shellreach::Input in{.command = call.command, .home = Path("home"), .os = filepath::NativeOs()};
    confined::Prober probe;
    EXPECT_EQ(StartFor(in, call, shellreach::PathsTouched, probe).base,
              row.want.empty() ? std::string() : Path(row.want));
  }
}

// All paths here lie inside the repository a, so a target that is wrongly kept shows up as an
// element on "main". In the second row, going up two levels from a/fresh/lib leaves the new clone
// and lands in a, which counts again. The last row's directory exists already, so init does not
// hide it.
TEST_F(ShellReposTest, LeavesOutRepositoriesTheCommandCreates) {
  MakeRepo("a", "main", kShaA);
  MakeRepo("a/again", "old", kShaB);
  static const struct {
    std::string_view name;
    std::string_view command;
    std::vector<std::string_view> want;  // element paths; a/again is on "old", anything else on "main"
  } kRows[] = {
      {"clone, then work inside", "git clone https://example.com/org/new.git a/new && cd a/new && touch x", {}},
      {"clone, then on into the enclosing repository",
       "git clone host:lib a/fresh/lib && cd a/fresh/lib && touch y && cd ../.. && ls",
       {"a"}},
      {"init of a new directory", "git init a/brand && cd a/brand && touch z", {}},
      {"init over an existing repository", "git init a/again && cd a/again && touch z", {"a/again"}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<Repo> want;
    want.reserve(row.want.size());
    for (std::string_view p : row.want) {
      want.push_back(p == "a/again" ? Repo{Path(p), "old", kShaB} : Repo{Path(p), "main", kShaA});
    }
    EXPECT_EQ(ReposOf({.command = std::string(row.command), .cwd = Path()}), want);
  }
}

// The branch "from-entry" is nowhere on disk, where a is on "main", so seeing it proves the stamp
// was passed through. The first element's path is a itself, not src/f.txt, because the start
// directory comes first among the targets.
TEST_F(ShellReposTest, ReusesTheEntryStampForTheWorkingDirectoryRepository) {
  MakeRepo("a", "main", kShaA);
  MakeRepo("b", "topic", kShaB);
  // Facts no lookup of the disk would give, so their origin shows.
  const spool::GitStamp entry{.branch = "from-entry",
                              .commit_sha = std::string(kShaC),
                              .worktree_root = Path("a"),
                              .git_dir = Path("a/.git"),
                              .common_dir = Path("a/.git")};
  Lookups lookups;
  const std::vector<spool::EditRepo> repos =
      ShellReposForCall({.command = "touch src/f.txt && cd ../b && ls", .cwd = Path("a")}, Path(), entry, {}, lookups);
  // Fatal, because the lines below index both elements.
  ASSERT_EQ(repos.size(), 2u);
  EXPECT_EQ(repos[0], (spool::EditRepo{.path = Path("a"), .resolved = Path("a"), .git = entry}));
  EXPECT_EQ(Summary(repos)[1], (Repo{Path("b"), "topic", kShaB}));
}

// Both spellings lower-case to one key, so the second target is dropped, and the element keeps the
// spelling of the first, REPO, rather than the name on disk.
TEST_F(ShellReposTest, OneElementForOneRepositorySpelledInTwoCases) {
  if (filepath::NativeOs() != filepath::Os::kWindows)
    GTEST_SKIP() << "needs Windows path rules on a case-insensitive file system";
  MakeRepo("Repo", "main", kShaA);
  Mkdir("Repo/src");
  EXPECT_THAT(ReposOf({.command = "cd REPO && ls; cd ../repo/src && ls", .cwd = Path()}),
              ElementsAre(Repo{Path("REPO"), "main", kShaA}));
}

// The keys are tested through Under, which compares them. The path rules are an argument, so the
// Windows rows run on any host. New2 and Newer guard against a plain prefix match, and C:\w shows
// that a parent is not under its child.
TEST(PathKeyTest, FoldsCaseOnlyUnderWindowsRules) {
  static const struct {
    filepath::Os os;
    std::vector<std::string> created;
    std::string_view path;
    bool want;
  } kRows[] = {
      {filepath::Os::kWindows, {"C:\\w\\New"}, "c:\\W\\new", true},
      {filepath::Os::kWindows, {"C:\\w\\New"}, "C:\\W\\NEW\\src\\x", true},
      {filepath::Os::kWindows, {"C:\\w\\\xC3\x84pfel"}, "C:\\w\\\xC3\xA4PFEL", true},  // Ä and ä
      {filepath::Os::kWindows, {"C:\\w\\New"}, "C:\\w\\New2", false},
      {filepath::Os::kWindows, {"C:\\w\\New"}, "C:\\w", false},
      {filepath::Os::kPosix, {"/w/New"}, "/w/new", false},
      {filepath::Os::kPosix, {"/w/New"}, "/w/New", true},
      {filepath::Os::kPosix, {"/w/New"}, "/w/New/src", true},
      {filepath::Os::kPosix, {"/w/New"}, "/w/Newer", false},
      {filepath::Os::kPosix, {}, "/w", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(row.os) << " " << row.path);
    EXPECT_EQ(Under(row.os, row.created, row.path), row.want);
  }
}

// The native shell counts only under Windows rules, while a PowerShell tool counts everywhere.
// With neither flag set the syntax is POSIX even on Windows.
TEST(FlavorForTest, PowerShellWhenTheToolOrTheWindowsShellSaysSo) {
  static const struct {
    bool powershell_tool, native_shell;
    filepath::Os os;
    shellreach::Flavor want;
  } kRows[] = {
      {false, false, filepath::Os::kWindows, shellreach::Flavor::kPosix},
      {false, true, filepath::Os::kWindows, shellreach::Flavor::kPowerShell},
      {false, true, filepath::Os::kPosix, shellreach::Flavor::kPosix},
      {true, false, filepath::Os::kPosix, shellreach::Flavor::kPowerShell},
      {true, true, filepath::Os::kPosix, shellreach::Flavor::kPowerShell},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(::testing::Message() << row.powershell_tool << row.native_shell << " " << static_cast<int>(row.os));
    const diskkeys::ShellCall call{
        .command = "x", .powershell_tool = row.powershell_tool, .native_shell = row.native_shell};
    EXPECT_EQ(FlavorFor(call, row.os), row.want);
  }
}

// ---- Through the capture pipeline.

Reader ReaderOf(const std::string& data) {
  // The closure keeps a reference, so the string must outlive the reader. Each call hands out what
  // fits and moves on; once the data is used up it returns 0, the end of input.
  return [&data, at = std::size_t{0}](std::span<char> buf) mutable -> errors::Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), data.size() - at);
    std::copy_n(data.data() + at, n, buf.data());
    at += n;
    return n;
  };
}

class RunShellReposTest : public ShellReposTest {
 protected:
  // Runs one capture and returns the header of its entry, or nothing unless exactly one entry was
  // written. The payload says PreToolUse whatever event is passed in, so a test can make the two
  // differ.
  std::optional<spool::Header> Capture(const Event& event, std::string_view command, const Collaborators& with = {}) {
    std::string payload =
        R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":)";
    json::AppendQuoted(payload, command);
    payload += R"(},"cwd":)";
    // Quoting escapes the backslashes of a Windows path, which would otherwise break the JSON.
    json::AppendQuoted(payload, Path());
    payload += "}";
    spool::MemorySpool rec;
    // ASSERT_THAT would not compile here, since it needs a function that returns void.
    EXPECT_THAT(hook::Run(event, ReaderOf(payload), 1 << 20, rec.GetWriter(), Path(), with), IsOk());
    std::vector<spool::EntryFile> entries = rec.Entries();
    if (entries.size() != 1) return std::nullopt;
    return std::move(entries.front().header);
  }
};

const Event kPreBash{"claude-code", "PreToolUse", "velmorw.exe"};

TEST_F(RunShellReposTest, EntryCarriesTheShellRepositories) {
  MakeRepo("a", "main", kShaA);
  MakeRepo("b", "topic", kShaB);
  const std::optional<spool::Header> entry = Capture(kPreBash, "cd b && git status; cd ../a && make");
  ASSERT_TRUE(entry);
  EXPECT_THAT(Summary(entry->shell_repos),
              ElementsAre(Repo{Path("b"), "topic", kShaB}, Repo{Path("a"), "main", kShaA}));
}

// The payload still names PreToolUse and holds a command that enters a repository, so the empty
// list comes from the event passed in.
TEST_F(RunShellReposTest, EventsThatRunNoShellCarryNone) {
  MakeRepo("a", "main", kShaA);
  const std::optional<spool::Header> entry = Capture({"claude-code", "PostToolUse", "velmorw.exe"}, "cd a");
  ASSERT_TRUE(entry);
  EXPECT_THAT(entry->shell_repos, IsEmpty());
}

std::vector<shellreach::Target> FailingAnalysis(const shellreach::Input&) { throw std::length_error("analysis broke"); }

// The command enters a real repository, which a working analysis would report. The throw must cost
// only that list: the entry is still written, with its other fields filled.
TEST_F(RunShellReposTest, FailedAnalysisStillWritesTheEntry) {
  MakeRepo("a", "main", kShaA);
  const std::optional<spool::Header> entry = Capture(kPreBash, "cd a && make", {.shell_analysis = FailingAnalysis});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->tool, "claude-code");
  EXPECT_THAT(entry->shell_repos, IsEmpty());
}

}  // namespace
}  // namespace velmor::hook
