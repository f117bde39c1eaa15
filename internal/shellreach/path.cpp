#include "internal/shellreach/path.h"

#include <algorithm>
#include <array>
#include <utility>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"
#include "internal/winpath/winpath.h"

namespace velmor::shellreach {
namespace {

constexpr std::string_view kExtendedPrefix = "\\\\?\\";
constexpr std::string_view kGlobBytes = "*?[";

// Tried in this order; the first that applies wins.
constexpr std::array<std::string_view, 5> kHomePrefixes = {"${HOME}", "$HOME", "$env:USERPROFILE", "$env:HOME", "~"};

bool IsSep(bool windows, char c) { return c == '/' || (windows && c == '\\'); }

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  }
  return true;
}

std::string Backslashed(std::string_view p) {
  std::string out(p);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

struct Rooted {
  std::string root;  // ends with a backslash: "C:\" or "\\server\share\"
  std::string_view rest;
};

// After the two leading backslashes: server, share and the rest.
std::optional<Rooted> UncRoot(std::string_view p) {
  const std::string_view tail = p.substr(2);
  const std::size_t server_end = tail.find('\\');
  if (server_end == 0 || server_end == std::string_view::npos) return std::nullopt;
  const std::size_t share_end = std::min(tail.find('\\', server_end + 1), tail.size());
  if (share_end == server_end + 1) return std::nullopt;
  std::string root = "\\\\";
  root += tail.substr(0, share_end);
  root += '\\';
  return Rooted{std::move(root), tail.substr(std::min(share_end + 1, tail.size()))};
}

// "/c" or "/c/x" as Git Bash writes drive C, after slashes became backslashes.
bool IsGitBashDrive(std::string_view p) {
  return p.size() >= 2 && p[0] == '\\' && IsLetter(p[1]) && (p.size() == 2 || p[2] == '\\');
}

// The root of p, whose slashes are already backslashes. A path starting with two backslashes is a
// share or nothing.
std::optional<Rooted> WindowsRoot(std::string_view p) {
  const auto drive = [&](char letter) { return Rooted{{Upper(letter), ':', '\\'}, p.substr(2)}; };
  if (p.size() >= 2 && IsLetter(p[0]) && p[1] == ':' && (p.size() == 2 || p[2] == '\\')) return drive(p[0]);
  if (p.starts_with("\\\\")) return UncRoot(p);
  if (IsGitBashDrive(p)) return drive(p[1]);
  return std::nullopt;
}

bool IsDriveRelative(std::string_view p) { return p.size() > 2 && IsLetter(p[0]) && p[1] == ':' && p[2] != '\\'; }

// True when no piece of rest is empty, "." or "..": the path it ends is clean as it stands.
bool CleanPieces(std::string_view rest, char sep) {
  for (std::size_t i = 0; i < rest.size();) {
    const std::size_t end = std::min(rest.find(sep, i), rest.size());
    const std::string_view piece = rest.substr(i, end - i);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == rest.size()) return true;
    i = end + 1;
  }
  return rest.empty();
}

// out, a clean path whose first floor bytes are its root, followed by the pieces of rest; ".."
// never climbs above the root. Costs the length of rest, not of out, so that resolving many
// relative names against one long directory stays linear.
std::string AppendPieces(std::string out, std::size_t floor, char sep, std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    const std::size_t end = std::min(rest.find(sep, i), rest.size());
    const std::string_view piece = rest.substr(i, end - i);
    i = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (out.size() > floor) out.resize(std::max(out.find_last_of(sep), floor));
      continue;
    }
    if (out.size() > floor) out += sep;
    out += piece;
  }
  return out;
}

// root followed by the pieces of rest. This is not winpath::Clean: the root here also comes from a
// Git Bash drive, and for device forms such as \\.\UNC\srv it is the first two pieces, where
// winpath's volume reaches further.
std::string CleanWindows(std::string_view root, std::string_view rest) {
  return AppendPieces(std::string(root), root.size(), '\\', rest);
}

// p with a leading home prefix ("${HOME}", "$HOME", "$env:USERPROFILE", "$env:HOME", "~", any case,
// followed by the end or a separator) replaced by home. Nothing when home is needed but empty, or
// when p is empty, starts with "~", or holds "$", a backtick or (on Windows) "%".
std::optional<std::string> ExpandHome(filepath::Os os, std::string_view home, std::string_view p) {
  const bool windows = os == filepath::Os::kWindows;
  std::string q(p);
  for (const std::string_view prefix : kHomePrefixes) {
    if (!StartsWithFold(p, prefix) || (p.size() > prefix.size() && !IsSep(windows, p[prefix.size()]))) continue;
    if (home.empty()) return std::nullopt;
    q = home;
    q += p.substr(prefix.size());
    break;
  }
  if (q.empty() || q.starts_with('~') || q.find_first_of("$`") != std::string::npos) return std::nullopt;
  if (windows && q.find('%') != std::string::npos) return std::nullopt;
  return q;
}

// p without the extended-length prefix: "\\?\C:\x" gives "C:\x", "\\?\UNC\srv\share\x" gives
// "\\srv\share\x", and a path without the prefix comes back unchanged. Nothing for any other
// extended-length path (a volume GUID, GLOBALROOT): it names neither a drive nor a share.
std::optional<std::string> DropExtendedPrefix(std::string_view p) {
  std::string q = winpath::TrimExtendedPrefix(p);
  if (std::string_view(q).starts_with(kExtendedPrefix)) return std::nullopt;
  return q;
}

