// The capture of one hook event: refusal, bounded payload read, silent drops, re-identification,
// and one spool entry assembled from the payload, the files it names and the repositories involved.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/errors.h"
#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"
#include "internal/spool/body.h"
#include "internal/spool/writer.h"

namespace velmor::hook {

// The identity of one hook call as the command line gives it.
struct Event {
  std::string tool;      // "claude-code", "cursor", "copilot", "codex", "vscode", "opencode", or anything
  std::string name;      // the hook event name, e.g. "PostToolUse", "preToolUse", "tool.execute.before"
  std::string producer;  // the capturing executable, e.g. "velmorw.exe"
};

// Reads at most buf.size() bytes and gives the count read; 0 means the input has ended.
using Reader = std::function<errors::Result<std::size_t>(std::span<char> buf)>;

// Whether events are to be captured at all: never while the privacy marker exists, always while the
// run-mode marker exists, otherwise while the heartbeat was modified at most max_age ago (a time in
// the future counts as fresh). An empty path is never consulted, so the empty gate is closed; marker
// contents are never read.
struct Gate {
  std::string privacy;
  std::string run_mode;
  std::string heartbeat;
  std::chrono::nanoseconds max_age{0};

  [[nodiscard]] bool Open() const;
};

// The shell analysis a capture applies to a shell call.
using ShellAnalysis = std::function<std::vector<shellreach::Target>(const shellreach::Input&)>;

// What a capture takes from its surroundings: the harness builds it once, tests build their own.
struct Collaborators {
  // The wall clock that dates the entry's key.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  // The shell analysis; tests make it fail.
  ShellAnalysis shell_analysis = shellreach::PathsTouched;
  // The user's home directory, for "~/" in payload paths and shell commands; empty leaves them as written.
  std::string user_home;
  // Whose path rules the shell analysis applies.
  filepath::Os os = filepath::NativeOs();
  // How long after its start a capture may go on looking at the files its payload names (searching
  // their repositories for the first half); the rest are recorded without a look. Well inside the
  // watchdog's second, so the entry is still written where file opens are slow.
  std::chrono::milliseconds disk_time{400};
  // The most memory the entry's body may take, below the system's own limits; tests lower it to see
  // what a memory limit does.
  std::size_t body_ceiling = spool::Body::kNoCeiling;
};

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
// carries (under a PascalCase command-line event, the command line's when the payload names none); a
// copilot payload that arrived under "claude-code" (copilot runs Claude's project settings) is given
// back to "copilot" with the command line's event, whose PascalCase names copilot shares; anything
// else comes back unchanged.
[[nodiscard]] Reidentified Reidentify(std::string tool, std::string event, std::string producer,
                                      std::string_view payload);

// Captures one event into writer; cwd is the hook's working directory, or empty. Empty, oversized or
// foreign payloads: success, nothing captured. Errors: "spool: full, event refused", "hook: read event
// payload: <cause>" (after a drop marker), or the writer's.
[[nodiscard]] errors::Status Run(const Event& event, const Reader& stdin_reader, std::size_t limit,
                                 spool::Writer& writer, const std::string& cwd, const Collaborators& with);

}  // namespace velmor::hook
