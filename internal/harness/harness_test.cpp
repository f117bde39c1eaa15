#include "internal/harness/harness.h"

#include "internal/harness/bare.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/platform/stuckframe/stuckframe_testing.h"
#include "internal/spool/spool_testing.h"
#include "internal/testutil/files.h"

namespace velmor::harness {
namespace {

using process::ReadStdin;
using process::StartThread;
using process::StdinIsTerminal;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Watchdog delays are tens of milliseconds. A wait for something that must happen is long, so that a
// loaded machine cannot fail it, and bounded, so that a wake-up that never comes fails the test rather
// than hanging it; whatever must not take the grace gets a grace far beyond that wait.
constexpr milliseconds kShort(30);
constexpr milliseconds kPatience(10000);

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

  static Reader ReaderOf(const std::shared_ptr<Script>& script) {
    return [script](std::span<char> buf) -> errors::Result<std::size_t> {
      std::unique_lock lock(script->mu);
      script->asked.push_back(buf.size());
      const Step step = script->asked.size() <= script->steps.size() ? script->steps[script->asked.size() - 1] : kEnd;
      // A read never released ends the input; the test has failed by then.
      if (step == kBlock) script->cv.wait_for(lock, kPatience, [&] { return script->released; });
      if (step == kData) return std::size_t{5};
      script->finished = true;
      script->cv.notify_all();
      if (step == kFail) return errors::Fail("read failed");
      return std::size_t{0};
    };
  }

  // Lets a blocked read end the input and waits until the reader has stopped.
  void ReleaseAndWait() {
    std::unique_lock lock(mu);
    released = true;
    cv.notify_all();
    if (!cv.wait_for(lock, kPatience, [&] { return finished; })) {
      ADD_FAILURE() << "the reader did not stop within " << kPatience.count() << " ms of its release";
    }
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
    EXPECT_EQ(Drain(Script::ReaderOf(script), kWindow), row.want);
    EXPECT_LT(Clock::now() - start, kWindow / 4);
    const std::lock_guard lock(script->mu);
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
    EXPECT_TRUE(Drain(Script::ReaderOf(script), kWindow));
    EXPECT_GE(Clock::now() - start, kWindow);
    // The abandoned reader keeps its input; let it finish so the next row starts clean.
    script->ReleaseAndWait();
  }
}

// Standard input replaced for one test, and put back afterwards.
class StdinTest : public ::testing::Test {
 protected:
  ~StdinTest() override {
    // After TearDown has closed every handle on it.
    std::error_code ignored;
    if (!file_.empty()) std::filesystem::remove(file_, ignored);
  }

