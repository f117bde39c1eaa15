#include <unistd.h>

#include <string>

#include "internal/hook/entry/entry.h"

namespace velmor::entry {

std::string WorkingDirectory() {
  // Longer paths exist, but then the capture simply goes on without a working directory.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

}  // namespace velmor::entry
