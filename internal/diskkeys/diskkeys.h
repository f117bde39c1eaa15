// Per-agent knowledge of hook payloads: which paths an event touches, which directory the agent
// reports, and which shell command a tool call is about to run. Pure decoding: nothing here touches
// the disk or the environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::diskkeys {

// The payload without a leading UTF-8 byte-order mark and without white space around it; every
// top-level payload decode goes through it first.
[[nodiscard]] std::string_view StripBom(std::string_view payload);

// The payload's "workspace_roots", as sent and in order; empty when the member is absent, null, or
// anything but a list of strings, or when the payload does not decode.
[[nodiscard]] std::vector<std::string> WorkspaceRoots(std::string_view payload);

// The paths one hook event touches: those to attribute the event to, and those whose content to
// read from disk.
struct PathLists {
  std::vector<std::string> attribution;
  std::vector<std::string> read;

  friend bool operator==(const PathLists&, const PathLists&) = default;
};

[[nodiscard]] PathLists Paths(std::string_view tool, std::string_view event, std::string_view payload);

// The paths the event is attributed to: the first of the patch, cursor edit, copilot file,
// opencode file, extractor and in-band claims that holds.
[[nodiscard]] std::vector<std::string> AttributionPaths(std::string_view tool, std::string_view event,
                                                        std::string_view payload);

// Gives the read list of a payload.
using Extractor = std::vector<std::string> (*)(std::string_view payload);

// The read-list extractor of a (tool, event) pair; nullptr when the pair reads nothing at all, which
// is not the same as an extractor that finds nothing in a given payload.
[[nodiscard]] Extractor For(std::string_view tool, std::string_view event);

// The file a claude-code "PostToolUse" write or edit reports in the payload itself, else nothing.
[[nodiscard]] std::vector<std::string> InBandEditPaths(std::string_view tool, std::string_view event,
                                                       std::string_view payload);

// The working directory the payload itself reports, where the agent sends one (the "cwd" of copilot
// and of the opencode plugin's envelope), absolute and cleaned; empty otherwise.
[[nodiscard]] std::string ReportedCwd(std::string_view tool, std::string_view payload);

// The shell command a tool call is about to run.
struct ShellCall {
  std::string command;  // never empty in a found call
  std::string cwd;
  std::string workdir;  // to be resolved against cwd
  std::vector<std::string> workspace_roots;
  bool powershell_tool = false;
  bool native_shell = false;
  bool same_tree = false;

  friend bool operator==(const ShellCall&, const ShellCall&) = default;
};

// The shell call of a payload; nothing when the event is not a shell call of a known shape.
[[nodiscard]] std::optional<ShellCall> ShellCallFor(std::string_view tool, std::string_view event,
                                                    std::string_view payload);

}  // namespace velmor::diskkeys
