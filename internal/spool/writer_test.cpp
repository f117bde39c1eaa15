/*
 * Drives a real Writer against a temporary directory and judges it by the files left there: an .ev
 * file for a placed entry, a .drop marker for a lost one. The fixture starts from the default
 * collaborators, scripts commit failures from a queue and records pauses, so retry and deadline
 * rules are checked without waiting. Tests replace further collaborators before they construct a
 * Writer. The marker encoding is checked without files. The last test runs an ending before,
 * during and after an append to pin which of entry and marker stays.
 */
#include "internal/spool/writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/osfs/osfs.h"
#include "internal/spool/entryfile.h"
#include "internal/testutil/files.h"
#include "internal/testutil/latch.h"
#include "internal/testutil/matchers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cerrno>
#endif

namespace velmor::spool {
namespace {

namespace fs = std::filesystem;
using errors::Error;
using errors::ErrorKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::FailsWith;
using testutil::IsOk;
using testutil::IsOkAndHolds;
using testutil::ReadAll;
using testutil::UnderWine;

#ifdef _WIN32
constexpr std::uint32_t kDiskFull = ERROR_DISK_FULL;
Error SharingViolation() { return Error::FromOs(ERROR_SHARING_VIOLATION, "the file is in use"); }
#else
constexpr std::uint32_t kDiskFull = ENOSPC;
// Carries no Windows error code, so the append message has no win32 part on this platform; the
// kind alone makes the writer treat the failure as a transient lock.
Error SharingViolation() { return Error(ErrorKind::kTransientlyHeld, "the file is in use"); }
#endif

// Sorted because directory iteration has no fixed order; a directory that does not exist gives an
// empty list, the same as an empty one.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& item : fs::directory_iterator(dir)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class WriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.emplace("velmor-writer-");
    root_ = tmp_->Path();
    spool_ = root_ / "spool";
    c_ = DefaultCollaborators();
    // Each commit takes the next scripted failure from the front of the queue; once the queue is
    // empty, commits really rename. With one failure queued, the first attempt fails and the
    // second places the file.
    c_.commit = [this](const std::string& temp, const std::string& path) -> Status {
      ++commits_;
      if (!commit_failures_.empty()) {
        Error e = commit_failures_.front();
        commit_failures_.erase(commit_failures_.begin());
        // Wrapped so that the writer has to find the transient lock or system code beneath a layer
        // of context.
        return errors::Fail(std::move(e).Wrap("atomicfile: rename into place " + path));
      }
      return atomicfile::Commit(temp, path);
    };
    // Returns at once. An ending that waits for a rename through this sleep therefore spins until
    // the clock has moved past its 40 ms limit.
    c_.sleep = [this](std::chrono::nanoseconds d) { sleeps_.push_back(d); };
  }
  void TearDown() override { tmp_.reset(); }

  // The spool directory, made beforehand: under Wine a directory the writer creates cannot pass
  // the owner-only check, because Wine does not keep security descriptors.
  void MakeSpool() {
#ifdef _WIN32
    fs::create_directories(spool_);
#else
    fs::create_directories(spool_);
    // The process umask may leave group or other bits on the new directory, so the mode is set
    // outright for the owner-only check.
    fs::permissions(spool_, fs::perms::owner_all, fs::perm_options::replace);
#endif
  }

  Entry SampleEntry(std::string key = "0001700000000000000-2a-01020304") {
    Entry e;
    e.key = std::move(key);
    e.tool = "codex";
    e.event = "PostToolUse";
    e.payload = R"({"x":1})";
    return e;
  }

