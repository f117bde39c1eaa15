/*
 * Gives the current process's id straight from the Win32 call.
 */
#include <windows.h>

#include "internal/spool/spool_internal.h"

namespace velmor::spool {

std::uint32_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace velmor::spool
