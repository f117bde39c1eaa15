#include "internal/platform/cryptorand/cryptorand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "internal/testutil/matchers.h"

namespace velmor::cryptorand {
namespace {

using testutil::IsOk;

bool AllZero(std::span<const std::byte> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// An all-zero or repeated 64-byte draw has probability 2^-512: failing here means the source is broken.
TEST(CryptorandTest, FillsFreshBytes) {
  std::array<std::byte, 64> first{}, second{};
  ASSERT_THAT(Fill(first), IsOk());
  ASSERT_THAT(Fill(second), IsOk());
  EXPECT_FALSE(AllZero(first));
  EXPECT_FALSE(AllZero(second));
  EXPECT_NE(first, second);
  EXPECT_THAT(Fill({}), IsOk());
}

// Linux hands out at most 32 MiB - 1 per call, so the tail of a larger buffer needs a second round.
TEST(CryptorandTest, FillsPastOneCallLimit) {
  constexpr std::size_t kTail = 64;
  std::vector<std::byte> bytes((32u << 20) + kTail);
  ASSERT_THAT(Fill(bytes), IsOk());
  EXPECT_FALSE(AllZero(std::span(bytes).last(kTail)));
}

}  // namespace
}  // namespace velmor::cryptorand
