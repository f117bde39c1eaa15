#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/gitmeta/gitmeta_internal.h"

namespace velmor::gitmeta {
namespace {

// A NUL would cut the name short at the system call and make it look up another file.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

char hostSeparator() { return '/'; }

// PATH_MAX counts the terminating NUL.
const std::size_t kMaxPathUnits = 4095;
std::size_t pathUnits(std::string_view path) { return path.size(); }

std::optional<std::string> absPath(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  if (isAbsPath(path)) return cleanPath(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return joinPath(cwd, path);
}

std::optional<bool> isDirectory(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || hasNul(a) || hasNul(b)) return false;
  struct stat sa, sb;
  if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace velmor::gitmeta
