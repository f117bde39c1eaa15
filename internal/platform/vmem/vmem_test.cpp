#include "internal/platform/vmem/vmem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "internal/platform/vmem/vmem_testing.h"
#include "internal/testutil/matchers.h"

namespace velmor::vmem {
namespace {

using ::velmor::testutil::IsOk;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;
constexpr std::size_t kNoLimit = SIZE_MAX;

// Bytes that differ from page to page, so that a page moved to the wrong place shows.
void Write(char* at, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) at[i] = static_cast<char>(i * 7 + i / 4096);
}

bool Holds(const char* at, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (at[i] != static_cast<char>(i * 7 + i / 4096)) return false;
  }
  return true;
}

// What was written stays through growth (which moves the mapping unless it resizes in place), through
// shrinking to fewer pages and growing again; the spare bytes asked for go back at once.
TEST(MappingTest, ResizeKeepsWhatTheBytesHold) {
  errors::Result<Mapping> reserved = Mapping::Reserve(4 * kMiB, 64 * kKiB);
  ASSERT_THAT(reserved, IsOk());
  Mapping m = std::move(*reserved);
  EXPECT_EQ(m.size(), 0u);
  ASSERT_THAT(m.Resize(10 * kKiB, 64 * kKiB, kNoLimit), IsOk());
  EXPECT_EQ(m.size(), 12 * kKiB) << "whole pages";
  EXPECT_GE(m.Charge(), m.size());
  EXPECT_FALSE(Usable(m.data() + m.size())) << "the spare is given back";
  Write(m.data(), m.size());
  const char* before = m.data();

  ASSERT_THAT(m.Resize(3 * kMiB, 64 * kKiB, kNoLimit), IsOk());
  EXPECT_EQ(m.size(), 3 * kMiB);
  EXPECT_FALSE(Usable(m.data() + m.size())) << "the spare is given back";
  if (ResizesInPlace()) {
    EXPECT_EQ(m.data(), before);
  }
  EXPECT_TRUE(Holds(m.data(), 12 * kKiB));
  Write(m.data(), m.size());

  ASSERT_THAT(m.Resize(8 * kKiB, 64 * kKiB, kNoLimit), IsOk());
  EXPECT_EQ(m.size(), 8 * kKiB);
  ASSERT_THAT(m.Resize(kMiB, 64 * kKiB, kNoLimit), IsOk());
  EXPECT_TRUE(Holds(m.data(), 8 * kKiB));
  EXPECT_TRUE(Usable(m.data() + kMiB - 1));
}

// A limit refuses what it would take with the spare bytes, to the byte, and leaves the mapping as it
// was; a reservation bounds growth only where mappings resize in place.
TEST(MappingTest, RefusesPastTheLimitAndStaysAsItWas) {
  Mapping m = *Mapping::Reserve(kMiB, 0);
  ASSERT_THAT(m.Resize(64 * kKiB, 0, kNoLimit), IsOk());
  Write(m.data(), m.size());
  const char* before = m.data();
  const std::size_t charge = m.Charge();

  const errors::Status refused = m.Resize(512 * kKiB, 64 * kKiB, 576 * kKiB - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().OsCode().has_value()) << refused.error().Message();
  EXPECT_EQ(m.data(), before);
  EXPECT_EQ(m.size(), 64 * kKiB);
  EXPECT_EQ(m.Charge(), charge);
  EXPECT_TRUE(Holds(m.data(), 64 * kKiB));

  EXPECT_THAT(m.Resize(512 * kKiB, 64 * kKiB, 576 * kKiB), IsOk()) << "exactly the limit";
  EXPECT_EQ(m.Resize(2 * kMiB, 0, kNoLimit).has_value(), !ResizesInPlace()) << "past the reservation";
  EXPECT_TRUE(Holds(m.data(), 64 * kKiB));

  const errors::Result<Mapping> large = Mapping::MapLarge(kMiB, 64 * kKiB, kMiB);
  ASSERT_FALSE(large.has_value());
  EXPECT_TRUE(large.error().OsCode().has_value()) << large.error().Message();
}

// A large mapping is writable to its last byte, without its spare; trimming gives back the pages past what is kept and
// leaves the kept bytes alone.
TEST(MappingTest, TrimGivesBackTheTail) {
  errors::Result<Mapping> large = Mapping::MapLarge(3 * kMiB + 5, kMiB, kNoLimit);
  ASSERT_THAT(large, IsOk());
  Mapping m = std::move(*large);
  ASSERT_GE(m.size(), 3 * kMiB + 5);
  EXPECT_GE(m.Charge(), m.size());
  EXPECT_FALSE(Usable(m.data() + m.size())) << "the spare is given back";
  Write(m.data(), 3 * kMiB + 5);
  const std::size_t charge = m.Charge();
  const std::size_t size = m.size();

  m.Trim(100 * kKiB + 1);
  EXPECT_EQ(m.size(), 104 * kKiB);
  EXPECT_EQ(charge - m.Charge(), size - m.size()) << "what is given back is no longer charged";
  EXPECT_TRUE(Holds(m.data(), 100 * kKiB + 1));
  EXPECT_TRUE(Usable(m.data() + 104 * kKiB - 1));
  EXPECT_FALSE(Usable(m.data() + 104 * kKiB));
}

// Moving hands the mapping over whole; assigning over a mapping, or its end, gives it back.
TEST(MappingTest, MovingHandsOverAndReleases) {
  Mapping a = *Mapping::Reserve(64 * kKiB, 0);
  ASSERT_THAT(a.Resize(64 * kKiB, 0, kNoLimit), IsOk());
  Write(a.data(), a.size());
  char* const at = a.data();

  Mapping b = std::move(a);
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b.size(), 64 * kKiB);
  EXPECT_TRUE(Holds(b.data(), b.size()));
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
  EXPECT_EQ(a.size(), 0u);
  EXPECT_EQ(a.Charge(), 0u);

  Mapping c = *Mapping::MapLarge(64 * kKiB, 0, kNoLimit);
  char* const other = c.data();
  b = std::move(c);
  EXPECT_FALSE(Usable(at)) << "the mapping assigned over is released";
  EXPECT_EQ(b.data(), other);
  { const Mapping gone = std::move(b); }
  EXPECT_FALSE(Usable(other)) << "released at its end";
}

}  // namespace
}  // namespace velmor::vmem
