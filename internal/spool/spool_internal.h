// Per-OS pieces of the spool package.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::spool {

// The current process id.
std::uint32_t ProcessId();

// Appends one byte to the file at path, creating it owner-only; false when that fails.
[[nodiscard]] bool AppendByte(const std::string& path, char byte);

// Creates the file at path owner-only, or dates an existing one now; false when that fails.
[[nodiscard]] bool TouchFile(const std::string& path);

}  // namespace velmor::spool
