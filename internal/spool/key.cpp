#include <charconv>

#include "internal/platform/cryptorand/cryptorand.h"
#include "internal/platform/process/process.h"
#include "internal/spool/spool.h"

namespace velmor::spool {

namespace detail {

std::string FormatKey(std::int64_t unix_ns, std::uint32_t pid, const unsigned char (&random)[4]) {
  static constexpr char kHex[] = "0123456789abcdef";
  char key[37];
  char* p = key;
  // Nineteen digits hold any non-negative 64-bit count, so keys sort as text in time order.
  char digits[19];
  const auto r = std::to_chars(digits, digits + sizeof digits, unix_ns < 0 ? 0 : unix_ns);
  const auto used = static_cast<std::size_t>(r.ptr - digits);
  p = std::fill_n(p, sizeof digits - used, '0');
  p = std::copy(digits, r.ptr, p);
  *p++ = '-';
  p = std::to_chars(p, key + sizeof key, pid, 16).ptr;
  *p++ = '-';
  for (unsigned char b : random) {
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
  return std::string(key, p);
}

}  // namespace detail

std::string NewKeyAt(std::chrono::system_clock::time_point at) {
  const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  unsigned char random[4] = {};
  if (!cryptorand::Fill(std::as_writable_bytes(std::span(random)))) {
    // The system source does not fail in practice; should it, the clock's low bits still keep
    // two processes' keys apart in all but the rarest case.
    const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (int i = 0; i < 4; ++i) random[i] = static_cast<unsigned char>(ticks >> (8 * i));
  }
  return detail::FormatKey(ns, process::CurrentId(), random);
}

std::string NewKey() { return NewKeyAt(std::chrono::system_clock::now()); }

}  // namespace velmor::spool
