// The Windows rule for following a name beneath an anchor without letting the system follow any
// link: each element is looked at as itself, and a symbolic link or junction is followed only after
// its target, resolved lexically against what has been walked, is seen to stay inside the anchor.
// Pure logic over whatever answers the looks, so a small model of a file system can stand in for
// the live one; the same in every build.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/winpath/winpath.h"

namespace velmor::confined {

// One element as it is, not followed.
struct Entry {
  enum class Kind : std::uint8_t {
    kMissing,
    kFile,
    kDirectory,
    kSymlink,
    kJunction,
    kOtherReparse,  // a reparse point of any other kind: never followed
    kNotLocal,      // contents held elsewhere (a cloud placeholder, an offline file)
    kFailed,        // could not be looked at
  };
  Kind kind = Kind::kMissing;
  // A link's or junction's target as stored (its substitute name: "\??\C:\x", or relative).
  std::string target;
  bool relative = false;  // the target is relative to the link's directory
};

// Looks at rel, a path beneath the anchor with elements separated by "\"; every element before the
// last was reported a directory.
using Look = std::function<Entry(std::string_view rel)>;

enum class Verdict : std::uint8_t {
  kInside,       // rel names it, every link resolved
  kMissing,      // an element does not exist or is no directory
  kOutside,      // the name or a link leads out of the anchor
  kDevice,       // a device, pipe or other object namespace target
  kRemote,       // a UNC target
  kLoop,         // more links than kMaxLinksFollowed
  kUnsupported,  // another reparse kind, a drive-relative target, or a stream name
  kNotLocal,     // a placeholder on the way
  kFailed,
};

struct Resolution {
  Verdict verdict = Verdict::kFailed;
  // With kInside: the path beneath the anchor, "." for the anchor itself. With kOutside from a link
  // whose target is a drive path: where the name leads instead, the rest of the name appended.
  std::string rel;
  Entry::Kind kind = Entry::Kind::kFailed;  // with kInside: what rel is
  // With kMissing: the nearest ancestor of the name that exists, as a path beneath the anchor ("."
  // for the anchor itself); none when that ancestor is a link whose target is missing.
  std::optional<std::string> nearest;
};

inline constexpr int kMaxLinksFollowed = 32;

// What an element is by its attributes (Windows bits) and, when they mark a reparse point, its tag:
// kSymlink or kJunction when the reparse data must be read for the target. A tag without the
// name-surrogate bit does not redirect the name (cloud files, deduplicated files), so such an element
// is what its attributes say; a name surrogate of any other kind is never followed.
[[nodiscard]] Entry::Kind KindOf(std::uint32_t attributes, std::uint32_t tag);

// Whether a file opened as itself, with these attributes (Windows bits) and reparse tag, is one to
// read: no directory, its data here, and no reparse point that redirects its name (the walk judges
// those as links) nor one of the Linux subsystem's sockets, FIFOs and devices, which hold no data. A
// synced cloud file or a deduplicated file is read.
[[nodiscard]] bool ReadsAsFile(std::uint32_t attributes, std::uint32_t tag);

// The entry that a reparse point's data (what FSCTL_GET_REPARSE_POINT returns) describes: a symbolic
// link or junction with its substitute name, another kind, or kFailed when the data is malformed.
[[nodiscard]] Entry EntryFromReparseData(std::string_view data);

// Resolves name beneath anchor (an absolute, clean path with every link resolved), following a final
// link only when follow_final is set; names compare by same.
[[nodiscard]] Resolution ResolveBeneath(std::string_view anchor, std::string_view name, bool follow_final,
                                        const Look& look, winpath::NameEqual same);

}  // namespace velmor::confined
