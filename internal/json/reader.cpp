/*
 * Parses JSON by pulling values out of the text on demand. A Parser moves a single cursor, p_,
 * over the input, and a Value is a handle on whatever lies at that cursor. The typed reads go
 * through Take, which checks the type and turns null into a success that leaves the caller's
 * variable alone. Because values share their parser's cursor, they must be consumed in input
 * order, each before the next member or element is asked for. Skipped values still pass through
 * the full grammar in SkipValue, though invalid UTF-8 in them is let through.
 */
#include "internal/json/reader.h"

#include <array>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/unicase/unicase.h"
#include "internal/utf8/utf8.h"

namespace velmor::json {
namespace {

using errors::Fail;

// Bytes that end a plain run inside a string: the quote, the backslash and control characters.
constexpr std::array<bool, 256> kStringStops = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

// Returns end when there is no stop, so callers must compare with end before reading the byte.
// Blocks are loaded only while 16 bytes remain, which keeps the load inside the input; the table
// handles the rest.
const char* FindStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The unsigned minimum with 0x1F equals x only when x <= 0x1F. A tab (0x09) stays 0x09 and
    // matches, 'A' (0x41) becomes 0x1F and does not, and neither do UTF-8 bytes from 0x80 up.
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
    // Bit i stands for byte i, so the trailing zeros count up to the first stop: hits at 5 and 9
    // give mask 0x220 and the result p + 5.
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && !kStringStops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at p (which must have them), or -1.
int Hex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexValue(p[i]);
    if (d < 0) return -1;
    // For "00e9" v goes 0, 0, 0xE, 0xE9. Results lie in 0 to 0xFFFF, so -1 cannot be mistaken for
    // one.
    v = v << 4 | d;
  }
  return v;
}

// Appends a run of string bytes, each invalid UTF-8 byte as U+FFFD.
void AppendText(std::string& out, std::string_view run) {
  // Runs are cut only at ASCII bytes or the end of input, so a well-formed multi-byte character
  // never gets split between two calls.
  if (utf8::Valid(run)) {
    out.append(run);
    return;
  }
  while (!run.empty()) {
    const utf8::Decoded d = utf8::Decode(run);
    // A genuine U+FFFD in the text decodes to the same rune with size 3, so size 1 is what marks a
    // bad byte.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      utf8::Append(out, utf8::kRuneError);
    } else {
      out.append(run.substr(0, d.size));
    }
    run.remove_prefix(d.size);
  }
}

const char* TypeName(Type t) {
  switch (t) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return "bool";
    case Type::kNumber:
      return "number";
    case Type::kString:
      return "string";
    case Type::kArray:
      return "array";
    case Type::kObject:
      return "object";
    case Type::kInvalid:
      break;
  }
  return "invalid value";
}

// Judges by the first byte alone: tru counts as a bool and a lone minus as a number until
// ScanLiteral or ScanNumber rejects them.
Type TypeOf(char c) {
  switch (c) {
    case '{':
      return Type::kObject;
    case '[':
      return Type::kArray;
    case '"':
      return Type::kString;
    case 't':
    case 'f':
      return Type::kBool;
    case 'n':
      return Type::kNull;
    default:
      return (c == '-' || IsDigit(c)) ? Type::kNumber : Type::kInvalid;
  }
}

