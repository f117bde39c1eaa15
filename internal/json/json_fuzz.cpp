// The reader on arbitrary bytes: checking alone and a full walk that reads every value must agree,
// and every string read must survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/utf8/utf8.h"

namespace velmor::json {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckString(const std::string& s) {
  Check(utf8::Valid(s));
  std::string quoted;
  AppendQuoted(quoted, s);
  std::string again;
  Check(Decode(quoted, [&](Value& v) { return v.ReadString(again); }).has_value());
  Check(again == s);
}

// Deep values are skipped rather than walked: the reader's own skip is iterative, this walk is not.
Status Walk(Value& v, int depth) {
  if (depth > 200) return v.Skip();
  switch (v.GetType()) {
    case Type::kObject:
      return v.ReadObject([depth](std::string_view, Value& member) { return Walk(member, depth + 1); });
    case Type::kArray:
      return v.ReadArray([depth](Value& element) { return Walk(element, depth + 1); });
    case Type::kString: {
      std::string s;
      const Status st = v.ReadString(s);
      if (st) CheckString(s);
      return st;
    }
    default: {
      std::string_view raw;
      return v.ReadRaw(raw);
    }
  }
}

}  // namespace
}  // namespace velmor::json

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmor::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = Validate(text).has_value();
  const bool walked = Decode(text, [](Value& v) { return Walk(v, 0); }).has_value();
  Check(valid == walked);
  return 0;
}
