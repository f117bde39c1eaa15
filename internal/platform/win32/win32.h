// Text and error conversions at the Win32 boundary, shared by the Windows files of other packages.
// Windows only: on other systems this package has no sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"
#include "internal/platform/handle/handle.h"

namespace velmor::win32 {

// The UTF-16 form of utf8 for a W call. Refuses an embedded NUL (Windows would act on a shorter name)
// with ERROR_INVALID_NAME, invalid UTF-8 (no faithful UTF-16 form) with ERROR_NO_UNICODE_TRANSLATION,
// and text past INT_MAX bytes with ERROR_FILENAME_EXCED_RANGE; the error is SystemError of that code.
[[nodiscard]] errors::Result<std::wstring> Widen(std::string_view utf8);

// The UTF-8 form of UTF-16 text from the system; a lone surrogate becomes U+FFFD. Text past INT_MAX
// code units gives an empty string.
[[nodiscard]] std::string Narrow(std::wstring_view wide);

// The UTF-8 form of what a W call writes into a caller's buffer, for the calls that return the length
// written or, when the buffer is too small, the size they need (GetCurrentDirectoryW,
// GetEnvironmentVariableW, GetFullPathNameW). Empty when the call returns 0. The call is repeated with
// the size it asked for, so text that grows between two calls is still read whole.
template <class Call>
[[nodiscard]] std::string TextOf(Call call) {
  std::wstring buf(260, L'\0');  // MAX_PATH
  for (;;) {
    const std::uint32_t n = call(buf.data(), static_cast<std::uint32_t>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(n);
  }
}

// Error::FromOs(code, the system's English text for code without its line break), or
// "Windows error <code>" when the system has no text for it.
[[nodiscard]] errors::Error SystemError(std::uint32_t code);

// The owners of Windows handles, held as void* without <windows.h>; the close calls live in the
// package's source.
struct HandleTraits {
  using Type = void*;  // HANDLE
  // INVALID_HANDLE_VALUE, what failed opens return.
  static Type Invalid() { return reinterpret_cast<Type>(static_cast<std::intptr_t>(-1)); }
  // Other failing calls leave the null handle.
  static bool Valid(Type h) { return h != nullptr && h != Invalid(); }
  static void Close(Type h);  // CloseHandle
};
// A kernel handle: a file, a directory, a token.
using Handle = handle::UniqueHandle<HandleTraits>;

struct FindHandleTraits {
  using Type = void*;
  static Type Invalid() { return HandleTraits::Invalid(); }
  static bool Valid(Type h) { return h != Invalid(); }
  static void Close(Type h);  // FindClose
};
// A directory search from FindFirstFileExW.
using FindHandle = handle::UniqueHandle<FindHandleTraits>;

// Frees memory that a Win32 call allocated for the caller with LocalAlloc.
void FreeLocal(void* memory);

template <class T>
struct LocalMemoryTraits {
  using Type = T*;
  static Type Invalid() { return nullptr; }
  static bool Valid(Type p) { return p != nullptr; }
  static void Close(Type p) { FreeLocal(p); }
};
// Memory from FormatMessageW, ConvertSidToStringSidW, SetEntriesInAclW, GetNamedSecurityInfoW.
template <class T>
using LocalMemory = handle::UniqueHandle<LocalMemoryTraits<T>>;

}  // namespace velmor::win32
