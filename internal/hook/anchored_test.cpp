#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/hook/disk.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "internal/filepath/filepath.h"
#include "internal/testutil/files.h"

namespace velmor::hook {
namespace {

namespace fs = std::filesystem;

const bool kWindowsRules = filepath::NativeOs() == filepath::Os::kWindows;

// What a read gave, its content copied out of the body it was read into.
struct Read {
  std::string path, skip_reason, content;
};

// The read the pipeline makes from dir, the hook's working directory: the payload's path resolved
// against it, then read confined to the event's trees.
Read AnchoredRead(std::string_view path, std::string_view dir, const std::vector<std::string>& roots,
                  std::uint64_t limit, std::string_view user_home = "") {
  Lookups lookups;
  spool::Body body = *spool::Body::Reserve(static_cast<std::size_t>(limit) + 1);
  const std::vector<std::string> trees = EventTrees(dir, roots, lookups);
  const spool::DiskContent got = ReadAnchored(path, Resolve(path, dir, user_home), trees, limit, lookups, body);
  return {got.path, spool::SkipReasonText(got.skip_reason, got.file_size), std::string(got.content)};
}

std::string Spelling(std::string_view path, std::string_view ref) {
  confined::Prober probe;
  return SameTreeSpelling(path, ref, probe);
}

TEST(ResolveTest, ExpandsHomeJoinsBaseAndCleans) {
  struct Row {
    std::string_view path, base, want;
  };
  static const Row kPosix[] = {
      {"~/a/../b.txt", "/base", "/home/u/b.txt"},
      {"~/", "/base", "/home/u"},
      {"~", "/base", "/base/~"},
      {"~user/x", "/base", "/base/~user/x"},
      {"src/a.txt", "/repo", "/repo/src/a.txt"},
      {"../up", "/repo/sub", "/repo/up"},
      {"/abs//x/./y/", "/repo", "/abs/x/y"},
      {"rel/./x", "", "rel/x"},
  };
  static const Row kWindows[] = {
      {"~/a/../b.txt", "C:\\base", "C:\\Users\\u\\b.txt"},
      {"~\\x.txt", "C:\\base", "C:\\base\\~\\x.txt"},  // only a forward slash follows the tilde
      {"src\\a.txt", "C:\\repo", "C:\\repo\\src\\a.txt"},
      {"src/a.txt", "c:/repo/", "c:\\repo\\src\\a.txt"},
      {"\\rooted\\x", "C:\\repo", "C:\\repo\\rooted\\x"},  // rooted is not absolute
      {"D:\\other\\x", "C:\\repo", "D:\\other\\x"},
      {"\\\\server\\share\\x", "C:\\repo", "\\\\server\\share\\x"},
      {"rel\\x", "", "rel\\x"},
  };
  const std::string home = kWindowsRules ? "C:\\Users\\u" : "/home/u";
  for (const Row& row : kWindowsRules ? std::span<const Row>(kWindows) : std::span<const Row>(kPosix)) {
    SCOPED_TRACE(std::string(row.path) + " | " + std::string(row.base));
    EXPECT_EQ(Resolve(row.path, row.base, home), row.want);
  }
}

TEST(ResolveTest, WithoutAHomeTheTildeStays) {
  EXPECT_EQ(Resolve("~/x", "", ""), filepath::Clean("~/x"));
  EXPECT_EQ(Resolve("~/x", kWindowsRules ? "C:\\base" : "/base", ""), kWindowsRules ? "C:\\base\\~\\x" : "/base/~/x");
}

TEST(ResolveDirTest, OnlyAnAbsoluteReportedCwdCounts) {
  static const struct {
    std::string_view tool, payload, dir;
    std::string_view want_posix, want_windows;
  } kRows[] = {
      {"copilot", R"({"cwd":"C:/work/app"})", "", "", "C:\\work\\app"},
      {"copilot", R"({"cwd":"/work//app/"})", "", "/work/app", ""},
      {"copilot",
       "\xEF\xBB\xBF"
       R"( {"Cwd":"C:/work/app"} )",
       "", "", "C:\\work\\app"},
      {"copilot", R"({"cwd":"C:/work/app"})", "C:\\no\\such\\dir", "C:\\no\\such\\dir", "C:\\work\\app"},
      // The opencode plugin's envelope: its session directory wins over wherever the hook started.
      {"opencode", R"({"event":"tool.execute.before","cwd":"C:/work/app","payload":{"tool":"edit"}})", "D", "D",
       "C:\\work\\app"},
      {"opencode", R"({"event":"tool.execute.before","cwd":"/work/app/","payload":{"tool":"edit"}})", "D", "/work/app",
       "D"},
      {"opencode", R"({"cwd":"app","payload":{"tool":"edit"}})", "D", "D", "D"},
      {"claude-code", R"({"cwd":"C:/work/app"})", "D", "D", "D"},
      {"claude-code", R"({"cwd":"/work/app"})", "D", "D", "D"},
      {"Copilot", R"({"cwd":"/work/app"})", "D", "D", "D"},
      {"copilot", R"({"cwd":"relative/app"})", "D", "D", "D"},
      {"copilot", R"({"cwd":5})", "D", "D", "D"},
      {"copilot", R"({"cwd":null})", "D", "D", "D"},
      {"copilot", R"(["/work/app"])", "D", "D", "D"},
      {"copilot", "not json", "D", "D", "D"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.tool) + " " + std::string(row.payload) + " | " + std::string(row.dir));
    confined::Prober probe;
    EXPECT_EQ(ResolveDir(row.tool, row.payload, row.dir, probe), kWindowsRules ? row.want_windows : row.want_posix);
  }
}

// A temporary tree: a repository, a workspace without one, and a directory outside both.
class AnchoredTest : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kLimit = 16;

