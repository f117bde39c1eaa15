#include "internal/hook/disk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/spool/spool_testing.h"
#include "internal/testutil/files.h"

namespace velmor::hook {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef01234567";

// The reason as the entry writes it, so rows read as the entry does.
std::string ReasonOf(const spool::DiskContent& d) { return spool::SkipReasonText(d.skip_reason, d.file_size); }

class DiskTest : public ::testing::Test {
 protected:
  // rel below the tree, in the host's spelling.
  std::string Str(std::string_view rel = {}) const {
    if (rel.empty()) return testutil::Utf8(dir_.Path());
    return testutil::Utf8((dir_.Path() / testutil::PathOf(rel)).lexically_normal());
  }
  void Write(std::string_view rel, std::string_view content) const {
    const fs::path p = dir_.Path() / testutil::PathOf(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // A repository on branch main at kSha.
  void Repo(std::string_view rel) const {
    Write(std::string(rel) + "/.git/HEAD", "ref: refs/heads/main\n");
    Write(std::string(rel) + "/.git/refs/heads/main", std::string(kSha) + "\n");
  }

  // Each call is an event of its own: nothing learnt of the disk carries over.
  Lookups& Fresh() { return lookups_.emplace(); }
  // Room for what one event may read; what is read stays for the whole test.
  spool::Body& Body() { return bodies_.emplace_back(*spool::Body::Reserve(kDiskEventBudget + kDiskFileLimit + 1)); }

  testutil::TempDir dir_{"hook-disk-test-"};
  std::optional<Lookups> lookups_;
  std::deque<spool::Body> bodies_;
};

// The budget is tested before each file: whatever is read while the total is below 8 MiB is read in
// full, and files skipped for any reason add nothing.
TEST_F(DiskTest, ReadsWithinThePerEventBudget) {
  constexpr std::size_t kMiB = 1 << 20;
  Repo("repo");
  for (int i = 0; i < 9; ++i) Write("repo/mib" + std::to_string(i), std::string(kMiB, 'a' + i));
  Write("repo/big", std::string(2 * kMiB, 'b'));
  Write("repo/zero", std::string(kMiB - 1, 'z') + '\0');  // not "nul": a device name on Windows
  Write("repo/p9", std::string(9 * kMiB / 10, 'p'));
  Write("repo/k5", std::string(5 * 1024, 'k'));
  Write("repo/tiny", "tiny");
  constexpr std::string_view kBudget = "aggregate_budget_exceeded";
  struct Step {
    std::string_view name;
    std::string_view reason;  // "" when read in full
  };
  static const struct {
    std::string_view scenario;
    std::vector<Step> steps;
  } kRows[] = {
      {"nine files of 1 MiB",
       {{"mib0", ""},
        {"mib1", ""},
        {"mib2", ""},
        {"mib3", ""},
        {"mib4", ""},
        {"mib5", ""},
        {"mib6", ""},
        {"mib7", ""},
        {"mib8", kBudget},
        {"tiny", kBudget}}},
      {"5 KiB after 7.9 MiB, then 1 MiB more while still below",
       {{"mib0", ""},
        {"mib1", ""},
        {"mib2", ""},
        {"mib3", ""},
        {"mib4", ""},
        {"mib5", ""},
        {"mib6", ""},
        {"p9", ""},
        {"k5", ""},
        {"mib7", ""},
        {"tiny", kBudget}}},
      {"skipped files count for nothing",
       {{"big", "file_too_large:2097152"},
        {"zero", "binary_or_non_utf8"},
        {"missing", "not_found"},
        {"mib0", ""},
        {"mib1", ""},
        {"mib2", ""},
        {"mib3", ""},
        {"mib4", ""},
        {"mib5", ""},
        {"mib6", ""},
        {"tiny", ""},
        {"mib7", ""},
        {"big", kBudget},
        {"mib8", kBudget}}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.scenario);
    diskkeys::PathLists lists;
    for (const Step& step : row.steps) lists.read.push_back(std::string(step.name));
    const DiskRead got = ReadDiskLists(lists, "cursor", "{}", Str("repo"), "", Fresh(), Body());
    EXPECT_THAT(got.edit_repos, ::testing::IsEmpty());
    ASSERT_EQ(got.disk.size(), row.steps.size());
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE(row.steps[i].name);
      EXPECT_EQ(got.disk[i].path, lists.read[i]);
      EXPECT_EQ(ReasonOf(got.disk[i]), row.steps[i].reason);
      if (row.steps[i].reason.empty()) {
        EXPECT_EQ(got.disk[i].content, testutil::ReadAll(dir_.Path() / "repo" / testutil::PathOf(row.steps[i].name)));
      } else {
        EXPECT_EQ(got.disk[i].content, "");
      }
    }
  }
}

// Where memory is short (a ceiling on the body) each file takes what its size needs: a file for which
// there is no more memory says so, and smaller files after it are still read.
TEST_F(DiskTest, UnderAMemoryLimitOnlyFilesWithoutMemoryAreSkipped) {
  constexpr std::size_t kMiB = 1 << 20;
  Repo("repo");
  Write("repo/mib0", std::string(kMiB, 'a'));
  Write("repo/mib1", std::string(kMiB, 'b'));
  Write("repo/k5", std::string(5 * 1024, 'k'));
  Write("repo/tiny", "tiny");
  spool::Body& limited = bodies_.emplace_back(
      *spool::Body::Reserve(kDiskEventBudget + kDiskFileLimit + 1, spool::Body::kHeadroom + kMiB + kMiB / 2));
  static const std::string_view kNames[] = {"mib0", "k5", "mib1", "tiny"};
  static const std::string_view kReasons[] = {"", "", "aggregate_budget_exceeded", ""};
  diskkeys::PathLists lists;
  for (const std::string_view name : kNames) lists.read.push_back(std::string(name));
  const DiskRead got = ReadDiskLists(lists, "cursor", "{}", Str("repo"), "", Fresh(), limited);
  ASSERT_EQ(got.disk.size(), 4u);
  for (std::size_t i = 0; i < got.disk.size(); ++i) {
    SCOPED_TRACE(kNames[i]);
    EXPECT_EQ(ReasonOf(got.disk[i]), kReasons[i]);
    if (kReasons[i].empty()) {
      EXPECT_EQ(got.disk[i].content, testutil::ReadAll(dir_.Path() / "repo" / testutil::PathOf(kNames[i])));
    }
  }
}

TEST_F(DiskTest, ListsDecideWhatIsComputed) {
  Repo("repo");
  Write("repo/a.txt", "a\n");
  const std::string a = Str("repo/a.txt");
  static const struct {
    std::string_view name;
    std::vector<std::string> attribution, read;
    std::size_t want_repos, want_disk;
  } kRows[] = {
      {"nothing listed", {}, {}, 0, 0},
      {"attribution only", {"a.txt"}, {}, 1, 0},
      {"read only", {}, {"a.txt"}, 0, 1},
      {"empty strings give no element", {"", "a.txt", ""}, {"", "a.txt", ""}, 1, 1},
      {"listed twice, two elements", {"a.txt", "a.txt"}, {"a.txt", "a.txt"}, 2, 2},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const DiskRead got = ReadDiskLists({row.attribution, row.read}, "cursor", "{}", Str("repo"), "", Fresh(), Body());
    ASSERT_EQ(got.edit_repos.size(), row.want_repos);
    ASSERT_EQ(got.disk.size(), row.want_disk);
    for (const spool::EditRepo& repo : spool::Expand(got.edit_repos)) {
      EXPECT_EQ(repo.path, "a.txt");
      EXPECT_EQ(repo.resolved, a);
      EXPECT_EQ(repo.git.commit_sha, kSha);
    }
    for (const spool::DiskContent& file : got.disk) {
      EXPECT_EQ(file.path, "a.txt");
      EXPECT_EQ(file.content, "a\n");
    }
  }
}

TEST_F(DiskTest, EditReposCarryTheRepositoryFacts) {
  Repo("repo");
  Write("repo/src/a.txt", "a");
  Write("broken/.git/refs/heads/main", std::string(kSha) + "\n");  // no HEAD
  Write("broken/x.txt", "x");
  Write("plain/p.txt", "p");
  const std::optional<spool::GitStamp> stamp = gitmeta::StampFor(Str("repo")).stamp;
  ASSERT_TRUE(stamp);
  ASSERT_EQ(stamp->branch, "main");
  spool::EditRepo in_repo{.git = *stamp};
  in_repo.path = "src/a.txt";
  in_repo.resolved = Str("repo/src/a.txt");
  const spool::EditRepo broken{.path = Str("broken/x.txt"),
                               .resolved = Str("broken/x.txt"),
                               .git = {.worktree_root = Str("broken")},
                               .unresolved = true};
  const spool::EditRepo plain{.path = Str("plain/p.txt"), .resolved = Str("plain/p.txt")};
  const std::vector<std::string> paths = {"src/a.txt", Str("broken/x.txt"), Str("plain/p.txt")};
  EXPECT_THAT(spool::Expand(EditReposFor(paths, Str("repo"), "", Fresh())),
              ::testing::ElementsAre(in_repo, broken, plain));
}

// The facts found for the first path of a directory stand for every later path with the same lexical
// parent, even one that is itself a nested repository.
TEST_F(DiskTest, OneLookupPerDirectory) {
  Repo("repo");
  Write("repo/src/nested/.git/HEAD", "ref: refs/heads/other\n");
  const std::vector<std::string> paths = {Str("repo/src/a.txt"), Str("repo/src/nested"), Str("repo/src/nested/b.txt")};
  const std::vector<spool::EditRepo> got = spool::Expand(EditReposFor(paths, "", "", Fresh()));
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].git.worktree_root, Str("repo"));
  EXPECT_EQ(got[1].git.worktree_root, Str("repo"));
  EXPECT_EQ(got[1].path, Str("repo/src/nested"));
  EXPECT_EQ(got[1].resolved, Str("repo/src/nested"));
  EXPECT_EQ(got[2].git.worktree_root, Str("repo/src/nested"));
  EXPECT_EQ(got[2].git.branch, "other");
}

