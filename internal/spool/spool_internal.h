// Per-OS pieces of the spool package.
#pragma once

#include <cstdint>

namespace velmor::spool {

// The current process id.
std::uint32_t ProcessId();

}  // namespace velmor::spool
