/*
 * Benchmarks a frame guard, a wait mark and the capture of another thread's stack. BM_FrameGuard
 * and BM_NoGuard run the same add loop, so the difference between their times is the guard's cost.
 * BM_Capture times the reading side while its worker stays blocked between two latches.
 */
#include <benchmark/benchmark.h>

#include <latch>
#include <thread>

#include "internal/platform/stuckframe/stuckframe.h"

namespace velmor::stuckframe {
namespace {

// Kept out of line like its unguarded twin, so that both loops pay for a real call.
[[gnu::noinline]] int Guarded(int value) {
  VELMOR_FRAME("internal/platform/stuckframe.guarded");
  benchmark::DoNotOptimize(value);
  return value + 1;
}

[[gnu::noinline]] int Unguarded(int value) {
  benchmark::DoNotOptimize(value);
  return value + 1;
}

void BM_FrameGuard(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) value = Guarded(value);
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_FrameGuard);

void BM_NoGuard(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) value = Unguarded(value);
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_NoGuard);

void BM_WaitGuard(benchmark::State& state) {
  // Entered once, outside the loop, so that only the wait mark is timed.
  VELMOR_FRAME("internal/platform/stuckframe.BM_WaitGuard");
  for (auto _ : state) {
    VELMOR_WAIT(Wait::kSyscall);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WaitGuard);

// The watchdog's read of one blocked thread 20 frames deep.
void BM_Capture(benchmark::State& state) {
  std::latch entered(1);
  std::latch release(1);
  std::thread worker([&] {
    const Registration registration(false);
    VELMOR_FRAME("internal/hook.Run");
    auto nest = [&](auto& self, int more) -> void {
      VELMOR_FRAME("internal/platform/stuckframe.nest");
      if (more > 0) return self(self, more - 1);
      VELMOR_WAIT(Wait::kSyscall);
      entered.count_down();
      release.wait();
    };
    nest(nest, 20);
  });
  // Before entered is counted down, the worker's frames may not be there yet.
  entered.wait();
  for (auto _ : state) benchmark::DoNotOptimize(Capture("internal/hook.Run", true));
  release.count_down();
  worker.join();
}
BENCHMARK(BM_Capture);

}  // namespace
}  // namespace velmor::stuckframe
