/*
 * Reads standard input and tests its type through POSIX calls.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/harness/bare.h"

namespace velmor::harness {

errors::Result<std::size_t> ReadStdin(std::span<char> buf) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A signal that interrupts the read is no failure, so the read is retried.
    if (errno != EINTR) {
      const int code = errno;
      return errors::Fail(errors::Error::FromOs(code, std::strerror(code)).Wrap("entry: read standard input"));
    }
  }
}

bool StdinIsTerminal() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  // Any character device counts, /dev/null included.
  return S_ISCHR(st.st_mode);
}

}  // namespace velmor::harness
