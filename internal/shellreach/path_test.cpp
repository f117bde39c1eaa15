/*
 * Checks path resolution with tables of inputs and expected results, under POSIX and Windows rules
 * in turn. Each test walks a table and compares what a call returns with the row's expectation, a
 * refusal being an empty optional. The resolver for command paths is also held against its two
 * relatives: the variant without a current directory, and the shortcut for directories that are
 * already clean. The agent's own directory, glob detection and containment have tables of their
 * own. The tests share constants and helpers but no changing state, so their order does not
 * matter.
 */
#include "internal/shellreach/path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

// A refusal is an empty optional and differs from a present but empty string, so a resolver that
// returned "" where it should refuse would fail the row.
constexpr std::optional<std::string_view> kFails = std::nullopt;
constexpr filepath::Os kPosix = filepath::Os::kPosix;
constexpr filepath::Os kWindows = filepath::Os::kWindows;

const char* RulesName(filepath::Os os) { return os == kWindows ? "windows" : "posix"; }

// Lets a result be compared with a row's string_view without copying. The view borrows from s, so
// it may wrap a temporary only inside the full expression that creates it, as the EXPECT_EQ calls
// below do; stored in a variable, it would dangle.
std::optional<std::string_view> View(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

// Fields run cwd, home, p, while the resolvers take home before cwd. Both are string_views, so a
// swap compiles without complaint; the calls below name the fields to keep them apart.
struct ResolveRow {
  std::string_view cwd;
  std::string_view home;
  std::string_view p;
  std::optional<std::string_view> want;
};

TEST(PathTest, ResolveForPOSIX) {
  // A glob cuts the path back to the directory in front of the first component that holds a
  // wildcard, and what follows goes too: "a/b?c/d" under "/w" gives "/w/a". The row "a\\b*"
  // expects "/w/a" as well, so that cut counts a backslash as a separator even under POSIX rules,
  // whereas "$HOME\\x" is refused because only a slash may end a home prefix there.
  static const ResolveRow kRows[] = {
      {"/w", "/home/u", "a/../b", "/w/b"},
      {"/w", "/home/u", "/x//y/", "/x/y"},
      {"/w", "/home/u", "../../..", "/"},
      {"/w/", "/home/u", "./a/./b/", "/w/a/b"},
      {"/w", "/home/u", "src/*.txt", "/w/src"},
      {"/w", "/home/u", "*.txt", "/w"},
      {"/w", "/home/u", "/*", "/"},
      {"/w", "/home/u", "a/b?c/d", "/w/a"},
      {"/w", "/home/u", "[ab]/c", "/w"},
      {"/w", "/home/u", "a\\b*", "/w/a"},
      // Relative paths need an absolute current directory.
      {"", "/home/u", "a", kFails},
      {"rel", "/home/u", "a", kFails},
      {"", "/home/u", "/a/../b", "/b"},
      {"rel", "/home/u", "/a", "/a"},
      // Home prefixes, in any case, followed by the end or a slash.
      {"/w", "/home/u", "~", "/home/u"},
      {"/w", "/home/u", "~/x", "/home/u/x"},
      {"/w", "/home/u", "$HOME/x", "/home/u/x"},
      {"/w", "/home/u", "${HOME}/x", "/home/u/x"},
      {"/w", "/home/u", "$home/x", "/home/u/x"},
      {"/w", "/home/u", "$HOME", "/home/u"},
      {"/w", "/home/u", "$env:USERPROFILE/x", "/home/u/x"},
      {"/w", "/home/u", "$ENV:home/x/..", "/home/u"},
      {"", "/home/u", "~/x", "/home/u/x"},
      {"/w", "", "~/x", kFails},
      {"/w", "", "$HOME", kFails},
      {"/w", "", "/x", "/x"},
      // Whatever would need a shell to expand fails.
      {"/w", "/home/u", "~bob/x", kFails},
      {"/w", "/home/u", "$HOMEDIR/x", kFails},
      {"/w", "/home/u", "$HOME\\x", kFails},
      {"/w", "/home/u", "$PWD/x", kFails},
      {"/w", "/home/u", "a/$(pwd)", kFails},
      {"/w", "/home/u", "`pwd`/x", kFails},
      {"/w", "/home/u", "a`b", kFails},
      {"/w", "/home/u", "", kFails},
      {"/w", "/ho$me", "~/x", kFails},
      // "%" is an ordinary byte under POSIX rules.
      {"/w", "/home/u", "%USERPROFILE%/x", "/w/%USERPROFILE%/x"},
  };
  for (const auto& row : kRows) {
    // EXPECT_EQ carries on after a mismatch, so one run reports every failing row; the trace tells
    // which row each failure belongs to.
    SCOPED_TRACE(testing::Message() << "cwd " << row.cwd << " home " << row.home << " p " << row.p);
    EXPECT_EQ(View(ResolveFor(kPosix, row.home, row.cwd, row.p)), row.want);
    // An empty cwd means there is no current directory, which is the case Abs covers, so both
    // calls must give the same answer. Rows with the relative cwd "rel" are left out, as Abs has
    // no argument for it.
    if (row.cwd.empty()) {
      EXPECT_EQ(View(Abs(kPosix, row.home, row.p)), row.want);
    }
  }
}

// Every backslash below stands for itself.
TEST(PathTest, ResolveForWindows) {
  static const ResolveRow kRows[] = {
      {"C:\\w", "C:\\Users\\u", "D:\\x", "D:\\x"},
      {"C:\\w", "C:\\Users\\u", "d:/x/./y", "D:\\x\\y"},
      {"C:\\w", "C:\\Users\\u", "c:", "C:\\"},
      {"C:\\w", "C:\\Users\\u", "\\tmp", "C:\\tmp"},
      {"C:\\w", "C:\\Users\\u", "/tmp", "C:\\tmp"},
      {"C:\\w", "C:\\Users\\u", "/c/Users/u", "C:\\Users\\u"},
      {"C:\\w", "C:\\Users\\u", "/d", "D:\\"},
      {"C:\\w", "C:\\Users\\u", "c:sub", "C:\\w\\sub"},
      {"c:/w", "C:\\Users\\u", "C:sub\\..\\..", "C:\\"},
      {"C:\\w", "C:\\Users\\u", "d:sub", kFails},
      {"C:\\w", "C:\\Users\\u", "..\\..\\..", "C:\\"},
      {"C:\\w", "C:\\Users\\u", "C:\\x\\..\\..\\y", "C:\\y"},
      {"C:\\w", "C:\\Users\\u", "a/b\\\\c\\", "C:\\w\\a\\b\\c"},
      {"C:\\w", "C:\\Users\\u", "src\\*.txt", "C:\\w\\src"},
      {"C:\\w", "C:\\Users\\u", "C:\\*", "C:\\"},
      {"C:\\w", "C:\\Users\\u", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\w", "C:\\Users\\u", "//srv/share/x", "\\\\srv\\share\\x"},
      {"C:\\w", "C:\\Users\\u", "\\\\srv\\share", "\\\\srv\\share\\"},
      {"C:\\w", "C:\\Users\\u", "\\\\srv\\share\\..\\..", "\\\\srv\\share\\"},
      {"\\\\srv\\share\\w", "C:\\Users\\u", "a", "\\\\srv\\share\\w\\a"},
      {"\\\\srv\\share\\w", "C:\\Users\\u", "\\ab", "\\\\srv\\share\\ab"},
      {"\\\\srv\\share\\w", "C:\\Users\\u", "\\a", "A:\\"},  // a Git Bash drive
      {"\\\\srv\\share\\w", "C:\\Users\\u", "c:a", kFails},
      // A server without a share names no directory.
      {"C:\\w", "C:\\Users\\u", "\\\\srv", kFails},
      {"C:\\w", "C:\\Users\\u", "\\\\srv\\", kFails},
      {"C:\\w", "C:\\Users\\u", "\\\\\\share\\x", kFails},
      // Extended-length forms resolve like the plain ones; the "?" of the prefix is no glob.
      {"C:\\w", "C:\\Users\\u", "\\\\?\\C:\\x", "C:\\x"},
      {"C:\\w", "C:\\Users\\u", "\\\\?\\c:\\x\\*", "C:\\x"},
      {"C:\\w", "C:\\Users\\u", "\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"C:\\w", "C:\\Users\\u", "\\\\?\\unc\\srv\\share\\x", "\\\\srv\\share\\x"},
      // An extended path to a volume is no path relative to the current directory.
      {"C:\\w", "C:\\Users\\u", "\\\\?\\Volume{0a1b}\\x", kFails},
      {"C:\\w", "C:\\Users\\u", "%USERPROFILE%\\x", kFails},
      {"C:\\w", "C:\\Users\\u", "$env:USERPROFILE\\x", "C:\\Users\\u\\x"},
      {"C:\\w", "C:\\Users\\u", "~\\x", "C:\\Users\\u\\x"},
      {"C:\\w", "C:\\Users\\u", "$HOME/x", "C:\\Users\\u\\x"},
      {"C:\\w", "", "~\\x", kFails},
      // Without a current directory only rooted paths resolve.
      {"", "C:\\Users\\u", "a", kFails},
      {"", "C:\\Users\\u", "\\tmp", kFails},
      {"", "C:\\Users\\u", "c:sub", kFails},
      {"w", "C:\\Users\\u", "a", kFails},
      {"", "C:\\Users\\u", "C:/x", "C:\\x"},
      {"", "C:\\Users\\u", "/c/x", "C:\\x"},
      {"", "C:\\Users\\u", "~", "C:\\Users\\u"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << "cwd " << row.cwd << " home " << row.home << " p " << row.p);
    EXPECT_EQ(View(ResolveFor(kWindows, row.home, row.cwd, row.p)), row.want);
    // Without a current directory there is no drive to borrow, so "\\tmp" and "c:sub" must be
    // refused by Abs too, while "/c/x" carries its own drive and resolves to C:\x.
    if (row.cwd.empty()) {
      EXPECT_EQ(View(Abs(kWindows, row.home, row.p)), row.want);
    }
  }
}

// The interpreter's shortcut for its own clean directories must agree with the full resolution.
TEST(PathTest, ResolveForCleanAgreesOnCleanDirectories) {
  // The shortcut may assume its cwd is absolute and cleaned, so a new entry must be in that form:
  // no trailing separator except on a root such as "\\\\srv\\share\\". The empty entries matter
  // because the interpreter passes an empty directory once it no longer knows where the shell is.
  static const struct {
    filepath::Os os;
    const char* cwd;
  } kDirs[] = {
      {kPosix, "/"},
      {kPosix, "/w/sub"},
      {kPosix, ""},
      {kWindows, "C:\\"},
      {kWindows, "C:\\w\\sub"},
      {kWindows, "\\\\srv\\share\\"},
      {kWindows, "\\\\srv\\share\\a"},
      {kWindows, ""},
  };
  // Each path is tried from each directory, 8 times 14 or 112 pairs, so one added here is also
  // tested under both sets of rules.
  static const char* const kPaths[] = {"x",     "./x/../y", "..",       "../../..",    "a//b/", "~/t",     "/abs/p",
                                       "C:rel", "D:rel",    "\\rooted", "\\\\h\\s\\f", "*.o",   "sub/*.c", ""};
  for (const auto& d : kDirs) {
    for (const char* p : kPaths) {
      SCOPED_TRACE(testing::Message() << RulesName(d.os) << " cwd " << d.cwd << " p " << p);
      // No expected value is written down: the two optionals are compared whole, so they must
      // agree on refusals as well as on text. That is why a POSIX home will do under Windows rules
      // too.
      EXPECT_EQ(ResolveForClean(d.os, "/home/u", d.cwd, p), ResolveFor(d.os, "/home/u", d.cwd, p));
    }
  }
}

// The agent's own working directory: no variables at all, only "~", globs kept.
TEST(PathTest, ResolveAgentDirectory) {
  static const struct {
    filepath::Os os;
    ResolveRow row;
  } kRows[] = {
      {kPosix, {"/w", "/home/u", "~", "/home/u"}},
      {kPosix, {"/w", "/home/u", "~/x/../y", "/home/u/y"}},
      {kPosix, {"/w", "", "~/x", kFails}},
      {kPosix, {"/w", "/home/u", "~bob", "/w/~bob"}},
      {kPosix, {"/w", "/home/u", "$HOME/x", kFails}},
      {kPosix, {"/w", "/home/u", "`pwd`", kFails}},
      {kPosix, {"/w", "/home/u", "a/*", "/w/a/*"}},
      {kPosix, {"/w", "/home/u", "~\\x", "/w/~\\x"}},
      {kPosix, {"", "/home/u", "a", kFails}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "~\\x", "C:\\Users\\u\\x"}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "~/x", "C:\\Users\\u\\x"}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "$env:USERPROFILE", kFails}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "%TEMP%\\x", kFails}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "\\\\?\\C:\\x", "C:\\x"}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "\\\\?\\UNC\\srv\\share", "\\\\srv\\share\\"}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "d:/x", "D:\\x"}},
      {kWindows, {"C:\\w", "C:\\Users\\u", "a", "C:\\w\\a"}},
  };
  for (const auto& [os, row] : kRows) {
    SCOPED_TRACE(testing::Message() << RulesName(os) << " cwd " << row.cwd << " home " << row.home << " p " << row.p);
    EXPECT_EQ(View(Resolve(os, row.home, row.cwd, row.p)), row.want);
  }
}

