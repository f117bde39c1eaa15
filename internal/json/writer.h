// A compact JSON writer: no white space, members in the order written, strings escaped so the
// text is safe to embed in HTML and never holds a raw line feed: "<", ">", "&", U+2028 and U+2029
// are written as \u escapes, and each byte of invalid UTF-8 as \ufffd.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(&out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);
  void String(std::string_view text);
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  void Bool(bool value);
  // Members another writer encoded, its text between an object's braces ("\"a\":1,\"b\":2"), written
  // here as they are; nothing when empty.
  void Members(std::string_view encoded);

 private:
  void BeforeValue();

  std::string* out_;
  bool need_comma_ = false;
};

// Appends text as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace velmor::json
