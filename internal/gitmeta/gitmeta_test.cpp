/*
 * Runs the name and config parsers, the packed-refs search, HEAD resolution, worktree discovery
 * and link handling against hand-made input and compares the answers with tables. The packed-refs
 * search needs no disk: it reads through two RandomReader implementations that also count reads.
 * The later tests write git's files into a TempDir and call ResolveHead on a git directory or
 * StampFor on a working directory. kSha1 and kSha2 are placed so that a commit taken from the
 * wrong file or line shows as the wrong value. Each Opens is created only once its fixture is on
 * disk.
 */
#include "internal/gitmeta/gitmeta.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/gitmeta/gitmeta_testing.h"

namespace velmor::gitmeta {

void PrintTo(const GitStamp& s, std::ostream* os) {
  *os << "{branch=\"" << s.branch << "\" commit=\"" << s.commit_sha << "\" root=\"" << s.worktree_root << "\" gitdir=\""
      << s.git_dir << "\" commondir=\"" << s.common_dir << "\" commit_state=" << static_cast<int>(s.commit_state)
      << " branch_state=" << static_cast<int>(s.branch_state) << "}";
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in HeadState's own namespace
// and outside the unnamed one below.
void PrintTo(const HeadState& h, std::ostream* os) {
  *os << "{branch=\"" << h.branch << "\" commit=\"" << h.commit
      << "\" commit_state=" << static_cast<int>(h.commit_state) << " branch_state=" << static_cast<int>(h.branch_state)
      << "}";
}

namespace {

using namespace testing_helpers;
using ::testing::Optional;

// ---- Names, identifiers and small parsers.

TEST(NamesTest, ValidSHAAndRefName) {
  // The two checks are independent: a commit id also passes as a reference name. An id must be
  // lower-case hex of the right length, so the rows with 39 and 41 digits, a capital or a "g"
  // fail. "refs/heads/.invalid" passes as a name although ResolveHead treats it specially, and the
  // two high-byte rows fail because they are not valid UTF-8.
  static const struct {
    std::string_view text;
    bool sha;
    bool ref;
  } kRows[] = {
      {kSha1, true, true},
      {kSha256, true, true},
      {"0123456789ABCDEF0123456789abcdef01234567", false, true},
      {"0123456789abcdef0123456789abcdef0123456", false, true},
      {"0123456789abcdef0123456789abcdef012345678", false, true},
      {"0123456789abcdeg0123456789abcdef01234567", false, true},
      {"refs/heads/main", false, true},
      {"refs/heads/feature/ü-1", false, true},
      {"refs/heads/.invalid", false, true},
      {"refs/heads/..x", false, false},
      {"refs/heads/a..b", false, false},
      {"refs//heads", false, false},
      {"/refs/heads/x", false, false},
      {"refs/heads/x/", false, false},
      {"refs/heads/x.lock", false, false},
      {"refs/heads/a b", false, false},
      {"refs/heads/a\tb", false, false},
      {"refs/heads/a\x7f", false, false},
      {"refs/heads/a\\b", false, false},
      {"refs/heads/a:b", false, false},
      {"refs/heads/a?b", false, false},
      {"refs/heads/a*b", false, false},
      {"refs/heads/a[b", false, false},
      {"refs/heads/a^b", false, false},
      {"refs/heads/a~b", false, false},
      {"refs/heads/\xff", false, false},
      {"refs/heads/\xc3", false, false},
      {"", false, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ValidSha(row.text), row.sha);
    EXPECT_EQ(ValidRefName(row.text), row.ref);
  }
  // "refs/heads/" takes 11 bytes, so 244 more reach exactly 255; one further byte makes 256 and is
  // refused.
  const std::string longest = "refs/heads/" + std::string(kMaxRefNameBytes - 11, 'x');
  EXPECT_TRUE(ValidRefName(longest));
  EXPECT_FALSE(ValidRefName(longest + "x"));
}

TEST(NamesTest, SortedHeader) {
  // "sorted" has to stand as a whole word between blanks or tabs, which is why "unsorted" and
  // "sorted-ish" fail. The blank after "with:" is optional, but the one after "#" is not.
  static const struct {
    std::string_view line;
    bool want;
  } kRows[] = {
      {"# pack-refs with: peeled fully-peeled sorted ", true},
      {"# pack-refs with: sorted", true},
      {"# pack-refs with:sorted", true},
      {"# pack-refs with: peeled\tsorted\tx", true},
      {"# pack-refs with: peeled fully-peeled", false},
      {"# pack-refs with: unsorted", false},
      {"# pack-refs with: sorted-ish", false},
      {"# pack-refs with:", false},
      {"#pack-refs with: sorted", false},
      {"", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(SortedHeader(row.line), row.want);
  }
}

TEST(NamesTest, ParseCoreWorktree) {
  // The first worktree in a [core] section wins, and section and key match in any case. A "#" or
  // ";" starts a comment, a key without "=" is passed over, and a subsection such as [core "sub"]
  // is a different section. Quotes are kept as part of the value, so a quoted path comes back with
  // them.
  static const struct {
    std::string_view config, want;
  } kRows[] = {
      {"[core]\n\tworktree = ../../../sub\n", "../../../sub"},
      {"[core]\r\n\tbare = false\r\n\tWorkTree=C:/w ; trailing\r\n", "C:/w"},
      {"[ CORE ]\nworktree = a # comment\nworktree = b\n", "a"},
      {"[[core]]\nworktree = a\n", "a"},
      {"[core \"sub\"]\nworktree = a\n", ""},
      {"[remote \"origin\"]\nworktree = a\n[core]\nbare = true\n", ""},
      {"[core]\n# worktree = a\n; worktree = b\nworktree\n", ""},
      {"[core]\nworktree = \"quoted\"\n", "\"quoted\""},
      {"worktree = outside-any-section\n", ""},
      {"[core]\nworktrees = a\n", ""},
      {"", ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.config);
    EXPECT_EQ(ParseCoreWorktree(row.config), row.want);
  }
}

// ---- The packed-refs search on files held in memory.

// A file in memory that counts how often it is read.
class CountingReader final : public RandomReader {
 public:
  // Holds its own copy of the data, so the string passed in need not outlive the reader.
  explicit CountingReader(std::string data) : data_(std::move(data)) {}
  // Follows the contract of a positioned read: fewer bytes than asked near the end, zero at or
  // past it. It never returns none, so read errors are not covered by the tests that use it.
  std::optional<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    ++reads_;
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end.
    if (offset >= data_.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, data_.size() - offset);
    std::memcpy(buf, data_.data() + offset, got);
    return got;
  }
  std::uint64_t size() const { return data_.size(); }
  int Reads() const { return reads_; }

 private:
  std::string data_;
  int reads_ = 0;
};

constexpr std::string_view kSortedHeader = "# pack-refs with: peeled fully-peeled sorted \n";

// Writes "<sha> <name>" and a line feed without checking either part, so tests can also build
// malformed records.
std::string Record(std::string_view sha, std::string_view name) {
  std::string out(sha);
  out.append(" ").append(name).append("\n");
  return out;
}

// The "^" line that git writes after a reference to an annotated tag: it gives the commit the tag
// leads to and belongs to the record above it.
std::string Peeled(std::string_view sha) {
  std::string out("^");
  out.append(sha).append("\n");
  return out;
}

// Builds a new reader for each search; none covers absent names and refused files alike, so a
// caller cannot tell the two apart.
std::optional<std::string> Search(const std::string& data, std::string_view name) {
  CountingReader reader(data);
  return SearchPacked(reader, reader.size(), name);
}

// A repository's own files may not send the hook to a server: a share only when the worktree is on it.
TEST(NamesTest, PointersReachNoOtherServer) {
  // The third column is the answer under Windows rules. A drive path may always be visited, even
  // from a share. A share may be visited only when host and share name both match the root's, in
  // any case and with either kind of slash, and a host named without a share is refused.
  static const struct {
    std::string_view root, target;
    bool windows;
  } kRows[] = {
      {"C:\\repo", "C:\\repo\\.git", true},
      {"C:\\repo", "D:\\elsewhere\\.git", true},
      {"C:\\repo", "\\\\host\\share\\.git", false},
      {"C:\\repo", "//host/share/.git", false},
      {"C:\\repo", "\\\\?\\UNC\\host\\share\\.git", false},
      {"C:\\repo", "\\\\host", false},
      {"\\\\host\\share\\repo", "\\\\HOST\\Share\\repo\\.git\\worktrees\\x", true},
      {"\\\\host\\share\\repo", "//host/share/other", true},
      {"\\\\host\\share\\repo", "\\\\host\\other\\x", false},
      {"\\\\host\\share\\repo", "\\\\evil\\share\\x", false},
      {"\\\\host\\share\\repo", "C:\\x", true},
      {"\\\\host\\share", "\\\\host\\share\\..\\..\\evil\\x", true},  // ".." stays on the share
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.root) + " -> " + std::string(row.target));
    // The rules are chosen by argument and not by the host, so the Windows rows are checked on
    // every system.
    EXPECT_EQ(MayVisit(row.root, row.target, filepath::Os::kWindows), row.windows);
    // Under POSIX rules none of these names means a server, so nothing is refused.
    EXPECT_TRUE(MayVisit(row.root, row.target, filepath::Os::kPosix));
  }
}

TEST(SearchPackedTest, FindsRecordsAndSkipsPeeledLines) {
  // The names are in byte order, as the header claims. Peeled lines carry the other commit, so
  // taking a value from the "^" line would give the wrong answer: main must yield kSha2 and not
  // the kSha1 beneath it. The last record has a 64-digit id, which moves the place where its name
  // starts.
  const std::string file = std::string(kSortedHeader) + Record(kSha1, "refs/heads/a") + Peeled(kSha2) +
                           Record(kSha2, "refs/heads/main") + Peeled(kSha1) +
                           Record(kSha1, "refs/remotes/origin/main") + Record(kSha2, "refs/tags/v1") + Peeled(kSha1) +
                           Record(kSha256, "refs/tags/v2");
  // The absent names cover each way to miss: before the first record ("refs/heads/0"), between two
  // ("b"), a prefix of a name ("mai"), a name with a suffix ("main2") and past the last
  // ("refs/zzz").
  static const struct {
    std::string_view name;
    std::optional<std::string_view> want;
  } kRows[] = {
      {"refs/heads/a", kSha1},
      {"refs/heads/main", kSha2},
      {"refs/remotes/origin/main", kSha1},
      {"refs/tags/v1", kSha2},
      {"refs/tags/v2", kSha256},
      {"refs/heads/0", std::nullopt},
      {"refs/heads/b", std::nullopt},
      {"refs/heads/mai", std::nullopt},
      {"refs/heads/main2", std::nullopt},
      {"refs/zzz", std::nullopt},
      {kSha1, std::nullopt},  // a peeled line's text is never a name
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Search(file, row.name), row.want);
  }
}

