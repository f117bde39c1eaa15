#include <unistd.h>

#include "internal/platform/process/process.h"

namespace velmor::process {

std::uint32_t CurrentId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace velmor::process
