#include <windows.h>

#include "internal/testutil/files.h"

namespace velmor::testutil {

// Wine's ntdll exports its version; Windows' never does.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace velmor::testutil
