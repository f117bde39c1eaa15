/*
 * Checks the text helpers on hand-built input, frames and waits on the calling thread through
 * CurrentStack, reads of other threads through Capture, and the frame that Panicked names after a
 * throw or a fault. Expected positions are not written out: the _AT_LINE macros store the line of
 * a guard or wait, and Here turns it into the text Describe should give. Capture finds a thread
 * only while its Registration lives, so workers register before they enter frames. Latches make
 * sure a worker has reached the wanted state before the test thread reads it.
 */
#include "internal/platform/stuckframe/stuckframe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/stuckframe/stuckframe_internal.h"
#include "internal/platform/stuckframe/stuckframe_testing.h"
#include "internal/testutil/latch.h"

namespace velmor::stuckframe {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// How this file's frames are described: "internal/platform/stuckframe/stuckframe_test.cpp:<line> <fn>".
std::string Here(std::uint32_t line, std::string_view function) {
  // ShortFunction leaves "stuckframe.inner" of "velmor/internal/platform/stuckframe.inner", so
  // callers pass just "inner".
  return SourcePath(__FILE__, line) + " stuckframe." + std::string(function);
}

// The last "/internal/" wins: "/src/internal/vendor/internal/hook/hook.cpp" keeps only
// "internal/hook/hook.cpp". A relative "internal/hook/hook.cpp" has no slash before its first
// component, so it shrinks to the file name.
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
    EXPECT_EQ(SourcePath(row.file, row.line), row.want);
  }
}

// Only slashes cut a function name; dots after the last one stay, as in "entry.Capture.Run".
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
    EXPECT_EQ(ShortFunction(row.in), row.want);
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
    EXPECT_EQ(WaitText(row.in), row.want);
  }
}

// A frame is own when its function starts with "velmor/"; its file does not decide.
// "velmorx/internal/a.b" is passed over although its path holds "/internal/", and the search goes
// on outward to hook.Run at 88. The wait text is shortened whichever frame is chosen.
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
      {"library innermost",
       {runtime, read, run},
       "syscall, 5 minutes",
       {"internal/hook/hook.cpp:120 hook.readPayload", "syscall"}},
      {"no own frame", {runtime}, "sleep", {"", "sleep"}},
      {"prefix without slash",
       {{"velmorx/internal/a.b", "/w/internal/a/a.cpp", 1}, run},
       "running",
       {"internal/hook/hook.cpp:88 hook.Run", "running"}},
      {"module alone", {{"velmor", "/w/internal/a/a.cpp", 1}}, "running", {"", "running"}},
      {"nothing", {}, "", {"", ""}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    TaskStack task;
    task.frames = row.frames;
    task.wait = row.wait;
    const Stuck got = Describe(task);
    EXPECT_EQ(got.frame, row.want.frame);
    EXPECT_EQ(got.wait, row.want.wait);
  }
}

// Three nested own functions; each stores the line of its guard.
TaskStack Inner(std::uint32_t* lines) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.inner", lines[2]);
  // The returned stack is built before the locals of this function are destroyed, so all three
  // guards are still live in it.
  return CurrentStack();
}
TaskStack Middle(std::uint32_t* lines) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.middle", lines[1]);
  return Inner(lines);
}
TaskStack Outer(std::uint32_t* lines) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.outer", lines[0]);
  return Middle(lines);
}

TEST(FrameTest, PushesAndPopsNestedFrames) {
  ASSERT_THAT(CurrentStack().frames, IsEmpty());
  std::uint32_t lines[3] = {};
  const TaskStack stack = Outer(lines);
  ASSERT_THAT(stack.frames, SizeIs(3));
  // Guards are given names without the module; the recorded name has "velmor/" in front.
  EXPECT_EQ(stack.frames[0].function, "velmor/internal/platform/stuckframe.inner");
  EXPECT_EQ(stack.frames[1].function, "velmor/internal/platform/stuckframe.middle");
  EXPECT_EQ(stack.frames[2].function, "velmor/internal/platform/stuckframe.outer");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Frames come innermost first while lines is filled outermost first: frame 0 is inner and
    // matches lines[2].
    EXPECT_EQ(stack.frames[i].line, lines[2 - i]);
    EXPECT_THAT(std::string(stack.frames[i].file), EndsWith("stuckframe_test.cpp"));
  }
  EXPECT_EQ(stack.overflow, 0u);
  EXPECT_EQ(stack.wait, "running");
  EXPECT_EQ(Describe(stack).frame, Here(lines[2], "inner"));
  EXPECT_THAT(CurrentStack().frames, IsEmpty());
}

