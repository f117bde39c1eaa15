/*
 * Exercises the staged write from both sides: in one call through Write, and in steps through
 * Stage, StagePieces or StageFrom followed by Commit or Discard. Each fixture test works in its
 * own temporary directory and mostly judges by listing it, so a leftover staged file shows up as
 * an extra entry. Failure cases also check the message prefix, which tells the step that failed.
 * The cleanup tests plant files under made-up process ids and dates to see which of them
 * DiscardStagedByThisProcess and DiscardStale take.
 */
#include "internal/platform/atomicfile/atomicfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "internal/platform/atomicfile/atomicfile_internal.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::atomicfile {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using errors::Error;
using errors::ErrorKind;
using errors::Fail;
using errors::Status;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testutil::FailsWith;
using testutil::IsOk;
using testutil::MessageIs;
using testutil::PathOf;
using testutil::ReadAll;
using testutil::Utf8;

bool IsDecimal(std::string_view s) {
  // all_of is true for an empty range, so the emptiness test is what refuses a name with a missing
  // number, such as ".atomicfile-42-.tmp".
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ".atomicfile-<process id>-<decimal>.tmp"
bool IsTempName(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return false;
  const std::string_view middle =
      name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  // Splitting at the first dash is enough: with "42-1-2" the second part is "1-2", which IsDecimal
  // refuses.
  const std::size_t dash = middle.find('-');
  return dash != std::string_view::npos && IsDecimal(middle.substr(0, dash)) && IsDecimal(middle.substr(dash + 1));
}

// Binary mode keeps line endings as given on Windows. The stream closes on return, so a caller can
// date the file afterwards without a late flush changing the time again.
void WriteAll(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Every entry of dir, by name; staged files included.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(Utf8(e.path().filename()));
  // Directory iteration has no set order; sorting lets tests compare with ElementsAre.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> Temps(const fs::path& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : Entries(dir)) {
    if (IsTempName(name)) temps.push_back(name);
  }
  return temps;
}

// Stands in for a SyncFunc and fails without touching the file, so whatever is staged by then must
// be removed by the code that called it.
Status FailingSync(File&) { return Fail(Error("injected flush failure")); }

// The two ways in, as one shape, for tables.
struct Way {
  const char* name;
  Status (*run)(const std::string& path, std::string_view data, std::uint32_t mode, SyncFunc sync);
};

// Gives Stage the signature of Write by dropping the staged name. On success the file would stay
// behind with nobody knowing its name, so this suits only cases where staging must fail.
Status StageOnly(const std::string& path, std::string_view data, std::uint32_t mode, SyncFunc sync) {
  auto r = Stage(path, data, mode, sync);
  if (!r) return Fail(std::move(r.error()));
  return {};
}

const Way kWays[] = {{"Stage", StageOnly}, {"Write", Write}};

class AtomicFileTest : public ::testing::Test {
 protected:
  std::string In(std::string_view name) const { return Utf8(dir_ / name); }

  // tmp_ has to stay ahead of dir_: members are initialised in declaration order, and dir_ is read
  // from tmp_.
  const testutil::TempDir tmp_{"atomicfile-"};
  const fs::path dir_ = tmp_.Path();
};

TEST_F(AtomicFileTest, MissingDirectoryFailsAtCreateAndLeavesNothing) {
  const std::string missing = In("missing");
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const Status st = way.run(Utf8(dir_ / "missing" / "target.ev"), "data", 0600, FullSync);
    EXPECT_THAT(st, FailsWith(ErrorKind::kNotExist));
    // error() is read below, so the test stops here if the call unexpectedly succeeded.
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith("atomicfile: create temp in " + missing + ": "));
    EXPECT_TRUE(st.error().OsCode().has_value());
    EXPECT_THAT(Entries(dir_), IsEmpty());
  }
}

