// The host's path format, which differs per system: the separator, the longest path and the units its
// length is counted in, and which names the system resolves to no directory.
#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/platform/process/process.h"
#include "internal/winpath/winpath.h"

namespace velmor::gitmeta {
char HostSeparator() { return winpath::kSeparator; }

// The longest extended-length path.
const std::size_t kMaxPathUnits = 32767;
std::size_t PathUnits(std::string_view path) {
  std::size_t units = 0;
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    // A lead byte starts one UTF-16 unit, a four-byte sequence two; continuation bytes add none.
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::optional<std::string> AbsPath(std::string_view path) {
  std::optional<std::string> abs = process::AbsolutePath(path);
  // A server named alone is no directory, and asking it for one would connect to it.
  if (!abs || winpath::NamesServer(*abs)) return std::nullopt;
  return abs;
}

}  // namespace velmor::gitmeta
