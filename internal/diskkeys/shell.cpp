/*
 * Extracts the shell command, its directories and a few flags from an agent's hook payload as a
 * ShellCall, or gives nothing when the call is not a shell call. ShellCallFor picks the payload's
 * shape from the exact agent and event names, searches the raw bytes for a tool name, and only
 * then decodes. Copilot and opencode nest their members differently and have decoders of their
 * own; the other agents share one decoder driven by a table. Each decoder checks the tool name
 * again where the shape demands one, and rejects an empty command.
 */
#include <array>
#include <span>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"

namespace velmor::diskkeys {
namespace {

// How one agent's generic tool call names its shell tool.
struct ShellShape {
  std::string_view tool;
  std::string_view event;
  std::span<const std::string_view> needles;     // byte search on the raw payload, quotes included
  std::span<const std::string_view> tool_names;  // empty: any tool_name, an absent one included
  // Copied into the resulting ShellCall as it stands; nothing in the payload changes it.
  bool native_shell;
};

// Needles carry quotes because they are matched against raw JSON; the matching names lack them
// because they are compared with the decoded tool_name. A tool added to one array must be added to
// the other.
constexpr std::array<std::string_view, 3> kClaudeNeedles = {"\"Bash\"", "\"PowerShell\"", "\"Monitor\""};
constexpr std::array<std::string_view, 3> kClaudeTools = {"Bash", "PowerShell", "Monitor"};
constexpr std::array<std::string_view, 1> kCodexNeedles = {"\"Bash\""};
constexpr std::array<std::string_view, 1> kCodexTools = {"Bash"};
constexpr std::array<std::string_view, 1> kVSCodeNeedles = {"\"run_in_terminal\""};
constexpr std::array<std::string_view, 1> kVSCodeTools = {"run_in_terminal"};
// This event need not name a tool, so the search looks for the member that holds the command. It
// is case-exact: a payload with only "Command" is turned away before the decode.
constexpr std::array<std::string_view, 1> kCursorShellExecutionNeedles = {"\"command\""};
constexpr std::array<std::string_view, 1> kCursorNeedles = {"\"Shell\""};
constexpr std::array<std::string_view, 1> kCursorTools = {"Shell"};

// Rows are matched on agent and event together, letter case included: cursor says "preToolUse"
// where the others say "PreToolUse". An empty tool_names switches off the name check for that row.
constexpr std::array<ShellShape, 5> kShellShapes = {{
    {"claude-code", "PreToolUse", kClaudeNeedles, kClaudeTools, false},
    {"codex", "PreToolUse", kCodexNeedles, kCodexTools, true},
    {"vscode", "PreToolUse", kVSCodeNeedles, kVSCodeTools, true},
    {"cursor", "beforeShellExecution", kCursorShellExecutionNeedles, {}, true},
    {"cursor", "preToolUse", kCursorNeedles, kCursorTools, true},
}};

// The PascalCase form may carry Claude's names for the shell tools.
struct CopilotShellShape {
  std::string_view event;
  CopilotForm form;
  std::span<const std::string_view> needles;
};

constexpr std::array<std::string_view, 2> kCopilotNeedles = {"\"bash\"", "\"powershell\""};
// Claude's spellings are needed only in this search. DecodeCopilotCall yields the runtime name for
// either form, so the later check compares with "bash" and "powershell" alone.
constexpr std::array<std::string_view, 4> kCopilotPascalCaseNeedles = {"\"bash\"", "\"powershell\"", "\"Bash\"",
                                                                       "\"PowerShell\""};
constexpr std::array<CopilotShellShape, 2> kCopilotShellShapes = {{
    {"preToolUse", CopilotForm::kCamelCase, kCopilotNeedles},
    {"PreToolUse", CopilotForm::kPascalCase, kCopilotPascalCaseNeedles},
}};
// "bash" is the name current releases give the shell tool.
constexpr std::array<std::string_view, 2> kOpenCodeShellNeedles = {"\"shell\"", "\"bash\""};
constexpr std::array<std::string_view, 2> kOpenCodeShellTools = {"shell", "bash"};

// Top-level and nested members stay apart because their precedence differs: the nested command
// wins over the outer one, but the outer cwd wins over the nested one.
struct ShellPayload {
  std::string tool_name;
  std::string command;
  std::string cwd;
  std::string input_command;  // tool_input.command
  std::string input_cwd;      // tool_input.cwd
  std::vector<std::string> workspace_roots;
};

constexpr std::array<json::Field<ShellPayload>, 2> kShellInputFields = {{
    json::StringField<ShellPayload, &ShellPayload::input_command>("command"),
    json::StringField<ShellPayload, &ShellPayload::input_cwd>("cwd"),
}};

constexpr std::array<json::Field<ShellPayload>, 5> kShellPayloadFields = {{
    json::StringField<ShellPayload, &ShellPayload::tool_name>("tool_name"),
    json::StringField<ShellPayload, &ShellPayload::command>("command"),
    json::StringField<ShellPayload, &ShellPayload::cwd>("cwd"),
    {"tool_input",
     [](json::Value& v, ShellPayload& o) { return json::ReadFields<ShellPayload>(v, o, kShellInputFields); }},
    {"workspace_roots",
     [](json::Value& v, ShellPayload& o) -> errors::Status {
       // A null is skipped without touching the list, while a number or other non-array value goes
       // on to ReadArray.
       if (v.GetType() == json::Type::kNull) return v.Skip();
       o.workspace_roots.clear();  // a repeated member replaces the earlier one
       return v.ReadArray([&](json::Value& element) {
         // The slot is added before the read, so a failed element leaves an extra entry behind;
         // that does no harm because the failure ends the decode and the record is dropped.
         o.workspace_roots.emplace_back();
         return element.ReadString(o.workspace_roots.back());
       });
     }},
}};

struct CopilotShellArgs {
  std::string command;
};

constexpr std::array<json::Field<CopilotShellArgs>, 1> kCopilotShellArgsFields = {{
    json::StringField<CopilotShellArgs, &CopilotShellArgs::command>("command"),
}};

// cwd at the top, the call under "payload", its arguments under "payload"."input".
struct OpenCodeShellCall {
  std::string cwd;
  std::string tool;
  std::string command;
  // Kept apart from cwd and handed on unjoined, so a relative "sub" reaches the caller as "sub".
  std::string workdir;
};

constexpr std::array<json::Field<OpenCodeShellCall>, 2> kOpenCodeShellInputFields = {{
    json::StringField<OpenCodeShellCall, &OpenCodeShellCall::command>("command"),
    json::StringField<OpenCodeShellCall, &OpenCodeShellCall::workdir>("workdir"),
}};

constexpr std::array<json::Field<OpenCodeShellCall>, 2> kOpenCodeShellPayloadFields = {{
    json::StringField<OpenCodeShellCall, &OpenCodeShellCall::tool>("tool"),
    {"input",
     [](json::Value& v, OpenCodeShellCall& o) {
       return json::ReadFields<OpenCodeShellCall>(v, o, kOpenCodeShellInputFields);
     }},
}};

constexpr std::array<json::Field<OpenCodeShellCall>, 2> kOpenCodeShellFields = {{
    json::StringField<OpenCodeShellCall, &OpenCodeShellCall::cwd>("cwd"),
    {"payload",
     [](json::Value& v, OpenCodeShellCall& o) {
       return json::ReadFields<OpenCodeShellCall>(v, o, kOpenCodeShellPayloadFields);
     }},
}};

// The pointer refers to a constexpr table with static storage, so it stays valid after the call;
// nullptr means no row fits.
const ShellShape* ShellShapeFor(std::string_view tool, std::string_view event) {
  for (const ShellShape& shape : kShellShapes) {
    if (shape.tool == tool && shape.event == event) return &shape;
  }
  return nullptr;
}

bool ContainsAny(std::string_view payload, std::span<const std::string_view> needles) {
  for (const std::string_view needle : needles) {
    if (payload.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

std::optional<ShellCall> DecodeShellCall(std::string_view payload, const ShellShape& shape) {
  ShellPayload p;
  if (!DecodeInto<ShellPayload>(StripBom(payload), p, kShellPayloadFields)) return std::nullopt;
  // The needle may have matched file content or another member, so the decoded name decides. A
  // Write call whose content is "Bash" ends here.
  if (!shape.tool_names.empty() && !IsOneOf(p.tool_name, shape.tool_names)) return std::nullopt;
  ShellCall call;
  // With "command":"outer" on top and "inner" in tool_input this gives "inner"; an empty nested
  // command falls back to "outer".
  call.command = FirstNonEmpty({p.input_command, p.command});
  if (call.command.empty()) return std::nullopt;
  call.cwd = FirstNonEmpty({p.cwd, p.input_cwd});
  call.workspace_roots = std::move(p.workspace_roots);
  // Taken from the name even where the shape accepts any tool_name, so a cursor
  // beforeShellExecution call can set it too.
  call.powershell_tool = p.tool_name == "PowerShell";
  call.native_shell = shape.native_shell;
  return call;
}

std::optional<ShellCall> CopilotShellCall(std::string_view payload, CopilotForm form) {
  const std::optional<CopilotCall> p = DecodeCopilotCall(payload, form);
  if (!p || (p->tool_name != "bash" && p->tool_name != "powershell")) return std::nullopt;
  std::optional<std::string> cwd = p->ReportedCwd();
  CopilotShellArgs args;
  // An absent or null cwd arrives as "" and passes; a cwd of another type gives no value and
  // rejects the call. ArgsText lets the same field table read arguments sent as an object or as a
  // JSON string.
  if (!cwd || !DecodeInto<CopilotShellArgs>(p->ArgsText(), args, kCopilotShellArgsFields) || args.command.empty()) {
    return std::nullopt;
  }
  ShellCall call;
  call.command = std::move(args.command);
  call.cwd = std::move(*cwd);
  call.powershell_tool = p->tool_name == "powershell";
  return call;
}

std::optional<ShellCall> OpencodeShellCall(std::string_view payload) {
  OpenCodeShellCall p;
  if (!DecodeInto<OpenCodeShellCall>(StripBom(payload), p, kOpenCodeShellFields)) return std::nullopt;
  // The search may have matched a "tool" key nested in the arguments; only "payload"."tool" counts
  // here.
  if (!IsOneOf(p.tool, kOpenCodeShellTools) || p.command.empty()) return std::nullopt;
  ShellCall call;
  call.command = std::move(p.command);
  call.cwd = std::move(p.cwd);
  call.workdir = std::move(p.workdir);
  call.native_shell = true;
  call.same_tree = true;
  return call;
}

}  // namespace

std::optional<ShellCall> ShellCallFor(std::string_view tool, std::string_view event, std::string_view payload) {
  // The byte searches run on the raw payload so that most calls, which are not shell calls, cost no
  // decode; they may accept a needle found anywhere, which the decode then rejects.
  if (tool == "copilot") {
    for (const CopilotShellShape& shape : kCopilotShellShapes) {
      // Event case selects the form, so the names must match exactly. An event with no row, such
      // as "postToolUse", falls through to the table below, which has no copilot row, and gives
      // nothing.
      if (shape.event != event) continue;
      if (!ContainsAny(payload, shape.needles)) return std::nullopt;
      return CopilotShellCall(payload, shape.form);
    }
  }
  if (tool == "opencode" && event == kOpenCodeBefore) {
    if (!NamesOpenCodeTool(payload, kOpenCodeShellNeedles)) return std::nullopt;
    return OpencodeShellCall(payload);
  }
  const ShellShape* shape = ShellShapeFor(tool, event);
  if (shape == nullptr || !ContainsAny(payload, shape->needles)) return std::nullopt;
  return DecodeShellCall(payload, *shape);
}

}  // namespace velmor::diskkeys
