// Only the ERROR_* codes, no call. Error::FromOs gives every error its kind from the code at this, the
// lowest layer: the platform packages that could hold the table all build on errors.
#include <winerror.h>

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
