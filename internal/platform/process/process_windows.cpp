#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "internal/platform/process/process.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::process {

std::uint32_t CurrentId() { return GetCurrentProcessId(); }

std::string WorkingDirectory() {
  return win32::TextOf([](wchar_t* buf, DWORD size) { return GetCurrentDirectoryW(size, buf); });
}

std::optional<std::string> AbsolutePath(std::string_view path) {
  // Widen refuses a NUL, which would make the call act on a shorter name.
  const auto wide = win32::Widen(path.empty() ? std::string_view(".") : path);
  if (!wide) return std::nullopt;
  const std::string full =
      win32::TextOf([&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide->c_str(), size, buf, nullptr); });
  if (full.empty()) return std::nullopt;
  return winpath::Clean(full);
}

std::string GetEnv(std::string_view name) {
  const auto wide_name = win32::Widen(name);
  if (!wide_name) return {};
  return win32::TextOf(
      [&](wchar_t* buf, DWORD size) { return GetEnvironmentVariableW(wide_name->c_str(), buf, size); });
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

errors::Result<std::size_t> ReadStdin(std::span<char> buf) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // ReadFile takes a 32-bit count.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), MAXDWORD));
  DWORD got = 0;
  if (ReadFile(in, buf.data(), want, &got, nullptr)) return got;
  const DWORD code = GetLastError();
  // The writer closing its end of a pipe is the end of the input, not a failure.
  if (code == ERROR_BROKEN_PIPE) return 0;
  return errors::Fail(win32::SystemError(code).Wrap("process: read standard input"));
}

bool StdinIsTerminal() { return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR; }

void WriteBinary(std::FILE* stream) {
  // A process started without standard streams has no descriptor to switch.
  if (const int fd = _fileno(stream); fd >= 0) _setmode(fd, _O_BINARY);
}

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

}  // namespace velmor::process
