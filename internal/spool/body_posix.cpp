#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "internal/spool/body.h"

namespace velmor::spool {
namespace {

// Transparent huge pages come only in aligned 2 MiB pieces of a mapping.
constexpr std::size_t kHugePage = 2 << 20;
// The body's first bytes lie in ordinary pages: a typical event's few kilobytes take a few of them, not
// a whole huge page to be cleared.
constexpr std::size_t kSmallHead = 64 << 10;

std::size_t roundUp(std::size_t n) { return (n + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

errors::Result<Body> Body::Reserve(std::size_t capacity) {
  const std::size_t advised = roundUp(capacity);
  const std::size_t size = kSmallHead + kHugePage + advised;
  // Nothing is committed until touched: the reservation bounds the body, only what is read costs.
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) {
    const int code = errno;
    return errors::Fail(errors::Error::FromOs(static_cast<std::uint32_t>(code),
                                              "spool: reserve body: " + std::generic_category().message(code)));
  }
  char* huge = reinterpret_cast<char*>(roundUp(reinterpret_cast<std::uintptr_t>(at) + kSmallHead));
  // Refused where huge pages are off: the body then takes ordinary pages.
  ::madvise(huge, advised, MADV_HUGEPAGE);
  char* base = huge - kSmallHead;
  return Body(Mapping{at, size}, base, capacity);
}

void Body::release(Mapping mapping) {
  if (mapping.at != nullptr) ::munmap(mapping.at, mapping.size);
}

}  // namespace velmor::spool
