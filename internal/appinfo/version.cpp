#include <array>

#include "internal/appinfo/appinfo.h"
#include "internal/appinfo/appinfo_internal.h"

namespace velmor::appinfo {

namespace {

// Written at build time by buildinfo.cmake: kBuildSettings, empty outside a git checkout.
#include "buildinfo.inc"

// A commit is named by its first twelve hex digits, enough to find it in any repository of this size.
constexpr std::size_t kRevisionChars = 12;

}  // namespace

std::string VersionString(std::string_view base, std::span<const BuildSetting> settings) {
  std::string_view revision;
  std::string_view modified;
  std::string_view time;
  for (const BuildSetting& setting : settings) {
    if (setting.key == "vcs.revision") {
      revision = setting.value;
    } else if (setting.key == "vcs.modified") {
      modified = setting.value;
    } else if (setting.key == "vcs.time") {
      time = setting.value;
    }
  }
  std::string out(base);
  if (revision.empty()) return out;
  out.append(" (").append(revision.substr(0, kRevisionChars));
  if (modified == "true") out.append("-dirty");
  if (!time.empty()) out.append(", ").append(time);
  out.push_back(')');
  return out;
}

std::string VersionString(std::string_view base) { return VersionString(base, kBuildSettings); }

}  // namespace velmor::appinfo
