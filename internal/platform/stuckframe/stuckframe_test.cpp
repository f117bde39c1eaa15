#include "internal/platform/stuckframe/stuckframe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "internal/testutil/latch.h"
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/stuckframe/stuckframe_internal.h"

namespace velmor::stuckframe {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// How this file's frames are described: "internal/platform/stuckframe/stuckframe_test.cpp:<line> <fn>".
std::string here(std::uint32_t line, std::string_view function) {
  return sourcePath(__FILE__, line) + " stuckframe." + std::string(function);
}

TEST(TextTest, ShortensSourcePaths) {
  static const struct {
    std::string_view file;
    std::uint32_t line;
    std::string_view want;
  } kRows[] = {
      {"C:\\build\\internal\\gitmeta\\head.cpp", 57, "internal/gitmeta/head.cpp:57"},
      {"C:\\build\\cmd\\velmor-capture\\main.cpp", 12, "main.cpp:12"},
      {"/src/internal/vendor/internal/hook/hook.cpp", 88, "internal/hook/hook.cpp:88"},
      {"/work/main/internal/hook/diskkeys/diskkeys.cpp", 88, "internal/hook/diskkeys/diskkeys.cpp:88"},
      {"C:/build\\internal/spool\\writer.cpp", 3, "internal/spool/writer.cpp:3"},
      // Only a whole "/internal/" component counts.
      {"/src/myinternal/hook.cpp", 1, "hook.cpp:1"},
      {"internal/hook/hook.cpp", 2, "hook.cpp:2"},
      {"hook.cpp", 4, "hook.cpp:4"},
      {"", 0, ":0"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(sourcePath(row.file, row.line), row.want);
  }
}

TEST(TextTest, ShortensFunctionsAndWaitStates) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kFunctions[] = {
      {"velmor/internal/hook.Run", "hook.Run"},
      {"velmor/internal/hook/diskkeys.readOpen", "diskkeys.readOpen"},
      {"velmor/internal/hook/entry.Capture.Run", "entry.Capture.Run"},
      {"main", "main"},
  };
  for (const auto& row : kFunctions) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(shortFunction(row.in), row.want);
  }
  static const struct {
    std::string_view in;
    std::string_view want;
  } kWaits[] = {
      {"syscall, 2 minutes", "syscall"},
      {"syscall", "syscall"},
      {"sleep,", "sleep"},
      {"", ""},
  };
  for (const auto& row : kWaits) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(waitText(row.in), row.want);
  }
}

TEST(TextTest, DescribesTheInnermostOwnFrame) {
  const FrameView runtime{"std::__basic_file<char>::xsgetn", "/usr/include/c++/12/bits/basic_file.h", 40};
  const FrameView read{"velmor/internal/hook.readPayload", "/w/internal/hook/hook.cpp", 120};
  const FrameView run{"velmor/internal/hook.Run", "/w/internal/hook/hook.cpp", 88};
  static const struct {
    std::string_view name;
    std::vector<FrameView> frames;
    std::string_view wait;
    Stuck want;
  } kRows[] = {
      {"own innermost", {read, run}, "syscall", {"internal/hook/hook.cpp:120 hook.readPayload", "syscall"}},
      {"library innermost", {runtime, read, run}, "syscall, 5 minutes",
       {"internal/hook/hook.cpp:120 hook.readPayload", "syscall"}},
      {"no own frame", {runtime}, "sleep", {"", "sleep"}},
      {"prefix without slash", {{"velmorx/internal/a.b", "/w/internal/a/a.cpp", 1}, run}, "running",
       {"internal/hook/hook.cpp:88 hook.Run", "running"}},
      {"module alone", {{"velmor", "/w/internal/a/a.cpp", 1}}, "running", {"", "running"}},
      {"nothing", {}, "", {"", ""}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    TaskStack task;
    task.frames = row.frames;
    task.wait = row.wait;
    const Stuck got = describe(task);
    EXPECT_EQ(got.frame, row.want.frame);
    EXPECT_EQ(got.wait, row.want.wait);
  }
}

// Three nested own functions; each stores the line of its guard.
TaskStack inner(std::uint32_t* lines) {
  VELMOR_FRAME("internal/platform/stuckframe.inner"); lines[2] = __LINE__;
  return currentStack();
}
TaskStack middle(std::uint32_t* lines) {
  VELMOR_FRAME("internal/platform/stuckframe.middle"); lines[1] = __LINE__;
  return inner(lines);
}
TaskStack outer(std::uint32_t* lines) {
  VELMOR_FRAME("internal/platform/stuckframe.outer"); lines[0] = __LINE__;
  return middle(lines);
}

TEST(FrameTest, PushesAndPopsNestedFrames) {
  ASSERT_THAT(currentStack().frames, IsEmpty());
  std::uint32_t lines[3] = {};
  const TaskStack stack = outer(lines);
  ASSERT_THAT(stack.frames, SizeIs(3));
  EXPECT_EQ(stack.frames[0].function, "velmor/internal/platform/stuckframe.inner");
  EXPECT_EQ(stack.frames[1].function, "velmor/internal/platform/stuckframe.middle");
  EXPECT_EQ(stack.frames[2].function, "velmor/internal/platform/stuckframe.outer");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(stack.frames[i].line, lines[2 - i]);
    EXPECT_THAT(std::string(stack.frames[i].file), EndsWith("stuckframe_test.cpp"));
  }
  EXPECT_EQ(stack.overflow, 0u);
  EXPECT_EQ(stack.wait, "running");
  EXPECT_EQ(describe(stack).frame, here(lines[2], "inner"));
  EXPECT_THAT(currentStack().frames, IsEmpty());
}