  std::optional<testutil::TempDir> tmp_;
  fs::path root_;
  fs::path spool_;
  // Writer takes its own copy, so a replacement made after construction does not reach it; state
  // the lambdas capture by reference stays shared.
  Collaborators c_;
  int commits_ = 0;
  // Consumed from the front by commit; failures left over would hit the next append of the same
  // test.
  std::vector<Error> commit_failures_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

TEST_F(WriterTest, AppendsAVerifiableEntry) {
  MakeSpool();
  Writer w(spool_.string(), c_);
  ASSERT_THAT(w.Append(SampleEntry()), IsOk());
  // The exact list also shows that the staged file was renamed rather than copied and that no
  // marker was written.
  EXPECT_THAT(Names(spool_), ::testing::ElementsAre("0001700000000000000-2a-01020304.ev"));
  auto file = ReadEntryFile(ReadAll(spool_ / "0001700000000000000-2a-01020304.ev"));
  ASSERT_THAT(file, IsOk());
  EXPECT_EQ(file->payload, R"({"x":1})");
}

TEST_F(WriterTest, CreatesAMissingSpoolDirectoryOwnerOnly) {
  if (UnderWine())
    GTEST_SKIP() << "Wine does not keep security descriptors, so a directory it creates fails the owner-only check";
  // No MakeSpool here: the first staging fails because the directory is missing, and Append then
  // creates it and stages once more.
  Writer w(spool_.string(), c_);
  ASSERT_THAT(w.Append(SampleEntry()), IsOk());
  EXPECT_THAT(Names(spool_), ::testing::ElementsAre(::testing::EndsWith(".ev")));
#ifndef _WIN32
  EXPECT_EQ(fs::status(spool_).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(WriterTest, RetriesACommitOnceOnlyForATransientLock) {
  struct Row {
    std::string name;
    std::vector<Error> failures;
    std::chrono::milliseconds deadline_in;  // 0: no deadline
    bool ok;
    int commits;
    std::size_t sleeps;
    std::string marker_attempts;
  };
  // The only pause is 10 ms. A deadline 5 ms away would be overrun by it, so the first failure is
  // final; one 400 ms away leaves room for the second attempt. Two locks use up both attempts,
  // with one pause between them.
  const Row rows[] = {
      {"lock then success", {SharingViolation()}, std::chrono::milliseconds(0), true, 2, 1, ""},
      {"lock twice", {SharingViolation(), SharingViolation()}, std::chrono::milliseconds(0), false, 2, 1, "2"},
      {"disk full is not retried",
       {Error::FromOs(kDiskFull, "no space")},
       std::chrono::milliseconds(0),
       false,
       1,
       0,
       "1"},
      {"deadline too close for a pause", {SharingViolation()}, std::chrono::milliseconds(5), false, 1, 0, "1"},
      {"deadline far enough", {SharingViolation()}, std::chrono::milliseconds(400), true, 2, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Gives every row its own directory and a fresh set of collaborators. SetUp does not reset the
    // counters, so they are cleared by hand.
    TearDown();
    SetUp();
    commits_ = 0;
    sleeps_.clear();
    MakeSpool();
    commit_failures_ = row.failures;
    const auto now = Clock::now();
    // A frozen clock makes the deadline arithmetic exact: the time spent on file work cannot push
    // a row over its deadline.
    c_.now = [now] { return now; };
    int discards = 0;
    // Counts removals of the staged file: none after a successful rename, exactly one when the
    // append gives up, however many attempts it made.
    c_.discard = [&](const std::string& temp) {
      ++discards;
      atomicfile::Discard(temp);
    };
    Writer w(spool_.string(), c_);
    if (row.deadline_in.count() != 0) w.WithDeadline(now + row.deadline_in);
    const Status s = w.Append(SampleEntry());
    EXPECT_EQ(s.has_value(), row.ok);
    EXPECT_EQ(commits_, row.commits);
    EXPECT_EQ(sleeps_.size(), row.sleeps);
    if (!sleeps_.empty()) {
      EXPECT_EQ(sleeps_.front(), std::chrono::milliseconds(10));
    }
    const std::vector<std::string> names = Names(spool_);
    if (row.ok) {
      EXPECT_THAT(names, ::testing::ElementsAre("0001700000000000000-2a-01020304.ev"));
      EXPECT_EQ(discards, 0);
      continue;
    }
    EXPECT_EQ(discards, 1);
    EXPECT_THAT(s, FailsWith(ErrorKind::kAppend));
    // Stops before the closing parenthesis because Windows adds the error code there.
    EXPECT_THAT(s.error().Message(), StartsWith("spool: append entry (" + row.marker_attempts + " attempts"));
    ASSERT_THAT(names, ::testing::ElementsAre("0001700000000000000-2a-01020304.drop"));
    const std::string marker = ReadAll(spool_ / names.front());
    // The trailing comma ends the number, so 1 cannot match the start of a longer one.
    EXPECT_THAT(marker, HasSubstr("\"attempts\":" + row.marker_attempts + ","));
    EXPECT_THAT(marker, HasSubstr("\"error\":\"spool: append entry ("));
  }
}

#ifdef _WIN32
TEST_F(WriterTest, NamesTheWindowsErrorInMessageAndMarker) {
  MakeSpool();
  // Both attempts have to fail for the error to surface; a single violation would be retried and
  // the entry placed.
  commit_failures_ = {SharingViolation(), SharingViolation()};
  Writer w(spool_.string(), c_);
  const Status s = w.Append(SampleEntry());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().Message(),
              StartsWith("spool: append entry (2 attempts, win32 32 ERROR_SHARING_VIOLATION): atomicfile: rename into "
                         "place "));
  const std::string marker = ReadAll(spool_ / "0001700000000000000-2a-01020304.drop");
  EXPECT_THAT(marker, HasSubstr(R"("attempts":2,"win32_error":"32 ERROR_SHARING_VIOLATION","error":)"));
}
#endif

TEST_F(WriterTest, StageFailureIsReportedWithZeroAttempts) {
  MakeSpool();
  // Disk full is not a missing directory, so Append neither creates one nor stages again. The
  // commit is not reached, which is what zero attempts stands for. The marker goes through its own
  // collaborator and still lands.
  c_.stage = [](const std::string&, const Content&, std::uint32_t) -> errors::Result<std::string> {
    return errors::Fail(Error::FromOs(kDiskFull, "no space").Wrap("atomicfile: write temp for x"));
  };
  Writer w(spool_.string(), c_);
  const Status s = w.Append(SampleEntry());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().Message(), StartsWith("spool: stage entry: atomicfile: write temp for x: no space"));
  EXPECT_THAT(ReadAll(spool_ / "0001700000000000000-2a-01020304.drop"), HasSubstr("\"attempts\":0,"));
}

TEST_F(WriterTest, EnsureDirFailures) {
  // A file where the spool's parent should be: the directory cannot be created, and neither can
  // the marker.
  std::ofstream(root_ / "blocker") << "x";
  const fs::path impossible = root_ / "blocker" / "spool";
  Writer w(impossible.string(), c_);
  const Status s = w.Append(SampleEntry());
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().Message(), StartsWith("spool: ensure dir " + impossible.string() + ": "));
  // Neither an entry nor a marker could be written, and the blocking file was not replaced.
  EXPECT_THAT(Names(root_), ::testing::ElementsAre("blocker"));

#ifndef _WIN32
  // A directory that exists but is not owner-only: the entry is refused, its marker is written.
  fs::create_directories(spool_);
  // Mode 0750: the owner has full access, so the marker can be written, but the group bits fail
  // the owner-only check.
  fs::permissions(spool_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::replace);
  int stages = 0;
  c_.stage = [&](const std::string& path, const Content& content, std::uint32_t perm) -> errors::Result<std::string> {
    // The directory exists, so a real staging would succeed and skip the check. Reporting it
    // missing once sends Append through the branch that ensures a private directory; a second
    // staging would be real.
    if (stages++ == 0) return errors::Fail(Error::FromOs(ENOENT, "no such file or directory"));
    return atomicfile::StageFrom(path, content, perm, atomicfile::FullSync);
  };
  Writer loose(spool_.string(), c_);
  const Status refused = loose.Append(SampleEntry());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), StartsWith("spool: ensure dir " + spool_.string() + ": "));
  EXPECT_EQ(stages, 1);
  EXPECT_THAT(Names(spool_), ::testing::ElementsAre("0001700000000000000-2a-01020304.drop"));
  // Append starts the count at 1 and only a failed staging sets it to 0, so a failure to ensure
  // the directory is recorded with 1.
  EXPECT_THAT(ReadAll(spool_ / "0001700000000000000-2a-01020304.drop"), HasSubstr("\"attempts\":1,"));