TaskStack Deep(std::uint32_t more, std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.deep", *line);
  if (more == 0) {
    // The innermost frame is not kept: a wait there must leave the kept frames alone.
    VELMOR_WAIT(Wait::kSleep);
    return CurrentStack();
  }
  return Deep(more - 1, line);
}

// Deep enters more + 1 guards, so kMaxFrames + 4 gives kMaxFrames + 5 live frames, of which the
// innermost 5 are only counted. The wait state still shows, as it belongs to the thread and not to
// a kept frame.
TEST(FrameTest, KeepsTheOuterFramesBeyondTheBoundAndCountsTheRest) {
  std::uint32_t line = 0;
  const TaskStack stack = Deep(kMaxFrames + 4, &line);
  EXPECT_THAT(stack.frames, SizeIs(kMaxFrames));
  EXPECT_EQ(stack.overflow, 5u);
  EXPECT_EQ(stack.wait, "sleep");
  // Had the wait in the uncounted depth written its line into a kept frame, that frame would
  // differ here.
  for (const FrameView& frame : stack.frames) EXPECT_EQ(frame.line, line);
  EXPECT_EQ(Describe(stack).frame, Here(line, "deep"));

  // Balanced again: a new frame lands at the bottom.
  EXPECT_THAT(CurrentStack().frames, IsEmpty());
  std::uint32_t lines[3] = {};
  EXPECT_THAT(Outer(lines).frames, SizeIs(3));
}

// Each wait puts its own line and state on the innermost frame until its scope ends. The readings
// therefore step back from the sleep to the syscall and then to the guard's own line, where the
// state is "running" again.
TEST(FrameTest, WaitMarksTheInnermostLineAndRestoresIt) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.waiter", const std::uint32_t entry);
  {
    VELMOR_WAIT_AT_LINE(Wait::kSyscall, const std::uint32_t read);
    {
      VELMOR_WAIT_AT_LINE(Wait::kSleep, const std::uint32_t sleep);
      EXPECT_EQ(Describe(CurrentStack()).frame, Here(sleep, "waiter"));
      EXPECT_EQ(CurrentStack().wait, "sleep");
    }
    EXPECT_EQ(Describe(CurrentStack()).frame, Here(read, "waiter"));
    EXPECT_EQ(CurrentStack().wait, "syscall");
  }
  EXPECT_EQ(Describe(CurrentStack()).frame, Here(entry, "waiter"));
  EXPECT_EQ(CurrentStack().wait, "running");
}

// A stand-in for a capture blocked reading its payload.
struct Blocked {
  testutil::Latch entered{"entered", 1};
  testutil::Latch release{"release", 1};
  // Written by the worker before it counts entered down, so the test thread may read it once
  // entered.Wait() has returned.
  std::uint32_t read_line = 0;

  void ReadPayload() {
    VELMOR_FRAME("internal/hook.readPayload");
    VELMOR_WAIT_AT_LINE(Wait::kSyscall, read_line);
    // Must follow the wait mark: a reader let in earlier could still find the thread "running".
    entered.CountDown();
    release.Wait();
  }
  void Run() {
    VELMOR_FRAME("internal/hook.Run");
    ReadPayload();
  }
};