TaskStack deep(std::uint32_t more, std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.deep"); *line = __LINE__;
  if (more == 0) {
    // The innermost frame is not kept: a wait there must leave the kept frames alone.
    VELMOR_WAIT(Wait::kSleep);
    return currentStack();
  }
  return deep(more - 1, line);
}

TEST(FrameTest, KeepsTheOuterFramesBeyondTheBoundAndCountsTheRest) {
  std::uint32_t line = 0;
  const TaskStack stack = deep(kMaxFrames + 4, &line);
  EXPECT_THAT(stack.frames, SizeIs(kMaxFrames));
  EXPECT_EQ(stack.overflow, 5u);
  EXPECT_EQ(stack.wait, "sleep");
  for (const FrameView& frame : stack.frames) EXPECT_EQ(frame.line, line);
  EXPECT_EQ(describe(stack).frame, here(line, "deep"));

  // Balanced again: a new frame lands at the bottom.
  EXPECT_THAT(currentStack().frames, IsEmpty());
  std::uint32_t lines[3] = {};
  EXPECT_THAT(outer(lines).frames, SizeIs(3));
}

TEST(FrameTest, WaitMarksTheInnermostLineAndRestoresIt) {
  VELMOR_FRAME("internal/platform/stuckframe.waiter"); const std::uint32_t entry = __LINE__;
  {
    VELMOR_WAIT(Wait::kSyscall); const std::uint32_t read = __LINE__;
    {
      VELMOR_WAIT(Wait::kSleep); const std::uint32_t sleep = __LINE__;
      EXPECT_EQ(describe(currentStack()).frame, here(sleep, "waiter"));
      EXPECT_EQ(currentStack().wait, "sleep");
    }
    EXPECT_EQ(describe(currentStack()).frame, here(read, "waiter"));
    EXPECT_EQ(currentStack().wait, "syscall");
  }
  EXPECT_EQ(describe(currentStack()).frame, here(entry, "waiter"));
  EXPECT_EQ(currentStack().wait, "running");
}

// A stand-in for a capture blocked reading its payload.
struct Blocked {
  testutil::Latch entered{"entered", 1};
  testutil::Latch release{"release", 1};
  std::uint32_t read_line = 0;

  void readPayload() {
    VELMOR_FRAME("internal/hook.readPayload");
    VELMOR_WAIT(Wait::kSyscall); read_line = __LINE__;
    entered.count_down();
    release.wait();
  }
  void run() {
    VELMOR_FRAME("internal/hook.Run");
    readPayload();
  }
};

