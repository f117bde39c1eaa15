/*
 * Gives the POSIX side of environment lookup, with unset and empty variables looking alike.
 */
#include <cstdlib>

#include "internal/appinfo/appinfo.h"
#include "internal/appinfo/appinfo_internal.h"

namespace velmor::appinfo {

std::string getEnv(std::string_view name) {
  // getenv needs a terminating null, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string_view profileEnvVar() { return "HOME"; }

}  // namespace velmor::appinfo
