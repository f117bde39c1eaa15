/*
 * Names the operating system the build targets, with "posix" as fallback.
 */
#include "internal/hook/shellrepos.h"

namespace velmor::hook {

std::string_view targetOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(__linux__)
  return "linux";
#else
  return "posix";
#endif
}

}  // namespace velmor::hook
