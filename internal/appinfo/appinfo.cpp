#include "internal/appinfo/appinfo.h"

#include "internal/appinfo/appinfo_internal.h"
#include "internal/filepath/filepath.h"
#include "internal/utf8/utf8.h"

namespace velmor::appinfo {

namespace {

bool isControl(char32_t r) { return r < 0x20 || (r >= 0x7F && r <= 0x9F); }

}  // namespace

std::string CaptureBinaryName() {
  std::string name(kProductWord);
  name.append(filepath::NativeOs() == filepath::Os::kWindows ? "w.exe" : "w");
  return name;
}

std::string BinaryNameFor(filepath::Os os) {
  std::string name(kProductWord);
  if (os == filepath::Os::kWindows) name.append(".exe");
  return name;
}

std::string SystemBinaryPathFor(filepath::Os os) {
  std::string path(os == filepath::Os::kWindows ? "C:\\Program Files\\" : "/opt/");
  const char sep = os == filepath::Os::kWindows ? '\\' : '/';
  path.append(kProductWord).push_back(sep);
  path.append("bin").push_back(sep);
  path.append(BinaryNameFor(os));
  return path;
}

std::string RunspaceHome() {
  std::string home = getEnv(kHomeEnvVar);
  if (!home.empty()) return home;
  return DefaultHome();
}

std::string UserProfileDir() { return getEnv(profileEnvVar()); }

std::string DefaultHome() {
  const std::string profile = UserProfileDir();
  if (profile.empty()) return {};
  return filepath::Join(profile, HomeDirName);
}

errors::Status ValidateHome(std::string_view home) {
  if (home.empty()) return {};
  if (!filepath::IsAbs(home)) {
    return errors::Fail("velmor home " + Quote(home) + " must be an absolute path");
  }
  for (std::size_t i = 0; i < home.size();) {
    // A byte that does not decode reads as U+FFFD, which is no control character.
    const utf8::Decoded d = utf8::Decode(home.substr(i));
    if (isControl(d.rune)) {
      return errors::Fail("velmor home " + Quote(home) + " must not contain control characters (found at byte " +
                          std::to_string(i) + ")");
    }
    i += d.size;
  }
  return {};
}

}  // namespace velmor::appinfo
