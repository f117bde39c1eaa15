// x86-64 paths. Each function carries its own target attribute so the rest of the build needs no -m flags;
// callers check Sse42Usable / Avx512Usable first.
#include <cpuid.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "internal/crc32c/crc32c_internal.h"

namespace velmor::crc32c::detail {
namespace {

// Polynomials below are reflected like the register: bit 31 holds x^0, bit 0 holds x^31.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t product = 0;
  for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b >> 1) ^ (kPolynomial & (0u - (b & 1)));  // b *= x
  }
  return product;
}

constexpr std::uint32_t XPowModP(std::uint64_t n) {
  std::uint32_t result = 1u << 31;  // x^0
  for (std::uint32_t power = 1u << 30; n != 0; n >>= 1, power = MultiplyModP(power, power)) {
    if (n & 1) result = MultiplyModP(result, power);
  }
  return result;
}

// The constant that moves a register over `bytes` zero bytes in Shift: the carry-less product contributes one
// factor x and the crc32 reduction another x^32.
constexpr std::uint32_t ShiftConstant(std::size_t bytes) { return XPowModP(8 * bytes - 33); }

// The multipliers that carry a 128-bit lane `bits` further along the message. The low quadword comes first in
// the message, so it travels 64 bits further than the high one, less the factor x the product adds.
struct FoldConstant {
  std::uint64_t low;
  std::uint64_t high;
};
constexpr FoldConstant FoldBy(std::uint64_t bits) {
  return {std::uint64_t{XPowModP(bits + 63)} << 32, std::uint64_t{XPowModP(bits - 1)} << 32};
}

std::uint64_t Load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

[[gnu::target("sse4.2")]] std::uint32_t OneStream(std::uint32_t reg, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t wide = reg;
  for (; n >= 8; p += 8, n -= 8) wide = _mm_crc32_u64(wide, Load64(p));
  reg = static_cast<std::uint32_t>(wide);
  for (; n > 0; ++p, --n) reg = _mm_crc32_u8(reg, static_cast<unsigned char>(*p));
  return reg;
}

[[gnu::target("sse4.2,pclmul")]] std::uint32_t Shift(std::uint64_t reg, std::uint32_t constant) {
  const __m128i product = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(reg)),
                                               _mm_cvtsi32_si128(static_cast<int>(constant)), 0x00);
  return static_cast<std::uint32_t>(_mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(product))));
}

// Consumes groups of three kBlock-byte blocks from the front of `bytes`. One crc32 stream waits three cycles
// per word; three independent streams keep the unit busy every cycle.
template <std::size_t kBlock>
[[gnu::target("sse4.2,pclmul")]] std::uint32_t ThreeStreams(std::uint32_t reg, std::string_view& bytes) {
  static constexpr std::uint32_t kOneBlock = ShiftConstant(kBlock);
  static constexpr std::uint32_t kTwoBlocks = ShiftConstant(2 * kBlock);
  for (; bytes.size() >= 3 * kBlock; bytes.remove_prefix(3 * kBlock)) {
    const char* p = bytes.data();
    std::uint64_t a = reg, b = 0, c = 0;
    for (std::size_t i = 0; i < kBlock; i += 8) {
      a = _mm_crc32_u64(a, Load64(p + i));
      b = _mm_crc32_u64(b, Load64(p + kBlock + i));
      c = _mm_crc32_u64(c, Load64(p + 2 * kBlock + i));
    }
    reg = Shift(a, kTwoBlocks) ^ Shift(b, kOneBlock) ^ static_cast<std::uint32_t>(c);
  }
  return reg;
}

constexpr std::size_t kLongBlock = 4096;
constexpr std::size_t kShortBlock = 256;

// Below this the fold's set-up and reduction cost more than they save.
constexpr std::size_t kMinFoldBytes = 256;

// Everything inlines so vectors stay in registers: mingw-w64 cannot align the stack for spilled 512-bit values.
[[gnu::target("avx512f,vpclmulqdq"), gnu::always_inline]] inline __m512i Fold512(__m512i lane, __m512i constant,
                                                                                 __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane, constant, 0x00),
                                   _mm512_clmulepi64_epi128(lane, constant, 0x11), next, 0x96);  // a ^ b ^ c
}

[[gnu::target("avx512f,vpclmulqdq"), gnu::always_inline]] inline __m512i Broadcast(FoldConstant k) {
  const auto low = static_cast<long long>(k.low), high = static_cast<long long>(k.high);
  return _mm512_set4_epi64(high, low, high, low);
}

[[gnu::target("sse4.2,pclmul"), gnu::always_inline]] inline __m128i Fold128(__m128i lane, __m128i constant,
                                                                            __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, constant, 0x00), _mm_clmulepi64_si128(lane, constant, 0x11)), next);
}

