#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/spool/spool_internal.h"

namespace velmor::spool {

bool appendByte(const std::string& path, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, &byte, 1) == 1;
  return ::close(fd) == 0 && written;
}

}  // namespace velmor::spool
