#include <windows.h>

#include "internal/platform/osfs/osfs_internal.h"

namespace velmor::osfs {

bool IsPlatformTransientLock(const errors::Error& error) {
  const auto code = PlatformWin32ErrorOf(error);
  if (!code) return false;
  switch (*code) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    // A replacing rename onto a file another process has open without delete sharing fails this way.
    case ERROR_ACCESS_DENIED:
    case ERROR_DELETE_PENDING:
      return true;
    default:
      return false;
  }
}

std::optional<std::uint32_t> PlatformWin32ErrorOf(const errors::Error& error) { return error.OsCode(); }

}  // namespace velmor::osfs
