#include <unistd.h>

#include <string>

#include "internal/harness/harness.h"

namespace velmor::harness {

std::string WorkingDirectory() {
  // Longer paths exist, but then the capture simply goes on without a working directory.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

}  // namespace velmor::harness