TEST(CaptureTest, SeesABlockedThreadsStackAndWaitState) {
  const Registration main_task(true);
  VELMOR_FRAME("internal/platform/stuckframe.mainTask"); const std::uint32_t main_line = __LINE__;

  Blocked capture;
  std::thread worker([&capture] {
    const Registration registration(false);
    capture.run();
  });
  capture.entered.wait();
  const std::string blocked = sourcePath(__FILE__, capture.read_line) + " hook.readPayload";
  const std::string main = here(main_line, "mainTask");
  static const struct {
    std::string_view function;
    bool fall_back;
    bool blocked;  // else the main task, or nothing without fall back
  } kRows[] = {
      {"internal/hook.Run", true, true},
      {"internal/hook.Run", false, true},
      {"internal/hook.readPayload", false, true},
      {"internal/hook.Absent", true, false},
      {"internal/hook.Absent", false, false},
      {"hook.Run", false, false},
      {"velmor/internal/hook.Run", false, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.function) + (row.fall_back ? " falling back" : ""));
    const Stuck got = Capture(row.function, row.fall_back);
    if (row.blocked) {
      EXPECT_EQ(got.frame, blocked);
      EXPECT_EQ(got.wait, "syscall");
    } else if (row.fall_back) {
      EXPECT_EQ(got.frame, main);
      EXPECT_EQ(got.wait, "running");
    } else {
      EXPECT_EQ(got.frame, "");
      EXPECT_EQ(got.wait, "");
    }
  }
  capture.release.count_down();
  worker.join();

  // The ended thread is no longer seen.
  EXPECT_EQ(Capture("internal/hook.Run", false).frame, "");
  EXPECT_EQ(Capture("internal/hook.Run", true).frame, main);
}

TEST(CaptureTest, SeesAtMostTheBoundOfThreads) {
  std::vector<std::unique_ptr<Registration>> registrations;
  for (int i = 0; i < kMaxTasks + 2; ++i) registrations.push_back(std::make_unique<Registration>(false));
  EXPECT_THAT(allStacks(), SizeIs(kMaxTasks));
  registrations.clear();
  EXPECT_THAT(allStacks(), IsEmpty());
}

std::uint32_t g_churn_line = 0;
std::uint32_t g_churn_step_line = 0;
std::uint32_t g_churn_wait_line = 0;

void churnStep() {
  VELMOR_FRAME("internal/platform/stuckframe.churnStep"); g_churn_step_line = __LINE__;
  VELMOR_WAIT(Wait::kSyscall); g_churn_wait_line = __LINE__;
}
void churn() {
  VELMOR_FRAME("internal/platform/stuckframe.churn"); g_churn_line = __LINE__;
  churnStep();
}

TEST(CaptureTest, ReadsAStackThatChangesUnderIt) {
  churn();  // sets the lines
  const std::set<std::string> frames = {here(g_churn_line, "churn"), here(g_churn_step_line, "churnStep"),
                                        here(g_churn_wait_line, "churnStep"), ""};
  const std::set<std::string> waits = {"running", "syscall", ""};
  std::atomic<bool> done{false};
  testutil::Latch churning("churning", 1);
  std::thread worker([&] {
    const Registration registration(false);
    churn();
    churning.count_down();
    while (!done.load(std::memory_order_relaxed)) churn();
  });
  churning.wait();
  // Bounded in reads and time; a loaded machine may starve the worker for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int seen = 0;
  for (int i = 0; i < 1'000'000 && seen < 2'000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const Stuck got = Capture("internal/platform/stuckframe.churn", false);
    if (!frames.contains(got.frame) || !waits.contains(got.wait)) {
      ADD_FAILURE() << "frame \"" << got.frame << "\" wait \"" << got.wait << "\"";
      break;
    }
    if (!got.frame.empty()) ++seen;
  }
  done = true;
  worker.join();
  EXPECT_GT(seen, 0);
}

// Raising functions for Panicked; each stores the line of the guard that should be named.
void thrower(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.thrower"); *line = __LINE__;
  throw std::runtime_error("boom");
}
void throwsThrough(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.throwsThrough");
  thrower(line);
}
void indexOutOfRange(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.indexOutOfRange"); *line = __LINE__;
  const std::vector<int> values(3);
  static_cast<void>(values.at(values.size()));
}
void throwsInt(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.throwsInt"); *line = __LINE__;
  throw 42;
}
void rethrows(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.rethrows");
  try {
    throwsThrough(line);
  } catch (...) {
    throw;
  }
}