// The input must hold digits only, since '0' is subtracted without a check. `out` is written only
// on success.
template <class U>
bool ParseDigits(std::string_view digits, U& out) {
  U v = 0;
  for (char c : digits) {
    const U d = static_cast<U>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. For 18446744073709551616
    // in 64 bits, v is 1844674407370955161 at the last digit, 6, and the bound is
    // 1844674407370955160, so it fails.
    if (v > (std::numeric_limits<U>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

bool NameMatchesFolded(std::string_view name, std::string_view field) { return unicase::EqualFold(name, field); }

// ---- Parser ----

void Parser::SkipSpace() {
  while (p_ < end_ && IsSpace(*p_)) ++p_;
}

// Reports the byte under the cursor, so callers must leave p_ on the offending byte first. Bytes
// outside printable ASCII are shown in hex, such as byte 0xef, to keep the message readable.
Status Parser::ErrorHere(const char* context) const {
  if (p_ >= end_) return Fail(std::string("json: unexpected end of input ") + context);
  const auto c = static_cast<unsigned char>(*p_);
  std::string shown;
  if (c >= 0x20 && c < 0x7F) {
    shown = std::string("'") + static_cast<char>(c) + "'";
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    shown = std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
  }
  return Fail("json: invalid character " + shown + " " + context + " at offset " + std::to_string(p_ - begin_));
}

Status Parser::Expect(char c, const char* context) {
  if (p_ < end_ && *p_ == c) {
    ++p_;
    return {};
  }
  return ErrorHere(context);
}

Status Parser::Begin() {
  SkipSpace();
  if (p_ >= end_) return ErrorHere("looking for beginning of value");
  return {};
}

// Only whitespace may follow the value, which is what rejects {} {} and {}x.
Status Parser::End() {
  SkipSpace();
  if (p_ < end_) return ErrorHere("after top-level value");
  return {};
}

// Appends to out without clearing it, so callers clear it first. After a failure out can hold the
// part decoded so far.
Status Parser::ScanString(std::string& out) {
  ++p_;  // opening quote
  for (;;) {
    const char* stop = FindStringStop(p_, end_);
    if (stop != p_) AppendText(out, std::string_view(p_, stop - p_));
    p_ = stop;
    if (p_ >= end_) return ErrorHere("in string literal");
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return {};
    }
    // What is left at this point is a raw control character, which JSON does not allow inside a
    // string.
    if (c != '\\') return ErrorHere("in string literal");
    ++p_;
    if (p_ >= end_) return ErrorHere("in string escape code");
    char plain = 0;
    switch (*p_) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        return ErrorHere("in string escape code");
    }
    if (plain != 0) {
      out.push_back(plain);
      ++p_;
      continue;
    }
    const int unit = Hex4(p_ + 1, end_);
    if (unit < 0) {
      ++p_;
      while (p_ < end_ && HexValue(*p_) >= 0) ++p_;
      return ErrorHere("in \\u hexadecimal character escape");
    }
    p_ += 5;
    char32_t rune = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit < 0xE000) {
      // Only a high surrogate followed by an escaped low one makes a character; anything else is
      // U+FFFD, and a following escape is read on its own.
      const int low = (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') ? Hex4(p_ + 2, end_) : -1;
      if (unit < 0xDC00 && low >= 0xDC00 && low < 0xE000) {
        rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        p_ += 6;
      } else {
        rune = utf8::kRuneError;
      }
    }
    utf8::Append(out, rune);
  }
}

// Checks a string without keeping it. Escape-dense text (captured command output) is common, so
// every stop within a 16-byte block is handled from one comparison mask instead of a rescan.
Status Parser::SkipString() {
  ++p_;  // opening quote
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end_ - p_ >= 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    const char* block = p_;
    const char* next = block + 16;
    while (mask != 0) {
      p_ = block + __builtin_ctz(mask);
      if (*p_ == '"') {
        ++p_;
        return {};
      }
      if (*p_ != '\\') return ErrorHere("in string literal");
      if (auto s = SkipEscape(); !s) return s;
      next = p_;
      if (next - block >= 16) break;
      // Clears the bits the escape covered, or the quote in \" would end the string. With \" at
      // offsets 3 and 4, next is at 5 and the shift drops both. The break above keeps the shift
      // under 16.
      mask &= ~0u << (next - block);
    }
    p_ = next > block + 16 ? next : block + 16;
  }
#endif
  // Handles the last bytes, fewer than 16, or the whole string where SSE2 is not available.
  for (;;) {
    p_ = FindStringStop(p_, end_);
    if (p_ >= end_ || *p_ != '\\') break;
    if (auto s = SkipEscape(); !s) return s;
  }
  if (p_ < end_ && *p_ == '"') {
    ++p_;
    return {};
  }
  return ErrorHere("in string literal");
}

// At a backslash: checks one escape and moves past it.
Status Parser::SkipEscape() {
  ++p_;
  if (p_ >= end_) return ErrorHere("in string escape code");
  switch (*p_) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      ++p_;
      return {};
    case 'u':
      if (Hex4(p_ + 1, end_) < 0) {
        ++p_;
        while (p_ < end_ && HexValue(*p_) >= 0) ++p_;
        return ErrorHere("in \\u hexadecimal character escape");
      }
      p_ += 5;
      return {};
    default:
      return ErrorHere("in string escape code");
  }
}

