/*
 * Runs tables of literal paths through the lexical path functions and compares the answers with
 * the values written beside them. The tests share no state, so they can run in any order and on
 * paths that do not exist. Each loop opens a SCOPED_TRACE, so a failure names the row it came
 * from. Backslashes are doubled in the literals: "\\\\?\\C:" stands for \\?\C:.
 */
#include "internal/winpath/winpath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmor::winpath {
namespace {

// VolumeName must return the text as written: "c:/x" keeps its lower-case letter and
// "//server/share" its forward slashes, so a caller that compares volumes has to fold them itself.
// A volume does not make a path absolute: "C:" and "C:x" have one and still depend on the drive's
// current directory.
TEST(WinpathTest, VolumeAndAbs) {
  static const struct {
    // Views into string literals, which live for the whole program, so a static table can hold
    // them without copies.
    std::string_view path;
    std::string_view volume;
    bool abs;
  } kRows[] = {
      {"C:\\x", "C:", true},
      {"c:/x", "c:", true},
      {"C:", "C:", false},
      {"C:x", "C:", false},
      {"\\x", "", false},
      {"x\\y", "", false},
      {"", "", false},
      {"1:\\x", "", false},
      {"\\\\server\\share\\x", "\\\\server\\share", true},
      {"//server/share", "//server/share", true},
      {"\\\\server", "\\\\server", true},
      {"\\\\?\\C:\\x", "\\\\?\\C:", true},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe", true},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share", true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(VolumeName(row.path), row.volume);
    EXPECT_EQ(IsAbs(row.path), row.abs);
  }
}

// The two predicates are not complements: a drive, a pipe or "\\?\UNC\server" is neither. In
// "\\server\\share" the doubled separator leaves the share's name empty, and the later word must
// not be taken for it.
TEST(WinpathTest, SharesAndServers) {
  static const struct {
    std::string_view path;
    // Expected OnShare and NamesServer, in that order; swapped values would still compile.
    bool share, server;
  } kRows[] = {
      {"\\\\server\\share", true, false},
      {"//server/share/x", true, false},
      {"\\\\?\\UNC\\server\\share\\x", true, false},
      {"\\\\server", false, true},
      {"\\\\server\\", false, true},
      {"\\\\server\\\\share", false, true},  // the share's name is empty
      {"\\\\?\\UNC\\server", false, false},
      {"\\\\?\\C:\\x", false, false},
      {"\\\\.\\pipe\\name", false, false},
      {"\\\\.", false, true},  // no share: refused as a server is
      {"C:\\x", false, false},
      {"\\x", false, false},
      {"", false, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(OnShare(row.path), row.share);
    EXPECT_EQ(NamesServer(row.path), row.server);
  }
}

// The rule is asymmetric: a drive may be opened from an event on a share, but not a share from an
// event on a drive. The near misses guard against loose matching: "\\host\sharex\x" would pass a
// plain prefix test against "\\host\share", and "\\host.\share" counts as another server.
// "\\?\C:\x" is accepted while "\\?\C:", with no separator after the drive, is refused.
TEST(WinpathTest, MayOpenVolumeOnlyADriveOrTheEventsShare) {
  static const struct {
    std::string_view path, event_dir;
    bool may;
  } kRows[] = {
      {"C:\\repo\\x.txt", "C:\\repo", true},
      {"d:/x", "C:\\repo", true},
      {"C:\\x", "\\\\host\\share\\w", true},
      {"\\\\?\\C:\\x", "C:\\repo", true},
      {"C:x", "", true},
      // A share is opened only from an event on it, whatever form either is written in.
      {"\\\\host\\share\\x.txt", "C:\\repo", false},
      {"\\\\host\\share\\x.txt", "", false},
      {"\\\\host\\share\\x.txt", "\\\\host\\share", true},
      {"\\\\host\\share", "\\\\host\\share\\w\\deep", true},
      {"//HOST/Share/x", "\\\\host\\share\\w", true},
      {"\\\\?\\UNC\\host\\share\\x", "//host/share/w", true},
      {"\\\\?\\unc\\host\\share\\x", "\\\\.\\UNC\\host\\share", true},
      {"\\\\.\\UNC\\host\\share", "\\\\?\\UNC\\HOST\\SHARE\\w", true},
      {"\\\\?\\UNC\\host\\share\\x", "C:\\repo", false},
      {"\\\\.\\UNC\\host\\share", "C:\\repo", false},
      {"//host/share/x", "C:\\repo", false},
      {"\\\\host\\other\\x", "\\\\host\\share\\w", false},
      {"\\\\other\\share\\x", "\\\\host\\share\\w", false},
      {"\\\\host\\sharex\\x", "\\\\host\\share\\w", false},
      {"\\\\host.\\share\\x", "\\\\host\\share\\w", false},
      // Letters that Unicode folding joins may name another host: only ASCII case is ignored.
      {"\\\\\u212Aost\\share\\x", "\\\\kost\\share\\w", false},
      {"\\\\host\\share\\x", "\\\\host", false},
      // No share at all, nor a drive: refused whatever the event.
      {"\\\\host", "\\\\host\\share", false},
      {"\\\\host\\", "\\\\host\\share", false},
      {"\\\\?\\UNC\\host", "\\\\host\\share", false},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\host\\share", "\\\\host\\share", false},
      {"\\\\.\\pipe\\x", "\\\\host\\share", false},
      {"\\\\.\\PhysicalDrive0", "C:\\repo", false},
      {"\\\\.\\C:\\x", "C:\\repo", false},
      {"\\\\?\\C:", "C:\\repo", false},
      {"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\x", "C:\\repo", false},
      {"\\??\\UNC\\host\\share\\x", "\\\\host\\share", false},
      {"\\??\\C:\\x", "C:\\repo", false},
      {"\\x", "C:\\repo", false},
      {"x\\y", "C:\\repo", false},
      {"", "C:\\repo", false},
  };
  for (const auto& row : kRows) {
    // Both sides are traced because the same path gets different answers: "\\host\share\x.txt" is
    // refused from "C:\repo" and allowed from "\\host\share".
    SCOPED_TRACE(std::string(row.path) + " from " + std::string(row.event_dir));
    EXPECT_EQ(MayOpenVolume(row.path, row.event_dir), row.may);
  }
}

// What ".." does at the top depends on the root. In "C:/a/../../b" the first ".." removes a and
// the second is dropped at the root, giving "C:\b"; "C:a\..\..\b" has no root, so the second
// stays, giving "C:..\b". The ".\" guard appears only where a drive would otherwise come first:
// "..\C:b" and "\a\..\C:b" need none, nor does "1:b", since a digit is no drive letter.
TEST(WinpathTest, Clean) {
  static const struct {
    std::string_view in;
    std::string_view want;
  } kRows[] = {
      {"", "."},
      {".", "."},
      {"a/b//c/", "a\\b\\c"},
      {"a/./b/../c", "a\\c"},
      {"../../a", "..\\..\\a"},
      {"a/../..", ".."},
      {"C:/a/../../b", "C:\\b"},
      {"C:\\", "C:\\"},
      {"C:", "C:."},
      {"C:a\\..\\..\\b", "C:..\\b"},
      {"\\..\\a", "\\a"},
      {"//server/share/a/../..", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b"},
      {"..x\\.y", "..x\\.y"},
      // A relative path never becomes relative to a drive by losing what stood in front.
      {"a\\..\\C:b", ".\\C:b"},
      {"./C:b", ".\\C:b"},
      {".\\C:b", ".\\C:b"},
      {"a/../c:", ".\\c:"},
      {"a\\..\\C:\\b", ".\\C:\\b"},
      {"..\\C:b", "..\\C:b"},
      {"x\\C:b", "x\\C:b"},
      {"C:a\\..\\D:b", "C:D:b"},
      {"\\a\\..\\C:b", "\\C:b"},
      {"a\\..\\1:b", "1:b"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(Clean(row.in), row.want);
  }
}

// The part before the first dot or colon decides, once trailing spaces are ignored: "NUL.tar.gz"
// and "Con .txt" are devices, "x.nul" is not. A leading space makes a different name, and one
// digit must follow COM, so "COM10" is an ordinary file.
TEST(WinpathTest, NamesDevice) {
  static const struct {
    std::string_view path;
    bool device;
  } kRows[] = {
      {"\\\\.\\PhysicalDrive0", true},
      {"//./pipe/name", true},
      {"\\\\.\\C:\\x", true},
      {"\\??\\C:\\x", true},
      {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\x", true},
      {"\\\\?\\globalroot", true},
      {"COM1", true},
      {"C:\\repo\\com9", true},
      {"C:\\repo\\COM0.log", true},
      {"LPT1", true},
      {"lpt\u00B9", true},
      {"COM\u00B3.txt", true},
      {"CON", true},
      {"x\\prn\\y", true},
      {"aux.c", true},
      {"nul.txt", true},
      {"NUL.tar.gz", true},
      {"nul ", true},
      {"nul. .", true},
      {"Con .txt", true},
      {"con:x", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"\\\\server\\share\\nul", true},
      // Names that only look alike.
      {"COM10", false},
      {"COM", false},
      {"LPT", false},
      {"COMA", false},
      {"com\u2074", false},
      {"CONIN", false},
      {"console", false},
      {"nulx", false},
      {" nul", false},
      {"x.nul", false},
      {"\\\\?\\C:\\repo\\a.txt", false},
      {"\\\\?\\UNC\\server\\share\\x", false},
      {"\\\\server\\share\\x", false},
      {"C:\\repo\\.git\\HEAD", false},
      {"..\\.\\x", false},
      {"", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(NamesDevice(row.path), row.device);
  }
}

// A leading separator in the second part does not restart at the root. Joining "\" and "\x" must
// give "\x", because plain concatenation would yield "\\x", which reads as a server.
TEST(WinpathTest, JoinParentBase) {
  static const struct {
    std::string_view a, b, join;
  } kJoins[] = {
      {"C:\\repo", ".git", "C:\\repo\\.git"},
      {"C:\\repo\\", "/refs/heads/x", "C:\\repo\\refs\\heads\\x"},
      {"C:", "x", "C:x"},
      {"\\", "\\x", "\\x"},
      {"", "a/b", "a\\b"},
      {"a", "", "a"},
      {"C:\\a\\b", "..\\..\\..\\c", "C:\\c"},
  };
  for (const auto& row : kJoins) {
    SCOPED_TRACE(std::string(row.a) + " + " + std::string(row.b));
    EXPECT_EQ(Join(row.a, row.b), row.join);
  }
  // Here dir is what Parent gives and base what Base gives. The parent of "\\server\share\a" keeps
  // its trailing separator, as that is the share's root.
  static const struct {
    std::string_view path, dir, base;
  } kSplits[] = {
      {"C:\\a\\b", "C:\\a", "b"},
      {"C:\\a", "C:\\", "a"},
      {"C:\\", "C:\\", "\\"},
      {"C:/a/b/", "C:\\a\\b", "b"},
      {"\\\\server\\share\\a", "\\\\server\\share\\", "a"},
      {"\\\\server\\share\\", "\\\\server\\share\\", "\\"},
      {"a", ".", "a"},
      {"", ".", "."},
  };
  for (const auto& row : kSplits) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(Parent(row.path), row.dir);
    EXPECT_EQ(Base(row.path), row.base);
  }
}

// Code that climbs until Parent(p) equals p ends only if this holds. "C:\a\b\c" takes three steps:
// "C:\a\b", "C:\a", "C:\".
TEST(WinpathTest, ParentReachesAFixedPointAtTheRoot) {
  for (std::string_view start : {"C:\\a\\b\\c", "\\\\server\\share\\a\\b", "c:/x"}) {
    SCOPED_TRACE(start);
    // Owns its text, since Parent returns a new string that a view would outlive.
    std::string p(start);
    int steps = 0;
    // The cap turns a Parent that never settles into a failure instead of a hang; a new start path
    // must need fewer than ten steps.
    while (Parent(p) != p && steps < 10) {
      p = Parent(p);
      ++steps;
    }
    EXPECT_LT(steps, 10);
    EXPECT_EQ(Parent(p), p);
  }
}

// From "C:\a\b" to "C:\a\c\d" the shared part is "C:\a"; the leftover b becomes "..", then "c\d"
// follows. From "..\a" to "b" there is no answer, because the name of the directory that ".." left
// is unknown. "..x" is an ordinary name, not a climb.
TEST(WinpathTest, Rel) {
  static const struct {
    std::string_view base, target;
    // Empty means no relative path exists, which differs from ".", the answer for equal paths.
    std::optional<std::string_view> want;
  } kRows[] = {
      {"C:\\repo", "C:\\repo\\.git\\HEAD", ".git\\HEAD"},
      {"C:\\repo", "c:/REPO/.git/HEAD", ".git\\HEAD"},
      {"C:\\Repo\\", "C:\\rEPO", "."},
      {"C:\\a\\b", "C:\\a\\c\\d", "..\\c\\d"},
      {"C:\\a\\b\\c", "C:\\a", "..\\.."},
      {"C:\\repo", "C:\\repo\\..x", "..x"},
      {"C:\\", "C:\\x", "x"},
      {"C:\\ÄRGER", "C:\\ärger\\x", "x"},  // case folding beyond ASCII
      {"C:\\KELVIN", "C:\\\u212Aelvin\\x", "x"},
      {"\\\\server\\share", "\\\\SERVER\\Share\\x", "x"},
      {"C:\\a", "D:\\a", std::nullopt},
      {"C:\\a", "a", std::nullopt},
      {"a", "C:\\a", std::nullopt},
      {"\\\\server\\share\\a", "\\\\other\\share\\a", std::nullopt},
      {"..\\a", "b", std::nullopt},
      {"a", "b", "..\\b"},
      {"", "a", "a"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    const std::optional<std::string> got = Rel(row.base, row.target);
    // Fatal on purpose: past this line got and want are both set or both empty, so the test on got
    // below covers both dereferences.
    ASSERT_EQ(got.has_value(), row.want.has_value()) << got.value_or("<none>");
    if (got) {
      EXPECT_EQ(*got, *row.want);
    }
  }
}

// The comparison a caller passes decides element and volume equality alone.
TEST(WinpathTest, RelComparingBy) {
  // Captures nothing, which lets it convert to the plain function pointer NameEqual.
  const NameEqual exact = [](std::string_view a, std::string_view b) { return a == b; };
  static const struct {
    std::string_view base, target;
    // Results of Rel with its default folding and with the byte-exact comparison. From "C:\a\b" to
    // "C:\A\B" the exact walk shares just the root, hence "..\..\A\B"; where the drive letters
    // differ in case, the volumes differ and there is no path at all.
    std::optional<std::string_view> folded, exact;
  } kRows[] = {
      {"C:\\repo", "C:\\repo\\x", "x", "x"},          {"C:\\repo", "C:\\REPO\\x", "x", "..\\REPO\\x"},
      {"C:\\repo", "c:\\repo\\x", "x", std::nullopt}, {"C:\\kelvin", "C:\\\u212Aelvin", ".", "..\\\u212Aelvin"},
      {"C:\\a\\b", "C:\\A\\B", ".", "..\\..\\A\\B"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    // Optionals compare equal when both are empty or both hold the same text, so no separate
    // presence check is needed.
    EXPECT_EQ(Rel(row.base, row.target), row.folded);
    EXPECT_EQ(Rel(row.base, row.target, exact), row.exact);
  }
}

TEST(WinpathTest, UpperDriveAndExtendedPrefix) {
  static const struct {
    std::string_view in, want;
  } kUpper[] = {{"c:\\x", "C:\\x"}, {"C:\\x", "C:\\x"}, {"z:", "Z:"}, {"1:\\x", "1:\\x"}, {"\\x", "\\x"}, {"", ""}};
  for (const auto& row : kUpper) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(UpperDrive(row.in), row.want);
  }
  // The UNC form must get its leading "\\" back. A "\\?\Volume{1234}" path keeps the prefix, since
  // without it the rest would read as a relative name.
  static const struct {
    std::string_view in, want;
  } kTrim[] = {
      {"\\\\?\\C:\\repo\\.git", "C:\\repo\\.git"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"\\\\?\\Volume{1234}\\x", "\\\\?\\Volume{1234}\\x"},
      {"C:\\x", "C:\\x"},
  };
  for (const auto& row : kTrim) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(TrimExtendedPrefix(row.in), row.want);
  }
}

}  // namespace
}  // namespace velmor::winpath