// A payload may name more files than are worth a look: past the count budgets the rest are recorded
// without touching the disk, the reads as over the budget, the repositories as unresolved.
TEST_F(DiskTest, CountBudgetsBoundTheFilesLookedAt) {
  Repo("repo");
  diskkeys::PathLists lists;
  for (std::size_t i = 0; i < kEditRepoDirs + 3; ++i) lists.attribution.push_back("d" + std::to_string(i) + "/x.txt");
  for (std::size_t i = 0; i < kDiskEventFiles + 3; ++i) lists.read.push_back("d" + std::to_string(i) + "/x.txt");
  // A directory already searched costs nothing more and keeps its answer past the budget.
  lists.attribution.push_back("d0/y.txt");
  const DiskRead got = ReadDiskLists(lists, "cursor", "{}", Str("repo"), "", Fresh(), Body());

  const std::vector<spool::EditRepo> repos = spool::Expand(got.edit_repos);
  ASSERT_EQ(repos.size(), lists.attribution.size());
  for (std::size_t i = 0; i < repos.size(); ++i) {
    SCOPED_TRACE(lists.attribution[i]);
    const bool searched = i < kEditRepoDirs || i == lists.attribution.size() - 1;
    EXPECT_EQ(repos[i].path, lists.attribution[i]);
    EXPECT_EQ(repos[i].resolved, filepath::Join(Str("repo"), lists.attribution[i]));
    EXPECT_EQ(repos[i].git.worktree_root, searched ? Str("repo") : "");
    EXPECT_EQ(repos[i].unresolved, !searched);
  }
  ASSERT_EQ(got.disk.size(), lists.read.size());
  for (std::size_t i = 0; i < got.disk.size(); ++i) {
    SCOPED_TRACE(lists.read[i]);
    EXPECT_EQ(ReasonOf(got.disk[i]), i < kDiskEventFiles ? "not_found" : "aggregate_budget_exceeded");
  }
}

