#include <windows.h>
#include <bcrypt.h>  // after windows.h, whose types it uses

#include <algorithm>
#include <charconv>
#include <string>

#include "internal/platform/cryptorand/cryptorand.h"

namespace velmor::cryptorand {
namespace {

// BCryptGenRandom counts in ULONG.
constexpr std::size_t kMaxChunkBytes = 0xFFFFFFFF;

std::string Hex(std::uint32_t value) {
  char text[8];
  const auto end = std::to_chars(text, text + sizeof text, value, 16).ptr;
  return std::string(text, end);
}

}  // namespace

errors::Status Fill(std::span<std::byte> out) {
  while (!out.empty()) {
    const ULONG chunk = static_cast<ULONG>(std::min(out.size(), kMaxChunkBytes));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is no Win32 error code, so it goes into the message only.
    if (!BCRYPT_SUCCESS(status)) {
      return errors::Fail("cryptorand: BCryptGenRandom: status 0x" + Hex(static_cast<std::uint32_t>(status)));
    }
    out = out.subspan(chunk);
  }
  return {};
}

}  // namespace velmor::cryptorand