TEST_F(AtomicFileTest, PutsContentInPlace) {
  // The sv suffix on the first payload keeps the bytes after the embedded NUL; as a plain C string
  // it would end after the line break. The shorter "new" over a longer file would show a tail of
  // old content if the target were overwritten in place without truncation.
  static const struct {
    const char* name;
    std::optional<std::string_view> existing;
    std::string_view data;
  } kRows[] = {
      {"new target", std::nullopt, "payload\r\n\0binary"sv},
      {"existing target replaced", "an older and longer content", "new"},
      {"empty data", "old", ""},
  };
  // Three rows, two ways in and two sync functions give twelve passes over the same target name.
  for (const auto& row : kRows) {
    for (const bool one_shot : {true, false}) {
      for (const SyncFunc sync : {FullSync, NoSync}) {
        SCOPED_TRACE(std::string(row.name) + (one_shot ? " by Write" : " by Stage and Commit") +
                     (sync == FullSync ? ", synced" : ", unsynced"));
        const fs::path target = dir_ / "target.ev";
        // Clears what the previous pass committed, so that "new target" really starts without one.
        // Removing a missing file is no error.
        fs::remove(target);
        if (row.existing) WriteAll(target, *row.existing);
        if (one_shot) {
          ASSERT_THAT(Write(Utf8(target), row.data, 0600, sync), IsOk());
        } else {
          auto temp = Stage(Utf8(target), row.data, 0600, sync);
          ASSERT_THAT(temp, IsOk());
          ASSERT_THAT(Commit(*temp, Utf8(target)), IsOk());
        }
        EXPECT_EQ(ReadAll(target), row.data);
        // The staged name must be gone too: the commit renames the file and does not copy it.
        EXPECT_THAT(Entries(dir_), ElementsAre("target.ev"));
      }
    }
  }
}

TEST_F(AtomicFileTest, StagedFileIsNamedForReadersToSkipAndHoldsTheData) {
  const std::string target = In("target.ev");
  auto temp = Stage(target, "staged", 0600, FullSync);
  ASSERT_THAT(temp, IsOk());
  const fs::path staged = PathOf(*temp);
  // The staged file sits beside its target because a rename can replace a file in one step only
  // within one file system.
  EXPECT_EQ(staged.parent_path(), dir_);
  EXPECT_TRUE(IsTempName(Utf8(staged.filename()))) << *temp;
  EXPECT_EQ(ReadAll(staged), "staged");
  // Staging alone must not make the target visible; that is left to Commit.
  EXPECT_FALSE(fs::exists(target));
  Discard(*temp);
  EXPECT_THAT(Entries(dir_), IsEmpty());
}

// Pieces land in order and whole, however they lie in memory: next to each other in one buffer, apart,
// empty, or more than one gathered write takes.
TEST_F(AtomicFileTest, StagedPiecesFollowEachOther) {
  const std::string buffer = "header\nbody one|body two";
  const std::string apart = "|elsewhere";
  std::vector<std::string_view> many;
  std::string many_want;
  // 3000 pieces exceed the 1024 that Linux accepts in one writev. They alternate between 7 and 10
  // bytes, 25500 in all, so a batch boundary that lost, repeated or swapped a piece would change
  // the content. The views point into buffer and apart, which must stay unchanged until the rows
  // have run.
  for (int i = 0; i < 3000; ++i) {
    many.push_back(i % 2 == 0 ? std::string_view(buffer).substr(0, 7) : std::string_view(apart));
    many_want.append(many.back());
  }
  const std::string_view whole(buffer);
  const struct {
    const char* name;
    std::vector<std::string_view> pieces;
    std::string want;
  } rows[] = {
      {"adjacent", {whole.substr(0, 7), whole.substr(7, 8), whole.substr(15)}, buffer},
      {"apart and empty", {whole.substr(0, 7), "", apart, whole.substr(15), ""}, "header\n|elsewhere|body two"},
      {"nothing", {""}, ""},
      {"more than one call takes", many, many_want},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto temp = StagePieces(In("target.ev"), row.pieces, 0600, NoSync);
    ASSERT_THAT(temp, IsOk());
    EXPECT_EQ(ReadAll(PathOf(*temp)), row.want);
    Discard(*temp);
  }
}

