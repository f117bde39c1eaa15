/*
 * Times StampFor from two directories below a worktree root when the branch is found only by
 * searching packed-refs. The fixture is built once outside the timed loop, and each iteration
 * checks the commit, so a failed lookup reports an error instead of a flattering time.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "internal/gitmeta/gitmeta.h"
#include "internal/gitmeta/gitmeta_testing.h"

namespace velmor::gitmeta {
namespace {

using namespace testing_helpers;

// A repository whose current branch lives only in a sorted packed-refs file of 100,000 references.
void BM_StampForPackedBranch(benchmark::State& state) {
  TempDir dir;
  std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
  // Zero-padded numbers make the order of writing the byte order, which the header's "sorted"
  // promises.
  for (int i = 0; i < 100000; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%s refs/heads/branch-%06d\n", kSha1.data(), i);
    packed += line;
  }
  dir.Write("repo/.git/packed-refs", packed);
  dir.Write("repo/.git/HEAD", "ref: refs/heads/branch-077777\n");
  dir.Mkdir("repo/.git/refs/heads");
  dir.Mkdir("repo/src/deep");
  const std::string start = dir.Str("repo/src/deep");
  for (auto _ : state) {
    StampResult got = StampFor(start);
    benchmark::DoNotOptimize(got);
    if (!got.stamp || got.stamp->commit_sha != kSha1) state.SkipWithError("branch not found");
  }
  state.counters["packed_bytes"] = static_cast<double>(packed.size());
}
BENCHMARK(BM_StampForPackedBranch);

}  // namespace
}  // namespace velmor::gitmeta
