// Owner-only directories, and the classification of file errors for one retry and for drop markers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::osfs {

// Creates path and any missing parents so that only the current user can reach the new levels (an
// owner-only protected DACL inherited by children on Windows, mode 0700 elsewhere; existing levels are
// left as they are), then checks that the final directory itself is owner-only, refusing a foreign
// owner, any access for others, an unprotected DACL and, outside Windows, a symbolic link. Errors:
// "osfs: create <path>: ..." for the creation, "osfs: <path> <violation>" for the check.
[[nodiscard]] errors::Status EnsurePrivateDir(const std::string& path);

// A Windows error code with its symbolic name, empty when the code is not one the system names.
struct Win32Error {
  std::uint32_t code = 0;
  std::string name;

  // "32 ERROR_SHARING_VIOLATION", or just "1392" without a name.
  [[nodiscard]] std::string String() const;
};

// The Windows error code inside error's chain, if there is one; never found outside Windows.
[[nodiscard]] std::optional<Win32Error> Win32ErrorOf(const errors::Error& error);

// True when error says a file is held by another process for a moment, worth one retry:
// an error of kind ErrorKind::kTransientlyHeld anywhere in the chain (for code that detects a hold by
// other means), or on Windows a sharing or lock violation, access denied
// or delete pending. A success is not a transient lock.
[[nodiscard]] bool IsTransientLock(const errors::Error& error);
[[nodiscard]] bool IsTransientLock(const errors::Status& status);

// The modification time of the file system object at path, following links; nothing when its
// status cannot be read (usually: it does not exist).
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> ModTime(const std::string& path);

// Appends data to the file at path in one write, creating the file (0600 outside Windows) when missing.
// Errors: "open|write|close <path>: <system's text>".
[[nodiscard]] errors::Status AppendToFile(const std::string& path, std::string_view data);

// Creates the file at path (0600 outside Windows), or dates an existing one now. Errors as AppendToFile,
// "date <path>: ..." for the dating.
[[nodiscard]] errors::Status Touch(const std::string& path);

}  // namespace velmor::osfs
