// PathsTouched on arbitrary command text. The first byte picks the flavour (bit 0), the path rules (bit 1)
// and whether the start and home directories are known (bit 2); the rest is the command. Besides
// the sanitizers, the properties every result must have are checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/path.h"
#include "internal/shellreach/shellreach.h"

namespace velmor::shellreach {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Absolute(filepath::Os os, std::string_view p) {
  if (os != filepath::Os::kWindows) return p.starts_with('/');
  const bool drive = p.size() >= 3 && p[1] == ':' && p[2] == '\\' && p[0] >= 'A' && p[0] <= 'Z';
  return drive || p.starts_with("\\\\");
}

}  // namespace
}  // namespace velmor::shellreach

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::shellreach;
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool windows = (mode & 2) != 0;
  const bool known = (mode & 4) == 0;
  Input in{
      .command = std::string(reinterpret_cast<const char*>(data) + 1, size - 1),
      .base = known ? (windows ? "C:\\w" : "/w") : "",
      .home = known ? (windows ? "C:\\Users\\u" : "/home/u") : "",
      .flavor = (mode & 1) != 0 ? Flavor::kPowerShell : Flavor::kPosix,
      .os = windows ? velmor::filepath::Os::kWindows : velmor::filepath::Os::kPosix,
  };
  const std::vector<Target> out = PathsTouched(in);
  Check(out.size() <= 16);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::string& p = out[i].path;
    Check(!p.empty() && Absolute(in.os, p));
    Check(static_cast<int>(out[i].kind) <= static_cast<int>(Kind::kCreate));
    // Already absolute and clean: resolving it again changes nothing.
    Check(Abs(in.os, "", p) == p);
    for (std::size_t j = 0; j < i; ++j) Check(out[j].path != p);
  }
  return 0;
}