#endif
}

TEST_F(WriterTest, EmptyKeyGetsOneFreshKeyForEntryAndMarker) {
  MakeSpool();
  // Not a transient lock, so one failure loses the event and leaves a marker from which the
  // assigned key can be read.
  commit_failures_ = {Error::FromOs(kDiskFull, "no space")};
  Writer w(spool_.string(), c_);
  ASSERT_FALSE(w.Append(SampleEntry("")).has_value());
  const std::vector<std::string> names = Names(spool_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names.front(), std::regex("[0-9]{19}-[0-9a-f]+-[0-9a-f]{8}\\.drop"))) << names.front();
  // Five is the length of ".drop"; what remains must equal the key inside the marker, which shows
  // that name and content use one generated key.
  const std::string key = names.front().substr(0, names.front().size() - 5);
  EXPECT_THAT(ReadAll(spool_ / names.front()), StartsWith("{\"key\":\"" + key + "\""));
}

TEST_F(WriterTest, RefusesWhileTheFullMarkerIsFresh) {
  MakeSpool();
  const fs::path marker = root_ / "spool-full";
  const fs::path refusals = root_ / "spool-refused";
  std::ofstream(marker) << "";
  const auto modified = osfs::ModTime(marker.string());
  ASSERT_TRUE(modified.has_value());
  // The age is the faked clock minus the marker's modification time, and only an age above the
  // grace lets events in: 600 s refuses, 600 s and 1 ns does not, and a negative age is below the
  // grace.
  constexpr std::chrono::seconds kGrace(600);
  static const struct {
    std::string_view name;
    std::chrono::nanoseconds age;
    bool refused;
  } kRows[] = {
      {"age equals the grace", kGrace, true},
      {"one nanosecond older", kGrace + std::chrono::nanoseconds(1), false},
      {"dated in the future", -std::chrono::hours(1), true},
      {"fresh", std::chrono::seconds(1), true},
  };
  // The count file is shared by all rows, so it grows to one dot, stays there for the accepted
  // row, then reaches two and three dots.
  std::string want_count;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    c_.now = [&] { return *modified + row.age; };
    Writer w(spool_.string(), c_);
    w.WithCeiling(marker.string(), refusals.string(), kGrace);
    EXPECT_EQ(w.Refused(), row.refused);
    if (row.refused) want_count += ".";
    EXPECT_EQ(ReadAll(refusals), want_count);
  }
  EXPECT_TRUE(Names(spool_).empty()) << "a refusal leaves no marker";

  Writer no_ceiling(spool_.string(), c_);
  EXPECT_FALSE(no_ceiling.Refused());
  Writer missing_marker(spool_.string(), c_);
  missing_marker.WithCeiling((root_ / "absent").string(), refusals.string(), kGrace);
  EXPECT_FALSE(missing_marker.Refused());
  // Age zero means a refusal; the count file sits in a directory that does not exist, so the
  // append to it fails and must not change the answer.
  c_.now = [&] { return *modified; };
  Writer lost_count(spool_.string(), c_);
  lost_count.WithCeiling(marker.string(), (root_ / "missing-dir" / "spool-refused").string(), kGrace);
  EXPECT_TRUE(lost_count.Refused());
}