// A file handed over call after call holds the calls in order, also when each refills the buffer the
// last one wrote from; one whose making fails after a write leaves nothing staged and says why.
TEST_F(AtomicFileTest, StagedFromCallsInOrder) {
  std::string buffer;
  auto temp = StageFrom(
      In("target.ev"),
      [&](const PieceWriter& write) -> Status {
        for (const std::string_view part : {"one,"sv, "two,"sv}) {
          // Overwrites the bytes the previous call was given. A writer that kept the views and
          // wrote them later would find "two," where "one," had been.
          buffer = part;
          const std::string_view piece = buffer;
          if (auto s = write(std::span(&piece, 1)); !s) return s;
        }
        const std::string_view rest[] = {"three", "", ",four"};
        return write(rest);
      },
      0600, NoSync);
  ASSERT_THAT(temp, IsOk());
  EXPECT_EQ(ReadAll(PathOf(*temp)), "one,two,three,four");
  Discard(*temp);

  // The callback fails after "partial" has been written, so the staged file exists and holds data
  // by then. StageFrom has to remove it itself, as a failed result carries no name to discard.
  const auto failed = StageFrom(
      In("target.ev"),
      [](const PieceWriter& write) -> Status {
        const std::string_view partial = "partial";
        if (auto s = write(std::span(&partial, 1)); !s) return s;
        return Fail(Error("injected encoding failure"));
      },
      0600, NoSync);
  EXPECT_THAT(failed, MessageIs("atomicfile: write temp for " + In("target.ev") + ": injected encoding failure"));
  EXPECT_THAT(Entries(dir_), IsEmpty());
}

TEST_F(AtomicFileTest, StagesInOneDirectoryGetDistinctNames) {
  constexpr int kStages = 20;
  std::set<std::string> names;
  for (int i = 0; i < kStages; ++i) {
    auto temp = Stage(In("target.ev"), "x", 0600, FullSync);
    ASSERT_THAT(temp, IsOk());
    // All names are held until every stage is done; discarding inside the loop would free a name
    // for reuse and hide a clash. A repeated name would leave the set smaller than 20.
    names.insert(*temp);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kStages));
  for (const std::string& name : names) Discard(name);
  EXPECT_THAT(Entries(dir_), IsEmpty());
}

// A process about to be ended removes what it staged, and only that: other processes' staged files
// and committed files stay.
TEST_F(AtomicFileTest, DiscardStagedByThisProcessLeavesOthersAlone) {
  // The staged names are deliberately not kept: the cleanup has to find both files from the
  // directory and the process id alone.
  ASSERT_THAT(Stage(In("a.ev"), "a", 0600, FullSync), IsOk());
  ASSERT_THAT(Stage(In("b.ev"), "b", 0600, NoSync), IsOk());
  ASSERT_THAT(Write(In("done.ev"), "done", 0600, FullSync), IsOk());
  // A name no process of this test can have: process ids are never 0.
  const std::string foreign = ".atomicfile-0-123.tmp";
  { std::ofstream(dir_ / foreign) << "theirs"; }
  DiscardStagedByThisProcess(Utf8(dir_));
  EXPECT_THAT(Entries(dir_), ::testing::UnorderedElementsAre(foreign, "done.ev"));
  // A missing directory is nothing to clean, and the call must return quietly.
  DiscardStagedByThisProcess(Utf8(dir_ / "missing"));
}

