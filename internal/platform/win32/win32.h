// Text and error conversions at the Win32 boundary, shared by the Windows files of other packages.
// Windows only: on other systems this package has no sources.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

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

// Owns a kernel handle (a HANDLE, held without <windows.h>) and closes it when it goes.
class Handle {
 public:
  explicit Handle(void* handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();
  // False for the null handle and for INVALID_HANDLE_VALUE, what failed opens return.
  [[nodiscard]] bool valid() const;
  [[nodiscard]] void* get() const { return handle_; }

 private:
  void* handle_;
};

}  // namespace velmor::win32