// Staged files left by killed writers are swept after a placed entry, at most once per period for all
// writers sharing the stamp; a stamp dated in the future does not stop the sweeps.
TEST_F(WriterTest, SweepsForLeftStagedFilesAtALowRate) {
  MakeSpool();
  const fs::path stamp = root_ / "spool-swept";
  constexpr std::chrono::seconds kEvery(60);
  int sweeps = 0;
  // Only counts the calls, while the stamp is still read and dated on disk by the real functions.
  c_.sweep_stale = [&](const std::string& dir, Clock::time_point) {
    EXPECT_EQ(dir, spool_.string());
    ++sweeps;
  };
  // With a period of 60 s, an age of 1 s holds the sweep off, while 60 s is no longer below the
  // period and sweeps. A stamp later than the clock is ignored, so it sweeps as well.
  static const struct {
    std::string_view name;
    bool stamp_exists;
    std::chrono::seconds age;
    bool swept;
  } kRows[] = {
      {"no sweep yet", false, {}, true},
      {"swept a second ago", true, std::chrono::seconds(1), false},
      {"swept a period ago", true, kEvery, true},
      {"stamp dated in the future", true, -std::chrono::hours(1), true},
  };
  int key = 0;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::remove(stamp);
    if (row.stamp_exists) std::ofstream(stamp) << "";
    const auto modified = osfs::ModTime(stamp.string());
    // The clock is set relative to the stamp's real date, which avoids having to change file
    // times. Without a stamp, the wall clock serves.
    c_.now = [&] { return modified ? *modified + row.age : Clock::now(); };
    sweeps = 0;
    Writer w(spool_.string(), c_);
    w.WithStaleSweep(stamp.string(), kEvery);
    ASSERT_THAT(w.Append(SampleEntry("0001700000000000000-2a-0000000" + std::to_string(key++))), IsOk());
    EXPECT_EQ(sweeps, row.swept ? 1 : 0);
    // Holds for the first row too, because the writer creates the stamp before it sweeps.
    EXPECT_TRUE(fs::exists(stamp));
  }

  sweeps = 0;
  // The loop's clock refers to a local of the loop body, so it must be replaced before another
  // writer asks for the time.
  c_.now = [] { return Clock::now(); };
  Writer unstamped(spool_.string(), c_);
  ASSERT_THAT(unstamped.Append(SampleEntry("0001700000000000000-2a-00000010")), IsOk());
  Writer undatable(spool_.string(), c_);
  undatable.WithStaleSweep((root_ / "missing-dir" / "spool-swept").string(), kEvery);
  ASSERT_THAT(undatable.Append(SampleEntry("0001700000000000000-2a-00000011")), IsOk());
  // A missing stamp would by itself call for a sweep, so only the failed append can explain why
  // none follows.
  fs::remove(stamp);
  Writer failing(spool_.string(), c_);
  failing.WithStaleSweep(stamp.string(), kEvery);
  commit_failures_.push_back(Error(ErrorKind::kOther, "injected"));
  EXPECT_FALSE(failing.Append(SampleEntry("0001700000000000000-2a-00000012")).has_value());
  EXPECT_EQ(sweeps, 0) << "no stamp, a stamp that cannot be dated, or no entry placed: no sweep";
}

