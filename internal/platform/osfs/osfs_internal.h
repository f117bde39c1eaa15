// Steps shared between osfs's own files and its tests; no system types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::osfs {

// Creates the missing levels of path owner-only; existing levels are left alone.
[[nodiscard]] errors::Status MkdirAllPrivate(const std::string& path);
// Refuses a directory that is not owner-only: "osfs: <path> <violation>".
[[nodiscard]] errors::Status CheckPrivateDir(const std::string& path);

// The parent of path for directory creation: trailing separators and the last component are stepped
// over and the parent is everything before the separator found. None when no separator remains or it
// is the first character (a root). "C:\a" has the parent "C:".
[[nodiscard]] std::optional<std::string_view> ParentComponent(std::string_view path, std::string_view separators);

[[nodiscard]] bool IsPlatformTransientLock(const errors::Error& error);
[[nodiscard]] std::optional<std::uint32_t> PlatformWin32ErrorOf(const errors::Error& error);

// The symbolic name of a Windows error code, empty when the table does not hold it.
[[nodiscard]] std::string_view Win32ErrorName(std::uint32_t code);

}  // namespace velmor::osfs
