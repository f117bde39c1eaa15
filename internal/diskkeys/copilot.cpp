#include <array>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"
#include "internal/utf8/utf8.h"

namespace velmor::diskkeys {
namespace {

constexpr std::array<json::Field<CopilotCall>, 2> kCopilotCallFields = {{
    json::StringField<CopilotCall, &CopilotCall::tool_name>("toolName"),
    {"toolArgs", [](json::Value& v, CopilotCall& o) { return v.ReadRaw(o.tool_args); }},
}};

struct CopilotPathArgs {
  std::string path;
};

constexpr std::array<json::Field<CopilotPathArgs>, 1> kCopilotPathFields = {{
    json::StringField<CopilotPathArgs, &CopilotPathArgs::path>("path"),
}};

constexpr std::array<std::string_view, 2> kCopilotFileTools = {"create", "edit"};

PathList copilotRead(std::string_view payload, bool after) {
  const std::optional<CopilotCall> call = decodeCopilotCall(payload);
  if (!call) return {};
  if (call->tool_name == "edit") return single(call->path());
  if (call->tool_name != "apply_patch") return {};
  PatchLists patch = patchPaths(call->ArgsText());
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

std::optional<CopilotCall> decodeCopilotCall(std::string_view payload) {
  CopilotCall call;
  if (!decodeInto<CopilotCall>(StripBom(payload), call, kCopilotCallFields)) return std::nullopt;
  return call;
}

PatchLists copilotPatchPaths(std::string_view payload) {
  const std::optional<CopilotCall> call = decodeCopilotCall(payload);
  if (!call || call->tool_name != "apply_patch") return {};
  return patchPaths(call->ArgsText());
}

std::optional<PathList> copilotFileEditPaths(std::string_view tool, std::string_view event,
                                             std::string_view payload) {
  if (tool != "copilot" || (event != "preToolUse" && event != "postToolUse")) return std::nullopt;
  const std::optional<CopilotCall> call = decodeCopilotCall(payload);
  if (!call || !isOneOf(call->tool_name, kCopilotFileTools)) return std::nullopt;
  return single(call->path());
}

PathList copilotPreToolUse(std::string_view payload) { return copilotRead(payload, /*after=*/false); }

PathList copilotPostToolUse(std::string_view payload) { return copilotRead(payload, /*after=*/true); }

}  // namespace velmor::diskkeys