// The directory in front of the first "*", "?" or "[" of p: "." when there is no separator before
// it, the root when that separator is the first byte. p itself when it holds no glob.
std::string_view DropGlob(std::string_view p) {
  const std::size_t i = p.find_first_of(kGlobBytes);
  if (i == std::string_view::npos) return p;
  const std::size_t j = p.find_last_of("/\\", i);
  if (j == std::string_view::npos) return ".";
  return p.substr(0, j == 0 ? 1 : j);
}

// p cleaned, or cwd + "/" + p cleaned when p is relative; nothing when p is relative and cwd is not
// absolute. A cwd_clean caller promises that cwd is absolute and clean, which spares its cleaning.
std::optional<std::string> ResolvePosixIn(std::string_view cwd, bool cwd_clean, std::string_view p) {
  if (p.starts_with('/')) return filepath::Clean(p, filepath::Os::kPosix);
  if (!cwd.starts_with('/')) return std::nullopt;
  if (cwd_clean || CleanPieces(cwd.substr(1), '/')) return AppendPieces(std::string(cwd), 1, '/', p);
  return AppendPieces(filepath::Clean(cwd, filepath::Os::kPosix), 1, '/', p);
}

// p under Windows rules: a drive, UNC or Git Bash drive ("/c/x") path stands alone; otherwise it is
// drive-relative ("C:x", only on the drive of cwd), rooted on the drive of cwd ("\x"), or relative to
// cwd. Nothing when it needs cwd and cwd has no root.
std::optional<std::string> ResolveWindowsIn(std::string_view cwd, bool cwd_clean, std::string_view p) {
  const std::string q = Backslashed(p);
  if (const auto r = WindowsRoot(q)) return CleanWindows(r->root, r->rest);
  // \\server without a share names no directory; taking it as rooted on the current drive would
  // invent one.
  if (q.starts_with("\\\\")) return std::nullopt;
  // A clean directory already has backslashes and its root's canonical spelling.
  const std::string c = cwd_clean ? std::string() : Backslashed(cwd);
  const auto cr = WindowsRoot(cwd_clean ? cwd : std::string_view(c));
  if (!cr) return std::nullopt;
  if (q.starts_with('\\')) return CleanWindows(cr->root, q);
  std::string_view rel = q;
  if (IsDriveRelative(q)) {
    // The current directory of another drive cannot be known.
    if (Upper(q[0]) != cr->root[0]) return std::nullopt;
    rel.remove_prefix(2);
  }
  std::string_view rest = cr->rest;  // a drive's rest begins after "C:", at its backslash
  if (rest.starts_with('\\')) rest.remove_prefix(1);
  std::string base = cwd_clean || CleanPieces(rest, '\\') ? cr->root + std::string(rest) : CleanWindows(cr->root, rest);
  return AppendPieces(std::move(base), cr->root.size(), '\\', rel);
}

std::optional<std::string> ResolveIn(filepath::Os os, std::string_view home, std::string_view cwd, bool cwd_clean,
                                     std::string_view p) {
  auto q = ExpandHome(os, home, p);
  if (!q) return std::nullopt;
  if (os != filepath::Os::kWindows) return ResolvePosixIn(cwd, cwd_clean, DropGlob(*q));
  q = DropExtendedPrefix(*q);
  if (!q) return std::nullopt;
  return ResolveWindowsIn(cwd, cwd_clean, DropGlob(*q));
}

}  // namespace

bool HoldsGlob(filepath::Os os, std::string_view p) {
  if (os == filepath::Os::kWindows && p.starts_with(kExtendedPrefix)) p.remove_prefix(kExtendedPrefix.size());
  return p.find_first_of(kGlobBytes) != std::string_view::npos;
}

std::optional<std::string> ResolveFor(filepath::Os os, std::string_view home, std::string_view cwd,
                                      std::string_view p) {
  return ResolveIn(os, home, cwd, /*cwd_clean=*/false, p);
}

std::optional<std::string> ResolveForClean(filepath::Os os, std::string_view home, std::string_view cwd,
                                           std::string_view p) {
  return ResolveIn(os, home, cwd, /*cwd_clean=*/true, p);
}

std::optional<std::string> Abs(filepath::Os os, std::string_view home, std::string_view p) {
  return ResolveFor(os, home, "", p);
}

std::optional<std::string> Resolve(filepath::Os os, std::string_view home, std::string_view cwd, std::string_view p) {
  const bool windows = os == filepath::Os::kWindows;
  if (p.find_first_of("$`") != std::string_view::npos) return std::nullopt;
  if (windows && p.find('%') != std::string_view::npos) return std::nullopt;
  std::string q(p);
  if (p.starts_with('~') && (p.size() == 1 || IsSep(windows, p[1]))) {
    if (home.empty()) return std::nullopt;
    q = home;
    q += p.substr(1);
  }
  if (!windows) return ResolvePosixIn(cwd, /*cwd_clean=*/false, q);
  const auto d = DropExtendedPrefix(q);
  if (!d) return std::nullopt;
  return ResolveWindowsIn(cwd, /*cwd_clean=*/false, *d);
}

bool Within(filepath::Os os, std::string_view root, std::string_view p) {
  const bool windows = os == filepath::Os::kWindows;
  const char sep = windows ? '\\' : '/';
  std::string r = windows ? unicase::ToLower(root) : std::string(root);
  if (r.empty() || r.back() != sep) r += sep;
  if (!windows) return p.size() > r.size() && p.starts_with(r);
  const std::string lp = unicase::ToLower(p);
  return lp.size() > r.size() && std::string_view(lp).starts_with(r);
}

}  // namespace velmor::shellreach
