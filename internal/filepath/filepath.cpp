#include "internal/filepath/filepath.h"

#include <algorithm>
#include <cstddef>

#include "internal/winpath/winpath.h"

namespace velmor::filepath {

namespace {

// True when path has no empty, "." or ".." element and no separator at its end, but for the root
// itself: then it is its own cleaning, as most paths, a clean directory joined to plain names, are.
bool PosixPlainlyClean(std::string_view path) {
  std::size_t start = path.starts_with('/') ? 1 : 0;
  if (path.size() == 1 && start == 1) return true;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

std::string PosixClean(std::string_view path) {
  if (PosixPlainlyClean(path)) return std::string(path);
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n);
  // Everything in out up to dotdot is fixed: the root or leading ".." elements that a ".." cannot remove.
  std::size_t dotdot = 0;
  std::size_t r = 0;
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if (out.size() != (rooted ? 1u : 0u)) out.push_back('/');
      // The element in one append: byte by byte, a path's cleaning cost a dozen instructions a byte.
      const std::size_t end = std::min(path.find('/', r), n);
      out.append(path.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) out.push_back('.');
  return out;
}

}  // namespace

std::string Clean(std::string_view path, Os os) { return os == Os::kWindows ? winpath::Clean(path) : PosixClean(path); }

std::string Join(std::string_view dir, std::string_view name, Os os) {
  if (os == Os::kWindows) return winpath::Join(dir, name);
  if (dir.empty()) return name.empty() ? std::string() : PosixClean(name);
  if (name.empty()) return PosixClean(dir);
  std::string joined(dir);
  joined.push_back('/');
  joined.append(name);
  return PosixClean(joined);
}

bool IsAbs(std::string_view path, Os os) {
  if (os == Os::kWindows) return winpath::IsAbs(path);
  return !path.empty() && path[0] == '/';
}

std::string Parent(std::string_view path, Os os) {
  if (os == Os::kWindows) return winpath::Parent(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Cleaning drops a final separator anyway; left off, the parent of a clean path is clean as it is.
  return slash == 0 ? "/" : PosixClean(path.substr(0, slash));
}

std::string Base(std::string_view path, Os os) {
  if (os == Os::kWindows) return winpath::Base(path);
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> Rel(std::string_view base_path, std::string_view target_path, Os os) {
  if (os == Os::kWindows) return winpath::Rel(base_path, target_path);
  const std::string base_clean = PosixClean(base_path);
  const std::string targ_clean = PosixClean(target_path);
  if (base_clean == targ_clean) return ".";
  const std::string_view base = base_clean == "." ? std::string_view() : std::string_view(base_clean);
  const std::string_view targ = targ_clean == "." ? std::string_view() : std::string_view(targ_clean);
  if (IsAbs(base, Os::kPosix) != IsAbs(targ, Os::kPosix)) return std::nullopt;
  return winpath::RelElements(base, targ, '/', false);
}

}  // namespace velmor::filepath
