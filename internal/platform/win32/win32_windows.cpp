/*
 * Converts text between UTF-8 and UTF-16, turns Windows error codes into errors, and holds the
 * close calls of the handle owners. Both conversions call the system twice, first to measure and
 * then to fill a string of that size. Widen reports a refusal through SystemError, which reads its
 * message through Narrow; Narrow answers failure with an empty string, so the chain ends there.
 */
#include <windows.h>

#include <climits>

#include "internal/platform/win32/win32.h"

namespace velmor::win32 {

using errors::Error;
using errors::Fail;
using errors::Result;

namespace {

// The conversion calls take an int count, and -1 would mean "up to a NUL" past the end of a view.
constexpr std::size_t kMaxCount = INT_MAX;

}  // namespace

Result<std::wstring> Widen(std::string_view utf8) {
  if (utf8.find('\0') != std::string_view::npos) return Fail(SystemError(ERROR_INVALID_NAME));
  // The system call treats a zero length as an error, so empty text is answered before it.
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > kMaxCount) return Fail(SystemError(ERROR_FILENAME_EXCED_RANGE));
  const int length = static_cast<int>(utf8.size());
  // With an explicit length no terminating NUL is counted, so size is the text alone.
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (size <= 0) return Fail(SystemError(GetLastError()));
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, out.data(), size);
  return out;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty() || wide.size() > kMaxCount) return {};
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

Error SystemError(std::uint32_t code) {
  wchar_t* raw = nullptr;
  // No arguments are passed, so inserts such as %1 must stay unexpanded. With the allocate flag
  // the call stores a new buffer's address in raw, hence the cast.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  const LocalMemory<wchar_t> owned(raw);
  if (length == 0) return Error::FromOs(code, "Windows error " + std::to_string(code));
  std::string text = Narrow(std::wstring_view(raw, length));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return Error::FromOs(code, std::move(text));
}

void HandleTraits::Close(Type h) { CloseHandle(h); }

void FindHandleTraits::Close(Type h) { FindClose(h); }

void FreeLocal(void* memory) { LocalFree(memory); }

}  // namespace velmor::win32
