#include <windows.h>

#include <algorithm>
#include <string>

#include "internal/platform/win32/win32.h"
#include "internal/spool/body.h"

namespace velmor::spool {
namespace {

constexpr std::size_t kPage = 4 << 10;

std::size_t RoundUp(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }

// Commits [from, to) of the reservation at where the headroom past it could be committed too.
bool CommitWithHeadroom(char* at, std::size_t from, std::size_t to) {
  if (VirtualAlloc(at + from, to + Body::kHeadroom - from, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  VirtualFree(at + to, Body::kHeadroom, MEM_DECOMMIT);
  return true;
}

}  // namespace

// Committed memory is still backed only when first touched; large pages would need a privilege a
// normal user lacks. A job's memory limit counts commit, not address space: the whole body is reserved
// and, where the limit refuses it all, committed in place as the event turns out to need it.
errors::Result<Body> Body::Reserve(std::size_t capacity, std::size_t ceiling) {
  Body body;
  body.ceiling_ = ceiling;
  const std::size_t size = RoundUp(capacity);
  if (size + kHeadroom <= ceiling) {
    if (auto* at =
            static_cast<char*>(VirtualAlloc(nullptr, size + kHeadroom, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        at != nullptr) {
      VirtualFree(at + size, kHeadroom, MEM_DECOMMIT);
      body.held_.push_back(Mapping{at, size + kHeadroom});
      body.base_ = at;
      body.capacity_ = capacity;
      body.taken_ = size;
      return body;
    }
  }
  auto* at = static_cast<char*>(VirtualAlloc(nullptr, size + kHeadroom, MEM_RESERVE, PAGE_NOACCESS));
  if (at == nullptr) {
    body.refused_ = GetLastError();
    return errors::Fail(body.ShortOf("reserve body", capacity));
  }
  body.held_.push_back(Mapping{at, size + kHeadroom});
  body.base_ = at;
  if (!body.Take(std::min(capacity, kStartRoom))) return errors::Fail(body.ShortOf("reserve body", kStartRoom));
  return body;
}

bool Body::Take(std::size_t room) {
  const Mapping& m = held_.back();
  const std::size_t end = RoundUp(size_ + room);
  if (end + kHeadroom > m.size || end + kHeadroom > ceiling_) {
    refused_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (end > taken_) {
    if (!CommitWithHeadroom(m.at, taken_, end)) {
      refused_ = GetLastError();
      return false;
    }
    taken_ = end;
  }
  capacity_ = end;
  return true;
}

errors::Error Body::ShortOf(std::string_view step, std::size_t room) const {
  const DWORD code = refused_ != 0 ? refused_ : ERROR_NOT_ENOUGH_MEMORY;
  return win32::SystemError(code).Wrap("spool: " + std::string(step) + ": no memory for " + std::to_string(room) +
                                       " bytes");
}

void Body::release(Mapping mapping) {
  if (mapping.at != nullptr) VirtualFree(mapping.at, 0, MEM_RELEASE);
}

}  // namespace velmor::spool