// State::Chdir gives up the current directory when this returns true, so taking the "?" of an
// extended-length prefix for a wildcard would lose track of a plain cd. Under POSIX rules the same
// text has no such prefix and its "?" counts; under Windows rules a wildcard after the prefix
// still does.
TEST(PathTest, HoldsGlob) {
  static const struct {
    filepath::Os os;
    std::string_view p;
    bool want;
  } kRows[] = {
      {kPosix, "a/*.txt", true},
      {kPosix, "a?", true},
      {kPosix, "[ab]", true},
      {kPosix, "a/b", false},
      {kPosix, "\\\\?\\x", true},
      {kWindows, "\\\\?\\C:\\x", false},
      {kWindows, "\\\\?\\C:\\x*", true},
      {kWindows, "C:\\a?b", true},
      {kWindows, "\\\\?\\UNC\\s\\h", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << RulesName(row.os) << " " << row.p);
    EXPECT_EQ(HoldsGlob(row.os, row.p), row.want);
  }
}

// The match must end at a separator with something after it: "/ab" shares the prefix "/a" but lies
// outside, and "/a/" adds nothing to it. A root may bring its own trailing separator, as "/" and
// "C:\\Repo\\" do. The last two rows need case mapping beyond ASCII. Their names are spelt as
// UTF-8 bytes, and a hex escape runs on while hex digits follow, so a letter from a to f right
// after one would need a split literal.
TEST(PathTest, Within) {
  static const struct {
    filepath::Os os;
    std::string_view root;
    std::string_view p;
    bool want;
  } kRows[] = {
      {kPosix, "/a", "/a/b", true},
      {kPosix, "/a", "/a/b/c", true},
      {kPosix, "/a", "/a", false},
      {kPosix, "/a", "/a/", false},
      {kPosix, "/a", "/ab", false},
      {kPosix, "/a/", "/a/b", true},
      {kPosix, "/A", "/a/b", false},
      {kPosix, "/", "/a", true},
      {kPosix, "", "/a", true},
      {kWindows, "C:\\Repo", "c:\\repo\\src", true},
      {kWindows, "C:\\Repo\\", "C:\\REPO\\src", true},
      {kWindows, "C:\\Repo", "c:\\repo", false},
      {kWindows, "C:\\Repo", "c:\\repo\\", false},
      {kWindows, "C:\\Repo", "C:\\Repository", false},
      {kWindows, "C:\\Repo", "C:/Repo/src", false},
      {kWindows, "C:\\", "c:\\x", true},
      {kWindows, "C:\\\xC3\x84rger", "c:\\\xC3\xA4rger\\x", true},  // Ä and ä
      {kWindows, "C:\\\xCE\xA3", "c:\\\xCF\x83\\x", true},          // Σ and σ
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(testing::Message() << RulesName(row.os) << " root " << row.root << " p " << row.p);
    // The root comes first; swapping the two arguments still compiles and would turn the rows that
    // expect true into failures.
    EXPECT_EQ(Within(row.os, row.root, row.p), row.want);
  }
}

}  // namespace
}  // namespace velmor::shellreach
