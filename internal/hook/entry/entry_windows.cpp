#include <windows.h>

#include <string>

#include "internal/hook/entry/entry.h"
#include "internal/platform/win32/win32.h"

namespace velmor::entry {

std::string WorkingDirectory() {
  std::wstring wide(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(wide.size()), wide.data());
    if (n == 0) return {};
    if (n < wide.size()) {
      wide.resize(n);
      return win32::Narrow(wide);
    }
    wide.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

}  // namespace velmor::entry
