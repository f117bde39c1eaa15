#include "internal/platform/imagelock/imagelock.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "internal/platform/imagelock/imagelock_internal.h"

namespace velmor::imagelock {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A fake clock that only sleeping moves, and a lock that holds for a given number of checks.
struct FakeWorld {
  int locked_checks = 0;  // checks that report locked before the first unlocked one; -1: forever
  int checks = 0;
  std::vector<milliseconds> sleeps;
  Clock::time_point now{};
  std::optional<std::string> exe = ExecutablePath();

  Waiter MakeWaiter() {
    return Waiter{
        .executable = [this] { return exe; },
        .unlocked =
            [this](const std::string&) {
              ++checks;
              return locked_checks >= 0 && checks > locked_checks;
            },
        .now = [this] { return now; },
        .sleep =
            [this](milliseconds d) {
              sleeps.push_back(d);
              now += d;
            },
    };
  }
};

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() / ("velmor-imagelock-" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directory(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WaitUnlockedTest, PollsEvery100msForAtMost20s) {
  static const struct {
    const char* name;
    int locked_checks;
    int want_sleeps;
  } kRows[] = {
      {"unlocked at once", 0, 0},
      {"released after three polls", 3, 3},
      {"never released", -1, 201},  // the check after 20.1 s finds the deadline passed
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.locked_checks = row.locked_checks;
    WaitUnlocked("/opt/velmor/bin/velmor", world.MakeWaiter());
    EXPECT_EQ(static_cast<int>(world.sleeps.size()), row.want_sleeps);
    EXPECT_EQ(world.checks, row.want_sleeps + 1);
    for (const milliseconds d : world.sleeps) EXPECT_EQ(d, milliseconds(100));
    EXPECT_LE(world.now - Clock::time_point{}, milliseconds(20100));
  }
}

TEST(WaitUnlockedTest, DoesNotWaitForItself) {
  FakeWorld world;
  world.locked_checks = -1;
  ASSERT_TRUE(world.exe);
  const fs::path exe(*world.exe);
  std::string upper = *world.exe;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string self_spellings[] = {
      "",
      *world.exe,
      (exe.parent_path() / "." / exe.filename()).string(),
      (exe.parent_path() / "nowhere" / ".." / exe.filename()).string(),
      // Compared without regard to case, as on Windows, also where the spelling names no file.
      upper,
  };
  for (const std::string& path : self_spellings) {
    SCOPED_TRACE(path);
    WaitUnlocked(path, world.MakeWaiter());
    EXPECT_EQ(world.checks, 0);
  }

  // With the running executable unknown, the same path is waited for like any other.
  world.exe.reset();
  WaitUnlocked(*ExecutablePath(), world.MakeWaiter());
  EXPECT_EQ(world.sleeps.size(), 201u);
}

TEST(WaitUnlockedTest, DoesNotWaitForItselfThroughALink) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine cannot create symbolic links";
#else
  TempDir dir;
  FakeWorld world;
  world.locked_checks = -1;
  const fs::path link = dir.Path() / "velmor";
  fs::create_symlink(*world.exe, link);
  WaitUnlocked(link.string(), world.MakeWaiter());
  EXPECT_EQ(world.checks, 0);
  EXPECT_TRUE(IsOwnExecutable(link.string(), world.exe));
  EXPECT_FALSE(IsOwnExecutable((dir.Path() / "other").string(), world.exe));
#endif
}

TEST(ImageUnlockedTest, OpensExistingFilesForWritingOnly) {
  TempDir dir;
  const fs::path missing = dir.Path() / "missing.exe";
  const fs::path file = dir.Path() / "velmor.exe";
  std::ofstream(file, std::ios::binary) << "image bytes";

  EXPECT_TRUE(ImageUnlocked(missing.string()));
  EXPECT_FALSE(fs::exists(missing)) << "the test must not create the file";
  EXPECT_TRUE(ImageUnlocked((dir.Path() / "no-dir" / "velmor.exe").string()));
  EXPECT_TRUE(ImageUnlocked(file.string()));
  EXPECT_EQ(ReadAll(file), "image bytes") << "the test must not truncate the file";
  // Any failure other than "does not exist" counts as locked.
  EXPECT_FALSE(ImageUnlocked(dir.Path().string()));
}

TEST(ImageUnlockedTest, HeldFileIsLocked) {
#ifdef _WIN32
  TempDir dir;
  const fs::path file = dir.Path() / "velmor.exe";
  std::ofstream(file, std::ios::binary) << "image bytes";
  // A running image is held without write sharing; an exclusive open stands in for it.
  const HANDLE held =
      CreateFileW(file.wstring().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ImageUnlocked(file.string()));
  CloseHandle(held);
  EXPECT_TRUE(ImageUnlocked(file.string()));
#else
  // The kernel refuses to open a running executable for writing (ETXTBSY).
  EXPECT_FALSE(ImageUnlocked(*ExecutablePath()));
#endif
}

TEST(WaitUnlockedTest, ReturnsAtOnceForMissingFileAndForItself) {
  TempDir dir;
  for (const std::string& path : {(dir.Path() / "velmor.exe").string(), *ExecutablePath()}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    WaitUnlocked(path);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace velmor::imagelock