// Checks the grammar and hands back the literal's text without converting it, so 1e999 passes.
Status Parser::ScanNumber(std::string_view& text) {
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') ++p_;
  if (p_ >= end_ || !IsDigit(*p_)) return ErrorHere("in numeric literal");
  // A leading zero stands alone. For 01 the scan stops after the 0, and the 1 is rejected by
  // whatever the caller expects next.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && *p_ == '.') {
    ++p_;
    if (p_ >= end_ || !IsDigit(*p_)) return ErrorHere("after decimal point in numeric literal");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || !IsDigit(*p_)) return ErrorHere("in exponent of numeric literal");
    while (p_ < end_ && IsDigit(*p_)) ++p_;
  }
  text = std::string_view(start, p_ - start);
  return {};
}

// Stops at the first differing byte, so the error points there. Extra letters, as in nullx, are
// left for the caller to reject.
Status Parser::ScanLiteral(std::string_view word) {
  for (char want : word) {
    if (p_ >= end_ || *p_ != want) return ErrorHere("in literal");
    ++p_;
  }
  return {};
}

// The name is a view into the input when it can be used as is, and otherwise into name_buf_, which
// a later name on the same parser may overwrite. A caller that needs it beyond the member must
// copy it.
Status Parser::ReadName(std::string_view& name) {
  if (p_ >= end_ || *p_ != '"') return ErrorHere("looking for beginning of object key string");
  const char* start = p_ + 1;
  const char* stop = FindStringStop(start, end_);
  if (stop < end_ && *stop == '"' && utf8::Valid(std::string_view(start, stop - start))) {
    name = std::string_view(start, stop - start);
    p_ = stop + 1;
    return {};
  }
  // The cursor still rests on the opening quote, where ScanString has to start. This path decodes
  // escapes, replaces bad UTF-8 and reports a control character or missing closing quote.
  name_buf_.clear();
  if (auto s = ScanString(name_buf_); !s) return s;
  name = name_buf_;
  return {};
}

