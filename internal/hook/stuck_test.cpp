/*
 * Tests what a stopped capture reports about itself: the frame and wait of its thread, and the
 * type name of a thrown value. For the first, a worker thread is parked at a known line between
 * two latches, so StuckCapture looks at a wait that is surely under way.
 */
#include "internal/hook/stuck.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/platform/stuckframe/stuckframe_testing.h"
#include "internal/testutil/latch.h"

namespace velmor::hook {
namespace {

// Where this file's frames point: "internal/hook/stuck_test.cpp:<line>".
std::string At(std::uint32_t line) { return "internal/hook/stuck_test.cpp:" + std::to_string(line); }

// A capture blocked reading its payload on a thread of its own.
struct BlockedCapture {
  testutil::Latch entered{"entered", 1};
  testutil::Latch release{"release", 1};
  std::uint32_t read_line = 0;

  void ReadPayload() {
    VELMOR_FRAME("internal/hook.readPayload");
    VELMOR_WAIT_AT_LINE(stuckframe::Wait::kSyscall, read_line);
    // Counted down only after the frame and wait are recorded, so whoever passes this latch finds
    // both in place.
    entered.CountDown();
    release.Wait();
  }
  void Run() {
    // Must match kCaptureFunction, by which StuckCapture picks the thread.
    VELMOR_FRAME("internal/hook.Run");
    ReadPayload();
  }
};

TEST(StuckCaptureTest, DescribesTheCapturesThreadElseTheMainTask) {
  const stuckframe::Registration main_task(true);
  VELMOR_FRAME_AT_LINE("internal/hook.mainTask", const std::uint32_t main_line);

  BlockedCapture capture;
  std::thread worker([&capture] {
    const stuckframe::Registration registration(false);
    capture.Run();
  });
  capture.entered.Wait();
  const stuckframe::Stuck blocked = StuckCapture();
  // Must come before the join, or the worker would wait forever.
  capture.release.CountDown();
  worker.join();
  EXPECT_EQ(blocked.frame, At(capture.read_line) + " hook.readPayload");
  EXPECT_EQ(blocked.wait, "syscall");

  // The worker has ended, so the answer falls back to the main task, which waits on nothing.
  const stuckframe::Stuck returned = StuckCapture();
  EXPECT_EQ(returned.frame, At(main_line) + " hook.mainTask");
  EXPECT_EQ(returned.wait, "running");
}

struct Custom {};
// Has a standard base so that the test can tell the thrown type's name from that of its base.
struct Derived : std::runtime_error {
  Derived() : std::runtime_error("derived") {}
};

// Lets the library throw for real, unlike the rows built with make_exception_ptr.
std::exception_ptr OutOfRange() {
  try {
    const std::vector<int> values;
    static_cast<void>(values.at(1));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(PanicTypeTest, NamesTheThrownType) {
  static const struct {
    std::string_view name;
    std::exception_ptr failure;
    std::string_view want;
  } kRows[] = {
      {"library", OutOfRange(), "std::out_of_range"},
      {"scalar", std::make_exception_ptr(42), "int"},
      {"own type", std::make_exception_ptr(Custom{}), "velmor::hook::(anonymous namespace)::Custom"},
      {"derived", std::make_exception_ptr(Derived{}), "velmor::hook::(anonymous namespace)::Derived"},
      {"text", std::make_exception_ptr("text"), "char const*"},
      {"none", nullptr, ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PanicType(row.failure), row.want);
  }
}

}  // namespace
}  // namespace velmor::hook
