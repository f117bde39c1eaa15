#include "internal/platform/confined/confined_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/platform/confined/confined.h"
#include "internal/platform/handle/handle_posix.h"

namespace velmor::confined {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Pushes the elements of path so that the first ends up last, to be taken next.
void pushComponents(std::vector<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    if (end > i) parts.emplace_back(path.substr(i, end - i));
    i = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

int openat2Beneath(int dirfd, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // Called directly: the binary is static and the C library has no wrapper for it.
  const long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// The relative path beneath the real base that name really leads to, or none when it leaves it.
std::optional<std::string> realRelative(std::string_view base, std::string_view name) {
  const std::optional<std::string> real_target = RealPath(filepath::Join(base, name)).path;
  const std::optional<std::string> real_base = RealPath(base).path;
  if (!real_target || !real_base || !Within(*real_base, *real_target)) return std::nullopt;
  return filepath::Rel(*real_base, *real_target);
}

// A NUL would cut the name short at the system call and make it look up another file.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool missingErrno(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return a == b; }

// Nothing kept: the kernel resolves the whole name in one lstat.
struct Prober::Walks {};
Prober::Prober() = default;
Prober::Prober(std::string_view /*event_dir*/) {}
Prober::~Prober() = default;
Prober::Prober(Prober&&) noexcept = default;
Prober& Prober::operator=(Prober&&) noexcept = default;

Lookup Prober::NoFollow(std::string_view path) {
  if (hasNul(path)) return Lookup::kFailed;
  struct stat st;
  if (lstat(std::string(path).c_str(), &st) == 0) return Lookup::kExists;
  return missingErrno(errno) ? Lookup::kAbsent : Lookup::kFailed;
}

RealPathResult Prober::RealPath(std::string_view path) {
  if (hasNul(path)) return {};
  const std::string p(path);
  const handle::Malloced<char> real(realpath(p.c_str(), nullptr));
  if (!real.valid()) return {.missing = missingErrno(errno)};
  return {.path = std::string(real.get())};
}

std::optional<Identity> Prober::IdentityOf(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return Identity{.volume = static_cast<std::uint64_t>(st.st_dev),
                  .index = static_cast<std::uint64_t>(st.st_ino),
                  .directory = S_ISDIR(st.st_mode)};
}

int openBeneathWalk(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final) {
  if (name.empty()) return -ENOENT;
  if (name.front() == '/') return -EXDEV;
  std::vector<std::string> pending;
  pushComponents(pending, name);
  std::vector<handle::Fd> dirs;  // the directories entered beneath dirfd, innermost last
  int links = 0;
  while (!pending.empty()) {
    const std::string comp = std::move(pending.back());
    pending.pop_back();
    if (comp == ".") continue;
    if (comp == "..") {
      if (dirs.empty()) return -EXDEV;
      dirs.pop_back();
      continue;
    }
    const int cur = dirs.empty() ? dirfd : dirs.back().get();
    const bool last = pending.empty();
    struct stat st;
    if (fstatat(cur, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    if (S_ISLNK(st.st_mode) && (!last || follow_final)) {
      if (++links > kMaxLinks) return -ELOOP;
      std::string target(PATH_MAX, '\0');
      const ssize_t n = readlinkat(cur, comp.c_str(), target.data(), target.size());
      if (n < 0) return -errno;
      if (n == 0 || static_cast<std::size_t>(n) == target.size()) return -ENAMETOOLONG;
      target.resize(static_cast<std::size_t>(n));
      if (target.front() == '/') {
        // An absolute link may only lead somewhere beneath the real base; walk there from the base.
        const std::optional<std::string> real_base = RealPath(base).path;
        if (!real_base || !Within(*real_base, target)) return -EXDEV;
        const std::optional<std::string> rel = filepath::Rel(*real_base, target);
        if (!rel) return -EXDEV;
        dirs.clear();
        pushComponents(pending, *rel);
      } else {
        pushComponents(pending, target);
      }
      continue;
    }
    // O_NOFOLLOW: an element swapped for a link since fstatat fails instead of leading out.
    if (last) {
      const int fd = openat(cur, comp.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      return fd < 0 ? -errno : fd;
    }
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    const int fd = openat(cur, comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    dirs.emplace_back(fd);
  }
  // Only "." and ".." elements that stayed inside: the name is a directory beneath dirfd.
  const int fd = openat(dirs.empty() ? dirfd : dirs.back().get(), ".", flags | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int openBeneath(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final) {
  if (name.find('\0') != std::string_view::npos) return -EINVAL;
  const std::string n(name);
  const int fd = openat2Beneath(dirfd, n, flags | (follow_final ? 0 : O_NOFOLLOW));
  // ENOSYS: a kernel before 5.6. EPERM: a seccomp filter that predates the call and refuses it.
  if (fd == -ENOSYS || fd == -EPERM) return openBeneathWalk(dirfd, base, name, flags, follow_final);
  // openat2 refuses every absolute link, even one that stays inside; the real relative path avoids
  // it and is opened under the same restriction.
  if (fd == -EXDEV && follow_final) {
    if (const std::optional<std::string> rel = realRelative(base, name); rel && *rel != n) {
      return openat2Beneath(dirfd, *rel, flags);
    }
  }
  return fd;
}

std::optional<ConfinedDir> Prober::OpenDir(std::string_view base) {
  if (base.empty() || hasNul(base)) return std::nullopt;
  const int fd = open(std::string(base).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ConfinedDir(fd, std::string(base));
}

void NativeHandleTraits::Close(Type h) { close(static_cast<int>(h)); }

bool ConfinedDir::Absent(std::string_view name) const {
  if (name.empty()) return false;  // no name at all, not a missing one
  // A failure is -errno, which the owner holds without closing.
  const handle::Fd fd(openBeneath(static_cast<int>(handle_.get()), base_, name, O_PATH, false));
  return fd.get() == -ENOENT;
}

std::optional<ConfinedFile> ConfinedFile::Open(const ConfinedDir& dir, std::string_view name) {
  // Non-blocking, so that a FIFO planted in the repository cannot hold the open; it is then refused
  // as not regular.
  const int raw = openBeneath(static_cast<int>(dir.handle_.get()), dir.base_, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, true);
  if (raw < 0) return std::nullopt;
  handle::Fd fd(raw);
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return ConfinedFile(fd.release(), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint32_t>(st.st_nlink));
}

std::optional<std::size_t> ConfinedFile::ReadAt(std::uint64_t offset, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = pread(static_cast<int>(handle_.get()), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::nullopt;
  }
}

}  // namespace velmor::confined
