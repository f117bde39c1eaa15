/*
 * Measures checksum throughput on buffers of up to three sizes, next to ISA-L and to single paths
 * called directly. Each benchmark hands Run a callable that takes bytes to a finished checksum.
 * Run fills a buffer, compares one result with Checksum, and only then starts the timed loop.
 */
#include <benchmark/benchmark.h>
#include <isa-l/crc.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "internal/crc32c/crc32c.h"
#include "internal/crc32c/crc32c_internal.h"

namespace velmor::crc32c {
namespace {

std::string RandomBytes(std::size_t size) {
  // The fixed seed gives each run the same bytes, so timings can be compared.
  std::mt19937_64 generator(1);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Runs `checksum` (bytes to finished CRC-32C) after checking that it agrees with Checksum.
template <class Checksummer>
void Run(benchmark::State& state, std::size_t size, Checksummer checksum) {
  // Not const, because the ISA-L callable needs a pointer to mutable bytes.
  std::string bytes = RandomBytes(size);
  if (checksum(bytes) != Checksum(bytes)) {
    state.SkipWithError("disagrees with Checksum");
    return;
  }
  // DoNotOptimize keeps the compiler from dropping a result that nothing reads.
  for (auto _ : state) benchmark::DoNotOptimize(checksum(bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_Crc32c(benchmark::State& state, std::size_t size) {
  Run(state, size, [](const std::string& bytes) { return Checksum(bytes); });
}

// ISA-L works on the raw register: start from all ones and complement the result ourselves.
void BM_IsalCrc32Iscsi(benchmark::State& state, std::size_t size) {
  Run(state, size, [](std::string& bytes) {
    return ~crc32_iscsi(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), ~0u);
  });
}

void BM_Crc32cSse42(benchmark::State& state, std::size_t size) {
  // Has to come before Run, whose first check would already execute the instructions this CPU may
  // lack.
  if (!detail::Sse42Usable()) {
    state.SkipWithError("this CPU lacks SSE4.2 or PCLMULQDQ");
    return;
  }
  Run(state, size, [](const std::string& bytes) { return ~detail::ExtendSse42(~0u, bytes); });
}

void BM_Crc32cTable(benchmark::State& state, std::size_t size) {
  Run(state, size, [](const std::string& bytes) { return ~detail::ExtendTable(~0u, bytes); });
}

// BM_Crc32c times whichever path Extend picked on this CPU, so its figures can match those of a
// direct path below.
BENCHMARK_CAPTURE(BM_Crc32c, 64B, 64);
BENCHMARK_CAPTURE(BM_Crc32c, 4KiB, 4 << 10);
BENCHMARK_CAPTURE(BM_Crc32c, 8MiB, 8 << 20);
BENCHMARK_CAPTURE(BM_IsalCrc32Iscsi, 64B, 64);
BENCHMARK_CAPTURE(BM_IsalCrc32Iscsi, 4KiB, 4 << 10);
BENCHMARK_CAPTURE(BM_IsalCrc32Iscsi, 8MiB, 8 << 20);
BENCHMARK_CAPTURE(BM_Crc32cSse42, 4KiB, 4 << 10);
BENCHMARK_CAPTURE(BM_Crc32cSse42, 8MiB, 8 << 20);
BENCHMARK_CAPTURE(BM_Crc32cTable, 8MiB, 8 << 20);

}  // namespace
}  // namespace velmor::crc32c
