#include <windows.h>

#include "internal/platform/osfs/osfs.h"
#include "internal/platform/win32/win32.h"

namespace velmor::osfs {
namespace {

// 1970-01-01 in FILETIME units: 100 ns steps since 1601-01-01.
constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;

}  // namespace

std::optional<std::chrono::system_clock::time_point> ModTime(const std::string& path) {
  auto wide = win32::Widen(path);
  if (!wide) return std::nullopt;
  // Opening the object, rather than asking for its attributes, follows a link to its target.
  const win32::Handle file(CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILETIME written;
  if (!file.Valid() || !GetFileTime(file.get(), nullptr, nullptr, &written)) return std::nullopt;
  const auto ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime);
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds((ticks - kUnixEpochIn100ns) * 100)));
}

}  // namespace velmor::osfs
