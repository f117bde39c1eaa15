#include "internal/platform/handle/handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velmor::handle {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Handles are small integers; 0 and -1 are both invalid, as the null handle and INVALID_HANDLE_VALUE
// are for kernel handles. Every close is logged, so a double or missed close shows.
struct LoggedTraits {
  using Type = int;
  static inline std::vector<int> closed;
  static Type Invalid() { return -1; }
  static bool Valid(Type h) { return h != -1 && h != 0; }
  static void Close(Type h) { closed.push_back(h); }
};
using Logged = UniqueHandle<LoggedTraits>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { LoggedTraits::closed.clear(); }
};

TEST_F(UniqueHandleTest, ClosesAValidHandleOnceWhenItGoes) {
  static const struct {
    int handle;
    bool closed;
  } kRows[] = {{7, true}, {-1, false}, {0, false}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.handle);
    LoggedTraits::closed.clear();
    {
      const Logged h(row.handle);
      EXPECT_EQ(h.Valid(), row.closed);
      EXPECT_EQ(h.get(), row.handle);
    }
    EXPECT_EQ(LoggedTraits::closed, row.closed ? std::vector<int>{row.handle} : std::vector<int>{});
  }
  {
    const Logged empty;
    EXPECT_FALSE(empty.Valid());
  }
  EXPECT_THAT(LoggedTraits::closed, IsEmpty());
}

TEST_F(UniqueHandleTest, MovingHandsOverWithoutClosing) {
  std::optional<Logged> from(std::in_place, 7);
  Logged to(std::move(*from));
  EXPECT_FALSE(from->Valid());
  EXPECT_EQ(to.get(), 7);
  from.reset();
  EXPECT_THAT(LoggedTraits::closed, IsEmpty());

  // Assignment closes what the target held before.
  Logged other(8);
  to = std::move(other);
  EXPECT_THAT(LoggedTraits::closed, ElementsAre(7));
  EXPECT_FALSE(other.Valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(to.get(), 8);
}

TEST_F(UniqueHandleTest, ReleaseGivesUpAndResetCloses) {
  {
    Logged h(7);
    EXPECT_EQ(h.release(), 7);
    EXPECT_FALSE(h.Valid());
    h.reset(8);
    EXPECT_THAT(LoggedTraits::closed, IsEmpty());
    h.reset(9);
    EXPECT_THAT(LoggedTraits::closed, ElementsAre(8));
    h.reset();
    EXPECT_THAT(LoggedTraits::closed, ElementsAre(8, 9));
  }
  EXPECT_THAT(LoggedTraits::closed, ElementsAre(8, 9));
}

}  // namespace
}  // namespace velmor::handle