  AnchoredTest() {
    Write("repo/.git/HEAD", "ref: refs/heads/main\n");
    Write("repo/src/a.txt", "hello\n");
    Write("repo/empty.txt", "");
    Write("repo/zero.txt", std::string("a\0b", 3));  // not "nul.txt": a device name on Windows
    Write("repo/latin1.txt", "caf\xE9 cr\xE8me\n");
    Write("repo/exact.txt", std::string(kLimit, 'x'));
    Write("repo/over.txt", std::string(kLimit + 1, 'x'));
    Write("repo/..cache", "dots\n");
    fs::create_directories(dir_.Path() / "repo/dir");
    Write("ws/notes.txt", "notes\n");
    Write("outside/secret.txt", "secret\n");
    Write("repo/nested/.git/HEAD", "ref: refs/heads/main\n");
    Write("repo/nested/n.txt", "nested\n");
    Write("other/.git/HEAD", "ref: refs/heads/main\n");
    Write("other/.env", "other\n");
  }

  // rel below the tree, in the host's spelling.
  std::string Str(std::string_view rel = {}) const {
    if (rel.empty()) return testutil::Utf8(dir_.Path());
    return testutil::Utf8((dir_.Path() / testutil::PathOf(rel)).lexically_normal());
  }
  // "@" in front stands for the tree.
  std::string Expand(std::string_view text) const {
    if (!text.starts_with('@')) return std::string(text);
    return Str() + std::string(text.substr(1));
  }
  std::vector<std::string> ExpandAll(const std::vector<std::string_view>& texts) const {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string_view t : texts) out.push_back(Expand(t));
    return out;
  }
  void Write(std::string_view rel, std::string_view content) const {
    const fs::path p = dir_.Path() / testutil::PathOf(rel);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // False when this system makes no link (Wine reports success and makes none).
  bool Link(std::string_view target, std::string_view rel, bool directory) const {
    const fs::path link = dir_.Path() / testutil::PathOf(rel);
    std::error_code ec;
    if (directory) {
      fs::create_directory_symlink(testutil::PathOf(target), link, ec);
    } else {
      fs::create_symlink(testutil::PathOf(target), link, ec);
    }
    return !ec && fs::is_symlink(fs::symlink_status(link, ec));
  }

  struct Row {
    std::string_view name, path, dir;  // dir: the hook's working directory
    std::vector<std::string_view> roots;
    std::string_view reason, content;
  };
  void Check(std::span<const Row> rows) const {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      const std::string path = Expand(row.path);
      const Read got = AnchoredRead(path, Expand(row.dir), ExpandAll(row.roots), kLimit);
      EXPECT_EQ(got.path, path);
      EXPECT_EQ(got.skip_reason, row.reason);
      EXPECT_EQ(got.content, row.content);
    }
  }

