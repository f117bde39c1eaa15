#include "internal/testutil/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "internal/testutil/hang.h"
#include "internal/testutil/latch.h"

namespace velmor::testutil {
namespace {

namespace fs = std::filesystem;

TEST(TempDirTest, FreshPerObjectAndRemovedWithItsContents) {
  fs::path kept;
  {
    const TempDir a("testutil-");
    const TempDir b("testutil-");
    ASSERT_TRUE(fs::is_directory(a.path()));
    ASSERT_TRUE(fs::is_directory(b.path()));
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(a.path().is_absolute());
    EXPECT_TRUE(fs::is_empty(a.path()));
    fs::create_directories(a.path() / "sub");
    std::ofstream(a.path() / "sub" / "file") << "x";
    // Read-only: Windows will not delete it as it is.
    fs::permissions(a.path() / "sub" / "file", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    kept = a.path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ReadAllTest, KeepsEveryByteAndGivesEmptyForMissingFiles) {
  const TempDir dir("testutil-");
  // Text-mode reading would turn CRLF into LF on Windows or stop at the NUL.
  const std::string bytes("a\r\nb\0c\x1a\xff", 8);
  std::ofstream(dir.path() / "f", std::ios::binary) << bytes;
  EXPECT_EQ(ReadAll(dir.path() / "f"), bytes);
  EXPECT_EQ(ReadAll(dir.path() / "missing"), "");
}

TEST(Utf8Test, RoundTripsNonAsciiNames) {
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
  EXPECT_EQ(Utf8(PathOf(name)), name);
  const TempDir dir("testutil-");
  std::ofstream(dir.path() / PathOf(name)) << "x";
  EXPECT_EQ(Utf8(fs::directory_iterator(dir.path())->path().filename()), name);
}

TEST(LatchTest, OpensAtZeroAndFailsTheTestNamingItWhenItNeverDoes) {
  Latch opened("opened", 2);
  std::thread counter([&] {
    opened.count_down();
    opened.count_down();
  });
  EXPECT_TRUE(opened.wait());
  counter.join();
  // Counting past zero keeps it open.
  opened.count_down();
  EXPECT_TRUE(opened.wait());

  Latch stuck("entered", 1, std::chrono::milliseconds(1));
  bool waited = true;
  EXPECT_NONFATAL_FAILURE(waited = stuck.wait(), "latch \"entered\" still at 1 after 1 ms");
  EXPECT_FALSE(waited);
}

[[noreturn]] void sleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(HangDeadlineDeathTest, AHungTestNamesItselfAndShowsItsThreads) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef _WIN32
  constexpr std::string_view kOwnFrame = "(test binary)";
#else
  constexpr std::string_view kOwnFrame = "testutil_test(";
#endif
  EXPECT_EXIT(
      {
        std::thread(sleepForever).detach();
        ArmHangDeadline("StuckTest.Forever", std::chrono::seconds(1));
        sleepForever();
      },
      ::testing::ExitedWithCode(kHungStatus),
      ::testing::AllOf(::testing::HasSubstr("hung: StuckTest.Forever still running after 1 s"),
                       ::testing::HasSubstr("thread "), ::testing::HasSubstr(std::string(kOwnFrame))));
}

}  // namespace
}  // namespace velmor::testutil
