#include "internal/spool/body.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/platform/oserror/oserror.h"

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
      settled_(std::exchange(other.settled_, 0)),
      ceiling_(other.ceiling_),
      refused_(other.refused_) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    held_ = std::exchange(other.held_, {});
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    settled_ = std::exchange(other.settled_, 0);
    ceiling_ = other.ceiling_;
    refused_ = other.refused_;
  }
  return *this;
}

Body::~Body() = default;

errors::Result<Body> Body::Reserve(std::size_t capacity, std::size_t ceiling) {
  Body body;
  body.ceiling_ = ceiling;
  if (errors::Result<vmem::Mapping> large = vmem::Mapping::MapLarge(capacity, kHeadroom, ceiling)) {
    body.base_ = large->data();
    body.capacity_ = capacity;
    body.held_.push_back(std::move(*large));
    return body;
  }
  // A memory limit: the event may need far less than the largest body, and grows into what it needs.
  errors::Result<vmem::Mapping> room = vmem::Mapping::Reserve(capacity, kHeadroom);
  if (!room) {
    body.refused_ = room.error().OsCode().value_or(0);
    return errors::Fail(body.ShortOf("reserve body", capacity));
  }
  body.base_ = room->data();
  body.held_.push_back(std::move(*room));
  if (!body.Take(std::min(capacity, kStartRoom))) return errors::Fail(body.ShortOf("reserve body", kStartRoom));
  return body;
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

bool Body::Take(std::size_t room) {
  // What is placed stays where it is: where a mapping moves to grow, it is left to what was placed,
  // its untouched rest goes back to make room, and the room begins afresh in a mapping of its own.
  const bool pinned = size_ > 0 && !vmem::ResizesInPlace();
  if (pinned) {
    held_.back().Trim(size_);
    settled_ += held_.back().Charge();
  }
  if (pinned || held_.empty()) {
    held_.emplace_back();
    base_ = nullptr;
    capacity_ = 0;
    size_ = 0;
  }
  // The room grows in place, or moves with what was read to it while nothing is placed.
  vmem::Mapping& m = held_.back();
  if (errors::Status grown = m.Resize(size_ + room, kHeadroom, ceiling_ - settled_); !grown) {
    refused_ = grown.error().OsCode().value_or(0);
    return false;
  }
  base_ = m.data();
  capacity_ = m.size();
  return true;
}

errors::Error Body::ShortOf(std::string_view step, std::size_t room) const {
  return oserror::OsError(refused_, "spool: " + std::string(step) + ": no memory for", std::to_string(room) + " bytes");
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