TEST(DropMarkerTest, CutsTextsAndWritesNoLineFeed) {
  DropMarker m{.key = "k",
               .tool = std::string(100, 't'),
               .event = "e",
               .attempts = 2,
               .win32_error = "32 ERROR_SHARING_VIOLATION",
               .error = std::string(600, 'x')};
  // Limits are in bytes: 100 characters of tool become 64 and 600 of error become 512. Empty
  // optional members such as reason are left out altogether.
  const std::string json = EncodeDropMarker(m);
  EXPECT_EQ(json, R"({"key":"k","tool":")" + std::string(64, 't') + R"(","event":"e","attempts":2,)" +
                      R"("win32_error":"32 ERROR_SHARING_VIOLATION","error":")" + std::string(512, 'x') + "\"}");

  // "é" is two bytes; a cut after its first byte leaves an invalid byte, written as U+FFFD.
  DropMarker cut{.key = "k", .tool = std::string(63, 'a') + "\xC3\xA9", .event = "<e>", .attempts = 0, .error = ""};
  cut.reason = "hook_panic";
  cut.panic_at = std::string(200, 'p');
  cut.panic_type = "segmentation fault";
  EXPECT_EQ(EncodeDropMarker(cut),
            R"({"key":"k","tool":")" + std::string(63, 'a') +
                R"(\ufffd","event":"\u003ce\u003e","attempts":0,"error":"","reason":"hook_panic",)" +
                R"("panic_at":")" + std::string(160, 'p') + R"(","panic_type":"segmentation fault"})");
}

