/*
 * Covers what is particular to Windows: how a mode maps to the read-only attribute, and how a
 * commit behaves while another handle holds the target. Both tests go through the public calls and
 * then look at the result with the system's own functions or error codes.
 */
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/win32/win32.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::atomicfile {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::Optional;
using testutil::IsOk;
using testutil::ReadAll;
using testutil::Utf8;

class AtomicFileWindowsTest : public ::testing::Test {
 protected:
  const testutil::TempDir tmp_{"atomicfile-win-"};
  const fs::path dir_ = tmp_.Path();
};

TEST_F(AtomicFileWindowsTest, OwnerWriteBitDecidesTheReadOnlyAttribute) {
  // Only the 0200 bit counts: 0644 contains it and stays writable, 0444 lacks it and becomes
  // read-only, whatever the group and other bits say.
  static const struct {
    std::uint32_t mode;
    bool read_only;
  } kRows[] = {{0600, false}, {0644, false}, {0400, true}, {0444, true}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.mode);
    const fs::path target = dir_ / ("target-" + std::to_string(row.mode));
    ASSERT_THAT(Write(Utf8(target), "data", row.mode, FullSync), IsOk());
    const DWORD attributes = GetFileAttributesW(target.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a failed query would pass
    // for read-only.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_READONLY) != 0, row.read_only);
  }
}

// The writer's retry rests on this: a held target fails the commit with a sharing-type code, the staged
// file survives, and the same commit succeeds once the holder lets go.
TEST_F(AtomicFileWindowsTest, CommitOntoAHeldTargetCanBeRetried) {
  const fs::path target = dir_ / "target.ev";
  ASSERT_THAT(Write(Utf8(target), "old", 0600, FullSync), IsOk());
  // Optional, so that the test can let go of the target halfway.
  std::optional<win32::Handle> holder(std::in_place, CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr,
                                                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_NE(holder->get(), INVALID_HANDLE_VALUE);

  auto temp = Stage(Utf8(target), "new", 0600, FullSync);
  ASSERT_THAT(temp, IsOk());
  const errors::Status held = Commit(*temp, Utf8(target));
  ASSERT_FALSE(held);
  EXPECT_THAT(held.error().OsCode(), Optional(AnyOf(static_cast<std::uint32_t>(ERROR_ACCESS_DENIED),
                                                    static_cast<std::uint32_t>(ERROR_SHARING_VIOLATION))));
  // The staged name is UTF-8; going through u8string keeps the path from reading it in the active
  // code page.
  EXPECT_TRUE(fs::exists(fs::path(std::u8string(temp->begin(), temp->end()))));

  holder.reset();
  // The same staged name is committed again without staging anew, which works only because the
  // failed attempt left the file alone.
  EXPECT_THAT(Commit(*temp, Utf8(target)), IsOk());
  const std::string content = ReadAll(target);
  EXPECT_EQ(content, "new");
}

}  // namespace
}  // namespace velmor::atomicfile
