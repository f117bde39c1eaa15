#include "internal/platform/confined/confined_posix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/platform/confined/confined.h"
#include "internal/testutil/files.h"

namespace velmor::confined {
namespace {

namespace fs = std::filesystem;

// What the kernel itself says about a name: lstat, realpath and stat.
struct Kernel {
  Lookup no_follow;
  RealPathResult real;
  std::optional<Identity> id;
};

bool Missing(int err) { return err == ENOENT || err == ENOTDIR; }

Kernel KernelOf(const std::string& path) {
  Kernel k;
  struct stat st;
  k.no_follow = lstat(path.c_str(), &st) == 0 ? Lookup::kExists : Missing(errno) ? Lookup::kAbsent : Lookup::kFailed;
  if (char* real = realpath(path.c_str(), nullptr)) {
    k.real.path = real;
    free(real);
  } else {
    k.real.missing = Missing(errno);
  }
  if (stat(path.c_str(), &st) == 0) {
    k.id = Identity{.volume = static_cast<std::uint64_t>(st.st_dev),
                    .index = static_cast<std::uint64_t>(st.st_ino),
                    .directory = S_ISDIR(st.st_mode)};
  }
  return k;
}

void ExpectAgrees(Prober& probe, const std::string& path) {
  SCOPED_TRACE(path);
  const Kernel want = KernelOf(path);
  EXPECT_EQ(probe.NoFollow(path), want.no_follow);
  const RealPathResult real = probe.RealPath(path);
  EXPECT_EQ(real.path, want.real.path);
  EXPECT_EQ(real.missing, want.real.missing);
  const std::optional<Identity> id = probe.IdentityOf(path);
  ASSERT_EQ(id.has_value(), want.id.has_value());
  if (id) {
    EXPECT_EQ(id->volume, want.id->volume);
    EXPECT_EQ(id->index, want.id->index);
    EXPECT_EQ(id->directory, want.id->directory);
  }
  EXPECT_EQ(probe.OpenDir(path).has_value(), want.id && want.id->directory);
}

void Link(const std::string& target, const fs::path& at) { fs::create_symlink(target, at); }

// The prober resolves links itself; on a tree nobody changes it must say what the kernel says, one
// lookup at a time and after any number of lookups held in between.
TEST(ProberWalkTest, AgreesWithTheKernel) {
  const testutil::TempDir dir("confined-posix-test-");
  const fs::path& t = dir.Path();
  fs::create_directories(t / "d/e");
  std::ofstream(t / "d/f") << "f";
  std::ofstream(t / "d/e/g") << "g";
  std::ofstream(t / "f") << "f";
  static const struct {
    const char* at;
    const char* target;
  } kLinks[] = {
      {"rel", "d"},          {"relf", "d/f"},         {"chain", "rel"},
      {"chain2", "chain/e"}, {"dangling", "nowhere"}, {"dangdir", "nowhere/x"},
      {"loop1", "loop2"},    {"loop2", "loop1"},      {"self", "self"},
      {"up", "d/.."},        {"d/parent", ".."},      {"d/e/up2", "../.."},
      {"fslash", "f/"},      {"dslash", "d/"},        {"root", "/"},
  };
  for (const auto& l : kLinks) Link(l.target, t / l.at);
  Link((t / "d/e").string(), t / "abs");
  Link("../" + t.filename().string() + "/d", t / "out-and-back");
  static const char* const kRows[] = {
      ".",         "d",         "d/f",          "d/e/g",
      "f",         "rel",       "rel/",         "rel/f",
      "rel/../f",  "relf",      "relf/",        "relf/x",
      "abs",       "abs/g",     "abs/..",       "abs/../f",
      "chain",     "chain/e/g", "chain2/g",     "chain2/../../f",
      "dangling",  "dangling/", "dangling/x",   "dangdir",
      "loop1",     "loop1/x",   "self",         "up",
      "up/f",      "d/parent",  "d/parent/d/f", "d/parent/..",
      "d/e/up2/f", "fslash",    "fslash/.",     "dslash",
      "dslash/f",  "root",      "root/..",      "out-and-back/e/g",
      "f/",        "f/x",       "f/..",         "d/./e/../f",
      "d//e///g",  "missing",   "missing/x",    "..",
      "d/e/g/..",
  };
  Prober shared;
  for (const char* row : kRows) {
    const std::string path = (t / row).string();
    Prober fresh;
    ExpectAgrees(fresh, path);
    ExpectAgrees(shared, path);
  }
  // The same names from a working directory inside the tree.
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(t.c_str()), 0);
  for (const char* row : kRows) ExpectAgrees(shared, row);
  ASSERT_EQ(chdir(cwd), 0);
  for (const char* path : {"/", "/..", "//", ""}) ExpectAgrees(shared, path);
}

// An event's lookups see the tree as they judged it: once a directory has been looked through, a
// link exchanged into its place is not followed, and the directory itself, renamed away, is what the
// prober keeps answering for.
TEST(ProberWalkTest, ASwapAfterTheJudgementDoesNotMoveAHeldDirectory) {
  const testutil::TempDir dir("confined-posix-test-");
  const fs::path repo = dir.Path() / "repo";
  fs::create_directories(repo / "sub/.git");
  fs::create_directories(dir.Path() / "outside");
  std::ofstream(repo / "sub/x") << "inside";
  std::ofstream(dir.Path() / "outside/x") << "secret";
  Link("../outside", repo / "swap");
  const std::string sub = (repo / "sub").string();
  const std::string x = (repo / "sub/x").string();
  const std::optional<Identity> judged = IdentityOf(sub);
  ASSERT_TRUE(judged);

  Prober probe;
  ASSERT_EQ(probe.NoFollow(sub + "/.git"), Lookup::kExists);
  constexpr unsigned kRenameExchange = 2;
  ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD, sub.c_str(), AT_FDCWD, (repo / "swap").c_str(), kRenameExchange), 0)
      << "renameat2: " << errno;
  ASSERT_EQ(RealPath(x).path, (dir.Path() / "outside/x").string()) << "the kernel now follows the link";

  EXPECT_EQ(probe.RealPath(x).path, x);
  EXPECT_EQ(probe.RealPath(sub).path, sub);
  EXPECT_EQ(probe.NoFollow(sub + "/.git"), Lookup::kExists);
  const std::optional<Identity> id = probe.IdentityOf(sub);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->index, judged->index);
  const std::optional<ConfinedDir> confined = probe.OpenDir(sub);
  ASSERT_TRUE(confined);
  std::optional<ConfinedFile> file = ConfinedFile::Open(*confined, "x");
  ASSERT_TRUE(file);
  char buf[16];
  const std::optional<std::size_t> n = file->ReadAt(0, buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "inside");
  // A lookup that judges afresh sees the link, and is refused nothing it may see.
  EXPECT_EQ(Prober().RealPath(x).path, (dir.Path() / "outside/x").string());
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A missing name's nearest existing ancestor, links resolved, as a walk up with lstat and realpath
// would find it; a dangling link on the way leaves it unresolved.
TEST(ProberWalkTest, NamesTheNearestAncestorOfAMissingName) {
  const testutil::TempDir dir("confined-posix-test-");
  const fs::path root = fs::canonical(dir.Path());
  fs::create_directories(root / "sub");
  fs::create_directories(root / "outside");
  std::ofstream(root / "file.txt") << "x";
  Link("sub", root / "tosub");
  Link("file.txt", root / "tofile");
  Link((root / "outside").string(), root / "out");
  Link("none", root / "dangling");
  Link("file.txt/x", root / "beneathfile");
  static const struct {
    std::string_view rel;
    std::optional<std::string_view> nearest;
  } kRows[] = {
      {"none", "."},
      {"sub/a/b", "sub"},
      {"file.txt/x", "file.txt"},
      {"tosub/none", "sub"},
      {"tofile/x", "file.txt"},
      {"out/none", "outside"},
      {"dangling", std::nullopt},
      {"dangling/x", std::nullopt},
      {"beneathfile", std::nullopt},
  };
  Prober probe;
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.rel);
    const RealPathResult got = probe.RealPath((root / row.rel).string());
    EXPECT_TRUE(got.missing);
    std::optional<std::string> want;
    if (row.nearest) want = filepath::Clean((root / *row.nearest).string());
    EXPECT_EQ(got.nearest, want);
  }
}

