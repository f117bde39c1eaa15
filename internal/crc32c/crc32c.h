// CRC-32C (Castagnoli, as in iSCSI): reflected polynomial 0x82F63B78, initial value all ones, final complement.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::crc32c {

// The checksum of the bytes behind `crc` followed by `bytes`, where `crc` is an earlier result (0 for none):
// Extend(Extend(0, a), b) == Checksum(a + b), so a body in several buffers needs no concatenation.
// Safe to call from any thread.
[[nodiscard]] std::uint32_t Extend(std::uint32_t crc, std::string_view bytes);

// Extend(0, bytes).
[[nodiscard]] inline std::uint32_t Checksum(std::string_view bytes) { return Extend(0, bytes); }

}  // namespace velmor::crc32c
