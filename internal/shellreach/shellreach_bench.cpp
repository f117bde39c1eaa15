#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"
#include "internal/shellreach/worst_shapes.h"

namespace velmor::shellreach {
namespace {

// What an agent's longer command lines look like: cd chains, subshells, nested shells, quoting,
// substitutions and redirections. It names fewer than 16 paths, so the scan runs to the end.
constexpr std::string_view kMix =
    "cd /srv/app && make -C build all > build.log 2>&1\n"
    "(cd sub && git status --short) | tee -a \"status log.txt\"\n"
    "if [ -d out ]; then echo \"done: $(date +%s)\" >> out/log; fi\n"
    "bash -lc 'cd /srv/app && npm --prefix web install' 2>/dev/null\n"
    "cd ~/src; git -C /srv/repo log --oneline -n 5 | grep 'fix(core)' > /dev/null\n"
    "sed -i.bak -e 's/a/b/' config.txt; FOO=1 timeout 30 ./run.sh --flag=\"a b\"; cd - >/dev/null\n";

std::string CommandOf(std::size_t size) {
  std::string cmd;
  while (cmd.size() < size) cmd += kMix;
  cmd.resize(size);
  return cmd;
}

void BM_PathsTouched(benchmark::State& state) {
  const Input in{.command = CommandOf(static_cast<std::size_t>(state.range(0))),
                 .base = "/w",
                 .home = "/home/u",
                 .os = filepath::Os::kPosix};
  if (PathsTouched(in).size() >= 16) {
    state.SkipWithError("the mix fills the target list; the scan would stop early");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PathsTouched(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PathsTouched)->Arg(1 << 10)->Arg(8 << 10)->Arg(64 << 10);

// The worst a command can do to path resolution: a cd into a directory as long as half the text,
// then as many short relative redirections as fit. Each must cost its own length, not the
// directory's, or this takes seconds.
void BM_PathsTouchedLongDirectory(benchmark::State& state) {
  const bool windows = state.range(0) != 0;
  std::string dir = windows ? "C:" : "";
  while (dir.size() < (32 << 10)) dir += windows ? "\\dddddddd" : "/dddddddd";
  std::string cmd = "cd " + dir + "\n";
  while (cmd.size() < (64 << 10) - 4) cmd += " >a";
  const Input in{.command = cmd,
                 .base = windows ? "C:\\w" : "/w",
                 .home = "",
                 .os = windows ? filepath::Os::kWindows : filepath::Os::kPosix};
  for (auto _ : state) benchmark::DoNotOptimize(PathsTouched(in));
}
BENCHMARK(BM_PathsTouchedLongDirectory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The shapes whose nesting, not text, used to decide the cost, each 64 KiB: every pushd slot and
// subshell level holding one long directory (0), the same in five nested shells (1), a fresh copy
// per pushd on every level (2), thousands of named PowerShell parameters (3), loop headers without
// done (4), a long value named thousands of times (5), and thousands of runs of a tiny loop body (6).
void BM_PathsTouchedWorstShape(benchmark::State& state) {
  constexpr std::size_t kSize = 64 << 10;
  Input in{.base = "/w", .home = "/home/u", .os = filepath::Os::kPosix};
  switch (state.range(0)) {
    case 0:
      in.command = worst::CdLongThen(worst::PushdSubshells("ls"), kSize);
      break;
    case 1:
      in.command = worst::CdLongThen(worst::NestedPushdSubshells(5, "ls"), kSize);
      break;
    case 2:
      in.command = worst::CdLongThen(worst::FreshPushes("ls"), kSize);
      break;
    case 3:
      in.command = worst::PsNamedParameters(kSize, "/x");
      in.flavor = Flavor::kPowerShell;
      break;
    case 4:
      in.command = worst::LoopsWithoutDone(kSize);
      break;
    case 5:
      in.command = worst::LongValueNamedOften(kSize);
      break;
    default:
      in.command = worst::TinyLoopRuns(kSize, "cd X");
      break;
  }
  for (auto _ : state) benchmark::DoNotOptimize(PathsTouched(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.command.size()));
}
BENCHMARK(BM_PathsTouchedWorstShape)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor::shellreach
