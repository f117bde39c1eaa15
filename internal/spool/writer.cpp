#include "internal/spool/writer.h"

#include <thread>

#include "internal/filepath/filepath.h"
#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/osfs/osfs.h"

namespace velmor::spool {

using errors::Error;
using errors::ErrorKind;
using errors::Fail;
using errors::IgnoreError;

namespace {

constexpr std::uint32_t kFilePerm = 0600;
// One short pause before the second and last commit attempt.
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr int kMaxCommitAttempts = 2;
// A rename takes microseconds once its thread runs; an ending waits this long for one under way, well
// inside the grace the process gives its marker.
constexpr std::chrono::milliseconds kRenameWait{40};

constexpr std::string_view kEndingMessage = "spool: append entry: the process is ending";

Error EndingError() { return Error(ErrorKind::kAppend, std::string(kEndingMessage)); }

}  // namespace

Collaborators DefaultCollaborators() {
  return Collaborators{
      .stage = [](const std::string& path, const Content& content,
                  std::uint32_t perm) { return atomicfile::StageFrom(path, content, perm, atomicfile::FullSync); },
      .commit = atomicfile::Commit,
      .discard = atomicfile::Discard,
      .mark = [](const std::string& path, std::string_view data,
                 std::uint32_t perm) { return atomicfile::Write(path, data, perm, atomicfile::FullSync); },
      .mark_urgent = [](const std::string& path, std::string_view data,
                        std::uint32_t perm) { return atomicfile::Write(path, data, perm, atomicfile::NoSync); },
      .sweep = atomicfile::DiscardStagedByThisProcess,
      .sweep_stale = atomicfile::DiscardStale,
      .touch = [](const std::string& path) { return osfs::Touch(path).has_value(); },
      .exists = [](const std::string& path) { return osfs::ModTime(path).has_value(); },
      .sleep = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
      .now = [] { return Clock::now(); },
  };
}

Writer::Writer(std::string dir, Collaborators collaborators) : dir_(std::move(dir)), c_(std::move(collaborators)) {}

std::string Writer::EntryPath(std::string_view key) const { return filepath::Join(dir_, std::string(key) + ".ev"); }
std::string Writer::MarkerPath(std::string_view key) const { return filepath::Join(dir_, std::string(key) + ".drop"); }

Writer& Writer::WithDeadline(Clock::time_point deadline) {
  deadline_ = deadline;
  return *this;
}

Writer& Writer::WithCeiling(std::string full_marker, std::string refusals, std::chrono::nanoseconds grace) {
  full_marker_ = std::move(full_marker);
  refusals_ = std::move(refusals);
  full_grace_ = grace;
  return *this;
}

Writer& Writer::WithStaleSweep(std::string stamp, std::chrono::nanoseconds every) {
  sweep_stamp_ = std::move(stamp);
  sweep_every_ = every;
  return *this;
}

bool IsEnding(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->Cause()) {
    if (e->Kind() == ErrorKind::kAppend && e->Message() == kEndingMessage) return true;
  }
  return false;
}

Error AppendError(int attempts, Error cause) {
  if (attempts == 0) return std::move(cause).Wrap(ErrorKind::kAppend, "spool: stage entry");
  std::string context = "spool: append entry (" + std::to_string(attempts) + " attempts";
  if (const auto code = osfs::Win32ErrorOf(cause)) context += ", win32 " + code->String();
  context += ")";
  return std::move(cause).Wrap(ErrorKind::kAppend, context);
}

Status Writer::Append(Entry entry) {
  if (entry.key.empty()) entry.key = NewKey();
  int attempts = 1;
  Status s = Append(entry, attempts);
  // An ending claimed meanwhile stays claimed. If it claimed the event while the entry was being
  // renamed into place, its marker must not stand beside the entry: the marker, written by now or
  // checked against the entry after it is written, goes.
  int seen = landing_.load();
  while ((seen == kStaging || seen == kRenaming) && !landing_.compare_exchange_weak(seen, s ? kPlaced : kOpen)) {
  }
  if (seen == kEnding && s) c_.discard(MarkerPath(entry.key));
  if (!s && !Ending()) {
    // Without an ending marker, nothing else speaks for this event.
    MarkDrop(s.error(), attempts, entry);
  }
  if (s) SweepStale();
  return s;
}

