#include <windows.h>

#include <algorithm>

#include "internal/harness/bare.h"
#include "internal/platform/win32/win32.h"

namespace velmor::harness {

errors::Result<std::size_t> ReadStdin(std::span<char> buf) {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  // ReadFile takes a 32-bit count.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), MAXDWORD));
  DWORD got = 0;
  if (ReadFile(in, buf.data(), want, &got, nullptr)) return got;
  const DWORD code = GetLastError();
  // The writer closing its end of a pipe is the end of the input, not a failure.
  if (code == ERROR_BROKEN_PIPE) return 0;
  return errors::Fail(win32::SystemError(code).Wrap("entry: read standard input"));
}

bool StdinIsTerminal() { return GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_CHAR; }

}  // namespace velmor::harness
