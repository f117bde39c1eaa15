/*
 * Lets win32::SystemError turn the code into an error, then puts "<op> <name>" in front by
 * wrapping it.
 */
#include <string>

#include "internal/platform/oserror/oserror.h"
#include "internal/platform/win32/win32.h"

namespace velmor::oserror {

errors::Error OsError(std::uint32_t code, std::string_view op, std::string_view name) {
  return win32::SystemError(code).Wrap(std::string(op) + " " + std::string(name));
}

}  // namespace velmor::oserror
