/*
 * Holds the public checksum to known values, and each way of computing it to a slow bitwise
 * reference. KnownValues checks the reference against the same table, which anchors it for the
 * path tests that depend on it. Those run one test body over the table, SSE4.2 and AVX-512
 * functions and compare raw registers, while the split test covers the chaining of Extend.
 */
#include "internal/crc32c/crc32c.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "internal/crc32c/crc32c_internal.h"

namespace velmor::crc32c {
namespace {

// Bit at a time, straight from the polynomial: the oracle the fast paths answer to.
std::uint32_t BitwiseRegister(std::uint32_t reg, std::string_view bytes) {
  for (const char byte : bytes) {
    reg ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ (detail::kPolynomial & (0u - (reg & 1)));
  }
  return reg;
}

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
  // A fixed seed makes a failure repeatable with the same bytes.
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

std::string Iota(std::size_t size, int first, int step) {
  std::string bytes;
  // Counts from first in steps of step: Iota(32, 31, -1) gives the bytes 31 down to 0.
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(first + step * static_cast<int>(i)));
  return bytes;
}

TEST(Crc32cTest, KnownValues) {
  // The iSCSI test vectors, and the common check value.
  static const std::string kReadPdu(
      "\x01\xC0\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x14\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x14\x00\x00\x00\x18"
      "\x28\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00",
      48);
  static const struct {
    std::string_view name;
    std::string bytes;
    std::uint32_t want;
  } kRows[] = {
      {"empty", "", 0},
      {"check", "123456789", 0xE3069283},
      {"a", "a", 0xC1D04330},
      {"32 zeros", std::string(32, '\0'), 0x8A9136AA},
      {"32 ones", std::string(32, '\xFF'), 0x62A8AB43},
      {"32 ascending", Iota(32, 0, 1), 0x46DD794E},
      {"32 descending", Iota(32, 31, -1), 0x113FDB5C},
      {"read PDU", kReadPdu, 0xD9963A56},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Checksum(row.bytes), row.want);
    // The reference returns the raw register, so the initial value and the final complement are
    // added here.
    EXPECT_EQ(~BitwiseRegister(~0u, row.bytes), row.want);
  }
}

TEST(Crc32cTest, SplitAnywhereMatchesOneShot) {
  const std::string bytes = RandomBytes(4099, 1);
  const std::string_view view(bytes);
  const std::uint32_t whole = Checksum(view);
  // Both ends are included, so an empty first part and an empty second part are covered as well.
  for (std::size_t split = 0; split <= view.size(); ++split) {
    SCOPED_TRACE(split);
    ASSERT_EQ(Extend(Extend(0, view.substr(0, split)), view.substr(split)), whole);
  }
}

struct Path {
  std::string_view name;
  bool (*usable)();
  std::uint32_t (*extend)(std::uint32_t, std::string_view);
};

class Crc32cPathTest : public testing::TestWithParam<Path> {};

// Lengths around every place a path changes gear: word and fold widths, the fold threshold, and the short and
// long three-stream groups (3 x 256 and 3 x 4096 bytes).
TEST_P(Crc32cPathTest, MatchesBitwiseOnManyLengthsAndAlignments) {
  const Path& path = GetParam();
  // Must stay ahead of any call to path.extend, which could otherwise stop the process on an
  // illegal instruction.
  if (!path.usable()) GTEST_SKIP() << "this CPU lacks the instructions";
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 1040; ++n) lengths.push_back(n);
  // The sum 3 * 4096 + 3 * 256 + 135 is 13191 bytes: one long group, one short group and 135 bytes
  // left over.
  for (std::size_t n :
       {1535, 1536, 1537, 3 * 4096 - 1, 3 * 4096, 3 * 4096 + 1, 3 * 4096 + 3 * 256 + 135, 6 * 4096 + 255, 100003}) {
    lengths.push_back(n);
  }
  constexpr std::size_t kMaxOffset = 15;
  // Sized from the last length, which therefore has to be the largest. A longer one placed earlier
  // would be cut short by substr without any failure.
  const std::string bytes = RandomBytes(kMaxOffset + lengths.back(), 2);
  std::mt19937 generator(3);
  for (const std::size_t n : lengths) {
    for (std::size_t offset = 0; offset <= kMaxOffset; ++offset) {
      const std::string_view data = std::string_view(bytes).substr(offset, n);
      // A random register stands for a checksum already under way, so the paths are tested on more
      // than the all-ones start.
      const std::uint32_t reg = generator();
      ASSERT_EQ(path.extend(reg, data), BitwiseRegister(reg, data)) << "length " << n << " offset " << offset;
    }
  }
}

bool AlwaysUsable() { return true; }

// The lambda's result becomes part of each test's name, so the Path names must be unique and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Paths, Crc32cPathTest,
                         testing::Values(Path{"Table", AlwaysUsable, detail::ExtendTable},
                                         Path{"Sse42", detail::Sse42Usable, detail::ExtendSse42},
                                         Path{"Avx512", detail::Avx512Usable, detail::ExtendAvx512}),
                         [](const testing::TestParamInfo<Path>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::crc32c
