/*
 * Checks that Write gives its target the permission bits asked for, even where the process umask
 * would strip some of them at creation. A scope guard sets the umask and puts it back, since it
 * belongs to the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::atomicfile {
namespace {

namespace fs = std::filesystem;
using testutil::IsOk;

class UmaskGuard {
 public:
  // umask returns the mask it replaces, which is what the destructor restores.
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(AtomicFilePosixTest, TargetGetsExactlyTheRequestedMode) {
  const testutil::TempDir tmp("atomicfile-mode-");
  const fs::path& dir = tmp.Path();
  // 0666 would come out 0644 under this umask if the mode were only given at creation.
  const UmaskGuard mask(022);
  for (const std::uint32_t mode : {0600u, 0640u, 0666u, 0400u}) {
    SCOPED_TRACE(mode);
    const std::string target = (dir / ("target-" + std::to_string(mode))).string();
    EXPECT_THAT(Write(target, "data", mode, FullSync), IsOk());
    struct stat st {};
    EXPECT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

}  // namespace
}  // namespace velmor::atomicfile
