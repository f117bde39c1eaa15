#include "internal/unicase/unicase.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "internal/utf8/utf8.h"

namespace velmor::unicase {
namespace {

// A run of code points from lo to lo + span that all map by adding delta: every code point when
// stride is 1, every other one when upper and lower case alternate (stride 2).
struct CaseRange {
  std::uint32_t lo : 21;
  std::uint32_t span : 9;
  std::uint32_t stride : 2;
  std::int32_t delta;
};

#include "internal/unicase/tables.inc"

constexpr char32_t AsciiLower(char32_t r) { return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r; }

// Runs are sorted and disjoint, so only the last one starting at or below r can hold it.
char32_t Map(std::span<const CaseRange> ranges, char32_t r) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), r,
                                      [](char32_t x, const CaseRange& range) { return x < range.lo; });
  if (after == ranges.begin()) return r;
  const CaseRange& range = *std::prev(after);
  const char32_t offset = r - range.lo;
  if (offset > range.span || offset % range.stride != 0) return r;
  return static_cast<char32_t>(static_cast<std::int32_t>(r) + range.delta);
}

// Maps each code point of s; an invalid byte is kept as it is when keep_invalid, else replaced.
template <class MapRune>
std::string MapString(std::string_view s, MapRune map_rune, bool keep_invalid) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto byte = static_cast<unsigned char>(s[i]);
    if (byte < 0x80) {  // ASCII lowers and folds alike; the generator checks that.
      out.push_back(static_cast<char>(AsciiLower(byte)));
      ++i;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(s.substr(i));
    if (d.size == 1 && keep_invalid) {
      out.push_back(s[i]);
    } else {
      utf8::Append(out, map_rune(d.rune));
    }
    i += d.size;
  }
  return out;
}

}  // namespace

char32_t SimpleLower(char32_t r) { return r < 0x80 ? AsciiLower(r) : Map(kLowerRanges, r); }

char32_t SimpleFold(char32_t r) { return r < 0x80 ? AsciiLower(r) : Map(kFoldRanges, r); }

std::string ToLower(std::string_view s) { return MapString(s, SimpleLower, /*keep_invalid=*/true); }

std::string Fold(std::string_view s) { return MapString(s, SimpleFold, /*keep_invalid=*/false); }

bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if ((ca | cb) < 0x80) {
      if (ca != cb && AsciiLower(ca) != AsciiLower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    // One side may still be ASCII: 'k' matches U+212A KELVIN SIGN.
    const utf8::Decoded da = utf8::Decode(a.substr(i));
    const utf8::Decoded db = utf8::Decode(b.substr(j));
    if (da.rune != db.rune && SimpleFold(da.rune) != SimpleFold(db.rune)) return false;
    i += da.size;
    j += db.size;
  }
  return i == a.size() && j == b.size();
}

}  // namespace velmor::unicase
