// Helpers shared by the hook package's files; not part of its interface.
#pragma once

#include <string_view>

namespace velmor::hook {

// True when quoted_key (quotes included) occurs as an object member name: followed, after white
// space, by a colon. A text scan, not a parse.
[[nodiscard]] bool HasObjectKey(std::string_view data, std::string_view quoted_key);
[[nodiscard]] bool ForeignCursorPayload(std::string_view payload);

}  // namespace velmor::hook
