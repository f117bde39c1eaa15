/*
 * Computes CRC-32C by the first method in a fixed order of preference that this CPU supports, with
 * lookup tables as the fallback. The methods work on the raw register, and Extend adds the
 * complements around them.
 */
#include "internal/crc32c/crc32c.h"

#include <array>
#include <cstddef>
#include <cstring>

#include "internal/crc32c/crc32c_internal.h"

namespace velmor::crc32c {
namespace detail {
namespace {

using Table = std::array<std::array<std::uint32_t, 256>, 8>;

// kTable[k][b] is the register after byte b followed by k zero bytes, starting from 0.
constexpr Table MakeTable() {
  Table table{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t reg = b;
    // 0u - (reg & 1) is all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (kPolynomial & (0u - (reg & 1)));
    table[0][b] = reg;
  }
  for (std::size_t k = 1; k < table.size(); ++k) {
    for (std::size_t b = 0; b < 256; ++b) {
      const std::uint32_t prev = table[k - 1][b];
      table[k][b] = (prev >> 8) ^ table[0][prev & 0xFF];
    }
  }
  return table;
}

constexpr Table kTable = MakeTable();

}  // namespace

std::uint32_t ExtendTable(std::uint32_t reg, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    // Little-endian load: the first byte lands in the low bits, where the register meets it.
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    word ^= reg;
    // The block's first byte has seven more behind it, hence kTable[7]; the last has none, hence
    // kTable[0].
    reg = kTable[7][word & 0xFF] ^ kTable[6][(word >> 8) & 0xFF] ^ kTable[5][(word >> 16) & 0xFF] ^
          kTable[4][(word >> 24) & 0xFF] ^ kTable[3][(word >> 32) & 0xFF] ^ kTable[2][(word >> 40) & 0xFF] ^
          kTable[1][(word >> 48) & 0xFF] ^ kTable[0][word >> 56];
  }
  for (; n > 0; ++p, --n) reg = (reg >> 8) ^ kTable[0][(reg ^ static_cast<unsigned char>(*p)) & 0xFF];
  return reg;
}

}  // namespace detail

namespace {

using ExtendFunction = std::uint32_t (*)(std::uint32_t, std::string_view);

ExtendFunction FastestUsable() {
  if (detail::Avx512Usable()) return detail::ExtendAvx512;
  if (detail::Sse42Usable()) return detail::ExtendSse42;
  return detail::ExtendTable;
}

}  // namespace

std::uint32_t Extend(std::uint32_t crc, std::string_view bytes) {
  // Chosen on the first call; initialising a local static is thread-safe in C++.
  static const ExtendFunction kExtend = FastestUsable();
  // The inner complement undoes the one that ended the earlier result, and turns 0 into the
  // all-ones start.
  return ~kExtend(~crc, bytes);
}

}  // namespace velmor::crc32c
