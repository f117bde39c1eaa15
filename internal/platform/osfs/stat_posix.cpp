/*
 * Gives a path's modification time as a system_clock time point, following links, or nothing when
 * stat fails.
 */
#include <sys/stat.h>

#include "internal/platform/osfs/osfs.h"

namespace velmor::osfs {

std::optional<std::chrono::system_clock::time_point> ModTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  // The cast drops digits finer than the clock's tick.
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace velmor::osfs
