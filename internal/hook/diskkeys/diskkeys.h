// Per-agent knowledge of hook payloads: which paths an event touches and where they lie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::diskkeys {

// The payload without a leading UTF-8 byte-order mark and without white space around it; every
// top-level payload decode goes through it first.
[[nodiscard]] std::string_view stripBOM(std::string_view payload);

// The payload's "workspace_roots", as sent and in order; empty when the member is absent, null, or
// anything but a list of strings, or when the payload does not decode.
[[nodiscard]] std::vector<std::string> WorkspaceRoots(std::string_view payload);

}  // namespace velmor::diskkeys
