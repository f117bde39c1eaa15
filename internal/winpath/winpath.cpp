#include "internal/winpath/winpath.h"

#include <cstddef>

#include "internal/unicase/unicase.h"

namespace velmor::winpath {
namespace {

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the element that starts at from.
std::size_t ElementEnd(std::string_view path, std::size_t from) {
  while (from < path.size() && !IsSeparator(path[from])) ++from;
  return from;
}

// The length of "server\share" after a prefix of prefix_len bytes; the rest of the path when the
// share is missing.
std::size_t UncLength(std::string_view path, std::size_t prefix_len) {
  const std::size_t server_end = ElementEnd(path, prefix_len);
  if (server_end >= path.size()) return path.size();
  return ElementEnd(path, server_end + 1);
}

std::size_t VolumeLength(std::string_view path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return 2;
  if (path.size() < 2 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return 0;
  if (path.size() >= 4 && (path[2] == '.' || path[2] == '?') && IsSeparator(path[3])) {
    const std::size_t end = ElementEnd(path, 4);
    if (unicase::EqualFold(path.substr(4, end - 4), "UNC") && end < path.size()) return UncLength(path, end + 1);
    return end;
  }
  return UncLength(path, 2);
}

// Device names are matched by the system without regard to ASCII case only.
bool EqualAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

bool IsUncVolume(std::string_view volume) { return volume.size() > 2; }

// "\\.\" or "\\?\": the device namespace or an extended-length path.
bool IsDevicePrefix(std::string_view path) {
  return path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) && (path[2] == '.' || path[2] == '?') &&
         IsSeparator(path[3]);
}

struct Share {
  std::string_view server, share;
};

// The server and share of path's volume, in any form that reaches one; none for anything else.
std::optional<Share> ShareOf(std::string_view path) {
  if (!OnShare(path)) return std::nullopt;
  const std::string_view volume = VolumeName(path);
  // OnShare has seen "UNC" after a device prefix, and both names present.
  const std::size_t server = IsDevicePrefix(volume) ? ElementEnd(volume, 4) + 1 : 2;
  const std::size_t server_end = ElementEnd(volume, server);
  return Share{volume.substr(server, server_end - server), volume.substr(server_end + 1)};
}

// "C:" or "\\?\C:\": a drive. "\\.\C:" is left to the device namespace it is written in.
bool OnDrive(std::string_view path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return true;
  return IsDevicePrefix(path) && path[2] == '?' && path.size() >= 7 && IsLetter(path[4]) && path[5] == ':' &&
         IsSeparator(path[6]);
}

std::string FromSlash(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '/') c = kSeparator;
  }
  return out;
}

}  // namespace

std::string_view VolumeName(std::string_view path) { return path.substr(0, VolumeLength(path)); }

bool OnShare(std::string_view path) {
  const std::string_view volume = VolumeName(path);
  if (!IsUncVolume(volume)) return false;
  std::size_t server = 2;
  if (IsDevicePrefix(volume)) {
    const std::size_t end = ElementEnd(volume, 4);
    if (end == volume.size()) return false;  // a device or volume GUID, no share
    server = end + 1;
  }
  const std::size_t server_end = ElementEnd(volume, server);
  return server_end > server && server_end + 1 < volume.size();
}

bool MayOpenVolume(std::string_view path, std::string_view event_dir) {
  if (OnDrive(path)) return true;
  const std::optional<Share> share = ShareOf(path);
  const std::optional<Share> home = ShareOf(event_dir);
  return share && home && EqualAsciiFold(share->server, home->server) && EqualAsciiFold(share->share, home->share);
}

bool NamesServer(std::string_view path) {
  return IsUncVolume(VolumeName(path)) && !IsDevicePrefix(path) && !OnShare(path);
}

bool IsAbs(std::string_view path) {
  const std::size_t vol = VolumeLength(path);
  if (vol == 0) return false;
  if (IsUncVolume(path.substr(0, vol))) return true;
  return vol < path.size() && IsSeparator(path[vol]);
}

std::string Clean(std::string_view path) {
  const std::size_t vol_len = VolumeLength(path);
  const std::string_view rest = path.substr(vol_len);
  if (rest.empty()) {
    if (vol_len > 1 && IsSeparator(path[0]) && IsSeparator(path[1])) return FromSlash(path);
    return std::string(path) + ".";
  }
  const bool rooted = IsSeparator(rest[0]);
  std::string out = FromSlash(path.substr(0, vol_len));
  const std::size_t base = out.size();
  if (rooted) out.push_back(kSeparator);
  const std::size_t floor_len = out.size();  // ".." never removes anything before this
  std::size_t dotdot = floor_len;            // and, in a relative path, never a leading ".."
  std::size_t i = rooted ? 1 : 0;
  while (i < rest.size()) {
    if (IsSeparator(rest[i])) {
      ++i;
      continue;
    }
    const std::size_t end = ElementEnd(rest, i);
    const std::string_view elem = rest.substr(i, end - i);
    i = end;
    if (elem == ".") continue;
    if (elem == "..") {
      if (out.size() > dotdot) {
        std::size_t cut = out.size() - 1;
        while (cut > dotdot && out[cut] != kSeparator) --cut;
        out.resize(cut);
      } else if (!rooted) {
        if (out.size() > base) out.push_back(kSeparator);
        out += "..";
        dotdot = out.size();
      }
      continue;
    }
    if (out.size() > floor_len || (!rooted && out.size() > base)) out.push_back(kSeparator);
    out += elem;
  }
  if (out.size() == base) out += ".";
  // Dropping "a\.." or "." in front of "C:b" must not turn the name into one relative to drive C.
  if (vol_len == 0 && !rooted && VolumeLength(out) != 0) out.insert(0, ".\\");
  return out;
}