TEST(PanickedTest, NamesTheInnermostFrameLiveWhereTheFailureWasRaised) {
  static const struct {
    std::string_view name;
    void (*raise)(std::uint32_t*);
    std::string_view want;
  } kRows[] = {
      {"raised two frames down", throwsThrough, "thrower"},
      {"raised by the library", indexOutOfRange, "indexOutOfRange"},
      {"any thrown type", throwsInt, "throwsInt"},
      {"rethrown by a caller", rethrows, "thrower"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::uint32_t line = 0;
    try {
      VELMOR_FRAME("internal/platform/stuckframe.harness");
      row.raise(&line);
      ADD_FAILURE() << "did not raise";
    } catch (...) {
      EXPECT_EQ(Panicked(), here(line, row.want));
    }
  }
}

std::string panickedFromHelper() {
  VELMOR_FRAME("internal/platform/stuckframe.panickedFromHelper");
  return Panicked();
}

// Contains a failure like a caller that carries on; the handler itself still sees the record.
void contain(std::uint32_t* line, std::string* seen) {
  VELMOR_FRAME("internal/platform/stuckframe.contain");
  try {
    throwsThrough(line);
  } catch (const std::exception&) {
    *seen = panickedFromHelper();
  }
  *seen += " | " + panickedFromHelper();
}

TEST(PanickedTest, ForgetsAFailureOnceItsHandlerReturnsAndRecordsTheNext) {
  std::uint32_t line = 0;
  std::string seen;
  contain(&line, &seen);
  const std::string at = here(line, "thrower");
  EXPECT_EQ(seen, at + " | " + at);
  EXPECT_EQ(Panicked(), "");

  // A failure raised outside every guard has no frame, and is not confused with the old one.
  try {
    throw std::runtime_error("unguarded");
  } catch (...) {
    EXPECT_EQ(Panicked(), "");
  }

  // The next failure is a new one, even where the old unwinding stopped.
  try {
    thrower(&line);
  } catch (...) {
    EXPECT_EQ(Panicked(), here(line, "thrower"));
  }
}

// Fault hook: each case runs in a child process, whose hook prints the recorded frame and exits 0.
void printFault(const char* fault) {
  const std::string text = "panic at " + Panicked() + " (" + fault + ")\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(0);
}

int* volatile g_null = nullptr;
volatile int g_zero = 0;

// Each faults when asked to, and otherwise only reports the line of its guard.
int dereference(bool fault, std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.dereference"); *line = __LINE__;
  return fault ? *g_null : 0;
}
int divide(bool fault, std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.divide"); *line = __LINE__;
  return fault ? 7 / g_zero : 0;
}
int trap(bool fault, std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.trap"); *line = __LINE__;
  if (fault) __builtin_trap();
  return 0;
}
int overflow(bool fault, std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.overflow"); *line = __LINE__;
  volatile char pad[512] = {};
  return fault ? pad[0] + overflow(fault, line) + pad[1] : 0;
}

TEST(FaultHookTest, RecordsTheFrameWhereTheFaultHappened) {
  static const struct {
    std::string_view name;
    int (*fault)(bool, std::uint32_t*);
    std::string_view posix;
    std::string_view windows;
  } kRows[] = {
      {"dereference", dereference, "SIGSEGV", "EXCEPTION_ACCESS_VIOLATION"},
      {"divide", divide, "SIGFPE", "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {"trap", trap, "SIGILL", "EXCEPTION_ILLEGAL_INSTRUCTION"},
      // The outermost frames are the ones kept, all of the same function and line.
      {"overflow", overflow, "SIGSEGV", "EXCEPTION_STACK_OVERFLOW"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
#ifdef _WIN32
    const std::string_view fault = row.windows;
#else
    const std::string_view fault = row.posix;
#endif
    std::uint32_t line = 0;
    row.fault(false, &line);
    const std::string want = "panic at " + here(line, row.name) + " (" + std::string(fault) + ")";
    EXPECT_EXIT(
        {
          InstallFaultHook(printFault);
          std::uint32_t at = 0;
          row.fault(true, &at);
        },
        ::testing::ExitedWithCode(0), HasSubstr(want));
  }
}

}  // namespace
}  // namespace velmor::stuckframe
