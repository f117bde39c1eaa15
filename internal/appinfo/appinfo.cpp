/*
 * Builds the executable names and the install path from kProductWord, so they change together.
 * CaptureBinaryName asks which system it runs on, while the other two take the system as an
 * argument and can name either platform's files.
 */
#include "internal/appinfo/appinfo.h"

#include "internal/filepath/filepath.h"

namespace velmor::appinfo {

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

}  // namespace velmor::appinfo
