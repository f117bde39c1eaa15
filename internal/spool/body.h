// Where a capture reads the bytes its entry's body will hold: one reservation of the largest body an
// event can make, so that each byte is read once, straight into its final place, and written from
// there. Memory is taken only as bytes land in it; on Linux in huge pages where the system gives them,
// since first touching a 4 KiB page costs more than reading into it. Under a memory limit (an
// address-space limit, a job's commit limit) the body starts small and grows to what the event needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/errors/errors.h"
#include "internal/platform/vmem/vmem.h"

namespace velmor::spool {

class Body final {
 public:
  // No ceiling of its own: only the system's limits bound what a body takes.
  static constexpr std::size_t kNoCeiling = SIZE_MAX;
  // The room a body starts with when the largest cannot be had: a typical event's payload and files.
  static constexpr std::size_t kStartRoom = 64 << 10;
  // Memory is taken for the body only where this much more could be had too: the rest of the capture
  // (its heap, the watchdog's thread and marker) must not find it all gone.
  static constexpr std::size_t kHeadroom = 1 << 20;

  // No room at all.
  Body() = default;
  // Room for capacity bytes, or kStartRoom when that much cannot be had. ceiling bounds the memory the
  // body takes in all with its headroom (address space on POSIX, commit on Windows), as a system limit
  // would. Fails only when not even the start room can be had; the message says memory.
  [[nodiscard]] static errors::Result<Body> Reserve(std::size_t capacity, std::size_t ceiling = kNoCeiling);
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // Where the next bytes are read to. What is read there and not placed is overwritten by the next read.
  [[nodiscard]] std::span<char> Room() const { return {base_ + size_, capacity_ - size_}; }
  // Keeps the first n bytes of Room() (at most its size); they stay where they are while the body lives.
  std::string_view Place(std::size_t n);
  // Makes Room() hold at least need bytes, and up to want where memory allows. What was read to
  // Room() is kept while nothing has been placed; after that Room() may begin afresh elsewhere.
  // Fails when need bytes cannot be had, with the message saying memory; Room() may then be smaller.
  [[nodiscard]] errors::Status Grow(std::size_t need, std::size_t want);

 private:
  // Makes Room() at least room bytes, in place of what an earlier call took, keeping what was read
  // there while nothing has been placed; false, with the system's code in refused_, when the memory
  // cannot be had.
  [[nodiscard]] bool Take(std::size_t room);
  [[nodiscard]] errors::Error ShortOf(std::string_view step, std::size_t room) const;

  // What the body holds from the system. The last begins at base_ with what was placed in it, then Room().
  std::vector<vmem::Mapping> held_;
  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  // What the mappings before the last charge against the ceiling.
  std::size_t settled_ = 0;
  std::size_t ceiling_ = kNoCeiling;
  std::uint32_t refused_ = 0;
};

// The largest size from need up to want that take accepts, to within 64 KiB: want when it does, else
// need and then larger sizes by halving the difference; 0 when take refuses need. Each call of take
// replaces what the last accepted; the last accepted stands. Calls take at most a dozen times.
[[nodiscard]] std::size_t TakeLargest(std::size_t need, std::size_t want, const std::function<bool(std::size_t)>& take);

}  // namespace velmor::spool
