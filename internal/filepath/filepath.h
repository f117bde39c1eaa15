// Lexical path rules chosen by platform: POSIX rules here, Windows rules from winpath. Nothing here
// touches the disk. Both rule sets work on every platform so either can be tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::filepath {

enum class Os : std::uint8_t {
  kPosix,    // "/" only
  kWindows,  // winpath: "\" and "/", drive letters, UNC and device paths
};

// The rules of the platform this program was built for.
Os NativeOs();

// The shortest path lexically equal to path: separators collapsed (to "\" under Windows rules), "."
// elements dropped, ".." elements removed with the element before them where there is one and at
// the root, trailing separators dropped. An empty path gives ".".
std::string Clean(std::string_view path, Os os);

// dir and name joined with one separator and cleaned; an empty operand is left out, and two empty
// operands give "".
std::string Join(std::string_view dir, std::string_view name, Os os);

// POSIX: begins with "/". Windows: a drive letter followed by a separator, or a UNC or device path.
bool IsAbs(std::string_view path, Os os);

// Everything but the last element, cleaned: "." when there is no separator, and a root is its own
// parent.
std::string Parent(std::string_view path, Os os);

// The last element after trailing separators are dropped: "." for an empty path, the separator alone
// for a root.
std::string Base(std::string_view path, Os os);

// The relative path that leads from base to target, both cleaned first; "." when they are equal.
// POSIX names compare exactly, Windows names without regard to case (winpath::Rel). None when one is
// absolute and the other not, when the Windows volumes differ, or when base climbs above where target
// can follow.
std::optional<std::string> Rel(std::string_view base, std::string_view target, Os os);

inline std::string Clean(std::string_view path) { return Clean(path, NativeOs()); }
inline std::string Join(std::string_view dir, std::string_view name) { return Join(dir, name, NativeOs()); }
inline bool IsAbs(std::string_view path) { return IsAbs(path, NativeOs()); }
inline std::string Parent(std::string_view path) { return Parent(path, NativeOs()); }
inline std::string Base(std::string_view path) { return Base(path, NativeOs()); }
inline std::optional<std::string> Rel(std::string_view base, std::string_view target) {
  return Rel(base, target, NativeOs());
}

}  // namespace velmor::filepath
