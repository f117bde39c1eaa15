#include <limits.h>
#include <unistd.h>

#include "internal/gitmeta/gitmeta_internal.h"

namespace velmor::gitmeta {
namespace {

// A NUL would cut the name short at the system call and make it look up another file.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

char HostSeparator() { return '/'; }

// PATH_MAX counts the terminating NUL.
const std::size_t kMaxPathUnits = 4095;
std::size_t PathUnits(std::string_view path) { return path.size(); }

std::optional<std::string> AbsPath(std::string_view path) {
  if (HasNul(path)) return std::nullopt;
  if (IsAbsPath(path)) return CleanPath(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return JoinPath(cwd, path);
}

}  // namespace velmor::gitmeta
