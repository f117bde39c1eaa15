// Case-insensitive comparison and lower-casing on member names and Windows paths.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/unicase/unicase.h"

namespace velmor::unicase {
namespace {

// The strings differ only in case, so EqualFold never stops early, and with ASCII on both sides
// each pair of bytes takes the branch that does not decode.
void BM_EqualFoldAscii(benchmark::State& state) {
  const std::string a = "C:\\Users\\Dev\\Project\\Build\\Obj\\Main.o";
  const std::string b = "c:\\users\\dev\\project\\build\\obj\\main.O";
  for (auto _ : state) benchmark::DoNotOptimize(EqualFold(a, b));
  // Only the bytes of a are counted although b is read too, so the rate is per compared string,
  // not per byte read.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_EqualFoldAscii);

// Each non-ASCII pair is decoded and, as the cases differ, folded through the range table, while
// the ASCII part keeps to the short branch.
void BM_EqualFoldNonAscii(benchmark::State& state) {
  const std::string a =
      "C:\\Users\\J\u00D6RG\\\u041F\u0420\u041E\u0415\u041A\u0422\\\u03A3\u03A7\u0395\u0394\u0399\u039F";
  const std::string b =
      "c:\\users\\j\u00F6rg\\\u043F\u0440\u043E\u0435\u043A\u0442\\\u03C3\u03C7\u03B5\u03B4\u03B9\u03BF";
  for (auto _ : state) benchmark::DoNotOptimize(EqualFold(a, b));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(a.size()));
}
BENCHMARK(BM_EqualFoldNonAscii);

// The time includes building the result string. Each letter here keeps its encoded length when
// lowered, so the initial reserve is enough.
void BM_ToLowerNonAscii(benchmark::State& state) {
  const std::string s =
      "C:\\Users\\J\u00D6RG\\\u041F\u0420\u041E\u0415\u041A\u0422\\\u03A3\u03A7\u0395\u0394\u0399\u039F";
  for (auto _ : state) benchmark::DoNotOptimize(ToLower(s));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_ToLowerNonAscii);

}  // namespace
}  // namespace velmor::unicase
