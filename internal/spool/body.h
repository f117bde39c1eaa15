// Where a capture reads the bytes its entry's body will hold: one reservation of the largest body an
// event can make, so that each byte is read once, straight into its final place, and written from
// there. Memory is taken only as bytes land in it; on Linux in huge pages where the system gives them,
// since first touching a 4 KiB page costs more than reading into it.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::spool {

class Body final {
 public:
  // No room at all.
  Body() = default;
  // Room for capacity bytes; fails only when the address space cannot be had.
  [[nodiscard]] static errors::Result<Body> Reserve(std::size_t capacity);
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // Where the next bytes are read to. What is read there and not placed is overwritten by the next read.
  [[nodiscard]] std::span<char> Room() const { return {base_ + size_, capacity_ - size_}; }
  // Keeps the first n bytes of Room() (at most its size); they stay where they are while the body lives.
  std::string_view Place(std::size_t n);

 private:
  struct Mapping {
    void* at = nullptr;
    std::size_t size = 0;
  };
  Body(Mapping mapping, char* base, std::size_t capacity) : mapping_(mapping), base_(base), capacity_(capacity) {}
  static void release(Mapping mapping);

  Mapping mapping_;
  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velmor::spool
