/*
 * Reads the environment through getenv; an unset variable and an empty one both give an empty
 * string.
 */
#include <cstdlib>

#include "internal/runspace/runspace_internal.h"

namespace velmor::runspace {

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

std::string_view ProfileEnvVar() { return "HOME"; }

}  // namespace velmor::runspace