TEST(StagedOwnerTest, ReadsTheProcessOfStagedNamesOnly) {
  // The second and third rows straddle the 64-bit limit: 2^64 - 1 is still an owner, while one
  // more must give no owner and not wrap round to 0. The other refusals cover a missing or
  // non-decimal number, an extra part, and text before or after the pattern.
  static const struct {
    std::string_view name;
    std::optional<std::uint64_t> owner;
  } kRows[] = {
      {".atomicfile-42-123.tmp", 42},
      {".atomicfile-18446744073709551615-1.tmp", 18446744073709551615u},
      {".atomicfile-18446744073709551616-1.tmp", std::nullopt},
      {".atomicfile-42.tmp", std::nullopt},
      {".atomicfile--1.tmp", std::nullopt},
      {".atomicfile-42-.tmp", std::nullopt},
      {".atomicfile-x-1.tmp", std::nullopt},
      {".atomicfile-4 2-1.tmp", std::nullopt},
      {".atomicfile-42-1-2.tmp", std::nullopt},
      {".atomicfile-42-1.tmpx", std::nullopt},
      {".atomicfile-42-1.tmp.ev", std::nullopt},
      {"atomicfile-42-1.tmp", std::nullopt},
      {"x.atomicfile-42-1.tmp", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(StagedOwner(row.name), row.owner);
  }
}

// What a killed writer left is removed once it is older than any writer lives and its process is gone;
// anything else that merely looks alike stays, and each call removes a bounded number.
TEST_F(AtomicFileTest, DiscardStaleRemovesOnlyWhatNoLiveWriterOwns) {
  using std::chrono::hours;
  using std::chrono::seconds;
  // No process has this id: it lies above every system's largest.
  constexpr std::string_view kGone = "999999999";
  const auto staged = [&](std::string_view n) {
    return ".atomicfile-" + std::string(kGone) + "-" + std::string(n) + ".tmp";
  };
  // Staged by the running test process. It is dated an hour back further down, so only its live
  // owner keeps it from being removed.
  auto own = Stage(In("own.ev"), "mine", 0600, NoSync);
  ASSERT_THAT(own, IsOk());
  const std::string own_name = Utf8(fs::path(PathOf(*own)).filename());
  // Every row bears the id of a process that is gone, so only age and file type decide. The 30
  // seconds below the limit leave room for a slow run before the cleanup looks at the clock.
  static const struct {
    std::string_view name;
    bool directory;
    std::chrono::seconds age;  // negative: dated in the future
    bool removed;
  } kRows[] = {
      {"stale", false, hours(1), true},
      {"fresh", false, seconds(10), false},
      {"younger than the age", false, kStaleStagedAge - seconds(30), false},
      {"dated in the future", false, -hours(1), false},
      {"a directory", true, hours(1), false},
  };
  std::vector<std::string> kept = {own_name};
  for (const auto& row : kRows) {
    // The row index serves as the last number, so the first row becomes
    // ".atomicfile-999999999-0.tmp".
    const std::string name = staged(std::to_string(&row - kRows));
    const fs::path p = dir_ / name;
    std::error_code ec;
    if (row.directory) {
      fs::create_directory(p);
      // The Windows runtime cannot date a directory: there it stays as new as it is, and still a directory.
      fs::last_write_time(p, fs::file_time_type::clock::now() - row.age, ec);
    } else {
      WriteAll(p, row.name);
      // Dating comes after writing, since a write would set the time back to now.
      fs::last_write_time(p, fs::file_time_type::clock::now() - row.age);
    }
    if (!row.removed) kept.push_back(name);
  }
  fs::last_write_time(dir_ / own_name, fs::file_time_type::clock::now() - hours(1));
  // Old enough to go, but none of these parse as a staged name, so age alone must not condemn
  // them.
  for (const std::string_view alike : {".atomicfile-999999999.tmp", ".atomicfile-x-1.tmp", "atomicfile-999999999-1.tmp",
                                       ".atomicfile-999999999-1.tmpx", ".atomicfile-999999999-1.tmp.ev"}) {
    WriteAll(dir_ / alike, "alike");
    fs::last_write_time(dir_ / alike, fs::file_time_type::clock::now() - hours(1));
    kept.emplace_back(alike);
  }
  DiscardStale(Utf8(dir_), std::chrono::system_clock::now());
  // Ten entries stay: the own file, four of the five rows and the five lookalikes.
  EXPECT_THAT(Entries(dir_), ::testing::UnorderedElementsAreArray(kept)) << "the owner of " << own_name << " runs";

  // Numbers from 1000 up cannot collide with the row indexes used above. With two files more than
  // one call may remove, the first call leaves 12 entries and the second brings the count back to
  // 10.
  for (int i = 0; i < kMaxStaleDiscards + 2; ++i) {
    const fs::path p = dir_ / staged(std::to_string(i + 1000));
    WriteAll(p, "left");
    fs::last_write_time(p, fs::file_time_type::clock::now() - hours(2));
  }
  DiscardStale(Utf8(dir_), std::chrono::system_clock::now());
  EXPECT_EQ(Entries(dir_).size(), kept.size() + 2) << "at most " << kMaxStaleDiscards << " per call";
  DiscardStale(Utf8(dir_), std::chrono::system_clock::now());
  EXPECT_THAT(Entries(dir_), ::testing::UnorderedElementsAreArray(kept));
  DiscardStale(Utf8(dir_ / "missing"), std::chrono::system_clock::now());
}

// A file cannot be renamed onto a directory, which makes the last step fail after staging has
// succeeded. Write then cleans up after itself, while Commit leaves the staged file to its caller.
TEST_F(AtomicFileTest, TargetThatIsADirectoryFailsAtRename) {
  const std::string target = In("target.ev");
  fs::create_directory(target);

  const Status written = Write(target, "data", 0600, FullSync);
  EXPECT_THAT(written, Not(IsOk()));
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error().Message(), StartsWith("atomicfile: rename into place " + target + ": "));
  EXPECT_TRUE(written.error().OsCode().has_value());
  EXPECT_THAT(Entries(dir_), ElementsAre("target.ev"));

  // Commit alone keeps the staged file for the caller, who may retry or discard it.
  auto temp = Stage(target, "data", 0600, FullSync);
  ASSERT_THAT(temp, IsOk());
  const Status committed = Commit(*temp, target);
  ASSERT_FALSE(committed);
  EXPECT_THAT(committed.error().Message(), StartsWith("atomicfile: rename into place " + target + ": "));
  // The staged file keeps both its name and its content after the failed commit, so a retry needs
  // no second staging.
  EXPECT_THAT(Temps(dir_), ElementsAre(Utf8(PathOf(*temp).filename())));
  EXPECT_EQ(ReadAll(PathOf(*temp)), "data");
  Discard(*temp);
  EXPECT_THAT(Entries(dir_), ElementsAre("target.ev"));
  EXPECT_TRUE(fs::is_directory(target));
  Discard(*temp);  // already gone: nothing happens
}