  testutil::TempDir dir_{"anchored-test-"};
};

TEST_F(AnchoredTest, ReadsWhatLiesInsideItsAnchor) {
  static const Row kRows[] = {
      {"file in the repository", "@/repo/src/a.txt", "@/repo", {}, "", "hello\n"},
      {"relative path with a base", "src/a.txt", "@/repo", {}, "", "hello\n"},
      {"dotted relative path with a base", "../src/./a.txt", "@/repo/dir", {}, "", "hello\n"},
      {"name beginning with two dots", "@/repo/..cache", "@/repo", {}, "", "dots\n"},
      {"exactly the limit", "@/repo/exact.txt", "@/repo", {}, "", "xxxxxxxxxxxxxxxx"},
      {"one byte over the limit", "@/repo/over.txt", "@/repo", {}, "file_too_large:17", ""},
      {"empty file", "@/repo/empty.txt", "@/repo", {}, "", ""},
      {"a zero byte", "@/repo/zero.txt", "@/repo", {}, "binary_or_non_utf8", ""},
      {"Latin-1 text is returned as it is", "@/repo/latin1.txt", "@/repo", {}, "", "caf\xE9 cr\xE8me\n"},
      {"a directory", "@/repo/dir", "@/repo", {}, "unreadable", ""},
      {"the worktree itself", "@/repo", "@/repo", {}, "unreadable", ""},
      {"missing file in the repository", "@/repo/src/missing.txt", "@/repo", {}, "not_found", ""},
      {"missing directories in the repository", "@/repo/new/deeper/x.txt", "@/repo", {}, "not_found", ""},
      {"under a file in the repository", "@/repo/src/a.txt/x", "@/repo", {}, "not_found", ""},
      {"no repository and no root", "@/ws/notes.txt", "", {}, "path_out_of_tree", ""},
      {"working directory in no repository", "@/ws/notes.txt", "@/ws", {}, "path_out_of_tree", ""},
      {"a nested repository is in the tree", "@/repo/nested/n.txt", "@/repo", {}, "", "nested\n"},
      {"the enclosing one is not, seen from it", "@/repo/src/a.txt", "@/repo/nested", {}, "path_out_of_tree", ""},
      {"another repository named by the payload", "@/other/.env", "@/repo", {}, "path_out_of_tree", ""},
      {"missing in another repository", "@/other/missing", "@/repo", {}, "path_out_of_tree", ""},
      {"the same from inside it", "@/other/.env", "@/other", {}, "", "other\n"},
      {"missing outside every anchor", "@/outside/missing.txt", "", {}, "path_out_of_tree", ""},
      {"the parent listed as workspace root", "@/ws/notes.txt", "", {"@/ws"}, "", "notes\n"},
      {"first usable root wins", "@/ws/notes.txt", "", {"", "ws", "@/outside", "@/ws/", "@"}, "", "notes\n"},
      {"relative root anchors nothing", "ws/notes.txt", "@", {"ws"}, "path_out_of_tree", ""},
      {"missing under a workspace root", "@/ws/missing.txt", "", {"@/ws"}, "not_found", ""},
      {"climbing out of the root", "@/ws/../outside/secret.txt", "", {"@/ws"}, "path_out_of_tree", ""},
  };
  Check(kRows);
}

