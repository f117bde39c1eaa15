#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "internal/errors/errors.h"
#include "internal/platform/handle/handle_posix.h"
#include "internal/platform/imagelock/imagelock_internal.h"

namespace velmor::imagelock {

namespace {

// Linux caps a path at 4096 bytes; a longer link text cannot name an executable.
constexpr std::size_t kMaxPathBytes = 4096;

}  // namespace

std::optional<std::string> ExecutablePath() {
  std::string buf(kMaxPathBytes, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string ResolveLinks(const std::string& path) {
  const handle::Malloced<char> real(realpath(path.c_str(), nullptr));
  return real.Valid() ? std::string(real.get()) : path;
}

bool ImageUnlocked(const std::string& path) {
  handle::Fd file;
  do {
    // Non-blocking so that a FIFO without a reader fails instead of holding the wait past its bound.
    file.reset(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  } while (!file.Valid() && errno == EINTR);
  if (file.Valid()) return true;
  return errors::KindOfOsCode(static_cast<std::uint32_t>(errno)) == errors::ErrorKind::kNotExist;
}

}  // namespace velmor::imagelock
