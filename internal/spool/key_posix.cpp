/*
 * Gives the current process's id from getpid, as an unsigned number.
 */
#include <unistd.h>

#include "internal/spool/spool_internal.h"

namespace velmor::spool {

std::uint32_t ProcessId() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace velmor::spool
