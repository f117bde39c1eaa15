/*
 * Reads the environment through the wide Win32 call and returns UTF-8; a name that Widen refuses
 * gives an empty string, as an unset variable does.
 */
#include <windows.h>

#include "internal/platform/win32/win32.h"
#include "internal/runspace/runspace_internal.h"

namespace velmor::runspace {

std::string GetEnv(std::string_view name) {
  const auto wide_name = win32::Widen(name);
  if (!wide_name) return {};
  return win32::TextOf(
      [&](wchar_t* buf, DWORD size) { return GetEnvironmentVariableW(wide_name->c_str(), buf, size); });
}

std::string_view ProfileEnvVar() { return "USERPROFILE"; }

}  // namespace velmor::runspace