// Past its deadline an event looks at no more files, however few it names.
TEST_F(DiskTest, PastTheDeadlineNothingMoreIsLookedAt) {
  Repo("repo");
  Write("repo/a.txt", "a\n");
  const diskkeys::PathLists lists{.attribution = {"a.txt"}, .read = {"a.txt"}};
  Lookups late{.search_deadline = std::chrono::steady_clock::now(), .deadline = std::chrono::steady_clock::now()};
  const DiskRead got = ReadDiskLists(lists, "cursor", "{}", Str("repo"), "", late, Body());
  ASSERT_EQ(got.disk.size(), 1u);
  EXPECT_EQ(got.disk[0].skip_reason, spool::SkipReason::kAggregateBudgetExceeded);
  ASSERT_EQ(got.edit_repos.size(), 1u);
  EXPECT_TRUE(got.edit_repos[0].unresolved);
  EXPECT_EQ(spool::Expand(got.edit_repos)[0].git.worktree_root, "");
  const DiskRead in_time = ReadDiskLists(lists, "cursor", "{}", Str("repo"), "", Fresh(), Body());
  EXPECT_EQ(in_time.disk[0].content, "a\n");
  EXPECT_EQ(spool::Expand(in_time.edit_repos)[0].git.worktree_root, Str("repo"));
}

TEST_F(DiskTest, ReadDiskTakesThePathsOfThePayload) {
  Repo("repo");
  Write("repo/src/a.txt", "new text\n");
  const std::string payload = R"({"tool_name":"Write","tool_input":{"file_path":"src/a.txt","content":"x"}})";
  const DiskRead got = ReadDisk(Event{"cursor", "postToolUse", "velmorw"}, payload, Str("repo"), "", Fresh(), Body());
  ASSERT_EQ(got.disk.size(), 1u);
  EXPECT_EQ(got.disk[0].path, "src/a.txt");
  EXPECT_EQ(got.disk[0].content, "new text\n");
  ASSERT_EQ(got.edit_repos.size(), 1u);
  EXPECT_EQ(got.edit_repos[0].resolved, Str("repo/src/a.txt"));
  EXPECT_EQ(spool::Expand(got.edit_repos)[0].git.commit_sha, kSha);
  const DiskRead other = ReadDisk(Event{"cursor", "stop", "velmorw"}, payload, Str("repo"), "", Fresh(), Body());
  EXPECT_THAT(other.disk, ::testing::IsEmpty());
  EXPECT_THAT(other.edit_repos, ::testing::IsEmpty());
}

}  // namespace
}  // namespace velmor::hook
