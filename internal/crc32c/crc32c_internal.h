// The ways of computing the CRC, exposed so tests and benchmarks can hold them against each other.
// Each takes and returns the raw register: no initial value and no final complement.
#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::crc32c::detail {

inline constexpr std::uint32_t kPolynomial = 0x82F63B78;  // Castagnoli, reflected

// Slicing-by-8 tables; any CPU.
[[nodiscard]] std::uint32_t ExtendTable(std::uint32_t reg, std::string_view bytes);

// Three interleaved crc32 instruction streams joined by carry-less multiplication.
[[nodiscard]] bool Sse42Usable();  // SSE4.2 and PCLMULQDQ
[[nodiscard]] std::uint32_t ExtendSse42(std::uint32_t reg, std::string_view bytes);

// Carry-less folding of 512-bit lanes.
[[nodiscard]] bool Avx512Usable();  // the above plus AVX-512F and VPCLMULQDQ
[[nodiscard]] std::uint32_t ExtendAvx512(std::uint32_t reg, std::string_view bytes);

}  // namespace velmor::crc32c::detail
