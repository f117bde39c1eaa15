/*
 * Tests the parts of osfs that behave alike on every platform. The table tests feed fixed rows to
 * the Windows code names, the transient-lock classification and the parent-path step, none of
 * which touch the disk. The append and touch tests work on real files in a temporary directory and
 * read the content back.
 */
#include "internal/platform/osfs/osfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/platform/osfs/osfs_internal.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::osfs {
namespace {

using errors::Error;
using errors::ErrorKind;
using errors::Fail;
using errors::Status;

// A code without a name gives an empty string, and String() then prints the number alone, with no
// trailing space: "1392".
TEST(Win32ErrorTest, NamesAndPrintsCodes) {
  static const struct {
    std::uint32_t code;
    std::string_view name;
    std::string_view text;
  } kRows[] = {
      {2, "ERROR_FILE_NOT_FOUND", "2 ERROR_FILE_NOT_FOUND"},
      {3, "ERROR_PATH_NOT_FOUND", "3 ERROR_PATH_NOT_FOUND"},
      {5, "ERROR_ACCESS_DENIED", "5 ERROR_ACCESS_DENIED"},
      {32, "ERROR_SHARING_VIOLATION", "32 ERROR_SHARING_VIOLATION"},
      {33, "ERROR_LOCK_VIOLATION", "33 ERROR_LOCK_VIOLATION"},
      {112, "ERROR_DISK_FULL", "112 ERROR_DISK_FULL"},
      {303, "ERROR_DELETE_PENDING", "303 ERROR_DELETE_PENDING"},
      {1224, "ERROR_USER_MAPPED_FILE", "1224 ERROR_USER_MAPPED_FILE"},
      {0, "", "0"},
      {1392, "", "1392"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(Win32ErrorName(row.code), row.name);
    EXPECT_EQ((Win32Error{row.code, std::string(row.name)}.String()), row.text);
  }
}

// The kind decides, not the text: "busy" in a plain message is not transient, while a held error
// stays transient under two wraps.
TEST(TransientLockTest, HonoursTransientlyHeldThroughWrapping) {
  static const struct {
    const char* name;
    Status status;
    bool want;
  } kRows[] = {
      {"no error", Status(), false},
      {"transiently held", Fail(Error(ErrorKind::kTransientlyHeld, "held")), true},
      {"wrapped twice",
       Fail(Error(ErrorKind::kTransientlyHeld, "held").Wrap("atomicfile: rename into place a").Wrap("spool: commit")),
       true},
      {"plain error", Fail(Error("atomicfile: rename into place a: busy")), false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsTransientLock(row.status), row.want);
    // error() may be read only on a failure. These errors carry no system code, so no Windows code
    // may be found in them.
    if (!row.status) {
      EXPECT_EQ(IsTransientLock(row.status.error()), row.want);
      EXPECT_EQ(Win32ErrorOf(row.status.error()), std::nullopt);
    }
  }
}

TEST(ParentComponentTest, StepsOverTrailingSeparatorsAndTheLastComponent) {
  static const struct {
    std::string_view path;
    std::string_view separators;
    std::optional<std::string_view> want;
  } kRows[] = {
      {"a/b/c", "/", "a/b"},        {"a/b/c///", "/", "a/b"},
      {"a//b", "/", "a/"},          {"/a", "/", std::nullopt},
      {"/a/b", "/", "/a"},          {"a", "/", std::nullopt},
      {"", "/", std::nullopt},      {"a\\b", "/", std::nullopt},
      {"C:\\a", "\\/", "C:"},       {"C:\\a\\b\\", "\\/", "C:\\a"},
      {"C:/a/b", "\\/", "C:/a"},    {"\\\\server\\share\\spool", "\\/", "\\\\server\\share"},
      {"\\a", "\\/", std::nullopt}, {"C:", "\\/", std::nullopt},
  };
  // "a/b/c///" is 8 long: trailing separators bring the end to 5, the component "c" to 4, and
  // dropping one separator leaves "a/b". Only that one separator is dropped, so "a//b" gives "a/".
  // In "/a" the end stops at 1, which is a root and has no parent.
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ParentComponent(row.path, row.separators), row.want);
  }
}

// Each append lands after the last, creating the file first; a missing directory is reported as missing.
TEST(AppendToFileTest, AppendsAndCreates) {
  const testutil::TempDir dir("osfs-append");
  const std::string path = testutil::Utf8(dir.Path() / "count");
  ASSERT_THAT(AppendToFile(path, "."), testutil::IsOk());
  ASSERT_THAT(AppendToFile(path, ".."), testutil::IsOk());
  EXPECT_EQ(testutil::ReadAll(dir.Path() / "count"), "...");
  // Only the file is created on demand, not its directory, so the failing step is the open.
  const Status missing = AppendToFile(testutil::Utf8(dir.Path() / "none" / "count"), ".");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrorKind::kNotExist));
  EXPECT_THAT(missing.error().Message(), ::testing::StartsWith("open "));
}

TEST(TouchTest, CreatesThenDatesWithoutWriting) {
  const testutil::TempDir dir("osfs-touch");
  const std::string path = testutil::Utf8(dir.Path() / "stamp");
  ASSERT_THAT(Touch(path), testutil::IsOk());
  ASSERT_TRUE(ModTime(path));
  // The file gets content between the two calls, so a Touch that truncated it would show in the
  // read below.
  ASSERT_THAT(AppendToFile(path, "x"), testutil::IsOk());
  ASSERT_THAT(Touch(path), testutil::IsOk());
  EXPECT_EQ(testutil::ReadAll(dir.Path() / "stamp"), "x");
  EXPECT_FALSE(Touch(testutil::Utf8(dir.Path() / "none" / "stamp")));
}

}  // namespace
}  // namespace velmor::osfs
