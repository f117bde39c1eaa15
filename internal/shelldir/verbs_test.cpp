/*
 * Checks which handler a command word gets and which targets whole command lines yield, in both
 * shell flavors. Two tests call stripPrefixes and handlerFor directly; the others pass text
 * through Dirs, so lexing, directory tracking and handlers are exercised together. The tests are
 * table-driven, and rows share no state because an Input is built afresh for each one. Expected
 * lists are compared in order of discovery, so the order and kind of a target count as much as its
 * path. Paths are worked out from text alone, so /w and the rest need not exist.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/shelldir/shelldir.h"
#include "internal/shelldir/shelldir_internal.h"

namespace velmor::shelldir {
namespace {

using ::testing::ElementsAreArray;

constexpr Flavor kPOSIX = Flavor::POSIX;
constexpr Flavor kPS = Flavor::PowerShell;

// Target equality compares the path as a string, so the expected path has to be spelled as Dirs
// reports it, absolute and cleaned: "/w/a" matches, "/w/./a" would not.
Target Cwd(std::string p) { return {std::move(p), Kind::KindCwd}; }
Target Wd(std::string p) { return {std::move(p), Kind::KindWorkdir}; }
Target Wr(std::string p) { return {std::move(p), Kind::KindWrite}; }
Target Cr(std::string p) { return {std::move(p), Kind::KindCreate}; }

// Cuts at spaces only and knows no quoting, so a row using it cannot hold an empty word or a word
// with a space. The results are views into the text of s, which must outlive them; the rows pass
// string literals.
std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    // Without a further space find returns npos; the cap turns that into the length, so the last
    // word is taken whole.
    const std::size_t end = std::min(s.find(' '), s.size());
    if (end > 0) out.push_back(s.substr(0, end));
    // Steps over the word and its space. After the last word end + 1 is one past the length, and
    // remove_prefix beyond the length is undefined, hence the cap.
    s.remove_prefix(std::min(end + 1, s.size()));
  }
  return out;
}

struct Row {
  Flavor flavor;
  std::string_view cmd;
  // In order of discovery. An empty list demands that nothing is reported, which differs from
  // expecting Cwd("/w").
  std::vector<Target> want;
};

// Base /w, home /home/u, POSIX path rules.
void ExpectRows(std::span<const Row> rows) {
  for (const Row& row : rows) {
    // A failed EXPECT_THAT does not stop the loop, so the trace is what tells which row failed.
    SCOPED_TRACE(testing::Message() << (row.flavor == kPS ? "PowerShell: " : "POSIX: ") << row.cmd);
    // The flavor picks the syntax and OS the path rules, independently: PowerShell rows here still
    // resolve paths by POSIX rules.
    const Input in{
        .Command = std::string(row.cmd), .Base = "/w", .Home = "/home/u", .flavor = row.flavor, .OS = "linux"};
    EXPECT_THAT(Dirs(in), ElementsAreArray(row.want));
  }
}

// An option that takes a value must go together with it: "sudo -u root make -C /srv" loses sudo,
// -u and root, while the -C after make stays because it belongs to the command. timeout also loses
// its duration. When the words run out, as in "sudo -u", nothing is left.
TEST(StripPrefixesTest, DropsWrappersKeywordsAssignments) {
  static const struct {
    Flavor flavor;
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {kPOSIX, "FOO=1 BAR=2 make", "make"},
      {kPOSIX, "sudo -u root make -C /srv", "make -C /srv"},
      {kPOSIX, "env -u X FOO=1 /usr/bin/make", "/usr/bin/make"},
      {kPOSIX, "timeout 30 make -C a", "make -C a"},
      {kPOSIX, "timeout -s KILL 30 make", "make"},
      {kPOSIX, "nice -n 5 nohup time make", "make"},
      {kPOSIX, "xargs -I {} -P 4 rm {}", "rm {}"},
      {kPOSIX, "if ! cd sub", "cd sub"},
      {kPOSIX, "then { while until do elif else make", "make"},
      {kPOSIX, "_A1=x a=b=c A=", ""},
      // Not assignments: a leading digit, a byte outside the name set, nothing before "=".
      {kPOSIX, "1A=x make", "1A=x make"},
      {kPOSIX, "a-b=c make", "a-b=c make"},
      {kPOSIX, "=x make", "=x make"},
      {kPOSIX, "sudo -u", ""},
      {kPOSIX, "timeout", ""},
      {kPOSIX, "Sudo make", "Sudo make"},
      {kPS, "& & git status", "git status"},
      {kPS, "FOO=1 sudo make", "FOO=1 sudo make"},
      {kPS, "&git", "&git"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    // Needs a name of its own: the stripped result is a span, which owns nothing, so the vector
    // has to outlive it.
    const std::vector<std::string_view> ws = Split(row.in);
    const words got = stripPrefixes(ws, row.flavor);
    EXPECT_THAT(std::vector<std::string_view>(got.begin(), got.end()), ElementsAreArray(Split(row.want)));
  }
}

// Each name gets the handler of its canonical spelling; an empty canonical name means none.
TEST(HandlerForTest, NormalisesTheCommandWord) {
  // In POSIX the name is case-sensitive but the .exe suffix is not: "git.EXE" is git, "Git.exe" is
  // unknown. PowerShell ignores case in both. Directories are cut at either slash in both flavors,
  // and a name that ends up empty has no handler.
  static const struct {
    Flavor flavor;
    std::string_view name;
    std::string_view canonical;
  } kRows[] = {
      {kPOSIX, "/usr/bin/git", "git"},
      {kPOSIX, "C:\\Git\\cmd\\git.exe", "git"},
      {kPOSIX, "git.EXE", "git"},
      {kPOSIX, "Git.exe", ""},
      {kPOSIX, "GIT", ""},
      {kPS, "Git.exe", "git"},
      {kPS, "C:/Program Files/Git/cmd/GIT.EXE", "git"},
      {kPOSIX, ".exe", ""},
      {kPOSIX, "/bin/bash", "bash"},
      {kPOSIX, "zsh.exe", "zsh"},
      {kPS, "bash", ""},
      {kPS, "Set-Location", "cd"},
      {kPS, "SL", "cd"},
      {kPOSIX, "Set-Location", ""},
      {kPOSIX, "sl", ""},
      {kPS, "Push-Location", "pushd"},
      {kPOSIX, "/usr/local/bin/go", "go"},
      {kPS, "Go.exe", "go"},
      {kPOSIX, "Go", ""},
      {kPS, "GradleW.exe", "gradlew"},
      {kPOSIX, "gmake", "make"},
      {kPS, "gmake", ""},
      {kPOSIX, "}", "export"},
      {kPS, "export", ""},
      {kPOSIX, "ls", ""},
      {kPOSIX, "", ""},
      {kPOSIX, "/usr/bin/", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << (row.flavor == kPS ? "PowerShell: " : "POSIX: ") << row.name);
    if (row.canonical.empty()) {
      EXPECT_EQ(handlerFor(row.name, row.flavor), nullptr);
      continue;
    }
    const handler want = handlerFor(row.canonical, row.flavor);
    // Guards the comparison below: if the canonical name itself were unknown, two null pointers
    // would compare equal and the row would pass.
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(handlerFor(row.name, row.flavor), want);
  }
  // The rows only compare one lookup with another; this ties a name to a definite function, and
  // the next line shows that cd is handled differently in each flavor.
  EXPECT_EQ(handlerFor("git", kPOSIX), &gitCmd);
  EXPECT_NE(handlerFor("cd", kPOSIX), handlerFor("cd", kPS));
}

TEST(VerbsTest, WrappersAndKeywords) {
  // Builtins such as export or source report nothing, whereas make reports the directory it runs
  // in. In "if cd sub; then make; fi" both cd and make lead to /w/sub, which is listed once.
  static const Row kRows[] = {
      {kPOSIX, "sudo -u root make -C /srv", {Wd("/srv")}},
      {kPOSIX, "FOO=1 BAR=2 make", {Cwd("/w")}},
      {kPOSIX, "env -u X FOO=1 /usr/bin/make", {Cwd("/w")}},
      {kPOSIX, "timeout 30 make -C a", {Wd("/w/a")}},
      {kPOSIX, "timeout -s KILL 30 make -C a", {Wd("/w/a")}},
      {kPOSIX, "if cd sub; then make; fi", {Cwd("/w/sub")}},
      {kPOSIX, "while true; do git -C /r pull; done", {Wd("/r")}},
      {kPOSIX, "export A=1; unset B; set -e; source env.sh; . ./env.sh; true; :", {}},
      {kPS, ". ./profile.ps1", {}},
  };
  ExpectRows(kRows);
}

TEST(VerbsTest, NestedShells) {
  // A nested cd ends with its shell: "bash -c 'cd /x'; make" gives /x, then /w for make. Only the
  // text given to -c is read, so a script's argument 'cd /x' is ignored. An empty -c text yields
  // nothing, but a missing one falls back to /w. PowerShell rows do not look inside bash at all.
  static const Row kRows[] = {
      {kPOSIX, "bash -lc 'cd /x && make'", {Cwd("/x")}},
      {kPOSIX, "bash -o pipefail -c 'cd /x && make'", {Cwd("/x")}},
      {kPOSIX, "bash +O extglob --norc -e -c 'cd /x'", {Cwd("/x")}},
      {kPOSIX, "bash --rcfile rc -ic 'cd /x'", {Cwd("/x")}},
      {kPOSIX, "sh -c \"cd \\\"/a b\\\" && echo > f\"", {Cwd("/a b"), Wr("/a b/f")}},
      {kPOSIX, "bash -c 'cd /x'; make", {Cwd("/x"), Cwd("/w")}},
      {kPOSIX, "/bin/zsh -c 'bash -c \"cd /x\"; cd /y'", {Cwd("/x"), Cwd("/y")}},
      {kPOSIX, "bash build.sh", {Cwd("/w")}},
      {kPOSIX, "bash -x build.sh 'cd /x'", {Cwd("/w")}},
      {kPOSIX, "bash -c", {Cwd("/w")}},
      {kPOSIX, "bash -c ''", {}},
      {kPOSIX, "bash --command 'cd /x'", {Cwd("/w")}},
      {kPS, "bash -c 'cd /x'", {Cwd("/w")}},
  };
  ExpectRows(kRows);
}

TEST(VerbsTest, ChangeDirectory) {
  // "cd /a; cd /b; cd -; echo > f" returns to /a, which is already listed, so only the write /a/f
  // is new. With no previous directory "cd -" leaves the current one undetermined and nothing more
  // is reported, until a second "cd -" swaps /w back.
  static const Row kRows[] = {
      {kPOSIX, "cd", {Cwd("/home/u")}},
      {kPOSIX, "cd -L", {Cwd("/home/u")}},
      {kPOSIX, "cd /a; cd /b; cd -; echo > f", {Cwd("/a"), Cwd("/b"), Wr("/a/f")}},
      {kPOSIX, "cd -P /x", {Cwd("/x")}},
      {kPOSIX, "cd -- /x", {Cwd("/x")}},
      {kPOSIX, "chdir x", {Cwd("/w/x")}},
      {kPOSIX, "cd ''; ls", {Cwd("/w")}},
      // Before any cd there is no previous directory; a second cd - comes back.
      {kPOSIX, "cd -; ls", {}},
      {kPOSIX, "cd -; cd -; ls", {Cwd("/w")}},
      {kPOSIX, "pushd /x && popd && make", {Cwd("/x"), Cwd("/w")}},
      {kPOSIX, "pushd /a; pushd /b; popd; echo > f", {Cwd("/a"), Cwd("/b"), Wr("/a/f")}},
      {kPOSIX, "pushd; popd; make", {Cwd("/w")}},
      {kPOSIX, "popd /x; ls", {Cwd("/w")}},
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
  // A named directory replaces the current one in the list. An option with its value missing falls
  // back to /w, but a value that cannot be resolved, like $X, reports nothing instead of a wrong
  // directory. make uses the first -C, pnpm lists all of its directories. cargo names a file, so
  // its parent counts: ../x/Cargo.toml from /w gives /x.
  static const Row kRows[] = {
      {kPOSIX, "make -Csub", {Wd("/w/sub")}},
      {kPOSIX, "make --directory=sub", {Wd("/w/sub")}},
      {kPOSIX, "make -j4 -C sub all", {Wd("/w/sub")}},
      {kPOSIX, "gmake --directory /srv", {Wd("/srv")}},
      {kPOSIX, "make -C a -C b", {Wd("/w/a")}},
      {kPOSIX, "make -C $X", {}},
      {kPOSIX, "make -C", {Cwd("/w")}},
      {kPS, "make -C sub", {Wd("/w/sub")}},
      {kPOSIX, "go -C ./svc build", {Wd("/w/svc")}},
      {kPOSIX, "npm --prefix=web install", {Wd("/w/web")}},
      {kPOSIX, "npm install", {Cwd("/w")}},
      {kPOSIX, "pnpm -C a --dir b --dir=c i", {Wd("/w/a"), Wd("/w/b"), Wd("/w/c")}},
      {kPOSIX, "yarn --cwd $X build", {}},
      {kPOSIX, "bun --cwd", {Cwd("/w")}},
      {kPOSIX, "uv --project=p run x", {Wd("/w/p")}},
      {kPOSIX, "terraform -chdir=infra plan", {Wd("/w/infra")}},
      {kPOSIX, "gradlew -p sub build", {Wd("/w/sub")}},
      {kPOSIX, "cargo build --manifest-path crates/a/Cargo.toml", {Wd("/w/crates/a")}},
      {kPOSIX, "cargo --manifest-path=/Cargo.toml test", {Wd("/")}},
      {kPOSIX, "cargo build --manifest-path ../x/Cargo.toml", {Wd("/x")}},
      {kPS, "NPM.EXE --prefix web ci", {Wd("/w/web")}},
  };
  ExpectRows(kRows);
}

TEST(VerbsTest, Git) {
  // Successive -C options build on each other: /srv then repo gives /srv/repo, and an absolute one
  // recovers from an unresolved $REPO. clone lists where it runs and then what it creates; if both
  // are /w, a single entry of kind KindCreate remains. Option values must not pass for operands:
  // blob:none after --filter is not the repository. After "--" even -odd is one, so ../d is the
  // destination /d.
  static const Row kRows[] = {
      {kPOSIX, "git status", {Cwd("/w")}},
      {kPOSIX, "git -c user.name=x commit", {Cwd("/w")}},
      {kPOSIX, "git --git-dir .git --namespace n log", {Cwd("/w")}},
      {kPOSIX, "git -C /srv/repo status", {Wd("/srv/repo")}},
      {kPOSIX, "git -C /srv -C repo log", {Wd("/srv/repo")}},
      {kPOSIX, "git --work-tree=/x --git-dir=/x/.git status", {Wd("/x")}},
      {kPOSIX, "git --work-tree /x status", {Wd("/x")}},
      {kPOSIX, "git -C $REPO status", {}},
      {kPOSIX, "git -C $REPO -C /abs status", {Wd("/abs")}},
      {kPOSIX, "git -C", {Cwd("/w")}},
      {kPOSIX, "git clone https://github.com/org/repo.git", {Cwd("/w"), Cr("/w/repo")}},
      {kPOSIX, "git clone -b main --depth 1 https://github.com/org/repo.git dest", {Cwd("/w"), Cr("/w/dest")}},
      {kPOSIX, "git clone --depth=1 --filter blob:none git@host:org/tool.git", {Cwd("/w"), Cr("/w/tool")}},
      {kPOSIX, "git clone -- -odd ../d", {Cwd("/w"), Cr("/d")}},
      {kPOSIX, "git clone https://github.com/org/repo.git .", {Cr("/w")}},
      {kPOSIX, "git clone", {Cwd("/w")}},
      {kPOSIX, "git init", {Cr("/w")}},
      {kPOSIX, "git init ''", {Cr("/w")}},
      {kPOSIX, "git init newrepo", {Cwd("/w"), Cr("/w/newrepo")}},
      {kPOSIX, "git init --template=t -b main repo", {Cwd("/w"), Cr("/w/repo")}},
      {kPOSIX, "git init --separate-git-dir /g -q", {Cr("/w")}},
      {kPOSIX, "git worktree add -b topic ../wt", {Cwd("/w"), Cr("/wt")}},
      {kPOSIX, "git worktree add --reason r -f wt main", {Cwd("/w"), Cr("/w/wt")}},
      {kPOSIX, "git worktree list", {Cwd("/w")}},
      {kPOSIX, "git worktree add", {Cwd("/w")}},
      {kPOSIX, "git -C /srv clone host:lib", {Wd("/srv"), Cr("/srv/lib")}},
      {kPOSIX, "git -C $X clone host:lib /abs/lib", {Cr("/abs/lib")}},
      {kPOSIX, "git -C $X init", {}},
      {kPOSIX, "git status init", {Cwd("/w")}},
      {kPOSIX, "Git.exe -C /srv status", {Cwd("/w")}},
      {kPS, "Git.exe -C /srv status", {Wd("/srv")}},
      {kPS, "& 'C:\\Program Files\\Git\\cmd\\git.exe' init r", {Cwd("/w"), Cr("/w/r")}},
  };
  ExpectRows(kRows);
}

// The directory git clone makes from a repository URL or path.
TEST(VerbsTest, CloneDirectoryName) {
  // For "/srv/repos/lib/.git//" the trailing slashes and the .git element do not count, which
  // leaves lib. Backslashes and the colon of "host:lib" separate too, although the path rules are
  // POSIX here.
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
    SCOPED_TRACE(row.url);
    // Single quotes keep backslashes as written.
    const Input in{.Command = "git clone '" + std::string(row.url) + "'", .Base = "/w", .OS = "linux"};
    // The directory clone runs in is expected even when no name can be derived from the URL.
    std::vector<Target> want = {Cwd("/w")};
    if (!row.dir.empty()) want.push_back(Cr("/w/" + std::string(row.dir)));
    EXPECT_THAT(Dirs(in), ElementsAreArray(want));
  }
}

// "D:r" depends on the current directory of drive D, which is not known, so no created path is
// listed. A drive or share root keeps its closing backslash ("D:\"), a directory below it has
// none.
TEST(VerbsTest, WindowsRules) {
  static const struct {
    std::string_view cmd;
    std::vector<Target> want;
  } kRows[] = {
      {"git -C D:\\repo status", {Wd("D:\\repo")}},
      {"cd ..\\x; git init", {Cr("C:\\x")}},
      {"git clone https://h/o/r.git D:r", {Cwd("C:\\w")}},
      {"cargo build --manifest-path \\\\srv\\share\\Cargo.toml", {Wd("\\\\srv\\share\\")}},
      {"cargo build --manifest-path \\\\srv\\share\\a\\Cargo.toml", {Wd("\\\\srv\\share\\a")}},
      {"cargo build --manifest-path D:\\Cargo.toml", {Wd("D:\\")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.cmd);
    const Input in{
        .Command = std::string(row.cmd), .Base = "C:\\w", .Home = "C:\\Users\\u", .flavor = kPS, .OS = "windows"};
    EXPECT_THAT(Dirs(in), ElementsAreArray(row.want));
  }
}

}  // namespace
}  // namespace velmor::shelldir