TEST_F(AnchoredTest, NeverFollowsALinkOutOfItsAnchor) {
  if (!Link("../outside/secret.txt", "repo/link-out", false) || !Link("src/a.txt", "repo/link-in", false) ||
      !Link(Str("repo/src/a.txt"), "repo/link-in-abs", false) || !Link("../outside", "repo/outdir", true) ||
      !Link("nowhere", "repo/dangling", false) || !Link("../repo/src", "ws/src-link", true) ||
      !Link("../other", "repo/sub", true) || !Link("..", "repo/up", true)) {
    GTEST_SKIP() << "this system makes no symbolic links (Wine reports success and makes none)";
  }
  static const Row kRows[] = {
      {"link to a file outside", "@/repo/link-out", "@/repo", {}, "path_out_of_tree", ""},
      {"link to a file inside", "@/repo/link-in", "@/repo", {}, "", "hello\n"},
      {"absolute link to a file inside", "@/repo/link-in-abs", "@/repo", {}, "", "hello\n"},
      {"through a directory link outside", "@/repo/outdir/secret.txt", "@/repo", {}, "path_out_of_tree", ""},
      {"missing behind a directory link outside", "@/repo/outdir/missing.txt", "@/repo", {}, "path_out_of_tree", ""},
      {"missing behind a dangling link", "@/repo/dangling/x.txt", "@/repo", {}, "path_out_of_tree", ""},
      {"the dangling link itself", "@/repo/dangling", "@/repo", {}, "path_out_of_tree", ""},
      {"workspace link into a repository", "@/ws/src-link/a.txt", "", {"@/ws"}, "path_out_of_tree", ""},
      {"the same through a root over both", "@/ws/src-link/a.txt", "", {"@"}, "", "hello\n"},
      // The link's worktree is found through the link, but where the file really lies decides.
      {"link into another repository", "@/repo/sub/.env", "@/repo", {}, "path_out_of_tree", ""},
      {"missing behind that link", "@/repo/sub/missing", "@/repo", {}, "path_out_of_tree", ""},
      {"the same with the workspace listed", "@/repo/sub/.env", "", {"@/repo"}, "path_out_of_tree", ""},
      {"link up into a sibling repository", "@/repo/up/other/.env", "@/repo", {}, "path_out_of_tree", ""},
      {"link up and back into the tree", "@/repo/up/repo/src/a.txt", "@/repo", {}, "", "hello\n"},
  };
  Check(kRows);
}

// A hard link is a second name of the same file: one inside the tree may name a file from outside.
TEST_F(AnchoredTest, RefusesFilesWithMoreThanOneName) {
  std::error_code ec;
  fs::create_hard_link(dir_.Path() / "outside" / "secret.txt", dir_.Path() / "repo" / "hard-out", ec);
  if (ec) GTEST_SKIP() << "this file system makes no hard links: " << ec.message();
  static const Row kRows[] = {
      {"hard link to a file outside", "@/repo/hard-out", "@/repo", {}, "path_out_of_tree", ""},
      {"the file itself, now with two names", "@/outside/secret.txt", "", {"@/outside"}, "path_out_of_tree", ""},
      {"a file with one name is still read", "@/repo/src/a.txt", "@/repo", {}, "", "hello\n"},
  };
  Check(kRows);
}

TEST_F(AnchoredTest, ReadsFromTheHomeDirectory) {
  const Read got = AnchoredRead("~/src/a.txt", Str("repo"), {}, kLimit, Str("repo"));
  EXPECT_EQ(got.path, "~/src/a.txt");
  EXPECT_EQ(got.skip_reason, "");
  EXPECT_EQ(got.content, "hello\n");
  EXPECT_EQ(AnchoredRead("~/secret.txt", Str("repo"), {}, kLimit, Str("outside")).skip_reason, "path_out_of_tree");
  EXPECT_EQ(AnchoredRead("~/secret.txt", "", {Str("outside")}, kLimit, Str("outside")).content, "secret\n");
}

