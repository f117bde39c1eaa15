#include "internal/platform/confined/beneath.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "internal/platform/confined/confined.h"
#include "internal/platform/confined/name_track.h"

namespace velmor::confined {
namespace {

// The reparse tags of a junction (mount point) and a symbolic link.
constexpr std::uint32_t kTagJunction = 0xA0000003, kTagSymlink = 0xA000000C;
// The tag bit of a reparse point that redirects its name; the attributes of a directory and a reparse point.
constexpr std::uint32_t kNameSurrogate = 0x20000000, kAttrDirectory = 0x10, kAttrReparsePoint = 0x400;
// The Linux subsystem's socket, FIFO, character and block device.
constexpr std::uint32_t kTagsSpecial[] = {0x80000023, 0x80000024, 0x80000025, 0x80000026};

constexpr bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool IsDrivePath(std::string_view p) {
  return p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && winpath::IsSeparator(p[2]);
}

// Pushes the elements of a clean relative path so that the first ends up last, to be taken next.
void PushElements(std::vector<std::string>& pending, std::string_view rel) {
  if (rel == ".") return;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t end = i;
    while (end < rel.size() && !winpath::IsSeparator(rel[end])) ++end;
    if (end > i) parts.emplace_back(rel.substr(i, end - i));
    i = end + 1;
  }
  pending.insert(pending.end(), parts.rbegin(), parts.rend());
}

std::string Joined(const std::vector<std::string>& elems) {
  std::string out;
  for (const std::string& e : elems) {
    if (!out.empty()) out.push_back(winpath::kSeparator);
    out += e;
  }
  return out.empty() ? std::string(".") : out;
}

// The path beneath anchor that abs names, or none when it lies elsewhere.
std::optional<std::string> RelInside(std::string_view anchor, std::string_view abs, winpath::NameEqual same) {
  std::optional<std::string> rel = winpath::Rel(anchor, abs, same);
  if (!rel || *rel == ".." || rel->starts_with("..\\")) return std::nullopt;
  return rel;
}

struct Target {
  Verdict verdict = Verdict::kInside;  // kInside: abs holds where it leads
  std::string abs;
};

// Where a link's stored target leads, lexically, from the directory dir that holds the link.
Target ResolveTarget(std::string_view anchor, std::string_view dir, const Entry& link) {
  std::string_view t = link.target;
  if (t.empty()) return {Verdict::kUnsupported, {}};
  if (link.relative) {
    const std::string_view volume = winpath::VolumeName(t);
    if (volume.size() > 2) return {winpath::NamesDevice(t) ? Verdict::kDevice : Verdict::kRemote, {}};
    if (!volume.empty()) return {Verdict::kUnsupported, {}};  // "C:x": relative to a drive's current directory
    // "\x" is rooted on the link's own volume, which is the anchor's.
    if (winpath::IsSeparator(t.front())) {
      return {Verdict::kInside, winpath::Clean(std::string(winpath::VolumeName(anchor)) + std::string(t))};
    }
    return {Verdict::kInside, winpath::Join(dir, t)};
  }
  // Absolute targets are NT names: "\??\C:\x" is a drive path, "\??\UNC\..." a share, anything
  // else (a volume GUID, "\Device\...", a pipe) the object namespace.
  static constexpr std::string_view kNt = "\\??\\", kExtended = "\\\\?\\";
  std::string_view rest;
  if (t.starts_with(kNt)) {
    rest = t.substr(kNt.size());
  } else if (t.starts_with(kExtended)) {
    rest = t.substr(kExtended.size());
  } else if (IsDrivePath(t)) {
    rest = t;
  } else if (t.size() >= 3 && winpath::IsSeparator(t[0]) && winpath::IsSeparator(t[1]) && t[2] != '.') {
    return {Verdict::kRemote, {}};
  } else {
    return {Verdict::kDevice, {}};
  }
  if (IsDrivePath(rest)) return {Verdict::kInside, winpath::Clean(rest)};
  if (rest.size() >= 4 && (rest.substr(0, 3) == "UNC" || rest.substr(0, 3) == "unc") && winpath::IsSeparator(rest[3])) {
    return {Verdict::kRemote, {}};
  }
  return {Verdict::kDevice, {}};
}

std::uint32_t ReadLe(std::string_view data, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
  return v;
}

// UTF-16LE to UTF-8; none for an unpaired surrogate.
std::optional<std::string> Utf8Of(std::string_view utf16) {
  std::string out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    char32_t c = static_cast<char32_t>(ReadLe(utf16, i, 2));
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 3 >= utf16.size()) return std::nullopt;
      const auto low = static_cast<char32_t>(ReadLe(utf16, i + 2, 2));
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace

Entry::Kind KindOf(std::uint32_t attributes, std::uint32_t tag) {
  if (attributes & kAttrReparsePoint) {
    if (tag == kTagSymlink) return Entry::Kind::kSymlink;
    if (tag == kTagJunction) return Entry::Kind::kJunction;
    if (tag & kNameSurrogate) return Entry::Kind::kOtherReparse;
  }
  if (!DataIsLocal(attributes)) return Entry::Kind::kNotLocal;
  return (attributes & kAttrDirectory) ? Entry::Kind::kDirectory : Entry::Kind::kFile;
}

bool ReadsAsFile(std::uint32_t attributes, std::uint32_t tag) {
  if (KindOf(attributes, tag) != Entry::Kind::kFile) return false;
  return !(attributes & kAttrReparsePoint) || std::ranges::find(kTagsSpecial, tag) == std::end(kTagsSpecial);
}

Entry EntryFromReparseData(std::string_view data) {
  // The tag, the data length and a reserved word, then for links and junctions the substitute and
  // print names' offsets and lengths in bytes, a symbolic link's flags, and the names themselves.
  constexpr std::uint32_t kFlagRelative = 1;
  constexpr std::size_t kHeader = 8;
  if (data.size() < kHeader) return {.kind = Entry::Kind::kFailed};
  const std::uint32_t tag = ReadLe(data, 0, 4);
  const std::size_t length = ReadLe(data, 4, 2);
  if (tag != kTagJunction && tag != kTagSymlink) return {.kind = Entry::Kind::kOtherReparse};
  const std::size_t names = kHeader + 8 + (tag == kTagSymlink ? 4 : 0);
  if (kHeader + length > data.size() || names > kHeader + length) return {.kind = Entry::Kind::kFailed};
  const std::size_t offset = ReadLe(data, kHeader, 2), size = ReadLe(data, kHeader + 2, 2);
  if (offset % 2 != 0 || size % 2 != 0 || names + offset + size > kHeader + length)
    return {.kind = Entry::Kind::kFailed};
  std::optional<std::string> target = Utf8Of(data.substr(names + offset, size));
  if (!target) return {.kind = Entry::Kind::kFailed};
  if (tag == kTagJunction) return {.kind = Entry::Kind::kJunction, .target = std::move(*target)};
  return {.kind = Entry::Kind::kSymlink,
          .target = std::move(*target),
          .relative = (ReadLe(data, kHeader + 8, 4) & kFlagRelative) != 0};
}

Resolution ResolveBeneath(std::string_view anchor, std::string_view name, bool follow_final, const Look& look,
                          winpath::NameEqual same) {
  if (name.empty()) return {.verdict = Verdict::kFailed};  // no name at all, not a missing one
  if (winpath::NamesDevice(name)) return {.verdict = Verdict::kDevice};
  const std::string clean = winpath::Clean(name);
  if (!winpath::VolumeName(clean).empty() || winpath::IsSeparator(clean.front())) return {.verdict = Verdict::kOutside};
  if (clean == ".." || clean.starts_with("..\\")) return {.verdict = Verdict::kOutside};
  std::vector<std::string> pending;
  PushElements(pending, clean);
  std::vector<std::string> walked;  // beneath the anchor, every element a directory, no link among them
  Entry::Kind kind = Entry::Kind::kDirectory;
  NameTrack track(pending.size());
  int links = 0;
  while (!pending.empty()) {
    std::string elem = std::move(pending.back());
    pending.pop_back();
    const NameTrack::Step step = track.Popped(pending.size());
    // A colon names a stream or a drive; neither is an element of a path beneath the anchor.
    if (elem.find(':') != std::string::npos) return {.verdict = Verdict::kUnsupported};
    if (winpath::IsReservedName(elem)) return {.verdict = Verdict::kDevice};
    const bool last = pending.empty();
    walked.push_back(std::move(elem));
    const Entry entry = look(Joined(walked));
    switch (entry.kind) {
      case Entry::Kind::kMissing: {
        Resolution missing{.verdict = Verdict::kMissing};
        walked.pop_back();
        if (step.own) missing.nearest = walked.empty() ? std::string(".") : Joined(walked);
        return missing;
      }
      case Entry::Kind::kFailed:
        return {.verdict = Verdict::kFailed};
      case Entry::Kind::kOtherReparse:
        return {.verdict = Verdict::kUnsupported};
      case Entry::Kind::kNotLocal:
        return {.verdict = Verdict::kNotLocal};
      case Entry::Kind::kFile:
        if (!last) {
          // It exists, only it is no directory.
          Resolution missing{.verdict = Verdict::kMissing};
          if (step.resolves_name) missing.nearest = Joined(walked);
          return missing;
        }
        kind = entry.kind;
        continue;
      case Entry::Kind::kDirectory:
        kind = entry.kind;
        continue;
      case Entry::Kind::kSymlink:
      case Entry::Kind::kJunction:
        break;
    }
    if (last && !follow_final) {
      kind = entry.kind;
      continue;
    }
    if (++links > kMaxLinksFollowed) return {.verdict = Verdict::kLoop};
    walked.pop_back();
    const std::string dir = walked.empty() ? std::string(anchor) : winpath::Join(anchor, Joined(walked));
    const Target target = ResolveTarget(anchor, dir, entry);
    if (target.verdict != Verdict::kInside) return {.verdict = target.verdict};
    if (winpath::NamesDevice(target.abs)) return {.verdict = Verdict::kDevice};
    const std::optional<std::string> rel = RelInside(anchor, target.abs, same);
    if (!rel) {
      std::string elsewhere = target.abs;
      for (auto it = pending.rbegin(); it != pending.rend(); ++it) elsewhere = winpath::Join(elsewhere, *it);
      return {.verdict = Verdict::kOutside, .rel = std::move(elsewhere)};
    }
    // The target is walked afresh from the anchor: its own elements may be links too.
    walked.clear();
    PushElements(pending, *rel);
    kind = Entry::Kind::kDirectory;
  }
  return {.verdict = Verdict::kInside, .rel = Joined(walked), .kind = kind};
}

}  // namespace velmor::confined
