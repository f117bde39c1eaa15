#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/spool/writer.h"

namespace velmor::spool {

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

bool appendByte(const std::string& path, char byte) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, &byte, 1) == 1;
  return ::close(fd) == 0 && written;
}

}  // namespace velmor::spool
