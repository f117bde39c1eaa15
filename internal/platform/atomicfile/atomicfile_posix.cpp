/*
 * Carries out the staging steps with POSIX calls and cleans up staged files that were left behind.
 * CreateTemp opens a fresh file next to the target, WriteAll, SetMode and CloseFile work on its
 * descriptor, and RenameReplacing or RemoveFile then act on names alone. Failed steps return the
 * OS code with the operation and name, whereas the two directory sweeps report nothing. The sweeps
 * recognise files by the process id in their names: one takes this process's own, the other takes
 * old files whose process is gone.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <system_error>
#include <vector>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/atomicfile/atomicfile_internal.h"
#include "internal/platform/handle/handle_posix.h"
#include "internal/platform/oserror/oserror.h"
#include "internal/platform/process/process.h"

namespace velmor::atomicfile {

using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;
using oserror::OsError;

// Owns the descriptor until release() hands it to CloseFile, after which destroying the File must
// not close it again. The name serves the error texts only.
class File {
 public:
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int Fd() const { return fd_.get(); }
  const std::string& Name() const { return name_; }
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

// The kernel would stop at an embedded NUL and act on a different, shorter name.
bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

std::string ParentDir(const std::string& path) {
  const auto sep = path.rfind('/');
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

std::string Join(const std::string& dir, const std::string& base) {
  if (!dir.empty() && dir.back() == '/') return dir + base;
  return dir + "/" + base;
}

}  // namespace

Status FullSync(File& file) {
  if (::fsync(file.Fd()) != 0) return Fail(OsError(errno, "sync", file.Name()));
  return {};
}

// Deletion has to happen where File is a complete type; shared code holds a FilePtr knowing only
// its declaration.
void FileCloser::operator()(File* file) const { delete file; }

Result<TempFile> CreateTemp(const std::string& path) {
  const std::string dir = ParentDir(path);
  const auto pid = std::uint64_t{process::CurrentId()};
  const std::uint64_t seed = TempSeed(pid);
  if (HasNul(dir)) return Fail(OsError(EINVAL, "open", dir).Wrap("atomicfile: create temp in " + dir));
  Error last(errors::ErrorKind::kOther, "no attempt made");
  for (std::uint32_t attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    std::string name = Join(dir, TempBaseName(pid, seed, attempt));
    // O_EXCL makes open fail with EEXIST when the name is taken, even by a symbolic link, so an
    // existing file is never opened or truncated. Mode 0600 keeps other users out until SetMode
    // runs.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Braced initializers run left to right, so File has copied the name before it is moved from.
    if (fd >= 0) return TempFile{FilePtr(new File(fd, name)), std::move(name)};
    const int code = errno;
    last = OsError(code, "open", name);
    // Only a taken name is worth another attempt; a missing directory or denied access would fail
    // the same way each time.
    if (code != EEXIST) break;
  }
  return Fail(std::move(last).Wrap("atomicfile: create temp in " + dir));
}

// Empty pieces have to be dropped beforehand, as JoinAdjacent does: a trailing one would make
// writev return 0, which is reported as EIO.
Status WriteAll(File& file, std::span<const std::string_view> pieces) {
  std::vector<iovec> left;
  left.reserve(pieces.size());
  for (const std::string_view piece : pieces) left.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    // writev rejects more than IOV_MAX entries, so a longer list goes out over several rounds.
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t n = ::writev(file.Fd(), left.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    // A regular file takes at least one byte per call unless something is wrong.
    if (n <= 0) return Fail(OsError(n < 0 ? errno : EIO, "write", file.Name()));
    // A short write ends anywhere, also inside a piece.
    for (auto done = static_cast<std::size_t>(n); done > 0;) {
      // With pieces of 5 and 4 bytes and 7 written, the first step uses up the 5 and moves on, the
      // second takes 2 and leaves 2 for the next writev.
      const std::size_t step = std::min(done, left[first].iov_len);
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + step;
      left[first].iov_len -= step;
      done -= step;
      if (left[first].iov_len == 0) ++first;
    }
  }
  return {};
}

Status SetMode(File& file, std::uint32_t mode) {
  // Unlike the mode given to open, fchmod's is not reduced by the umask, so the file gets exactly
  // these bits.
  if (::fchmod(file.Fd(), static_cast<mode_t>(mode & 07777)) != 0) return Fail(OsError(errno, "chmod", file.Name()));
  return {};
}

Status CloseFile(File& file) {
  // Linux releases the descriptor even when close reports an error, so it is never closed twice.
  const int rc = ::close(file.release());
  const int code = errno;
  if (rc != 0) return Fail(OsError(code, "close", file.Name()));
  return {};
}

Status RemoveFile(const std::string& name) {
  if (HasNul(name)) return Fail(OsError(EINVAL, "remove", name));
  if (::unlink(name.c_str()) != 0) return Fail(OsError(errno, "remove", name));
  return {};
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return Fail(OsError(EINVAL, "rename", from + " " + to));
  // rename cannot cross file systems, so the staged file has to lie beside its target.
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(OsError(errno, "rename", from + " " + to));
  return {};
}

void DiscardStagedByThisProcess(const std::string& dir) {
  const handle::DirStream d(::opendir(dir.c_str()));
  if (!d.Valid()) return;
  // The prefix includes the dash after the id, so process 41 does not match files of process 412.
  // Age is not checked: a file another thread is still staging goes too.
  const std::string prefix = TempPrefixOf(std::uint64_t{process::CurrentId()});
  while (const dirent* e = ::readdir(d.get())) {
    const std::string_view name(e->d_name);
    if (name.starts_with(prefix) && name.ends_with(kTempSuffix)) ::unlinkat(::dirfd(d.get()), e->d_name, 0);
  }
}

bool ProcessRunning(std::uint64_t process_id) {
  // 0 and -1 would ask about a group or every process.
  if (process_id == 0 || process_id > static_cast<std::uint64_t>(INT_MAX)) return false;
  // Signal 0 delivers nothing and only checks that the process exists; EPERM means it does but
  // belongs to someone else.
  return ::kill(static_cast<pid_t>(process_id), 0) == 0 || errno == EPERM;
}

void DiscardStale(const std::string& dir, std::chrono::system_clock::time_point now) {
  const handle::DirStream d(::opendir(dir.c_str()));
  if (!d.Valid()) return;
  int removed = 0;
  while (removed < kMaxStaleDiscards) {
    const dirent* e = ::readdir(d.get());
    if (e == nullptr) return;
    const std::optional<std::uint64_t> owner = StagedOwner(e->d_name);
    if (!owner) continue;
    struct stat st;
    // The link itself is examined, not its target, so a symbolic link with a staged name is passed
    // over.
    if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Both st_mtim and system_clock count from the Unix epoch, so the sum only needs converting to
    // the clock's tick.
    const std::chrono::system_clock::time_point modified(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    // A process id reused by an unrelated process counts as running, so the file stays until a
    // later call finds that id free.
    if (!StaleAt(modified, now) || ProcessRunning(*owner)) continue;
    // Only successful removals count towards the limit, so files that cannot be deleted do not
    // keep later ones from being reached.
    if (::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
  }
}

}  // namespace velmor::atomicfile