std::string Join(std::string_view base, std::string_view elem) {
  if (base.empty()) return elem.empty() ? std::string() : Clean(elem);
  if (elem.empty()) return Clean(base);
  std::string joined(base);
  if (IsSeparator(joined.back())) {
    // A second separator in front would turn "\" plus "\x" into a UNC prefix.
    while (!elem.empty() && IsSeparator(elem.front())) elem.remove_prefix(1);
  } else if (joined.back() != ':') {
    joined.push_back(kSeparator);  // after "C:" the path stays relative to that drive
  }
  joined += elem;
  return Clean(joined);
}

std::string Parent(std::string_view path) {
  const std::size_t vol_len = VolumeLength(path);
  std::size_t i = path.size();
  while (i > vol_len && !IsSeparator(path[i - 1])) --i;
  std::string dir = Clean(path.substr(vol_len, i - vol_len));
  std::string volume = FromSlash(path.substr(0, vol_len));
  if (dir == "." && IsUncVolume(volume)) return volume;
  return volume + dir;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLength(path));
  std::size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

bool Exact(std::string_view a, std::string_view b) { return a == b; }
bool Folded(std::string_view a, std::string_view b) { return unicase::EqualFold(a, b); }

std::optional<std::string> Rel(std::string_view base_path, std::string_view target_path) {
  return Rel(base_path, target_path, Folded);
}

std::optional<std::string> Rel(std::string_view base_path, std::string_view target_path, NameEqual same) {
  const std::string base_vol = FromSlash(VolumeName(base_path));
  const std::string targ_vol = FromSlash(VolumeName(target_path));
  const std::string base_clean = Clean(base_path);
  const std::string targ_clean = Clean(target_path);
  if (same(base_clean, targ_clean)) return ".";
  std::string_view base = std::string_view(base_clean).substr(base_vol.size());
  std::string_view targ = std::string_view(targ_clean).substr(targ_vol.size());
  static constexpr std::string_view kRoot = "\\";
  if (base == ".") {
    base = {};
  } else if (base.empty() && IsUncVolume(base_vol)) {
    base = kRoot;
  }
  if (targ == ".") {
    targ = {};
  } else if (targ.empty() && IsUncVolume(targ_vol)) {
    targ = kRoot;
  }
  const bool base_rooted = !base.empty() && base[0] == kSeparator;
  const bool targ_rooted = !targ.empty() && targ[0] == kSeparator;
  if (base_rooted != targ_rooted || !same(base_vol, targ_vol)) return std::nullopt;

  return RelElements(base, targ, kSeparator, same);
}

std::optional<std::string> RelElements(std::string_view base, std::string_view targ, char sep, bool fold) {
  return RelElements(base, targ, sep, fold ? Folded : Exact);
}

std::optional<std::string> RelElements(std::string_view base, std::string_view targ, char sep, NameEqual same) {
  // Skip the elements both paths share; [b0, bi) and [t0, ti) are the elements being compared.
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < base.size() && base[bi] != sep) ++bi;
    while (ti < targ.size() && targ[ti] != sep) ++ti;
    if (!same(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < base.size()) ++bi;
    if (ti < targ.size()) ++ti;
    b0 = bi;
    t0 = ti;
  }
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 == base.size()) return std::string(targ.substr(t0));
  std::string out = "..";
  for (std::size_t i = b0; i < base.size(); ++i) {
    if (base[i] == sep) {
      out.push_back(sep);
      out += "..";
    }
  }
  if (t0 != targ.size()) {
    out.push_back(sep);
    out += targ.substr(t0);
  }
  return out;
}

bool IsReservedName(std::string_view element) {
  // The device is named by what precedes the first dot or colon, trailing spaces and dots aside.
  std::size_t end = 0;
  while (end < element.size() && element[end] != '.' && element[end] != ':') ++end;
  std::string_view stem = element.substr(0, end);
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualAsciiFold(stem, name)) return true;
  }
  // COM and LPT take a digit, or a superscript one, two or three.
  if (stem.size() < 4 || !(EqualAsciiFold(stem.substr(0, 3), "COM") || EqualAsciiFold(stem.substr(0, 3), "LPT")))
    return false;
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\u00B9" || number == "\u00B2" || number == "\u00B3";
}

bool NamesDevice(std::string_view path) {
  if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[3])) {
    // "\\.\x" and "\??\x" reach devices and the object namespace, "\\?\GLOBALROOT" the same.
    if (IsSeparator(path[1]) && path[2] == '.') return true;
    if (path[1] == '?' && path[2] == '?') return true;
    if (IsSeparator(path[1]) && path[2] == '?' &&
        unicase::EqualFold(path.substr(4, ElementEnd(path, 4) - 4), "GLOBALROOT")) {
      return true;
    }
  }
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t end = ElementEnd(path, i);
    if (end > i && IsReservedName(path.substr(i, end - i))) return true;
    i = end + 1;
  }
  return false;
}

std::string UpperDrive(std::string_view path) {
  std::string out(path);
  if (out.size() >= 2 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string TrimExtendedPrefix(std::string_view path) {
  static constexpr std::string_view kPrefix = "\\\\?\\";
  if (!path.starts_with(kPrefix)) return std::string(path);
  const std::string_view rest = path.substr(kPrefix.size());
  if (rest.size() >= 4 && unicase::EqualFold(rest.substr(0, 3), "UNC") && rest[3] == kSeparator) {
    return "\\\\" + std::string(rest.substr(4));
  }
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':') return std::string(rest);
  return std::string(path);
}

}  // namespace velmor::winpath
