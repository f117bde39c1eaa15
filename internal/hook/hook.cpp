#include "internal/hook/hook.h"

#include <array>
#include <utility>

#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/disk.h"
#include "internal/hook/hook_internal.h"
#include "internal/diskkeys/diskkeys.h"
#include "internal/hook/shellrepos.h"
#include "internal/platform/stuckframe/stuckframe.h"

namespace velmor::hook {

using errors::Fail;
using errors::Status;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Payload reads go in steps of this size, so the buffer grows with the payload, not the limit.
constexpr std::size_t kReadChunk = 64 * 1024;

// Pairs whose payloads carry a tool's full output get the larger limit.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLargePayloadEvents = {{
    {"claude-code", "PostToolUse"},
    {"copilot", "postToolUse"},
    {"copilot", "PostToolUse"},
    {"opencode", "tool.execute.before"},
    {"opencode", "tool.execute.after"},
}};

// Reads to the end of input or until limit + 1 bytes, whichever comes first.
errors::Result<std::string> readBounded(const Reader& reader, std::size_t limit) {
  VELMOR_FRAME("internal/hook.readBounded");
  std::string payload;
  for (;;) {
    const std::size_t want = std::min(kReadChunk, limit + 1 - payload.size());
    if (want == 0) return payload;
    const std::size_t at = payload.size();
    // Only the bytes read are written: zero-filling the whole chunk first would touch pages a short
    // payload never needs, and each first touch is a page fault.
    errors::Result<std::size_t> n = 0;
    payload.resize_and_overwrite(at + want, [&](char* data, std::size_t) {
      VELMOR_WAIT(stuckframe::Wait::kSyscall);
      n = reader(std::span<char>(data + at, want));
      return at + (n ? *n : 0);
    });
    if (!n) return Fail(std::move(n.error()));
    if (*n == 0) return payload;
  }
}

// Consumes the rest of an oversized payload so the agent never blocks writing it; errors only
// mean there is nothing more to consume.
void drainRest(const Reader& reader) {
  VELMOR_FRAME("internal/hook.drainRest");
  std::array<char, kReadChunk> scratch;
  for (;;) {
    VELMOR_WAIT(stuckframe::Wait::kSyscall);
    const errors::Result<std::size_t> n = reader(scratch);
    if (!n || *n == 0) return;
  }
}

}  // namespace

std::size_t MaxEventFor(std::string_view tool, std::string_view event) {
  for (const auto& [t, e] : kLargePayloadEvents) {
    if (t == tool && e == event) return 2 * kMiB;
  }
  return kMiB;
}

bool hasObjectKey(std::string_view data, std::string_view quoted_key) {
  for (std::size_t at = data.find(quoted_key); at != std::string_view::npos; at = data.find(quoted_key, at + 1)) {
    std::size_t i = at + quoted_key.size();
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r')) ++i;
    if (i == data.size()) return false;
    if (data[i] == ':') return true;
  }
  return false;
}

bool foreignCursorPayload(std::string_view payload) { return hasObjectKey(payload, "\"cursor_version\""); }

Status Run(const Event& event, const Reader& stdin_reader, std::size_t limit, spool::Writer& writer,
           const std::string& cwd, const Collaborators& with) {
  VELMOR_FRAME("internal/hook.Run");
  const auto start_wall = with.now();
  const auto start = std::chrono::steady_clock::now();
  if (writer.Refused()) return Fail("spool: full, event refused");
  spool::Entry entry;
  entry.key = spool::NewKeyAt(start_wall);
  Lookups lookups{.search_deadline = start + with.disk_time / 2, .deadline = start + with.disk_time};
  if (!cwd.empty()) entry.git = gitStampFrom(lookups.git.StampFor(cwd).stamp);

  errors::Result<std::string> payload = readBounded(stdin_reader, limit);
  if (!payload) {
    errors::Error err = std::move(payload.error()).Wrap("hook: read event payload");
    // The event is lost without an entry to append: the marker is what tells the service.
    writer.MarkFailure({.tool = event.tool, .event = event.name, .error = err.message()});
    return Fail(std::move(err));
  }
  if (payload->empty()) return {};
  if (payload->size() > limit) {
    drainRest(stdin_reader);
    return {};
  }
  if (event.tool != "cursor" && foreignCursorPayload(*payload)) return {};

  Reidentified who = Reidentify(event.tool, event.name, event.producer, *payload);
  if (who.reidentified) entry.via = event.tool;
  entry.tool = std::move(who.tool);
  entry.event = std::move(who.event);
  entry.producer = std::move(who.producer);
  if (!entry.git) entry.git = gitStampFrom(gitmeta::StampFromRoots(diskkeys::WorkspaceRoots(*payload)));
  const Event current{entry.tool, entry.event, entry.producer};
  DiskRead disk = readDisk(current, *payload, cwd, with.user_home, lookups);
  entry.disk = std::move(disk.disk);
  entry.edit_repos = std::move(disk.edit_repos);
  entry.shell_repos = shellReposFor(current, *payload, cwd, entry.git, with, lookups);
  entry.payload = std::move(*payload);
  entry.capture_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return writer.Append(std::move(entry));
}

}  // namespace velmor::hook
