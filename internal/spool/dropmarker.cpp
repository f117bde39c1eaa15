#include <array>

#include "internal/filepath/filepath.h"
#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/platform/osfs/osfs.h"
#include "internal/spool/writer.h"

namespace velmor::spool {
namespace {

// Byte limits of the marker's texts: enough to recognise the event and the failure, small enough
// that a hostile tool name or message cannot bloat the spool.
constexpr std::size_t kMaxNameBytes = 64;
constexpr std::size_t kMaxErrorBytes = 512;
constexpr std::size_t kMaxFrameBytes = 160;

constexpr std::string_view kTimeoutError = "hook self-kill: capture budget elapsed";
constexpr std::string_view kPanicError = "hook panic: capture recovered from a panic";

// The first n bytes; a character cut in two is written by the JSON writer as U+FFFD.
std::string_view Truncate(std::string_view text, std::size_t n) { return text.substr(0, n); }

void KeyText(json::Writer& w, std::string_view name, std::string_view value, std::size_t limit) {
  w.Key(name);
  w.String(Truncate(value, limit));
}

void OptionalText(json::Writer& w, std::string_view name, std::string_view value, std::size_t limit) {
  if (!value.empty()) KeyText(w, name, value, limit);
}

}  // namespace

std::string EncodeDropMarker(const DropMarker& m) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  KeyText(w, "key", m.key, std::string_view::npos);
  KeyText(w, "tool", m.tool, kMaxNameBytes);
  KeyText(w, "event", m.event, kMaxNameBytes);
  w.Key("attempts");
  w.Int(m.attempts);
  OptionalText(w, "win32_error", m.win32_error, std::string_view::npos);
  KeyText(w, "error", m.error, kMaxErrorBytes);
  OptionalText(w, "reason", m.reason, std::string_view::npos);
  OptionalText(w, "stuck_at", m.stuck_at, kMaxFrameBytes);
  OptionalText(w, "wait", m.wait, kMaxNameBytes);
  OptionalText(w, "panic_at", m.panic_at, kMaxFrameBytes);
  OptionalText(w, "panic_type", m.panic_type, kMaxNameBytes);
  w.EndObject();
  return out;
}

void Writer::WriteMarker(const DropMarker& marker, bool urgent) const {
  // Nothing is left to report a failure to: the marker is the report. A capture that failed before
  // its first entry may find no spool directory yet, and a marker written nowhere is an event lost
  // silently; one that is not owner-only still takes the marker. The directory is seen to only when
  // it is missing: a timeout marker has a short grace, and checking its owner costs much of it.
  const auto& mark = urgent ? c_.mark_urgent : c_.mark;
  const std::string path = MarkerPath(marker.key);
  const std::string data = EncodeDropMarker(marker);
  if (const Status s = mark(path, data, 0600); s || !s.error().Is(errors::ErrorKind::kNotExist)) return;
  errors::IgnoreError(osfs::EnsurePrivateDir(dir_));
  errors::IgnoreError(mark(path, data, 0600));
}

void Writer::MarkDrop(const errors::Error& error, int attempts, const Entry& entry) const {
  DropMarker m{
      .key = entry.key, .tool = entry.tool, .event = entry.event, .attempts = attempts, .error = error.Message()};
  if (const auto code = osfs::Win32ErrorOf(error)) m.win32_error = code->String();
  WriteMarker(m);
}

void Writer::MarkEnding(DropMarker marker) {
  const int found = ClaimEnding();
  if (found == kPlaced) return;
  const int renamed = found == kRenaming ? AwaitRename() : kNotRenamed;
  if (renamed == kRenamed) return;
  // The marker takes the key of the entry under way, so that the two can never both stand for one
  // event under different names.
  const bool under_way = found == kStaging || found == kRenaming;
  if (under_way) marker.key = staging_key_;
  WriteMarker(marker, true);
  if (!under_way) return;
  // A rename stalled past the wait may still land: one renamed before this check stands and the marker
  // gives way; one renamed after it removes the marker itself. Checked before the sweep: the grace may
  // end the process during a listing of a busy spool, and the two must not both stand then.
  const auto give_way = [&] {
    if (renamed == kPending && c_.exists(EntryPath(marker.key))) c_.discard(MarkerPath(marker.key));
  };
  give_way();
  // The process ends next, maybe while the entry is being flushed: its staged file would stay. A
  // capture stuck before its entry has nothing staged.
  c_.sweep(dir_);
  // The sweep took the staged entry from a stalled rename, unless the rename came first: then the
  // entry stands, and the process may end before its own thread removes the marker.
  give_way();
}

void Writer::MarkTimeout(const TimeoutRecord& record) {
  MarkEnding(DropMarker{.key = NewKey(),
                        .tool = record.tool,
                        .event = record.event,
                        .attempts = 0,
                        .error = std::string(kTimeoutError),
                        .reason = "hook_timeout",
                        .stuck_at = record.stuck_at,
                        .wait = record.wait});
}

void Writer::MarkPanic(const PanicRecord& record) {
  MarkEnding(DropMarker{.key = NewKey(),
                        .tool = record.tool,
                        .event = record.event,
                        .attempts = 0,
                        .error = std::string(kPanicError),
                        .reason = "hook_panic",
                        .panic_at = record.panic_at,
                        .panic_type = record.panic_type});
}

void Writer::MarkFailure(const FailureRecord& record) {
  WriteMarker(
      DropMarker{.key = NewKey(), .tool = record.tool, .event = record.event, .attempts = 0, .error = record.error});
}

errors::Result<DropMarker> DecodeDropMarker(std::string_view bytes) {
  static constexpr std::array<json::Field<DropMarker>, 11> kFields = {{
      json::StringField<DropMarker, &DropMarker::key>("key"),
      json::StringField<DropMarker, &DropMarker::tool>("tool"),
      json::StringField<DropMarker, &DropMarker::event>("event"),
      {"attempts", [](json::Value& v, DropMarker& m) { return v.ReadInt64(m.attempts); }},
      json::StringField<DropMarker, &DropMarker::win32_error>("win32_error"),
      json::StringField<DropMarker, &DropMarker::error>("error"),
      json::StringField<DropMarker, &DropMarker::reason>("reason"),
      json::StringField<DropMarker, &DropMarker::stuck_at>("stuck_at"),
      json::StringField<DropMarker, &DropMarker::wait>("wait"),
      json::StringField<DropMarker, &DropMarker::panic_at>("panic_at"),
      json::StringField<DropMarker, &DropMarker::panic_type>("panic_type"),
  }};
  DropMarker m;
  const Status s =
      json::Decode(bytes, [&](json::Value& root) { return json::ReadFields<DropMarker>(root, m, kFields); });
  if (!s) return errors::Fail(s.error());
  return m;
}

}  // namespace velmor::spool
