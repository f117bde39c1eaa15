#include <windows.h>

#include "internal/platform/win32/win32.h"
#include "internal/spool/body.h"

namespace velmor::spool {

// Committed memory is still backed only when first touched; large pages would need a privilege a
// normal user lacks.
errors::Result<Body> Body::Reserve(std::size_t capacity) {
  void* at = VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (at == nullptr) return errors::Fail(win32::SystemError(GetLastError()).Wrap("spool: reserve body"));
  return Body(Mapping{at, capacity}, static_cast<char*>(at), capacity);
}

void Body::release(Mapping mapping) {
  if (mapping.at != nullptr) VirtualFree(mapping.at, 0, MEM_RELEASE);
}

}  // namespace velmor::spool
