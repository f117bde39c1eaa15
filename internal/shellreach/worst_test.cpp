// The worst shapes a command of the longest text read can take, each answered within what the
// analysis may hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"
#include "internal/shellreach/shellreach_internal.h"
#include "internal/shellreach/worst_shapes.h"

namespace velmor::shellreach {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Target Cwd(std::string p) { return {std::move(p), Kind::kCwd}; }

TEST(WorstShapesTest, HeldDirectoryTextStaysBounded) {
  const std::string pushd_rest = worst::PushdSubshells("ls");
  const std::string pushd_dir = worst::LongDirOf(pushd_rest, kMaxCommandBytes);
  const std::string nested_rest = worst::NestedPushdSubshells(5, "ls");
  const std::string nested_dir = worst::LongDirOf(nested_rest, kMaxCommandBytes);
  const std::string fresh_rest = worst::FreshPushes("ls");
  const std::string fresh_dir = worst::LongDirOf(fresh_rest, kMaxCommandBytes);
  const struct {
    std::string_view name;
    Flavor flavor;
    std::string cmd;
    std::vector<Target> want;
    std::size_t max_held;  // bytes of directory text held at the peak
  } k_rows[] = {
      // One directory, saved by every pushd and subshell level: held once.
      {"pushd and subshells",
       Flavor::kPosix,
       worst::CdLongThen(pushd_rest, kMaxCommandBytes),
       {Cwd(pushd_dir)},
       pushd_dir.size() + 2},
      {"pushd and subshells, PowerShell",
       Flavor::kPowerShell,
       worst::CdLongThen(pushd_rest, kMaxCommandBytes),
       {Cwd(pushd_dir)},
       pushd_dir.size() + 2},
      // The same in each of five nested shells, the outer ones waiting for the inner.
      {"five nested shells",
       Flavor::kPosix,
       worst::CdLongThen(nested_rest, kMaxCommandBytes),
       {Cwd(nested_dir)},
       nested_dir.size() + 2},
      // A fresh copy of the long directory per pushd on every level spends the budget; from there
      // on the directory is undetermined, so the last command records nothing.
      {"fresh copies on every level",
       Flavor::kPosix,
       worst::CdLongThen(fresh_rest, kMaxCommandBytes),
       {Cwd(fresh_dir), Cwd(fresh_dir + "/a")},
       kMaxHeldBytes},
      {"thousands of named parameters",
       Flavor::kPowerShell,
       worst::PsNamedParameters(kMaxCommandBytes, "/x"),
       {Cwd("/x")},
       kMaxCommandBytes},
      // Reading ahead for a done spends the body budget once; later headers read nothing ahead.
      {"loop headers without done", Flavor::kPosix, worst::LoopsWithoutDone(kMaxCommandBytes), {}, 2},
      // The value is held once; its expansions past the budget stay as written, undetermined.
      {"a long value named often",
       Flavor::kPosix,
       worst::LongValueNamedOften(kMaxCommandBytes),
       {},
       kMaxCommandBytes / 2 + 2},
      // Past the body budget the rest of the loop is not followed, and the directory is unknown.
      {"thousands of runs of a tiny body",
       Flavor::kPosix,
       worst::TinyLoopRuns(kMaxCommandBytes, "cd X"),
       {Cwd("/w")},
       8},
      // xargs makes its runs' words within the expansion budget; past it only that xargs ran is known.
      {"xargs -I: one long line in many places",
       Flavor::kPosix,
       worst::XargsLongLineOften(kMaxCommandBytes),
       {Cwd("/w")},
       8},
  };
  for (const auto& row : k_rows) {
    SCOPED_TRACE(row.name);
    ASSERT_LE(row.cmd.size(), kMaxCommandBytes);
    const Input in{
        .command = row.cmd, .base = "/w", .home = "/home/u", .flavor = row.flavor, .os = filepath::Os::kPosix};
    std::vector<Target> out;
    const HeldBytes held = Analyse(in, out);
    EXPECT_THAT(out, ElementsAreArray(row.want));
    EXPECT_LE(held.peak, row.max_held);
  }
}

// A directory that would take the held text past its budget is not kept: the cd is recorded, and
// the directory after it is undetermined until one that fits.
TEST(WorstShapesTest, ChdirPastTheBudget) {
  const Input in{.base = "/w", .os = filepath::Os::kPosix};
  std::vector<Target> out;
  Interpreter sh(in, out);
  const std::string big = worst::LongDir(kMaxHeldBytes / 3);
  sh.Chdir(big);
  sh.Push();
  sh.Chdir(big + "/a");
  // Compared, not printed: a failure would print a third of a megabyte.
  EXPECT_TRUE(sh.Cwd() == big + "/a");
  sh.Push();
  sh.Chdir(big + "/b");
  EXPECT_TRUE(sh.Cwd().empty());
  sh.Chdir("/x");
  EXPECT_EQ(sh.Cwd(), "/x");
  EXPECT_TRUE(out == std::vector<Target>({Cwd(big), Cwd(big + "/a"), Cwd(big + "/b"), Cwd("/x")}));
  EXPECT_LE(sh.Held().peak, kMaxHeldBytes);
  // Once nothing holds them, their bytes are free again.
  sh.Pop();
  sh.Pop();
  sh.Chdir("/y");
  sh.Chdir("/z");
  EXPECT_EQ(sh.Held().now, std::string_view("/y/z").size());
}

TEST(PsArgsTest, ThousandsOfNamedParameters) {
  std::vector<std::string> words;
  for (int i = 0; i < 5000; ++i) {
    words.push_back("-p" + std::to_string(i));
    words.push_back("v");
  }
  for (const char* w : {"-Path", "/x", "pos", "-PATH:/y", "-Force", "-Destination", "d"}) words.emplace_back(w);
  const std::vector<std::string_view> views(words.begin(), words.end());
  const PsArgList a = PsArgs(views);
  EXPECT_EQ(a.get("path"), "/y");
  EXPECT_EQ(a.get("destination"), "d");
  EXPECT_EQ(a.get("p17"), "");
  EXPECT_THAT(a.positional, ElementsAre("pos"));
  // Names no handler reads are not kept, so no name is searched for among thousands.
  EXPECT_EQ(a.named.size(), 2u);
}

}  // namespace
}  // namespace velmor::shellreach
