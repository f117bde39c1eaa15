#include <array>

#include "internal/hook/hook.h"
#include "internal/hook/hook_internal.h"
#include "internal/json/reader.h"

namespace velmor::hook {
namespace {

// Event names by which a payload that came in as "copilot" shows it is VS Code's.
constexpr std::array<std::string_view, 8> kVSCodeEvents = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "SubagentStart", "SubagentStop", "Stop",
    "PreCompact",
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct RoutePayload {
  std::string hook_event_name;
  bool has_session_id = false;
};

constexpr std::array<json::Field<RoutePayload>, 2> kRouteFields = {{
    json::StringField<RoutePayload, &RoutePayload::hook_event_name>("hook_event_name"),
    {"sessionId",
     [](json::Value& v, RoutePayload& o) {
       o.has_session_id = true;
       return v.Skip();
     }},
}};

}  // namespace

Reidentified Reidentify(std::string tool, std::string event, std::string producer, std::string_view payload) {
  Reidentified unchanged{std::move(tool), std::move(event), std::move(producer), false};
  const std::string& ev = unchanged.event;
  if (unchanged.tool != "copilot" || ev.empty() || ev[0] < 'a' || ev[0] > 'z' ||
      !hasObjectKey(payload, "\"hook_event_name\"")) {
    return unchanged;
  }
  if (payload.starts_with(kByteOrderMark)) payload.remove_prefix(kByteOrderMark.size());
  RoutePayload route;
  const errors::Status s = json::Decode(payload, [&](json::Value& root) {
    return json::ReadFields<RoutePayload>(root, route, kRouteFields);
  });
  if (!s || route.has_session_id) return unchanged;
  for (const std::string_view name : kVSCodeEvents) {
    if (route.hook_event_name == name) {
      return Reidentified{"vscode", std::string(name), std::move(unchanged.producer), true};
    }
  }
  return unchanged;
}

}  // namespace velmor::hook
