// What the two systems' mappings share.
#pragma once

#include <cstddef>

namespace velmor::vmem {

inline constexpr std::size_t kPage = 4 << 10;

inline std::size_t RoundUp(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// Whether size bytes and spare more stay within limit, without overflowing.
inline bool Within(std::size_t size, std::size_t spare, std::size_t limit) {
  return size <= limit && spare <= limit - size;
}

}  // namespace velmor::vmem
