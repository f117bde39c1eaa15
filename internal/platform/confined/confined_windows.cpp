#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "internal/platform/confined/confined.h"
#include "internal/platform/win32/win32.h"
#include "internal/winpath/winpath.h"

namespace velmor::confined {
namespace {

// The path of what handle refers to, every link and junction resolved, in DOS form without the
// "\\?\" prefix; none when the system cannot say.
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

// From ntstatus.h, which clashes with windows.h.
constexpr NTSTATUS kStatusObjectNameInvalid = static_cast<NTSTATUS>(0xC0000033L);
constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);

HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

bool missingError(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Opens name relative to dir. Names are refused before the call when they could leave the directory
// lexically (absolute, with a volume, or with a ".." element); links inside are the caller's check.
NTSTATUS ntOpenBeneath(HANDLE dir, std::string_view name, ACCESS_MASK access, ULONG options, win32::Handle& out) {
  if (name.empty() || winpath::IsSeparator(name.front()) || name.find(':') != std::string_view::npos ||
      winpath::NamesDevice(name)) {
    return kStatusObjectNameInvalid;
  }
  std::string native(name);
  std::replace(native.begin(), native.end(), '/', '\\');
  for (std::size_t i = 0; i < native.size();) {
    std::size_t end = native.find('\\', i);
    if (end == std::string::npos) end = native.size();
    if (std::string_view(native).substr(i, end - i) == "..") return kStatusObjectNameInvalid;
    i = end + 1;
  }
  auto wide = win32::Widen(native);
  if (!wide || wide->size() * sizeof(wchar_t) > std::numeric_limits<USHORT>::max()) return kStatusObjectNameInvalid;
  UNICODE_STRING uname;
  uname.Length = static_cast<USHORT>(wide->size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  uname.Buffer = wide->data();
  OBJECT_ATTRIBUTES attrs{};
  attrs.Length = sizeof attrs;
  attrs.RootDirectory = dir;
  attrs.ObjectName = &uname;
  // Win32 opens are case-insensitive; NtCreateFile is only when asked.
  attrs.Attributes = OBJ_CASE_INSENSITIVE;
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&h, access, &attrs, &io, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, options, nullptr, 0);
  if (status >= 0) out.reset(h);
  return status;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto wa = win32::Widen(a);
  const auto wb = win32::Widen(b);
  if (!wa || !wb || std::max(wa->size(), wb->size()) > std::numeric_limits<int>::max()) return false;
  return CompareStringOrdinal(wa->data(), static_cast<int>(wa->size()), wb->data(), static_cast<int>(wb->size()),
                              TRUE) == CSTR_EQUAL;
}

Lookup LookupNoFollow(std::string_view path) {
  // Even a query for attributes opens a device, a pipe or a console.
  if (winpath::NamesDevice(path)) return Lookup::kFailed;
  const auto wide = win32::Widen(path);
  if (!wide || wide->empty()) return Lookup::kFailed;
  // Attributes of the entry itself: a link or junction is reported, not followed.
  if (GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES) return Lookup::kExists;
  return missingError(GetLastError()) ? Lookup::kAbsent : Lookup::kFailed;
}

RealPathResult RealPath(std::string_view path) {
  if (winpath::NamesDevice(path)) return {};
  const auto wide = win32::Widen(path);
  if (!wide) return {};
  if (wide->empty()) return {.missing = true};
  // Opened for its attributes alone, following links (a directory too).
  const win32::Handle h(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return {.missing = missingError(GetLastError())};
  return {.path = finalPathOf(h.get())};
}

std::optional<ConfinedDir> ConfinedDir::Open(std::string_view base) {
  if (winpath::NamesDevice(base)) return std::nullopt;
  const auto wide = win32::Widen(base);
  if (!wide || wide->empty()) return std::nullopt;
  win32::Handle dir(CreateFileW(wide->c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(dir.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  // What the handle really is, so that every file opened through it can be checked against it.
  std::optional<std::string> real = finalPathOf(dir.get());
  if (!real) return std::nullopt;
  return ConfinedDir(reinterpret_cast<std::intptr_t>(dir.release()), std::move(*real));
}

void NativeHandleTraits::Close(Type h) { CloseHandle(handleOf(h)); }

bool ConfinedDir::Absent(std::string_view name) const {
  win32::Handle h;
  const NTSTATUS status = ntOpenBeneath(handleOf(handle_.get()), name, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, h);
  return status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound;
}

std::optional<ConfinedFile> ConfinedFile::Open(const ConfinedDir& dir, std::string_view name) {
  win32::Handle h;
  // Links and junctions are followed by the open; where they led is checked on the handle itself,
  // so the file judged is the file read. A placeholder is opened without fetching its contents.
  if (ntOpenBeneath(handleOf(dir.handle_.get()), name, FILE_GENERIC_READ,
                    FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_NO_RECALL, h) < 0) {
    return std::nullopt;
  }
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !DataIsLocal(info.dwFileAttributes)) {
    return std::nullopt;
  }
  const std::optional<std::string> real = finalPathOf(h.get());
  if (!real || !Within(dir.base_, *real)) return std::nullopt;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return ConfinedFile(reinterpret_cast<std::intptr_t>(h.release()), size, info.nNumberOfLinks);
}

std::optional<std::size_t> ConfinedFile::ReadAt(std::uint64_t offset, char* buf, std::size_t n) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
  if (!ReadFile(handleOf(handle_.get()), buf, want, &got, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::nullopt;
  }
  return got;
}

}  // namespace velmor::confined
