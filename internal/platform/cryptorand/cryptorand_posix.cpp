#include <sys/random.h>

#include <cerrno>
#include <string>

#include "internal/platform/cryptorand/cryptorand.h"

namespace velmor::cryptorand {
namespace {

// A signal can interrupt only the wait for the kernel pool's first seeding or a request above 256 bytes; a
// handful of retries is plenty, and the bound keeps a signal storm from holding the caller.
constexpr int kMaxInterruptions = 16;

}  // namespace

errors::Status Fill(std::span<std::byte> out) {
  int interruptions = 0;
  while (!out.empty()) {
    // Comes back short above 32 MiB - 1 per call, or when a signal interrupts a request of more than 256 bytes.
    const ssize_t got = getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      const int code = errno;
      if (code == EINTR && ++interruptions <= kMaxInterruptions) continue;
      return errors::Fail(errors::Error::FromOs(static_cast<std::uint32_t>(code),
                                                "cryptorand: getrandom: errno " + std::to_string(code)));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

}  // namespace velmor::cryptorand
