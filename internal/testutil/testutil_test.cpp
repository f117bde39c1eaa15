/*
 * Tests the helpers for temporary directories, file reading, path names, latches and hung tests
 * against real files, threads and processes. The file tests each work inside their own TempDir and
 * leave the clean-up to its destructor. The latch is opened from a second thread, then left shut
 * to see the failure it reports. The hang test needs a child process, because its deadline ends
 * the whole process.
 */
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "internal/testutil/files.h"
#include "internal/testutil/hang.h"
#include "internal/testutil/latch.h"

namespace velmor::testutil {
namespace {

namespace fs = std::filesystem;

// Both objects are alive at once and share a prefix, so their paths can differ only by what
// TempDir adds to it.
TEST(TempDirTest, FreshPerObjectAndRemovedWithItsContents) {
  fs::path kept;
  {
    const TempDir a("testutil-");
    const TempDir b("testutil-");
    ASSERT_TRUE(fs::is_directory(a.Path()));
    ASSERT_TRUE(fs::is_directory(b.Path()));
    EXPECT_NE(a.Path(), b.Path());
    EXPECT_TRUE(a.Path().is_absolute());
    EXPECT_TRUE(fs::is_empty(a.Path()));
    fs::create_directories(a.Path() / "sub");
    std::ofstream(a.Path() / "sub" / "file") << "x";
    // Read-only: Windows will not delete it as it is.
    fs::permissions(a.Path() / "sub" / "file", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The path is copied out because a is destroyed at the closing brace, and the check after it
    // needs the name.
    kept = a.Path();
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(ReadAllTest, KeepsEveryByteAndGivesEmptyForMissingFiles) {
  const TempDir dir("testutil-");
  // Text-mode reading would turn CRLF into LF on Windows or stop at the NUL.
  const std::string bytes("a\r\nb\0c\x1a\xff", 8);
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // ReadAll opens it.
  std::ofstream(dir.Path() / "f", std::ios::binary) << bytes;
  EXPECT_EQ(ReadAll(dir.Path() / "f"), bytes);
  EXPECT_EQ(ReadAll(dir.Path() / "missing"), "");
}

TEST(Utf8Test, RoundTripsNonAsciiNames) {
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC";
  EXPECT_EQ(Utf8(PathOf(name)), name);
  const TempDir dir("testutil-");
  std::ofstream(dir.Path() / PathOf(name)) << "x";
  // The directory holds one entry, so the first one is the file just made, and its name comes back
  // from the file system rather than from the path built above.
  EXPECT_EQ(Utf8(fs::directory_iterator(dir.Path())->path().filename()), name);
}

TEST(LatchTest, OpensAtZeroAndFailsTheTestNamingItWhenItNeverDoes) {
  Latch opened("opened", 2);
  std::thread counter([&] {
    opened.CountDown();
    opened.CountDown();
  });
  EXPECT_TRUE(opened.Wait());
  counter.join();
  // Counting past zero keeps it open.
  opened.CountDown();
  EXPECT_TRUE(opened.Wait());

  Latch stuck("entered", 1, std::chrono::milliseconds(1));
  bool waited = true;
  // The macro catches the failure that Wait adds on this thread, so this test still passes. Here
  // waited starts out true, so the check after it proves that Wait returned false.
  EXPECT_NONFATAL_FAILURE(waited = stuck.Wait(), "latch \"entered\" still at 1 after 1 ms");
  EXPECT_FALSE(waited);
}

[[noreturn]] void SleepForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

TEST(HangDeadlineDeathTest, AHungTestNamesItselfAndShowsItsThreads) {
  // The threadsafe style runs the test binary afresh for the child instead of continuing from a
  // fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef _WIN32
  constexpr std::string_view kOwnFrame = "(test binary)";
#else
  constexpr std::string_view kOwnFrame = "testutil_test(";
#endif
  // Neither thread of the child ever finishes, so the expected exit status can come only from the
  // one-second deadline. The output must name the test and show a frame from this binary.
  EXPECT_EXIT(
      {
        std::thread(SleepForever).detach();
        ArmHangDeadline("StuckTest.Forever", std::chrono::seconds(1));
        SleepForever();
      },
      ::testing::ExitedWithCode(kHungStatus),
      ::testing::AllOf(::testing::HasSubstr("hung: StuckTest.Forever still running after 1 s"),
                       ::testing::HasSubstr("thread "), ::testing::HasSubstr(std::string(kOwnFrame))));
}

}  // namespace
}  // namespace velmor::testutil
