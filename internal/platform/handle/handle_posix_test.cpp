/*
 * Checks against the kernel that an owner's destructor closes its descriptor: fcntl on the stale
 * number must then fail with EBADF.
 */
#include "internal/platform/handle/handle_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace velmor::handle {
namespace {

TEST(FdTest, ClosesTheDescriptorItOwns) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  { const Fd owned(fd); }
  errno = 0;
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(Fd(-1).Valid());
}

}  // namespace
}  // namespace velmor::handle
