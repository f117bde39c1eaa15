// A lenient JSON reader: one pass over the text, no document tree.
//
// Decode checks that the text is exactly one JSON value with only white space around it and hands
// that value to a callback, which reads what it wants. Reading rules, the same for every caller:
// a member name matches a field exactly or, failing that, case-insensitively (ReadFields); members
// nobody asks for are skipped but still checked; a later duplicate member wins; null leaves a typed
// field as it was; a value of the wrong JSON type fails the whole decode; invalid UTF-8 inside
// strings becomes U+FFFD; raw sub-documents are kept byte for byte. A leading byte-order mark is
// not accepted. Nesting deeper than kMaxDepth fails instead of exhausting the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/errors/errors.h"

namespace velmor::json {

using errors::Status;

// Deep enough for any real payload, shallow enough to bound the work on hostile ones.
inline constexpr int kMaxDepth = 10000;

enum class Type : std::uint8_t { kInvalid, kNull, kBool, kNumber, kString, kArray, kObject };

class Parser;

// A value at the reader's position, not yet read. Each Read* consumes it; a value left unread is
// skipped (and checked) by whoever handed it out.
class Value {
 public:
  [[nodiscard]] Type GetType() const;

  // Typed reads: null leaves `out` unchanged; any other JSON type than the one asked for fails.
  [[nodiscard]] Status ReadString(std::string& out);
  [[nodiscard]] Status ReadBool(bool& out);
  // Integers must be written without fraction or exponent and fit the type.
  [[nodiscard]] Status ReadInt64(std::int64_t& out);
  [[nodiscard]] Status ReadUint32(std::uint32_t& out);
  // The value's exact bytes, whatever its type, null included.
  [[nodiscard]] Status ReadRaw(std::string_view& out);
  // Reads and discards the value; nothing when it was already read.
  [[nodiscard]] Status Skip();

  // Calls on_member(std::string_view name, Value& value) for each member in order; the name is only
  // valid during the call. Null is an empty object.
  template <class F>
  [[nodiscard]] Status ReadObject(F&& on_member);
  // Calls on_element(Value& element) for each element in order. Null is an empty array.
  template <class F>
  [[nodiscard]] Status ReadArray(F&& on_element);

 private:
  friend class Parser;
  explicit Value(Parser& parser) : parser_(&parser) {}
  // Marks the value read and consumes a null (is_null) or checks that it has the wanted type.
  [[nodiscard]] Status Take(Type want, const char* want_name, bool& is_null);
  [[nodiscard]] Status ReadInteger(const char* want_name, bool allow_negative, std::uint64_t limit, bool& is_null,
                                   bool& negative, std::uint64_t& magnitude);
  [[nodiscard]] Status EnterObject(bool& is_null);
  [[nodiscard]] Status EnterArray(bool& is_null);
  // Moves to the next member; false at the end of the object.
  [[nodiscard]] Status NextMember(bool first, bool& more, std::string_view& name);
  [[nodiscard]] Status NextElement(bool first, bool& more);

  Parser* parser_;
  bool consumed_ = false;
};

// One field of a struct read by ReadFields.
template <class T>
struct Field {
  std::string_view name;
  Status (*read)(Value& value, T& out);
};

// A Field that reads a string member.
template <class T, std::string T::*kMember>
constexpr Field<T> StringField(std::string_view name) {
  return {name, [](Value& v, T& o) { return v.ReadString(o.*kMember); }};
}

// Reads an object into `out`, choosing for each member the field whose name matches exactly or,
// when none does, the first whose name matches case-insensitively. Unknown members are skipped.
template <class T>
[[nodiscard]] Status ReadFields(Value& value, T& out, std::span<const Field<T>> fields);

// Runs `read` on the one value of `text`; fails when the text is anything but that value with
// white space around it.
template <class F>
[[nodiscard]] Status Decode(std::string_view text, F&& read);

// Decode that only checks the text.
[[nodiscard]] Status Validate(std::string_view text);

// ---- implementation details below ----

// The scanning state shared by the Values of one decode.
class Parser {
 public:
  explicit Parser(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Value Root() { return Value(*this); }
  [[nodiscard]] Status Begin();  // skips leading white space; fails on empty text
  [[nodiscard]] Status End();    // only white space may follow
  [[nodiscard]] Status SkipValue();

 private:
  friend class Value;
  void SkipSpace();
  [[nodiscard]] Status Expect(char c, const char* context);
  [[nodiscard]] Status ErrorHere(const char* context) const;
  [[nodiscard]] Status ScanString(std::string& out);  // decodes into out
  [[nodiscard]] Status SkipString();                  // checks only
  [[nodiscard]] Status SkipEscape();
  [[nodiscard]] Status ScanNumber(std::string_view& text);
  [[nodiscard]] Status ScanLiteral(std::string_view word);
  [[nodiscard]] Status ReadName(std::string_view& name);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string name_buf_;  // member names that needed unescaping
};

bool NameMatchesFolded(std::string_view name, std::string_view field);

template <class F>
Status Value::ReadObject(F&& on_member) {
  bool is_null = false;
  if (auto s = EnterObject(is_null); !s || is_null) return s;
  std::string_view name;
  for (bool first = true, more = true;; first = false) {
    if (auto s = NextMember(first, more, name); !s) return s;
    if (!more) return {};
    Value member(*parser_);
    if (Status s = on_member(name, member); !s) return s;
    if (auto s = member.Skip(); !s) return s;
  }
}

template <class F>
Status Value::ReadArray(F&& on_element) {
  bool is_null = false;
  if (auto s = EnterArray(is_null); !s || is_null) return s;
  for (bool first = true, more = true;; first = false) {
    if (auto s = NextElement(first, more); !s) return s;
    if (!more) return {};
    Value element(*parser_);
    if (Status s = on_element(element); !s) return s;
    if (auto s = element.Skip(); !s) return s;
  }
}

template <class T>
Status ReadFields(Value& value, T& out, std::span<const Field<T>> fields) {
  return value.ReadObject([&](std::string_view name, Value& member) -> Status {
    for (const Field<T>& f : fields) {
      if (f.name == name) return f.read(member, out);
    }
    for (const Field<T>& f : fields) {
      if (NameMatchesFolded(name, f.name)) return f.read(member, out);
    }
    return {};
  });
}

template <class F>
Status Decode(std::string_view text, F&& read) {
  Parser parser(text);
  if (auto s = parser.Begin(); !s) return s;
  Value root = parser.Root();
  if (Status s = read(root); !s) return s;
  if (auto s = root.Skip(); !s) return s;
  return parser.End();
}

}  // namespace velmor::json
