/*
 * Appends one byte to a file or dates a file now, creating it for its owner when absent; both
 * report success only if the close succeeds too.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/spool/spool_internal.h"

namespace velmor::spool {

bool AppendByte(const std::string& path, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, &byte, 1) == 1;
  return ::close(fd) == 0 && written;
}

bool TouchFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  // Null times set both timestamps to the current time.
  const bool dated = ::futimens(fd, nullptr) == 0;
  return ::close(fd) == 0 && dated;
}

}  // namespace velmor::spool
