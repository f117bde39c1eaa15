/*
 * Appends a byte to a file or sets its last-write time to now, creating the file if absent; any
 * failed step gives false.
 */
#include <windows.h>

#include "internal/platform/win32/win32.h"
#include "internal/spool/spool_internal.h"

namespace velmor::spool {

bool AppendByte(const std::string& path, char byte) {
  auto wide = win32::Widen(path);
  if (!wide) return false;
  // Append access without FILE_WRITE_DATA puts the byte at the current end of file, even with
  // other writers.
  const win32::Handle file(CreateFileW(wide->c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.Valid() && WriteFile(file.get(), &byte, 1, &written, nullptr) && written == 1;
}

bool TouchFile(const std::string& path) {
  auto wide = win32::Widen(path);
  if (!wide) return false;
  const win32::Handle file(CreateFileW(wide->c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Null leaves the creation and access times unchanged.
  return SetFileTime(file.get(), nullptr, nullptr, &now);
}

}  // namespace velmor::spool
