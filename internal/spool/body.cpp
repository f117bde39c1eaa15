#include "internal/spool/body.h"

#include <algorithm>
#include <utility>

namespace velmor::spool {

namespace {

// Below this the difference between two tries is not worth another system call.
constexpr std::size_t kFinestStep = 64 << 10;
constexpr int kMaxTakes = 12;

}  // namespace

Body::Body(Body&& other) noexcept
    : held_(std::exchange(other.held_, {})),
      base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      taken_(std::exchange(other.taken_, 0)),
      ceiling_(other.ceiling_),
      refused_(other.refused_) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    for (const Mapping& m : held_) release(m);
    held_ = std::exchange(other.held_, {});
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    taken_ = std::exchange(other.taken_, 0);
    ceiling_ = other.ceiling_;
    refused_ = other.refused_;
  }
  return *this;
}

Body::~Body() {
  for (const Mapping& m : held_) release(m);
}

std::string_view Body::Place(std::size_t n) {
  const std::string_view placed(base_ + size_, std::min(n, capacity_ - size_));
  size_ += placed.size();
  return placed;
}

errors::Status Body::Grow(std::size_t need, std::size_t want) {
  if (Room().size() >= need) return {};
  if (TakeLargest(need, std::max(need, want), [this](std::size_t room) { return Take(room); }) == 0) {
    return errors::Fail(ShortOf("grow body", need));
  }
  return {};
}

std::size_t TakeLargest(std::size_t need, std::size_t want, const std::function<bool(std::size_t)>& take) {
  if (want > need && take(want)) return want;
  if (!take(need)) return 0;
  // need was taken and want refused: the largest that can be had lies between.
  std::size_t taken = need;
  std::size_t refused = std::max(need, want);
  for (int i = 2; i < kMaxTakes && refused - taken > kFinestStep; ++i) {
    const std::size_t mid = taken + (refused - taken) / 2;
    if (take(mid)) {
      taken = mid;
    } else {
      refused = mid;
    }
  }
  return taken;
}

}  // namespace velmor::spool
