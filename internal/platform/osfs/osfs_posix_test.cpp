/*
 * Checks the owner-only directory rules on a real file system, and that errno values are kept
 * apart from Windows codes. Each fixture test lays out the levels, links or files it needs below a
 * temporary directory, calls EnsurePrivateDir, and then compares the error or reads the modes back
 * with ModeOf. Expected messages are mostly spelled out in full, so a change of wording in the
 * check fails here as well.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "internal/platform/osfs/osfs.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::osfs {
namespace {

namespace fs = std::filesystem;
using errors::Error;
using errors::ErrorKind;
using testutil::FailsWith;
using testutil::IsOk;
using testutil::MessageIs;

// lstat reads a symbolic link itself rather than its target. The mask drops the file type bits, so
// a directory's 040700 comes back as 0700.
mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

class EnsurePrivateDirTest : public ::testing::Test {
 protected:
  // 0755 differs from the 0700 that new levels get, so a test can tell whether an existing level
  // was changed.
  void SetUp() override { fs::permissions(base_, fs::perms(0755)); }
  const testutil::TempDir tmp_{"osfs-"};
  const fs::path base_ = tmp_.Path();
};

TEST_F(EnsurePrivateDirTest, CreatesNewLevelsOwnerOnly) {
  const fs::path spool = base_ / "run" / "spool";
  ASSERT_THAT(EnsurePrivateDir(spool.string()), IsOk());
  EXPECT_EQ(ModeOf(base_ / "run"), 0700u);
  EXPECT_EQ(ModeOf(spool), 0700u);
  EXPECT_EQ(ModeOf(base_), 0755u) << "an existing level is left as it is";
  // Again, with everything in place, and with a trailing separator.
  EXPECT_THAT(EnsurePrivateDir(spool.string()), IsOk());
  EXPECT_THAT(EnsurePrivateDir(spool.string() + "/"), IsOk());
}

TEST_F(EnsurePrivateDirTest, RefusesAccessForGroupOrOthers) {
  // 0500 passes because only the group and other bits count; 0710 and 0701 show that a single such
  // bit is enough for a refusal.
  static const struct {
    mode_t mode;
    bool accepted;
  } kRows[] = {{0700, true}, {0500, true}, {0755, false}, {0750, false}, {0710, false}, {0701, false}, {0707, false}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.mode);
    const fs::path dir = base_ / ("dir" + std::to_string(row.mode));
    fs::create_directory(dir);
    // chmod sets the exact mode, while a mode given at creation is narrowed by the umask.
    ASSERT_EQ(::chmod(dir.c_str(), row.mode), 0);
    char mode_text[8];
    std::snprintf(mode_text, sizeof mode_text, "%04o", static_cast<unsigned>(row.mode));
    if (row.accepted) {
      EXPECT_THAT(EnsurePrivateDir(dir.string()), IsOk());
    } else {
      EXPECT_THAT(EnsurePrivateDir(dir.string()),
                  MessageIs("osfs: " + dir.string() + " grants group or other access (mode " + mode_text +
                            "); must be owner-only"));
    }
    EXPECT_EQ(ModeOf(dir), row.mode) << "the check never changes the directory";
  }
}

TEST_F(EnsurePrivateDirTest, RefusesASymbolicLinkToAPrivateDirectory) {
  const fs::path real = base_ / "real";
  ASSERT_THAT(EnsurePrivateDir(real.string()), IsOk());
  const fs::path link = base_ / "spool";
  // The target has just passed the check by itself, so a refusal can only come from the link.
  fs::create_directory_symlink(real, link);
  EXPECT_THAT(EnsurePrivateDir(link.string()),
              MessageIs("osfs: " + link.string() +
                        " is a symbolic link, not a directory (whoever owns the link can redirect it)"));
}

TEST_F(EnsurePrivateDirTest, RefusesAForeignOwner) {
  fs::path dir = base_ / "foreign";
  std::string owner = "65534";
  if (::geteuid() == 0) {
    fs::create_directory(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  } else {
    // Without the right to give a directory away, use one that root owns; the owner rule comes first.
    dir = "/";
    owner = "0";
  }
  EXPECT_THAT(EnsurePrivateDir(dir.string()),
              MessageIs("osfs: " + dir.string() + " is owned by uid " + owner + ", not the current user uid " +
                        std::to_string(::geteuid()) + " (foreign owner can change the mode)"));
}

TEST_F(EnsurePrivateDirTest, FileInTheWayFailsCreation) {
  const fs::path file = base_ / "file";
  std::ofstream(file) << "x";
  // Both paths must name the file as the failing level: an existing name counts as a finished
  // level only when it is a directory.
  for (const fs::path& path : {file, file / "spool"}) {
    SCOPED_TRACE(path);
    const errors::Status st = EnsurePrivateDir(path.string());
    EXPECT_THAT(st, MessageIs("osfs: create " + path.string() + ": mkdir " + file.string() + ": Not a directory"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().OsCode(), static_cast<std::uint32_t>(ENOTDIR));
    EXPECT_EQ(Win32ErrorOf(st.error()), std::nullopt) << "an errno is no Windows code";
  }
}

TEST_F(EnsurePrivateDirTest, NulInThePathIsRefusedBeforeAShorterNameIsUsed) {
  using namespace std::string_literals;
  // The s suffix keeps the text after the NUL; read as a C string, the path would end at "new".
  const std::string path = base_.string() + "/new\0/spool"s;
  EXPECT_THAT(EnsurePrivateDir(path), FailsWith(ErrorKind::kOther));
  // Still empty, so "new" was not created on the way to the error.
  EXPECT_TRUE(fs::is_empty(base_));
}

TEST(TransientLockPosixTest, ErrnoValuesAreNeitherTransientNorWindowsCodes) {
  // 5, 32 and 33 are also EIO, EPIPE and EDOM here; they must not read as Windows codes.
  for (const int code : {EIO, EPIPE, EDOM, EACCES, EBUSY, ETXTBSY, ENOSPC}) {
    SCOPED_TRACE(code);
    const Error error =
        Error::FromOs(static_cast<std::uint32_t>(code), "rename a b").Wrap("atomicfile: rename into place b");
    EXPECT_FALSE(IsTransientLock(error));
    EXPECT_EQ(Win32ErrorOf(error), std::nullopt);
  }
}

}  // namespace
}  // namespace velmor::osfs