TEST(CaptureTest, SeesABlockedThreadsStackAndWaitState) {
  // Registered as the main task, this thread is the one Capture falls back to when no stack holds
  // the function asked for.
  const Registration main_task(true);
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.mainTask", const std::uint32_t main_line);

  Blocked capture;
  std::thread worker([&capture] {
    const Registration registration(false);
    capture.Run();
  });
  capture.entered.Wait();
  const std::string blocked = SourcePath(__FILE__, capture.read_line) + " hook.readPayload";
  const std::string main = Here(main_line, "mainTask");
  // The function may sit anywhere in a stack, yet the answer is that stack's innermost own frame:
  // asking for hook.Run gives the readPayload line. Names must match in the form given to the
  // guard, so neither "hook.Run" nor the name with "velmor/" in front finds the worker.
  static const struct {
    std::string_view function;
    bool fall_back;
    bool blocked;  // else the main task, or nothing without fall back
  } kRows[] = {
      {"internal/hook.Run", true, true},          {"internal/hook.Run", false, true},
      {"internal/hook.readPayload", false, true}, {"internal/hook.Absent", true, false},
      {"internal/hook.Absent", false, false},     {"hook.Run", false, false},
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
  // The worker is blocked on this latch, so joining first would hang.
  capture.release.CountDown();
  worker.join();

  // The ended thread is no longer seen.
  EXPECT_EQ(Capture("internal/hook.Run", false).frame, "");
  EXPECT_EQ(Capture("internal/hook.Run", true).frame, main);
}

// The two registrations past kMaxTasks can be made and destroyed like the others, but AllStacks
// does not show them. Clearing the vector must free the slots that were taken.
TEST(CaptureTest, SeesAtMostTheBoundOfThreads) {
  std::vector<std::unique_ptr<Registration>> registrations;
  registrations.reserve(kMaxTasks + 2);
  for (int i = 0; i < kMaxTasks + 2; ++i) registrations.push_back(std::make_unique<Registration>(false));
  EXPECT_THAT(AllStacks(), SizeIs(kMaxTasks));
  registrations.clear();
  EXPECT_THAT(AllStacks(), IsEmpty());
}

// Plain globals are enough: the test thread sets and reads them before the worker starts, and from
// then on only the worker touches them.
std::uint32_t g_churn_line = 0;
std::uint32_t g_churn_step_line = 0;
std::uint32_t g_churn_wait_line = 0;

void ChurnStep() {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.churnStep", g_churn_step_line);
  VELMOR_WAIT_AT_LINE(Wait::kSyscall, g_churn_wait_line);
}
void Churn() {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.churn", g_churn_line);
  ChurnStep();
}

TEST(CaptureTest, ReadsAStackThatChangesUnderIt) {
  Churn();  // sets the lines
  // The positions a sound read can give. A function paired with another frame's line would be in
  // neither set, while the empty entries allow for a read between two calls of Churn. Frame and
  // wait are checked separately, so any pairing of the two passes.
  const std::set<std::string> frames = {Here(g_churn_line, "churn"), Here(g_churn_step_line, "churnStep"),
                                        Here(g_churn_wait_line, "churnStep"), ""};
  const std::set<std::string> waits = {"running", "syscall", ""};
  // Carries no data, only the request to stop, so the worker's relaxed load is enough; join() does
  // the synchronizing.
  std::atomic<bool> done{false};
  testutil::Latch churning("churning", 1);
  std::thread worker([&] {
    const Registration registration(false);
    Churn();
    churning.CountDown();
    while (!done.load(std::memory_order_relaxed)) Churn();
  });
  churning.Wait();
  // Bounded in reads and time; a loaded machine may starve the worker for a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int seen = 0;
  for (int i = 0; i < 1'000'000 && seen < 2'000 && std::chrono::steady_clock::now() < deadline; ++i) {
    const Stuck got = Capture("internal/platform/stuckframe.churn", false);
    if (!frames.contains(got.frame) || !waits.contains(got.wait)) {
      ADD_FAILURE() << "frame \"" << got.frame << "\" wait \"" << got.wait << "\"";
      // Leaves only the loop, since the worker must still be stopped and joined: destroying a
      // joinable std::thread ends the process.
      break;
    }
    if (!got.frame.empty()) ++seen;
  }
  done = true;
  worker.join();
  // Without this the test would pass even if no read had ever met a live frame.
  EXPECT_GT(seen, 0);
}

// Raising functions for Panicked; each stores the line of the guard that should be named.
void Thrower(std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.thrower", *line);
  throw std::runtime_error("boom");
}
void ThrowsThrough(std::uint32_t* line) {
  // Uses the plain guard, so that line keeps what Thrower stores.
  VELMOR_FRAME("internal/platform/stuckframe.throwsThrough");
  Thrower(line);
}
void IndexOutOfRange(std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.indexOutOfRange", *line);
  const std::vector<int> values(3);
  // Index 3 of 3 elements: the throw happens inside the standard library, which has no guard, so
  // this function's frame is the innermost live one.
  static_cast<void>(values.at(values.size()));
}
void ThrowsInt(std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.throwsInt", *line);
  throw 42;
}
void Rethrows(std::uint32_t* line) {
  VELMOR_FRAME("internal/platform/stuckframe.rethrows");
  try {
    ThrowsThrough(line);
  } catch (...) {
    // Passes on the same exception after the frames of thrower and throwsThrough are gone; the
    // first raise must still be the one named.
    throw;
  }
}

TEST(PanickedTest, NamesTheInnermostFrameLiveWhereTheFailureWasRaised) {
  static const struct {
    std::string_view name;
    void (*raise)(std::uint32_t*);
    std::string_view want;
  } kRows[] = {
      {"raised two frames down", ThrowsThrough, "thrower"},
      {"raised by the library", IndexOutOfRange, "indexOutOfRange"},
      {"any thrown type", ThrowsInt, "throwsInt"},
      {"rethrown by a caller", Rethrows, "thrower"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::uint32_t line = 0;
    try {
      // Live during the raise but left before the handler runs. At that point none of the row's
      // guards is live any more, so Panicked has to answer from what was recorded at the throw.
      VELMOR_FRAME("internal/platform/stuckframe.harness");
      row.raise(&line);
      ADD_FAILURE() << "did not raise";
    } catch (...) {
      EXPECT_EQ(Panicked(), Here(line, row.want));
    }
  }
}

std::string PanickedFromHelper() {
  // Entering a new frame while a failure is being handled must not disturb its record.
  VELMOR_FRAME("internal/platform/stuckframe.panickedFromHelper");
  return Panicked();
}

// Contains a failure like a caller that carries on; the handler itself still sees the record.
void Contain(std::uint32_t* line, std::string* seen) {
  VELMOR_FRAME("internal/platform/stuckframe.contain");
  try {
    ThrowsThrough(line);
  } catch (const std::exception&) {
    *seen = PanickedFromHelper();
  }
  *seen += " | " + PanickedFromHelper();
}

TEST(PanickedTest, ForgetsAFailureOnceItsHandlerReturnsAndRecordsTheNext) {
  std::uint32_t line = 0;
  std::string seen;
  // Contain asks twice, inside its handler and again after it while its own guard is still live,
  // and gets the thrower both times. The record is dropped by the time Contain has returned.
  Contain(&line, &seen);
  const std::string at = Here(line, "thrower");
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
    Thrower(&line);
  } catch (...) {
    EXPECT_EQ(Panicked(), Here(line, "thrower"));
  }
}

// Fault hook: each case runs in a child process, whose hook prints the recorded frame and exits 0.
void PrintFault(const char* fault) {
  const std::string text = "panic at " + Panicked() + " (" + fault + ")\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // _Exit need not flush stdio streams, so the text is pushed out first. Leaving here also keeps
  // control from returning to the faulting code, and status 0 is what the test expects.
  std::fflush(stderr);
  std::_Exit(0);
}

// The pointer itself is volatile, as is g_zero, so the compiler must load the value at run time
// and cannot fold the fault away.
int* volatile g_null = nullptr;
volatile int g_zero = 0;

// Each faults when asked to, and otherwise only reports the line of its guard.
int Dereference(bool fault, std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.dereference", *line);
  return fault ? *g_null : 0;
}
int Divide(bool fault, std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.divide", *line);
  return fault ? 7 / g_zero : 0;
}
int Trap(bool fault, std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.trap", *line);
  if (fault) __builtin_trap();
  return 0;
}
int Overflow(bool fault, std::uint32_t* line) {
  VELMOR_FRAME_AT_LINE("internal/platform/stuckframe.overflow", *line);
  // The volatile array makes each call use at least 512 bytes of stack, and reading pad[1] after
  // the call keeps the recursion from becoming a loop.
  volatile char pad[512] = {};
  return fault ? pad[0] + Overflow(fault, line) + pad[1] : 0;
}

TEST(FaultHookTest, RecordsTheFrameWhereTheFaultHappened) {
  static const struct {
    std::string_view name;
    int (*fault)(bool, std::uint32_t*);
    std::string_view posix;
    std::string_view windows;
  } kRows[] = {
      {"dereference", Dereference, "SIGSEGV", "EXCEPTION_ACCESS_VIOLATION"},
      {"divide", Divide, "SIGFPE", "EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {"trap", Trap, "SIGILL", "EXCEPTION_ILLEGAL_INSTRUCTION"},
      // The outermost frames are the ones kept, all of the same function and line.
      {"overflow", Overflow, "SIGSEGV", "EXCEPTION_STACK_OVERFLOW"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
#ifdef _WIN32
    const std::string_view fault = row.windows;
#else
    const std::string_view fault = row.posix;
#endif
    std::uint32_t line = 0;
    // Learns the guard's line without faulting; what the child process stores in its own at never
    // reaches this one.
    row.fault(false, &line);
    // The row's name doubles as the guard's function name, so the two must be changed together.
    // For divide on POSIX the text ends in "stuckframe.divide (SIGFPE)".
    const std::string want = "panic at " + Here(line, row.name) + " (" + std::string(fault) + ")";
    // The hook is installed inside the statement, so only the child has it.
    EXPECT_EXIT(
        {
          InstallFaultHook(PrintFault);
          std::uint32_t at = 0;
          row.fault(true, &at);
        },
        ::testing::ExitedWithCode(0), HasSubstr(want));
  }
}

}  // namespace
}  // namespace velmor::stuckframe
