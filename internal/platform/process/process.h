// The running process, as the system names it.
#pragma once

#include <cstdint>

namespace velmor::process {

// The current process id.
[[nodiscard]] std::uint32_t CurrentId();

}  // namespace velmor::process
