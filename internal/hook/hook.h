// The capture of one hook event: gate, refusal, bounded payload read, silent drops,
// re-identification, and one Entry handed to the spool appender.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"
#include "internal/spool/spool.h"

namespace velmor::hook {

// The identity of one hook call as the command line gives it.
struct Event {
  std::string tool;      // "claude-code", "cursor", "copilot", "codex", "vscode", "opencode", or anything
  std::string name;      // the hook event name, e.g. "PostToolUse", "preToolUse", "tool.execute.before"
  std::string producer;  // the capturing executable, e.g. "velmorw.exe"
};

// Reads at most buf.size() bytes and gives the count read; 0 means the input has ended.
using Reader = std::function<errors::Result<std::size_t>(std::span<char> buf)>;

// Whether events are to be captured at all.
class Liveness {
 public:
  virtual ~Liveness() = default;
  [[nodiscard]] virtual bool Live() = 0;
};

// A plain function serving as a Liveness.
class LivenessFunc final : public Liveness {
 public:
  explicit LivenessFunc(std::function<bool()> live) : live_(std::move(live)) {}
  [[nodiscard]] bool Live() override { return live_(); }

 private:
  std::function<bool()> live_;
};

// Live while the file at path exists (following links) and was modified at most max_age ago; a
// modification time in the future counts as fresh.
[[nodiscard]] std::unique_ptr<Liveness> HeartbeatLiveness(std::string path, std::chrono::nanoseconds max_age);

// Not live while the privacy marker exists; live while the run-mode marker exists; otherwise what
// inner says. An empty path is never consulted; marker contents are never read.
[[nodiscard]] std::unique_ptr<Liveness> CaptureGate(std::string privacy, std::string run_mode,
                                                   std::unique_ptr<Liveness> inner);

// The payload limit in bytes for the command-line tool and event: 2 MiB for the pairs whose
// payloads carry a tool's full output, 1 MiB otherwise.
[[nodiscard]] std::size_t MaxEventFor(std::string_view tool, std::string_view event);

struct Reidentified {
  std::string tool;
  std::string event;
  std::string producer;
  bool reidentified = false;
};

// A VS Code payload that arrived under "copilot" is given back to "vscode" with the event name it
// carries; anything else comes back unchanged.
[[nodiscard]] Reidentified Reidentify(std::string tool, std::string event, std::string producer,
                                      std::string_view payload);

// True when quoted_key (quotes included) occurs as an object member name: followed, after white
// space, by a colon. A text scan, not a parse.
[[nodiscard]] bool hasObjectKey(std::string_view data, std::string_view quoted_key);
[[nodiscard]] bool foreignCursorPayload(std::string_view payload);

// Captures one event. Gate closed, empty, oversized or foreign payloads: success, nothing captured.
// Errors: "spool: full, event refused", "hook: read event payload: <cause>", or the appender's.
[[nodiscard]] errors::Status Run(const Event& event, const Reader& stdin_reader, std::size_t limit,
                                 spool::Appender& appender, Liveness* gate, const std::string& cwd);

}  // namespace velmor::hook
