/*
 * Turns Copilot hook payloads into the paths a tool call touches. A payload comes in a camelCase
 * or a PascalCase form; DecodeCopilotCall reads either into one CopilotCall and maps its tool name
 * to the runtime name, so later code compares runtime names only. The tool arguments stay raw
 * until Path or Patch decodes them through ArgsText. The functions at the end fix the form and the
 * before or after side for each event.
 */
#include <array>
#include <utility>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"
#include "internal/utf8/utf8.h"

namespace velmor::diskkeys {
namespace {

struct CopilotToolEvents {
  std::string_view before;
  std::string_view after;
  CopilotForm form;
};

constexpr std::array<CopilotToolEvents, 2> kCopilotToolEvents = {{
    {"preToolUse", "postToolUse", CopilotForm::kCamelCase},
    {"PreToolUse", "PostToolUse", CopilotForm::kPascalCase},
}};

// Kept as raw JSON so that ReportedCwd can later tell null from a string.
errors::Status ReadRawCwd(json::Value& v, CopilotCall& o) { return v.ReadRaw(o.cwd); }

constexpr std::array<json::Field<CopilotCall>, 3> kCamelCaseFields = {{
    json::StringField<CopilotCall, &CopilotCall::tool_name>("toolName"),
    {"toolArgs", [](json::Value& v, CopilotCall& o) { return v.ReadRaw(o.tool_args); }},
    {"cwd", ReadRawCwd},
}};

constexpr std::array<json::Field<CopilotCall>, 3> kPascalCaseFields = {{
    json::StringField<CopilotCall, &CopilotCall::tool_name>("tool_name"),
    {"tool_input", [](json::Value& v, CopilotCall& o) { return v.ReadRaw(o.tool_args); }},
    {"cwd", ReadRawCwd},
}};

// Newer releases give the PascalCase form Claude's tool names, older ones the runtime names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kClaudeToolNames = {{
    {"Bash", "bash"},
    {"PowerShell", "powershell"},
    {"Edit", "edit"},
    {"Write", "create"},
    {"Read", "view"},
}};

struct CopilotPathArgs {
  std::string path;
};

constexpr std::array<json::Field<CopilotPathArgs>, 1> kCopilotPathFields = {{
    json::StringField<CopilotPathArgs, &CopilotPathArgs::path>("path"),
}};

// Runtime names, matched after translation: a PascalCase "Write" gets here as "create".
constexpr std::array<std::string_view, 2> kCopilotFileTools = {"create", "edit"};

PatchLists CopilotPatch(std::string_view payload, CopilotForm form) {
  const std::optional<CopilotCall> call = DecodeCopilotCall(payload, form);
  if (!call || call->tool_name != "apply_patch") return {};
  return call->Patch();
}

// An edit gives the same path before and after; only a patch has separate lists. Other tools,
// "create" and "view" among them, give nothing.
PathList CopilotRead(std::string_view payload, CopilotForm form, bool after) {
  const std::optional<CopilotCall> call = DecodeCopilotCall(payload, form);
  if (!call) return {};
  if (call->tool_name == "edit") return Single(call->Path());
  if (call->tool_name != "apply_patch") return {};
  PatchLists patch = call->Patch();
  return after ? std::move(patch.after) : std::move(patch.before);
}

}  // namespace

// Arguments may be an object or a string holding one: "{\"path\":\"a\"}" becomes {"path":"a"},
// while a bare object is only trimmed. A string that fails to decode is returned as it stands,
// quotes included.
std::string CopilotCall::ArgsText() const {
  const std::string_view trimmed = utf8::TrimSpace(tool_args);
  if (trimmed.starts_with('"')) {
    if (std::optional<std::string> text = DecodeJsonString(trimmed)) return std::move(*text);
  }
  return std::string(trimmed);
}

std::string CopilotCall::Path() const {
  CopilotPathArgs args;
  if (!DecodeInto<CopilotPathArgs>(ArgsText(), args, kCopilotPathFields)) return "";
  return std::move(args.path);
}

PatchLists CopilotCall::Patch() const {
  const std::string text = ArgsText();
  PatchLists patch = PatchPaths(text);
  // Text that yields no paths as a patch may be an object wrapping the patch, so it is unwrapped
  // and parsed once more.
  if (patch.empty() && text.starts_with('{')) patch = PatchPaths(PatchTextOf(text));
  return patch;
}

// An absent or null cwd gives an empty string, distinct from the nullopt of a value that does not
// decode.
std::optional<std::string> CopilotCall::ReportedCwd() const {
  if (cwd.empty() || cwd == "null") return std::string();
  return DecodeJsonString(cwd);
}

std::optional<CopilotCall> DecodeCopilotCall(std::string_view payload, CopilotForm form) {
  CopilotCall call;
  // The conditional needs both tables to have the same type, hence the same length.
  const std::span<const json::Field<CopilotCall>> fields =
      form == CopilotForm::kCamelCase ? kCamelCaseFields : kPascalCaseFields;
  if (!DecodeInto<CopilotCall>(StripBom(payload), call, fields)) return std::nullopt;
  if (form == CopilotForm::kPascalCase) {
    // apply_patch is named "Edit" too, told apart only by its input: the raw patch as a string.
    if (call.tool_name == "Edit" && utf8::TrimSpace(call.tool_args).starts_with('"')) {
      call.tool_name = "apply_patch";
      return call;
    }
    // Names outside the table pass unchanged, which keeps the runtime names of older releases.
    for (const auto& [claude, runtime] : kClaudeToolNames) {
      if (call.tool_name == claude) call.tool_name = runtime;
    }
  }
  return call;
}

PatchLists CopilotPatchPaths(std::string_view payload) { return CopilotPatch(payload, CopilotForm::kCamelCase); }

PatchLists CopilotPascalPatchPaths(std::string_view payload) { return CopilotPatch(payload, CopilotForm::kPascalCase); }

// Returns nullopt when the call is no create or edit, patches included; otherwise a list, whatever
// Path finds.
std::optional<PathList> CopilotFileEditPaths(std::string_view tool, std::string_view event, std::string_view payload) {
  if (tool != "copilot") return std::nullopt;
  for (const CopilotToolEvents& events : kCopilotToolEvents) {
    // The match is case-sensitive, and the event's spelling picks the payload form.
    if (event != events.before && event != events.after) continue;
    const std::optional<CopilotCall> call = DecodeCopilotCall(payload, events.form);
    if (!call || !IsOneOf(call->tool_name, kCopilotFileTools)) return std::nullopt;
    return Single(call->Path());
  }
  return std::nullopt;
}

PathList CopilotPreToolUse(std::string_view payload) {
  return CopilotRead(payload, CopilotForm::kCamelCase, /*after=*/false);
}

PathList CopilotPostToolUse(std::string_view payload) {
  return CopilotRead(payload, CopilotForm::kCamelCase, /*after=*/true);
}

PathList CopilotPascalPreToolUse(std::string_view payload) {
  return CopilotRead(payload, CopilotForm::kPascalCase, /*after=*/false);
}

PathList CopilotPascalPostToolUse(std::string_view payload) {
  return CopilotRead(payload, CopilotForm::kPascalCase, /*after=*/true);
}

}  // namespace velmor::diskkeys
