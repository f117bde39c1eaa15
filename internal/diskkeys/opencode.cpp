#include <array>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"

namespace velmor::diskkeys {
namespace {

// The call sits under "payload", its arguments under "payload"."input"; all three levels read
// into the one flat record.
constexpr std::array<json::Field<OpenCodeCall>, 2> kOpenCodeInputFields = {{
    json::StringField<OpenCodeCall, &OpenCodeCall::path>("path"),
    json::StringField<OpenCodeCall, &OpenCodeCall::patch_text>("patchText"),
}};

constexpr std::array<json::Field<OpenCodeCall>, 3> kOpenCodePayloadFields = {{
    json::StringField<OpenCodeCall, &OpenCodeCall::tool>("tool"),
    json::StringField<OpenCodeCall, &OpenCodeCall::status>("status"),
    {"input",
     [](json::Value& v, OpenCodeCall& o) { return json::ReadFields<OpenCodeCall>(v, o, kOpenCodeInputFields); }},
}};

constexpr std::array<json::Field<OpenCodeCall>, 1> kOpenCodeCallFields = {{
    {"payload",
     [](json::Value& v, OpenCodeCall& o) { return json::ReadFields<OpenCodeCall>(v, o, kOpenCodePayloadFields); }},
}};

constexpr std::string_view kToolKey = "\"tool\"";
constexpr std::array<std::string_view, 3> kFileToolNeedles = {"\"edit\"", "\"write\"", "\"patch\""};

std::size_t skipJSONSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

bool namesOpenCodeFileTool(std::string_view payload) { return namesOpenCodeTool(payload, kFileToolNeedles); }

PathList opencodeFilePath(const OpenCodeCall& call) {
  if (call.tool != "write" && call.tool != "edit") return {};
  return single(call.path);
}

}  // namespace

bool namesOpenCodeTool(std::string_view payload, std::span<const std::string_view> names) {
  for (std::size_t at = payload.find(kToolKey); at != std::string_view::npos;
       at = payload.find(kToolKey, at + kToolKey.size())) {
    const std::size_t colon = skipJSONSpace(payload, at + kToolKey.size());
    if (colon >= payload.size() || payload[colon] != ':') continue;
    const std::string_view value = payload.substr(skipJSONSpace(payload, colon + 1));
    for (const std::string_view name : names) {
      if (value.starts_with(name)) return true;
    }
  }
  return false;
}

bool opencodeToolEvent(std::string_view event) { return event == kOpenCodeBefore || event == kOpenCodeAfter; }

std::optional<OpenCodeCall> decodeOpenCodeCall(std::string_view payload) {
  if (!namesOpenCodeFileTool(payload)) return std::nullopt;
  OpenCodeCall call;
  if (!decodeInto<OpenCodeCall>(StripBom(payload), call, kOpenCodeCallFields)) return std::nullopt;
  return call;
}

PathList opencodeTouched(const OpenCodeCall& call) {
  if (call.tool == "patch") {
    const PatchLists patch = patchPaths(call.patch_text);
    return dedupePaths({patch.after, patch.before});
  }
  return opencodeFilePath(call);
}

PathList opencodeRead(std::string_view event, const OpenCodeCall& call) {
  if (event == kOpenCodeBefore) {
    if (call.tool == "patch") return patchPaths(call.patch_text).before;
    return opencodeFilePath(call);
  }
  if (call.status == "error" || call.tool == "edit") return {};
  if (call.tool == "patch") return patchPaths(call.patch_text).after;
  if (call.tool == "write") return single(call.path);
  return {};
}

PathLists opencodePaths(std::string_view event, std::string_view payload) {
  if (!opencodeToolEvent(event)) return {};
  const std::optional<OpenCodeCall> call = decodeOpenCodeCall(payload);
  if (!call) return {};
  return {opencodeTouched(*call), opencodeRead(event, *call)};
}

PatchLists opencodePatchPaths(std::string_view payload) {
  const std::optional<OpenCodeCall> call = decodeOpenCodeCall(payload);
  if (!call || call->tool != "patch") return {};
  return patchPaths(call->patch_text);
}

std::optional<PathList> opencodeFileEditPaths(std::string_view tool, std::string_view event,
                                              std::string_view payload) {
  if (tool != "opencode" || !opencodeToolEvent(event)) return std::nullopt;
  const std::optional<OpenCodeCall> call = decodeOpenCodeCall(payload);
  if (!call || (call->tool != "write" && call->tool != "edit")) return std::nullopt;
  return single(call->path);
}

PathList opencodeBeforeExtractor(std::string_view payload) {
  const std::optional<OpenCodeCall> call = decodeOpenCodeCall(payload);
  return call ? opencodeRead(kOpenCodeBefore, *call) : PathList{};
}

PathList opencodeAfterExtractor(std::string_view payload) {
  const std::optional<OpenCodeCall> call = decodeOpenCodeCall(payload);
  return call ? opencodeRead(kOpenCodeAfter, *call) : PathList{};
}

}  // namespace velmor::diskkeys
