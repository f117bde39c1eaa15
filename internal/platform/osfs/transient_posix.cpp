#include "internal/platform/osfs/osfs_internal.h"

namespace velmor::osfs {

// Codes here are errno values, never Windows codes, so neither question has a platform answer.

bool IsPlatformTransientLock(const errors::Error&) { return false; }

std::optional<std::uint32_t> PlatformWin32ErrorOf(const errors::Error&) { return std::nullopt; }

}  // namespace velmor::osfs
