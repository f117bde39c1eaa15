// A one-shot latch on a mutex and condition variable. std::latch waits through libstdc++'s atomic
// wait, which loses wake-ups in the Windows build and hangs tests under Wine.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velmor::testutil {

class Latch {
 public:
  explicit Latch(std::ptrdiff_t count) : count_(count) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void count_down() {
    std::lock_guard lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
};

}  // namespace velmor::testutil
