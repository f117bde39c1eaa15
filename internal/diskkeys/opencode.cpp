/*
 * Turns an opencode tool call into the file paths it touches and those that count on one side of
 * it, before or after. A byte search for a file tool's name comes first, then one decode into a
 * flat OpenCodeCall, and the decoded tool decides whether paths come from the arguments or from
 * the patch headers. The search accepts a name at any depth, so the decoded tool is tested again
 * before a path is taken. The event comes from the caller; the payload's own event member is not
 * read.
 */
#include <array>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"

namespace velmor::diskkeys {
namespace {

// The call sits under "payload", its arguments under "payload"."input"; all three levels read
// into the one flat record. "filePath" is the name current tools use; a value of another type is
// skipped rather than failing the decode, as it was before the name was read at all.
constexpr std::array<json::Field<OpenCodeCall>, 3> kOpenCodeInputFields = {{
    json::StringField<OpenCodeCall, &OpenCodeCall::path>("path"),
    {"filePath",
     [](json::Value& v, OpenCodeCall& o) {
       return v.GetType() == json::Type::kString ? v.ReadString(o.file_path) : v.Skip();
     }},
    json::StringField<OpenCodeCall, &OpenCodeCall::patch_text>("patchText"),
}};

// The tables are declared innermost first because each nested lambda names the table one level
// below it.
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
// The quotes belong to the needle: they turn a prefix test into an exact match, so "editor" does
// not pass for "edit".
constexpr std::array<std::string_view, 4> kFileToolNeedles = {"\"edit\"", "\"write\"", "\"patch\"", "\"apply_patch\""};
// "apply_patch" is the current name of the patch tool, "patch" the older one.
constexpr std::array<std::string_view, 2> kPatchTools = {"patch", "apply_patch"};

std::size_t SkipJsonSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  return i;
}

bool NamesOpenCodeFileTool(std::string_view payload) { return NamesOpenCodeTool(payload, kFileToolNeedles); }

bool IsPatchTool(const OpenCodeCall& call) { return IsOneOf(call.tool, kPatchTools); }

PathList OpencodeFilePath(const OpenCodeCall& call) {
  if (call.tool != "write" && call.tool != "edit") return {};
  return Single(call.ArgPath());
}

}  // namespace

// For {"tool" : "edit"} the search finds the key, steps over space to the colon, then over space
// to the value. Quotes inside string content are escaped, so a "tool" quoted there is not found;
// neither is a key in another letter case.
bool NamesOpenCodeTool(std::string_view payload, std::span<const std::string_view> names) {
  for (std::size_t at = payload.find(kToolKey); at != std::string_view::npos;
       at = payload.find(kToolKey, at + kToolKey.size())) {
    const std::size_t colon = SkipJsonSpace(payload, at + kToolKey.size());
    // Without a colon this "tool" is a value, not a key, so the search moves on to the next one.
    if (colon >= payload.size() || payload[colon] != ':') continue;
    const std::string_view value = payload.substr(SkipJsonSpace(payload, colon + 1));
    for (const std::string_view name : names) {
      if (value.starts_with(name)) return true;
    }
  }
  return false;
}

bool OpencodeToolEvent(std::string_view event) { return event == kOpenCodeBefore || event == kOpenCodeAfter; }

std::optional<OpenCodeCall> DecodeOpenCodeCall(std::string_view payload) {
  if (!NamesOpenCodeFileTool(payload)) return std::nullopt;
  OpenCodeCall call;
  if (!DecodeInto<OpenCodeCall>(StripBom(payload), call, kOpenCodeCallFields)) return std::nullopt;
  return call;
}

PathList OpencodeTouched(const OpenCodeCall& call) {
  if (IsPatchTool(call)) {
    const PatchLists patch = PatchPaths(call.patch_text);
    // The after list leads: a patch that moves a to b gives {b, a}, and a file updated in place,
    // being in both lists, appears once.
    return DedupePaths({patch.after, patch.before});
  }
  return OpencodeFilePath(call);
}

PathList OpencodeRead(std::string_view event, const OpenCodeCall& call) {
  if (event == kOpenCodeBefore) {
    if (IsPatchTool(call)) return PatchPaths(call.patch_text).before;
    return OpencodeFilePath(call);
  }
  // Whatever is not kOpenCodeBefore is handled as the after event, so callers must pass one of the
  // two names. A failed call or an edit yields nothing here, even though the same edit yields its
  // path before the call.
  if (call.status == "error" || call.tool == "edit") return {};
  if (IsPatchTool(call)) return PatchPaths(call.patch_text).after;
  if (call.tool == "write") return Single(call.ArgPath());
  return {};
}

PathLists OpencodePaths(std::string_view event, std::string_view payload) {
  if (!OpencodeToolEvent(event)) return {};
  const std::optional<OpenCodeCall> call = DecodeOpenCodeCall(payload);
  if (!call) return {};
  return {OpencodeTouched(*call), OpencodeRead(event, *call)};
}

PatchLists OpencodePatchPaths(std::string_view payload) {
  const std::optional<OpenCodeCall> call = DecodeOpenCodeCall(payload);
  if (!call || !IsPatchTool(*call)) return {};
  return PatchPaths(call->patch_text);
}

std::optional<PathList> OpencodeFileEditPaths(std::string_view tool, std::string_view event, std::string_view payload) {
  if (tool != "opencode" || !OpencodeToolEvent(event)) return std::nullopt;
  const std::optional<OpenCodeCall> call = DecodeOpenCodeCall(payload);
  // nullopt says this is not a write or edit call; an empty list says it is one that names no
  // path.
  if (!call || (call->tool != "write" && call->tool != "edit")) return std::nullopt;
  return OpencodeFilePath(*call);
}

PathList OpencodeBeforeExtractor(std::string_view payload) {
  const std::optional<OpenCodeCall> call = DecodeOpenCodeCall(payload);
  return call ? OpencodeRead(kOpenCodeBefore, *call) : PathList{};
}

PathList OpencodeAfterExtractor(std::string_view payload) {
  const std::optional<OpenCodeCall> call = DecodeOpenCodeCall(payload);
  return call ? OpencodeRead(kOpenCodeAfter, *call) : PathList{};
}

}  // namespace velmor::diskkeys
