/*
 * Names the Windows code an error carries and decides whether a failure means a file is only
 * briefly held. Both answers draw on platform functions declared in osfs_internal.h. Where those
 * have nothing to say, as on POSIX, no code is found and only the error's own kind can mark it
 * transient.
 */
#include <array>

#include "internal/platform/osfs/osfs.h"
#include "internal/platform/osfs/osfs_internal.h"

namespace velmor::osfs {

using errors::Error;
using errors::ErrorKind;

namespace {

struct NamedCode {
  std::uint32_t code;
  std::string_view name;
};

// Only the codes a file operation of the writer is likely to meet; others print as the bare number.
constexpr std::array<NamedCode, 8> kWin32ErrorNames = {{
    {2, "ERROR_FILE_NOT_FOUND"},
    {3, "ERROR_PATH_NOT_FOUND"},
    {5, "ERROR_ACCESS_DENIED"},
    {32, "ERROR_SHARING_VIOLATION"},
    {33, "ERROR_LOCK_VIOLATION"},
    {112, "ERROR_DISK_FULL"},
    {303, "ERROR_DELETE_PENDING"},
    {1224, "ERROR_USER_MAPPED_FILE"},
}};

}  // namespace

std::string_view Win32ErrorName(std::uint32_t code) {
  for (const NamedCode& row : kWin32ErrorNames) {
    if (row.code == code) return row.name;
  }
  return {};
}

std::string Win32Error::String() const {
  std::string text = std::to_string(code);
  // Code 32 prints as "32 ERROR_SHARING_VIOLATION"; 1225, which is not in the table, prints as
  // "1225".
  if (!name.empty()) text.append(" ").append(name);
  return text;
}

std::optional<Win32Error> Win32ErrorOf(const Error& error) {
  const auto code = PlatformWin32ErrorOf(error);
  if (!code) return std::nullopt;
  return Win32Error{*code, std::string(Win32ErrorName(*code))};
}

bool IsTransientLock(const Error& error) {
  return error.Is(ErrorKind::kTransientlyHeld) || IsPlatformTransientLock(error);
}

// Success is never transient, and testing it first keeps error() from being read on a successful
// status.
bool IsTransientLock(const errors::Status& status) { return !status && IsTransientLock(status.error()); }

}  // namespace velmor::osfs
