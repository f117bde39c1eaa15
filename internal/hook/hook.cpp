#include "internal/hook/hook.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "internal/diskkeys/diskkeys.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/disk.h"
#include "internal/hook/hook_internal.h"
#include "internal/hook/shellrepos.h"
#include "internal/platform/confined/confined.h"
#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/spool/body.h"

namespace velmor::hook {

using errors::Fail;
using errors::Status;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// What an oversized payload's rest is drained through.
constexpr std::size_t kReadChunk = 64 * 1024;

// Pairs whose payloads carry a tool's full output get the larger limit: a failed call's event carries
// its error in the same place.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kLargePayloadEvents = {{
    {"claude-code", "PostToolUse"},
    {"claude-code", "PostToolUseFailure"},
    {"copilot", "postToolUse"},
    {"copilot", "postToolUseFailure"},
    {"copilot", "PostToolUse"},
    {"copilot", "PostToolUseFailure"},
    {"opencode", "tool.execute.before"},
    {"opencode", "tool.execute.after"},
}};

// Room for the largest body: the payload with the byte past its limit, then files while the total is
// under the budget, the last one up to its limit and the byte past it.
std::size_t BodyCapacity(std::size_t limit) {
  return limit + 1 + static_cast<std::size_t>(kDiskEventBudget + kDiskFileLimit + 1);
}

// The payload as read: its bytes, or that it was over its limit.
struct Payload {
  std::string_view bytes;
  bool oversized = false;
};

// Consumes the rest of an oversized payload so the agent never blocks writing it; errors only
// mean there is nothing more to consume. Returns how many bytes there were, at most SIZE_MAX.
std::size_t DrainRest(const Reader& reader) {
  VELMOR_FRAME("internal/hook.drainRest");
  std::array<char, kReadChunk> scratch;
  std::size_t total = 0;
  for (;;) {
    VELMOR_WAIT(stuckframe::Wait::kSyscall);
    errors::Result<std::size_t> n = reader(scratch);
    if (!n || *n == 0) return total;
    total = *n > SIZE_MAX - total ? SIZE_MAX : total + *n;
  }
}

// Reads to the end of input or until limit + 1 bytes, whichever comes first, straight into the body;
// an oversized payload's rest is consumed. Where memory is short the body's room grows as the payload
// fills it, and a payload is judged by its limit, never by the room it got: one that needs more memory
// than there is fails with the body's error, unless its rest shows it over the limit anyway.
errors::Result<Payload> ReadBounded(const Reader& reader, std::size_t limit, spool::Body& body) {
  VELMOR_FRAME("internal/hook.readBounded");
  std::size_t got = 0;
  for (;;) {
    const std::size_t room = std::min(limit + 1, body.Room().size());
    if (got == room) {
      if (room > limit) break;
      if (errors::Status grown = body.Grow(got + 1, std::min(limit + 1, 2 * got)); !grown) {
        if (got + DrainRest(reader) > limit) return Payload{.oversized = true};
        return Fail(std::move(grown.error()));
      }
      continue;
    }
    VELMOR_WAIT(stuckframe::Wait::kSyscall);
    errors::Result<std::size_t> n = reader(body.Room().subspan(got, room - got));
    if (!n) return Fail(std::move(n.error()));
    if (*n == 0) break;
    got += *n;
  }
  if (got > limit) {
    DrainRest(reader);
    return Payload{.oversized = true};
  }
  return Payload{.bytes = body.Place(got)};
}

// The event is lost before it has an entry to append: the marker is what tells the service.
Status Lost(const Event& event, spool::Writer& writer, errors::Error err) {
  writer.MarkFailure({.tool = event.tool, .event = event.name, .error = err.Message()});
  return Fail(std::move(err));
}

}  // namespace

std::size_t MaxEventFor(std::string_view tool, std::string_view event) {
  for (const auto& [t, e] : kLargePayloadEvents) {
    if (t == tool && e == event) return 2 * kMiB;
  }
  return kMiB;
}

bool HasObjectKey(std::string_view data, std::string_view quoted_key) {
  for (std::size_t at = data.find(quoted_key); at != std::string_view::npos; at = data.find(quoted_key, at + 1)) {
    std::size_t i = at + quoted_key.size();
    while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r')) ++i;
    if (i == data.size()) return false;
    if (data[i] == ':') return true;
  }
  return false;
}

bool ForeignCursorPayload(std::string_view payload) { return HasObjectKey(payload, "\"cursor_version\""); }

Status Run(const Event& event, const Reader& stdin_reader, std::size_t limit, spool::Writer& writer,
           const std::string& cwd, const Collaborators& with) {
  VELMOR_FRAME("internal/hook.Run");
  const auto start_wall = with.now();
  const auto start = std::chrono::steady_clock::now();
  if (writer.Refused()) return Fail("spool: full, event refused");
  spool::Entry entry;
  entry.key = spool::NewKeyAt(start_wall);
  Lookups lookups{.search_deadline = start + with.disk_time / 2,
                  .deadline = start + with.disk_time,
                  .opens = {.probe = confined::Prober(cwd)}};
  if (!cwd.empty()) entry.git = lookups.git.StampFor(cwd).stamp;

  errors::Result<spool::Body> body = spool::Body::Reserve(BodyCapacity(limit), with.body_ceiling);
  if (!body) return Lost(event, writer, std::move(body.error()).Wrap("hook: reserve entry body"));
  errors::Result<Payload> read = ReadBounded(stdin_reader, limit, *body);
  if (!read) return Lost(event, writer, std::move(read.error()).Wrap("hook: read event payload"));
  if (read->oversized || read->bytes.empty()) return {};
  const std::string_view payload = read->bytes;
  if (event.tool != "cursor" && ForeignCursorPayload(payload)) return {};

  Reidentified who = Reidentify(event.tool, event.name, event.producer, payload);
  if (who.reidentified) entry.via = event.tool;
  entry.tool = std::move(who.tool);
  entry.event = std::move(who.event);
  entry.producer = std::move(who.producer);
  if (!entry.git) entry.git = lookups.git.StampFromRoots(diskkeys::WorkspaceRoots(payload));
  const Event current{entry.tool, entry.event, entry.producer};
  DiskRead disk = ReadDisk(current, payload, cwd, with.user_home, lookups, *body);
  entry.disk = std::move(disk.disk);
  entry.edit_repos = std::move(disk.edit_repos);
  entry.shell_repos = ShellReposFor(current, payload, cwd, entry.git, with, lookups);
  entry.payload = payload;
  entry.capture_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  return writer.Append(std::move(entry));
}

}  // namespace velmor::hook
