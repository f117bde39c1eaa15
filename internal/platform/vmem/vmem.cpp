/*
 * Moves a Mapping by taking every field and leaving the source empty, so that one object owns the
 * memory and gives it back once.
 */
#include "internal/platform/vmem/vmem.h"

#include <utility>

namespace velmor::vmem {

Mapping::Mapping(Mapping&& other) noexcept
    : at_(std::exchange(other.at_, nullptr)),
      held_(std::exchange(other.held_, 0)),
      lead_(std::exchange(other.lead_, 0)),
      size_(std::exchange(other.size_, 0)),
      charge_(std::exchange(other.charge_, 0)) {}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    // Frees the old memory first; the fields are then all overwritten.
    Release();
    at_ = std::exchange(other.at_, nullptr);
    held_ = std::exchange(other.held_, 0);
    lead_ = std::exchange(other.lead_, 0);
    size_ = std::exchange(other.size_, 0);
    charge_ = std::exchange(other.charge_, 0);
  }
  return *this;
}

Mapping::~Mapping() { Release(); }

}  // namespace velmor::vmem
