#include "internal/shellreach/shellreach.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {

void PrintTo(const Dir& d, std::ostream* os) { *os << '"' << d.View() << '"'; }

void PrintTo(const Target& t, std::ostream* os) {
  static constexpr const char* kKinds[] = {"cwd", "workdir", "write", "create"};
  *os << kKinds[static_cast<int>(t.kind)] << "(" << t.path << ")";
}

namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

Target Cwd(std::string p) { return {std::move(p), Kind::kCwd}; }
Target Wr(std::string p) { return {std::move(p), Kind::kWrite}; }
Target Cr(std::string p) { return {std::move(p), Kind::kCreate}; }
Target Wd(std::string p) { return {std::move(p), Kind::kWorkdir}; }

std::vector<Target> Posix(std::string cmd) {
  return PathsTouched({.command = std::move(cmd), .base = "/w", .home = "/home/u", .os = filepath::Os::kPosix});
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct PosixRow {
  std::string_view cmd;
  std::vector<Target> want;
};

// Started in /w, home /home/u.
void ExpectPosix(std::span<const PosixRow> rows) {
  for (const PosixRow& row : rows) {
    SCOPED_TRACE(row.cmd);
    EXPECT_THAT(Posix(std::string(row.cmd)), ElementsAreArray(row.want));
  }
}

TEST(DirsTest, FollowsTheDirectory) {
  static const struct {
    std::string_view cmd;
    std::vector<Target> want;
  } kRows[] = {
      {"", {}},
      {"ls", {Cwd("/w")}},
      {"cd /srv/app && make", {Cwd("/srv/app")}},
      {"cd sub; cd ../x/./y//", {Cwd("/w/sub"), Cwd("/w/x/y")}},
      {"(cd sub && make); make", {Cwd("/w/sub"), Cwd("/w")}},
      {"(cd sub; (cd /x); make); make", {Cwd("/w/sub"), Cwd("/x"), Cwd("/w")}},
      // A ")" with nothing open restores nothing.
      {"cd /x ); ls; echo > f", {Cwd("/x"), Wr("/x/f")}},
      // The pushd stack is restored with the subshell.
      {"(pushd /x); popd; echo > f", {Cwd("/x"), Cwd("/w"), Wr("/w/f")}},
      {"cd $DIR; make", {}},
      {"cd \"$(git rev-parse --show-toplevel)\"; make", {}},
      {"cd $DIR; make; cd /x; make", {Cwd("/x")}},
      {"cd ~", {Cwd("/home/u")}},
      {"cd ~/src && ls", {Cwd("/home/u/src")}},
      // The directory in front of a glob is recorded, but where the cd lands is unknown.
      {"cd /srv/*/app; make; echo > f", {Cwd("/srv")}},
      {"cd src/v[12] && echo > /tmp/abs", {Cwd("/w/src"), Wr("/tmp/abs")}},
      // A nested shell's directory changes stay inside it; its targets do not.
      {"bash -c 'cd /x && make > log'; make", {Cwd("/x"), Wr("/x/log"), Cwd("/w")}},
      {"cat <<EOF > out\ncd /nowhere\nEOF\ncd /x", {Cwd("/w"), Wr("/w/out"), Cwd("/x")}},
      {"echo 'cd /x'; echo \"cd /y\"; # cd /z", {Cwd("/w")}},
      // ANSI-C quoting is one word, its escaped quote included.
      {"cd $'X'; touch $'a\\'b' c", {Cwd("/w/X"), Wr("/w/X/a'b"), Wr("/w/X/c")}},
      {"cd $'a b' && make", {Cwd("/w/a b")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.cmd);
    EXPECT_THAT(Posix(std::string(row.cmd)), ElementsAreArray(row.want));
  }
}

TEST(DirsTest, RecordsRedirectionTargets) {
  static const struct {
    std::string_view cmd;
    std::vector<Target> want;
  } kRows[] = {
      {"echo hi > out.txt", {Cwd("/w"), Wr("/w/out.txt")}},
      {"echo hi 2>/dev/null", {Cwd("/w")}},
      {"make >/dev/stdout 2>NUL 3>nul", {Cwd("/w")}},
      {"make > out 2>> err &> all", {Cwd("/w"), Wr("/w/out"), Wr("/w/err"), Wr("/w/all")}},
      // Words after a redirection target belong to the same command.
      {"echo > f x", {Cwd("/w"), Wr("/w/f")}},
      // The target is opened before the command runs, in the old directory.
      {"cd /a > log", {Cwd("/a"), Wr("/w/log")}},
      {"(cd a; echo > log)", {Cwd("/w/a"), Wr("/w/a/log")}},
      {"cd $X; echo > rel; echo > /abs/log", {Wr("/abs/log")}},
      {"ls >; echo x >", {Cwd("/w")}},
      {"ls > $OUT", {Cwd("/w")}},
      {"ls > dir/*.log", {Cwd("/w"), Wr("/w/dir")}},
      // Redirections on commands that record nothing else still count.
      {"export A=1 > log", {Wr("/w/log")}},
      {"> empty.txt", {Wr("/w/empty.txt")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.cmd);
    EXPECT_THAT(Posix(std::string(row.cmd)), ElementsAreArray(row.want));
  }
}

// A pipeline element and a background job run in subshells (bash without lastpipe): their cd does
// not outlive them.
TEST(DirsTest, PipelinesAndBackgroundJobsAreSubshells) {
  static const PosixRow kRows[] = {
      {"cd X | cat; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"cat | cd X; touch f", {Cwd("/w"), Cwd("/w/X"), Wr("/w/f")}},
      {"cd X |& cat\ntouch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"cd X & wait; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      // The whole and-or list runs in the background, not only its last command.
      {"cd X && make & touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"cd X && make | cat; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"{ cd X; make; } | cat; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"cat | { cd X; touch f; }; touch g", {Cwd("/w"), Cwd("/w/X"), Wr("/w/X/f"), Wr("/w/g")}},
      {"if cd X; then make; fi | cat; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"(cd X) | cat; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"{ cd X; } & touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      // A brace group alone runs in the shell itself.
      {"{ cd X; }; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      // cd Y runs only where cd X failed, in /w; after it the shell is in X or Y.
      {"cd X || cd Y; touch f", {Cwd("/w/X"), Cwd("/w/Y")}},
  };
  ExpectPosix(kRows);
}

// Which way an and-or list, an if or a case goes is decided at run time: each arm starts where
// its condition leaves the shell, files written in any arm that may run are listed, and a directory
// that depends on the outcome is undetermined from there on. An outcome the text fixes (true,
// false, return N, a literal case word) is read as bash reads it. Each row was run in bash.
TEST(DirsTest, RunTimeOutcomes) {
  static const PosixRow kRows[] = {
      {"false && cd X; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"false || cd X; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"if [ -d X ]; then cd X; else cd Y; fi; touch f", {Cwd("/w"), Cwd("/w/X"), Cwd("/w/Y")}},
      {"if [ -d X ]; then touch X/f; else touch Y/f; fi", {Cwd("/w"), Wr("/w/X/f"), Wr("/w/Y/f")}},
      {"if grep -q x old.txt; then cd A; fi; touch f", {Cwd("/w"), Cwd("/w/A")}},
      // The else arm runs only where the cd failed.
      {"if cd X; then touch f; else touch g; fi", {Cwd("/w/X"), Wr("/w/X/f"), Cwd("/w"), Wr("/w/g")}},
      {"if make; then cd out; else cd build; fi; touch f", {Cwd("/w"), Cwd("/w/out"), Cwd("/w/build")}},
      {"if true; then cd A; else cd B; fi; touch f", {Cwd("/w/A"), Wr("/w/A/f")}},
      {"if false; then cd A; fi; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"if [ -f M ]; then make; elif [ -f web/p ]; then npm --prefix web run b; fi",
       {Cwd("/w"), Target{"/w/web", Kind::kWorkdir}}},
      {"if ! git -C r1 diff --quiet; then git -C r2 status; fi",
       {Target{"/w/r1", Kind::kWorkdir}, Target{"/w/r2", Kind::kWorkdir}}},
      // uname runs in /w, inside the substitution, which is not followed.
      {"case \"$(uname)\" in Linux) cd A;; Darwin) cd B;; esac; touch f", {Cwd("/w/A"), Cwd("/w/B")}},
      {"case \"$(uname -s)\" in Linux*) touch linux;; *) touch other;; esac",
       {Cwd("/w"), Wr("/w/linux"), Wr("/w/other")}},
      {"case \"$OSTYPE\" in linux*) cd A;; darwin*) cd B;; esac; touch f", {Cwd("/w/A"), Cwd("/w/B")}},
      {"case x in x) cd A;; y) cd B;; esac; touch f", {Cwd("/w/A"), Wr("/w/A/f")}},
      {"case x in y) cd A;; esac; touch f", {Cwd("/w"), Wr("/w/f")}},
      // cd B runs where git or cd A failed, in /w either way.
      {"git -C r1 diff --quiet && cd A || cd B; touch f", {Target{"/w/r1", Kind::kWorkdir}, Cwd("/w/A"), Cwd("/w/B")}},
      // b is written in /w or in X, depending on which command failed.
      {"cd X && touch a || touch b", {Cwd("/w/X"), Wr("/w/X/a")}},
      {"[ -d X ] && cd X; touch f", {Cwd("/w"), Cwd("/w/X")}},
      {"test -f old.txt && rm old.txt || touch new.txt", {Cwd("/w"), Wr("/w/old.txt"), Wr("/w/new.txt")}},
      {"cd r1 && { git diff --quiet || git commit -qam wip; }", {Cwd("/w/r1")}},
      {"[ -n \"$CI\" ] && cd A; git status", {Cwd("/w"), Cwd("/w/A")}},
      {"{ make && cd X; } || touch f; touch g", {Cwd("/w"), Cwd("/w/X"), Wr("/w/f")}},
      {"while :; do break; done; cd X; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"f() { return 0; cd X; }; f; touch g", {Cwd("/w"), Wr("/w/g")}},
      {"f() { return 1; }; f && cd X; touch g", {Cwd("/w"), Wr("/w/g")}},
      {"f() { cd X; return; }; f; touch g", {Cwd("/w/X"), Wr("/w/X/g")}},
  };
  ExpectPosix(kRows);
}

// Builtins and forms that run nothing leave no directory behind: bash works nowhere for them.
// Each row was run in bash.
TEST(DirsTest, RunsNothing) {
  static const PosixRow kRows[] = {
      {"read", {}},
      {"read -r line; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"read -a parts <<< \"A B\"; cd X", {Cwd("/w/X")}},
      {"while read -r l; do :; done < old.txt", {}},
      {"false", {}},
      {"wait", {}},
      {"wait; cd X && touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"(( i = 1 + 2 ))", {}},
      {"((i++)); touch f", {Cwd("/w"), Wr("/w/f")}},
      {"(( $# == 0 )) && touch f", {Cwd("/w"), Wr("/w/f")}},
      // Not arithmetic: the first ")" closes a subshell.
      {"((cd X); touch f)", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"a=(x y z)", {}},
      {"a=(X Y); cd X; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"declare -a a=(x y); a+=(z)", {}},
      {"function", {}},
      {"touch f\nfunction", {Cwd("/w"), Wr("/w/f")}},
      {"function go { cd X; }; go; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"function go() { cd X; }; go; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      // break and continue end the pass: what follows in the body does not run.
      {"for d in A B; do [ x ] && continue; cd \"$d\"; done; touch f", {Cwd("/w")}},
      {"while :; do cd X; break; cd Y; done; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
  };
  ExpectPosix(kRows);
}

// A call binds literal arguments to $1.. and "$@"; shift, local and return act as in bash, and a
// guard that may return leaves the directory after the call undetermined. Each row was run in bash.
TEST(DirsTest, FunctionParameters) {
  static const PosixRow kRows[] = {
      {"go() { cd \"$1\"; }; go X; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"go() { cd \"$1\" && touch \"$2\"; }; go X f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"go() { cd \"$1\"; }; go X; go Y; touch f", {Cwd("/w/X"), Cwd("/w/X/Y"), Wr("/w/X/Y/f")}},
      {"mk() { mkdir -p \"$@\"; }; mk out/a out/b", {Cwd("/w"), Wr("/w/out/a"), Wr("/w/out/b")}},
      {"f() { touch \"$1.log\"; }; f build", {Cwd("/w"), Wr("/w/build.log")}},
      {"f() { cd \"$2\"; }; f X Y; touch g", {Cwd("/w/Y"), Wr("/w/Y/g")}},
      {"f() { shift; cd \"$1\"; }; f X Y; touch g", {Cwd("/w/Y"), Wr("/w/Y/g")}},
      {"f() { git -C \"$1\" status; }; f r1; f r2", {Wd("/w/r1"), Wd("/w/r2")}},
      {"f() { local d=X; cd \"$d\"; }; f; touch g", {Cwd("/w/X"), Wr("/w/X/g")}},
      // local ends with the call: $x is X again afterwards.
      {"f() { local x=Y; cd \"$x\"; }; x=X; f; cd \"$x\"; touch g", {Cwd("/w/Y"), Cwd("/w/Y/X"), Wr("/w/Y/X/g")}},
      {"f() { [ -d \"$1\" ] || return 1; cd \"$1\"; touch g; }; f X", {Cwd("/w"), Cwd("/w/X"), Wr("/w/X/g")}},
      {"f() { [ -d \"$1\" ] || return 1; cd \"$1\"; }; f X; touch g", {Cwd("/w"), Cwd("/w/X")}},
      {"f() { [ -d \"$1\" ] || return 1; git -C \"$1\" status; }; f r1 || f r2", {Cwd("/w"), Wd("/w/r1"), Wd("/w/r2")}},
      {"f() { cd \"$1\" || return; touch g; }; f X", {Cwd("/w/X"), Wr("/w/X/g")}},
      {"function f { pushd \"$1\" >/dev/null; make; popd >/dev/null; }; f sub; touch g",
       {Cwd("/w/sub"), Cwd("/w"), Wr("/w/g")}},
      {"f() { cd \"$1\"; touch \"$2\"; }; f A x; f B y", {Cwd("/w/A"), Wr("/w/A/x"), Cwd("/w/A/B"), Wr("/w/A/B/y")}},
      {"f() { git -C \"$1\" init -q \"$2\"; }; f out repo2", {Wd("/w/out"), Cr("/w/out/repo2")}},
      {"f() { (cd \"$1\" && git init -q); }; f out; touch g", {Cr("/w/out"), Cwd("/w"), Wr("/w/g")}},
      // Not followed: an argument that is not a literal word, a parameter past the last, set.
      {"f() { cd \"$1\"; }; f \"a b\"; touch g", {}},
      {"f() { cd \"$2\"; }; f X; touch g", {}},
      {"f() { set -- Y; cd \"$1\"; }; f X; touch g", {}},
  };
  ExpectPosix(kRows);
}

// HOME assigned in the line moves "~", "$HOME" and a bare cd, in this shell and the shells it
// starts; assigned anything but a literal path, or for one command, it is not followed.
TEST(DirsTest, HomeAssignedInTheLine) {
  static const PosixRow kRows[] = {
      {"HOME=/w/Y; cd ~; touch f", {Cwd("/w/Y"), Wr("/w/Y/f")}},
      {"HOME=/w/Y; cd; touch f", {Cwd("/w/Y"), Wr("/w/Y/f")}},
      {"export HOME=/w/X; cd ~/Y; touch f", {Cwd("/w/X/Y"), Wr("/w/X/Y/f")}},
      {"HOME=/w/Y; touch ~/f", {Cwd("/w"), Wr("/w/Y/f")}},
      {"HOME=/w/Y; bash -c 'cd ~ && touch f'", {Cwd("/w/Y"), Wr("/w/Y/f")}},
      {"HOME=/w/Y; cd \"$HOME/X\"; touch f", {Cwd("/w/Y/X"), Wr("/w/Y/X/f")}},
      {"cd \"$HOME/src\"; touch f", {Cwd("/home/u/src"), Wr("/home/u/src/f")}},
      // bash: /w/Y, /w and /w (an empty HOME leaves a bare cd where it is).
      {"HOME=/w/Y cd; touch f", {}},
      {"HOME=$(mktemp -d); cd; touch f", {}},
      {"HOME=; cd; touch f", {}},
      {"unset HOME; cd ~; touch f", {}},
      {"[ -d Y ] && HOME=/w/Y; cd ~; touch f", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// xargs -I puts each input line in place of its string: a word holding it is not known here, and
// is never taken as written. Each row was run in bash.
TEST(DirsTest, XargsReplaceString) {
  static const PosixRow kRows[] = {
      {"find . -name r1 | xargs -I{} git -C {} status", {Cwd("/w")}},
      {"cat list | xargs -I% sh -c 'cd % && touch f'", {Cwd("/w")}},
      {"printf '%s\\n' \"$d\" | xargs -i bash -c 'cd {} && touch f'", {Cwd("/w")}},
      {"xargs --replace=@ touch @/f < list", {Cwd("/w")}},
      {"xargs -I{} git -C {} status", {}},
      {"xargs -I {} git -C r1 status", {Target{"/w/r1", Kind::kWorkdir}}},
  };
  ExpectPosix(kRows);
}

// xargs fed words the text fixes: appended to the command, or put in place of the -I string once per
// line, each run starting where xargs is.
TEST(DirsTest, XargsLiteralInput) {
  static const PosixRow kRows[] = {
      {"printf '%s\\n' r1 r2 | xargs -I{} git -C {} status", {Cwd("/w"), Wd("/w/r1"), Wd("/w/r2")}},
      {"printf '%s\\0' r1 r2 | xargs -0 -I{} git -C {} status", {Cwd("/w"), Wd("/w/r1"), Wd("/w/r2")}},
      {"printf '%s\\n' a b | xargs touch", {Cwd("/w"), Wr("/w/a"), Wr("/w/b")}},
      {"printf '%s\\0' a b | xargs -0 touch", {Cwd("/w"), Wr("/w/a"), Wr("/w/b")}},
      {"echo old.txt | xargs rm", {Cwd("/w"), Wr("/w/old.txt")}},
      {"echo d1 d2 | xargs mkdir -p", {Cwd("/w"), Wr("/w/d1"), Wr("/w/d2")}},
      {"printf '%s\\n' A B | xargs -I{} touch {}/f", {Cwd("/w"), Wr("/w/A/f"), Wr("/w/B/f")}},
      {"printf '%s\\n' A B | xargs -I% sh -c 'cd % && touch f'",
       {Cwd("/w"), Cwd("/w/A"), Wr("/w/A/f"), Cwd("/w/B"), Wr("/w/B/f")}},
      {"echo X | xargs -I{} bash -c 'cd {} && touch f'", {Cwd("/w"), Cwd("/w/X"), Wr("/w/X/f")}},
      {"echo X | xargs -i bash -c 'cd {} && touch f'", {Cwd("/w"), Cwd("/w/X"), Wr("/w/X/f")}},
      {"xargs touch <<< 'a b'", {Cwd("/w"), Wr("/w/a"), Wr("/w/b")}},
      {"xargs --replace=@ touch @/f <<< A", {Cwd("/w"), Wr("/w/A/f")}},
      {"xargs -I{} git -C {} status <<EOF\nr1\nr2\nEOF", {Wd("/w/r1"), Wd("/w/r2")}},
      {"printf '%s\\n' r1 r2 | xargs -n1 -P2 -I{} make -C {} -n", {Cwd("/w"), Wd("/w/r1"), Wd("/w/r2")}},
      {"echo r1 | xargs git -C", {Cwd("/w"), Wd("/w/r1")}},
      {"printf '%s\\n' r1 r2 | xargs -n1 git -C", {Cwd("/w"), Wd("/w/r1"), Wd("/w/r2")}},
      {"cd X && echo f | xargs touch", {Cwd("/w/X"), Wr("/w/X/f")}},
      // Input the text does not fix, or that xargs reads otherwise than as plain words: as before.
      {"printf 'a\\n' > list.txt; xargs -a list.txt touch", {Cwd("/w"), Wr("/w/list.txt")}},
      {"find build -name '*.o' | xargs rm", {Cwd("/w")}},
      {"echo \"r1 r2\" | xargs -n1 | xargs -I{} git -C {} status", {Cwd("/w")}},
      {"echo a > f | xargs rm", {Cwd("/w"), Wr("/w/f")}},
      {"xargs -0 touch <<< a", {Cwd("/w")}},
      {"echo \"'a b'\" | xargs touch", {Cwd("/w")}},
      {"printf 'a\\n' | xargs touch", {Cwd("/w")}},
      {"echo -n a | xargs touch", {Cwd("/w")}},
      {"xargs -d , touch <<< a,b", {Cwd("/w")}},
      {"cat <<EOF | xargs rm\nx\nEOF", {Cwd("/w")}},
      {"echo a; xargs touch", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// A case pattern's ")" closes no subshell; the arms are read one after another like if branches.
TEST(DirsTest, CaseArms) {
  static const PosixRow kRows[] = {
      {"(case a in a) cd X;; esac); touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"(case $v in (a) cd X;; esac); touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      // Each arm starts where the case began; after esac the shell is where the arms that may have
      // run (or none) agree.
      {"case $v in a|b) cd X;; *) cd Y;; esac; touch f", {Cwd("/w/X"), Cwd("/w/Y")}},
      {"case $v in\n  a)\n    cd X\n    ;;\nesac\ntouch f", {Cwd("/w/X")}},
      {"case $v in a) cd X;& b) touch f;;& esac", {Cwd("/w/X")}},
      {"case $v in esac; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"(case $v in a) (cd X);; esac; touch f); touch g", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f"), Wr("/w/g")}},
      {"case $v in a) cd X;; esac | cat; touch f", {Cwd("/w/X"), Cwd("/w"), Wr("/w/f")}},
      {"echo case; (cd X); touch f", {Cwd("/w"), Cwd("/w/X"), Wr("/w/f")}},
  };
  ExpectPosix(kRows);
}

// mv takes each source out of its directory, so a source is written as much as the destination; cp
// keeps its source.
TEST(DirsTest, MoveWritesItsSources) {
  static const PosixRow kRows[] = {
      {"mv old.txt new.txt", {Cwd("/w"), Wr("/w/old.txt"), Wr("/w/new.txt")}},
      {"mv src/a.txt out/", {Cwd("/w"), Wr("/w/src/a.txt"), Wr("/w/out")}},
      {"mv src/a.txt src/b.txt out", {Cwd("/w"), Wr("/w/src/a.txt"), Wr("/w/src/b.txt"), Wr("/w/out")}},
      {"mv -t out src/a.txt", {Cwd("/w"), Wr("/w/out"), Wr("/w/src/a.txt")}},
      {"mv --target-directory=out src/a.txt", {Cwd("/w"), Wr("/w/src/a.txt"), Wr("/w/out")}},
      {"mv r1 /w/r3", {Cwd("/w"), Wr("/w/r1"), Wr("/w/r3")}},
      {"cd src && mv a.txt ../out/", {Cwd("/w/src"), Wr("/w/src/a.txt"), Wr("/w/out")}},
      // A glob source: the directory in front of it.
      {"mv src/*.txt out/", {Cwd("/w"), Wr("/w/src"), Wr("/w/out")}},
      {"mv old.txt r1/ && cd r1 && git add old.txt", {Cwd("/w"), Wr("/w/old.txt"), Wr("/w/r1")}},
      // The backup suffix is no operand; the backup lands next to the destination.
      {"mv -b -S .bak old.txt src/a.txt", {Cwd("/w"), Wr("/w/old.txt"), Wr("/w/src/a.txt")}},
      {"cp old.txt new.txt", {Cwd("/w"), Wr("/w/new.txt")}},
      // Without a destination mv fails and moves nothing.
      {"mv old.txt", {Cwd("/w")}},
      {"mv -t out", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// find removes under every start point, whether anything matched or not, and stays where it started.
TEST(DirsTest, FindRemovesUnderItsStartPoints) {
  static const PosixRow kRows[] = {
      {"find build -name '*.o' -delete", {Cwd("/w"), Wr("/w/build")}},
      {"find /w/build -type f -delete", {Cwd("/w"), Wr("/w/build")}},
      {"find build X -name '*.o' -delete", {Cwd("/w"), Wr("/w/build"), Wr("/w/X")}},
      {"find build -name '*.o' -exec rm {} +", {Cwd("/w"), Wr("/w/build")}},
      {"find -L build -execdir rm -f {} \\;", {Cwd("/w"), Wr("/w/build")}},
      {"cd build && find . -name '*.o' -delete", {Cwd("/w/build")}},
      {"find . -name '*.o' -delete", {Cwd("/w")}},
      {"find -delete", {Cwd("/w")}},
      {"find ~/src -name '*.tmp' -delete", {Cwd("/w"), Wr("/home/u/src")}},
      {"find build -mindepth 1 -maxdepth 1 -type f -delete && touch f", {Cwd("/w"), Wr("/w/build"), Wr("/w/f")}},
      {"find r1 -name file -print -delete", {Cwd("/w"), Wr("/w/r1")}},
      {"(cd X && find ../build -delete)", {Cwd("/w/X"), Wr("/w/build")}},
      {"find build \\( -name a -o -name b \\) -delete", {Cwd("/w"), Wr("/w/build")}},
      // Only listing, or running something other than rm: nothing removed.
      {"find build -name '*.o' -print", {Cwd("/w")}},
      {"find build -exec cat {} +", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// The shell opens a compound command's redirections before its body runs.
TEST(DirsTest, CompoundRedirections) {
  static const PosixRow kRows[] = {
      {"{ cd X; make; } > log", {Cwd("/w/X"), Wr("/w/log")}},
      {"{ cd X; make; } > log; touch f", {Cwd("/w/X"), Wr("/w/log"), Wr("/w/X/f")}},
      {"( cd X; make ) > log", {Cwd("/w/X"), Wr("/w/log")}},
      {"cd A && { cd X; } 2> err", {Cwd("/w/A"), Cwd("/w/A/X"), Wr("/w/A/err")}},
      {"while true; do cd X; done > log", {Cwd("/w/X"), Wr("/w/log")}},
      {"if cd X; then make; fi >> log", {Cwd("/w/X"), Wr("/w/log")}},
      {"for d in a b; do cd X; done > log", {Cwd("/w/X"), Cwd("/w/X/X"), Wr("/w/log")}},
      // A literal loop is unrolled; its redirection is opened once, where it starts.
      {"for d in A B; do touch \"$d/f\"; done > log", {Cwd("/w"), Wr("/w/A/f"), Wr("/w/B/f"), Wr("/w/log")}},
      {"for d in A; do cd X; done > log; touch f", {Cwd("/w/X"), Wr("/w/log"), Wr("/w/X/f")}},
      {"for d in A; do touch $d; done 2>&1 > /dev/null >> all.log", {Cwd("/w"), Wr("/w/A"), Wr("/w/all.log")}},
      {"{ { cd X; } > in; cd Y; } > out", {Cwd("/w/X"), Wr("/w/in"), Cwd("/w/X/Y"), Wr("/w/out")}},
  };
  ExpectPosix(kRows);
}

// A function's body runs where the function is called, in the caller's shell.
TEST(DirsTest, FunctionsRunWhereCalled) {
  static const PosixRow kRows[] = {
      {"f(){ cd X; }; f; touch y", {Cwd("/w/X"), Wr("/w/X/y")}},
      {"f(){ cd X; }; touch y; f; touch z", {Cwd("/w"), Wr("/w/y"), Cwd("/w/X"), Wr("/w/X/z")}},
      {"f() { cd X; touch a; }; (f); touch b", {Cwd("/w/X"), Wr("/w/X/a"), Cwd("/w"), Wr("/w/b")}},
      {"g() { { cd X; }; }; g; touch c", {Cwd("/w/X"), Wr("/w/X/c")}},
      {"f(){ cd X; }; f | cat; touch g", {Cwd("/w/X"), Cwd("/w"), Wr("/w/g")}},
      {"f(){ cd X; }\nf; f; touch i", {Cwd("/w/X"), Cwd("/w/X/X"), Wr("/w/X/X/i")}},
      // Never called: nothing runs.
      {"f(){ cd X; }; touch h", {Cwd("/w"), Wr("/w/h")}},
      // A body other than a brace group runs where it stands.
      {"f() ( cd X; touch d ); f; touch e", {Cwd("/w/X"), Wr("/w/X/d"), Cwd("/w"), Wr("/w/e")}},
      // The body's own redirections are opened at each call, from where the call is.
      {"f() { cd X; } > log; f; touch g", {Cwd("/w/X"), Wr("/w/log"), Wr("/w/X/g")}},
      {"f() { cd X; } > log; cd Y; f", {Cwd("/w/Y"), Cwd("/w/Y/X"), Wr("/w/Y/log")}},
      {"f() { cd X; } > log", {}},
      {"function f { touch a; } 2>/dev/null >> log; f", {Cwd("/w"), Wr("/w/a"), Wr("/w/log")}},
      {"f() { cat; } <<EOF\nx\nEOF\nf", {Cwd("/w")}},
      // Another process cannot run a shell function.
      {"f(){ cd X; }; sudo f; touch j", {Cwd("/w"), Wr("/w/j")}},
      // A call inside a body counts toward the nesting depth, so recursion ends, somewhere unknown.
      {"f(){ f; }; f; touch k", {Cwd("/w")}},
      // Calls multiply (f calls g twice, g calls f twice, ...): past a budget of body text run, where
      // the shell ends up is unknown, and the analysis stays fast.
      {"f(){ g; g; }; g(){ f; f; }; cd X; f; touch m", {Cwd("/w/X")}},
  };
  ExpectPosix(kRows);
}

// A variable assigned a literal word expands to it later in the same shell; anything else leaves
// it undetermined. Rows whose reading is not obvious were checked under bash with strace.
TEST(DirsTest, LiteralVariables) {
  static const PosixRow kRows[] = {
      {"D=X; cd \"$D\"; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"D=X; cd ${D}/Y; touch f", {Cwd("/w/X/Y"), Wr("/w/X/Y/f")}},
      {"D=../x; git -C \"$D\" status", {Target{"/x", Kind::kWorkdir}}},
      {"D=X; cd $D/$D; touch $D.log", {Cwd("/w/X/X"), Wr("/w/X/X/X.log")}},
      {"D=X; make > \"$D/out\"", {Cwd("/w"), Wr("/w/X/out")}},
      {"D=X; (cd $D; touch f); touch g", {Cwd("/w/X"), Wr("/w/X/f"), Cwd("/w"), Wr("/w/g")}},
      {"D=X; f(){ cd $D; }; f; touch g", {Cwd("/w/X"), Wr("/w/X/g")}},
      {"D=X; echo | D=Y; cd $D", {Cwd("/w"), Cwd("/w/X")}},
      {"D=X; D=Y E=Z; cd $D/$E", {Cwd("/w/Y/Z")}},
      {"D=X; export D=Y; cd $D", {Cwd("/w/Y")}},
      // A value may be a command name, looked up after the expansion.
      {"D=cd; $D X; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      // Before an ordinary command a prefix assignment lasts for that command only, and the
      // command's own words expand before it.
      {"D=X; D=Y true; cd $D; touch f", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"D=X cd $D; touch f", {}},
      // Quoted or escaped, "$D" is a name of its own.
      {"D=X; cd '$D'; touch f", {}},
      {"D=X; cd \\$D; touch f", {}},
      {"D=X; cd \"$D\"'$E'; touch f", {}},
      // Undetermined: never assigned here, assigned in a subshell that has ended, assigned an
      // expansion, appended to, read, unset, or anything that may assign unseen.
      {"cd $D; touch f", {}},
      {"(D=X); cd $D; touch f", {}},
      {"D=X; D=$(pwd); cd $D; touch f", {}},
      {"E=X; D=$E; cd $D; touch f", {}},
      {"D=X; D+=Y; cd $D; touch f", {}},
      // read runs nothing (bash: D empty, so a bare cd home).
      {"D=X; read D; cd $D; touch f", {}},
      {"D=X; unset D; cd $D; touch f", {}},
      {"D=X; export D=$(pwd); cd $D; touch f", {}},
      {"D=X; printf -v D %s Y; cd $D; touch f", {Cwd("/w")}},
      {"D=X; eval D=Y; cd $D; touch f", {Cwd("/w")}},
      {"D=X; ((D=1)); cd $D; touch f", {}},
      {"D=X; : $((D++)); cd $D; touch f", {}},
      {"D=X; : ${D:=Y}; cd $D; touch f", {}},
      {"D=X; IFS=/; cd $D; touch f", {}},
      {"D=X; for D in $(ls); do :; done; cd $D; touch f", {}},
      {"D=X; D[0]=Y; cd $D; touch f", {Cwd("/w")}},
      {"D=X; true {D}>log; cd $D; touch f", {Wr("/w/log")}},
      {"D=X; declare -l D; D=Y; cd $D", {}},
      {"D=X; local D=Y; cd $D", {}},
      // bash in POSIX mode keeps a prefix assignment before a special builtin.
      {"D=X; D=Y :; cd $D; touch f", {}},
      // An assignment that may not run.
      {"D=X; [ -d Y ] && D=Y; cd $D; touch f", {Cwd("/w")}},
      {"D=X; if true; then D=Y; fi; cd $D", {}},
      // Words the shell would still expand, split or glob.
      {"D='a b'; cd \"$D\"; touch f", {}},
      {"D=*; cd $D; touch f", {}},
      {"D=~; cd $D; touch f", {}},
      // A reserved word is known before any expansion.
      {"D=do; for x in A; $D cd $x; done", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// A nested shell sees the exported variables of its parent, and expands only the text its parent
// left to it: an expansion the parent did not follow is not the child's to read.
TEST(DirsTest, VariablesInNestedShells) {
  static const PosixRow kRows[] = {
      {"D=X; bash -c 'cd $D; touch f'", {}},
      {"export D=X; bash -c 'cd $D; touch f'", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"D=X; export D; bash -c 'cd \"$D\" && touch f'", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"D=X; bash -c \"cd $D; touch f\"", {Cwd("/w/X"), Wr("/w/X/f")}},
      {"D=X; bash -c 'D=Y; cd $D'", {Cwd("/w/Y")}},
      // bash goes home: the parent expands $D, unset, before the child assigns it.
      {"bash -c \"D=Y; cd $D\"", {}},
      // The parent expands an unquoted heredoc (bash goes to X).
      {"export D=X; bash <<EOF\nD=Y; cd $D\nEOF", {}},
      // sudo resets the environment; a prefix assignment is the child's.
      {"export D=X; sudo bash -c 'cd $D'", {}},
      {"export D=X; D=Y bash -c 'cd $D'", {}},
      {"export D=X; eval :; bash -c 'cd $D'", {Cwd("/w")}},
  };
  ExpectPosix(kRows);
}

// A for loop over literal words runs its body once per word, the variable bound to it; over any
// other list, its body runs once with the variable undetermined.
TEST(DirsTest, LiteralLoops) {
  const std::string many_words = Repeat(" x", 200);
  const std::string nested_too_long =
      "for a in" + many_words + "; do for b in" + many_words + "; do cd X; cd ..; done; done; touch f";
  std::string past_cap = "for d in";
  std::vector<Target> first16 = {Cwd("/w")};
  for (int i = 0; i < 20; ++i) {
    past_cap += " n" + std::to_string(i);
    if (first16.size() < 16) first16.push_back(Wr("/w/n" + std::to_string(i)));
  }
  past_cap += "; do touch $d; done";
  const PosixRow k_rows[] = {
      {"for d in A B; do (cd \"$d\" && git status); done", {Cwd("/w/A"), Cwd("/w/B")}},
      {"for d in A B; do cd $d; done; touch f", {Cwd("/w/A"), Cwd("/w/A/B"), Wr("/w/A/B/f")}},
      {"for d in A B\ndo\n  (cd $d && make)\ndone\ntouch f", {Cwd("/w/A"), Cwd("/w/B"), Cwd("/w"), Wr("/w/f")}},
      {"for a in A B; do for b in X Y; do (cd $a/$b; touch f); done; done",
       {Cwd("/w/A/X"), Wr("/w/A/X/f"), Cwd("/w/A/Y"), Wr("/w/A/Y/f"), Cwd("/w/B/X"), Wr("/w/B/X/f"), Cwd("/w/B/Y"),
        Wr("/w/B/Y/f")}},
      {"for d in A B; do :; done; cd $d", {Cwd("/w/B")}},
      {"for d in; do cd X; done; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"{ for d in A; do cd $d; done; }; touch f", {Cwd("/w/A"), Wr("/w/A/f")}},
      {"echo | for d in A; do cd $d; done; touch f", {Cwd("/w"), Cwd("/w/A"), Wr("/w/f")}},
      {"(for d in A B; do cd $d; done); touch f", {Cwd("/w/A"), Cwd("/w/A/B"), Cwd("/w"), Wr("/w/f")}},
      {"for d in A B; do cd $d; done && touch f", {Cwd("/w/A"), Cwd("/w/A/B"), Wr("/w/A/B/f")}},
      {"D=A; for d in $D B; do mkdir $d; done", {Cwd("/w"), Wr("/w/A"), Wr("/w/B")}},
      {"for d in A B; do bash -c \"cd $d\"; done", {Cwd("/w/A"), Cwd("/w/B")}},
      {"for d in A B; do f(){ cd $d; }; f; done", {Cwd("/w/A"), Cwd("/w/A/B")}},
      // A loop that may not run leaves its variable unknown.
      {"if true; then for d in A; do :; done; fi; cd $d", {}},
      // The loop's own redirection is opened once, where the loop starts.
      {"for d in A B; do cd $d; done > log; touch f", {Cwd("/w/A"), Cwd("/w/A/B"), Wr("/w/log"), Wr("/w/A/B/f")}},
      // Not unrolled: a list with expansions or quoted blanks, a body that may leave early (also
      // through a command name that is an expansion), a loop in a pipeline or with a redirection
      // to a name not written literally, a shell with functions.
      {"for d in $(ls); do cd $d; done; touch f", {}},
      {"for d in A*; do cd $d; done; touch f", {}},
      {"for d in 'A B'; do cd $d; done; touch f", {}},
      {"for d in A B; do cd $d; break; done; touch f", {}},
      {"B=break; for d in A B; do cd $d; $B; done; touch f", {}},
      {"for d in A B; do cd $d; done | cat; touch f", {Cwd("/w"), Wr("/w/f")}},
      {"for d in A B; do cd $d; done > $d.log; touch f", {}},
      {"f(){ :; }; for d in A B; do cd $d; done; touch f", {}},
      {"for d in A\no B; do cd $d; done; touch f", {Cwd("/w")}},
      {"for d in A; \"do\" cd $d; done; touch f", {}},
      // Bounded by the target cap and by the budget of body text read.
      {past_cap, first16},
      {nested_too_long, {Cwd("/w/X"), Cwd("/w")}},
  };
  ExpectPosix(k_rows);
}

TEST(DirsTest, StartDirectoryAndHome) {
  static const struct {
    std::string_view base;
    std::string_view home;
    std::string_view cmd;
    std::vector<Target> want;
  } kRows[] = {
      {"", "/home/u", "ls", {}},
      {"", "/home/u", "cd /x && ls; echo > f", {Cwd("/x"), Wr("/x/f")}},
      {"w", "/home/u", "ls; cd sub; ls", {}},
      {"~/w", "/home/u", "ls", {Cwd("/home/u/w")}},
      {"$HOME/w/../v", "/home/u", "ls", {Cwd("/home/u/v")}},
      {"/w/", "", "cd ~", {}},
      {"/w/", "", "cd ~; ls; cd $HOME/x; ls", {}},
      {"/w/", "", "cd /x; ls", {Cwd("/x")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << "base " << row.base << ", home " << row.home << ": " << row.cmd);
    const Input in{.command = std::string(row.cmd),
                   .base = std::string(row.base),
                   .home = std::string(row.home),
                   .os = filepath::Os::kPosix};
    EXPECT_THAT(PathsTouched(in), ElementsAreArray(row.want));
  }
}

TEST(DirsTest, PowerShellAndWindowsRules) {
  static const struct {
    Flavor flavor;
    std::string_view cmd;
    std::vector<Target> want;
  } kRows[] = {
      {Flavor::kPowerShell, "$x = 5", {}},
      {Flavor::kPowerShell, "$list.Count; [int]$n = 3", {}},
      {Flavor::kPowerShell, "Get-ChildItem", {Cwd("C:\\w")}},
      {Flavor::kPowerShell, "Get-ChildItem > $null; ls 2> NUL", {Cwd("C:\\w")}},
      // PowerShell has no subshells: the parentheses only separate.
      {Flavor::kPowerShell, "(cd sub); echo x > out.txt", {Cwd("C:\\w\\sub"), Wr("C:\\w\\sub\\out.txt")}},
      {Flavor::kPowerShell, "cd D:\\x; cd ..\\y; ls *> all.log", {Cwd("D:\\x"), Cwd("D:\\y"), Wr("D:\\y\\all.log")}},
      {Flavor::kPowerShell, "cd $env:USERPROFILE\\src", {Cwd("C:\\Users\\u\\src")}},
      {Flavor::kPowerShell, "cd %TEMP%; ls", {}},
      // A rooted path is on the current drive: "\\a" is not the Git Bash spelling of drive A.
      {Flavor::kPowerShell, "cd D:\\x; cd \\a; ls", {Cwd("D:\\x"), Cwd("D:\\a")}},
      {Flavor::kPowerShell, "cd /c/src", {Cwd("C:\\c\\src")}},
      {Flavor::kPowerShell, "<# cd D:\\x #> ls; <#\ncd D:\\y\n#>\nls > out", {Cwd("C:\\w"), Wr("C:\\w\\out")}},
      {Flavor::kPowerShell, "ls <# cd D:\\x", {Cwd("C:\\w")}},
      // Git Bash on Windows: POSIX syntax, Windows paths.
      {Flavor::kPosix, "cd /c/src && make > build.log", {Cwd("C:\\src"), Wr("C:\\src\\build.log")}},
      {Flavor::kPosix, "cd ~/x", {Cwd("C:\\Users\\u\\x")}},
      {Flavor::kPosix, "(cd '\\\\srv\\share\\w'); ls", {Cwd("\\\\srv\\share\\w"), Cwd("C:\\w")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.cmd);
    const Input in{.command = std::string(row.cmd),
                   .base = "C:\\w",
                   .home = "C:\\Users\\u",
                   .flavor = row.flavor,
                   .os = filepath::Os::kWindows};
    EXPECT_THAT(PathsTouched(in), ElementsAreArray(row.want));
  }
}

TEST(DirsTest, KeepsFirstKindButCreateWins) {
  EXPECT_THAT(Posix("cd repo; cd ..; git init repo"), ElementsAreArray({Cr("/w/repo"), Cwd("/w")}));
  EXPECT_THAT(Posix("echo > /w/x; cd /w/x; git -C /w/x status"), ElementsAreArray({Cwd("/w"), Wr("/w/x")}));
}

TEST(DirsTest, Limits) {
  std::string many;
  std::vector<Target> first16;
  for (int i = 0; i < 20; ++i) {
    many += "cd /d" + std::to_string(i) + "; ";
    if (i < 16) first16.push_back(Cwd("/d" + std::to_string(i)));
  }
  EXPECT_THAT(Posix(many), ElementsAreArray(first16));

  // The 33rd "(" only counts; its ")" restores nothing, and each further ")" restores one level.
  EXPECT_THAT(Posix(Repeat("( ", 33) + "cd /x" + Repeat(" )", 33) + "; ls"), ElementsAreArray({Cwd("/x"), Cwd("/w")}));
  // Written together, bash reads the parentheses as an arithmetic command, which runs nothing.
  EXPECT_THAT(Posix(Repeat("(", 33) + "cd /x" + Repeat(")", 33) + "; ls"), ElementsAreArray({Cwd("/w")}));
  EXPECT_THAT(Posix(Repeat("(", 33) + "cd /x)" + "; echo > f"), ElementsAreArray({Cwd("/x"), Wr("/x/f")}));
  EXPECT_THAT(Posix(Repeat("(", 32) + "cd /x)" + "; echo > f"), ElementsAreArray({Cwd("/x"), Cwd("/w"), Wr("/w/f")}));

  // The 33rd pushd changes the directory without remembering it, so 32 popd reach /w.
  EXPECT_THAT(Posix(Repeat("pushd /x; ", 33) + Repeat("popd; ", 32) + "echo > f"),
              ElementsAreArray({Cwd("/x"), Cwd("/w"), Wr("/w/f")}));

  // Only the first 64 KiB are read.
  const std::string tail = "; cd /x";
  EXPECT_THAT(Posix("ls" + std::string(kMaxCommandBytes - 2 - tail.size(), ' ') + tail),
              ElementsAreArray({Cwd("/w"), Cwd("/x")}));
  EXPECT_THAT(Posix("ls" + std::string(kMaxCommandBytes - 2, ' ') + tail), ElementsAreArray({Cwd("/w")}));
}

// A nested shell at the depth limit records its directory instead of scanning the command string.
TEST(StateTest, NestedDepthLimit) {
  static const struct {
    int depth;
    std::vector<Target> want;
  } kRows[] = {
      {0, {Cwd("/x")}},
      {kMaxDepth - 1, {Cwd("/x")}},
      {kMaxDepth, {Cwd("/w")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.depth);
    const Input in{.base = "/w", .os = filepath::Os::kPosix};
    std::vector<Target> out;
    Interpreter sh(in, out, row.depth);
    sh.Nested("cd /x", Flavor::kPosix);
    EXPECT_THAT(out, ElementsAreArray(row.want));
    EXPECT_EQ(sh.Cwd(), "/w");
  }
}

TEST(StateTest, ChdirPushPop) {
  const Input in{.base = "/w", .home = "/home/u", .os = filepath::Os::kPosix};
  std::vector<Target> out;
  Interpreter sh(in, out);
  sh.Chdir("a");
  EXPECT_EQ(sh.Cwd(), "/w/a");
  EXPECT_EQ(sh.OldPwd(), "/w");
  sh.Chdir("/x/*");
  EXPECT_EQ(sh.Cwd(), "");
  EXPECT_EQ(sh.OldPwd(), "/w/a");
  sh.Push();
  sh.Chdir("/y");
  sh.Pop();
  EXPECT_EQ(sh.Cwd(), "");
  EXPECT_EQ(sh.OldPwd(), "/y");
  sh.Pop();  // empty stack: nothing changes
  EXPECT_EQ(sh.OldPwd(), "/y");
  EXPECT_THAT(out, ElementsAreArray({Cwd("/w/a"), Cwd("/x"), Cwd("/y")}));
}

}  // namespace
}  // namespace velmor::shellreach
