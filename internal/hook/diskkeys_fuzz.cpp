// libFuzzer entry: the first byte picks a (tool, event) pair and how a found shell command is read
// (flavour, path rules); the rest is the payload. A found shell command goes through PathsTouched as the
// capture would send it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/diskkeys/diskkeys.h"
#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"

namespace {

struct Pair {
  std::string_view tool;
  std::string_view event;
};

constexpr std::array<Pair, 18> kPairs = {{
    {"claude-code", "PreToolUse"},
    {"claude-code", "PostToolUse"},
    {"cursor", "preToolUse"},
    {"cursor", "postToolUse"},
    {"cursor", "beforeShellExecution"},
    {"codex", "PreToolUse"},
    {"codex", "PostToolUse"},
    {"vscode", "PreToolUse"},
    {"vscode", "PostToolUse"},
    {"copilot", "preToolUse"},
    {"copilot", "postToolUse"},
    {"opencode", "tool.execute.before"},
    {"opencode", "tool.execute.after"},
    {"opencode", "session.idle"},
    {"gemini", "PreToolUse"},
    {"copilot", "PreToolUse"},
    {"copilot", "PostToolUse"},
    {"cursor", "afterFileEdit"},
}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Pair& pair = kPairs[data[0] % kPairs.size()];
  const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
  const velmor::diskkeys::PathLists lists = velmor::diskkeys::Paths(pair.tool, pair.event, payload);
  // Attribution lists are deduplicated or single paths: an empty entry means a claim leaked one.
  for (const std::string& path : lists.attribution) {
    if (path.empty()) __builtin_trap();
  }
  const auto call = velmor::diskkeys::ShellCallFor(pair.tool, pair.event, payload);
  if (!call) return 0;
  if (call->command.empty()) __builtin_trap();
  const unsigned mode = data[0] / kPairs.size();
  const bool windows = (mode & 2) != 0;
  const velmor::shellreach::Input in{
      .command = call->command,
      .base = call->cwd,
      .home = windows ? "C:\\Users\\u" : "/home/u",
      .flavor = (mode & 1) != 0 ? velmor::shellreach::Flavor::kPowerShell : velmor::shellreach::Flavor::kPosix,
      .os = windows ? velmor::filepath::Os::kWindows : velmor::filepath::Os::kPosix,
  };
  if (velmor::shellreach::PathsTouched(in).size() > 16) __builtin_trap();
  return 0;
}
