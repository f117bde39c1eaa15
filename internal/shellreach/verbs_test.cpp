/*
 * Checks, through tables of command lines, how a shell command is broken down and which paths it
 * is expected to touch. Two tests call StripPrefixes and HandlerFor directly on words already
 * split out; the others pass a whole command line to PathsTouched and compare the ordered list of
 * targets it returns. ExpectRows and ExpectWindowsPS fix the starting directory, the home
 * directory and the path rules, while the row supplies the command and the wanted targets. A fresh
 * Input is built for every command line, so a cd in one row has no effect on the next.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"
#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

using ::testing::ElementsAreArray;

constexpr Flavor kPosix = Flavor::kPosix;
constexpr Flavor kPS = Flavor::kPowerShell;

// The four builders tag a path with its kind. In the rows below, Cwd is a directory a command runs
// in or moves to, Wd one named by a tool's own option such as make -C, Wr a path written or
// removed, and Cr a repository directory git makes. No expected list names the same path twice.
Target Cwd(std::string p) { return {std::move(p), Kind::kCwd}; }
Target Wd(std::string p) { return {std::move(p), Kind::kWorkdir}; }
Target Wr(std::string p) { return {std::move(p), Kind::kWrite}; }
Target Cr(std::string p) { return {std::move(p), Kind::kCreate}; }

// Splits on single spaces without knowing quotes, so it suits only rows whose words contain no
// blanks. The views point into the caller's text, which must outlive the result; the callers here
// pass string literals.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    // find returns npos when no space is left; taking the smaller value turns that into the end of
    // the text, so the last word is kept.
    const std::size_t end = std::min(s.find(' '), s.size());
    // Length zero means a leading or repeated space. For "a  b" the passes see lengths 1, 0 and 1,
    // and the middle one adds nothing.
    if (end > 0) out.push_back(s.substr(0, end));
    // Skips the word and its space. The cap matters for the last word, where end + 1 would run
    // past the end and remove_prefix would be undefined.
    s.remove_prefix(std::min(end + 1, s.size()));
  }
  return out;
}

// The flavor is that of the outermost shell; a nested bash or pwsh in the command may be read in
// another one.
struct Row {
  Flavor flavor;
  std::string_view cmd;
  std::vector<Target> want;
};

// Base /w, home /home/u, POSIX path rules.
void ExpectRows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    // All rows fail at the same EXPECT line, so the trace names the flavor and the command. It
    // lasts for one pass of the loop.
    SCOPED_TRACE(testing::Message() << (row.flavor == kPS ? "PowerShell: " : "POSIX: ") << row.cmd);
    // The path rules stay POSIX even for PowerShell rows, since flavor and os are separate inputs.
    // That is why "sl sub" is expected to give /w/sub.
    const Input in{.command = std::string(row.cmd),
                   .base = "/w",
                   .home = "/home/u",
                   .flavor = row.flavor,
                   .os = filepath::Os::kPosix};
    // Order and length both count, and an empty want demands an empty result. EXPECT rather than
    // ASSERT lets the remaining rows run after a mismatch.
    EXPECT_THAT(PathsTouched(in), ElementsAreArray(row.want));
  }
}

// A wrapper has to be skipped together with its option values and operands: in "timeout -s KILL 30
// make", -s takes KILL, 30 is the duration, and make remains. Wrappers stack, as in "nice -n 5
// nohup time make". Matching is case-sensitive in POSIX, so "Sudo make" stays whole. In PowerShell
// a separate & is dropped, but "&git" is one word and FOO=1 is no assignment, so both stay.
TEST(StripPrefixesTest, DropsWrappersKeywordsAssignments) {
  static const struct {
    Flavor flavor;
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {kPosix, "FOO=1 BAR=2 make", "make"},
      {kPosix, "sudo -u root make -C /srv", "make -C /srv"},
      {kPosix, "env -u X FOO=1 /usr/bin/make", "/usr/bin/make"},
      {kPosix, "timeout 30 make -C a", "make -C a"},
      {kPosix, "timeout -s KILL 30 make", "make"},
      {kPosix, "nice -n 5 nohup time make", "make"},
      {kPosix, "xargs -I {} -P 4 rm {}", "rm {}"},
      {kPosix, "if ! cd sub", "cd sub"},
      {kPosix, "then { while until do elif else make", "make"},
      {kPosix, "_A1=x a=b=c A=", ""},
      // Not assignments: a leading digit, a byte outside the name set, nothing before "=".
      {kPosix, "1A=x make", "1A=x make"},
      {kPosix, "a-b=c make", "a-b=c make"},
      {kPosix, "=x make", "=x make"},
      {kPosix, "sudo -u", ""},
      {kPosix, "timeout", ""},
      {kPosix, "Sudo make", "Sudo make"},
      {kPS, "& & git status", "git status"},
      {kPS, "FOO=1 sudo make", "FOO=1 sudo make"},
      {kPS, "&git", "&git"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    const std::vector<std::string_view> ws = Split(row.in);
    const Words got = StripPrefixes(ws, row.flavor);
    // The wanted text goes through Split too, so an empty want becomes an empty list: "sudo -u",
    // which ends before its value, must leave no word at all.
    EXPECT_THAT(std::vector<std::string_view>(got.begin(), got.end()), ElementsAreArray(Split(row.want)));
  }
}

// Each name gets the handler of its canonical spelling; an empty canonical name means none.
TEST(HandlerForTest, NormalisesTheCommandWord) {
  // The directory part and an .exe ending are cut before the lookup, with either slash as
  // separator. In POSIX the ending matches in any case but the name does not, so "git.EXE" is
  // found and "Git.exe" is not; PowerShell folds both. Names left empty, as by ".exe" or
  // "/usr/bin/", have no handler. A closing brace shares the handler of export.
  static const struct {
    Flavor flavor;
    std::string_view name;
    std::string_view canonical;
  } kRows[] = {
      {kPosix, "/usr/bin/git", "git"},
      {kPosix, "C:\\Git\\cmd\\git.exe", "git"},
      {kPosix, "git.EXE", "git"},
      {kPosix, "Git.exe", ""},
      {kPosix, "GIT", ""},
      {kPS, "Git.exe", "git"},
      {kPS, "C:/Program Files/Git/cmd/GIT.EXE", "git"},
      {kPosix, ".exe", ""},
      {kPosix, "/bin/bash", "bash"},
      {kPosix, "zsh.exe", "zsh"},
      {kPS, "BASH.EXE", "bash"},
      {kPS, "Set-Location", "cd"},
      {kPS, "SL", "cd"},
      {kPosix, "Set-Location", ""},
      {kPosix, "sl", ""},
      {kPS, "Push-Location", "pushd"},
      {kPosix, "/usr/local/bin/go", "go"},
      {kPS, "Go.exe", "go"},
      {kPosix, "Go", ""},
      {kPS, "GradleW.exe", "gradlew"},
      {kPosix, "gmake", "make"},
      {kPS, "gmake", ""},
      {kPosix, "}", "export"},
      {kPS, "export", ""},
      {kPosix, "ls", ""},
      {kPosix, "", ""},
      {kPosix, "/usr/bin/", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << (row.flavor == kPS ? "PowerShell: " : "POSIX: ") << row.name);
    // The names are looked up in the row's own flavor, so a spelling can be known in one and not
    // in the other: gmake has a handler in POSIX and none in PowerShell.
    if (row.canonical.empty()) {
      EXPECT_EQ(HandlerFor(row.name, row.flavor), nullptr);
      continue;
    }
    const Handler want = HandlerFor(row.canonical, row.flavor);
    // Without this check a canonical name that is itself unknown would give null on both sides,
    // and the comparison below would pass without proving anything.
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(HandlerFor(row.name, row.flavor), want);
  }
  // The table only compares lookups with each other; this ties one name to an actual function.
  EXPECT_EQ(HandlerFor("git", kPosix), &GitCmd);
  // cd must differ by flavor, because the two take different arguments: -Path and -LiteralPath
  // belong to PowerShell, while -P and -L belong to POSIX.
  EXPECT_NE(HandlerFor("cd", kPosix), HandlerFor("cd", kPS));
}

TEST(VerbsTest, WrappersAndKeywords) {
  // Keywords are stripped but the commands after them still act in order: in "if cd sub; then
  // make; fi" the cd moves to /w/sub and make runs there, which gives one entry. Builtins such as
  // export, set and source add no target, not even the starting directory.
  static const Row kRows[] = {
      {kPosix, "sudo -u root make -C /srv", {Wd("/srv")}},
      {kPosix, "FOO=1 BAR=2 make", {Cwd("/w")}},
      {kPosix, "env -u X FOO=1 /usr/bin/make", {Cwd("/w")}},
      {kPosix, "timeout 30 make -C a", {Wd("/w/a")}},
      {kPosix, "timeout -s KILL 30 make -C a", {Wd("/w/a")}},
      {kPosix, "if cd sub; then make; fi", {Cwd("/w/sub")}},
      {kPosix, "while true; do git -C /r pull; done", {Wd("/r")}},
      {kPosix, "export A=1; unset B; set -e; source env.sh; . ./env.sh; true; :", {}},
      {kPS, ". ./profile.ps1", {}},
  };
  ExpectRows(kRows);
}

// Each wrapper reads its own options: which take a value, which name the directory it runs in.
TEST(VerbsTest, WrapperOptions) {
  // Directories chain from the outside in: "env -C /a env -C b make" resolves b against /a, and
  // only the final /a/b is listed. A redirection is opened by the outer shell before env moves, so
  // "env -Csub -u X A=1 make > log" runs in /w/sub but writes /w/log. An unexpanded variable, as
  // in "env -C $D make", leaves the directory unknown, and nothing is reported rather than a wrong
  // guess.
  static const Row kRows[] = {
      {kPosix, "env -C sub make", {Cwd("/w/sub")}},
      {kPosix, "env --chdir=/srv make; ls", {Cwd("/srv"), Cwd("/w")}},
      {kPosix, "env -Csub -u X A=1 make > log", {Cwd("/w/sub"), Wr("/w/log")}},
      {kPosix, "env -C /a env -C b make", {Cwd("/a/b")}},
      {kPosix, "env -C $D make", {}},
      {kPosix, "env -i -- make -C a", {Wd("/w/a")}},
      {kPosix, "timeout -k 5 30 make -C a", {Wd("/w/a")}},
      {kPosix, "timeout --kill-after=5 --signal KILL 30 make -C a", {Wd("/w/a")}},
      {kPosix, "timeout -sKILL 30 make -C a", {Wd("/w/a")}},
      {kPosix, "sudo -s make -C a", {Wd("/w/a")}},
      {kPosix, "sudo -u root -- make -C a", {Wd("/w/a")}},
      {kPosix, "sudo -E -u root make -C a", {Wd("/w/a")}},
      {kPosix, "sudo -D /srv make", {Cwd("/srv")}},
      {kPosix, "sudo --user=root --chdir /srv make", {Cwd("/srv")}},
      {kPosix, "nice -n 10 make -C a", {Wd("/w/a")}},
      {kPosix, "nice -10 make -C a", {Wd("/w/a")}},
      {kPosix, "nice --adjustment 3 ionice make -C a", {Cwd("/w")}},
      {kPosix, "stdbuf -oL -e 0 make -C a", {Wd("/w/a")}},
      {kPosix, "xargs -n 1 -P4 make -C a", {Wd("/w/a")}},
      // The command is only looked up.
      {kPosix, "command -v make; command -V git; ls", {Cwd("/w")}},
      {kPosix, "command -p make -C a", {Wd("/w/a")}},
      // A builtin run through command or builtin moves the shell; another process cannot.
      {kPosix, "command cd /x; ls", {Cwd("/x")}},
      {kPosix, "builtin cd /x; ls", {Cwd("/x")}},
      {kPosix, "sudo cd /x; ls", {Cwd("/x"), Cwd("/w")}},
      {kPosix, "env -C /x cd y; ls", {Cwd("/x/y"), Cwd("/w")}},
      // exec replaces the shell: what follows never runs, unless the exec itself might not.
      {kPosix, "exec make -C a; cd /x; ls", {Wd("/w/a")}},
      {kPosix, "(exec make); ls", {Cwd("/w")}},
      {kPosix, "true && exec make; cd /x", {Cwd("/w"), Cwd("/x")}},
      {kPosix, "exec make | cat; cd /x", {Cwd("/w"), Cwd("/x")}},
      {kPosix, "if true; then exec make; fi; cd /x", {Cwd("/w"), Cwd("/x")}},
      {kPosix, "exec > log; cd /x", {Wr("/w/log"), Cwd("/x")}},
  };
  // The ionice row shows what happens at a word that is not stripped: nice drops --adjustment and
  // its value 3, ionice then counts as the command, and the -C after it is not read as a make
  // option, so just /w is expected.
  ExpectRows(kRows);
}

TEST(VerbsTest, NestedShells) {
  // Option letters claim words from left to right: in "bash -eOo extglob pipefail -c 'cd /x'" O
  // takes extglob and o takes pipefail, and in "bash -oc pipefail 'cd /x'" the string comes after
  // pipefail. A child's cd ends with the child, so make after "bash -c 'cd /x'" is back in /w. An
  // empty command string yields nothing, while a missing one still yields the starting directory.
  static const Row kRows[] = {
      {kPosix, "bash -lc 'cd /x && make'", {Cwd("/x")}},
      {kPosix, "bash -o pipefail -c 'cd /x && make'", {Cwd("/x")}},
      {kPosix, "bash +O extglob --norc -e -c 'cd /x'", {Cwd("/x")}},
      {kPosix, "bash --rcfile rc -ic 'cd /x'", {Cwd("/x")}},
      {kPosix, "sh -c \"cd \\\"/a b\\\" && echo > f\"", {Cwd("/a b"), Wr("/a b/f")}},
      {kPosix, "bash -c 'cd /x'; make", {Cwd("/x"), Cwd("/w")}},
      {kPosix, "/bin/zsh -c 'bash -c \"cd /x\"; cd /y'", {Cwd("/x"), Cwd("/y")}},
      {kPosix, "bash build.sh", {Cwd("/w")}},
      {kPosix, "bash -x build.sh 'cd /x'", {Cwd("/w")}},
      {kPosix, "bash -c", {Cwd("/w")}},
      {kPosix, "bash -c ''", {}},
      {kPosix, "bash --command 'cd /x'", {Cwd("/w")}},
      // In a cluster every o or O takes the next word, and a c means a command string.
      {kPosix, "bash -euo pipefail -c 'cd /x && make'", {Cwd("/x")}},
      {kPosix, "bash -eo pipefail -c 'cd /x'", {Cwd("/x")}},
      {kPosix, "bash -oc pipefail 'cd /x'", {Cwd("/x")}},
      {kPosix, "bash -eOo extglob pipefail -c 'cd /x'", {Cwd("/x")}},
      {kPosix, "bash +eo pipefail -c 'cd /x'", {Cwd("/x")}},
      {kPosix, "timeout 120 bash -euo pipefail -c 'cd /x'", {Cwd("/x")}},
      {kPosix, "bash -eo pipefail build.sh 'cd /x'", {Cwd("/w")}},
      // Without a command string or a script, the shell runs what a heredoc or here-string feeds it.
      {kPosix, "bash <<'EOF'\ncd /x\ntouch f\nEOF\ntouch g", {Cwd("/x"), Wr("/x/f"), Cwd("/w"), Wr("/w/g")}},
      {kPosix, "bash <<< 'cd /x; touch h'", {Cwd("/x"), Wr("/x/h")}},
      {kPosix, "cat <<EOF | sh\ncd /x\nEOF\nls", {Cwd("/w"), Cwd("/x")}},
      {kPosix, "bash -s a b <<-EOF\n\tcd /x\n\tEOF", {Cwd("/x")}},
      {kPosix, "sudo bash -e <<EOF\ncd /x\nEOF", {Cwd("/x")}},
      {kPosix, "bash build.sh <<EOF\ncd /x\nEOF", {Cwd("/w")}},
      {kPosix, "bash -c 'cd /y' <<EOF\ncd /x\nEOF", {Cwd("/y")}},
      {kPosix, "cat <<EOF; bash\ncd /x\nEOF", {Cwd("/w")}},
      // A POSIX shell started from PowerShell reads its command string as POSIX.
      {kPS, "bash -c 'cd /x'", {Cwd("/x")}},
      {kPS, "bash -euo pipefail -c 'cd /x && echo > f'; make", {Cwd("/x"), Wr("/x/f"), Cwd("/w")}},
      {kPosix, "pwsh -Command 'Set-Location /x; git init r'", {Cwd("/x"), Cr("/x/r")}},
      {kPosix, "pwsh -c 'cd /x'; make", {Cwd("/x"), Cwd("/w")}},
  };
  // Heredoc text counts as commands when it reaches a shell's input. In "cat <<EOF | sh" it passes
  // through cat and the pipe, so /x is listed after cat's /w; in "cat <<EOF; bash" there is no
  // pipe, so the text stays data. A script file or a -c string takes precedence over the heredoc.
  ExpectRows(kRows);
}

TEST(VerbsTest, ChangeDirectory) {
  // "cd -" with no earlier cd makes the current directory unknown, so ls adds nothing; /w is still
  // remembered as the previous one, and a second "cd -" returns there. PowerShell parameters
  // ignore case and accept a value after a colon, as in -PATH:sub. Switches such as -Verbose take
  // no value, so the word after one is the path. When both -Path and -LiteralPath appear, the
  // first is used.
  static const Row kRows[] = {
      {kPosix, "cd", {Cwd("/home/u")}},
      {kPosix, "cd -L", {Cwd("/home/u")}},
      {kPosix, "cd /a; cd /b; cd -; echo > f", {Cwd("/a"), Cwd("/b"), Wr("/a/f")}},
      {kPosix, "cd -P /x", {Cwd("/x")}},
      {kPosix, "cd -- /x", {Cwd("/x")}},
      {kPosix, "chdir x", {Cwd("/w/x")}},
      {kPosix, "cd ''; ls", {Cwd("/w")}},
      // Before any cd there is no previous directory; a second cd - comes back.
      {kPosix, "cd -; ls", {}},
      {kPosix, "cd -; cd -; ls", {Cwd("/w")}},
      {kPosix, "pushd /x && popd && make", {Cwd("/x"), Cwd("/w")}},
      {kPosix, "pushd /a; pushd /b; popd; echo > f", {Cwd("/a"), Cwd("/b"), Wr("/a/f")}},
      {kPosix, "pushd; popd; make", {Cwd("/w")}},
      {kPosix, "popd /x; ls", {Cwd("/w")}},
      // popd +N drops an entry without moving (bash: f written in /w/a/b).
      {kPosix, "pushd a; pushd b; popd +1; echo > f; popd; ls", {Cwd("/w/a"), Cwd("/w/a/b"), Wr("/w/a/b/f")}},
      {kPS, "Set-Location -Path sub", {Cwd("/w/sub")}},
      {kPS, "sl sub", {Cwd("/w/sub")}},
      {kPS, "cd -LiteralPath sub", {Cwd("/w/sub")}},
      {kPS, "cd sub", {Cwd("/w/sub")}},
      {kPS, "CD -PATH:sub -PassThru", {Cwd("/w/sub")}},
      {kPS, "Set-Location -Verbose sub", {Cwd("/w/sub")}},
      {kPS, "Set-Location -Path a -LiteralPath b", {Cwd("/w/a")}},
      {kPS, "Set-Location", {Cwd("/home/u")}},
      {kPS, "cd /a; cd /b; cd -", {Cwd("/a"), Cwd("/b")}},
      {kPS, "Push-Location sub; Pop-Location; git status", {Cwd("/w/sub"), Cwd("/w")}},
      {kPS, "pushd; popd; git status", {Cwd("/w")}},
      {kPS, "& cd /x", {Cwd("/x")}},
  };
  ExpectRows(kRows);
}

TEST(VerbsTest, WorkingDirectoryOptions) {
  // Repeated options do not combine alike: make's "-C a -C b" chains to /w/a/b, while pnpm's three
  // spellings are each resolved from /w and all listed. For cargo the target is the directory
  // holding the manifest, so ../x/Cargo.toml from /w gives /x, and /Cargo.toml gives the root. An
  // option with no value falls back to /w, but one with an unexpanded variable yields nothing.
  static const Row kRows[] = {
      {kPosix, "make -Csub", {Wd("/w/sub")}},
      {kPosix, "make --directory=sub", {Wd("/w/sub")}},
      {kPosix, "make -j4 -C sub all", {Wd("/w/sub")}},
      {kPosix, "gmake --directory /srv", {Wd("/srv")}},
      // Each -C is relative to the one before (bash and make agree).
      {kPosix, "make -C a -C b", {Wd("/w/a/b")}},
      {kPosix, "make -C $X", {}},
      {kPosix, "make -C", {Cwd("/w")}},
      {kPS, "make -C sub", {Wd("/w/sub")}},
      {kPosix, "go -C ./svc build", {Wd("/w/svc")}},
      {kPosix, "npm --prefix=web install", {Wd("/w/web")}},
      {kPosix, "npm install", {Cwd("/w")}},
      {kPosix, "pnpm -C a --dir b --dir=c i", {Wd("/w/a"), Wd("/w/b"), Wd("/w/c")}},
      {kPosix, "yarn --cwd $X build", {}},
      {kPosix, "bun --cwd", {Cwd("/w")}},
      {kPosix, "uv --project=p run x", {Wd("/w/p")}},
      {kPosix, "terraform -chdir=infra plan", {Wd("/w/infra")}},
      {kPosix, "gradlew -p sub build", {Wd("/w/sub")}},
      {kPosix, "cargo build --manifest-path crates/a/Cargo.toml", {Wd("/w/crates/a")}},
      {kPosix, "cargo --manifest-path=/Cargo.toml test", {Wd("/")}},
      {kPosix, "cargo build --manifest-path ../x/Cargo.toml", {Wd("/x")}},
      // A POSIX name may hold a backslash; cutting there would leave "/w/", which is not clean.
      {kPosix, "cargo build --manifest-path '\\Cargo.toml'", {Wd("/w")}},
      {kPS, "NPM.EXE --prefix web ci", {Wd("/w/web")}},
  };
  ExpectRows(kRows);
}

TEST(VerbsTest, Git) {
  // Global options and their values come before the subcommand, which is the first other word; in
  // "git status init" the init is a mere argument. An absolute path recovers from an unknown base,
  // so "git -C $REPO -C /abs status" gives /abs. Option values must not be taken for operands: in
  // "git init --separate-git-dir /g -q" the /g belongs to the option, and the repository is /w
  // itself.
  static const Row kRows[] = {
      {kPosix, "git status", {Cwd("/w")}},
      {kPosix, "git -c user.name=x commit", {Cwd("/w")}},
      {kPosix, "git --git-dir .git --namespace n log", {Cwd("/w")}},
      {kPosix, "git -C /srv/repo status", {Wd("/srv/repo")}},
      {kPosix, "git -C /srv -C repo log", {Wd("/srv/repo")}},
      {kPosix, "git --work-tree=/x --git-dir=/x/.git status", {Wd("/x")}},
      {kPosix, "git --work-tree /x status", {Wd("/x")}},
      {kPosix, "git -C $REPO status", {}},
      {kPosix, "git -C $REPO -C /abs status", {Wd("/abs")}},
      {kPosix, "git -C", {Cwd("/w")}},
      // An empty -C leaves git where it is.
      {kPosix, "git -C '' status", {Cwd("/w")}},
      {kPosix, "git -C /srv -C '' init r", {Wd("/srv"), Cr("/srv/r")}},
      // A bare or mirror clone is <name>.git.
      {kPosix, "git clone --bare /srv/src", {Cwd("/w"), Cr("/w/src.git")}},
      {kPosix, "git clone --mirror https://h/o/repo.git", {Cwd("/w"), Cr("/w/repo.git")}},
      {kPosix, "git clone --bare /srv/src dst", {Cwd("/w"), Cr("/w/dst")}},
      {kPosix, "git clone https://github.com/org/repo.git", {Cwd("/w"), Cr("/w/repo")}},
      {kPosix, "git clone -b main --depth 1 https://github.com/org/repo.git dest", {Cwd("/w"), Cr("/w/dest")}},
      {kPosix, "git clone --depth=1 --filter blob:none git@host:org/tool.git", {Cwd("/w"), Cr("/w/tool")}},
      {kPosix, "git clone -- -odd ../d", {Cwd("/w"), Cr("/d")}},
      {kPosix, "git clone https://github.com/org/repo.git .", {Cr("/w")}},
      {kPosix, "git clone", {Cwd("/w")}},
      {kPosix, "git init", {Cr("/w")}},
      {kPosix, "git init ''", {Cr("/w")}},
      {kPosix, "git init newrepo", {Cwd("/w"), Cr("/w/newrepo")}},
      {kPosix, "git init --template=t -b main repo", {Cwd("/w"), Cr("/w/repo")}},
      {kPosix, "git init --separate-git-dir /g -q", {Cr("/w")}},
      {kPosix, "git worktree add -b topic ../wt", {Cwd("/w"), Cr("/wt")}},
      {kPosix, "git worktree add --reason r -f wt main", {Cwd("/w"), Cr("/w/wt")}},
      {kPosix, "git worktree list", {Cwd("/w")}},
      {kPosix, "git worktree add", {Cwd("/w")}},
      {kPosix, "git -C /srv clone host:lib", {Wd("/srv"), Cr("/srv/lib")}},
      {kPosix, "git -C $X clone host:lib /abs/lib", {Cr("/abs/lib")}},
      {kPosix, "git -C $X init", {}},
      {kPosix, "git status init", {Cwd("/w")}},
      {kPosix, "Git.exe -C /srv status", {Cwd("/w")}},
      {kPS, "Git.exe -C /srv status", {Wd("/srv")}},
      {kPS, "& 'C:\\Program Files\\Git\\cmd\\git.exe' init r", {Cwd("/w"), Cr("/w/r")}},
  };
  // Where git runs is listed before what it creates. If the two are the same path, as for a plain
  // init or a clone into ".", the single entry is the Cr one.
  ExpectRows(kRows);
}

// The directory git clone makes from a repository URL or path.
TEST(VerbsTest, CloneDirectoryName) {
  // Trailing separators go first, then a final .git component or suffix, and the last component is
  // the name: "/srv/repos/lib/.git//" becomes "/srv/repos/lib" and gives lib. A colon separates as
  // well, which makes "host:lib" give lib, and so does a backslash, even though these rows use
  // POSIX path rules. If no name is left, as for ".git" or "/", no directory is expected.
  static const struct {
    std::string_view url;
    std::string_view dir;  // empty: nothing is created
  } kRows[] = {
      {"https://github.com/org/repo.git/", "repo"},
      {"https://github.com/org/repo", "repo"},
      {"/srv/repos/lib/.git", "lib"},
      {"/srv/repos/lib/.git//", "lib"},
      {"host:lib", "lib"},
      {"git@github.com:org/tool.git", "tool"},
      {"C:\\src\\lib.git", "lib"},
      {"C:\\src\\lib\\.git\\", "lib"},
      {"../up/x.git", "x"},
      {".git", ""},
      {"/", ""},
  };
  for (const auto& row : kRows) {
    // The Input below sets neither home nor flavor, so the row relies on the defaults of that
    // type.
    SCOPED_TRACE(row.url);
    // Single quotes keep backslashes as written.
    const Input in{.command = "git clone '" + std::string(row.url) + "'", .base = "/w", .os = filepath::Os::kPosix};
    // git itself runs in /w whether or not a clone directory can be named, so this entry stands in
    // every row.
    std::vector<Target> want = {Cwd("/w")};
    if (!row.dir.empty()) want.push_back(Cr("/w/" + std::string(row.dir)));
    EXPECT_THAT(PathsTouched(in), ElementsAreArray(want));
  }
}

// Carries no flavor because the runner sets PowerShell for the outer shell; nested cmd or bash
// comes from the command itself.
struct WindowsRow {
  std::string_view cmd;
  std::vector<Target> want;
};

// PowerShell on Windows, started in C:\w.
void ExpectWindowsPS(std::span<const WindowsRow> rows) {
  for (const WindowsRow& row : rows) {
    SCOPED_TRACE(row.cmd);
    // Path rules and flavor are both given here, so relative names join with backslashes and drive
    // letters count as absolute.
    const Input in{.command = std::string(row.cmd),
                   .base = "C:\\w",
                   .home = "C:\\Users\\u",
                   .flavor = kPS,
                   .os = filepath::Os::kWindows};
    EXPECT_THAT(PathsTouched(in), ElementsAreArray(row.want));
  }
}

// Shells started from PowerShell read their command strings in their own syntax.
TEST(VerbsTest, ShellsNestedInPowerShell) {
  // A bare argument is a command string for powershell but a script file for pwsh, hence the
  // different results for 'cd D:\y'. Inside cmd, cd takes the rest of its words as one path, so
  // "cd Program Files" needs no quotes, and "cd.." works without a space. A caret makes the next &
  // plain text, so "echo ^& > log" is a single command that writes log. The redirection 2>&1 joins
  // two streams and names no file.
  static const WindowsRow kRows[] = {
      {"pwsh -Command \"cd C:\\x; git init r\"; git status", {Cwd("C:\\x"), Cr("C:\\x\\r"), Cwd("C:\\w")}},
      {"powershell -NoProfile -ExecutionPolicy Bypass -c \"cd D:\\y\"", {Cwd("D:\\y")}},
      {"powershell.exe -NoLogo 'cd D:\\y'", {Cwd("D:\\y")}},
      {"pwsh -wd D:\\y -c 'git status'", {Cwd("D:\\y")}},
      {"pwsh -ep:Bypass -Com 'cd D:\\y'", {Cwd("D:\\y")}},
      // A script file or an encoded command cannot be read.
      {"pwsh script.ps1 'cd D:\\y'", {Cwd("C:\\w")}},
      {"pwsh -File s.ps1 -c 'cd D:\\y'", {Cwd("C:\\w")}},
      {"pwsh -EncodedCommand ZABpAHIA", {Cwd("C:\\w")}},
      {"pwsh -c -", {Cwd("C:\\w")}},
      {"cmd /c \"cd /d D:\\x && git init r\"", {Cwd("D:\\x"), Cr("D:\\x\\r")}},
      // Without /d, cd to another drive leaves cmd on its drive.
      {"cmd /c \"cd D:\\x && git status\"", {Cwd("C:\\w")}},
      {"cmd /C \"cd sub & mkdir out\"", {Cwd("C:\\w\\sub"), Wr("C:\\w\\sub\\out")}},
      {"cmd /c 'cd /d \"C:\\Program Files\\x\" && dir 2>&1'", {Cwd("C:\\Program Files\\x")}},
      {"cmd /c cd Program Files", {Cwd("C:\\w\\Program Files")}},
      {"cmd /c cd..", {Cwd("C:\\")}},
      {"cmd /c \"echo x>out.txt\"", {Cwd("C:\\w"), Wr("C:\\w\\out.txt")}},
      {"cmd /c \"rd /s /q build || echo ^& > log\"", {Cwd("C:\\w"), Wr("C:\\w\\build"), Wr("C:\\w\\log")}},
      // Each side of a pipe is a cmd of its own.
      {"cmd /c \"cd sub | more & git status\"", {Cwd("C:\\w\\sub"), Cwd("C:\\w")}},
      {"cmd /c \"pushd D:\\x && popd && git init\"", {Cwd("D:\\x"), Cr("C:\\w")}},
      {"cmd /q", {Cwd("C:\\w")}},
      {"cmd.exe /c \"cd sub\"; git status", {Cwd("C:\\w\\sub"), Cwd("C:\\w")}},
      // The Git Bash drive form belongs to the POSIX shell.
      {"bash -c 'cd /c/src && make'", {Cwd("C:\\src")}},
  };
  ExpectWindowsPS(kRows);
}

TEST(VerbsTest, WindowsRules) {
  // "D:r" depends on the current directory of drive D, which is not known here, so no clone target
  // is listed. Root directories keep their final backslash, as in "D:\" and the share root, while
  // deeper ones lose it. In "cd ..\x; git init" the move and the new repository are the same path,
  // C:\x, and the Cr entry stands for both.
  static const WindowsRow kRows[] = {
      {"git -C D:\\repo status", {Wd("D:\\repo")}},
      {"cd ..\\x; git init", {Cr("C:\\x")}},
      {"git clone https://h/o/r.git D:r", {Cwd("C:\\w")}},
      {"cargo build --manifest-path \\\\srv\\share\\Cargo.toml", {Wd("\\\\srv\\share\\")}},
      {"cargo build --manifest-path \\\\srv\\share\\a\\Cargo.toml", {Wd("\\\\srv\\share\\a")}},
      {"cargo build --manifest-path D:\\Cargo.toml", {Wd("D:\\")}},
  };
  ExpectWindowsPS(kRows);
}

}  // namespace
}  // namespace velmor::shellreach
