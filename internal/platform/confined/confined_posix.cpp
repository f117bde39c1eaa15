#include "internal/platform/confined/confined_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/platform/confined/confined.h"
#include "internal/platform/confined/name_track.h"
#include "internal/platform/handle/handle_posix.h"

namespace velmor::confined {
namespace {

// The kernel's own bound on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Pushes the elements of path so that the first ends up last, to be taken next.
void PushComponents(std::vector<std::string>& pending, std::string_view path) {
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

// The target of the link name beneath dirfd: 0, or the errno that stopped the read. An empty
// target leads nowhere (ENOENT, as the kernel says).
int ReadLink(int dirfd, const std::string& name, std::string& target) {
  target.assign(PATH_MAX, '\0');
  const ssize_t n = readlinkat(dirfd, name.c_str(), target.data(), target.size());
  if (n < 0) return errno;
  if (static_cast<std::size_t>(n) == target.size()) return ENAMETOOLONG;
  target.resize(static_cast<std::size_t>(n));
  return target.empty() ? ENOENT : 0;
}

int Openat2With(int dirfd, const std::string& name, int flags, std::uint64_t resolve) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = resolve;
  // Called directly: the binary is static and the C library has no wrapper for it.
  const long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

int Openat2Beneath(int dirfd, const std::string& name, int flags) {
  return Openat2With(dirfd, name, flags, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
}

// With ".." in the name and RESOLVE_BENEATH, openat2 answers EAGAIN whenever a rename or mount
// anywhere on the system ran during the lookup: it says nothing about the name.
constexpr int kOpenat2Tries = 4;

int Openat2Retried(const Openat2& openat2, int dirfd, const std::string& name, int flags) {
  int fd = -EAGAIN;
  for (int i = 0; i < kOpenat2Tries && fd == -EAGAIN; ++i) fd = openat2(dirfd, name, flags);
  return fd;
}

// The relative path beneath the real base that name really leads to, or none when it leaves it.
std::optional<std::string> RealRelative(std::string_view base, std::string_view name) {
  const std::optional<std::string> real_target = RealPath(filepath::Join(base, name)).path;
  const std::optional<std::string> real_base = RealPath(base).path;
  if (!real_target || !real_base || !Within(*real_base, *real_target)) return std::nullopt;
  return filepath::Rel(*real_base, *real_target);
}

// A NUL would cut the name short at the system call and make it look up another file.
bool HasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

bool MissingErrno(int err) { return err == ENOENT || err == ENOTDIR; }

// The directories held beyond which a walk opens, and closes again, what it passes through: far
// more than the few trees of one event, far below the usual limit of descriptors.
constexpr std::size_t kMaxHeld = 256;

// A lookup's name may be no longer than the system takes in one call.
bool TooLong(std::string_view path) { return path.size() >= PATH_MAX; }

}  // namespace

bool SameName(std::string_view a, std::string_view b) { return a == b; }

// The directories the prober has judged, held open by their link-free paths. A walk goes element
// by element from the root, never letting the system follow a link: each element is opened as
// itself (O_NOFOLLOW) relative to the directory before it, and a link is read and its target walked
// in its place. What an element was judged to be is what later lookups use: a directory renamed
// since is still looked through, and a link put in its place is never followed.
struct Prober::Walks {
  handle::Fd root;                                   // "/", opened at the first lookup
  std::unordered_map<std::string, handle::Fd> held;  // judged directories, by link-free path
};

namespace {

// What a walk ended on.
struct Found {
  int err = 0;        // 0, or the errno that ended the walk
  std::string path;   // with err 0: what the name leads to, every link followed but a final one not asked to be
  int dir = -1;       // when that is a directory entered by the walk: its descriptor, while the walk lasts
  struct stat st {};  // otherwise: its status, a final link itself
  // With a missing element: the real path of the name's nearest existing ancestor; none when that
  // ancestor is a link that leads nowhere.
  std::optional<std::string> nearest;
};

class Walk {
 public:
  explicit Walk(Prober::Walks& walks) : walks_(walks) {}

  // Resolves path (relative to the working directory unless absolute); a final link is followed
  // only with follow_final or when the name ends in "/", which also asks for a directory.
  Found Resolve(std::string_view path, bool follow_final) {
    if (path.empty()) return {.err = ENOENT};
    if (HasNul(path)) return {.err = EINVAL};
    if (TooLong(path)) return {.err = ENAMETOOLONG};
    bool must_dir = path.back() == '/';
    follow_final = follow_final || must_dir;
    std::vector<std::string> pending;
    PushComponents(pending, path);
    if (path.front() != '/') {
      char cwd[PATH_MAX];
      if (getcwd(cwd, sizeof cwd) == nullptr) return {.err = errno};
      PushComponents(pending, cwd);
    }
    if (!walks_.root.Valid()) {
      walks_.root = handle::Fd(openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!walks_.root.Valid()) return {.err = errno};
    }
    NameTrack track(pending.size());
    int links = 0;
    while (!pending.empty()) {
      const std::string elem = std::move(pending.back());
      pending.pop_back();
      const NameTrack::Step step = track.Popped(pending.size());
      if (elem == ".") continue;
      if (elem == "..") {
        if (!Up()) return {.err = errno};
        continue;
      }
      const bool last = pending.empty();
      std::string child = at_ + "/" + elem;
      if (const auto it = walks_.held.find(child); it != walks_.held.end()) {
        Enter(std::move(child), it->second.get(), handle::Fd());
        continue;
      }
      struct stat st;
      if (last && !follow_final) {
        if (fstatat(Current(), elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno, step.own);
        return {.path = std::move(child), .st = st};
      }
      handle::Fd dir = OpenDir(elem);
      if (dir.Valid()) {
        Hold(std::move(child), std::move(dir));
        continue;
      }
      if (errno != ENOTDIR) return Failed(errno, step.own);
      if (fstatat(Current(), elem.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed(errno, step.own);
      if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) {
        if (++links > kMaxLinks) return {.err = ELOOP};
        if (S_ISDIR(st.st_mode)) {
          // Put in place of what the open saw a moment ago: judged again.
          pending.push_back(elem);
          if (step.own) track.Requeued(pending.size());
          continue;
        }
        std::string target;
        if (const int err = ReadLink(Current(), elem, target); err != 0) return {.err = err};
        must_dir = must_dir || (last && target.back() == '/');
        if (target.front() == '/') ToRoot();
        PushComponents(pending, target);
        continue;
      }
      if (!last || must_dir) {
        // It exists, only it is no directory: it is the nearest ancestor when it is what the name's
        // elements so far lead to.
        Found found{.err = ENOTDIR};
        if (step.resolves_name) found.nearest = std::move(child);
        return found;
      }
      return {.path = std::move(child), .st = st};
    }
    return {.path = At(), .dir = Current()};
  }

 private:
  // A directory the walk came through: held by the prober, or opened for this walk alone.
  struct Step {
    int fd;  // -1 once given up for want of descriptors
    handle::Fd owned;
    std::size_t parent_end;  // the length of the walk's path before it
  };

  int Current() const { return steps_.empty() ? walks_.root.get() : steps_.back().fd; }
  std::string At() const { return at_.empty() ? std::string("/") : at_; }

  // The walk stopped at an element with err. A missing element of the name itself leaves the
  // directory walked to as its nearest ancestor; one of a link's target leaves that link unresolved.
  Found Failed(int err, bool own) const {
    Found found{.err = err};
    if (own && MissingErrno(err)) found.nearest = At();
    return found;
  }

  void Enter(std::string path, int fd, handle::Fd owned) {
    steps_.push_back({fd, std::move(owned), at_.size()});
    at_ = std::move(path);
  }

  // Enters a directory just judged, held when there is room.
  void Hold(std::string path, handle::Fd dir) {
    const int fd = dir.get();
    if (walks_.held.size() < kMaxHeld) {
      walks_.held.emplace(path, std::move(dir));
      Enter(std::move(path), fd, handle::Fd());
    } else {
      Enter(std::move(path), fd, std::move(dir));
    }
  }

  // ".." goes back to the directory the walk came through; the root is its own parent. One given up
  // for want of descriptors is opened again by its link-free path, any link now on the way refused;
  // never by "..", which leads wherever the directory has been moved since. False with errno when it
  // cannot be opened.
  bool Up() {
    if (steps_.empty()) return true;
    at_.resize(steps_.back().parent_end);
    steps_.pop_back();
    if (steps_.empty() || steps_.back().fd >= 0) return true;
    const int fd = Openat2With(walks_.root.get(), at_.substr(1), O_PATH | O_DIRECTORY, RESOLVE_NO_SYMLINKS);
    if (fd < 0) {
      errno = -fd;
      return false;
    }
    steps_.back().fd = fd;
    steps_.back().owned = handle::Fd(fd);
    return true;
  }

  void ToRoot() {
    steps_.clear();
    at_.clear();
  }

  // elem beneath the current directory when it is a directory itself, not followed; ENOTDIR for
  // anything else, a link included. A process short of descriptors gives up first the held
  // directories the walk does not stand in, then those it came through, and tries again.
  handle::Fd OpenDir(const std::string& elem) {
    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    handle::Fd fd(openat(Current(), elem.c_str(), kFlags));
    for (int relief = 0; relief < 2 && !fd.Valid() && (errno == EMFILE || errno == ENFILE); ++relief) {
      if (relief == 0) {
        std::erase_if(walks_.held, [this](const auto& entry) {
          return std::none_of(steps_.begin(), steps_.end(), [&](const Step& s) { return s.fd == entry.second.get(); });
        });
      } else {
        Shed();
      }
      fd = handle::Fd(openat(Current(), elem.c_str(), kFlags));
    }
    return fd;
  }

  // Closes every directory the walk came through but the current one.
  void Shed() {
    for (std::size_t i = 0; i + 1 < steps_.size(); ++i) {
      Step& step = steps_[i];
      if (step.fd < 0) continue;
      if (step.owned.Valid()) {
        step.owned.reset();
      } else {
        walks_.held.erase(at_.substr(0, steps_[i + 1].parent_end));
      }
      step.fd = -1;
    }
  }

  Prober::Walks& walks_;
  std::string at_;           // the link-free path of the current directory, "" for the root
  std::vector<Step> steps_;  // the directories from the root down to the current one
};

}  // namespace

Prober::Prober() : walks_(std::make_unique<Walks>()) {}
// "//host/share" is a local path here: no lookup connects anywhere.
Prober::Prober(std::string_view /*event_dir*/) : Prober() {}
Prober::~Prober() = default;
Prober::Prober(Prober&&) noexcept = default;
Prober& Prober::operator=(Prober&&) noexcept = default;

Lookup Prober::NoFollow(std::string_view path) {
  const Found found = Walk(*walks_).Resolve(path, false);
  if (found.err == 0) return Lookup::kExists;
  return MissingErrno(found.err) ? Lookup::kAbsent : Lookup::kFailed;
}

RealPathResult Prober::RealPath(std::string_view path) {
  Found found = Walk(*walks_).Resolve(path, true);
  if (found.err != 0) {
    if (!MissingErrno(found.err)) return {};
    if (found.nearest && TooLong(*found.nearest)) found.nearest.reset();
    return {.missing = true, .nearest = std::move(found.nearest)};
  }
  if (TooLong(found.path)) return {};
  return {.path = std::move(found.path)};
}

std::optional<Identity> Prober::IdentityOf(std::string_view path) {
  Walk walk(*walks_);
  Found found = walk.Resolve(path, true);
  if (found.err != 0 || (found.dir >= 0 && fstat(found.dir, &found.st) != 0)) return std::nullopt;
  return Identity{.volume = static_cast<std::uint64_t>(found.st.st_dev),
                  .index = static_cast<std::uint64_t>(found.st.st_ino),
                  .directory = S_ISDIR(found.st.st_mode)};
}

std::optional<ConfinedDir> Prober::OpenDir(std::string_view base) {
  Walk walk(*walks_);
  const Found found = walk.Resolve(base, true);
  if (found.err != 0 || found.dir < 0) return std::nullopt;
  // The directory judged, never the name opened again.
  const int fd = fcntl(found.dir, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  return ConfinedDir(fd, found.path);
}

int OpenBeneathWalk(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final) {
  if (name.empty()) return -ENOENT;
  if (name.front() == '/') return -EXDEV;
  std::vector<std::string> pending;
  PushComponents(pending, name);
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
      std::string target;
      if (const int err = ReadLink(cur, comp, target); err != 0) return -err;
      if (target.front() == '/') {
        // An absolute link may only lead somewhere beneath the real base; walk there from the base.
        const std::optional<std::string> real_base = RealPath(base).path;
        if (!real_base || !Within(*real_base, target)) return -EXDEV;
        const std::optional<std::string> rel = filepath::Rel(*real_base, target);
        if (!rel) return -EXDEV;
        dirs.clear();
        PushComponents(pending, *rel);
      } else {
        PushComponents(pending, target);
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

int OpenBeneathWith(const Openat2& openat2, int dirfd, std::string_view base, std::string_view name, int flags,
                    bool follow_final) {
  if (HasNul(name)) return -EINVAL;
  const std::string n(name);
  int fd = Openat2Retried(openat2, dirfd, n, flags | (follow_final ? 0 : O_NOFOLLOW));
  // openat2 refuses every absolute link, even one that stays inside; the real relative path avoids
  // it and is opened under the same restriction.
  if (fd == -EXDEV && follow_final) {
    if (const std::optional<std::string> rel = RealRelative(base, name); rel && *rel != n) {
      fd = Openat2Retried(openat2, dirfd, *rel, flags);
    }
  }
  // ENOSYS: a kernel before 5.6. EPERM: a seccomp filter that predates the call and refuses it.
  // EAGAIN still: renames keep racing the lookup's "..", which the walk does not mind.
  if (fd == -ENOSYS || fd == -EPERM || fd == -EAGAIN) return OpenBeneathWalk(dirfd, base, name, flags, follow_final);
  return fd;
}

int OpenBeneath(int dirfd, std::string_view base, std::string_view name, int flags, bool follow_final) {
  return OpenBeneathWith(Openat2Beneath, dirfd, base, name, flags, follow_final);
}

void NativeHandleTraits::Close(Type h) { close(static_cast<int>(h)); }

bool ConfinedDir::Absent(std::string_view name) const {
  if (name.empty()) return false;  // no name at all, not a missing one
  // A failure is -errno, which the owner holds without closing.
  const handle::Fd fd(OpenBeneath(static_cast<int>(handle_.get()), base_, name, O_PATH, false));
  return fd.get() == -ENOENT;
}

std::optional<ConfinedFile> ConfinedFile::Open(const ConfinedDir& dir, std::string_view name) {
  // Non-blocking, so that a FIFO planted in the repository cannot hold the open; it is then refused
  // as not regular.
  const int raw =
      OpenBeneath(static_cast<int>(dir.handle_.get()), dir.base_, name, O_RDONLY | O_NONBLOCK | O_NOCTTY, true);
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
