// Package-private decoders shared by attribution.cpp, copilot.cpp, opencode.cpp and shell.cpp.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diskkeys/diskkeys.h"
#include "internal/json/reader.h"

namespace velmor::diskkeys {

using PathList = std::vector<std::string>;

// The header paths of a patch envelope: what matters before it is applied (deleted and updated
// files, in text order) and after (added files and final update paths, in closing order).
struct PatchLists {
  PathList before;
  PathList after;

  bool empty() const { return before.empty() && after.empty(); }
};

[[nodiscard]] PatchLists PatchPaths(std::string_view text);

// The "input" member of a patch tool's arguments, where the tool keeps the patch text; "" when the
// arguments do not decode as an object with a string there.
[[nodiscard]] std::string PatchTextOf(std::string_view arguments);

// The lists concatenated in order without empty strings and without repeats (exact bytes); the
// first occurrence keeps its place.
[[nodiscard]] PathList DedupePaths(std::initializer_list<std::span<const std::string>> lists);

// {path}, or nothing when path is empty.
[[nodiscard]] PathList Single(std::string path);

// The first non-empty argument, or "".
[[nodiscard]] std::string FirstNonEmpty(std::initializer_list<std::string_view> candidates);

// True when some "tool" key of the raw payload, at any depth, has a value written exactly as one of
// names (each a tool name with its quotes). Runs before any decode so that other tools cost no parse.
[[nodiscard]] bool NamesOpenCodeTool(std::string_view payload, std::span<const std::string_view> names);

// Decodes text as one object into out, under the lenient member rules; false when it does not decode.
template <class T>
[[nodiscard]] bool DecodeInto(std::string_view text, T& out, std::span<const json::Field<T>> fields) {
  return json::Decode(text, [&](json::Value& root) { return json::ReadFields<T>(root, out, fields); }).has_value();
}

// Exact, case-sensitive membership.
[[nodiscard]] bool IsOneOf(std::string_view name, std::span<const std::string_view> names);

// The text of a JSON string value (raw, with its quotes); nothing when raw is not one.
[[nodiscard]] std::optional<std::string> DecodeJsonString(std::string_view raw);

// ---- codex, cursor, vscode (attribution.cpp) ----

[[nodiscard]] PatchLists CodexPatchPaths(std::string_view payload);
[[nodiscard]] PatchLists VscodePatchPaths(std::string_view payload);
[[nodiscard]] PathList CodexApplyPatchBefore(std::string_view payload);
[[nodiscard]] PathList CodexApplyPatchAfter(std::string_view payload);
[[nodiscard]] PathList CursorEditToolPath(std::string_view payload);
[[nodiscard]] PathList CursorAfterFileEdit(std::string_view payload);
[[nodiscard]] PathList VscodePreToolUse(std::string_view payload);
[[nodiscard]] PathList VscodePostToolUse(std::string_view payload);

// ---- copilot (copilot.cpp) ----

// The case of the event name a user configures picks copilot's payload form: "preToolUse" sends
// toolName and toolArgs, "PreToolUse" the VS Code compatible tool_name and tool_input.
enum class CopilotForm : std::uint8_t { kCamelCase, kPascalCase };

// Raw members point into the payload the call was decoded from.
struct CopilotCall {
  std::string tool_name;  // the runtime name ("bash", "edit", ...) whichever name the form sent
  std::string_view tool_args;
  std::string_view cwd;

  // tool_args unwrapped when it arrives as a JSON string, else the trimmed raw text.
  [[nodiscard]] std::string ArgsText() const;
  // "path" of the argument text, or "".
  [[nodiscard]] std::string Path() const;
  // The patch of the argument text, which holds it as it is or, failing that, as {"input": patch}.
  [[nodiscard]] PatchLists Patch() const;
  // The reported "cwd": "" when absent or null, nothing when it is not a string.
  [[nodiscard]] std::optional<std::string> ReportedCwd() const;
};

[[nodiscard]] std::optional<CopilotCall> DecodeCopilotCall(std::string_view payload, CopilotForm form);
[[nodiscard]] PatchLists CopilotPatchPaths(std::string_view payload);
[[nodiscard]] PatchLists CopilotPascalPatchPaths(std::string_view payload);
[[nodiscard]] std::optional<PathList> CopilotFileEditPaths(std::string_view tool, std::string_view event,
                                                           std::string_view payload);
[[nodiscard]] PathList CopilotPreToolUse(std::string_view payload);
[[nodiscard]] PathList CopilotPostToolUse(std::string_view payload);
[[nodiscard]] PathList CopilotPascalPreToolUse(std::string_view payload);
[[nodiscard]] PathList CopilotPascalPostToolUse(std::string_view payload);

// ---- opencode (opencode.cpp) ----

struct OpenCodeCall {
  std::string tool;
  std::string status;
  std::string path;
  std::string file_path;  // "filePath"
  std::string patch_text;

  // "path" where the call has one, else "filePath".
  [[nodiscard]] std::string ArgPath() const { return FirstNonEmpty({path, file_path}); }
};

inline constexpr std::string_view kOpenCodeBefore = "tool.execute.before";
inline constexpr std::string_view kOpenCodeAfter = "tool.execute.after";

[[nodiscard]] bool OpencodeToolEvent(std::string_view event);
[[nodiscard]] std::optional<OpenCodeCall> DecodeOpenCodeCall(std::string_view payload);
[[nodiscard]] PathList OpencodeTouched(const OpenCodeCall& call);
[[nodiscard]] PathList OpencodeRead(std::string_view event, const OpenCodeCall& call);
[[nodiscard]] PathLists OpencodePaths(std::string_view event, std::string_view payload);
[[nodiscard]] PatchLists OpencodePatchPaths(std::string_view payload);
[[nodiscard]] std::optional<PathList> OpencodeFileEditPaths(std::string_view tool, std::string_view event,
                                                            std::string_view payload);
[[nodiscard]] PathList OpencodeBeforeExtractor(std::string_view payload);
[[nodiscard]] PathList OpencodeAfterExtractor(std::string_view payload);

}  // namespace velmor::diskkeys