Status Writer::Append(const Entry& entry, int& attempts) const {
  // The header is written as it is encoded and the body from where its bytes were read: gathering
  // either into a buffer of its own first would touch every byte again.
  const Content content = [&entry](const PieceWriter& write) { return WriteEntry(entry, write); };
  const std::string path = EntryPath(entry.key);
  staging_key_ = entry.key;
  // Staging is announced, or refused once the process is ending, last thing before each step: a file
  // staged after the ending swept the spool would stay.
  int open = kOpen;
  if (!landing_.compare_exchange_strong(open, kStaging) && open == kEnding) return Fail(EndingError());
  auto temp = c_.stage(path, content, kFilePerm);
  if (!temp && temp.error().Is(ErrorKind::kNotExist)) {
    if (auto s = osfs::EnsurePrivateDir(dir_); !s) return Fail(std::move(s.error()).Wrap("spool: ensure dir " + dir_));
    temp = c_.stage(path, content, kFilePerm);
  }
  if (!temp) {
    attempts = 0;
    return Fail(AppendError(0, std::move(temp.error())));
  }
  // From here an ending waits for the rename's outcome instead of guessing it.
  int staging = kStaging;
  if (!landing_.compare_exchange_strong(staging, kRenaming) && staging == kEnding) {
    c_.discard(*temp);
    return Fail(EndingError());
  }
  Status s = CommitWithRetry(*temp, path, attempts);
  renamed_.store(s ? kRenamed : kNotRenamed);
  return s;
}

Status Writer::CommitWithRetry(const std::string& temp, const std::string& path, int& attempts) const {
  std::chrono::nanoseconds backoff = kFirstBackoff;
  for (attempts = 1;; ++attempts) {
    if (Ending()) {
      c_.discard(temp);
      return Fail(EndingError());
    }
    Status s = c_.commit(temp, path);
    if (s) return {};
    if (!osfs::IsTransientLock(s.error()) || attempts >= kMaxCommitAttempts || PastDeadline(backoff)) {
      c_.discard(temp);
      return Fail(AppendError(attempts, std::move(s.error())));
    }
    c_.sleep(backoff);
    backoff *= 2;
  }
}

int Writer::AwaitRename() const {
  const Clock::time_point until = c_.now() + kRenameWait;
  int renamed = renamed_.load();
  for (; renamed == kPending && c_.now() < until; renamed = renamed_.load()) c_.sleep(std::chrono::milliseconds(1));
  return renamed;
}

int Writer::ClaimEnding() const {
  int seen = landing_.load();
  while (seen != kPlaced && !landing_.compare_exchange_weak(seen, kEnding)) {
  }
  return seen;
}

bool Writer::PastDeadline(std::chrono::nanoseconds d) const {
  if (deadline_ == Clock::time_point{}) return false;
  return c_.now() + d > deadline_;
}

void Writer::SweepStale() const {
  if (sweep_stamp_.empty()) return;
  const Clock::time_point now = c_.now();
  const std::optional<Clock::time_point> last = osfs::ModTime(sweep_stamp_);
  if (last && *last <= now && now - *last < sweep_every_) return;
  // The stamp first: writers that come meanwhile leave the sweep to this one. One that cannot be dated
  // would make every writer sweep.
  if (!c_.touch(sweep_stamp_)) return;
  c_.sweep_stale(dir_, now);
}

bool Writer::Refused() {
  if (full_marker_.empty()) return false;
  const std::optional<Clock::time_point> modified = osfs::ModTime(full_marker_);
  if (!modified) return false;
  // A marker dated in the future has a negative age and still refuses.
  if (c_.now() - *modified > full_grace_) return false;
  // Losing the count is better than letting the event in.
  IgnoreError(osfs::AppendToFile(refusals_, "."));
  return true;
}

}  // namespace velmor::spool