TEST_F(AnchoredTest, SameTreeSpellingRewritesOnlyInsideTheReference) {
  const std::string ref = Str("repo");
  EXPECT_EQ(Spelling(Str("repo/src"), ""), Str("repo/src"));
  EXPECT_EQ(Spelling(Str("outside"), ref), Str("outside"));
  EXPECT_EQ(Spelling(Str("repo/missing"), ref), Str("repo/missing"));
  EXPECT_EQ(Spelling(Str("repo/src"), Str("missing")), Str("repo/src"));
  EXPECT_EQ(Spelling(Expand("@/repo/src/../"), ref), ref);
  EXPECT_EQ(Spelling(Str("repo/src/a.txt"), ref + "/"), filepath::Join(ref, "src/a.txt"));
  if (kWindowsRules) {
    // Another letter case names the same tree on Windows.
    EXPECT_EQ(Spelling(Str("REPO/SRC"), ref), filepath::Join(ref, "src"));
  }
  if (Link("repo", "alias", true)) {
    EXPECT_EQ(Spelling(Str("alias/src"), ref), filepath::Join(ref, "src"));
    EXPECT_EQ(Spelling(Str("alias"), ref), ref);
    EXPECT_EQ(Spelling(Str("outside"), Str("alias")), Str("outside"));
  }
}

#ifndef _WIN32
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST_F(AnchoredTest, SpecialFilesNeitherBlockNorLeak) {
  ASSERT_EQ(mkfifo(Str("repo/fifo").c_str(), 0600), 0);
  const int before = OpenDescriptors();
  // No writer ever opens the FIFO: a blocking open would hang here.
  static const Row kRows[] = {
      {"a FIFO", "@/repo/fifo", "@/repo", {}, "unreadable", ""},
      {"a device beneath a root", "/dev/zero", "", {"/dev"}, "unreadable", ""},
      {"a directory", "@/repo/dir", "@/repo", {}, "unreadable", ""},
      {"too large", "@/repo/over.txt", "@/repo", {}, "file_too_large:17", ""},
      {"a zero byte", "@/repo/zero.txt", "@/repo", {}, "binary_or_non_utf8", ""},
      {"read", "@/repo/src/a.txt", "@/repo", {}, "", "hello\n"},
  };
  Check(kRows);
  EXPECT_EQ(OpenDescriptors(), before);
}

// Files under /proc report a size of 0 and then yield more: the read stops at limit + 1 bytes.
TEST(ReadAnchoredTest, AFileLargerThanItsReportedSizeIsCutAtTheLimit) {
  const Read got = AnchoredRead("/proc/self/status", "", {"/proc"}, 16);
  EXPECT_EQ(got.skip_reason, "file_too_large:17");
  EXPECT_EQ(got.content, "");
  EXPECT_THAT(AnchoredRead("/proc/self/status", "", {"/proc"}, 1 << 20).content, ::testing::HasSubstr("Pid:"));
}
#else
// Wine shows the Linux tree as Z: and follows the links already there: Debian's /etc/os-release is a
// relative link to ../usr/lib/os-release.
TEST(ReadAnchoredTest, ALinkOutOfTheRootIsRefusedUnderWine) {
  std::error_code ec;
  if (!fs::exists("Z:\\etc\\os-release", ec) || !fs::exists("Z:\\usr\\lib\\os-release", ec)) {
    GTEST_SKIP() << "needs Wine's Z: drive over a Debian tree (/etc/os-release links to ../usr/lib/os-release)";
  }
  EXPECT_EQ(AnchoredRead("Z:\\etc\\os-release", "", {"Z:\\etc"}, 1 << 20).skip_reason, "path_out_of_tree");
  const Read got = AnchoredRead("Z:/etc/os-release", "", {"Z:\\"}, 1 << 20);
  EXPECT_EQ(got.skip_reason, "");
  EXPECT_THAT(got.content, ::testing::HasSubstr("ID="));
}
#endif

}  // namespace
}  // namespace velmor::hook
