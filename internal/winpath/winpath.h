// Lexical Windows path rules, the same in every build: "\" and "/" both separate, a volume is a
// drive ("C:"), a UNC share ("\\server\share") or a device path ("\\?\C:", "\\?\UNC\server\share"),
// and names compare without regard to case. Nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::winpath {

inline constexpr char kSeparator = '\\';

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The leading volume of path as written ("C:", "\\server\share", "\\?\C:"), or empty.
std::string_view VolumeName(std::string_view path);

// True when path lies on a whole share: "\\server\share" (or "\\?\UNC\server\share") with both
// names present. A server named alone is no directory of any share.
bool OnShare(std::string_view path);
// True for a server named alone ("\\server"): asking it anything connects to it, and it is no
// directory.
bool NamesServer(std::string_view path);

// Whether a lookup of path, which names its volume, may open anything there, judged by name alone
// since opening a share connects to its server and signs in: a drive ("C:", "\\?\C:\") may be;
// a share only when event_dir lies on that same share, server and share compared without regard to
// ASCII case in whichever of the forms "\\server\share", "\\?\UNC\server\share" and
// "\\.\UNC\server\share" each is written. Nothing else may: a server alone, a pipe, a device, a
// volume GUID, "\\?\GLOBALROOT", an NT name ("\??\"), or a path without a volume.
bool MayOpenVolume(std::string_view path, std::string_view event_dir);

// True for "C:\x", "\\server\share\x" and device paths; false for "\x", "C:x" and relative names.
bool IsAbs(std::string_view path);

// The shortest equivalent path by lexical rules alone: "/" becomes "\", repeated separators, "."
// elements and ".." elements with a parent before them go; ".." never climbs above a root. An empty
// path cleans to ".". A relative path stays relative: one whose first element would read as a drive
// keeps a leading ".\" ("a\..\C:b" gives ".\C:b").
std::string Clean(std::string_view path);

// base and elem joined by one separator and cleaned; an empty side is ignored, and a bare drive
// stays relative to that drive ("C:" and "x" give "C:x").
std::string Join(std::string_view base, std::string_view elem);

// Everything but the last element, cleaned: "C:\a\b" gives "C:\a", and a root is its own parent.
std::string Parent(std::string_view path);

// The last element after trailing separators are dropped: "." for an empty path, "\" for a root.
std::string Base(std::string_view path);

// Whether two names or volumes are the same.
using NameEqual = bool (*)(std::string_view, std::string_view);

// The relative path that leads from base to target, element by element with case-insensitive
// comparison (Unicode simple folding); "." when they are equal. None when the volumes differ, when
// one is absolute (rooted) and the other not, or when base climbs above where target can follow.
std::optional<std::string> Rel(std::string_view base, std::string_view target);
// The same with names and volumes compared by same, e.g. as a file system compares them.
std::optional<std::string> Rel(std::string_view base, std::string_view target, NameEqual same);

// The relative path from base to target, both clean, rooted alike and without volume, elements
// separated by sep and compared exactly or, with fold, case-insensitively; the walk Rel shares with
// the POSIX rules. Nothing when the part of base not shared climbs with "..".
std::optional<std::string> RelElements(std::string_view base, std::string_view target, char sep, bool fold);
std::optional<std::string> RelElements(std::string_view base, std::string_view target, char sep, NameEqual same);

// True for an element that Windows maps to a device whatever directory it is in: CON, PRN, AUX,
// NUL, COM0-COM9, LPT0-LPT9 (with superscript 1-3 too), CONIN$ and CONOUT$, in any case, with or
// without an extension, a stream or trailing dots and spaces ("nul.txt", "Com1 .", "con:x").
bool IsReservedName(std::string_view element);

// True when opening path would reach the device namespace instead of a file: a "\\.\" or "\??\"
// prefix, "\\?\GLOBALROOT", or a reserved device name as any element.
bool NamesDevice(std::string_view path);

// path with a lower-case drive letter ("c:") turned upper-case.
std::string UpperDrive(std::string_view path);

// path without the extended-length prefix that final-path queries report: "\\?\C:\x" gives "C:\x"
// and "\\?\UNC\server\share\x" gives "\\server\share\x"; other paths come back unchanged.
std::string TrimExtendedPrefix(std::string_view path);

}  // namespace velmor::winpath
