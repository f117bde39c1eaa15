#include "internal/platform/confined/beneath.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::confined {
namespace {

using Kind = Entry::Kind;

// Names compare without regard to ASCII case, as on NTFS for these rows.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string Key(std::string_view rel) {
  std::string k(rel);
  for (char& c : k) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return k;
}

constexpr std::string_view kAnchor = "C:\\repo";

Entry File() { return {.kind = Kind::kFile}; }
Entry Dir() { return {.kind = Kind::kDirectory}; }
Entry Link(std::string target) { return {.kind = Kind::kSymlink, .target = std::move(target), .relative = true}; }
Entry AbsLink(std::string target) { return {.kind = Kind::kSymlink, .target = std::move(target)}; }
Entry Junction(std::string target) { return {.kind = Kind::kJunction, .target = std::move(target)}; }

// A small file system beneath C:\repo: what each path beneath the anchor is, not followed.
class Model {
 public:
  Model() {
    const std::pair<std::string_view, Entry> entries[] = {
        {"a.txt", File()},
        {"src", Dir()},
        {"src\\main.c", File()},
        {"src\\deep", Dir()},
        {"src\\deep\\up", Link("..\\..\\a.txt")},
        {"lnk", Link("src\\main.c")},
        {"srclink", Link("src")},
        {"up", Link("..\\..\\etc\\passwd")},
        {"round", Link("..\\repo\\a.txt")},
        {"rooted", Link("\\repo\\a.txt")},
        {"rootedout", Link("\\Windows\\win.ini")},
        {"driverel", Link("C:a.txt")},
        {"home", Link(".")},
        {"dangling", Link("nowhere")},
        {"devrel", Link("src\\nul")},
        {"unc", AbsLink("\\??\\UNC\\host\\share\\x")},
        {"unc32", AbsLink("\\\\host\\share\\x")},
        {"uncrel", Link("\\\\host\\share\\x")},
        {"pipe", AbsLink("\\\\.\\pipe\\name")},
        {"pipent", AbsLink("\\Device\\NamedPipe\\name")},
        {"device", AbsLink("\\??\\PhysicalDrive0")},
        {"devname", AbsLink("\\??\\C:\\repo\\COM1")},
        {"globalroot", AbsLink("\\??\\GLOBALROOT\\Device\\HarddiskVolume1\\x")},
        {"absin", AbsLink("\\??\\C:\\repo\\src\\main.c")},
        {"absout", AbsLink("\\??\\C:\\Windows\\win.ini")},
        {"jin", Junction("\\??\\C:\\repo\\src")},
        {"jinupper", Junction("\\??\\c:\\REPO\\SRC")},
        {"jjin", Junction("\\??\\C:\\repo\\jin")},
        {"jout", Junction("\\??\\C:\\Windows")},
        {"jparent", Junction("\\??\\C:\\")},
        {"jsibling", Junction("\\??\\C:\\repository")},
        {"jdrive", Junction("\\??\\D:\\repo")},
        {"jvolume", Junction("\\??\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\repo")},
        {"jempty", Junction("")},
        {"loop1", Link("loop2")},
        {"loop2", Link("loop1")},
        {"self", Link("self")},
        {"cloud.txt", {.kind = Kind::kNotLocal}},
        {"clouddir", {.kind = Kind::kNotLocal}},
        {"dedup.bin", {.kind = Kind::kOtherReparse}},
        {"broken", {.kind = Kind::kFailed}},
    };
    for (const auto& [rel, entry] : entries) entries_[Key(rel)] = entry;
    // A chain of exactly kMaxLinksFollowed links ending at a file, and one a link longer.
    for (int i = 0; i < kMaxLinksFollowed; ++i) {
      entries_["chain" + std::to_string(i)] = Link("chain" + std::to_string(i + 1));
    }
    entries_["chain" + std::to_string(kMaxLinksFollowed)] = File();
    entries_["longer"] = Link("chain0");
  }

