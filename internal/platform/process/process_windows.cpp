#include <windows.h>

#include "internal/platform/process/process.h"

namespace velmor::process {

std::uint32_t CurrentId() { return GetCurrentProcessId(); }

}  // namespace velmor::process