TEST(SearchPackedTest, RefusesWhatItCannotSearchSafely) {
  const std::string body = Record(kSha1, "refs/heads/a") + Record(kSha2, "refs/heads/main");
  // The name is 311 bytes, so its line is 40 + 1 + 311 = 352: too long for the 256-byte first
  // read, but within the second.
  const std::string long_name = "refs/heads/" + std::string(300, 'l');  // sorts before "main"
  // 4111 bytes of name plus 41 before it make 4152, beyond the longest line accepted.
  const std::string too_long = "refs/heads/" + std::string(4100, 'l');
  // The last column says whether the name must be found. Both rows about an unterminated last line
  // use the same file: even refs/heads/a, whose own record is whole, is not found once the search
  // runs into the tail. One peeled line after a record is stepped over, while two in a row make
  // the file malformed and end the search.
  static const auto kRows = std::to_array<std::tuple<std::string_view, std::string, std::string_view, bool>>({
      {"sorted", std::string(kSortedHeader) + body, "refs/heads/main", true},
      {"unsorted header", "# pack-refs with: peeled fully-peeled \n" + body, "refs/heads/main", false},
      {"no header", body, "refs/heads/main", false},
      {"empty file", "", "refs/heads/main", false},
      {"header only", std::string(kSortedHeader), "refs/heads/main", false},
      {"header without line feed", "# pack-refs with: sorted", "refs/heads/main", false},
      {"last line without line feed",
       std::string(kSortedHeader) + Record(kSha1, "refs/heads/a") + std::string(kSha2) + " refs/heads/main",
       "refs/heads/main", false},
      {"probe into an unterminated last line",
       std::string(kSortedHeader) + Record(kSha1, "refs/heads/a") + std::string(kSha2) + " refs/heads/main",
       "refs/heads/a", false},
      {"line over 256 bytes", std::string(kSortedHeader) + Record(kSha1, long_name), long_name, true},
      {"line over 4096 bytes", std::string(kSortedHeader) + Record(kSha1, too_long), "refs/heads/x", false},
      {"identifier not hex", std::string(kSortedHeader) + Record("not-a-sha", "refs/heads/main"), "refs/heads/main",
       false},
      {"record without space", std::string(kSortedHeader) + std::string(kSha1) + "\n", "refs/heads/main", false},
      {"one peeled line",
       std::string(kSortedHeader) + Record(kSha1, long_name) + Peeled(kSha2) + Record(kSha1, "refs/heads/main"),
       "refs/heads/main", true},
      {"two peeled lines in a row",
       std::string(kSortedHeader) + Record(kSha1, long_name) + Peeled(kSha1) + Peeled(kSha2) +
           Record(kSha1, "refs/heads/main"),
       "refs/heads/main", false},
  });
  for (const auto& [label, file, name, found] : kRows) {
    SCOPED_TRACE(label);
    // Only presence is compared; which commit belongs to which name is checked in the table test
    // above.
    EXPECT_EQ(Search(file, name).has_value(), found);
  }
}

