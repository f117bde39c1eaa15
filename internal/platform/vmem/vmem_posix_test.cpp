#include <sys/mman.h>

#include <cstdint>

#include "internal/platform/vmem/vmem_testing.h"

namespace velmor::vmem {

bool Usable(const char* at) {
  const auto page = reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{4095};
  unsigned char resident = 0;
  // Fails with ENOMEM where nothing is mapped.
  return ::mincore(reinterpret_cast<void*>(page), 1, &resident) == 0;
}

}  // namespace velmor::vmem
