#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "internal/platform/handle/handle_posix.h"
#include "internal/platform/oserror/oserror.h"
#include "internal/platform/osfs/osfs.h"
#include "internal/platform/osfs/osfs_internal.h"

namespace velmor::osfs {

using errors::Error;
using errors::Fail;
using errors::Status;
using oserror::OsError;

namespace {

constexpr std::string_view kSeparators = "/";
constexpr mode_t kPrivateDirMode = 0700;

// The kernel would stop at an embedded NUL and act on a different, shorter name.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

enum class Found { kNothing, kDirectory, kOther };

// Follows links, as creation would.
Found LookUp(const std::string& path) {
  struct stat st {};
  if (HasNul(path) || ::stat(path.c_str(), &st) != 0) return Found::kNothing;
  return S_ISDIR(st.st_mode) ? Found::kDirectory : Found::kOther;
}

bool IsDirectoryNoFollow(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[nodiscard]] Status MkdirAllWith(const std::string& path, mode_t mode) {
  // Walk up to the deepest existing level first, then create downwards; a loop rather than recursion,
  // so a path of thousands of components cannot exhaust the stack.
  std::vector<std::string> missing;
  std::string level = path;
  for (;;) {
    const Found found = LookUp(level);
    if (found == Found::kDirectory) break;
    if (found == Found::kOther) return Fail(OsError(ENOTDIR, "mkdir", level));
    const auto parent = ParentComponent(level, kSeparators);
    std::string next = parent ? std::string(*parent) : std::string();
    missing.push_back(std::move(level));
    if (!parent) break;
    level = std::move(next);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (HasNul(*it)) return Fail(OsError(EINVAL, "mkdir", *it).Wrap("osfs: " + *it));
    if (::mkdir(it->c_str(), mode) == 0) continue;
    const int code = errno;
    // Another process of the same user may have created it meanwhile.
    if (IsDirectoryNoFollow(*it)) continue;
    return Fail(OsError(code, "mkdir", *it).Wrap("osfs: create private dir " + *it));
  }
  return {};
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

Error Violation(const std::string& path, std::string_view text) {
  std::string message = "osfs: " + path + " ";
  message.append(text);
  return Error(std::move(message));
}

}  // namespace

Status MkdirAllPrivate(const std::string& path) { return MkdirAllWith(path, kPrivateDirMode); }

Status CheckPrivateDir(const std::string& path) {
  const std::string context = "osfs: read security info " + path;
  if (HasNul(path)) return Fail(OsError(EINVAL, "open", path).Wrap(context));
  // Judge what is opened, not an earlier look at the name: no link is followed, and the owner and mode
  // come from the open descriptor.
  const handle::Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    const int code = errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return Fail(Violation(path, "is a symbolic link, not a directory (whoever owns the link can redirect it)"));
    }
    return Fail(OsError(code, "open", path).Wrap(context));
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return Fail(OsError(errno, "stat", path).Wrap(context));
  const uid_t current = ::geteuid();
  if (st.st_uid != current) {
    return Fail(Violation(path, "is owned by uid " + std::to_string(st.st_uid) + ", not the current user uid " +
                                    std::to_string(current) + " (foreign owner can change the mode)"));
  }
  if ((st.st_mode & 077) != 0) {
    return Fail(
        Violation(path, "grants group or other access (mode " + OctalMode(st.st_mode) + "); must be owner-only"));
  }
  return {};
}

}  // namespace velmor::osfs