// Needs the cursor on the first byte of a value and leaves it just past the last. The outer loop
// takes one scalar or opening bracket per turn; the inner loop runs after a complete value,
// closing containers until a comma asks for another.
Status Parser::SkipValue() {
  // One bit per open container: set for an object, clear for an array. Iterative, so hostile
  // nesting costs a bounded array instead of the call stack.
  std::array<std::uint64_t, (kMaxDepth + 63) / 64> objects;
  int depth = 0;
  std::string_view unused;
  for (;;) {
    // At the first byte of a value.
    if (p_ >= end_) return ErrorHere("looking for beginning of value");
    switch (TypeOf(*p_)) {
      case Type::kObject:
      case Type::kArray: {
        // Comes before the bit is stored, which keeps depth / 64 inside the array.
        if (depth == kMaxDepth) return Fail("json: exceeded max depth at offset " + std::to_string(p_ - begin_));
        const bool is_object = *p_ == '{';
        const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
        // The bit must be cleared for an array too: in [{},[1]] the object has already set the bit
        // for that depth, and the array would otherwise be taken for an object.
        objects[depth / 64] = is_object ? (objects[depth / 64] | bit) : (objects[depth / 64] & ~bit);
        ++depth;
        ++p_;
        SkipSpace();
        if (p_ < end_ && *p_ == (is_object ? '}' : ']')) {
          ++p_;
          // An empty container is already a complete value, so control goes on to the closing loop
          // below.
          --depth;
        } else if (is_object) {
          if (auto s = ReadName(unused); !s) return s;
          SkipSpace();
          if (auto s = Expect(':', "after object key"); !s) return s;
          SkipSpace();
          continue;
        } else {
          continue;
        }
        break;
      }
      case Type::kString:
        if (auto s = SkipString(); !s) return s;
        break;
      case Type::kNumber:
        if (auto s = ScanNumber(unused); !s) return s;
        break;
      case Type::kBool:
        if (auto s = ScanLiteral(*p_ == 't' ? "true" : "false"); !s) return s;
        break;
      case Type::kNull:
        if (auto s = ScanLiteral("null"); !s) return s;
        break;
      case Type::kInvalid:
        return ErrorHere("looking for beginning of value");
    }
    // After a complete value: close containers until one continues.
    for (;;) {
      // Returning before any space is skipped leaves the cursor right at the value's end, which
      // ReadRaw relies on to cut its view exactly.
      if (depth == 0) return {};
      const bool in_object = (objects[(depth - 1) / 64] >> ((depth - 1) % 64)) & 1;
      SkipSpace();
      if (p_ < end_ && *p_ == ',') {
        ++p_;
        SkipSpace();
        if (in_object) {
          if (auto s = ReadName(unused); !s) return s;
          SkipSpace();
          if (auto s = Expect(':', "after object key"); !s) return s;
          SkipSpace();
        }
        // Leaves only the inner loop. The outer one now insists on a value, so [1,] fails at the
        // bracket.
        break;
      }
      if (auto s = Expect(in_object ? '}' : ']', in_object ? "after object key:value pair" : "after array element");
          !s) {
        return s;
      }
      --depth;
    }
  }
}

// ---- Value ----

Type Value::GetType() const { return parser_->p_ < parser_->end_ ? TypeOf(*parser_->p_) : Type::kInvalid; }

// Marks the value consumed even on failure. A null is scanned here in full, so callers must return
// at once when is_null is set; on a type match the cursor has not moved and the caller does the
// reading.
Status Value::Take(Type want, const char* want_name, bool& is_null) {
  const Type got = GetType();
  consumed_ = true;
  is_null = got == Type::kNull;
  if (is_null) return parser_->ScanLiteral("null");
  if (got == want) return {};
  if (got == Type::kInvalid) return parser_->ErrorHere("looking for beginning of value");
  return Fail(std::string("json: cannot read ") + TypeName(got) + " as " + want_name + " at offset " +
              std::to_string(parser_->p_ - parser_->begin_));
}

Status Value::ReadString(std::string& out) {
  bool is_null = false;
  if (auto s = Take(Type::kString, "string", is_null); !s || is_null) return s;
  // Cleared only after the type check, so a null or a wrong type leaves the old text in place.
  out.clear();
  return parser_->ScanString(out);
}

Status Value::ReadBool(bool& out) {
  bool is_null = false;
  if (auto s = Take(Type::kBool, "bool", is_null); !s || is_null) return s;
  const bool is_true = *parser_->p_ == 't';
  if (auto s = parser_->ScanLiteral(is_true ? "true" : "false"); !s) return s;
  out = is_true;
  return {};
}

// Reads an integer literal as sign and magnitude; a fraction, an exponent, a sign where none is
// allowed and a magnitude above `limit` fail, naming the number.
Status Value::ReadInteger(const char* want_name, bool allow_negative, std::uint64_t limit, bool& is_null,
                          bool& negative, std::uint64_t& magnitude) {
  if (auto s = Take(Type::kNumber, want_name, is_null); !s || is_null) return s;
  std::string_view text;
  if (auto s = parser_->ScanNumber(text); !s) return s;
  negative = text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  const bool integral = digits.find_first_of(".eE") == std::string_view::npos;
  // The order counts: ParseDigits must not see a point or an exponent, and the limit can be tested
  // only once magnitude is set. With allow_negative false, even -0 is refused.
  if (!integral || (negative && !allow_negative) || !ParseDigits(digits, magnitude) || magnitude > limit) {
    return Fail("json: cannot read number " + std::string(text) + " as " + want_name);
  }
  return {};
}

