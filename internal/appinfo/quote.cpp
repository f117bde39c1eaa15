/*
 * Turns arbitrary bytes into a double-quoted, printable form. Quote walks the text one decoded
 * rune at a time, copies what isPrint accepts, and leaves the rest to appendEscaped, which chooses
 * the escape by the size of the code.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "internal/appinfo/appinfo.h"
#include "internal/utf8/utf8.h"

namespace velmor::appinfo {

namespace {

struct PrintRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

#include "internal/appinfo/print_table.inc"

constexpr char kLowerHex[] = "0123456789abcdef";
// The letters of the C escapes of \a (7) to \r (13), in code order.
constexpr char kCEscapeLetters[] = "abtnvfr";

bool isPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // upper_bound finds the first range that starts after r, so only the range before it can hold r.
  // This relies on the table being sorted by lo.
  const auto* it = std::upper_bound(std::begin(kPrintRanges), std::end(kPrintRanges), r,
                                    [](char32_t c, const PrintRange& range) { return c < range.lo; });
  return it != std::begin(kPrintRanges) && r <= std::prev(it)->hi;
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kLowerHex[(value >> shift) & 0xF]);
}

void appendEscaped(std::string& out, char32_t r) {
  // A tab is 9, and 9 - 7 picks index 2, the "t".
  if (r >= '\a' && r <= '\r') {
    out.push_back('\\');
    out.push_back(kCEscapeLetters[r - '\a']);
    return;
  }
  if (r < 0x20 || r == 0x7F) {
    out.append("\\x");
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out.append("\\u");
    appendHex(out, r, 4);
  } else {
    out.append("\\U");
    appendHex(out, r, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::Decode(s.substr(i));
    const std::string_view bytes = s.substr(i, d.size);
    i += d.size;
    // Size 1 marks a byte that did not decode. A real U+FFFD in the text takes three bytes and
    // goes on to the print test.
    if (d.size == 1 && d.rune == utf8::kRuneError) {
      out.append("\\x");
      appendHex(out, static_cast<unsigned char>(bytes[0]), 2);
    } else if (d.rune == '"' || d.rune == '\\') {
      out.push_back('\\');
      out.append(bytes);
    } else if (isPrint(d.rune)) {
      out.append(bytes);
    } else {
      appendEscaped(out, d.rune);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace velmor::appinfo
