#include <windows.h>

#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/platform/win32/win32.h"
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
  const auto wide = win32::Widen(path.empty() ? std::string_view(".") : path);
  if (!wide) return std::nullopt;
  const std::string full =
      win32::TextOf([&](wchar_t* buf, DWORD size) { return GetFullPathNameW(wide->c_str(), size, buf, nullptr); });
  // A server named alone is no directory, and asking it for one would connect to it.
  if (full.empty() || winpath::NamesServer(full)) return std::nullopt;
  return winpath::Clean(full);
}

}  // namespace velmor::gitmeta
