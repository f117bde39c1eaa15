#include "internal/harness/bare.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/appinfo/appinfo.h"
#include "internal/platform/process/process.h"

namespace velmor::harness {

namespace {

// Shared with the reader thread, which may outlive the call.
struct DrainState {
  std::atomic<bool> got_bytes{false};
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

bool Drain(Reader reader, std::chrono::milliseconds window) {
  auto state = std::make_shared<DrainState>();
  const bool started = process::StartThread([state, reader = std::move(reader)] {
    std::vector<char> chunk(appinfo::kDrainChunkBytes);
    for (;;) {
      const auto n = reader(chunk);
      if (!n || *n == 0) break;
      state->got_bytes.store(true, std::memory_order_relaxed);
    }
    {
      const std::lock_guard lock(state->mu);
      state->done = true;
    }
    state->cv.notify_one();
  });
  // No thread, no way to bound a read: say the input is busy, so nothing is printed.
  if (!started) return true;
  std::unique_lock lock(state->mu);
  if (!state->cv.wait_for(lock, window, [&] { return state->done; })) return true;
  return state->got_bytes.load(std::memory_order_relaxed);
}

}  // namespace velmor::harness
