#include <windows.h>

#include "internal/errors/errors.h"
#include "internal/platform/imagelock/imagelock_internal.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::imagelock {

namespace {

// The longest path Windows accepts, in UTF-16 code units.
constexpr DWORD kMaxPathUnits = 32768;

win32::Handle OpenExisting(const std::wstring& path, DWORD access, DWORD flags) {
  return win32::Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, flags, nullptr));
}

}  // namespace

std::optional<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    // A result that fills the buffer may be cut short.
    if (n < buf.size()) return win32::Narrow(std::wstring_view(buf.data(), n));
    if (buf.size() >= kMaxPathUnits) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string ResolveLinks(const std::string& path) {
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return path;
  // No access rights are asked for, so this works on a running image and on a directory.
  const win32::Handle file = OpenExisting(*wide, 0, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file.Valid()) return path;
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file.get(), buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n > kMaxPathUnits) return path;
    if (n < buf.size()) return winpath::TrimExtendedPrefix(win32::Narrow(std::wstring_view(buf.data(), n)));
    buf.resize(n);
  }
}

bool ImageUnlocked(const std::string& path) {
  const auto wide = win32::Widen(path);
  if (!wide) return false;
  const win32::Handle file = OpenExisting(*wide, GENERIC_WRITE, FILE_ATTRIBUTE_NORMAL);
  if (file.Valid()) return true;
  return errors::KindOfOsCode(GetLastError()) == errors::ErrorKind::kNotExist;
}

}  // namespace velmor::imagelock
