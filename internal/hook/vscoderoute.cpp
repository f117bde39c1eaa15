#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>

#include "internal/hook/hook.h"
#include "internal/hook/hook_internal.h"
#include "internal/json/reader.h"

namespace velmor::hook {
namespace {

// Event names by which a payload that came in as "copilot" shows it is VS Code's.
constexpr std::array<std::string_view, 8> kVSCodeEvents = {
    "SessionStart",  "UserPromptSubmit", "PreToolUse", "PostToolUse",
    "SubagentStart", "SubagentStop",     "Stop",       "PreCompact",
};

// Under a PascalCase event both agents send hook_event_name, so only the tool call tells them
// apart: these names are VS Code's own, and copilot names its tools otherwise ("bash", "edit",
// "Bash", "Edit", ...). apply_patch, which both have, is left out.
constexpr std::array<std::string_view, 9> kVSCodeOnlyTools = {
    "run_in_terminal",
    "create_file",
    "replace_string_in_file",
    "multi_replace_string_in_file",
    "insert_edit_into_file",
    "edit_notebook_file",
    "read_file",
    "runTerminalCommand",
    "editFiles",
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A field that only notes that its member is there, whatever its value.
template <class T, bool T::*kSeen>
constexpr json::Field<T> PresenceField(std::string_view name) {
  return {name, [](json::Value& v, T& o) {
            o.*kSeen = true;
            return v.Skip();
          }};
}

struct RoutePayload {
  std::string hook_event_name;
  bool has_session_id = false;
};

constexpr std::array<json::Field<RoutePayload>, 2> kRouteFields = {{
    json::StringField<RoutePayload, &RoutePayload::hook_event_name>("hook_event_name"),
    PresenceField<RoutePayload, &RoutePayload::has_session_id>("sessionId"),
}};

// A tool result is copilot's own (VS Code sends tool_response instead) and outweighs any other sign.
struct ToolCallSigns {
  std::string hook_event_name;
  std::string tool_name;
  bool has_tool_response = false;
  bool has_tool_result = false;
};

constexpr std::array<json::Field<ToolCallSigns>, 4> kToolCallSignFields = {{
    json::StringField<ToolCallSigns, &ToolCallSigns::hook_event_name>("hook_event_name"),
    json::StringField<ToolCallSigns, &ToolCallSigns::tool_name>("tool_name"),
    PresenceField<ToolCallSigns, &ToolCallSigns::has_tool_response>("tool_response"),
    PresenceField<ToolCallSigns, &ToolCallSigns::has_tool_result>("tool_result"),
}};

// Copilot runs a repository's .claude/settings.json too, sending its own PascalCase payload to the
// command written there: unlike Claude Code's, and VS Code's (which reads those files as well), it
// carries a timestamp and no transcript_path.
struct ClaudeFileSigns {
  bool has_timestamp = false;
  bool has_transcript_path = false;
};

constexpr std::array<json::Field<ClaudeFileSigns>, 2> kClaudeFileSignFields = {{
    PresenceField<ClaudeFileSigns, &ClaudeFileSigns::has_timestamp>("timestamp"),
    PresenceField<ClaudeFileSigns, &ClaudeFileSigns::has_transcript_path>("transcript_path"),
}};

template <class T>
bool DecodeRoute(std::string_view payload, T& out, std::span<const json::Field<T>> fields) {
  if (payload.starts_with(kByteOrderMark)) payload.remove_prefix(kByteOrderMark.size());
  return json::Decode(payload, [&](json::Value& root) { return json::ReadFields<T>(root, out, fields); }).has_value();
}

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

bool IsVsCodeEvent(std::string_view name) { return IsOneOf(name, kVSCodeEvents); }

// The VS Code event of a payload under a lower-case command-line event: its own event name shows it.
std::optional<std::string> VscodeUnderCamelCase(std::string_view payload) {
  if (!HasObjectKey(payload, "\"hook_event_name\"")) return std::nullopt;
  RoutePayload route;
  if (!DecodeRoute<RoutePayload>(payload, route, kRouteFields) || route.has_session_id ||
      !IsVsCodeEvent(route.hook_event_name)) {
    return std::nullopt;
  }
  return std::move(route.hook_event_name);
}

// The VS Code event of a payload under a PascalCase command-line event, whose event names both
// agents share: its tool call shows it. The payload's own event name wins over the command line's.
std::optional<std::string> VscodeUnderPascalCase(std::string_view payload, std::string_view event) {
  if (!IsVsCodeEvent(event) ||
      (!HasObjectKey(payload, "\"tool_response\"") && !HasObjectKey(payload, "\"tool_name\""))) {
    return std::nullopt;
  }
  ToolCallSigns signs;
  if (!DecodeRoute<ToolCallSigns>(payload, signs, kToolCallSignFields) || signs.has_tool_result) return std::nullopt;
  if (!signs.has_tool_response && !IsOneOf(signs.tool_name, kVSCodeOnlyTools)) return std::nullopt;
  if (IsVsCodeEvent(signs.hook_event_name)) return std::move(signs.hook_event_name);
  return std::string(event);
}

// Whether a payload that came in as "claude-code" is copilot's. A Claude Code payload holds the member
// name at most nested in a tool's arguments, so it seldom costs a parse.
bool CopilotUnderClaudeCode(std::string_view payload) {
  if (!HasObjectKey(payload, "\"timestamp\"")) return false;
  ClaudeFileSigns signs;
  return DecodeRoute<ClaudeFileSigns>(payload, signs, kClaudeFileSignFields) && signs.has_timestamp &&
         !signs.has_transcript_path;
}

}  // namespace

Reidentified Reidentify(std::string tool, std::string event, std::string producer, std::string_view payload) {
  Reidentified unchanged{std::move(tool), std::move(event), std::move(producer), false};
  const std::string& ev = unchanged.event;
  if (unchanged.tool == "claude-code" && CopilotUnderClaudeCode(payload)) {
    return Reidentified{"copilot", std::move(unchanged.event), std::move(unchanged.producer), true};
  }
  if (unchanged.tool != "copilot" || ev.empty()) return unchanged;
  std::optional<std::string> vscode_event =
      ev[0] >= 'a' && ev[0] <= 'z' ? VscodeUnderCamelCase(payload) : VscodeUnderPascalCase(payload, ev);
  if (!vscode_event) return unchanged;
  return Reidentified{"vscode", std::move(*vscode_event), std::move(unchanged.producer), true};
}

}  // namespace velmor::hook