// Every record is found, and every absent name in between is not, in files of every small size:
// the range bookkeeping has no off-by-one that skips a record.
TEST(SearchPackedTest, ExhaustiveOnSmallFiles) {
  for (int count = 0; count <= 40; ++count) {
    std::string file(kSortedHeader);
    for (int i = 0; i < count; ++i) {
      char name[32];
      // Present names carry odd numbers, so each even number is an absent name that falls before
      // or between the records.
      std::snprintf(name, sizeof name, "refs/heads/b%03d", 2 * i + 1);
      file += Record(kSha1, name);
      // Peeled lines follow records 1, 4, 7 and so on, so files mix records with and without one
      // and line lengths are uneven.
      if (i % 3 == 1) file += Peeled(kSha2);
    }
    // Runs one past both ends. With count 2 the file holds b001 and b003, and k goes from 0 to 5:
    // 1 and 3 are found, 0 and 2 are not, and 4 and 5 lie past the last record.
    for (int k = 0; k <= 2 * count + 1; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "refs/heads/b%03d", k);
      SCOPED_TRACE(std::to_string(count) + " records, " + name);
      EXPECT_EQ(Search(file, name).has_value(), k % 2 == 1 && k < 2 * count);
    }
  }
}

// Six padded digits keep numeric order equal to byte order up to 999999, which the sorted header
// requires of the generated file.
std::string BranchName(int i) {
  char name[40];
  std::snprintf(name, sizeof name, "refs/heads/branch-%06d", i);
  return name;
}

// The worst case of one probe: a line read from the middle and a record after a peeled line, each
// with both read sizes.
constexpr int kReadsPerProbe = 6;

TEST(SearchPackedTest, ReadsGrowWithTheLogarithmOfTheSize) {
  constexpr int kRefs = 100000;
  std::string file(kSortedHeader);
  file.reserve(kRefs * 70);
  for (int i = 0; i < kRefs; ++i) {
    // Neighbouring records carry different commits, so landing one record off would be noticed.
    file += Record(i % 2 ? kSha1 : kSha2, BranchName(i));
    if (i % 7 == 0) file += Peeled(kSha1);
  }
  // The range about halves with each probe, so the size's bit width limits the probes. With
  // 40-digit ids the file has 7,200,058 bytes, which is 23 bits wide, giving 2 + 6 * 23 = 140
  // reads at most.
  const int bound = 2 + kReadsPerProbe * std::min<int>(kMaxProbes, std::bit_width(file.size()));
  int most = 0;
  // -1 stands for "refs/heads/a", which sorts before every branch, and kRefs for the name just
  // past the last. 6, 7 and 8 lie around a peeled line, since record 7 has one.
  for (int i : {0, 1, 6, 7, 8, 49999, 50000, 77777, kRefs - 2, kRefs - 1, -1, kRefs}) {
    const std::string name = i < 0 ? "refs/heads/a" : BranchName(i);
    SCOPED_TRACE(name);
    CountingReader reader(file);
    const std::optional<std::string> got = SearchPacked(reader, reader.size(), name);
    if (i >= 0 && i < kRefs) {
      EXPECT_EQ(got, i % 2 ? kSha1 : kSha2);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
    EXPECT_LE(reader.Reads(), bound);
    most = std::max(most, reader.Reads());
  }
  // Stored in the test report for comparison between runs; the limit itself is enforced in the
  // loop.
  RecordProperty("most_reads", most);
}

// A file far too large to exist, made up on demand: fixed-length records "<sha> refs/x/<16 digits>".
class SyntheticPacked final : public RandomReader {
 public:
  static constexpr std::string_view kHeader = "# pack-refs with: sorted\n";
  // 40 digits, a space, the 7 bytes of "refs/x/", 16 digits and a line feed: 65 bytes for each
  // record, which lets ByteAt find any record by division.
  static constexpr std::size_t kLine = 40 + 1 + 7 + 16 + 1;
  explicit SyntheticPacked(std::uint64_t records) : records_(records) {}

  std::uint64_t size() const { return kHeader.size() + records_ * kLine; }
  int Reads() const { return reads_; }
  static std::string Name(std::uint64_t k) {
    char name[32];
    // Padded to 16 digits so that every name has the same length and the records are in byte
    // order; a wider number would break the fixed layout.
    std::snprintf(name, sizeof name, "refs/x/%016llu", static_cast<unsigned long long>(k));
    return name;
  }

  std::optional<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    ++reads_;
    std::size_t got = 0;
    // Computes just the bytes asked for, so memory stays constant whatever size the file claims.
    // It stops at size(), which gives a short read near the end as a real file would.
    while (got < n && offset + got < size()) {
      buf[got] = ByteAt(offset + got);
      ++got;
    }
    return got;
  }

 private:
  // Maps a file offset to record k and column col. Offset 131, for example, is 106 bytes past the
  // 25-byte header: 106 / 65 gives record 1 and the remainder 41 is the first byte of its name,
  // "r". pos must be below size().
  char ByteAt(std::uint64_t pos) const {
    if (pos < kHeader.size()) return kHeader[pos];
    const std::uint64_t k = (pos - kHeader.size()) / kLine;
    const std::size_t col = (pos - kHeader.size()) % kLine;
    if (col < 40) return kSha1[col];
    if (col == 40) return ' ';
    if (col == kLine - 1) return '\n';
    return Name(k)[col - 41];
  }

  std::uint64_t records_;
  int reads_ = 0;
};

