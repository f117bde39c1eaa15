#include "internal/platform/confined/confined.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/testutil/files.h"

namespace velmor::confined {
namespace {

namespace fs = std::filesystem;

TEST(WithinTest, IsLexical) {
  static const struct {
    std::string_view base, target;
    bool want;
  } kRows[] = {
      {"/repo/.git", "/repo/.git/HEAD", true},
      {"/repo/.git", "/repo/.git", true},
      {"/repo/.git", "/repo/.git/refs/../HEAD", true},
      {"/repo/.git", "/repo/.git/../x", false},
      {"/repo/.git", "/repo", false},
      {"/repo/.git", "/repo/.git/..x", true},
      {"/repo/.git", "/repo/.gitx", false},
      {"/repo/.git", "repo/.git/HEAD", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    EXPECT_EQ(Within(row.base, row.target), row.want);
  }
}

TEST(WithinTest, FollowsTheHostsLetterCaseAndVolumes) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  static const struct {
    std::string_view base, target;
    bool posix, windows;
  } kRows[] = {
      {"C:\\Repo", "c:\\repo\\src\\a.txt", false, true},
      {"C:\\repo", "D:\\repo\\a.txt", false, false},
      {"C:/repo", "C:/repo/..cache/x", true, true},
      {"/Repo", "/repo/x", false, true},
      // Letters that Unicode folding joins but NTFS keeps apart: U+212A KELVIN SIGN and k, U+212B
      // ANGSTROM SIGN and U+00E5.
      {"C:/kelvin", "C:/\u212Aelvin/x", false, false},
      {"C:/\u212Aelvin", "C:/\u212Aelvin/x", true, true},
      {"C:/\u00E5r", "C:/\u212Br/x", false, false},
      {"C:/\u00C5r", "C:/\u00E5R/x", false, true},
      {"C:/\u00C4RGER", "C:/\u00E4rger/x", false, true},
      {"C:/\u0391", "C:/\u03B1/x", false, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.base) + " -> " + std::string(row.target));
    EXPECT_EQ(Within(row.base, row.target), windows ? row.windows : row.posix);
  }
}

TEST(DataIsLocalTest, RefusesWhatWouldBeFetched) {
  static const struct {
    std::string_view what;
    std::uint32_t attributes;
    bool local;
  } kRows[] = {
      {"normal", 0x00000080, true},
      {"archive, read-only", 0x00000020 | 0x00000001, true},
      {"pinned and fully present", 0x00080000 | 0x00000020, true},
      {"a link itself", 0x00000400, true},
      {"sparse, compressed", 0x00000200 | 0x00000800, true},
      {"offline", 0x00001000, false},
      {"recall on open", 0x00040000, false},
      {"cloud placeholder: recall on data access", 0x00400000 | 0x00000400 | 0x00000020, false},
      {"unpinned placeholder", 0x00100000 | 0x00400000, false},
      {"offline and recall on data access", 0x00001000 | 0x00400000, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(DataIsLocal(row.attributes), row.local);
  }
}

TEST(SameNameTest, ComparesAsTheFileSystemDoes) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  static const struct {
    std::string_view a, b;
    bool posix, windows;
  } kRows[] = {
      {"HEAD", "HEAD", true, true},
      {"HEAD", "head", false, true},
      {"\u00C4rger", "\u00E4RGER", false, true},
      {"\u0394", "\u03B4", false, true},  // Greek delta
      {"\u0416", "\u0436", false, true},  // Cyrillic zhe
      {"k", "\u212A", false, false},      // KELVIN SIGN: folded to k by Unicode, its own upper case on NTFS
      {"K", "\u212A", false, false},
      {"\u00E5", "\u212B", false, false},  // ANGSTROM SIGN
      {"\u00C5", "\u212B", false, false},
      {"ss", "\u00DF", false, false},  // no multi-letter folding anywhere
      {"a", "ab", false, false},
      {"", "", true, true},
      {"\xFF", "\xFE", false, false},  // not UTF-8: never equal unless the bytes are
      {"\xFF", "\xFF", true, true},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.a) + " = " + std::string(row.b));
    EXPECT_EQ(SameName(row.a, row.b), windows ? row.windows : row.posix);
    EXPECT_EQ(SameName(row.b, row.a), windows ? row.windows : row.posix);
  }
}

