#include <windows.h>

#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::gitmeta {
namespace {

// Opens path for its attributes alone, following links (a directory too).
win32::Handle openFollowing(std::string_view path) {
  // Opening a device or pipe is itself an action; git's files are never one.
  if (winpath::NamesDevice(path)) return win32::Handle(INVALID_HANDLE_VALUE);
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return win32::Handle(INVALID_HANDLE_VALUE);
  return win32::Handle(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<BY_HANDLE_FILE_INFORMATION> infoOf(std::string_view path) {
  const win32::Handle h = openFollowing(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!h.valid() || !GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
  return info;
}

}  // namespace

char hostSeparator() { return winpath::kSeparator; }

// The longest extended-length path.
const std::size_t kMaxPathUnits = 32767;
std::size_t pathUnits(std::string_view path) {
  std::size_t units = 0;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // A lead byte starts one UTF-16 unit, a four-byte sequence two; continuation bytes add none.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::optional<std::string> absPath(std::string_view path) {
  const auto wide = win32::Widen(path.empty() ? std::string_view(".") : path);
  if (!wide) return std::nullopt;
  const std::string full =
      win32::TextOf([&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide->c_str(), size, buf, nullptr); });
  if (full.empty()) return std::nullopt;
  return winpath::Clean(full);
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
