// Lexical path rules chosen by platform: POSIX rules here, Windows rules from winpath. Nothing here
// touches the disk. Both rule sets work on every platform so either can be tested anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::filepath {

enum class Style : std::uint8_t {
  kPosix,    // "/" only
  kWindows,  // winpath: "\" and "/", drive letters, UNC and device paths
};

// The rules of the platform this program was built for.
Style NativeStyle();

// The shortest path lexically equal to path: separators collapsed (to "\" under Windows rules), "."
// elements dropped, ".." elements removed with the element before them where there is one and at
// the root, trailing separators dropped. An empty path gives ".".
std::string Clean(std::string_view path, Style style);

// dir and name joined with one separator and cleaned; an empty operand is left out, and two empty
// operands give "".
std::string Join(std::string_view dir, std::string_view name, Style style);

// POSIX: begins with "/". Windows: a drive letter followed by a separator, or a UNC or device path.
bool IsAbs(std::string_view path, Style style);

// Everything but the last element, cleaned: "." when there is no separator, and a root is its own
// parent.
std::string Dir(std::string_view path, Style style);

// The last element after trailing separators are dropped: "." for an empty path, the separator alone
// for a root.
std::string Base(std::string_view path, Style style);

// The relative path that leads from base to target, both cleaned first; "." when they are equal.
// POSIX names compare exactly, Windows names without regard to case (winpath::Rel). None when one is
// absolute and the other not, when the Windows volumes differ, or when base climbs above where target
// can follow.
std::optional<std::string> Rel(std::string_view base, std::string_view target, Style style);

inline std::string Clean(std::string_view path) { return Clean(path, NativeStyle()); }
inline std::string Join(std::string_view dir, std::string_view name) { return Join(dir, name, NativeStyle()); }
inline bool IsAbs(std::string_view path) { return IsAbs(path, NativeStyle()); }
inline std::string Dir(std::string_view path) { return Dir(path, NativeStyle()); }
inline std::string Base(std::string_view path) { return Base(path, NativeStyle()); }
inline std::optional<std::string> Rel(std::string_view base, std::string_view target) {
  return Rel(base, target, NativeStyle());
}

}  // namespace velmor::filepath
