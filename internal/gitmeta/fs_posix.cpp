#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "internal/gitmeta/gitmeta_internal.h"

namespace velmor::gitmeta {
namespace {

// A NUL would cut the name short at the system call and make it look up another file.
bool hasNul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

char hostSeparator() { return '/'; }

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out = rooted ? "/" : "";
  const std::size_t floor_len = out.size();
  std::size_t dotdot = floor_len;  // ".." never removes a leading ".." of a relative path
  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view elem = path.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > dotdot) {
        std::size_t cut = out.size() - 1;
        while (cut > dotdot && out[cut] != '/') --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
      continue;
    }
    if (out.size() > floor_len) out.push_back('/');
    out += elem;
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view base, std::string_view elem) {
  if (base.empty()) return elem.empty() ? std::string() : cleanPath(elem);
  if (elem.empty()) return cleanPath(base);
  std::string joined(base);
  joined.push_back('/');
  joined += elem;
  return cleanPath(joined);
}

std::string parentDir(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanPath(path.substr(0, slash + 1));
}

std::string baseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isAbsPath(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string> relPath(std::string_view base_path, std::string_view target_path) {
  const std::string base_clean = cleanPath(base_path);
  const std::string targ_clean = cleanPath(target_path);
  if (base_clean == targ_clean) return ".";
  std::string_view base = base_clean == "." ? std::string_view() : std::string_view(base_clean);
  std::string_view targ = targ_clean == "." ? std::string_view() : std::string_view(targ_clean);
  if (isAbsPath(base) != isAbsPath(targ)) return std::nullopt;
  // Skip the elements both share; [b0, bi) and [t0, ti) are the elements being compared.
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < base.size() && base[bi] != '/') ++bi;
    while (ti < targ.size() && targ[ti] != '/') ++ti;
    if (targ.substr(t0, ti - t0) != base.substr(b0, bi - b0)) break;
    if (bi < base.size()) ++bi;
    if (ti < targ.size()) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 == base.size()) return std::string(targ.substr(t0));
  std::string out = "..";
  for (std::size_t i = b0; i < base.size(); ++i) {
    if (base[i] == '/') out += "/..";
  }
  if (t0 != targ.size()) {
    out.push_back('/');
    out += targ.substr(t0);
  }
  return out;
}

std::optional<std::string> absPath(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  if (isAbsPath(path)) return cleanPath(path);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return std::nullopt;
  return joinPath(cwd, path);
}

std::optional<std::string> realPath(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  const std::string p(path);
  std::unique_ptr<char, decltype(&free)> real(realpath(p.c_str(), nullptr), &free);
  if (!real) return std::nullopt;
  return std::string(real.get());
}

Lookup lookupNoFollow(std::string_view path) {
  if (hasNul(path)) return Lookup::kFailed;
  struct stat st;
  if (lstat(std::string(path).c_str(), &st) == 0) return Lookup::kExists;
  return errno == ENOENT ? Lookup::kAbsent : Lookup::kFailed;
}

std::optional<bool> isDirectory(std::string_view path) {
  if (hasNul(path)) return std::nullopt;
  struct stat st;
  if (stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

bool sameFile(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty() || hasNul(a) || hasNul(b)) return false;
  struct stat sa, sb;
  if (stat(std::string(a).c_str(), &sa) != 0 || stat(std::string(b).c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace velmor::gitmeta
