// Application facts shared by the hook executable's packages: the product's names and version, the
// installed service path, and the fixed time and size limits of a bare invocation.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/filepath/filepath.h"

namespace velmor::appinfo {

inline constexpr std::string_view kProductWord = "velmor";
inline constexpr std::string_view kBaseVersion = "0.14.0";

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

// base, followed by " (<first 12 characters of the commit>[-dirty][, <commit time>])" when the build
// recorded a commit. "-dirty" appears when the build recorded uncommitted changes.
std::string VersionString(std::string_view base);

}  // namespace velmor::appinfo
