#include "internal/spool/body.h"

#include <algorithm>
#include <utility>

namespace velmor::spool {

Body::Body(Body&& other) noexcept
    : mapping_(std::exchange(other.mapping_, {})),
      base_(std::exchange(other.base_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)) {}

Body& Body::operator=(Body&& other) noexcept {
  if (this != &other) {
    release(mapping_);
    mapping_ = std::exchange(other.mapping_, {});
    base_ = std::exchange(other.base_, nullptr);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Body::~Body() { release(mapping_); }

std::string_view Body::Place(std::size_t n) {
  const std::string_view placed(base_ + size_, std::min(n, capacity_ - size_));
  size_ += placed.size();
  return placed;
}

}  // namespace velmor::spool