Status Value::ReadInt64(std::int64_t& out) {
  bool is_null = false, negative = false;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
  // The limit is 2^63, one above the positive maximum, to let the minimum through. A positive 2^63
  // therefore needs the separate check that follows.
  if (auto s = ReadInteger("int64", true, kMaxPositive + 1, is_null, negative, magnitude); !s || is_null) return s;
  if (!negative && magnitude > kMaxPositive) {
    return Fail("json: cannot read number " + std::to_string(magnitude) + " as int64");
  }
  // Negates in unsigned arithmetic, where 2^63 causes no signed overflow: 0 - 2^63 wraps to 2^63,
  // which converts to the int64 minimum.
  out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return {};
}

Status Value::ReadUint32(std::uint32_t& out) {
  bool is_null = false, negative = false;
  std::uint64_t magnitude = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (auto s = ReadInteger("uint32", false, kMax, is_null, negative, magnitude); !s || is_null) return s;
  out = static_cast<std::uint32_t>(magnitude);
  return {};
}

// The view points into the input and must not outlive it. Since this goes through Skip and not
// Take, null is returned as text like any other value.
Status Value::ReadRaw(std::string_view& out) {
  const char* start = parser_->p_;
  if (auto s = Skip(); !s) return s;
  out = std::string_view(start, parser_->p_ - start);
  return {};
}

Status Value::Skip() {
  // Skipping a value that was already read must do nothing, or it would swallow the input that
  // follows it.
  if (consumed_) return {};
  consumed_ = true;
  return parser_->SkipValue();
}

// Moves past the brace, after which NextMember takes over. With is_null set nothing was entered,
// and NextMember must not be called.
Status Value::EnterObject(bool& is_null) {
  if (auto s = Take(Type::kObject, "object", is_null); !s || is_null) return s;
  ++parser_->p_;
  return {};
}

Status Value::EnterArray(bool& is_null) {
  if (auto s = Take(Type::kArray, "array", is_null); !s || is_null) return s;
  ++parser_->p_;
  return {};
}

// The previous member's value must be consumed before the next call, because the cursor is
// expected at a comma or the closing brace. When more comes back true, the cursor is on the first
// byte of the member's value.
Status Value::NextMember(bool first, bool& more, std::string_view& name) {
  Parser& p = *parser_;
  p.SkipSpace();
  if (p.p_ < p.end_ && *p.p_ == '}') {
    ++p.p_;
    more = false;
    return {};
  }
  if (!first) {
    if (auto s = p.Expect(',', "after object key:value pair"); !s) return s;
    p.SkipSpace();
  }
  // After a comma a closing brace is no longer accepted, so {"a":1,} fails here.
  if (auto s = p.ReadName(name); !s) return s;
  p.SkipSpace();
  if (auto s = p.Expect(':', "after object key"); !s) return s;
  p.SkipSpace();
  more = true;
  return {};
}

Status Value::NextElement(bool first, bool& more) {
  Parser& p = *parser_;
  p.SkipSpace();
  if (p.p_ < p.end_ && *p.p_ == ']') {
    ++p.p_;
    more = false;
    return {};
  }
  if (!first) {
    if (auto s = p.Expect(',', "after array element"); !s) return s;
    p.SkipSpace();
  }
  // The next byte is not examined, so for [1,] the error appears when the element at the bracket
  // is read or skipped.
  more = true;
  return {};
}

Status Validate(std::string_view text) {
  // The callback reads nothing and reports success, which leaves the checking to how Decode treats
  // an unread value.
  return Decode(text, [](Value&) -> Status { return {}; });
}

}  // namespace velmor::json