  const std::filesystem::path& EmptyFile() {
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
    for (HANDLE h : owned_) CloseHandle(h);
  }
  HANDLE Own(HANDLE h) {
    owned_.push_back(h);
    return h;
  }
  // Makes a pipe whose read end is standard input; returns the write end.
  HANDLE PipeIn() {
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    EXPECT_TRUE(CreatePipe(&r, &w, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, Own(r));
    return w;
  }
  static void Write(HANDLE w, std::string_view data) {
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(w, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  }
  static void CloseWriter(HANDLE w) { CloseHandle(w); }
  void StdinFrom(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetStdHandle(STD_INPUT_HANDLE, Own(h));
  }
  static std::filesystem::path NullDevice() { return "NUL"; }

 private:
  HANDLE saved_ = nullptr;
  std::vector<HANDLE> owned_;
#else
  void SetUp() override { saved_ = dup(STDIN_FILENO); }
  void TearDown() override {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  int PipeIn() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    return fds[1];
  }
  static void Write(int w, std::string_view data) {
    EXPECT_EQ(::write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  static void CloseWriter(int w) { close(w); }
  void StdinFrom(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  static std::filesystem::path NullDevice() { return "/dev/null"; }

 private:
  int saved_ = -1;
#endif
  std::filesystem::path file_;
};

TEST_F(StdinTest, TerminalMeansCharacterDevice) {
  StdinFrom(NullDevice());
  EXPECT_TRUE(StdinIsTerminal());
  StdinFrom(EmptyFile());
  EXPECT_FALSE(StdinIsTerminal());
  const auto w = PipeIn();
  EXPECT_FALSE(StdinIsTerminal());
  CloseWriter(w);
}

TEST_F(StdinTest, DrainsAPipe) {
  constexpr milliseconds kLongWindow(20000);
  {
    SCOPED_TRACE("payload then close");
    const auto w = PipeIn();
    Write(w, R"({"hook_event_name":"PostToolUse"})");
    CloseWriter(w);
    EXPECT_TRUE(Drain(ReadStdin, kLongWindow));
  }
  {
    SCOPED_TRACE("closed at once");
    const auto w = PipeIn();
    CloseWriter(w);
    const auto start = Clock::now();
    EXPECT_FALSE(Drain(ReadStdin, kLongWindow));
    EXPECT_LT(Clock::now() - start, kLongWindow / 4);
  }
  {
    SCOPED_TRACE("open and silent");
    const auto w = PipeIn();
    const auto start = Clock::now();
    EXPECT_TRUE(Drain(ReadStdin, milliseconds(100)));
    EXPECT_GE(Clock::now() - start, milliseconds(100));
    // Ends the abandoned read before standard input is put back.
    CloseWriter(w);
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// ---- The harness.

// Stands in for the process exit and records each call. Shared with the watchdog's threads, which may
// outlive the test.
struct ExitLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> statuses;
  Clock::time_point first_at;

  static ExitFunc FuncOf(const std::shared_ptr<ExitLog>& log) {
    return [log](int status) {
      const std::lock_guard lock(log->mu);
      if (log->statuses.empty()) log->first_at = Clock::now();
      log->statuses.push_back(status);
      log->cv.notify_all();
    };
  }
  // True when exit was called within limit.
  bool WaitFor(milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return !statuses.empty(); });
  }
  std::vector<int> Calls() {
    const std::lock_guard lock(mu);
    return statuses;
  }
};

// Blocks whoever waits until opened. Shared with threads that may outlive the test.
struct Latch {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;

  // A latch never released lets its waiter go after kPatience; the test has failed by then.
  void Wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, kPatience, [&] { return open; });
  }
  void release() {
    const std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ArmSelfKillTest, StopBeforeFiringCancelsEverything) {
  auto log = std::make_shared<ExitLog>();
  auto recorded = std::make_shared<std::atomic<bool>>(false);
  const auto stop = ArmSelfKill(
      milliseconds(50), kShort, [recorded] { *recorded = true; }, ExitLog::FuncOf(log));
  stop();
  EXPECT_FALSE(log->WaitFor(milliseconds(250)));
  EXPECT_FALSE(*recorded);
}

TEST(ArmSelfKillTest, FiringRunsTheRecorderThenExitsWithZero) {
  auto log = std::make_shared<ExitLog>();
  struct Times {
    std::atomic<Clock::rep> started{0}, ended{0};
  };
  auto times = std::make_shared<Times>();
  const auto armed = Clock::now();
  // The grace is far longer than the wait below: a finished recorder must not be waited for.
  const auto stop = ArmSelfKill(
      kShort, kPatience,
      [times] {
        times->started = Clock::now().time_since_epoch().count();
        std::this_thread::sleep_for(milliseconds(20));
        times->ended = Clock::now().time_since_epoch().count();
      },
      ExitLog::FuncOf(log));
  ASSERT_TRUE(log->WaitFor(kPatience / 2));
  EXPECT_EQ(log->Calls(), std::vector<int>{0});
  EXPECT_GE(Clock::time_point(Clock::duration(times->started.load())) - armed, kShort);
  ASSERT_NE(times->ended.load(), 0);
  EXPECT_GE(log->first_at, Clock::time_point(Clock::duration(times->ended.load())));
  // Too late to cancel: nothing changes.
  stop();
  std::this_thread::sleep_for(kShort);
  EXPECT_EQ(log->Calls(), std::vector<int>{0});
}

TEST(ArmSelfKillTest, ARecorderThatBlocksGetsTheGraceAndNoMore) {
  auto log = std::make_shared<ExitLog>();
  auto latch = std::make_shared<Latch>();
  auto returned = std::make_shared<std::atomic<bool>>(false);
  constexpr milliseconds kGrace(40);
  const auto armed = Clock::now();
  const auto stop = ArmSelfKill(
      kShort, kGrace,
      [=] {
        latch->Wait();
        *returned = true;
      },
      ExitLog::FuncOf(log));
  ASSERT_TRUE(log->WaitFor(kPatience));
  EXPECT_EQ(log->Calls(), std::vector<int>{0});
  EXPECT_FALSE(*returned);
  EXPECT_GE(log->first_at - armed, kShort + kGrace);
  // A recorder that returns after the grace does not end the process a second time.
  latch->release();
  std::this_thread::sleep_for(kShort);
  EXPECT_EQ(log->Calls(), std::vector<int>{0});
}

TEST(ArmSelfKillTest, ExitsAtOnceWithoutARecorderOrAfterOneThatThrows) {
  static const struct {
    const char* name;
    std::function<void()> on_timeout;
  } kRows[] = {
      {"no recorder", nullptr},
      {"recorder throws", [] { throw std::runtime_error("marker write failed"); }},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<ExitLog>();
    const auto stop = ArmSelfKill(kShort, kPatience, row.on_timeout, ExitLog::FuncOf(log));
    ASSERT_TRUE(log->WaitFor(kPatience / 2));
    EXPECT_EQ(log->Calls(), std::vector<int>{0});
  }
}

// Starts real threads up to a count, then refuses as a process limit does. Shared with the threads it
// starts, which may outlive the test.
struct Starter {
  std::atomic<int> allowed;
  std::atomic<int> refused{0};

  explicit Starter(int threads) : allowed(threads) {}
  static TaskStarter FuncOf(const std::shared_ptr<Starter>& starter) {
    return [starter](std::function<void()> task) {
      if (starter->allowed.fetch_sub(1) <= 0) {
        ++starter->refused;
        return false;
      }
      return StartThread(std::move(task));
    };
  }
};

TEST(ArmSelfKillTest, ARefusedThreadNeverEndsTheProcessWithAFailure) {
  static const struct {
    const char* name;
    int threads;  // threads made before the refusals start
    bool exits;   // whether the watchdog still ends the process, with 0
  } kRows[] = {
      // Nothing is left to fire: the capture runs unwatched.
      {"no watchdog", 0, false},
      // A recorder without its grace could hold the process: the watchdog ends it at once.
      {"no grace task", 1, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<ExitLog>();
    auto starter = std::make_shared<Starter>(row.threads);
    auto recorded = std::make_shared<std::atomic<bool>>(false);
    const auto stop = ArmSelfKill(
        kShort, kPatience, [recorded] { *recorded = true; }, ExitLog::FuncOf(log), Starter::FuncOf(starter));
    if (row.exits) {
      ASSERT_TRUE(log->WaitFor(kPatience));
      EXPECT_EQ(log->Calls(), std::vector<int>{0});
    } else {
      EXPECT_TRUE(log->Calls().empty());
    }
    EXPECT_EQ(starter->refused.load(), 1);
    EXPECT_FALSE(*recorded);
    stop();
  }
}

// A payload source: the payload, then the end of the input.
hook::Reader PayloadReader(std::string payload) {
  auto rest = std::make_shared<std::string>(std::move(payload));
  return [rest](std::span<char> buf) -> errors::Result<std::size_t> {
    const std::size_t n = std::min(buf.size(), rest->size());
    std::memcpy(buf.data(), rest->data(), n);
    rest->erase(0, n);
    return n;
  };
}

// A VS Code payload that arrived under "copilot": the pipeline hands the spool "vscode", while every
// marker must keep the command-line pair.
constexpr std::string_view kTool = "copilot";
constexpr std::string_view kEvent = "postToolUse";
constexpr std::string_view kVSCodePayload = R"({"hook_event_name":"PostToolUse"})";

// A spool whose staging runs on_stage inside a frame of its own, so that a marker can say where the
// capture stood. Markers come from the watchdog's thread.
class FramedSpool {
 public:
  explicit FramedSpool(const std::function<void()>& on_stage = nullptr)
      : spool_([on_stage] { FramedStage(on_stage); }) {}

  // How a failure inside the staging is described: "internal/harness/harness_test.cpp:<line> harness.framedStage".
  static std::string FrameAt(std::uint32_t line) {
    return "internal/harness/harness_test.cpp:" + std::to_string(line) + " harness.framedStage";
  }
  static std::string StageFrame() { return FrameAt(FramedStage(nullptr)); }

  spool::Writer* Writer() { return &spool_.GetWriter(); }
  // The tool of the one entry staged, as the pipeline handed it over.
  std::string StagedTool() {
    const std::vector<std::string> staged = spool_.Staged();
    if (staged.size() != 1) return "<" + std::to_string(staged.size()) + " staged>";
    const auto file = spool::ReadEntryFile(staged[0]);
    return file ? file->header.tool : "<unreadable>";
  }
  std::vector<spool::DropMarker> Markers(std::string_view reason) {
    std::vector<spool::DropMarker> out;
    for (spool::DropMarker& m : spool_.Markers()) {
      if (m.reason == reason) out.push_back(std::move(m));
    }
    return out;
  }
  std::size_t MarkerCount() { return spool_.Markers().size(); }
  std::size_t EntryCount() { return spool_.Entries().size(); }

 private:
  // Returns the line of its frame.
  static std::uint32_t FramedStage(const std::function<void()>& on_stage) {
    VELMOR_FRAME_AT_LINE("internal/harness.framedStage", const std::uint32_t line);
    if (on_stage) on_stage();
    return line;
  }

  spool::MemorySpool spool_;
};

// A gate held open by its run-mode marker.
class OpenGate {
 public:
  OpenGate() { std::ofstream(dir_.Path() / "run-mode") << ""; }
  hook::Gate Gate() const { return hook::Gate{.run_mode = testutil::Utf8(dir_.Path() / "run-mode")}; }

 private:
  testutil::TempDir dir_{"velmor-gate-"};
};

// Collects the diagnostic lines.
struct ErrLines {
  std::vector<std::string> lines;
  ErrWriter Writer() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(HarnessTest, AFailureThrownInsideTheCaptureBecomesALineAndAMarker) {
  static const struct {
    const char* name;
    std::function<void()> fail;
    std::string_view type;
  } kRows[] = {
      {"library exception", [] { throw std::runtime_error("boom"); }, "std::runtime_error"},
      {"any thrown value", [] { throw 42; }, "int"},
  };
  const std::string at = FramedSpool::StageFrame();
  const OpenGate open;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    FramedSpool spool(row.fail);
    auto log = std::make_shared<ExitLog>();
    ErrLines err;
    const Capture capture{.producer = "velmorw",
                          .writer = spool.Writer(),
                          .gate = open.Gate(),
                          .timeout = kPatience,
                          .exit = ExitLog::FuncOf(log)};
    capture.Run(std::string(kTool), std::string(kEvent), PayloadReader(std::string(kVSCodePayload)), err.Writer());

    EXPECT_EQ(spool.StagedTool(), "vscode");
    EXPECT_THAT(err.lines, ::testing::ElementsAre("velmorw hooks capture: dropped event: panic at " + at + "\n"));
    const auto panics = spool.Markers("hook_panic");
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].tool, kTool);
    EXPECT_EQ(panics[0].event, kEvent);
    EXPECT_EQ(panics[0].panic_at, at);
    EXPECT_EQ(panics[0].panic_type, row.type);
    EXPECT_EQ(spool.MarkerCount(), 1u);
    EXPECT_TRUE(log->Calls().empty());
  }
}

int* volatile g_null = nullptr;

void WriteStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void ThrowBoom() { throw std::runtime_error("boom"); }
void ThrowOutOfNoexcept() noexcept { ThrowBoom(); }

// Runs in the death test's child, guarded as the process is: a capture whose Append fails with fail.
void CaptureThatFails(void (*fail)()) {
  GuardProcess();
  FramedSpool spool(fail);
  const OpenGate open;
  // The failure ends the process through exit; the marker the harness asked for is shown first.
  const Capture capture{
      .producer = "velmorw",
      .writer = spool.Writer(),
      .gate = open.Gate(),
      .timeout = kPatience,
      .exit = [&](int status) {
        for (const auto& p : spool.Markers("hook_panic")) {
          WriteStderr("marker " + p.tool + " " + p.event + " " + p.panic_type + " at " + p.panic_at + "\n");
        }
        std::_Exit(status);
      }};
  capture.Run(std::string(kTool), std::string(kEvent), PayloadReader(std::string(kVSCodePayload)), WriteStderr);
}

TEST(HarnessDeathTest, AFailureNothingCatchesBecomesALineAndAMarkerAndStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const struct {
    const char* name;
    void (*fail)();
    std::string_view type;
  } kRows[] = {
#ifdef _WIN32
      {"hardware fault", [] { *g_null = 1; }, "EXCEPTION_ACCESS_VIOLATION"},
#else
      {"hardware fault", [] { *g_null = 1; }, "SIGSEGV"},
#endif
      {"terminate", [] { std::terminate(); }, "std::terminate"},
      {"throw out of noexcept", ThrowOutOfNoexcept, "std::runtime_error"},
      {"abort", [] { std::abort(); }, "SIGABRT"},
  };
  const std::string at = FramedSpool::StageFrame();
  const std::string line = "velmorw hooks capture: dropped event: panic at " + at + "\n";
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string marker =
        "marker " + std::string(kTool) + " " + std::string(kEvent) + " " + std::string(row.type) + " at " + at + "\n";
    EXPECT_EXIT(CaptureThatFails(row.fail), ::testing::ExitedWithCode(0),
                ::testing::AllOf(::testing::HasSubstr(line), ::testing::HasSubstr(marker)));
  }
}

TEST(HarnessTest, ATimeoutRecordsTheCommandLinePairAndWhereTheCaptureStood) {
  auto log = std::make_shared<ExitLog>();
  auto wait_line = std::make_shared<std::atomic<std::uint32_t>>(0);
  auto staging = std::make_shared<Latch>();
  // Blocks inside the entry's staging, after re-identification, until the watchdog has ended the
  // "process".
  FramedSpool spool([log, wait_line, staging] {
    VELMOR_WAIT_AT_LINE(stuckframe::Wait::kSleep, *wait_line);
    staging->release();
    log->WaitFor(kPatience);
  });
  const OpenGate open;
  ErrLines err;
  // The watchdog runs only once the staging blocks, however late a loaded machine gets there.
  const TaskStarter after_staging = [staging](std::function<void()> task) {
    return StartThread([staging, task = std::move(task)] {
      staging->Wait();
      task();
    });
  };
  const Capture capture{.producer = "velmorw",
                        .writer = spool.Writer(),
                        .gate = open.Gate(),
                        .timeout = kShort,
                        .exit = ExitLog::FuncOf(log),
                        .start = after_staging};
  capture.Run(std::string(kTool), std::string(kEvent), PayloadReader(std::string(kVSCodePayload)), err.Writer());

  EXPECT_EQ(log->Calls(), std::vector<int>{0});
  EXPECT_EQ(spool.StagedTool(), "vscode");
  const auto timeouts = spool.Markers("hook_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0].tool, kTool);
  EXPECT_EQ(timeouts[0].event, kEvent);
  EXPECT_EQ(timeouts[0].stuck_at, FramedSpool::FrameAt(*wait_line));
  EXPECT_EQ(timeouts[0].wait, "sleep");
  EXPECT_EQ(spool.MarkerCount(), 1u);
  // The marker is the report: the entry given up says nothing.
  EXPECT_THAT(err.lines, ::testing::IsEmpty());
}

TEST(HarnessTest, WithoutASpoolOrThroughAClosedGateNothingIsRead) {
  const OpenGate open;
  FramedSpool spool;
  static const struct {
    const char* name;
    bool writer;
    bool gate_open;
  } kRows[] = {{"no spool", false, true}, {"closed gate", true, false}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto log = std::make_shared<ExitLog>();
    ErrLines err;
    bool read = false;
    const Capture capture{.producer = "velmorw",
                          .writer = row.writer ? spool.Writer() : nullptr,
                          .gate = row.gate_open ? open.Gate() : hook::Gate{},
                          .timeout = kShort,
                          .exit = ExitLog::FuncOf(log)};
    capture.Run(
        "claude-code", "PostToolUse",
        [&](std::span<char>) -> errors::Result<std::size_t> {
          read = true;
          return std::size_t{0};
        },
        err.Writer());
    EXPECT_FALSE(read);
    // No watchdog is left that could end the process.
    EXPECT_FALSE(log->WaitFor(kShort * 3));
    EXPECT_TRUE(err.lines.empty());
  }
  EXPECT_EQ(spool.MarkerCount(), 0u);
}

TEST(HarnessTest, WithoutAThreadTheCaptureGoesOnUnwatched) {
  FramedSpool spool;
  const OpenGate open;
  auto log = std::make_shared<ExitLog>();
  auto starter = std::make_shared<Starter>(0);
  ErrLines err;
  const Capture capture{.producer = "velmorw",
                        .writer = spool.Writer(),
                        .gate = open.Gate(),
                        .timeout = kShort,
                        .exit = ExitLog::FuncOf(log),
                        .start = Starter::FuncOf(starter)};
  capture.Run(std::string(kTool), std::string(kEvent), PayloadReader(std::string(kVSCodePayload)), err.Writer());

  EXPECT_EQ(starter->refused.load(), 1);
  EXPECT_EQ(spool.EntryCount(), 1u);
  EXPECT_EQ(spool.MarkerCount(), 0u);
  EXPECT_THAT(err.lines, ::testing::IsEmpty());
  EXPECT_TRUE(log->Calls().empty());
}

// The files of a writer, kept apart from it so that they outlive it: a use of the writer after its
// owner let it go is counted here, or, once the next round's writer has taken its memory, lands in that
// round as a stray marker. AddressSanitizer reports the freed memory itself.
struct Ledger {
  std::mutex mu;
  std::vector<std::string> entries;
  std::vector<std::string> markers;
  bool writer_gone = false;
  int late_uses = 0;

  void Use() {
    const std::lock_guard lock(mu);
    if (writer_gone) ++late_uses;
  }
  void Place(std::vector<std::string> Ledger::*files, std::string file) {
    const std::lock_guard lock(mu);
    (this->*files).push_back(std::move(file));
  }
  static std::unique_ptr<spool::Writer> WriterOf(const std::shared_ptr<Ledger>& ledger) {
    spool::Collaborators c = spool::DefaultCollaborators();
    c.stage = [ledger](const std::string& path, const spool::Content&, std::uint32_t) -> errors::Result<std::string> {
      ledger->Use();
      return path + ".tmp";
    };
    c.commit = [ledger](const std::string&, const std::string& path) -> errors::Status {
      ledger->Use();
      ledger->Place(&Ledger::entries, path);
      return {};
    };
    c.discard = [ledger](const std::string&) { ledger->Use(); };
    c.sweep = [ledger](const std::string&) { ledger->Use(); };
    c.mark = [ledger](const std::string&, std::string_view data, std::uint32_t) -> errors::Status {
      ledger->Use();
      ledger->Place(&Ledger::markers, std::string(data));
      return {};
    };
    c.mark_urgent = c.mark;
    return std::make_unique<spool::Writer>("ledger-spool", std::move(c));
  }
};

// A payload source whose input ends after a while.
hook::Reader SlowPayloadReader(std::string payload, std::chrono::microseconds after) {
  auto at = std::make_shared<Clock::time_point>(Clock::now() + after);
  return [reader = PayloadReader(std::move(payload)), at](std::span<char> buf) {
    std::this_thread::sleep_until(*at);
    return reader(buf);
  };
}

TEST(HarnessTest, AWatchdogFiringAsTheCaptureEndsLeavesTheWriterToItsOwner) {
  // The input ends from well before to well after the watchdog fires, so that across the rounds it fires
  // before, while and after the entry is written, and as the capture returns.
  constexpr int kRounds = 400;
  constexpr milliseconds kTimeout(1);
  const OpenGate open;
  std::vector<std::shared_ptr<Ledger>> ledgers;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto ledger = ledgers.emplace_back(std::make_shared<Ledger>());
    auto log = std::make_shared<ExitLog>();
    ErrLines err;
    {
      // Owned as the process's capture owns it: gone once the capture returns.
      const std::unique_ptr<spool::Writer> writer = Ledger::WriterOf(ledger);
      const Capture capture{.producer = "velmorw",
                            .writer = writer.get(),
                            .gate = open.Gate(),
                            .timeout = kTimeout,
                            .exit = ExitLog::FuncOf(log)};
      const auto input_ends = std::chrono::microseconds(kTimeout) * (round % 31) / 20;
      capture.Run(std::string(kTool), std::string(kEvent), SlowPayloadReader(std::string(kVSCodePayload), input_ends),
                  err.Writer());
      const std::lock_guard lock(ledger->mu);
      ledger->writer_gone = true;
    }
    const std::lock_guard lock(ledger->mu);
    // The entry, or the marker that says it was given up; both only when the rename was under way.
    EXPECT_LE(ledger->entries.size(), 1u);
    EXPECT_LE(ledger->markers.size(), 1u);
    EXPECT_GE(ledger->entries.size() + ledger->markers.size(), 1u);
    for (const std::string& marker : ledger->markers) EXPECT_THAT(marker, ::testing::HasSubstr("hook_timeout"));
    if (!ledger->markers.empty()) {
      EXPECT_TRUE(log->WaitFor(kPatience));
      EXPECT_EQ(log->Calls(), std::vector<int>{0});
    }
    EXPECT_THAT(err.lines, ::testing::IsEmpty());
  }
  // Checked last, so that a watchdog late for its round is caught too.
  for (const auto& ledger : ledgers) {
    const std::lock_guard lock(ledger->mu);
    EXPECT_EQ(ledger->late_uses, 0);
  }
}

TEST(WriterAndGateForTest, AnUnusableHomeGivesNoWriterAndAClosedGate) {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  static const struct {
    const char* name;
    std::string home;
  } kRows[] = {
      {"empty", ""},
      {"relative", "velmor-home"},
      {"dot relative", "./velmor-home"},
      {"control character", (temp / "velmor\thome").string()},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const WriterAndGate wired = WriterAndGateFor(row.home);
    EXPECT_EQ(wired.writer, nullptr);
    EXPECT_FALSE(wired.gate.Open());
  }
  {
    SCOPED_TRACE("absolute");
    const std::filesystem::path home =
        temp / ("velmor-wiring-" + std::to_string(Clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(home / "run");
    const WriterAndGate wired = WriterAndGateFor(home.string());
    EXPECT_NE(wired.writer, nullptr);
    EXPECT_FALSE(wired.gate.Open());
    std::FILE* marker = std::fopen((home / "run" / "run-mode").string().c_str(), "wb");
    ASSERT_NE(marker, nullptr);
    std::fclose(marker);
    EXPECT_TRUE(wired.gate.Open());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
}

}  // namespace
}  // namespace velmor::harness
