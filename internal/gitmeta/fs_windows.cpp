#include "internal/gitmeta/fs_windows.h"

#include <vector>

#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::gitmeta {
namespace {

// Opens path for its attributes alone, following links (a directory too).
OwnedHandle openFollowing(std::string_view path) {
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return OwnedHandle(INVALID_HANDLE_VALUE);
  return OwnedHandle(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> infoOf(std::string_view path) {
  const OwnedHandle h = openFollowing(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

}  // namespace

std::optional<std::string> finalPathOf(HANDLE handle) {
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(handle, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return std::nullopt;
    if (n < buf.size())
      return winpath::Clean(winpath::TrimExtendedPrefix(win32::Narrow(std::wstring_view(buf.data(), n))));
    buf.resize(n + 1);  // n is the size needed, terminator included
  }
  return std::nullopt;
}

char hostSeparator() { return winpath::kSeparator; }

std::optional<std::string> absPath(std::string_view path) {
  const auto wide = win32::Widen(path.empty() ? std::string_view(".") : path);
  if (!wide) return std::nullopt;
  std::vector<wchar_t> buf(MAX_PATH + 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFullPathNameW(wide->c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buf.size()) return winpath::Clean(win32::Narrow(std::wstring_view(buf.data(), n)));
    buf.resize(n);  // n is the size needed, terminator included
  }
  return std::nullopt;
}

std::optional<std::string> realPath(std::string_view path) {
  const OwnedHandle h = openFollowing(path);
  if (!h.valid()) return std::nullopt;
  return finalPathOf(h.get());
}

Lookup lookupNoFollow(std::string_view path) {
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return Lookup::kFailed;
  // Attributes of the entry itself: a link or junction is reported, not followed.
  if (GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return Lookup::kExists;
  const DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Lookup::kAbsent : Lookup::kFailed;
}

std::optional<bool> isDirectory(std::string_view path) {
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = infoOf(path);
  if (!info) return std::nullopt;
  return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const std::optional<BY_HANDLE_FILE_INFORMATION> ia = infoOf(a);
  if (!ia) return false;
  const std::optional<BY_HANDLE_FILE_INFORMATION> ib = infoOf(b);
  return ib && ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber && ia->nFileIndexHigh == ib->nFileIndexHigh &&
         ia->nFileIndexLow == ib->nFileIndexLow;
}

}  // namespace velmor::gitmeta
