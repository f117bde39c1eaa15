/*
 * Checks how Drain and StdinIsTerminal judge an input. Drain is expected to return true if data
 * arrived or the input is still open when the window closes, and false if the input ends or fails
 * without data. DrainTest feeds it scripted steps through a Reader, with a mutex and condition
 * variable shared between the test and the reader thread. StdinTest swaps the process's real
 * standard input for a file, device or pipe and restores it in TearDown. Where Drain returns with
 * a read still blocked, the test ends that read itself before moving on.
 */
#include "internal/hook/entry/bare.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace velmor::entry {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A scripted input: each step delivers some bytes, ends the input, fails, or blocks until released.
// Shared with Drain's reader thread, which may outlive the test that made it.
struct Script {
  enum Step { kData, kEnd, kFail, kBlock };
  std::vector<Step> steps;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  bool finished = false;
  std::vector<std::size_t> asked;  // buffer sizes the reads were given

  // The lambda holds its own shared_ptr, so a read still blocked after Drain returns finds its
  // mutex and steps alive.
  static Reader readerOf(const std::shared_ptr<Script>& script) {
    return [script](std::span<char> buf) -> errors::Result<std::size_t> {
      std::unique_lock lock(script->mu);
      script->asked.push_back(buf.size());
      // The size was pushed just above, so the first read sees a count of 1 and takes steps[0].
      // Reads past the last step get kEnd.
      const Step step = script->asked.size() <= script->steps.size() ? script->steps[script->asked.size() - 1] : kEnd;
      // Waiting gives up the lock, which lets releaseAndWait set released; the read then falls
      // through and reports the end of input.
      if (step == kBlock) script->cv.wait(lock, [&] { return script->released; });
      if (step == kData) return std::size_t{5};
      script->finished = true;
      script->cv.notify_all();
      if (step == kFail) return errors::Fail("read failed");
      return std::size_t{0};
    };
  }

  // Lets a blocked read end the input and waits until the reader has stopped.
  void releaseAndWait() {
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    // finished is set under the same mutex, so a reader that stopped before this call is seen too
    // and the wait returns at once.
    cv.wait(lock, [&] { return finished; });
  }
};

TEST(DrainTest, InputThatEndsWithinTheWindow) {
  using enum Script::Step;
  static const struct {
    const char* name;
    std::vector<Script::Step> steps;
    bool want;
  } kRows[] = {
      {"empty and closed", {kEnd}, false},
      {"failing at once", {kFail}, false},
      {"data then end", {kData, kEnd}, true},
      {"data then failure", {kData, kFail}, true},
      {"many chunks", {kData, kData, kData, kData, kEnd}, true},
  };
  // The window is far longer than any of these inputs take: Drain must answer when the input ends.
  constexpr milliseconds kWindow(20000);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto script = std::make_shared<Script>();
    script->steps = row.steps;
    const auto start = Clock::now();
    EXPECT_EQ(Drain(Script::readerOf(script), kWindow), row.want);
    EXPECT_LT(Clock::now() - start, kWindow / 4);
    const std::lock_guard lock(script->mu);
    // Every row ends in kEnd or kFail, so an equal count shows that Drain read up to the end and
    // not once more.
    EXPECT_EQ(script->asked.size(), row.steps.size());
    for (const std::size_t size : script->asked) EXPECT_EQ(size, 32768u);
  }
}

TEST(DrainTest, InputStillOpenWhenTheWindowCloses) {
  using enum Script::Step;
  static const struct {
    const char* name;
    std::vector<Script::Step> steps;
  } kRows[] = {
      {"silent", {kBlock}},
      {"data then silent", {kData, kBlock}},
  };
  constexpr milliseconds kWindow(100);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto script = std::make_shared<Script>();
    script->steps = row.steps;
    const auto start = Clock::now();
    EXPECT_TRUE(Drain(Script::readerOf(script), kWindow));
    // Holds for the second row too: data alone must not make Drain return early while the input
    // stays open.
    EXPECT_GE(Clock::now() - start, kWindow);
    // The abandoned reader keeps its input; let it finish so the next row starts clean.
    script->releaseAndWait();
  }
}

