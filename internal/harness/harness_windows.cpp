#include <windows.h>

#include <string>

#include "internal/harness/harness.h"
#include "internal/platform/win32/win32.h"

namespace velmor::harness {

std::string WorkingDirectory() {
  return win32::TextOf([](wchar_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
}

}  // namespace velmor::harness
