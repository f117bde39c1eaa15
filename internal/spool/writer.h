// The spool writer: one entry file per captured event, placed atomically, and a drop marker
// whenever an event is lost (write failure, watchdog timeout, crash).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"
#include "internal/spool/spool.h"

namespace velmor::spool {

using Clock = std::chrono::system_clock;

// ---- Drop markers.

// The JSON object of a drop marker; texts are cut to their byte limits when written.
struct DropMarker {
  std::string key;
  std::string tool;
  std::string event;
  std::int64_t attempts = 0;
  std::string win32_error;
  std::string error;
  std::string reason;
  std::string stuck_at;
  std::string wait;
  std::string panic_at;
  std::string panic_type;

  friend bool operator==(const DropMarker&, const DropMarker&) = default;
};

// What a process-ending marker says of the event it loses.
struct TimeoutRecord {
  std::string tool;
  std::string event;
  std::string stuck_at;
  std::string wait;
};

struct PanicRecord {
  std::string tool;
  std::string event;
  std::string panic_at;
  std::string panic_type;
};

// A capture that failed before it had an entry to append: its payload could not be read.
struct FailureRecord {
  std::string tool;
  std::string event;
  std::string error;
};

// The marker file's exact bytes: compact JSON, no trailing line feed.
[[nodiscard]] std::string EncodeDropMarker(const DropMarker& marker);
// A marker file read back: members by name as the entry header's are, unknown ones skipped; fails with
// the JSON reader's error when the text is not one object of those members.
[[nodiscard]] errors::Result<DropMarker> DecodeDropMarker(std::string_view bytes);

// A file's content: hands its parts to write, in order, over one call or several, and returns the
// first failure.
using Content = std::function<Status(const PieceWriter& write)>;

// The writer's outside operations, replaceable so that tests can inject faults.
struct Collaborators {
  std::function<errors::Result<std::string>(const std::string& path, const Content& content, std::uint32_t perm)> stage;
  std::function<Status(const std::string& temp_path, const std::string& path)> commit;
  // Removes a file the writer staged or wrote.
  std::function<void(const std::string& path)> discard;
  std::function<Status(const std::string& path, std::string_view data, std::uint32_t perm)> mark;
  // Timeout and panic markers: the process ends within a short grace, so they are not flushed to disk.
  std::function<Status(const std::string& path, std::string_view data, std::uint32_t perm)> mark_urgent;
  // Removes what this process staged in the spool directory and left.
  std::function<void(const std::string& dir)> sweep;
  // Removes some of what killed writers staged in the spool directory and left.
  std::function<void(const std::string& dir, Clock::time_point now)> sweep_stale;
  // Creates the file or dates it now; false when that fails.
  std::function<bool(const std::string& path)> touch;
  std::function<bool(const std::string& path)> exists;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<Clock::time_point()> now;
};

// Atomic staging with the plain sync, rename, removal, one-step atomic writes, the thread's
// sleep and the wall clock.
[[nodiscard]] Collaborators DefaultCollaborators();

// Read-only after construction but for which of entry and ending marker lands, so the watchdog may
// record a timeout while Append runs. Built in place: the settling state is atomic and does not move.
class Writer final {
 public:
  explicit Writer(std::string dir, Collaborators collaborators = DefaultCollaborators());

  // No retry pause may end after `deadline`; the zero instant means no deadline.
  Writer& WithDeadline(Clock::time_point deadline);
  // A spool-full marker younger than `grace` (or dated in the future) refuses events, each counted
  // as one byte appended to `refusals`. An empty marker path never refuses.
  Writer& WithCeiling(std::string full_marker, std::string refusals, std::chrono::nanoseconds grace);
  // Once an entry is placed, staged files that killed writers left are swept, at most once per `every`
  // for all writers sharing `stamp`, whose modification time dates the last sweep (one dated in the
  // future, after the clock was set back, does not hold the next one off). An empty stamp never sweeps.
  Writer& WithStaleSweep(std::string stamp, std::chrono::nanoseconds every);

  // Writes the entry as <key>.ev (assigning a key when it has none) with at most two commit
  // attempts, the second only after a transient lock and within the deadline. On failure it leaves
  // <key>.drop and returns the error; an error of kind kAppend carries the attempts in its text.
  // After a timeout or panic marker the entry is not placed and no second marker is left.
  [[nodiscard]] Status Append(Entry entry);
  // True when the spool is full and the event must be refused; counts the refusal.
  [[nodiscard]] bool Refused();
  // The process ends next. Once an entry has been placed, the event is not lost and no marker is left;
  // an entry still being written is given up and its staged file removed.
  void MarkTimeout(const TimeoutRecord& record);
  void MarkPanic(const PanicRecord& record);
  // Marks an event lost before it could be appended, as an append failure without attempts.
  void MarkFailure(const FailureRecord& record);

 private:
  [[nodiscard]] Status Append(const Entry& entry, int& attempts) const;
  [[nodiscard]] Status CommitWithRetry(const std::string& temp, const std::string& path, int& attempts) const;
  [[nodiscard]] bool PastDeadline(std::chrono::nanoseconds d) const;
  void MarkDrop(const errors::Error& error, int attempts, const Entry& entry) const;
  void WriteMarker(const DropMarker& marker, bool urgent = false) const;
  void MarkEnding(DropMarker marker);
  void SweepStale() const;
  [[nodiscard]] std::string EntryPath(std::string_view key) const;
  [[nodiscard]] std::string MarkerPath(std::string_view key) const;
  // Claims the event for an ending marker unless an entry was placed; returns the state it found.
  [[nodiscard]] int ClaimEnding() const;
  [[nodiscard]] bool Ending() const { return landing_.load() == kEnding; }

  // Which of the entry and a process-ending marker lands: a placed entry stands, an ending makes the
  // entry's next step give way, and sweeps the spool when it finds the entry staging. An ending that
  // finds the entry's rename under way waits for its outcome; only a rename stalled past that wait can
  // still land beside the marker.
  enum Landing : int { kOpen, kStaging, kRenaming, kPlaced, kEnding };
  // The outcome of the entry's rename, for an ending that found it under way.
  enum Renamed : int { kPending, kRenamed, kNotRenamed };
  // Waits for the outcome of a rename under way; kPending when it did not come in time.
  [[nodiscard]] int AwaitRename() const;

  std::string dir_;
  Clock::time_point deadline_{};
  std::string full_marker_;
  std::string refusals_;
  std::chrono::nanoseconds full_grace_{0};
  std::string sweep_stamp_;
  std::chrono::nanoseconds sweep_every_{0};
  Collaborators c_;
  mutable std::atomic<int> landing_{kOpen};
  mutable std::atomic<int> renamed_{kPending};
  // The key of the entry being staged: written before the state says so, read by an ending that
  // found it staging.
  mutable std::string staging_key_;
};

// True when error (or a cause) is Append giving its event up to a timeout or panic marker, which
// reports the event; nothing else needs to.
[[nodiscard]] bool IsEnding(const errors::Error& error);

// The message of an append failure: "spool: stage entry: <cause>" when nothing was staged (0
// attempts), else "spool: append entry (<n> attempts[, win32 <code> <name>]): <cause>".
[[nodiscard]] errors::Error AppendError(int attempts, errors::Error cause);

}  // namespace velmor::spool