// What link resolution and the no-follow lookup say about names that exist, do not, or cannot.
TEST(LookupTest, TellsMissingFromPresent) {
  const testutil::TempDir dir("confined-test-");
  fs::create_directories(dir.Path() / "sub");
  std::ofstream(dir.Path() / "file.txt") << "x";
  const std::string root = testutil::Utf8(dir.Path());
  const std::string file = filepath::Join(root, "file.txt");
  const std::optional<std::string> real_root = RealPath(root).path;
  const std::optional<std::string> real_file = RealPath(file).path;
  ASSERT_TRUE(real_root && real_file);
  static const struct {
    std::string_view rel;
    bool exists;
    std::string_view nearest;  // when missing, beneath the root
  } kRows[] = {
      {"file.txt", true},
      {"sub", true},
      {"missing", false, "."},
      {"sub/missing/deeper", false, "sub"},
      {"file.txt/x", false, "file.txt"},  // an element that is no directory
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.rel);
    const std::string path = filepath::Join(root, row.rel);
    EXPECT_EQ(LookupNoFollow(path), row.exists ? Lookup::kExists : Lookup::kAbsent);
    const RealPathResult real = RealPath(path);
    EXPECT_EQ(real.path.has_value(), row.exists);
    EXPECT_EQ(real.missing, !row.exists);
    if (row.exists) continue;
    ASSERT_TRUE(real.nearest);
    EXPECT_TRUE(SameName(filepath::Clean(*real.nearest), filepath::Clean(filepath::Join(*real_root, row.nearest))))
        << *real.nearest;
  }
  EXPECT_TRUE(Within(*real_root, *real_file));
}

// What gitmeta's "is it a directory" and "is it the same file" ask.
TEST(IdentityTest, TellsFilesApartWhateverTheSpelling) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const testutil::TempDir dir("confined-test-");
  fs::create_directories(dir.Path() / "sub");
  std::ofstream(dir.Path() / "a.txt") << "a";
  std::ofstream(dir.Path() / "b.txt") << "b";
  const std::string root = testutil::Utf8(dir.Path());
  const std::optional<Identity> a = IdentityOf(filepath::Join(root, "a.txt"));
  const std::optional<Identity> b = IdentityOf(filepath::Join(root, "b.txt"));
  const std::optional<Identity> sub = IdentityOf(filepath::Join(root, "sub"));
  ASSERT_TRUE(a && b && sub);
  EXPECT_FALSE(a->directory);
  EXPECT_TRUE(sub->directory);
  EXPECT_NE(a->index, b->index);
  const std::optional<Identity> again = IdentityOf(root + (windows ? "\\SUB\\..\\A.TXT" : "/sub/../a.txt"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->volume, a->volume);
  EXPECT_EQ(again->index, a->index);
  EXPECT_FALSE(IdentityOf(filepath::Join(root, "missing")));
  EXPECT_FALSE(IdentityOf(filepath::Join(root, "a.txt/x")));
}

// A prober answers by what it holds from earlier walks (on Windows a directory walked through,
// the drive's root among them, answers by its own handle): each answer must still be that of the
// path asked about, checked against what the standard library says.
TEST(ProberTest, AnswersForThePathAskedWhateverItWalkedBefore) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const testutil::TempDir dir("confined-test-");
  fs::create_directories(dir.Path() / "a" / "b" / "c");
  std::ofstream(dir.Path() / "a" / "b" / "file.txt") << "x";
  const std::string root = testutil::Utf8(dir.Path());
  const std::string real_root = testutil::Utf8(fs::canonical(dir.Path()));
  // Deepest first, so that the later ones are held from the earlier walks.
  static const struct {
    std::string_view rel;
    bool exists;
  } kRows[] = {
      {"a/b/c/missing", false}, {"a/b/c", true},           {"a/b", true}, {"a/b/file.txt", true}, {"a", true},
      {"a/b/c/x/y", false},     {"a/b/file.txt/x", false}, {".", true},
  };
  Prober probe;
  std::vector<Identity> seen;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.rel);
    const std::string path = filepath::Join(root, row.rel);
    const bool file = row.rel == "a/b/file.txt";
    EXPECT_EQ(probe.NoFollow(path), row.exists ? Lookup::kExists : Lookup::kAbsent);
    const RealPathResult real = probe.RealPath(path);
    EXPECT_EQ(real.missing, !row.exists);
    ASSERT_EQ(real.path.has_value(), row.exists);
    if (real.path) EXPECT_TRUE(SameName(*real.path, filepath::Join(real_root, row.rel))) << *real.path;
    const std::optional<Identity> id = probe.IdentityOf(path);
    ASSERT_EQ(id.has_value(), row.exists);
    if (id) {
      EXPECT_EQ(id->directory, !file);
      for (const Identity& other : seen) EXPECT_NE(other.index, id->index);
      seen.push_back(*id);
    }
    EXPECT_EQ(probe.OpenDir(path).has_value(), row.exists && !file);
  }
  // The root, held by the walk, is still held once a ConfinedDir of it is made.
  const std::string volume = windows ? root.substr(0, 3) : "/";
  EXPECT_EQ(probe.RealPath(volume).path, volume);
  const std::optional<ConfinedDir> at_volume = probe.OpenDir(volume);
  ASSERT_TRUE(at_volume);
  EXPECT_TRUE(ConfinedFile::Open(*at_volume, filepath::Join(real_root.substr(volume.size()), "a/b/file.txt")));
  EXPECT_EQ(probe.RealPath(filepath::Join(root, "a/b/c")).path, filepath::Join(real_root, "a/b/c"));
}