// What the writer puts down reads back member for member; a member of the wrong type fails the read.
TEST(DropMarkerTest, DecodesWhatItEncodes) {
  const DropMarker m{.key = "k",
                     .tool = "t",
                     .event = "e",
                     .attempts = 2,
                     .win32_error = "32 ERROR_SHARING_VIOLATION",
                     .error = "x",
                     .reason = "hook_timeout",
                     .stuck_at = "s",
                     .wait = "w",
                     .panic_at = "p",
                     .panic_type = "q"};
  EXPECT_THAT(DecodeDropMarker(EncodeDropMarker(m)), IsOkAndHolds(m));
  // An unknown member is skipped whatever its value, here an array, and absent members keep their
  // defaults.
  EXPECT_THAT(DecodeDropMarker(R"({"key":"k","extra":[1]})"), IsOkAndHolds(DropMarker{.key = "k"}));
  EXPECT_FALSE(DecodeDropMarker(R"({"attempts":"2"})").has_value());
  // Text after the object fails the read even though the object itself is complete.
  EXPECT_FALSE(DecodeDropMarker(R"({"key":"k"} x)").has_value());
}

// The first capture of a fresh home may fail before any entry made the spool directory.
TEST_F(WriterTest, MarkersCreateAMissingSpoolDirectory) {
  Writer w(spool_.string(), c_);
  w.MarkFailure({.tool = "codex", .event = "Stop", .error = "hook: read event payload: closed"});
  EXPECT_THAT(Names(spool_), ::testing::ElementsAre(::testing::EndsWith(".drop")));
}

TEST_F(WriterTest, RecordsTimeoutsPanicsAndFailuresWithFreshKeys) {
  MakeSpool();
  // Timeouts and panics end the process within a short grace: their markers skip the flush.
  int urgent = 0, flushed = 0;
  // The init-capture copies the real function before the assignment replaces it; calling
  // c_.mark_urgent from inside would count the wrapper, not reach the file.
  c_.mark_urgent = [&, write = c_.mark_urgent](const std::string& p, std::string_view d, std::uint32_t m) {
    ++urgent;
    return write(p, d, m);
  };
  c_.mark = [&, write = c_.mark](const std::string& p, std::string_view d, std::uint32_t m) {
    ++flushed;
    return write(p, d, m);
  };
  Writer w(spool_.string(), c_);
  w.MarkTimeout({.tool = "claude-code", .event = "PreToolUse", .stuck_at = "hook.Run (hook.go:10)", .wait = "syscall"});
  w.MarkPanic({.tool = "cursor", .event = "stop", .panic_at = "diskkeys.readOpen", .panic_type = "access violation"});
  w.MarkFailure({.tool = "codex", .event = "Stop", .error = "hook: read event payload: bad file descriptor"});
  const std::vector<std::string> names = Names(spool_);
  ASSERT_EQ(names.size(), 3u);
  // Fresh keys do not tell which file holds which record, so the three texts are searched as one.
  std::string all = ReadAll(spool_ / names[0]) + ReadAll(spool_ / names[1]) + ReadAll(spool_ / names[2]);
  EXPECT_THAT(
      all,
      HasSubstr(
          R"("tool":"codex","event":"Stop","attempts":0,"error":"hook: read event payload: bad file descriptor"})"));
  EXPECT_EQ(urgent, 2);
  EXPECT_EQ(flushed, 1);
  EXPECT_THAT(
      all,
      HasSubstr(
          R"j("tool":"claude-code","event":"PreToolUse","attempts":0,"error":"hook self-kill: capture budget elapsed","reason":"hook_timeout","stuck_at":"hook.Run (hook.go:10)","wait":"syscall"})j"));
  EXPECT_THAT(
      all,
      HasSubstr(
          R"("tool":"cursor","event":"stop","attempts":0,"error":"hook panic: capture recovered from a panic","reason":"hook_panic","panic_at":"diskkeys.readOpen","panic_type":"access violation"})"));
}

