#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

#include "internal/spool/body.h"

namespace velmor::spool {
namespace {

// Transparent huge pages come only in aligned 2 MiB pieces of a mapping.
constexpr std::size_t kHugePage = 2 << 20;
// The body's first bytes lie in ordinary pages: a typical event's few kilobytes take a few of them, not
// a whole huge page to be cleared.
constexpr std::size_t kSmallHead = 64 << 10;
constexpr std::size_t kPage = 4 << 10;

std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

void* MapAnonymous(std::size_t size) {
  // Nothing is committed until touched: the reservation bounds the body, only what is read costs.
  void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return at == MAP_FAILED ? nullptr : at;
}

// Maps size bytes (a whole number of pages) where the headroom could be had too.
char* MapWithHeadroom(std::size_t size) {
  auto* at = static_cast<char*>(MapAnonymous(size + Body::kHeadroom));
  if (at != nullptr) ::munmap(at + size, Body::kHeadroom);
  return at;
}

// The mapping at, of old bytes, grown (and perhaps moved) to size bytes where the headroom could be had too.
char* RemapWithHeadroom(char* at, std::size_t old, std::size_t size) {
  void* moved = ::mremap(at, old, size + Body::kHeadroom, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  ::munmap(static_cast<char*>(moved) + size, Body::kHeadroom);
  return static_cast<char*>(moved);
}

}  // namespace

errors::Result<Body> Body::Reserve(std::size_t capacity, std::size_t ceiling) {
  Body body;
  body.ceiling_ = ceiling;
  const std::size_t advised = RoundUp(capacity, kHugePage);
  const std::size_t size = kSmallHead + kHugePage + advised;
  if (size + kHeadroom <= ceiling) {
    if (char* at = MapWithHeadroom(size); at != nullptr) {
      const auto from = reinterpret_cast<std::uintptr_t>(at);
      char* huge = at + (RoundUp(from + kSmallHead, kHugePage) - from);
      // Refused where huge pages are off: the body then takes ordinary pages.
      ::madvise(huge, advised, MADV_HUGEPAGE);
      body.held_.push_back(Mapping{at, size});
      body.base_ = huge - kSmallHead;
      body.capacity_ = capacity;
      body.taken_ = size;
      return body;
    }
  }
  // A memory limit: the event may need far less than the largest body, and grows into what it needs.
  if (!body.Take(std::min(capacity, kStartRoom))) return errors::Fail(body.ShortOf("reserve body", kStartRoom));
  return body;
}

bool Body::Take(std::size_t room) {
  const std::size_t size = RoundUp(room, kPage);
  // A room with nothing placed in it moves and grows as a whole, its pages (and what was read to them)
  // with it.
  if (!held_.empty() && size_ == 0 && held_.back().at == base_) {
    Mapping& m = held_.back();
    const bool allowed = taken_ - m.size + size + kHeadroom <= ceiling_;
    char* at = allowed ? RemapWithHeadroom(m.at, m.size, size) : nullptr;
    if (at == nullptr) {
      refused_ = allowed ? static_cast<std::uint32_t>(errno) : ENOMEM;
      return false;
    }
    taken_ = taken_ - m.size + size;
    m = Mapping{at, size};
    base_ = at;
    capacity_ = size;
    return true;
  }
  // What is placed stays: the room ends after it, and its untouched rest goes back to make room.
  if (!held_.empty()) {
    Mapping& m = held_.back();
    const auto end = reinterpret_cast<std::uintptr_t>(base_ + size_);
    char* const rest = base_ + size_ + (RoundUp(end, kPage) - end);
    if (rest < m.at + m.size) {
      const auto freed = static_cast<std::size_t>(m.at + m.size - rest);
      ::munmap(rest, freed);
      m.size -= freed;
      taken_ -= freed;
    }
    capacity_ = size_;
  }
  const bool allowed = taken_ + size + kHeadroom <= ceiling_;
  char* at = allowed ? MapWithHeadroom(size) : nullptr;
  if (at == nullptr) {
    refused_ = allowed ? static_cast<std::uint32_t>(errno) : ENOMEM;
    return false;
  }
  held_.push_back(Mapping{at, size});
  taken_ += size;
  base_ = at;
  capacity_ = size;
  size_ = 0;
  return true;
}

errors::Error Body::ShortOf(std::string_view step, std::size_t room) const {
  const int code = refused_ != 0 ? static_cast<int>(refused_) : ENOMEM;
  return errors::Error::FromOs(static_cast<std::uint32_t>(code),
                               "spool: " + std::string(step) + ": no memory for " + std::to_string(room) +
                                   " bytes: " + std::generic_category().message(code));
}

void Body::release(Mapping mapping) {
  if (mapping.at != nullptr) ::munmap(mapping.at, mapping.size);
}

}  // namespace velmor::spool
