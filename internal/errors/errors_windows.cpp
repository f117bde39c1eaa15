#include <windows.h>

#include "internal/errors/errors.h"

namespace velmor::errors {

ErrorKind KindOfOsCode(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorKind::kNotExist;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorKind::kSharingViolation;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace velmor::errors
