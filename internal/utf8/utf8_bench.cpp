// Validation speed on ASCII-heavy text, the common case, and on text with many multi-byte runes.
#include <benchmark/benchmark.h>

#include <string>

#include "internal/utf8/utf8.h"

namespace velmor::utf8 {
namespace {

// Appends whole units until at least the given number of bytes is reached, so the result may run
// over but never ends inside a multi-byte character. The unit must not be empty, or the loop would
// not end.
std::string Repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// With no high bit set anywhere, Valid moves through nearly the whole mebibyte in eight-byte
// steps.
void BM_ValidAscii(benchmark::State& state) {
  const std::string s = Repeat("src/main.cpp:12:5: error: expected ';' after return\n", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Valid(s));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_ValidAscii);

// Runes of two, three and four bytes break up the ASCII, so many eight-byte checks fail and Valid
// goes on through Decode.
void BM_ValidMixed(benchmark::State& state) {
  const std::string s = Repeat("caf\u00E9 \u2713 \u041F\u0440\u043E\u0435\u043A\u0442 \U0001F600 done\n", 1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(Valid(s));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(s.size()));
}
BENCHMARK(BM_ValidMixed);

}  // namespace
}  // namespace velmor::utf8
