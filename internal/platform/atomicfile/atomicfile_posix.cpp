#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/atomicfile/atomicfile_internal.h"
#include "internal/platform/handle/handle_posix.h"

namespace velmor::atomicfile {

using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;

class File {
 public:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Takes the descriptor out for a close whose result counts.
  int release() { return fd_.release(); }

 private:
  handle::Fd fd_;
  std::string name_;
};

namespace {

// A random 32-bit name is almost never taken; a hundred taken in a row means a flooded directory, and
// giving up beats spinning past the writer's deadline.
constexpr std::uint32_t kMaxTempNameAttempts = 100;

Error osError(int code, std::string_view op, const std::string& name) {
  std::string text(op);
  text.append(" ").append(name).append(": ").append(std::generic_category().message(code));
  return Error::FromOs(static_cast<std::uint32_t>(code), std::move(text));
}

// The kernel would stop at an embedded NUL and act on a different, shorter name.
bool hasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

std::string parentDir(const std::string& path) {
  const auto sep = path.rfind('/');
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

std::string join(const std::string& dir, const std::string& base) {
  if (!dir.empty() && dir.back() == '/') return dir + base;
  return dir + "/" + base;
}

}  // namespace

Status FullSync(File& file) {
  if (::fsync(file.fd()) != 0) return Fail(osError(errno, "sync", file.name()));
  return {};
}

void FileCloser::operator()(File* file) const { delete file; }

Result<TempFile> createTemp(const std::string& path) {
  const std::string dir = parentDir(path);
  const auto pid = static_cast<std::uint64_t>(::getpid());
  const std::uint64_t seed = tempSeed(pid);
  if (hasNul(dir)) return Fail(osError(EINVAL, "open", dir).Wrap("atomicfile: create temp in " + dir));
  Error last(errors::ErrorKind::kOther, "no attempt made");
  for (std::uint32_t attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    std::string name = join(dir, tempBaseName(pid, seed, attempt));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{FilePtr(new File(fd, name)), std::move(name)};
    const int code = errno;
    last = osError(code, "open", name);
    if (code != EEXIST) break;
  }
  return Fail(std::move(last).Wrap("atomicfile: create temp in " + dir));
}

Status writeAll(File& file, std::span<const std::string_view> pieces) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (const std::string_view piece : pieces) left.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t n = ::writev(file.fd(), left.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    // A regular file takes at least one byte per call unless something is wrong.
    if (n <= 0) return Fail(osError(n < 0 ? errno : EIO, "write", file.name()));
    // A short write ends anywhere, also inside a piece.
    for (auto done = static_cast<std::size_t>(n); done > 0;) {
      const std::size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return {};
}

Status setMode(File& file, std::uint32_t mode) {
  if (::fchmod(file.fd(), static_cast<mode_t>(mode & 07777)) != 0) return Fail(osError(errno, "chmod", file.name()));
  return {};
}

Status closeFile(File& file) {
  // Linux releases the descriptor even when close reports an error, so it is never closed twice.
  const int rc = ::close(file.release());
  const int code = errno;
  if (rc != 0) return Fail(osError(code, "close", file.name()));
  return {};
}

Status removeFile(const std::string& name) {
  if (hasNul(name)) return Fail(osError(EINVAL, "remove", name));
  if (::unlink(name.c_str()) != 0) return Fail(osError(errno, "remove", name));
  return {};
}

Status renameReplacing(const std::string& from, const std::string& to) {
  if (hasNul(from) || hasNul(to)) return Fail(osError(EINVAL, "rename", from + " " + to));
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(osError(errno, "rename", from + " " + to));
  return {};
}

void DiscardStagedByThisProcess(const std::string& dir) {
  const handle::Dir d(::opendir(dir.c_str()));
  if (!d.valid()) return;
  const std::string prefix = tempPrefixOf(static_cast<std::uint64_t>(::getpid()));
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name.starts_with(prefix) && name.ends_with(kTempSuffix)) ::unlinkat(::dirfd(d.get()), e->d_name, 0);
  }
}

bool processRunning(std::uint64_t process_id) {
  // 0 and -1 would ask about a group or every process.
  if (process_id == 0 || process_id > static_cast<std::uint64_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

void DiscardStale(const std::string& dir, std::chrono::system_clock::time_point now) {
  const handle::Dir d(::opendir(dir.c_str()));
  if (!d.valid()) return;
  int removed = 0;
  while (removed < kMaxStaleDiscards) {
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) return;
    const std::optional<std::uint64_t> owner = stagedOwner(e->d_name);
    if (!owner) continue;
    struct stat st;
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::chrono::system_clock::time_point modified(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (!staleAt(modified, now) || processRunning(*owner)) continue;
    if (::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
  }
}

}  // namespace velmor::atomicfile
