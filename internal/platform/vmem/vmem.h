// Memory mapped from the system for one buffer, owned like a handle: anonymous, read-write, taken from
// the system only as its pages are first touched. Where the two systems differ is what a memory limit
// counts: every mapped byte on POSIX (an address-space limit), only committed bytes on Windows (a job's
// commit limit). Charge() says what it counts, and ResizesInPlace() which way a mapping grows.
#pragma once

#include <cstddef>

#include "internal/errors/errors.h"

namespace velmor::vmem {

// True where a mapping reserves address for the most it may hold and grows within it, never moving
// (Windows: reserving costs nothing against a commit limit); false where a mapping holds only what it
// was last asked for and moves to grow (POSIX: an address-space limit counts what is reserved).
[[nodiscard]] bool ResizesInPlace();

// Owns one mapping and releases it when it goes. Move-only. Every error carries the system's code;
// a refusal because of the caller's limit carries the system's own code for no memory.
class Mapping {
 public:
  // Holds nothing.
  Mapping() = default;
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // A mapping with nothing usable yet, for Resize to grow to at most most bytes. Where mappings resize
  // in place, address for most bytes and spare more is reserved now; elsewhere nothing is mapped until
  // Resize, which then has no such bound, and this cannot fail.
  [[nodiscard]] static errors::Result<Mapping> Reserve(std::size_t most, std::size_t spare);
  // size usable bytes at once, for a buffer filled from the front, made only where spare bytes more
  // could be had too and the mapping would charge no more than limit with them. On Linux the first
  // 64 KiB lie in ordinary pages and the rest in huge pages where the system gives them, which charges
  // up to 2 MiB + 64 KiB more than size.
  [[nodiscard]] static errors::Result<Mapping> MapLarge(std::size_t size, std::size_t spare, std::size_t limit);

  // Makes the first size bytes usable (size() is size in whole pages), keeping what they hold, where
  // spare bytes more could be had too and the mapping would charge no more than limit with them. Unless
  // ResizesInPlace(), data() may change. On failure the mapping is as it was.
  [[nodiscard]] errors::Status Resize(std::size_t size, std::size_t spare, std::size_t limit);
  // Gives back to the system the pages wholly past the first keep bytes; what they held is gone.
  void Trim(std::size_t keep);

  [[nodiscard]] char* data() const { return at_ + lead_; }
  // The bytes usable from data().
  [[nodiscard]] std::size_t size() const { return size_; }
  // What the system's memory limit counts for the mapping: the bytes mapped on POSIX, the bytes
  // committed on Windows.
  [[nodiscard]] std::size_t Charge() const { return charge_; }

 private:
  void Release();

  // The address held: mapped on POSIX, reserved on Windows.
  char* at_ = nullptr;
  std::size_t held_ = 0;
  // Where data() lies in what is held.
  std::size_t lead_ = 0;
  std::size_t size_ = 0;
  std::size_t charge_ = 0;
};

}  // namespace velmor::vmem
