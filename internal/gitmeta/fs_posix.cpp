// The host's path format, which differs per system: the separator, the longest path and the units its
// length is counted in, and which names the system resolves to no directory.
#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/platform/process/process.h"

namespace velmor::gitmeta {

char HostSeparator() { return '/'; }

// PATH_MAX counts the terminating NUL.
const std::size_t kMaxPathUnits = 4095;
std::size_t PathUnits(std::string_view path) { return path.size(); }

std::optional<std::string> AbsPath(std::string_view path) { return process::AbsolutePath(path); }

}  // namespace velmor::gitmeta
