#include "internal/platform/oserror/oserror.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "internal/testutil/matchers.h"

namespace velmor::oserror {
namespace {

// The step and the object lead, the system's text follows, and the code still says what kind it was.
TEST(OsErrorTest, NamesTheStepAndKeepsTheCode) {
#ifdef _WIN32
  constexpr std::uint32_t kMissing = 2;  // ERROR_FILE_NOT_FOUND
#else
  constexpr std::uint32_t kMissing = ENOENT;
#endif
  const errors::Error e = OsError(kMissing, "open", "a/b");
  EXPECT_THAT(e.Message(), ::testing::StartsWith("open a/b: "));
  EXPECT_GT(e.Message().size(), std::string_view("open a/b: ").size());
  EXPECT_TRUE(e.Is(errors::ErrorKind::kNotExist));
  EXPECT_EQ(e.OsCode(), kMissing);
}

}  // namespace
}  // namespace velmor::oserror
