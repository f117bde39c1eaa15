/*
 * Builds compact JSON by appending to the string the Writer points to, which must outlive it. The
 * only state carried between calls is need_comma_: BeforeValue writes a pending comma ahead of a
 * value, container or key, and opening a container or ending a key clears it. No nesting is
 * tracked, so the caller has to pair each Begin with its End and put a Key before each member's
 * value.
 */
#include "internal/json/writer.h"

#include <array>
#include <charconv>

#include "internal/utf8/utf8.h"

namespace velmor::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes written as they are: printable ASCII other than the quote, the backslash and the three that
// matter to HTML. Every other byte is escaped or starts a UTF-8 sequence.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* const end = text.data() + text.size();
  const char* run = text.data();  // start of the bytes not yet copied
  const char* p = run;
  for (;;) {
    // Most bytes are plain: a loop of their own passes them at a few instructions each.
    while (p != end && kPlain[static_cast<unsigned char>(*p)]) ++p;
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out.append(run, p);
      AppendAsciiEscape(out, c);
      run = ++p;
      continue;
    }
    const utf8::Decoded d = utf8::Decode(std::string_view(p, static_cast<std::size_t>(end - p)));
    // The size tells a bad byte from a real U+FFFD, which takes three bytes in UTF-8 and is copied
    // as it is.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(run, p);
      out += "\\ufffd";
      run = ++p;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(run, p);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      p += d.size;
      run = p;
      continue;
    }
    p += d.size;
  }
  out.append(run, p);
  out.push_back('"');
}

void Writer::BeforeValue() {
  if (need_comma_) out_->push_back(',');
  need_comma_ = true;
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_->push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  need_comma_ = true;
}

// Clearing the flag after the colon keeps a comma from landing between name and value; the value
// sets it again for the next key.
void Writer::Key(std::string_view name) {
  BeforeValue();
  AppendQuoted(*out_, name);
  out_->push_back(':');
  need_comma_ = false;
}

void Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(*out_, text);
}

void Writer::Int(std::int64_t value) {
  BeforeValue();
  // An int64 takes at most 20 characters, sign included, so to_chars cannot run out of room and
  // its error code goes unread.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_->append(buf, r.ptr);
}

void Writer::Uint(std::uint64_t value) {
  BeforeValue();
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_->append(buf, r.ptr);
}

void Writer::Bool(bool value) {
  BeforeValue();
  *out_ += value ? "true" : "false";
}

void Writer::Members(std::string_view encoded) {
  // Returning before BeforeValue leaves the comma state alone, so empty input adds no stray comma.
  if (encoded.empty()) return;
  BeforeValue();
  out_->append(encoded);
}

}  // namespace velmor::json
