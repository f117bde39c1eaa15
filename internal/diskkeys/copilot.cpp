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

errors::Status readRawCwd(json::Value& v, CopilotCall& o) { return v.ReadRaw(o.cwd); }

constexpr std::array<json::Field<CopilotCall>, 3> kCamelCaseFields = {{
    json::StringField<CopilotCall, &CopilotCall::tool_name>("toolName"),
    {"toolArgs", [](json::Value& v, CopilotCall& o) { return v.ReadRaw(o.tool_args); }},
    {"cwd", readRawCwd},
}};

constexpr std::array<json::Field<CopilotCall>, 3> kPascalCaseFields = {{
    json::StringField<CopilotCall, &CopilotCall::tool_name>("tool_name"),
    {"tool_input", [](json::Value& v, CopilotCall& o) { return v.ReadRaw(o.tool_args); }},
    {"cwd", readRawCwd},
}};

// Newer releases give the PascalCase form Claude's tool names, older ones the runtime names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kClaudeToolNames = {{
    {"Bash", "bash"}, {"PowerShell", "powershell"}, {"Edit", "edit"}, {"Write", "create"}, {"Read", "view"},
}};

struct CopilotPathArgs {
  std::string path;
};

constexpr std::array<json::Field<CopilotPathArgs>, 1> kCopilotPathFields = {{
    json::StringField<CopilotPathArgs, &CopilotPathArgs::path>("path"),
}};

constexpr std::array<std::string_view, 2> kCopilotFileTools = {"create", "edit"};

PatchLists copilotPatch(std::string_view payload, CopilotForm form) {
  const std::optional<CopilotCall> call = decodeCopilotCall(payload, form);
  if (!call || call->tool_name != "apply_patch") return {};
  return call->patch();
}

PathList copilotRead(std::string_view payload, CopilotForm form, bool after) {
  const std::optional<CopilotCall> call = decodeCopilotCall(payload, form);
  if (!call) return {};
  if (call->tool_name == "edit") return single(call->path());
  if (call->tool_name != "apply_patch") return {};
  PatchLists patch = call->patch();
  return after ? std::move(patch.after) : std::move(patch.before);
}

}  // namespace

std::string CopilotCall::ArgsText() const {
  const std::string_view trimmed = utf8::TrimSpace(tool_args);
  if (trimmed.starts_with('"')) {
    if (std::optional<std::string> text = decodeJsonString(trimmed)) return std::move(*text);
  }
  return std::string(trimmed);
}

std::string CopilotCall::path() const {
  CopilotPathArgs args;
  if (!decodeInto<CopilotPathArgs>(ArgsText(), args, kCopilotPathFields)) return "";
  return std::move(args.path);
}

PatchLists CopilotCall::patch() const {
  const std::string text = ArgsText();
  PatchLists patch = patchPaths(text);
  if (patch.empty() && text.starts_with('{')) patch = patchPaths(patchInput(text));
  return patch;
}

std::optional<std::string> CopilotCall::reportedCwd() const {
  if (cwd.empty() || cwd == "null") return std::string();
  return decodeJsonString(cwd);
}

std::optional<CopilotCall> decodeCopilotCall(std::string_view payload, CopilotForm form) {
  CopilotCall call;
  const std::span<const json::Field<CopilotCall>> fields =
      form == CopilotForm::kCamelCase ? kCamelCaseFields : kPascalCaseFields;
  if (!decodeInto<CopilotCall>(StripBom(payload), call, fields)) return std::nullopt;
  if (form == CopilotForm::kPascalCase) {
    // apply_patch is named "Edit" too, told apart only by its input: the raw patch as a string.
    if (call.tool_name == "Edit" && utf8::TrimSpace(call.tool_args).starts_with('"')) {
      call.tool_name = "apply_patch";
      return call;
    }
    for (const auto& [claude, runtime] : kClaudeToolNames) {
      if (call.tool_name == claude) call.tool_name = runtime;
    }
  }
  return call;
}

PatchLists copilotPatchPaths(std::string_view payload) { return copilotPatch(payload, CopilotForm::kCamelCase); }

PatchLists copilotPascalPatchPaths(std::string_view payload) {
  return copilotPatch(payload, CopilotForm::kPascalCase);
}

std::optional<PathList> copilotFileEditPaths(std::string_view tool, std::string_view event,
                                             std::string_view payload) {
  if (tool != "copilot") return std::nullopt;
  for (const CopilotToolEvents& events : kCopilotToolEvents) {
    if (event != events.before && event != events.after) continue;
    const std::optional<CopilotCall> call = decodeCopilotCall(payload, events.form);
    if (!call || !isOneOf(call->tool_name, kCopilotFileTools)) return std::nullopt;
    return single(call->path());
  }
  return std::nullopt;
}

PathList copilotPreToolUse(std::string_view payload) {
  return copilotRead(payload, CopilotForm::kCamelCase, /*after=*/false);
}

PathList copilotPostToolUse(std::string_view payload) {
  return copilotRead(payload, CopilotForm::kCamelCase, /*after=*/true);
}

PathList copilotPascalPreToolUse(std::string_view payload) {
  return copilotRead(payload, CopilotForm::kPascalCase, /*after=*/false);
}

PathList copilotPascalPostToolUse(std::string_view payload) {
  return copilotRead(payload, CopilotForm::kPascalCase, /*after=*/true);
}

}  // namespace velmor::diskkeys
