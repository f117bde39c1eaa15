#include <unistd.h>

#include <string>

#include "internal/harness/harness.h"
#include "internal/harness/harness_internal.h"

namespace velmor::harness {

// Nothing here shows one.
void silenceFailureDialogs() {}

std::string WorkingDirectory() {
  // Longer paths exist, but then the capture simply goes on without a working directory.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

}  // namespace velmor::harness