// Asked with cpuid on first use: __builtin_cpu_supports would link libgcc's constructor, which every
// process start pays, also one that never computes a checksum.
struct Cpuid {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
};

Cpuid Leaf(unsigned leaf) {
  Cpuid r;
  if (__get_cpuid_count(leaf, 0, &r.eax, &r.ebx, &r.ecx, &r.edx) == 0) return {};
  return r;
}

bool Bit(unsigned reg, int bit) { return ((reg >> bit) & 1U) != 0; }

// The system saves the SSE, AVX and AVX-512 registers on a switch (OSXSAVE set, XCR0 bits 1, 2, 5-7).
bool ZmmStateSaved(const Cpuid& leaf1) {
  if (!Bit(leaf1.ecx, 27)) return false;
  unsigned lo = 0;
  unsigned hi = 0;
  asm("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  constexpr unsigned kZmmState = 0xe6;
  return (lo & kZmmState) == kZmmState;
}

bool Sse42Bits(const Cpuid& leaf1) { return Bit(leaf1.ecx, 20) && Bit(leaf1.ecx, 1); }  // SSE4.2, PCLMULQDQ

}  // namespace

bool Sse42Usable() { return Sse42Bits(Leaf(1)); }

bool Avx512Usable() {
  const Cpuid leaf1 = Leaf(1);
  const Cpuid leaf7 = Leaf(7);
  return Sse42Bits(leaf1) && ZmmStateSaved(leaf1) && Bit(leaf7.ebx, 16) && Bit(leaf7.ecx, 10);  // AVX-512F, VPCLMULQDQ
}

std::uint32_t ExtendSse42(std::uint32_t reg, std::string_view bytes) {
  reg = ThreeStreams<kLongBlock>(reg, bytes);
  reg = ThreeStreams<kShortBlock>(reg, bytes);
  return OneStream(reg, bytes);
}

// Two 512-bit accumulators, each a stretch of message congruent to the bytes folded into it. Two measured
// fastest on the machine this was tuned on; four ran about a fifth slower.
[[gnu::target("sse4.2,pclmul,avx512f,vpclmulqdq")]] std::uint32_t ExtendAvx512(std::uint32_t reg,
                                                                               std::string_view bytes) {
  constexpr std::size_t kStep = 2 * sizeof(__m512i);
  if (bytes.size() < kMinFoldBytes) return ExtendSse42(reg, bytes);
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  // Xoring the register into the first message bytes is the same as starting from it.
  __m512i x0 =
      _mm512_xor_si512(_mm512_loadu_si512(p), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(reg))));
  __m512i x1 = _mm512_loadu_si512(p + sizeof(__m512i));
  const __m512i by_step = Broadcast(FoldBy(8 * kStep));
  for (p += kStep, n -= kStep; n >= kStep; p += kStep, n -= kStep) {
    x0 = Fold512(x0, by_step, _mm512_loadu_si512(p));
    x1 = Fold512(x1, by_step, _mm512_loadu_si512(p + sizeof(__m512i)));
  }
  x1 = Fold512(x0, Broadcast(FoldBy(8 * sizeof(__m512i))), x1);
  constexpr FoldConstant kByLane = FoldBy(128);
  const __m128i by_lane = _mm_set_epi64x(static_cast<long long>(kByLane.high), static_cast<long long>(kByLane.low));
  // Zero-masking extracts: the plain ones trip a false -Wmaybe-uninitialized in GCC 12's headers.
  __m128i x = _mm512_maskz_extracti32x4_epi32(0xF, x1, 0);
  x = Fold128(x, by_lane, _mm512_maskz_extracti32x4_epi32(0xF, x1, 1));
  x = Fold128(x, by_lane, _mm512_maskz_extracti32x4_epi32(0xF, x1, 2));
  x = Fold128(x, by_lane, _mm512_maskz_extracti32x4_epi32(0xF, x1, 3));
  // The crc32 of the 128 folded bits from a zero register is the register after everything folded so far.
  std::uint64_t wide = _mm_crc32_u64(0, static_cast<std::uint64_t>(_mm_cvtsi128_si64(x)));
  wide = _mm_crc32_u64(wide, static_cast<std::uint64_t>(_mm_extract_epi64(x, 1)));
  // Legacy SSE code follows, here and in the caller, and runs slowly on Intel while the upper halves are
  // dirty; GCC 12 leaves the vzeroupper out of this function.
  _mm256_zeroupper();
  return ExtendSse42(static_cast<std::uint32_t>(wide), std::string_view(p, n));
}

}  // namespace velmor::crc32c::detail