  Entry Look(std::string_view rel) {
    // Holds the resolver to its promise: it only looks through directories.
    for (std::size_t i = rel.find('\\'); i != std::string_view::npos; i = rel.find('\\', i + 1)) {
      const auto it = entries_.find(Key(rel.substr(0, i)));
      if (it == entries_.end() || it->second.kind != Kind::kDirectory) {
        ADD_FAILURE() << "looked through " << rel.substr(0, i);
        return {.kind = Kind::kFailed};
      }
    }
    const auto it = entries_.find(Key(rel));
    return it == entries_.end() ? Entry{} : it->second;
  }

 private:
  std::map<std::string, Entry> entries_;
};

TEST(ResolveBeneathTest, JudgesEveryLinkBeforeFollowingIt) {
  static const struct {
    std::string_view what, name;
    Verdict verdict;
    std::string_view rel = "";  // with kOutside: where a link led instead
    Kind kind = Kind::kFailed;
    bool follow_final = true;
  } kRows[] = {
      {"a file", "a.txt", Verdict::kInside, "a.txt", Kind::kFile},
      {"a nested file, any case", "SRC/Main.c", Verdict::kInside, "SRC\\Main.c", Kind::kFile},
      {"the anchor itself", ".", Verdict::kInside, ".", Kind::kDirectory},
      {"a directory", "src\\", Verdict::kInside, "src", Kind::kDirectory},
      {"missing", "none.txt", Verdict::kMissing},
      {"beneath a file", "a.txt\\x", Verdict::kMissing},
      {"dot-dot out", "..\\x", Verdict::kOutside},
      {"dot-dot in, lexically", "src\\..\\a.txt", Verdict::kInside, "a.txt", Kind::kFile},
      {"an absolute name", "C:\\repo\\a.txt", Verdict::kOutside},
      {"a rooted name", "\\repo\\a.txt", Verdict::kOutside},
      {"a drive-relative name", "C:a.txt", Verdict::kOutside},
      {"an empty name", "", Verdict::kFailed},
      {"a device name", "src\\nul.txt", Verdict::kDevice},
      {"the device namespace", "\\\\.\\pipe\\x", Verdict::kDevice},
      {"a stream", "a.txt:secret", Verdict::kUnsupported},
      {"relative link inside", "lnk", Verdict::kInside, "src\\main.c", Kind::kFile},
      {"through a link to a directory", "srclink\\main.c", Verdict::kInside, "src\\main.c", Kind::kFile},
      {"relative link up to a sibling", "src\\deep\\up", Verdict::kInside, "a.txt", Kind::kFile},
      {"relative link climbing out", "up", Verdict::kOutside, "C:\\etc\\passwd"},
      {"relative link out and back in", "round", Verdict::kInside, "a.txt", Kind::kFile},
      {"link rooted on the anchor's volume", "rooted", Verdict::kInside, "a.txt", Kind::kFile},
      {"rooted link outside", "rootedout", Verdict::kOutside, "C:\\Windows\\win.ini"},
      {"drive-relative link", "driverel", Verdict::kUnsupported},
      {"link to the anchor", "home\\a.txt", Verdict::kInside, "a.txt", Kind::kFile},
      {"dangling link", "dangling", Verdict::kMissing},
      {"link to a device name", "devrel", Verdict::kDevice},
      {"UNC target", "unc", Verdict::kRemote},
      {"UNC target, Win32 form", "unc32", Verdict::kRemote},
      {"UNC target of a relative link", "uncrel", Verdict::kRemote},
      {"pipe target", "pipe", Verdict::kDevice},
      {"pipe target, NT form", "pipent", Verdict::kDevice},
      {"device target", "device", Verdict::kDevice},
      {"device name target", "devname", Verdict::kDevice},
      {"GLOBALROOT target", "globalroot", Verdict::kDevice},
      {"absolute link inside", "absin", Verdict::kInside, "src\\main.c", Kind::kFile},
      {"absolute link outside", "absout", Verdict::kOutside, "C:\\Windows\\win.ini"},
      {"junction inside", "jin\\main.c", Verdict::kInside, "src\\main.c", Kind::kFile},
      {"junction inside, other case", "jinupper\\main.c", Verdict::kInside, "SRC\\main.c", Kind::kFile},
      {"junction to a junction inside", "jjin\\main.c", Verdict::kInside, "src\\main.c", Kind::kFile},
      {"junction outside", "jout\\win.ini", Verdict::kOutside, "C:\\Windows\\win.ini"},
      {"junction to the parent", "jparent\\repo\\a.txt", Verdict::kOutside, "C:\\repo\\a.txt"},
      {"junction to a sibling sharing the prefix", "jsibling\\a.txt", Verdict::kOutside, "C:\\repository\\a.txt"},
      {"junction to another drive", "jdrive\\x\\y", Verdict::kOutside, "D:\\repo\\x\\y"},
      {"junction to a volume by GUID", "jvolume\\a.txt", Verdict::kDevice},
      {"junction with no target", "jempty\\a.txt", Verdict::kUnsupported},
      {"link loop", "loop1", Verdict::kLoop},
      {"link to itself", "self", Verdict::kLoop},
      {"as many links as allowed", "chain0", Verdict::kInside, "chain32", Kind::kFile},
      {"one link too many", "longer", Verdict::kLoop},
      {"placeholder", "cloud.txt", Verdict::kNotLocal},
      {"through a placeholder directory", "clouddir\\x", Verdict::kNotLocal},
      {"another reparse kind", "dedup.bin", Verdict::kUnsupported},
      {"an element that cannot be looked at", "broken", Verdict::kFailed},
      // Not following the final link: the link itself is named, wherever it points.
      {"final link kept", "lnk", Verdict::kInside, "lnk", Kind::kSymlink, false},
      {"final junction out kept", "jout", Verdict::kInside, "jout", Kind::kJunction, false},
      {"junction out still judged on the way", "jout\\win.ini", Verdict::kOutside, "C:\\Windows\\win.ini",
       Kind::kFailed, false},
      {"final UNC link kept, not opened", "unc", Verdict::kInside, "unc", Kind::kSymlink, false},
  };
  Model model;
  const Look look = [&model](std::string_view rel) { return model.Look(rel); };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const Resolution got = ResolveBeneath(kAnchor, row.name, row.follow_final, look, SameAscii);
    EXPECT_EQ(got.verdict, row.verdict);
    if (row.verdict == Verdict::kInside || row.verdict == Verdict::kOutside) EXPECT_EQ(got.rel, row.rel);
    if (row.verdict == Verdict::kInside) EXPECT_EQ(got.kind, row.kind);
  }
}