// A process may run with few descriptors to spare: deeper trees than it can hold open are still
// looked up as the kernel does, and a prober closes all it held when it goes.
TEST(ProberWalkTest, FewDescriptorsStillAnswer) {
  const testutil::TempDir dir("confined-posix-test-");
  fs::path deep = dir.Path();
  for (int i = 0; i < 24; ++i) deep /= std::to_string(i);
  fs::create_directories(deep);
  std::ofstream(deep / "file") << "x";
  Link("../../../21/22", deep / "back");
  const int before = OpenDescriptors();
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // New descriptors take the lowest free numbers, which the limit caps: six to spare.
  const int lowest_free = open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 6;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  {
    Prober probe;
    for (const std::string rel : {"file", "back/23/file", "back/../../21/22/23", "missing"}) {
      const std::string path = (deep / rel).string();
      SCOPED_TRACE(path);
      RealPathResult want;
      {
        // realpath needs no descriptor; the kernel's answer is taken with the limit in force too.
        char* real = realpath(path.c_str(), nullptr);
        if (real != nullptr) want.path = real;
        want.missing = real == nullptr && Missing(errno);
        free(real);
      }
      const RealPathResult got = probe.RealPath(path);
      EXPECT_EQ(got.path, want.path);
      EXPECT_EQ(got.missing, want.missing);
      EXPECT_EQ(probe.NoFollow(path), want.path ? Lookup::kExists : Lookup::kAbsent);
    }
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(OpenDescriptors(), before);
}

int RealOpenat2(int dirfd, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dirfd, name.c_str(), &how, sizeof how);
  return fd < 0 ? -errno : static_cast<int>(fd);
}

