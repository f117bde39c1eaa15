#include <windows.h>

#include "internal/appinfo/appinfo.h"
#include "internal/appinfo/appinfo_internal.h"
#include "internal/platform/win32/win32.h"

namespace velmor::appinfo {

Os ThisOs() { return Os::kWindows; }

std::string getEnv(std::string_view name) {
  const auto wide_name = win32::Widen(name);
  if (!wide_name) return {};
  std::wstring value(MAX_PATH, L'\0');
  // The variable may grow between the calls; the loop stops once a read fits.
  for (;;) {
    const DWORD size = GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) return {};
    if (size < value.size()) {
      value.resize(size);
      return win32::Narrow(value);
    }
    value.resize(size);
  }
}

std::string_view profileEnvVar() { return "USERPROFILE"; }

}  // namespace velmor::appinfo
