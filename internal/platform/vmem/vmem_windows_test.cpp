/*
 * Asks VirtualQuery for the page's state, so reserved but uncommitted memory counts as unusable.
 */
#include <windows.h>

#include "internal/platform/vmem/vmem_testing.h"

namespace velmor::vmem {

bool Usable(const char* at) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(at, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT;
}

}  // namespace velmor::vmem
