/*
 * Joins op, name and the library's text for the errno, as in "open a/b: No such file or
 * directory", and keeps the code.
 */
#include <string>
#include <system_error>

#include "internal/platform/oserror/oserror.h"

namespace velmor::oserror {

errors::Error OsError(std::uint32_t code, std::string_view op, std::string_view name) {
  std::string text(op);
  text.append(" ").append(name).append(": ").append(std::generic_category().message(static_cast<int>(code)));
  return errors::Error::FromOs(code, std::move(text));
}

}  // namespace velmor::oserror
