// Steps shared between appinfo's own files and its tests; no system types.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmor::appinfo {

// One key/value setting recorded into the executable at build time.
struct BuildSetting {
  std::string_view key;
  std::string_view value;
};

// The version text for base and the given build settings; the last occurrence of a key wins.
std::string VersionString(std::string_view base, std::span<const BuildSetting> settings);

}  // namespace velmor::appinfo
