/*
 * Opens or creates a file with just the access right one step needs, then appends to it or sets
 * its time.
 */
#include <windows.h>

#include <limits>

#include "internal/platform/oserror/oserror.h"
#include "internal/platform/osfs/osfs.h"
#include "internal/platform/win32/win32.h"

namespace velmor::osfs {
namespace {

using errors::Fail;
using oserror::OsError;

errors::Result<win32::Handle> OpenForWriting(const std::string& path, DWORD access) {
  auto wide = win32::Widen(path);
  if (!wide) return Fail(std::move(wide.error()).Wrap("open " + path));
  // OPEN_ALWAYS keeps the content of an existing file. Without FILE_SHARE_DELETE nobody can delete
  // or rename the file while it is open here.
  win32::Handle file(CreateFileW(wide->c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return Fail(OsError(GetLastError(), "open", path));
  return file;
}

}  // namespace

errors::Status AppendToFile(const std::string& path, std::string_view data) {
  // WriteFile takes a 32-bit length: a size of 4294967297 would be cast to 1.
  if (data.size() > std::numeric_limits<DWORD>::max()) return Fail(OsError(ERROR_INVALID_PARAMETER, "write", path));
  // FILE_APPEND_DATA without FILE_WRITE_DATA makes the system place each write at the end.
  auto file = OpenForWriting(path, FILE_APPEND_DATA);
  if (!file) return Fail(std::move(file.error()));
  DWORD written = 0;
  if (!WriteFile(file->get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
    return Fail(OsError(GetLastError(), "write", path));
  }
  // The call succeeded, so GetLastError() has no code for a short write.
  if (written != data.size()) return Fail(OsError(ERROR_WRITE_FAULT, "write", path));
  return {};
}

errors::Status Touch(const std::string& path) {
  auto file = OpenForWriting(path, FILE_WRITE_ATTRIBUTES);
  if (!file) return Fail(std::move(file.error()));
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  if (!SetFileTime(file->get(), nullptr, nullptr, &now)) return Fail(OsError(GetLastError(), "date", path));
  return {};
}

}  // namespace velmor::osfs
