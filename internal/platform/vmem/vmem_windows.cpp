#include <windows.h>

#include <algorithm>
#include <string>

#include "internal/platform/oserror/oserror.h"
#include "internal/platform/vmem/vmem.h"
#include "internal/platform/vmem/vmem_internal.h"

namespace velmor::vmem {
namespace {

errors::Error Refused(DWORD code, std::string_view op, std::size_t size) {
  return oserror::OsError(code, op, std::to_string(size) + " bytes");
}

// Commits [from, to) of the reservation at where spare bytes past it could be committed too.
bool CommitWithSpare(char* at, std::size_t from, std::size_t to, std::size_t spare) {
  if (VirtualAlloc(at + from, to + spare - from, MEM_COMMIT, PAGE_READWRITE) == nullptr) return false;
  if (spare > 0) VirtualFree(at + to, spare, MEM_DECOMMIT);
  return true;
}

}  // namespace

// A job's memory limit counts commit, not address space: a mapping reserves the most it may hold and
// commits in place as it grows.
bool ResizesInPlace() { return true; }

errors::Result<Mapping> Mapping::Reserve(std::size_t most, std::size_t spare) {
  const std::size_t held = RoundUp(most, kPage) + spare;
  auto* at = static_cast<char*>(VirtualAlloc(nullptr, held, MEM_RESERVE, PAGE_NOACCESS));
  if (at == nullptr) return errors::Fail(Refused(GetLastError(), "reserve", held));
  Mapping m;
  m.at_ = at;
  m.held_ = held;
  return m;
}

// Committed memory is still backed only when first touched; large pages would need a privilege a
// normal user lacks.
errors::Result<Mapping> Mapping::MapLarge(std::size_t size, std::size_t spare, std::size_t limit) {
  const std::size_t committed = RoundUp(size, kPage);
  if (!Within(committed, spare, limit)) return errors::Fail(Refused(ERROR_NOT_ENOUGH_MEMORY, "map", committed));
  auto* at = static_cast<char*>(VirtualAlloc(nullptr, committed + spare, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (at == nullptr) return errors::Fail(Refused(GetLastError(), "map", committed));
  if (spare > 0) VirtualFree(at + committed, spare, MEM_DECOMMIT);
  Mapping m;
  m.at_ = at;
  m.held_ = committed + spare;
  m.charge_ = committed;
  m.size_ = committed;
  return m;
}

errors::Status Mapping::Resize(std::size_t size, std::size_t spare, std::size_t limit) {
  const std::size_t end = RoundUp(size, kPage);
  if (!Within(end, spare, held_) || !Within(end, spare, limit)) {
    return errors::Fail(Refused(ERROR_NOT_ENOUGH_MEMORY, "commit", end));
  }
  if (end > charge_) {
    if (!CommitWithSpare(at_, charge_, end, spare)) return errors::Fail(Refused(GetLastError(), "commit", end));
    charge_ = end;
  }
  size_ = end;
  return {};
}

void Mapping::Trim(std::size_t keep) {
  const std::size_t kept = RoundUp(keep, kPage);
  if (kept < charge_) {
    VirtualFree(at_ + kept, charge_ - kept, MEM_DECOMMIT);
    charge_ = kept;
  }
  size_ = std::min(size_, kept);
}

void Mapping::Release() {
  if (at_ != nullptr) VirtualFree(at_, 0, MEM_RELEASE);
}

}  // namespace velmor::vmem