TEST_F(AtomicFileTest, SyncFailureRemovesTheTemporaryFile) {
  // 0400 leaves a read-only staged file on Windows, which a plain delete refuses.
  for (const std::uint32_t mode : {0600u, 0400u}) {
    SCOPED_TRACE(mode);
    // A failed call hands back no staged name, so neither way leaves the caller anything to
    // discard; the removal has to happen inside.
    for (const Way& way : kWays) {
      SCOPED_TRACE(way.name);
      EXPECT_THAT(way.run(In("target.ev"), "data", mode, FailingSync),
                  MessageIs("atomicfile: sync temp: injected flush failure"));
      EXPECT_THAT(Entries(dir_), IsEmpty());
    }
  }
}

// A C string ends at the first NUL, so a path passed on unchecked would mean "target" or the
// directory "sub". The two listings would show a file created under either shortened name.
TEST_F(AtomicFileTest, NameWithNulIsRefusedWithoutTouchingAShorterName) {
  using namespace std::string_literals;
  fs::create_directory(dir_ / "sub");
  // The steps differ because the staged name is built from the directory alone: a NUL in the file
  // name first matters at the rename, one in the directory already at creation.
  static const struct {
    const char* name;
    std::string relative;
    const char* message_start;
  } kRows[] = {
      {"in the file name", "target\0.ev"s, "atomicfile: rename into place "},
      {"in the directory", "sub\0x/target.ev"s, "atomicfile: create temp in "},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const Status st = Write(Utf8(dir_) + "/" + row.relative, "data", 0600, FullSync);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith(row.message_start));
    EXPECT_THAT(Entries(dir_), ElementsAre("sub"));
    EXPECT_THAT(Entries(dir_ / "sub"), IsEmpty());
  }
}

}  // namespace
}  // namespace velmor::atomicfile
