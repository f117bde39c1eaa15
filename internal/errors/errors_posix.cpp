/*
 * Maps errno values to error kinds; a code not listed becomes kOther.
 */
#include <cerrno>

#include "internal/errors/errors.h"

namespace velmor::errors {

ErrorKind KindOfOsCode(std::uint32_t code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNotExist;
    default:
      return ErrorKind::kOther;
  }
}

}  // namespace velmor::errors