// Standard input replaced for one test, and put back afterwards.
class StdinTest : public ::testing::Test {
 protected:
  ~StdinTest() override {
    // After TearDown has closed every handle on it.
    std::error_code ignored;
    // On Windows stdinFrom opens the file without FILE_SHARE_DELETE, so removal would fail while
    // that handle is open. The path is empty in tests that never called emptyFile.
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
  }

  const std::filesystem::path& emptyFile() {
    file_ = std::filesystem::temp_directory_path() /
            ("velmor-entry-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::FILE* f = std::fopen(file_.string().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) std::fclose(f);
    return file_;
  }

#ifdef _WIN32
  void SetUp() override { saved_ = GetStdHandle(STD_INPUT_HANDLE); }
  void TearDown() override {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    // Closed only once the saved handle is back, so standard input is not left naming a closed
    // handle.
    for (HANDLE h : owned_) CloseHandle(h);
  }
  HANDLE own(HANDLE h) {
    owned_.push_back(h);
    return h;
  }
  // Makes a pipe whose read end is standard input; returns the write end.
  HANDLE pipeIn() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, own(r));
    return w;
  }
  static void write(HANDLE w, std::string_view data) {
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(w, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  }
  static void closeWriter(HANDLE w) { CloseHandle(w); }
  void stdinFrom(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, own(h));
  }
  static std::filesystem::path nullDevice() { return "NUL"; }

 private:
  HANDLE saved_ = nullptr;
  std::vector<HANDLE> owned_;
#else
  // The duplicate keeps the original input open while dup2 replaces descriptor 0.
  void SetUp() override { saved_ = dup(STDIN_FILENO); }
  void TearDown() override {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  int pipeIn() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    // Leaves descriptor 0 as the only read end. The caller owns the returned write end and must
    // close it for reads to reach the end of input.
    close(fds[0]);
    return fds[1];
  }
  static void write(int w, std::string_view data) {
    EXPECT_EQ(::write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  static void closeWriter(int w) { close(w); }
  void stdinFrom(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  static std::filesystem::path nullDevice() { return "/dev/null"; }

 private:
  int saved_ = -1;
#endif
  std::filesystem::path file_;
};

TEST_F(StdinTest, TerminalMeansCharacterDevice) {
  // The null device counts as a terminal here because both are character devices; the regular file
  // and the pipe below are not.
  stdinFrom(nullDevice());
  EXPECT_TRUE(StdinIsTerminal());
  stdinFrom(emptyFile());
  EXPECT_FALSE(StdinIsTerminal());
  const auto w = pipeIn();
  EXPECT_FALSE(StdinIsTerminal());
  closeWriter(w);
}

TEST_F(StdinTest, DrainsAPipe) {
  constexpr milliseconds kLongWindow(20000);
  {
    SCOPED_TRACE("payload then close");
    const auto w = pipeIn();
    write(w, R"({"hook_event_name":"PostToolUse"})");
    closeWriter(w);
    EXPECT_TRUE(Drain(ReadStdin, kLongWindow));
  }
  {
    SCOPED_TRACE("closed at once");
    const auto w = pipeIn();
    closeWriter(w);
    const auto start = Clock::now();
    EXPECT_FALSE(Drain(ReadStdin, kLongWindow));
    EXPECT_LT(Clock::now() - start, kLongWindow / 4);
  }
  {
    SCOPED_TRACE("open and silent");
    const auto w = pipeIn();
    const auto start = Clock::now();
    EXPECT_TRUE(Drain(ReadStdin, milliseconds(100)));
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    // Ends the abandoned read before standard input is put back.
    closeWriter(w);
    // Drain gives no sign of when its reader stops, so this leaves the read time to return before
    // TearDown replaces standard input.
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace
}  // namespace velmor::entry
