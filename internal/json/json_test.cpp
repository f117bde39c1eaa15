/*
 * Tests the JSON reader and writer against tables of input and expected result, and the reader
 * also against a corpus directory whose file names say what must be accepted. Many reader tests go
 * through ReadPayload, which fills a small struct from a table of named fields, so name matching,
 * skipping and typed reads are exercised together. Writer tests compare exact output bytes, some
 * of them passing the result on to Validate, and a round trip joins the two halves. Table loops
 * set SCOPED_TRACE so that a failure shows which row caused it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "internal/json/reader.h"
#include "internal/json/writer.h"
#include "internal/testutil/matchers.h"

namespace velmor::json {
namespace {

using testutil::IsOk;

// Binary mode matters: the corpus holds control characters and broken encodings that must reach
// the parser byte for byte.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Implementation-defined corpus files we reject: text that is not UTF-8 JSON at all (UTF-16, or a
// byte-order mark, which callers strip before decoding). Every other i_ file is accepted: numbers
// are only checked for their grammar, and bad UTF-8 or lone surrogates become U+FFFD.
const std::set<std::string> kRejectedImplementationDefined = {
    "i_string_UTF-16LE_with_BOM.json",
    "i_string_utf16BE_no_BOM.json",
    "i_string_utf16LE_no_BOM.json",
    "i_structure_UTF-8_BOM_empty_object.json",
};

TEST(JsonSuiteTest, AcceptsAndRejectsLikeTheCorpusSays) {
  const std::filesystem::path dir(VELMOR_JSON_SUITE_DIR);
  int seen = 0;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    // The first letter is the verdict: y must be accepted, n must be rejected, and i is left to
    // the implementation. Names with another first letter are ignored and not counted.
    const char kind = name[0];
    if (kind != 'y' && kind != 'n' && kind != 'i') continue;
    SCOPED_TRACE(name);
    ++seen;
    const bool accepted = Validate(ReadFile(item.path())).has_value();
    // An i_ file is expected to pass unless it is in the set above, so a change in leniency shows
    // up here and calls for an edit to that set.
    const bool want = kind == 'y' || (kind == 'i' && !kRejectedImplementationDefined.contains(name));
    EXPECT_EQ(accepted, want);
  }
  // Guards against a corpus that is missing files, since the loop would otherwise pass on an empty
  // directory.
  EXPECT_EQ(seen, 318);
}

// tool_input is a view into the decoded text, so it may be used only while that text lives. The
// presence flag tells an absent member from one that was read.
struct Payload {
  std::string tool_name;
  std::string cwd;
  std::string_view tool_input;
  bool tool_input_present = false;
  std::int64_t count = 7;
  bool flag = false;
};

// Fields whose members are absent keep what p held before, which is why the tests pass in a fresh
// Payload.
Status ReadPayload(std::string_view text, Payload& p) {
  static constexpr std::array<Field<Payload>, 5> kFields = {{
      {"tool_name", [](Value& v, Payload& o) { return v.ReadString(o.tool_name); }},
      {"cwd", [](Value& v, Payload& o) { return v.ReadString(o.cwd); }},
      {"tool_input",
       [](Value& v, Payload& o) {
         // Set whenever the member turns up, even as null; ReadRaw then yields the four characters
         // null rather than an empty view.
         o.tool_input_present = true;
         return v.ReadRaw(o.tool_input);
       }},
      {"count", [](Value& v, Payload& o) { return v.ReadInt64(o.count); }},
      {"flag", [](Value& v, Payload& o) { return v.ReadBool(o.flag); }},
  }};
  return Decode(text, [&](Value& root) { return ReadFields<Payload>(root, p, kFields); });
}

TEST(JsonReaderTest, ReadsMembersLeniently) {
  static const struct {
    std::string_view in;
    std::string_view tool_name;
    std::string_view cwd;
  } kRows[] = {
      {R"({"tool_name":"Edit","cwd":"/a"})", "Edit", "/a"},
      {R"(  {"TOOL_NAME":"Edit"} )", "Edit", ""},         // case-insensitive match
      {R"({"tool_name":"a","Tool_Name":"b"})", "b", ""},  // later duplicate wins, any spelling
      {R"({"Tool_Name":"a","tool_name":"b"})", "b", ""},
      {R"({"tool_name":"a","tool_name":null})", "a", ""},           // null leaves the field
      {R"({"tool\u005fname":"x"})", "x", ""},                       // escaped member name
      {R"({"other":{"deep":[1,{"x":null}]},"cwd":"c"})", "", "c"},  // unknown members skipped
      {"{\"tool_name\":\"a\xff"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b",
       ""},  // invalid UTF-8 becomes U+FFFD
      {R"({"tool_name":"\ud83d\ude00 \ud800 \udc00 \ud800\u0041"})",
       "\xF0\x9F\x98\x80 \xEF\xBF\xBD \xEF\xBF\xBD \xEF\xBF\xBD"
       "A",
       ""},
      {R"({"tool_name":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t", ""},
      {"{\"tool_name\":\"\xE2\x82\"}", "\xEF\xBF\xBD\xEF\xBF\xBD", ""},  // truncated sequence: one U+FFFD per byte
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    Payload p;
    ASSERT_THAT(ReadPayload(row.in, p), IsOk());
    EXPECT_EQ(p.tool_name, row.tool_name);
    EXPECT_EQ(p.cwd, row.cwd);
  }
}

// The raw view must match the input's own spacing, escapes and even its invalid UTF-8, but leave
// out the spaces around the value.
TEST(JsonReaderTest, KeepsRawSubDocumentsExactly) {
  static const struct {
    std::string_view in;
    std::string_view raw;
    bool present;
  } kRows[] = {
      {R"({"tool_input": {"a" : [1, 2.5e3], "b":"\u00e9"} })", R"({"a" : [1, 2.5e3], "b":"\u00e9"})", true},
      {R"({"tool_input":null})", "null", true},
      {R"({"tool_input":"{\"x\":1}"})", R"("{\"x\":1}")", true},
      {"{\"tool_input\":\"\xff\"}", "\"\xff\"", true},
      {R"({"cwd":"x"})", "", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    Payload p;
    ASSERT_THAT(ReadPayload(row.in, p), IsOk());
    EXPECT_EQ(p.tool_input, row.raw);
    EXPECT_EQ(p.tool_input_present, row.present);
  }
}

// Rows fail at different layers. 1.0 and 1e2 are good JSON numbers that the integer read refuses,
// 9223372036854775808 is 2^63 and so one above the int64 maximum, and 01 ends as a number after
// the 0, leaving a 1 where a comma or brace belongs.
TEST(JsonReaderTest, FailsTheWholeDecode) {
  static const std::string_view kRows[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} {}",           // two values
      "{}x",
      R"({"tool_name":1})",  // wrong type
      R"({"tool_name":["a"]})",
      R"({"count":"1"})",
      R"({"count":1.0})",  // integers have no fraction
      R"({"count":1e2})",
      R"({"count":9223372036854775808})",  // overflow
      R"({"flag":0})",
      R"({"other":[1,2,],"tool_name":"a"})",  // unknown members are still checked
      R"({"other":"a	b"})",                // raw tab in a string
      R"({"other":"\x"})",
      R"({"other":"\u12"})",
      R"({"tool_name":"a",})",
      R"({"tool_name" "a"})",
      R"({"tool_name":"a")",
      R"(["a"])",  // the root must be an object for this reader
      R"({"other":tru})",
      R"({"other":-})",
      R"({"other":01})",
  };
  for (const auto& in : kRows) {
    SCOPED_TRACE(in);
    Payload p;
    EXPECT_FALSE(ReadPayload(in, p).has_value());
  }
}

TEST(JsonReaderTest, SkipsLongStringsAtEveryAlignment) {
  // Skipped strings are scanned in blocks; put each kind of stop at every offset across two blocks.
  static const std::string_view kGood[] = {"\\\"", "\\\\", "\\n", "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\xff"};
  static const std::string_view kBad[] = {"\t", "\x01", "\\x", "\\u12G4"};
  for (int at = 0; at < 40; ++at) {
    const std::string before(at, 'a');
    for (const auto stop : kGood) {
      SCOPED_TRACE(before + std::string(stop));
      Payload p;
      const std::string text =
          "{\"other\":\"" + before + std::string(stop) + std::string(37, 'b') + "\",\"cwd\":\"x\"}";
      ASSERT_THAT(ReadPayload(text, p), IsOk());
      // Reading cwd correctly shows that the skip ended at the true closing quote and not at an
      // escaped one.
      EXPECT_EQ(p.cwd, "x");
    }
    for (const auto stop : kBad) {
      SCOPED_TRACE(before + std::string(stop));
      Payload p;
      // The 37 trailing letters keep the input long enough for block scanning at every offset,
      // instead of leaving the short rows to the bytewise tail.
      const std::string text = "{\"other\":\"" + before + std::string(stop) + std::string(37, 'b') + "\"}";
      EXPECT_FALSE(ReadPayload(text, p).has_value());
    }
  }
}

// The minimum has magnitude 2^63, one more than the largest positive int64, so sign and magnitude
// have to be judged together. For uint32 the edge lies between 4294967295 and 4294967296, and a
// minus sign is refused.
TEST(JsonReaderTest, IntegersAtTheirLimits) {
  std::int64_t i = 0;
  ASSERT_THAT(Decode("-9223372036854775808", [&](Value& v) { return v.ReadInt64(i); }), IsOk());
  EXPECT_EQ(i, std::numeric_limits<std::int64_t>::min());
  ASSERT_THAT(Decode("-0", [&](Value& v) { return v.ReadInt64(i); }), IsOk());
  EXPECT_EQ(i, 0);
  std::uint32_t u = 0;
  ASSERT_THAT(Decode("4294967295", [&](Value& v) { return v.ReadUint32(u); }), IsOk());
  EXPECT_EQ(u, 4294967295u);
  EXPECT_FALSE(Decode("4294967296", [&](Value& v) { return v.ReadUint32(u); }).has_value());
  EXPECT_FALSE(Decode("-1", [&](Value& v) { return v.ReadUint32(u); }).has_value());
  // 2^64 would wrap to 0 in an unchecked 64-bit accumulator.
  EXPECT_FALSE(Decode("18446744073709551616", [&](Value& v) { return v.ReadInt64(i); }).has_value());
  EXPECT_FALSE(Decode("18446744073709551616", [&](Value& v) { return v.ReadUint32(u); }).has_value());
}

TEST(JsonReaderTest, BoundsNesting) {
  // A depth of 3 gives [[[]]], so the brackets balance and only the depth can cause a failure.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_THAT(Validate(nested(kMaxDepth)), IsOk());
  EXPECT_FALSE(Validate(nested(kMaxDepth + 1)).has_value());
  // Far deeper than the limit, to show that nesting is refused without using up the call stack.
  EXPECT_FALSE(Validate(std::string(100000, '[')).has_value());
  Payload p;
  // A skipped member counts its depth from its own start, so the object around it does not use up
  // a level.
  EXPECT_FALSE(ReadPayload("{\"other\":" + nested(kMaxDepth + 1) + "}", p).has_value());
}

TEST(JsonReaderTest, ReadsArraysOfObjects) {
  struct Item {
    std::string path;
  };
  static constexpr std::array<Field<Item>, 1> kItem = {{
      {"path", [](Value& v, Item& o) { return v.ReadString(o.path); }},
  }};
  std::vector<Item> items;
  const auto read = [&](Value& root) {
    return root.ReadArray([&](Value& element) {
      // The item is added before its fields are read, so {} still yields an entry with an empty
      // path. The reference from back() is used only for this element, which lets the vector grow
      // on the next one.
      items.emplace_back();
      return ReadFields<Item>(element, items.back(), kItem);
    });
  };
  ASSERT_THAT(Decode(R"([{"path":"a"}, {"PATH":"b","x":1} ,{}])", read), IsOk());
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, "a");
  EXPECT_EQ(items[1].path, "b");
  EXPECT_EQ(items[2].path, "");
  items.clear();
  // A null in place of the array succeeds without calling the element callback.
  ASSERT_THAT(Decode("null", read), IsOk());
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(Decode(R"([{"path":"a"},"b"])", read).has_value());
}

// The sign takes three bytes in UTF-8 and k takes one, so names of different byte lengths can
// still match.
TEST(JsonReaderTest, FoldsMemberNamesBeyondAscii) {
  struct Kelvin {
    std::string k;
  };
  static constexpr std::array<Field<Kelvin>, 1> kFields = {{
      {"k", [](Value& v, Kelvin& o) { return v.ReadString(o.k); }},
  }};
  Kelvin out;
  // U+212A KELVIN SIGN folds to "k".
  ASSERT_THAT(Decode("{\"\xE2\x84\xAA\":\"x\"}", [&](Value& r) { return ReadFields<Kelvin>(r, out, kFields); }),
              IsOk());
  EXPECT_EQ(out.k, "x");
}

TEST(JsonWriterTest, EscapesStrings) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {"plain text", R"("plain text")"},
      {"<a href='x'>&</a>", R"("\u003ca href='x'\u003e\u0026\u003c/a\u003e")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xff"
       "b\xC3",
       R"("a\ufffdb\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three bad bytes
      {"\xC0\x80", R"("\ufffd\ufffd")"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    std::string out;
    AppendQuoted(out, row.in);
    EXPECT_EQ(out, row.want);
    // The output must stay on one line whatever the input holds.
    EXPECT_EQ(out.find('\n'), std::string::npos);
  }
}

// No call here asks for a comma or colon, so the expected text shows where the writer adds them:
// none after an opening bracket, one before {} and [] in the list, and one before the key that
// follows the closed list.
TEST(JsonWriterTest, WritesCompactStructures) {
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("v");
  w.String("0.3");
  w.Key("n");
  w.Int(-12);
  w.Key("u");
  w.Uint(4294967295u);
  w.Key("list");
  w.BeginArray();
  w.BeginObject();
  w.Key("b");
  w.Bool(true);
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("e");
  w.Bool(false);
  w.EndObject();
  EXPECT_EQ(out, R"({"v":"0.3","n":-12,"u":4294967295,"list":[{"b":true},{},[]],"e":false})");
  EXPECT_THAT(Validate(out), IsOk());
}

// Members encoded by another writer join an object as if written there: a comma before them only
// after a member, none when there are none.
TEST(JsonWriterTest, WritesMembersEncodedElsewhere) {
  std::string members;
  Writer other(members);
  other.BeginObject();
  other.Key("a");
  other.Int(1);
  other.Key("b");
  other.String("<");
  // The other object is deliberately left open, so dropping its first byte leaves just the
  // members, with no brace at either end.
  const std::string_view encoded = std::string_view(members).substr(1);
  static const struct {
    std::string_view add;
    std::string_view want;
  } kRows[] = {
      {R"("a":1,"b":"\u003c")", R"([{"a":1,"b":"\u003c"},{"p":"x","a":1,"b":"\u003c"}])"},
      {"", R"([{},{"p":"x"}])"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.want);
    std::string out;
    Writer w(out);
    w.BeginArray();
    w.BeginObject();
    // First use: the object is still empty, so no comma may come before the members. The second
    // object below already has p and needs one.
    w.Members(row.add);
    w.EndObject();
    w.BeginObject();
    w.Key("p");
    w.String("x");
    w.Members(row.add);
    w.EndObject();
    w.EndArray();
    EXPECT_EQ(out, row.want);
    EXPECT_THAT(Validate(out), IsOk());
  }
  // Ties the literal in the first row to what a Writer really produces, so the table cannot drift
  // from it.
  EXPECT_EQ(encoded, kRows[0].add);
}

TEST(JsonRoundTripTest, WriterOutputReadsBack) {
  static const std::string_view kTexts[] = {"", "x", "<>&", "\xE2\x80\xA8", "\x01\n", "\xF0\x9F\x98\x80", "a\xff"};
  for (const auto& text : kTexts) {
    SCOPED_TRACE(text);
    std::string json;
    AppendQuoted(json, text);
    std::string back;
    ASSERT_THAT(Decode(json, [&](Value& v) { return v.ReadString(back); }), IsOk());
    std::string want(text);
    // The one text that does not come back unchanged: the writer replaces the bad byte, and the
    // reader then decodes that escape to U+FFFD.
    if (text == "a\xff") want = "a\xEF\xBF\xBD";
    EXPECT_EQ(back, want);
  }
}

}  // namespace
}  // namespace velmor::json