// On Windows a device or a server alone is refused before anything is opened; elsewhere it is an
// ordinary name.
TEST(LookupTest, DeviceAndServerNamesAreNotOpened) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const testutil::TempDir dir("confined-test-");
  const std::string root = testutil::Utf8(dir.Path());
  const std::optional<ConfinedDir> confined = ConfinedDir::Open(root);
  ASSERT_TRUE(confined);
  for (std::string_view name : {"COM1", "nul.txt", "CONIN$", "sub/lpt9.log", "Con .x"}) {
    SCOPED_TRACE(name);
    const std::string path = filepath::Join(root, name);
    EXPECT_EQ(LookupNoFollow(path), windows ? Lookup::kFailed : Lookup::kAbsent);
    EXPECT_FALSE(IdentityOf(path));
    const RealPathResult real = RealPath(path);
    EXPECT_EQ(real.path, std::nullopt);
    EXPECT_EQ(real.missing, !windows);
    EXPECT_FALSE(ConfinedFile::Open(*confined, name));
  }
  // A server named alone is no directory; asking it anything would connect to it.
  for (std::string_view path : {"\\\\.\\PhysicalDrive0", "\\\\.\\pipe\\velmor-none", "\\\\?\\GLOBALROOT\\Device\\Null",
                                "\\\\velmor-none", "\\\\velmor-none\\"}) {
    SCOPED_TRACE(path);
    if (!windows) continue;  // no such prefixes on POSIX
    EXPECT_EQ(LookupNoFollow(path), Lookup::kFailed);
    EXPECT_EQ(RealPath(path).path, std::nullopt);
    EXPECT_FALSE(RealPath(path).missing);
    EXPECT_FALSE(IdentityOf(path));
    EXPECT_FALSE(ConfinedDir::Open(path));
  }
}

// On Windows a name on a share is refused before anything is opened unless the event's directory
// lies on that same share, since opening it connects to the server and signs in there; whether
// nothing was opened is what tests/test_shares.py reads from Wine's trace of this test. Drives are
// looked up whatever the event. On POSIX these are local names and the event changes nothing.
TEST(ProberTest, OpensNoShareButTheEvents) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const testutil::TempDir dir("confined-test-");
  std::ofstream(dir.Path() / "a.txt") << "a";
  const std::string root = testutil::Utf8(dir.Path());
  const std::string file = filepath::Join(root, "a.txt");
  static const std::string_view kShares[] = {
      "\\\\velmor-refused\\share\\x.txt",         "\\\\velmor-refused\\share",
      "\\\\VELMOR-REFUSED\\Share\\.git",          "//velmor-refused/share/x.txt",
      "\\\\?\\UNC\\velmor-refused\\share\\x.txt", "\\\\.\\UNC\\velmor-refused\\share",
  };
  // Events elsewhere: none, a drive, another share of the same server, the same share on another.
  const std::string events[] = {"", root, "\\\\velmor-refused\\other\\w", "\\\\velmor-elsewhere\\share\\w"};
  for (const std::string& event : events) {
    SCOPED_TRACE("event in " + event);
    Prober probe(event);
    EXPECT_EQ(probe.NoFollow(file), Lookup::kExists);
    EXPECT_TRUE(probe.OpenDir(root));
    for (std::string_view path : kShares) {
      SCOPED_TRACE(path);
      if (!windows) continue;
      EXPECT_EQ(probe.NoFollow(path), Lookup::kFailed);
      EXPECT_EQ(probe.RealPath(path).path, std::nullopt);
      EXPECT_FALSE(probe.RealPath(path).missing);
      EXPECT_FALSE(probe.IdentityOf(path));
      EXPECT_FALSE(probe.OpenDir(path));
      if (event.empty()) {
        EXPECT_EQ(LookupNoFollow(path), Lookup::kFailed);
        EXPECT_FALSE(RealPath(path).path || IdentityOf(path) || ConfinedDir::Open(path));
      }
    }
  }
  // Wine maps a share's name into its prefix, so nothing leaves the machine: the lookup from the
  // share's own event shows the trace how an open of a share reads.
  if (testutil::UnderWine()) {
    Prober probe("\\\\velmor-allowed\\share\\w");
    EXPECT_NE(probe.NoFollow("\\\\velmor-allowed\\share\\x.txt"), Lookup::kExists);
  }
}

