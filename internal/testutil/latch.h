// A one-shot latch on a mutex and condition variable. std::latch waits through libstdc++'s atomic
// wait, which loses wake-ups in the Windows build and hangs tests under Wine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

namespace velmor::testutil {

class Latch {
 public:
  // Far beyond any wait a loaded machine imposes, and within the deadline of the test that waits
  // (main.cpp), so that a count that never reaches zero fails the test naming the latch, rather
  // than showing up as a hang.
  static constexpr std::chrono::seconds kPatience{60};

  Latch(std::string name, std::ptrdiff_t count, std::chrono::milliseconds patience = kPatience)
      : name_(std::move(name)), count_(count), patience_(patience) {}
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown() {
    std::lock_guard lock(mu_);
    if (count_ > 0 && --count_ == 0) cv_.notify_all();
  }
  // True once the count is zero; false, with a failure of the running test, when the patience ran out.
  bool Wait() {
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, patience_, [this] { return count_ == 0; })) return true;
    ADD_FAILURE() << "latch \"" << name_ << "\" still at " << count_ << " after " << patience_.count() << " ms";
    return false;
  }

 private:
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::ptrdiff_t count_;
  std::chrono::milliseconds patience_;
};

}  // namespace velmor::testutil