// One event leaves an entry or a marker, never both: the watchdog's timeout and the entry's rename race.
TEST_F(WriterTest, AnEntryAndAnEndingMarkerExcludeEachOther) {
  MakeSpool();
  const TimeoutRecord timeout{.tool = "codex", .event = "PostToolUse", .stuck_at = "hook.Run", .wait = "running"};
  // Empties the spool after reading it, so each case starts clean and may call this only once.
  auto kinds = [&] {
    std::vector<std::string> kinds;
    for (const std::string& name : Names(spool_)) kinds.push_back(fs::path(name).extension().string());
    fs::remove_all(spool_);
    MakeSpool();
    return kinds;
  };
  {
    // The landing state is already placed, which an ending cannot claim, so the timeout writes
    // nothing.
    Writer w(spool_.string(), c_);
    ASSERT_THAT(w.Append(SampleEntry()), IsOk());
    w.MarkTimeout(timeout);
    EXPECT_THAT(kinds(), ::testing::ElementsAre(".ev")) << "entry placed before the timeout";
  }
  {
    Writer w(spool_.string(), c_);
    // The ending claims the open state first. Append then fails before it stages anything, and
    // since the ending speaks for the event, it writes no marker of its own.
    w.MarkTimeout(timeout);
    const Status s = w.Append(SampleEntry());
    ASSERT_THAT(s, FailsWith(ErrorKind::kAppend));
    EXPECT_EQ(s.error().Message(), "spool: append entry: the process is ending");
    EXPECT_THAT(kinds(), ::testing::ElementsAre(".drop")) << "timeout before the entry";
  }
  // The timeout fires while the entry is being staged or renamed: its marker lands and the staged
  // file goes, and the entry gives way without a second marker.
  for (const bool in_stage : {true, false}) {
    std::optional<std::thread> watchdog;
    // The collaborators are built before the Writer that copies them, so they reach it through a
    // pointer set after construction and before Append.
    Writer* writer = nullptr;
    auto fire = [&](bool now) {
      if (!now) return;
      // Must happen once per case: a second emplace would destroy a thread that is still joinable,
      // which terminates the process. The directory exists and a vanished staged file is no
      // transient lock, so neither step is repeated.
      watchdog.emplace([&] { writer->MarkTimeout(timeout); });
      // Marked, and nothing staged left: what the process does before it ends.
      for (int i = 0; i < 10000; ++i) {
        const std::vector<std::string> names = Names(spool_);
        if (names.size() == 1 && names[0].ends_with(".drop")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    Collaborators c = c_;
    c.stage = [&, stage = c_.stage](const std::string& path, const Content& content, std::uint32_t perm) {
      // The ending finishes before the file is staged. The file then really appears, and Append,
      // finding the state claimed when it turns to the rename, discards it.
      fire(in_stage);
      return stage(path, content, perm);
    };
    c.commit = [&](const std::string& temp, const std::string& path) {
      // The rename is held back until the ending has given up waiting, written its marker and
      // removed the staged file, so the commit below has nothing to rename.
      fire(!in_stage);
      return atomicfile::Commit(temp, path);
    };
    Writer w(spool_.string(), c);
    writer = &w;
    EXPECT_FALSE(w.Append(SampleEntry()).has_value()) << (in_stage ? "in stage" : "in rename");
    // The thread refers to the writer and to locals of this iteration, so it has to end before
    // they do.
    watchdog->join();
    EXPECT_THAT(kinds(), ::testing::ElementsAre(".drop")) << (in_stage ? "in stage" : "in rename");
  }
  // The timeout finds the rename under way and waits for it: the entry that lands stands with no marker
  // ever written beside it, one whose rename fails gives way to a marker under its key.
  for (const bool lands : {true, false}) {
    testutil::Latch waiting("the ending waits for the rename", 1);
    std::optional<std::thread> watchdog;
    Writer* writer = nullptr;
    int marked = 0;
    Collaborators c = c_;
    c.sleep = [&](std::chrono::nanoseconds d) {
      // The first pause shows that the ending has found the outcome still pending; only then may
      // the rename go on. The real sleep keeps the wait from spinning.
      waiting.CountDown();
      std::this_thread::sleep_for(d);
    };
    c.mark_urgent = [&, mark = c_.mark_urgent](const std::string& path, std::string_view data, std::uint32_t perm) {
      ++marked;
      return mark(path, data, perm);
    };
    c.commit = [&](const std::string& temp, const std::string& path) -> Status {
      watchdog.emplace([&] { writer->MarkTimeout(timeout); });
      waiting.Wait();
      // Not a transient lock, so there is no second attempt, which would start the watchdog again.
      if (!lands) return errors::Fail(Error(ErrorKind::kOther, "rename refused"));
      return atomicfile::Commit(temp, path);
    };
    Writer w(spool_.string(), c);
    writer = &w;
    EXPECT_EQ(w.Append(SampleEntry()).has_value(), lands);
    // The ending may still be acting on the outcome when Append returns, so the marker count and
    // the directory are read only after it is done.
    watchdog->join();
    EXPECT_EQ(marked, lands ? 0 : 1);
    EXPECT_THAT(kinds(), ::testing::ElementsAre(lands ? ".ev" : ".drop")) << (lands ? "landed" : "refused");
  }
  // The timeout fires just after the rename, before the entry is known to be placed: the entry stands
  // and the marker, which took its key, gives way, before the sweep, during which the process may end.
  {
    Writer* writer = nullptr;
    std::vector<std::string> at_sweep;
    Collaborators c = c_;
    c.commit = [&](const std::string& temp, const std::string& path) {
      const Status s = atomicfile::Commit(temp, path);
      // Runs on the appending thread, so the outcome cannot be published until this call returns:
      // the ending's wait must run out, and it goes on without knowing that the file is in place.
      writer->MarkTimeout(timeout);
      return s;
    };
    // Append does not call sweep, so this snapshot is taken inside MarkTimeout, before Append can
    // discard the marker itself. A single .ev here means that the ending had already withdrawn its
    // own marker.
    c.sweep = [&](const std::string&) { at_sweep = Names(spool_); };
    Writer w(spool_.string(), c);
    writer = &w;
    EXPECT_THAT(w.Append(SampleEntry()), IsOk());
    ASSERT_THAT(at_sweep, ::testing::SizeIs(1)) << "when the sweep began";
    EXPECT_TRUE(at_sweep[0].ends_with(".ev")) << at_sweep[0];
    EXPECT_THAT(kinds(), ::testing::ElementsAre(".ev")) << "timeout after the rename";
  }
}

}  // namespace
}  // namespace velmor::spool