TEST(SearchPackedTest, ProbesStayBoundedOnAHugeFile) {
  constexpr std::uint64_t kRecords = 1ull << 40;  // about 71 TB of packed-refs
  // The first record, one well inside and the last, so that both ends of the range are reached.
  for (std::uint64_t k : {std::uint64_t{0}, kRecords / 3, kRecords - 1}) {
    SyntheticPacked file(kRecords);
    EXPECT_EQ(SearchPacked(file, file.size(), SyntheticPacked::Name(k)), kSha1);
    // At 65 bytes per record the size is 47 bits wide, so halving gets there within the limit of
    // 64 probes. The bound here is 2 + 6 * 64 = 386 reads.
    EXPECT_LE(file.Reads(), 2 + kReadsPerProbe * kMaxProbes);
  }
  SyntheticPacked file(kRecords);
  // One past the last record, so the search has to narrow down to the end of the file and still
  // stop.
  EXPECT_EQ(SearchPacked(file, file.size(), SyntheticPacked::Name(kRecords)), std::nullopt);
  EXPECT_LE(file.Reads(), 2 + kReadsPerProbe * kMaxProbes);
}

// ---- HEAD resolution over plain files.

struct HeadRow {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string>> files;  // below the git directory
  // None is for a HEAD that cannot be used at all. A valid reference without a readable commit
  // still gives a state, with the branch set and the commit empty.
  std::optional<HeadState> want;
};

std::string Line(std::string_view s) {
  std::string out(s);
  out.push_back('\n');
  return out;
}

// A state whose branch is known or detached; the reftable row needs kUnknown and therefore spells
// out its HeadState.
HeadState Branch(std::string_view branch, std::string_view commit, CommitState state = CommitState::kNone) {
  return {std::string(branch), std::string(commit), state, BranchState::kNone};
}

