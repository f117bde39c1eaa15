#include <windows.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "internal/harness/harness.h"
#include "internal/harness/harness_internal.h"
#include "internal/platform/win32/win32.h"

namespace velmor::harness {

void SilenceFailureDialogs() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // The system's msvcrt shows abort's message in a box for a GUI process unless told to write it.
  _set_error_mode(_OUT_TO_STDERR);
  // Newer runtimes also ask Windows Error Reporting; msvcrt.dll may lack the switch, so it is looked up.
  using SetAbortBehavior = unsigned(__cdecl*)(unsigned, unsigned);
  if (const HMODULE crt = GetModuleHandleW(L"msvcrt.dll"); crt != nullptr) {
    if (const auto set =
            reinterpret_cast<SetAbortBehavior>(reinterpret_cast<void*>(GetProcAddress(crt, "_set_abort_behavior")));
        set != nullptr) {
      set(0, _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
    }
  }
}

// A thread's stack is reserved address space, and a job's memory limit counts only what is committed of it.
bool StartThread(std::function<void()> task) {
  try {
    std::thread(std::move(task)).detach();
    return true;
  } catch (...) {
    // A process or memory limit: the caller goes on without the thread.
    return false;
  }
}

std::string WorkingDirectory() {
  return win32::TextOf([](wchar_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
}

}  // namespace velmor::harness