// A missing name's nearest existing ancestor decides where the file would lie; a link on the way
// whose target is missing leaves it unresolved.
TEST(ResolveBeneathTest, NamesTheNearestAncestorOfAMissingName) {
  static const struct {
    std::string_view what, name;
    std::optional<std::string_view> nearest;
  } kRows[] = {
      {"missing beneath the anchor", "none.txt", "."},
      {"missing directories", "src\\new\\deeper\\x.txt", "src"},
      {"beneath a file", "src\\main.c\\x", "src\\main.c"},
      {"through a link to a directory", "srclink\\none.txt", "src"},
      {"beneath a link to a file", "lnk\\x", "src\\main.c"},
      {"a dangling link", "dangling", std::nullopt},
      {"beneath a dangling link", "dangling\\x", std::nullopt},
  };
  Model model;
  const Look look = [&model](std::string_view rel) { return model.Look(rel); };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const Resolution got = ResolveBeneath(kAnchor, row.name, true, look, SameAscii);
    EXPECT_EQ(got.verdict, Verdict::kMissing);
    EXPECT_EQ(got.nearest, row.nearest);
  }
}

// Beneath a share's root, the anchor of a path named on a share: links stay on the share or are
// refused, whatever host they name.
TEST(ResolveBeneathTest, OnAShareLinksStayOnIt) {
  const std::map<std::string, Entry> entries = {
      {"repo", Dir()},
      {"repo\\a.txt", File()},
      {"in", Link("repo\\a.txt")},
      {"rooted", Link("\\repo\\a.txt")},
      {"climbing", Link("..\\..\\other\\share\\repo\\a.txt")},
      {"otherhost", AbsLink("\\??\\UNC\\other\\share\\x")},
      {"samehost", AbsLink("\\??\\UNC\\host\\share\\repo\\a.txt")},
      {"local", AbsLink("\\??\\C:\\x")},
  };
  const Look look = [&entries](std::string_view rel) {
    const auto it = entries.find(std::string(rel));
    return it == entries.end() ? Entry{} : it->second;
  };
  static const struct {
    std::string_view name;
    Verdict verdict;
    std::string_view rel = "";
  } kRows[] = {
      {"in", Verdict::kInside, "repo\\a.txt"},
      {"rooted", Verdict::kInside, "repo\\a.txt"},
      // Lexically ".." never climbs above a root, and a share's root is one.
      {"climbing", Verdict::kMissing},
      {"otherhost", Verdict::kRemote},
      // Even the same share is refused by its UNC name: the name alone may reach another server.
      {"samehost", Verdict::kRemote},
      // A drive named on a share is the client's drive; the live walk refuses to go there.
      {"local", Verdict::kOutside, "C:\\x"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const Resolution got = ResolveBeneath("\\\\host\\share\\", row.name, true, look, SameAscii);
    EXPECT_EQ(got.verdict, row.verdict);
    EXPECT_EQ(got.rel, row.rel);
  }
}

// Reparse data as the file system returns it: header, name offsets, flags for a link, then the
// substitute name followed by the print name, in UTF-16LE.
std::string ReparseData(std::uint32_t tag, std::u16string_view substitute, std::u16string_view print,
                        std::uint32_t flags) {
  std::string out;
  const auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const bool symlink = tag == 0xA000000C;
  const std::size_t sub_bytes = substitute.size() * 2, print_bytes = print.size() * 2;
  put(tag, 4);
  put(static_cast<std::uint32_t>(8 + (symlink ? 4 : 0) + sub_bytes + print_bytes), 2);
  put(0, 2);
  put(0, 2);
  put(static_cast<std::uint32_t>(sub_bytes), 2);
  put(static_cast<std::uint32_t>(sub_bytes), 2);
  put(static_cast<std::uint32_t>(print_bytes), 2);
  if (symlink) put(flags, 4);
  for (char16_t c : substitute) put(c, 2);
  for (char16_t c : print) put(c, 2);
  return out;
}

TEST(KindOfTest, OnlyNameSurrogatesRedirect) {
  constexpr std::uint32_t kDir = 0x10, kReparse = 0x400, kRecallOnAccess = 0x00400000, kOffline = 0x1000;
  static const struct {
    std::string_view what;
    std::uint32_t attributes;
    std::uint32_t tag;
    Kind kind;
  } kRows[] = {
      {"plain file", 0x20, 0, Kind::kFile},
      {"plain directory", kDir, 0, Kind::kDirectory},
      {"offline file", kOffline, 0, Kind::kNotLocal},
      {"symbolic link to a directory", kDir | kReparse, 0xA000000C, Kind::kSymlink},
      {"junction", kDir | kReparse, 0xA0000003, Kind::kJunction},
      {"a tag ignored without the reparse attribute", kDir, 0xA0000003, Kind::kDirectory},
      {"synced cloud directory", kDir | kReparse, 0x9000601A, Kind::kDirectory},
      {"cloud file kept on the device", kReparse, 0x9000001A, Kind::kFile},
      {"cloud placeholder", kReparse | kRecallOnAccess, 0x9000001A, Kind::kNotLocal},
      {"deduplicated file", kReparse, 0x80000013, Kind::kFile},
      {"app execution alias", kReparse, 0x8000001B, Kind::kFile},
      {"a Linux subsystem link", kReparse, 0xA000001D, Kind::kOtherReparse},
      {"another name surrogate", kDir | kReparse, 0xA0000019, Kind::kOtherReparse},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(KindOf(row.attributes, row.tag), row.kind);
  }
}

// What ConfinedFile::Open reads once the file is open as itself: a reparse point that does not
// redirect its name is read when its data is here.
TEST(ReadsAsFileTest, ReadsLocalDataUnderAnyTagButLinksAndSpecialFiles) {
  constexpr std::uint32_t kDir = 0x10, kReparse = 0x400, kRecallOnAccess = 0x00400000, kRecallOnOpen = 0x00040000,
                          kOffline = 0x1000, kPinned = 0x00080000, kArchive = 0x20;
  static const struct {
    std::string_view what;
    std::uint32_t attributes;
    std::uint32_t tag;
    bool read;
  } kRows[] = {
      {"plain file", kArchive, 0, true},
      {"a tag ignored without the reparse attribute", kArchive, 0x80000024, true},
      {"directory", kDir, 0, false},
      {"offline file", kOffline, 0, false},
      {"synced cloud file", kArchive | kReparse, 0x9000001A, true},
      {"pinned cloud file", kArchive | kReparse | kPinned, 0x9000101A, true},
      {"cloud placeholder", kArchive | kReparse | kRecallOnAccess, 0x9000001A, false},
      {"cloud placeholder recalled on open", kReparse | kRecallOnOpen, 0x9000001A, false},
      {"synced cloud directory", kDir | kReparse, 0x9000601A, false},
      {"deduplicated file", kArchive | kReparse, 0x80000013, true},
      {"deduplicated file moved offline", kReparse | kOffline, 0x80000013, false},
      {"symbolic link", kReparse, 0xA000000C, false},
      {"junction", kDir | kReparse, 0xA0000003, false},
      {"another name surrogate", kReparse, 0xA0000019, false},
      {"a Linux subsystem link", kReparse, 0xA000001D, false},
      {"a Linux subsystem socket", kReparse, 0x80000023, false},
      {"a Linux subsystem FIFO", kReparse, 0x80000024, false},
      {"a Linux subsystem character device", kReparse, 0x80000025, false},
      {"a Linux subsystem block device", kReparse, 0x80000026, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(ReadsAsFile(row.attributes, row.tag), row.read);
  }
}

TEST(EntryFromReparseDataTest, ReadsLinksAndJunctions) {
  constexpr std::uint32_t kSymlink = 0xA000000C, kJunction = 0xA0000003;
  const std::string link = ReparseData(kSymlink, u"\\??\\C:\\x", u"C:\\x", 0);
  static const struct {
    std::string_view what;
    std::string data;
    Kind kind;
    std::string_view target = "";
    bool relative = false;
  } kRows[] = {
      {"absolute link", link, Kind::kSymlink, "\\??\\C:\\x"},
      {"relative link", ReparseData(kSymlink, u"..\\a", u"..\\a", 1), Kind::kSymlink, "..\\a", true},
      {"junction", ReparseData(kJunction, u"\\??\\C:\\repo\\src", u"C:\\repo\\src", 0), Kind::kJunction,
       "\\??\\C:\\repo\\src"},
      {"UNC link", ReparseData(kSymlink, u"\\??\\UNC\\host\\share", u"\\\\host\\share", 0), Kind::kSymlink,
       "\\??\\UNC\\host\\share"},
      {"names beyond ASCII", ReparseData(kSymlink, u"\u00C4rger\\\U0001F600", u"", 1), Kind::kSymlink,
       "\u00C4rger\\\U0001F600", true},
      {"deduplicated file", ReparseData(0x80000013, u"", u"", 0), Kind::kOtherReparse},
      {"cloud placeholder", ReparseData(0x9000001A, u"", u"", 0), Kind::kOtherReparse},
      {"app execution alias", ReparseData(0x8000001B, u"", u"", 0), Kind::kOtherReparse},
      {"shorter than a header", link.substr(0, 7), Kind::kFailed},
      {"data length past the end", link.substr(0, link.size() - 2), Kind::kFailed},
      {"names past the data", ReparseData(kSymlink, u"", u"", 0).substr(0, 12), Kind::kFailed},
      {"unpaired surrogate", ReparseData(kSymlink, u"a\xD800", u"", 1), Kind::kFailed},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.what);
    const Entry got = EntryFromReparseData(row.data);
    EXPECT_EQ(got.kind, row.kind);
    EXPECT_EQ(got.target, row.target);
    EXPECT_EQ(got.relative, row.relative);
  }
}

}  // namespace
}  // namespace velmor::confined
