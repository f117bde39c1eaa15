// Application facts shared by the hook executable's packages: the product's names and version, the
// installed service path, the home directory and its validation, and the fixed time and size limits
// of the process entry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"
#include "internal/filepath/filepath.h"

namespace velmor::appinfo {

inline constexpr std::string_view kProductWord = "velmor";
inline constexpr std::string_view kBaseVersion = "0.14.0";
// Overrides the home directory when non-empty.
inline constexpr std::string_view kHomeEnvVar = "VELMOR_HOME";
// The home directory's name inside the user's profile directory: "." and the product word.
inline constexpr std::string_view HomeDirName = ".velmor";

// A bare invocation waits this long for its standard input to end, reading it in chunks of this size.
inline constexpr std::chrono::milliseconds kDrainWindow{500};
inline constexpr std::size_t kDrainChunkBytes = 32 * 1024;

// The capture hook's executable name on this system: "velmorw.exe", or "velmorw" outside Windows.
std::string CaptureBinaryName();
// The service's executable name: "velmor.exe" for Windows, "velmor" otherwise.
std::string BinaryNameFor(filepath::Os os);
// Where the service executable is installed: "C:\Program Files\velmor\bin\velmor.exe" for Windows,
// "/opt/velmor/bin/velmor" otherwise.
std::string SystemBinaryPathFor(filepath::Os os);

// The home directory for the capture command: VELMOR_HOME when non-empty, used as it stands (neither
// trimmed nor cleaned), otherwise DefaultHome().
std::string RunspaceHome();
inline std::string Home() { return RunspaceHome(); }

// The user's profile directory as the environment names it (USERPROFILE on Windows, HOME elsewhere),
// or "" when that variable is empty.
std::string UserProfileDir();

// UserProfileDir() joined with HomeDirName, or "" when there is no profile directory.
std::string DefaultHome();

// Accepts "" and an absolute path free of control characters (U+0000-U+001F, U+007F-U+009F; a byte
// that is not UTF-8 is no control character). Errors, with the home quoted by Quote:
//   velmor home "x" must be an absolute path
//   velmor home "/a\tb" must not contain control characters (found at byte 2)
[[nodiscard]] errors::Status ValidateHome(std::string_view home);

// base, followed by " (<first 12 characters of the commit>[-dirty][, <commit time>])" when the build
// recorded a commit. "-dirty" appears when the build recorded uncommitted changes.
std::string VersionString(std::string_view base);

// s in double quotes, escaped so that any byte string prints as one readable line: \" and \\, the C
// escapes \a \b \f \n \r \t \v, \xHH for other ASCII controls and for bytes that are not UTF-8,
// \uHHHH or \UHHHHHHHH for code points that are not printable (controls, spaces other than U+0020,
// format characters, private use, unassigned). Printable code points are kept as they are.
std::string Quote(std::string_view s);

}  // namespace velmor::appinfo