// openat2 may answer EAGAIN for nothing more than a rename elsewhere on the system: the open tries
// again, and after a few such answers walks the name itself.
TEST(ConfinedOpenTest, RetriesAndThenWalksWhenOpenat2SaysAgain) {
  const testutil::TempDir dir("confined-posix-test-");
  fs::create_directories(dir.Path() / "base/sub");
  std::ofstream(dir.Path() / "base/file") << "x";
  std::ofstream(dir.Path() / "outside") << "o";
  const std::string base = (dir.Path() / "base").string();
  const int dirfd = open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  constexpr int kAlways = 1000;
  // The real call only ever gets names without "..", for which it never answers EAGAIN itself.
  static const struct {
    std::string_view name;
    int agains;  // EAGAIN answers before the real call is made
    int calls;   // openat2 calls made
    bool opens;
  } kRows[] = {
      {"file", 0, 1, true},
      {"file", 3, 4, true},
      {"file", kAlways, 4, true},
      {"sub/../file", kAlways, 4, true},
      {"../outside", kAlways, 4, false},
      {"sub/../../outside", kAlways, 4, false},
      {"missing", kAlways, 4, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.name) + ", EAGAIN " + std::to_string(row.agains) + " times");
    int calls = 0;
    const Openat2 flaky = [&](int at, const std::string& name, int flags) {
      return calls++ < row.agains ? -EAGAIN : RealOpenat2(at, name, flags);
    };
    const int fd = OpenBeneathWith(flaky, dirfd, base, row.name, O_RDONLY, true);
    EXPECT_EQ(fd >= 0, row.opens) << "result " << fd;
    EXPECT_NE(fd, -EAGAIN);
    EXPECT_EQ(calls, row.calls);
    if (fd >= 0) close(fd);
  }
  close(dirfd);
}

}  // namespace
}  // namespace velmor::confined
