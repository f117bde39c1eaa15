/*
 * Opens or creates a file for one append or one dating, then closes it explicitly so that a failed
 * close is reported too.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/platform/handle/handle_posix.h"
#include "internal/platform/oserror/oserror.h"
#include "internal/platform/osfs/osfs.h"

namespace velmor::osfs {
namespace {

using errors::Fail;
using oserror::OsError;

constexpr mode_t kFileMode = 0600;

errors::Result<handle::Fd> OpenForWriting(const std::string& path, int flags) {
  // c_str() ends at the first NUL, so "a\0b" would open "a" instead.
  if (path.find('\0') != std::string::npos) return Fail(OsError(EINVAL, "open", path));
  handle::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | flags, kFileMode));
  if (!fd.Valid()) return Fail(OsError(errno, "open", path));
  return fd;
}

errors::Status Close(handle::Fd fd, const std::string& path) {
  // release() gives up ownership first, so the destructor does not close the descriptor a second
  // time.
  if (::close(fd.release()) != 0) return Fail(OsError(errno, "close", path));
  return {};
}

}  // namespace

errors::Status AppendToFile(const std::string& path, std::string_view data) {
  auto fd = OpenForWriting(path, O_APPEND);
  if (!fd) return Fail(std::move(fd.error()));
  // One write: appends by many processes at once each land whole.
  const ssize_t n = ::write(fd->get(), data.data(), data.size());
  // A short write sets no errno, so EIO stands in for it.
  if (n < 0 || static_cast<std::size_t>(n) != data.size()) {
    return Fail(OsError(n < 0 ? errno : EIO, "write", path));
  }
  return Close(std::move(*fd), path);
}

errors::Status Touch(const std::string& path) {
  auto fd = OpenForWriting(path, 0);
  if (!fd) return Fail(std::move(fd.error()));
  // Null times set both access and modification time to now.
  if (::futimens(fd->get(), nullptr) != 0) return Fail(OsError(errno, "date", path));
  return Close(std::move(*fd), path);
}

}  // namespace velmor::osfs