// Live opens of ordinary files and directories; links are the model's rows (beneath_test.cpp) and
// the system link below.
TEST(ConfinedFileTest, OpensOnlyRegularFilesBeneath) {
  const testutil::TempDir dir("confined-test-");
  fs::create_directories(dir.Path() / "sub" / "deeper");
  std::ofstream(dir.Path() / "a.txt") << "a";
  std::ofstream(dir.Path() / "sub" / "deeper" / "b.txt") << "bb";
  std::ofstream(dir.Path() / "outside.txt") << "o";
  const std::optional<ConfinedDir> confined = ConfinedDir::Open(testutil::Utf8(dir.Path() / "sub"));
  ASSERT_TRUE(confined);
  static const struct {
    std::string_view name;
    std::optional<std::uint64_t> size;  // none: refused
    bool absent;
  } kRows[] = {
      {"deeper/b.txt", 2, false},
      {"./deeper//b.txt", 2, false},
      {"deeper/../deeper/b.txt", 2, false},
      {"deeper", std::nullopt, false},
      {".", std::nullopt, false},
      {"missing.txt", std::nullopt, true},
      {"deeper/missing/x", std::nullopt, true},
      {"../a.txt", std::nullopt, false},
      {"../outside.txt", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::optional<ConfinedFile> file = ConfinedFile::Open(*confined, row.name);
    ASSERT_EQ(file.has_value(), row.size.has_value());
    if (file) {
      EXPECT_EQ(file->size(), *row.size);
      char buf[8];
      EXPECT_EQ(file->ReadAt(0, buf, sizeof buf), std::optional<std::size_t>(*row.size));
    }
    EXPECT_EQ(confined->Absent(row.name), row.absent);
  }
}

// Debian's /etc/os-release is a relative link to ../usr/lib/os-release: a link out of /etc that a
// Windows build sees through Wine's Z: drive.
TEST(ConfinedFileTest, ASystemLinkOutOfTheDirectoryIsRefused) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const std::string root = windows ? "Z:\\" : "/";
  const std::string etc = filepath::Join(root, "etc");
  std::error_code ec;
  const std::string target = filepath::Join(root, "usr/lib/os-release");
  if (!fs::exists(testutil::PathOf(filepath::Join(etc, "os-release")), ec) ||
      !fs::exists(testutil::PathOf(target), ec) ||
      (!windows && !fs::is_symlink(fs::symlink_status("/etc/os-release", ec)))) {
    GTEST_SKIP() << "needs a Debian tree (/etc/os-release links to ../usr/lib/os-release), seen as Z: under Wine";
  }
  const std::optional<ConfinedDir> in_etc = ConfinedDir::Open(etc);
  const std::optional<ConfinedDir> in_root = ConfinedDir::Open(root);
  ASSERT_TRUE(in_etc && in_root);
  EXPECT_FALSE(ConfinedFile::Open(*in_etc, "os-release"));
  EXPECT_FALSE(in_etc->Absent("os-release"));
  EXPECT_TRUE(ConfinedFile::Open(*in_root, filepath::Join("etc", "os-release")));
  EXPECT_EQ(RealPath(filepath::Join(etc, "os-release")).path, target);
}

TEST(LookupTest, DanglingLinkExistsButDoesNotResolve) {
  const testutil::TempDir dir("confined-test-");
  std::error_code ec;
  fs::create_symlink("nowhere", dir.Path() / "dangling", ec);
  if (ec || !fs::is_symlink(fs::symlink_status(dir.Path() / "dangling", ec))) {
    GTEST_SKIP() << "this system makes no symbolic links (Wine reports success and makes none)";
  }
  const std::string link = testutil::Utf8(dir.Path() / "dangling");
  EXPECT_EQ(LookupNoFollow(link), Lookup::kExists);
  const RealPathResult real = RealPath(link);
  EXPECT_EQ(real.path, std::nullopt);
  EXPECT_TRUE(real.missing);
}

}  // namespace
}  // namespace velmor::confined
