// The lenient reader against RapidJSON's DOM parse on a realistic large hook payload.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <array>
#include <string>

#include "internal/json/reader.h"
#include "internal/json/writer.h"

namespace velmor::json {
namespace {

// A PostToolUse payload of about 2 MiB whose bulk is a tool_response full of escapes, as a
// command's captured output is: quotes, backslashes, tabs, line feeds and some non-ASCII text.
std::string MakePayload() {
  // The loop below fills this with raw text, and the writer escapes it only when it goes out as
  // stdout.
  std::string output;
  static const std::string_view kLines[] = {
      "src/main.cpp:12:5: error: expected ';' after \"return\"\n",
      "\tC:\\Users\\dev\\project\\build\\obj\\main.o: caf\xC3\xA9 \xE2\x9C\x93 <done> & more\n",
      "    {\"key\": [1, 2, 3], \"path\": \"a/b/c\"}\n",
  };
  for (std::size_t i = 0; output.size() < 1900 * 1024; ++i) output += kLines[i % 3];
  std::string out;
  Writer w(out);
  w.BeginObject();
  w.Key("session_id");
  w.String("4f1c2a7e-8d3b-4c55-9a61-0b2e7f3d9c10");
  w.Key("transcript_path");
  w.String("C:\\Users\\dev\\.agent\\projects\\p\\4f1c2a7e.jsonl");
  w.Key("cwd");
  w.String("C:\\Users\\dev\\project");
  w.Key("hook_event_name");
  w.String("PostToolUse");
  w.Key("tool_name");
  w.String("Bash");
  w.Key("tool_input");
  w.BeginObject();
  w.Key("command");
  w.String("cmake --build build && ctest --output-on-failure");
  w.Key("description");
  w.String("Build and test");
  w.EndObject();
  w.Key("tool_response");
  w.BeginObject();
  w.Key("stdout");
  w.String(output);
  w.Key("stderr");
  w.String("");
  w.Key("interrupted");
  w.Bool(false);
  w.EndObject();
  w.EndObject();
  return out;
}

// Built on the first call and kept for the whole run, so both benchmarks parse identical bytes.
// They call this before their timed loops, which keeps the building out of the measurement.
const std::string& Payload() {
  static const std::string kPayload = MakePayload();
  return kPayload;
}

// tool_input is a view into the payload, which stays valid here because the payload is a static
// that is never changed.
struct Hook {
  std::string tool_name;
  std::string cwd;
  std::string hook_event_name;
  std::string_view tool_input;
};

// The table has no entry for tool_response, so nearly all of the input is checked and skipped
// rather than decoded into a string.
void BM_LenientDecode(benchmark::State& state) {
  static constexpr std::array<Field<Hook>, 4> kFields = {{
      {"tool_name", [](Value& v, Hook& o) { return v.ReadString(o.tool_name); }},
      {"cwd", [](Value& v, Hook& o) { return v.ReadString(o.cwd); }},
      {"hook_event_name", [](Value& v, Hook& o) { return v.ReadString(o.hook_event_name); }},
      {"tool_input", [](Value& v, Hook& o) { return v.ReadRaw(o.tool_input); }},
  }};
  const std::string& payload = Payload();
  for (auto _ : state) {
    // A new Hook per iteration means no fields carry over from the one before.
    Hook hook;
    const Status s = Decode(payload, [&](Value& root) { return ReadFields<Hook>(root, hook, kFields); });
    if (!s) state.SkipWithError(s.error().Message().c_str());
    benchmark::DoNotOptimize(hook);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_LenientDecode);

// Builds a tree of the entire document, with the large stdout decoded as well, so it does more
// work than the four-field read above. Creating and freeing the Document falls inside the timed
// loop.
void BM_RapidJsonDom(benchmark::State& state) {
  const std::string& payload = Payload();
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse(payload.data(), payload.size());
    if (doc.HasParseError()) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_RapidJsonDom);

}  // namespace
}  // namespace velmor::json
