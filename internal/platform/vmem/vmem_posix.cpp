#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "internal/platform/oserror/oserror.h"
#include "internal/platform/vmem/vmem.h"
#include "internal/platform/vmem/vmem_internal.h"

namespace velmor::vmem {
namespace {

// Transparent huge pages come only in aligned 2 MiB pieces of a mapping.
constexpr std::size_t kHugePage = 2 << 20;
// A large mapping's first bytes lie in ordinary pages: a buffer that gets only a few kilobytes takes a
// few of them, not a whole huge page to be cleared.
constexpr std::size_t kSmallHead = 64 << 10;

errors::Error Refused(int code, std::string_view op, std::size_t size) {
  return oserror::OsError(static_cast<std::uint32_t>(code), op, std::to_string(size) + " bytes");
}

// Maps size bytes (a whole number of pages) where spare bytes more could be had too; nullptr, with
// errno set, when they cannot.
char* MapWithSpare(std::size_t size, std::size_t spare) {
  // Nothing is committed until touched: the mapping bounds the buffer, only what is written costs.
  void* at = ::mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return nullptr;
  if (spare > 0) ::munmap(static_cast<char*>(at) + size, spare);
  return static_cast<char*>(at);
}

}  // namespace

bool ResizesInPlace() { return false; }

errors::Result<Mapping> Mapping::Reserve(std::size_t /*most*/, std::size_t /*spare*/) { return Mapping(); }

errors::Result<Mapping> Mapping::MapLarge(std::size_t size, std::size_t spare, std::size_t limit) {
  const std::size_t advised = RoundUp(size, kHugePage);
  const std::size_t held = kSmallHead + kHugePage + advised;
  if (!Within(held, spare, limit)) return errors::Fail(Refused(ENOMEM, "map", held));
  char* at = MapWithSpare(held, spare);
  if (at == nullptr) return errors::Fail(Refused(errno, "map", held));
  const auto from = reinterpret_cast<std::uintptr_t>(at);
  char* huge = at + (RoundUp(from + kSmallHead, kHugePage) - from);
  // Refused where huge pages are off: the mapping then takes ordinary pages.
  ::madvise(huge, advised, MADV_HUGEPAGE);
  Mapping m;
  m.at_ = at;
  m.held_ = held;
  m.charge_ = held;
  m.lead_ = static_cast<std::size_t>(huge - kSmallHead - at);
  m.size_ = held - m.lead_;
  return m;
}

errors::Status Mapping::Resize(std::size_t size, std::size_t spare, std::size_t limit) {
  const std::size_t held = lead_ + RoundUp(size, kPage);
  if (!Within(held, spare, limit)) return errors::Fail(Refused(ENOMEM, "map", held));
  char* at = nullptr;
  if (at_ == nullptr) {
    at = MapWithSpare(held, spare);
    if (at == nullptr) return errors::Fail(Refused(errno, "map", held));
  } else {
    void* moved = ::mremap(at_, held_, held + spare, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return errors::Fail(Refused(errno, "remap", held));
    at = static_cast<char*>(moved);
    if (spare > 0) ::munmap(at + held, spare);
  }
  at_ = at;
  held_ = held;
  charge_ = held;
  size_ = held - lead_;
  return {};
}

void Mapping::Trim(std::size_t keep) {
  const std::size_t kept = lead_ + RoundUp(keep, kPage);
  if (kept >= held_) return;
  if (kept == 0) {
    *this = Mapping();
    return;
  }
  ::munmap(at_ + kept, held_ - kept);
  held_ = kept;
  charge_ = kept;
  size_ = kept - lead_;
}

void Mapping::Release() {
  if (at_ != nullptr) ::munmap(at_, held_);
}

}  // namespace velmor::vmem
