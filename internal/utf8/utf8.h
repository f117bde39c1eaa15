// UTF-8 decoding, encoding and validation that never fail: bad bytes read as U+FFFD, one per byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace velmor::utf8 {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct Decoded {
  char32_t rune;
  std::size_t size;
};

// The first code point of s and its length in bytes (1 to 4). An empty s gives {kRuneError, 0}; a
// truncated, overlong or out-of-range sequence or an encoded surrogate gives {kRuneError, 1}, so a
// caller that advances by size sees one replacement per bad byte.
constexpr Decoded Decode(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  constexpr Decoded kBad = {kRuneError, 1};
  // C0 and C1 could only start overlong forms; F5 and up would exceed U+10FFFF.
  if (b0 < 0xC2 || b0 > 0xF4) return kBad;
  const std::size_t size = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (s.size() < size) return kBad;
  // The second byte's range also rules out 3- and 4-byte overlongs (E0, F0), surrogates (ED) and
  // values above U+10FFFF (F4).
  const unsigned char lo = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < lo || b1 > hi) return kBad;
  char32_t rune = b0 & (0x7F >> size);
  rune = (rune << 6) | (b1 & 0x3F);
  for (std::size_t i = 2; i < size; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kBad;
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, size};
}

// Appends the UTF-8 encoding of rune; a surrogate or a value above U+10FFFF appends U+FFFD.
inline void Append(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
    return;
  }
  if (rune < 0x800) {
    const char bytes[] = {static_cast<char>(0xC0 | (rune >> 6)), static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(bytes, sizeof bytes);
    return;
  }
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > kMaxRune) rune = kRuneError;
  if (rune < 0x10000) {
    const char bytes[] = {static_cast<char>(0xE0 | (rune >> 12)), static_cast<char>(0x80 | ((rune >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (rune & 0x3F))};
    out.append(bytes, sizeof bytes);
    return;
  }
  const char bytes[] = {static_cast<char>(0xF0 | (rune >> 18)), static_cast<char>(0x80 | ((rune >> 12) & 0x3F)),
                        static_cast<char>(0x80 | ((rune >> 6) & 0x3F)), static_cast<char>(0x80 | (rune & 0x3F))};
  out.append(bytes, sizeof bytes);
}

// True when s is entirely well-formed UTF-8 (an encoded U+FFFD is well-formed).
inline bool Valid(std::string_view s) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t i = 0;
  while (i < s.size()) {
    // Most text is ASCII: skip it eight bytes at a time.
    std::uint64_t word;
    if (s.size() - i >= sizeof word) {
      std::memcpy(&word, s.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = Decode(s.substr(i));
    if (d.size == 1) return false;
    i += d.size;
  }
  return true;
}

// True for the code points with the Unicode White_Space property.
constexpr bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// s without leading and trailing white space (IsSpace); invalid bytes are not space.
inline std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    const Decoded d = Decode(s);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    // A code point is at most four bytes; step back over continuation bytes to its first byte.
    std::size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const Decoded d = Decode(s.substr(start));
    if (start + d.size != s.size() || !IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace velmor::utf8