TEST(ResolveHeadTest, Table) {
  // The commit of main is kSha2 and the peeled line holds kSha1, so an answer of kSha1 in a packed
  // row would mean the wrong line was read.
  const std::string sorted_packed = std::string(kSortedHeader) + Record(kSha2, "refs/heads/main") + Peeled(kSha1);
  // 40 digits, a line feed and 4055 blanks are exactly 4096 bytes, the largest file accepted. The
  // row that appends one more blank crosses the limit.
  const std::string big_loose = std::string(kSha1) + "\n" + std::string(kMaxConfinedBytes - 41, ' ');
  // A loose file that is present but unusable (too large, holding a NUL, or a directory) hides
  // packed-refs: the result is kUnresolved and not the packed commit, which could be out of date.
  // kUnborn is left for the case where no loose file, packed-refs or reftable exists. Rows with a
  // NUL pass an explicit length, since a plain literal would end there: 21 bytes of text and the
  // NUL make 22.
  const std::vector<HeadRow> rows = {
      {"loose branch", {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", Line(kSha1)}}, Branch("main", kSha1)},
      {"CRLF and blanks",
       {{"HEAD", " ref:  refs/heads/main \r\n"}, {"refs/heads/main", " " + std::string(kSha1) + "\r\n"}},
       Branch("main", kSha1)},
      {"ref without space", {{"HEAD", "ref:refs/heads/main\n"}, {"refs/heads/main", Line(kSha1)}}, std::nullopt},
      {"nested branch",
       {{"HEAD", "ref: refs/heads/feature/x\n"}, {"refs/heads/feature/x", Line(kSha1)}},
       Branch("feature/x", kSha1)},
      {"remote ref keeps full name",
       {{"HEAD", "ref: refs/remotes/origin/x\n"}, {"refs/remotes/origin/x", Line(kSha1)}},
       Branch("refs/remotes/origin/x", kSha1)},
      {"detached sha1", {{"HEAD", Line(kSha1)}}, Branch("", kSha1)},
      {"detached sha256", {{"HEAD", Line(kSha256)}}, Branch("", kSha256)},
      {"detached uppercase", {{"HEAD", "0123456789ABCDEF0123456789abcdef01234567\n"}}, std::nullopt},
      {"detached short", {{"HEAD", "0123456789abcdef\n"}}, std::nullopt},
      {"reftable placeholder",
       {{"HEAD", "ref: refs/heads/.invalid\n"}, {"reftable/tables.list", "x\n"}},
       HeadState{"", "", CommitState::kUnresolved, BranchState::kUnknown}},
      {"unborn",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/.keep", ""}},
       Branch("main", "", CommitState::kUnborn)},
      {"missing with reftable",
       {{"HEAD", "ref: refs/heads/main\n"}, {"reftable/tables.list", "x\n"}},
       Branch("main", "", CommitState::kUnresolved)},
      {"missing with packed-refs",
       {{"HEAD", "ref: refs/heads/main\n"}, {"packed-refs", std::string(kSortedHeader)}},
       Branch("main", "", CommitState::kUnresolved)},
      {"garbage loose",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", "not a commit\n"}},
       Branch("main", "", CommitState::kUnresolved)},
      {"not under refs", {{"HEAD", "ref: heads/main\n"}, {"heads/main", Line(kSha1)}}, std::nullopt},
      {"two dots", {{"HEAD", "ref: refs/heads/a..b\n"}}, std::nullopt},
      {"lock suffix", {{"HEAD", "ref: refs/heads/x.lock\n"}}, std::nullopt},
      {"space in name", {{"HEAD", "ref: refs/heads/a b\n"}}, std::nullopt},
      {"climbing name", {{"HEAD", "ref: refs/../../x\n"}}, std::nullopt},
      {"empty HEAD", {{"HEAD", ""}}, std::nullopt},
      {"HEAD with NUL",
       {{"HEAD", std::string("ref: refs/heads/main\n\0", 22)}, {"refs/heads/main", Line(kSha1)}},
       std::nullopt},
      {"HEAD is a directory", {{"HEAD/x", "ref: refs/heads/main\n"}}, std::nullopt},
      {"no HEAD", {{"refs/heads/main", Line(kSha1)}}, std::nullopt},
      {"packed with peeled line",
       {{"HEAD", "ref: refs/heads/main\n"}, {"packed-refs", sorted_packed}},
       Branch("main", kSha2)},
      {"packed unsorted",
       {{"HEAD", "ref: refs/heads/main\n"},
        {"packed-refs", "# pack-refs with: peeled\n" + Record(kSha2, "refs/heads/main")}},
       Branch("main", "", CommitState::kUnresolved)},
      {"packed last line unterminated",
       {{"HEAD", "ref: refs/heads/main\n"},
        {"packed-refs", std::string(kSortedHeader) + std::string(kSha2) + " refs/heads/main"}},
       Branch("main", "", CommitState::kUnresolved)},
      {"loose wins over packed",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", Line(kSha1)}, {"packed-refs", sorted_packed}},
       Branch("main", kSha1)},
      {"loose of exactly 4096 bytes",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", big_loose}},
       Branch("main", kSha1)},
      {"oversized loose hides packed",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main", big_loose + " "}, {"packed-refs", sorted_packed}},
       Branch("main", "", CommitState::kUnresolved)},
      {"NUL loose hides packed",
       {{"HEAD", "ref: refs/heads/main\n"},
        {"refs/heads/main", std::string(kSha1) + std::string("\n\0", 2)},
        {"packed-refs", sorted_packed}},
       Branch("main", "", CommitState::kUnresolved)},
      {"loose directory hides packed",
       {{"HEAD", "ref: refs/heads/main\n"}, {"refs/heads/main/x", Line(kSha1)}, {"packed-refs", sorted_packed}},
       Branch("main", "", CommitState::kUnresolved)},
      {"symbolic loose",
       {{"HEAD", "ref: refs/heads/main\n"},
        {"refs/heads/main", "ref: refs/heads/other\n"},
        {"refs/heads/other", Line(kSha2)}},
       Branch("main", kSha2)},
      {"symbolic into packed",
       {{"HEAD", "ref: refs/heads/alias\n"},
        {"refs/heads/alias", "ref: refs/heads/main\n"},
        {"packed-refs", sorted_packed}},
       Branch("alias", kSha2)},
      {"symbolic loop",
       {{"HEAD", "ref: refs/heads/a\n"},
        {"refs/heads/a", "ref: refs/heads/b\n"},
        {"refs/heads/b", "ref: refs/heads/a\n"}},
       Branch("a", "", CommitState::kUnresolved)},
  };
  for (const HeadRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    for (const auto& [rel, content] : row.files) dir.Write(std::string(".git/") + std::string(rel), content);
    const std::string git_dir = dir.Str(".git");
    Opens opens;
    // Passing one directory as both the git and the common directory is the layout of a plain
    // repository.
    EXPECT_EQ(ResolveHead(opens, git_dir, git_dir), row.want);
  }
}

TEST(ResolveHeadTest, SymbolicChainStopsAfterNineFiles) {
  // With 8 links, c0 to c7 are symbolic and c8 holds the commit: nine files at depths 0 to 8,
  // which is the limit. With 9 links the commit sits at depth 9 and is not reached, so the branch
  // is kept without a commit. HEAD itself is not counted.
  for (int links : {8, 9}) {
    SCOPED_TRACE(links);
    TempDir dir;
    dir.Write(".git/HEAD", "ref: refs/heads/c0\n");
    for (int i = 0; i < links; ++i)
      dir.Write(".git/refs/heads/c" + std::to_string(i), "ref: refs/heads/c" + std::to_string(i + 1) + "\n");
    dir.Write(".git/refs/heads/c" + std::to_string(links), Line(kSha1));
    const std::string git_dir = dir.Str(".git");
    Opens opens;
    EXPECT_EQ(ResolveHead(opens, git_dir, git_dir),
              links == 8 ? Branch("c0", kSha1) : Branch("c0", "", CommitState::kUnresolved));
  }
}

TEST(ResolveHeadTest, WorktreeHeadWithCommonRefs) {
  TempDir dir;
  dir.Write("main/.git/refs/heads/feature", Line(kSha2));
  dir.Write("main/.git/worktrees/wt/HEAD", "ref: refs/heads/feature\n");
  dir.Write("main/.git/worktrees/wt/refs/heads/feature", Line(kSha1));  // not where branches live
  Opens opens;
  // HEAD is taken from the worktree's own directory and the branch from the common one. kSha1 here
  // would mean that the private refs directory had been consulted.
  EXPECT_EQ(ResolveHead(opens, dir.Str("main/.git/worktrees/wt"), dir.Str("main/.git")), Branch("feature", kSha2));
}

// ---- Discovery over plain files.

GitStamp StampOf(std::string branch, std::string commit, std::string root, std::string git_dir, std::string common_dir,
                 CommitState commit_state = CommitState::kNone) {
  return {std::move(branch),     std::move(commit), std::move(root),   std::move(git_dir),
          std::move(common_dir), commit_state,      BranchState::kNone};
}

TEST(StampForTest, PlainRepositoryFromADeepDirectory) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("repo/.git/refs/heads/main", Line(kSha1));
  dir.Mkdir("repo/a/b/c");
  const StampResult got = StampFor(dir.Str("repo/a/b/c"));
  EXPECT_EQ(got.worktree_root, dir.Str("repo"));
  // In a plain repository the git directory and the common directory are the same path.
  EXPECT_THAT(got.stamp, Optional(StampOf("main", std::string(kSha1), dir.Str("repo"), dir.Str("repo/.git"),
                                          dir.Str("repo/.git"))));
  EXPECT_EQ(WorktreeRoot(dir.Str("repo/a/b")), dir.Str("repo"));
  EXPECT_EQ(Stamp(dir.Str("repo")), got.stamp);
}

TEST(StampForTest, NearestDotGitDecidesEvenWhenUnusable) {
  TempDir dir;
  dir.Write("outer/.git/HEAD", Line(kSha1));
  dir.Write("outer/inner/.git/HEAD", Line(kSha2));
  // An empty pointer file: an entry named ".git" that leads nowhere.
  dir.Write("outer/broken/.git", "");
  dir.Write("outer/inner/x/.keep", "");
  dir.Write("outer/broken/y/.keep", "");
  const StampResult inner = StampFor(dir.Str("outer/inner/x"));
  EXPECT_EQ(inner.worktree_root, dir.Str("outer/inner"));
  ASSERT_TRUE(inner.stamp);
  EXPECT_EQ(inner.stamp->commit_sha, kSha2);
  const StampResult broken = StampFor(dir.Str("outer/broken/y"));
  // The walk stops at the broken entry and does not fall back to outer, whose valid commit would
  // describe the wrong worktree.
  EXPECT_EQ(broken.worktree_root, dir.Str("outer/broken"));
  EXPECT_EQ(broken.stamp, std::nullopt);
}

// A main repository with a linked worktree "wt", in a tree the rows then adjust.
void WriteLinkedWorktree(const TempDir& dir) {
  dir.Write("main/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("main/.git/refs/heads/main", Line(kSha1));
  dir.Write("main/.git/refs/heads/feature", Line(kSha2));
  dir.Write("main/.git/worktrees/wt/HEAD", "ref: refs/heads/feature\n");
  // The back pointer: the git directory names the ".git" file that may use it. A stamp is made
  // only when this agrees with the worktree where the search began.
  dir.Write("main/.git/worktrees/wt/gitdir", Line(dir.Str("wt/.git")));
  // Read relative to main/.git/worktrees/wt, two levels up is main/.git, where the shared
  // references are.
  dir.Write("main/.git/worktrees/wt/commondir", Line(std::string("..") + "/.."));
  dir.Write("wt/.git", "gitdir: " + Line(dir.Str("main/.git/worktrees/wt")));
  dir.Write("wt/src/.keep", "");
  // A second directory that claims the same git directory. It has to exist so that the row
  // pointing "gitdir" at it fails because the file is a different one, not because it is missing.
  dir.Write("other/.git", "gitdir: " + Line(dir.Str("main/.git/worktrees/wt")));
}

TEST(StampForTest, LinkedWorktree) {
  // Relative pointers count from the directory of the file that holds them: from
  // main/.git/worktrees/wt, four levels up is the temporary directory, so "../../../../wt/.git" is
  // the worktree's file. The refused rows each break one link of the chain: the back pointer, the
  // exact "gitdir:" prefix, its path, or HEAD in the target.
  const struct {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> files;  // written over the base layout
    bool stamped;
  } rows[] = {
      {"absolute pointers", {}, true},
      {"relative pointers",
       {{"wt/.git", "gitdir: ../main/.git/worktrees/wt\r\n"},
        {"main/.git/worktrees/wt/gitdir", "../../../../wt/.git\n"}},
       true},
      {"gitdir names another worktree", {{"main/.git/worktrees/wt/gitdir", "../../../../other/.git\n"}}, false},
      {"gitdir names nothing", {{"main/.git/worktrees/wt/gitdir", "../../../../gone/.git\n"}}, false},
      {"pointer file without gitdir:", {{"wt/.git", "../main/.git/worktrees/wt\n"}}, false},
      {"pointer prefix in upper case", {{"wt/.git", "GITDIR: ../main/.git/worktrees/wt\n"}}, false},
      {"pointer to nothing", {{"wt/.git", "gitdir:\n"}}, false},
      {"target without HEAD",
       {{"wt/.git", "gitdir: ../main/.git/worktrees/nohead\n"},
        {"main/.git/worktrees/nohead/gitdir", "../../../../wt/.git\n"}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteLinkedWorktree(dir);
    // Replaces files of the base layout, so each row states only what differs from a working
    // linked worktree.
    for (const auto& [rel, content] : row.files) dir.Write(rel, content);
    const StampResult got = StampFor(dir.Str("wt/src"));
    // Holds for the refused rows too: the root is known from where ".git" lies, whether or not its
    // pointer is believed.
    EXPECT_EQ(got.worktree_root, dir.Str("wt"));
    if (row.stamped) {
      EXPECT_THAT(got.stamp, Optional(StampOf("feature", std::string(kSha2), dir.Str("wt"),
                                              dir.Str("main/.git/worktrees/wt"), dir.Str("main/.git"))));
    } else {
      EXPECT_EQ(got.stamp, std::nullopt);
    }
  }
}

TEST(StampForTest, LinkedGitDirMustSitInWorktrees) {
  TempDir dir;
  dir.Write("main/.git/refs/heads/main", Line(kSha1));
  dir.Write("main/.git/HEAD", "ref: refs/heads/main\n");
  // Both rounds build the same complete set of files with matching pointers in both directions;
  // only the name of the directory that holds the git directory differs, so that name alone
  // decides the outcome.
  for (std::string_view parent : {"worktrees", "elsewhere"}) {
    const std::string git_dir = "main/.git/" + std::string(parent) + "/wt";
    dir.Write(git_dir + "/HEAD", "ref: refs/heads/main\n");
    dir.Write(git_dir + "/gitdir", "../../../../" + std::string(parent) + "/.git\n");
    dir.Write(git_dir + "/commondir", "../..\n");
    dir.Write(std::string(parent) + "/.git", "gitdir: ../" + git_dir + "\n");
  }
  const StampResult in_worktrees = StampFor(dir.Str("worktrees"));
  ASSERT_TRUE(in_worktrees.stamp);
  EXPECT_EQ(in_worktrees.stamp->common_dir, dir.Str("main/.git"));
  const StampResult elsewhere = StampFor(dir.Str("elsewhere"));
  EXPECT_EQ(elsewhere.worktree_root, dir.Str("elsewhere"));
  // The pointers agree, yet no stamp is made, because the git directory is not in "worktrees"
  // beneath the common directory.
  EXPECT_EQ(elsewhere.stamp, std::nullopt);
}

TEST(StampForTest, Submodule) {
  const struct {
    std::string_view name;
    // An empty string stands for a config with an absolute path, which can only be written once
    // the temporary directory exists.
    std::string config;
    bool stamped;
  } rows[] = {
      {"relative worktree", "[core]\n\trepositoryformatversion = 0\n\tworktree = ../../../sub\n", true},
      {"absolute worktree", "", true},
      {"worktree in another section", "[submodule]\n\tworktree = ../../../sub\n", false},
      {"worktree names another directory", "[core]\n\tworktree = ../../../elsewhere\n", false},
      {"no worktree", "[core]\n\tbare = false\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write("super/.git/HEAD", "ref: refs/heads/main\n");
    dir.Write("super/.git/modules/sub/HEAD", Line(kSha2));
    dir.Write("super/.git/modules/sub/config",
              row.config.empty() ? "[core]\n\tworktree = " + Line(dir.Str("super/sub")) : row.config);
    dir.Write("super/sub/.git", "gitdir: ../.git/modules/sub\n");
    // Makes the wrong target a real directory, so that row is refused for naming a different place
    // and not a missing one.
    dir.Mkdir("super/elsewhere");
    const StampResult got = StampFor(dir.Str("super/sub"));
    EXPECT_EQ(got.worktree_root, dir.Str("super/sub"));
    if (row.stamped) {
      // The submodule is a repository of its own: its common directory is its git directory, not
      // the one of super. The branch is empty because HEAD holds a commit id.
      EXPECT_THAT(got.stamp, Optional(StampOf("", std::string(kSha2), dir.Str("super/sub"),
                                              dir.Str("super/.git/modules/sub"), dir.Str("super/.git/modules/sub"))));
    } else {
      EXPECT_EQ(got.stamp, std::nullopt);
    }
  }
}

TEST(StampForTest, ThinForms) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  dir.Mkdir("plain");
  // An unborn branch still yields a stamp, with an empty commit, so it counts as the first stamp
  // among the roots below.
  const std::optional<GitStamp> want =
      StampOf("main", "", dir.Str("repo"), dir.Str("repo/.git"), dir.Str("repo/.git"), CommitState::kUnborn);
  EXPECT_EQ(Stamp(""), std::nullopt);
  Opens opens;
  EXPECT_EQ(Cache(opens).StampFromRoots({}), std::nullopt);
  // The empty entry and the directory without a repository are passed over, and the answer comes
  // from repo. This relies on no directory above the temporary one holding a ".git".
  const std::vector<std::string> roots = {"", dir.Str("plain"), dir.Str("repo"), dir.Str("nowhere")};
  EXPECT_EQ(Cache(opens).StampFromRoots(roots), want);
  const std::vector<std::string> none = {"", dir.Str("plain")};
  EXPECT_EQ(Cache(opens).StampFromRoots(none), std::nullopt);
}

// The cache answers as the plain lookups do, whichever directory it meets first, and reads a
// worktree's facts once: a HEAD changed after the first answer is not read again.
TEST(CacheTest, AnswersAsTheLookupsDoAndReadsEachWorktreeOnce) {
  TempDir dir;
  dir.Write("super/.git/HEAD", "ref: refs/heads/main\n");
  dir.Write("super/.git/modules/sub/HEAD", Line(kSha2));
  dir.Write("super/.git/modules/sub/config", "[core]\n\tworktree = " + Line(dir.Str("super/sub")));
  dir.Write("super/sub/.git", "gitdir: ../.git/modules/sub\n");
  dir.Mkdir("super/sub/deep/er");
  dir.Mkdir("super/a/b");
  dir.Mkdir("plain/x");
  // Includes directories inside and outside the submodule, some without a repository, and one that
  // does not exist, whose root must still be found by climbing its name.
  const std::vector<std::string> dirs = {dir.Str("super/a/b"), dir.Str("super/sub/deep/er"), dir.Str("super"),
                                         dir.Str("super/sub"), dir.Str("plain/x"),           dir.Str("plain"),
                                         dir.Str("super/a"),   dir.Str("super/missing/y"),   dir.Str("super/sub/deep")};
  // Both orders matter: starting deep fills the memo on the way up and later questions are
  // answered from it, while starting from the other end makes deeper walks run into entries
  // learned earlier. Neither may change an answer.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "deepest last" : "deepest first");
    Opens opens;
    Cache cache(opens);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      const std::string& d = dirs[reversed ? dirs.size() - 1 - i : i];
      SCOPED_TRACE(d);
      EXPECT_EQ(cache.WorktreeRoot(d), WorktreeRoot(d));
      const StampResult got = cache.StampFor(d);
      // The uncached lookup is the reference, worked out anew for each directory.
      const StampResult want = StampFor(d);
      EXPECT_EQ(got.worktree_root, want.worktree_root);
      EXPECT_EQ(got.stamp, want.stamp);
    }
  }
  Opens opens;
  Cache cache(opens);
  // Taken as a copy before HEAD changes, so the comparison below does not look at the cache's own
  // entry.
  const std::optional<GitStamp> first = cache.StampFor(dir.Str("super/a")).stamp;
  dir.Write("super/.git/HEAD", "ref: refs/heads/other\n");
  // A different directory of the same worktree: stamps are kept by root, so it gets the facts read
  // before the change. The uncached lookup that follows sees the new branch.
  EXPECT_EQ(cache.StampFor(dir.Str("super/a/b")).stamp, first);
  EXPECT_EQ(StampFor(dir.Str("super/a/b")).stamp->branch, "other");
}

// Names longer than the system takes are passed over without a probe, and still count as levels.
TEST(StampForTest, OverlongNamesCountAsLevels) {
  TempDir dir;
  dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
  // Makes a name the given number of levels below repo. None of these directories is created,
  // since the climb works on the name alone.
  auto below = [&](int levels, std::size_t width) {
    std::string p = dir.Str("repo");
    for (int i = 0; i < levels; ++i) p = JoinPath(p, std::string(width, 'a' + i % 26));
    return p;
  };
  // Each level adds its width plus a separator. 50 levels of 100 give 5050 bytes, past the usual
  // 4096 of POSIX systems; 200 of 200 give 40200, past the 32767 units of Windows. Both are found
  // because the number of levels stays within 256. 300 levels of one byte are short enough for any
  // system, but the repository lies too far up.
  static const struct {
    const char* name;
    int levels;
    std::size_t width;
    bool found;
  } kRows[] = {
      {"short and shallow", 3, 10, true},
      {"past the byte limit of POSIX", 50, 100, true},
      {"past every system's limit, within the levels", 200, 200, true},
      {"past the levels", 300, 1, false},
      {"past every system's limit and the levels", 400, 100, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::string p = below(row.levels, row.width);
    EXPECT_EQ(WorktreeRoot(p), row.found ? dir.Str("repo") : "");
    Opens opens;
    Cache cache(opens);
    // The cache must climb the same way, although names over 4096 bytes are not kept in its memo.
    EXPECT_EQ(cache.StampFor(p).worktree_root, row.found ? dir.Str("repo") : "");
  }
}

// ---- Links: made natively; Wine reports success for symbolic links but makes none.

#define REQUIRE_LINK(target, link, directory)                                                    \
  if (!MakeLink(target, link, directory)) {                                                      \
    GTEST_SKIP() << "this system cannot create symbolic links (under Wine they are never made)"; \
  }

TEST(LinkTest, ReadsNeverLeaveTheirDirectory) {
  const struct {
    std::string_view name;
    std::string_view link;    // below the temporary directory
    std::string_view target;  // relative text, or absolute when it starts with "@"
    bool directory;
    // Compared only when stamped is true; the other rows expect no state at all and leave this
    // empty.
    HeadState want_or_none;
    bool stamped;
  } rows[] = {
      {"HEAD linked out", "repo/.git/HEAD", "@outside/HEAD", false, {}, false},
      {"HEAD linked out relatively", "repo/.git/HEAD", "../../outside/HEAD", false, {}, false},
      {"HEAD linked inside", "repo/.git/HEAD", "@repo/.git/HEAD.real", false, Branch("main", kSha1), true},
      {"HEAD linked inside relatively", "repo/.git/HEAD", "HEAD.real", false, Branch("main", kSha1), true},
      {"loose ref linked out", "repo/.git/refs/heads/main", "@outside/main", false,
       Branch("main", "", CommitState::kUnresolved), true},
      {"loose ref linked inside", "repo/.git/refs/heads/main", "@repo/.git/heads.real/main", false,
       Branch("main", kSha1), true},
      {"refs directory linked out", "repo/.git/refs/heads", "@outside/heads", true,
       Branch("main", "", CommitState::kUnresolved), true},
      {"refs directory linked inside", "repo/.git/refs/heads", "@repo/.git/heads.real", true, Branch("main", kSha1),
       true},
      {"packed-refs linked out", "repo/.git/packed-refs", "@outside/packed-refs", false,
       Branch("main", "", CommitState::kUnresolved), true},
      {"packed-refs linked inside", "repo/.git/packed-refs", "@repo/.git/packed.real", false, Branch("main", kSha1),
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    dir.Write("repo/.git/HEAD.real", "ref: refs/heads/main\n");
    dir.Write("repo/.git/heads.real/main", Line(kSha1));
    dir.Write("outside/HEAD", "ref: refs/heads/main\n");
    // Everything outside carries kSha2 and everything inside kSha1, so a read that left the git
    // directory would show in the commit.
    dir.Write("outside/main", Line(kSha2));
    dir.Write("outside/heads/main", Line(kSha2));
    dir.Write("outside/packed-refs", std::string(kSortedHeader) + Record(kSha2, "refs/heads/main"));
    dir.Write("repo/.git/packed.real", std::string(kSortedHeader) + Record(kSha1, "refs/heads/main"));
    // Only the link under test, or the packed-refs it leads to, may hold the branch.
    if (!row.link.starts_with("repo/.git/refs") && !row.link.ends_with("packed-refs")) {
      // In the other rows a loose file would answer first and the link under test would never be
      // consulted.
      dir.Write("repo/.git/refs/heads/main", Line(kSha1));
    }
    // HEAD must not exist yet in the rows that are about to create it as a link.
    if (row.link != "repo/.git/HEAD") dir.Write("repo/.git/HEAD", "ref: refs/heads/main\n");
    // "@" marks a path below the temporary directory, whose location is not known when the table
    // is written; other text goes into the link as it stands.
    const fs::path target =
        row.target.starts_with("@") ? dir.Path() / PathOf(row.target.substr(1)) : PathOf(row.target);
    REQUIRE_LINK(target, dir.Path() / PathOf(row.link), row.directory);
    const std::string git_dir = dir.Str("repo/.git");
    Opens opens;
    const std::optional<HeadState> got = ResolveHead(opens, git_dir, git_dir);
    if (row.stamped) {
      EXPECT_EQ(got, row.want_or_none);
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(LinkTest, DotGitLinks) {
  TempDir dir;
  dir.Write("outside/.git/HEAD", Line(kSha2));
  dir.Write("repo/.real-git/HEAD", Line(kSha1));
  dir.Write("above/.git/HEAD", Line(kSha1));
  // The directory x is the starting point, one level below the dangling link, with a usable
  // repository further up.
  dir.Mkdir("above/dangling/x");
  REQUIRE_LINK(dir.Path() / "outside" / ".git", dir.Path() / "escaping" / ".git", true);
  REQUIRE_LINK(dir.Path() / "repo" / ".real-git", dir.Path() / "repo" / ".git", true);
  REQUIRE_LINK(dir.Path() / "nowhere", dir.Path() / "above" / "dangling" / ".git", true);

  const StampResult escaping = StampFor(dir.Str("escaping"));
  // A ".git" that leads out of its worktree still marks the root, but its target is not read.
  EXPECT_EQ(escaping.worktree_root, dir.Str("escaping"));
  EXPECT_EQ(escaping.stamp, std::nullopt);

  const StampResult inside = StampFor(dir.Str("repo"));
  // The target lies within the worktree, so it is accepted, and the stamp names the directory as
  // repo/.git, not as the place the link leads to.
  EXPECT_THAT(inside.stamp,
              Optional(StampOf("", std::string(kSha1), dir.Str("repo"), dir.Str("repo/.git"), dir.Str("repo/.git"))));

  const StampResult dangling = StampFor(dir.Str("above/dangling/x"));
  // The link counts as an entry although its target is missing, so the climb ends here and
  // above/.git is not used in its place.
  EXPECT_EQ(dangling.worktree_root, dir.Str("above/dangling"));
  EXPECT_EQ(dangling.stamp, std::nullopt);
}

}  // namespace
}  // namespace velmor::gitmeta
