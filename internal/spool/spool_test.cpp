#include "internal/spool/spool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "internal/spool/body.h"
#include "internal/spool/entryfile.h"
#include "internal/spool/spool_testing.h"
#include "internal/testutil/matchers.h"

namespace velmor::spool {
namespace {

using testutil::IsOk;
using testutil::MessageIs;

Entry BaseEntry() {
  Entry e;
  e.key = "0001700000000000000-1a2b-0f3e5d7c";
  e.tool = "claude-code";
  e.event = "PostToolUse";
  e.payload = R"({"a":1})";
  return e;
}

TEST(EncodeTest, WritesEntryFilesByteForByte) {
  static const std::string kHead =
      R"({"v":"0.3","key":"0001700000000000000-1a2b-0f3e5d7c","tool":"claude-code","event":"PostToolUse")";
  struct Row {
    std::string name;
    Entry entry;
    std::string want;
  };
  std::vector<Row> rows;

  rows.push_back({"payload only", BaseEntry(),
                  kHead + R"(,"body_len":7,"body_crc32c":3489125738})"
                          "\n"
                          R"({"a":1})"});

  Entry one = BaseEntry();
  one.disk = {{.path = "src/a.go", .content = "hello"}};
  rows.push_back({"one disk item is an object", one,
                  kHead + R"(,"disk":{"path":"src/a.go","len":5},"body_len":12,"body_crc32c":4281413567})"
                          "\n"
                          R"({"a":1}hello)"});

  Entry several = BaseEntry();
  several.disk = {{.path = "a", .content = "hello"},
                  {.path = "big.bin", .skip_reason = SkipReason::kFileTooLarge, .file_size = 2000000},
                  {.path = "b", .content = "world!"}};
  rows.push_back({"several items and a skipped one", several,
                  kHead + R"(,"disk":[{"path":"a","len":5},{"path":"big.bin","skip_reason":"file_too_large:2000000"},)"
                          R"({"path":"b","len":6}],"body_len":18,"body_crc32c":3600725861})"
                          "\n"
                          R"({"a":1}helloworld!)"});

  Entry empty;
  rows.push_back({"empty entry", empty, "{\"v\":\"0.3\",\"key\":\"\",\"tool\":\"\",\"event\":\"\"}\n"});

  Entry git = BaseEntry();
  git.payload = {};
  git.git = GitStamp{};
  git.capture_ns = 1234567;
  git.via = "copilot";
  git.producer = "velmorw.exe";
  rows.push_back({"empty git stamp, no body", git,
                  kHead + R"(,"capture_ns":1234567,"git":{},"via":"copilot","producer":"velmorw.exe"})"
                          "\n"});

  Entry stamped = BaseEntry();
  stamped.payload = "{}";
  stamped.git = GitStamp{"main", std::string(40, 'a'), "C:\\src\\r", "C:\\src\\r\\.git", "C:\\src\\r\\.git"};
  const GitStamp x_root{.worktree_root = "C:\\src\\x"};
  const GitStamp r_unborn{
      "", "", "C:\\src\\r", "C:\\src\\r\\.git", "C:\\src\\r\\.git", CommitState::kUnborn, BranchState::kUnknown};
  stamped.edit_repos = {
      {"x.go", "C:\\src\\x\\x.go", &x_root, true},
      {"r/y.go", "C:\\src\\r\\y.go", &r_unborn},
  };
  stamped.shell_repos = {
      {".", "C:\\src\\r", {.branch = "dev", .worktree_root = "C:\\src\\r", .commit_state = CommitState::kUnresolved}}};
  rows.push_back(
      {"stamps and repositories", stamped,
       kHead +
           R"(,"git":{"branch":"main","commit_sha":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","worktree_root":"C:\\src\\r",)"
           R"("gitdir":"C:\\src\\r\\.git","commondir":"C:\\src\\r\\.git"},)"
           R"("edit_repos":[{"path":"x.go","resolved":"C:\\src\\x\\x.go","worktree_root":"C:\\src\\x","unresolved":true},)"
           R"({"path":"r/y.go","resolved":"C:\\src\\r\\y.go","worktree_root":"C:\\src\\r","gitdir":"C:\\src\\r\\.git",)"
           R"("commondir":"C:\\src\\r\\.git","commit_state":"unborn","branch_state":"unknown"}],)"
           R"("shell_repos":[{"path":".","resolved":"C:\\src\\r","branch":"dev","worktree_root":"C:\\src\\r",)"
           R"("commit_state":"unresolved"}],"body_len":2,"body_crc32c":695980202})"
           "\n{}"});

  Entry escaped = BaseEntry();
  escaped.payload = R"({"p":"<x>"})";
  escaped.tool = "a<b>&c\xE2\x80\xA8\xE2\x80\xA9";
  escaped.disk = {{.path = "bad\xff\nname"}};
  rows.push_back({"escaping", escaped,
                  R"({"v":"0.3","key":"0001700000000000000-1a2b-0f3e5d7c","tool":"a\u003cb\u003e\u0026c\u2028\u2029",)"
                  R"("event":"PostToolUse","disk":{"path":"bad\ufffd\nname"},"body_len":11,"body_crc32c":785360603})"
                  "\n"
                  R"({"p":"<x>"})"});

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = Encode(row.entry);
    EXPECT_EQ(file, row.want);
    EXPECT_EQ(file.capacity(), file.size()) << "one buffer of the exact size";
    auto back = ReadEntryFile(file);
    ASSERT_THAT(back, IsOk());
    EXPECT_EQ(back->payload, row.entry.payload);
    ASSERT_EQ(back->contents.size(), row.entry.disk.size());
    for (std::size_t i = 0; i < row.entry.disk.size(); ++i) {
      EXPECT_EQ(back->contents[i], row.entry.disk[i].content);
      EXPECT_EQ(back->header.disk[i].skip_reason, row.entry.disk[i].skip_reason);
      EXPECT_EQ(back->header.disk[i].file_size, row.entry.disk[i].file_size);
    }
    EXPECT_EQ(back->header.git, row.entry.git);
    EXPECT_EQ(back->header.edit_repos, Expand(row.entry.edit_repos));
    EXPECT_EQ(back->header.shell_repos, row.entry.shell_repos);
  }
}

TEST(EncodeTest, HeaderNeverHoldsALineFeed) {
  Entry e = BaseEntry();
  e.tool = "a\nb\rc";
  e.event = std::string("\x00\n", 2);
  e.disk = {{.path = "\n", .content = "x\ny"}};
  e.edit_repos = {{"\n", "\n\n"}};
  const std::string file = Encode(e);
  const std::size_t first = file.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(file.substr(first + 1), std::string(e.payload) + "x\ny");
  ASSERT_THAT(ReadEntryFile(file), IsOk());
}

// A header of many chunks is handed on a chunk at a time, the last with the body, and reads back whole
// with every path carrying its shared repository's facts; a write that fails ends the handing on.
TEST(EncodeTest, LargeHeaderGoesInChunks) {
  Entry e = BaseEntry();
  e.payload = "{}";
  const GitStamp repo{
      .branch = "main", .worktree_root = "/src/r", .git_dir = "/src/r/.git", .common_dir = "/src/r/.git"};
  const GitStamp other{.worktree_root = "/src/o"};
  for (int i = 0; i < 3000; ++i) {
    const std::string path = "d" + std::to_string(i) + "/x.txt";
    e.disk.push_back({.path = path, .skip_reason = SkipReason::kNotFound});
    e.edit_repos.push_back({path, "/src/r/" + path, i % 3 == 0 ? &other : &repo, i % 3 == 0});
  }
  e.disk.back() = {.path = "last", .content = "text"};

  std::vector<std::size_t> calls;
  std::string file;
  ASSERT_THAT(WriteEntry(e,
                         [&](Pieces pieces) {
                           calls.push_back(0);
                           for (const std::string_view piece : pieces) {
                             calls.back() += piece.size();
                             file.append(piece);
                           }
                           return Status{};
                         }),
              IsOk());
  ASSERT_GT(calls.size(), 3u);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_GE(calls[i], kHeaderChunk) << "call " << i;
    EXPECT_LT(calls[i], kHeaderChunk + 512) << "call " << i;
  }
  auto back = ReadEntryFile(file);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->header.edit_repos, Expand(e.edit_repos));
  ASSERT_EQ(back->header.disk.size(), e.disk.size());
  EXPECT_EQ(back->header.disk.back().path, "last");
  EXPECT_EQ(back->payload, "{}");
  EXPECT_EQ(back->contents.back(), "text");

  int writes = 0;
  const Status failed = WriteEntry(e, [&](Pieces) -> Status {
    if (++writes == 2) return errors::Fail(errors::Error("disk full"));
    return {};
  });
  EXPECT_THAT(failed, MessageIs("disk full"));
  EXPECT_EQ(writes, 2);
}

TEST(KeyTest, FormatsTimeProcessAndRandomParts) {
  const unsigned char random[4] = {0x0F, 0x3E, 0x5D, 0x7C};
  EXPECT_EQ(detail::FormatKey(1700000000123456789, 0x1a2b, random), "1700000000123456789-1a2b-0f3e5d7c");
  EXPECT_EQ(detail::FormatKey(5, 1, random), "0000000000000000005-1-0f3e5d7c");
  EXPECT_EQ(detail::FormatKey(-1, 0xffffffff, random), "0000000000000000000-ffffffff-0f3e5d7c");
  EXPECT_EQ(detail::FormatKey(INT64_MAX, 0xffffffff, random).size(), 37u);

  const std::regex shape("[0-9]{19}-[0-9a-f]{1,8}-[0-9a-f]{8}");
  const std::string now = NewKey();
  EXPECT_TRUE(std::regex_match(now, shape)) << now;
  const std::string before_1970 = NewKeyAt(std::chrono::system_clock::time_point(std::chrono::seconds(-86400)));
  EXPECT_EQ(before_1970.substr(0, 20), "0000000000000000000-");
  EXPECT_NE(NewKey().substr(20), NewKey().substr(20)) << "random parts differ";
}

TEST(HeaderReaderTest, ReadsVersionsAndDiskForms) {
  static const struct {
    std::string_view in;
    std::string_view version;
    std::size_t disk_items;
  } kRows[] = {
      {R"({"v":"0.3"})", "0.3", 0},
      {R"({"v":2})", "2", 0},
      {R"({"v":null})", "0", 0},
      {R"({"v":"0.3","disk":null})", "0.3", 0},
      {R"({"v":"0.3","disk":{}})", "0.3", 1},
      {R"({"v":"0.3","disk":{"path":"a","len":3}})", "0.3", 1},
      {R"({"v":"0.3","disk":[{"path":"a"},{"path":"b"}]})", "0.3", 2},
      {R"({"v":"0.3","disk":[{"path":"a"}],"disk":null})", "0.3", 1},  // null leaves the list
      {R"({"v":"0.3","DISK":[]})", "0.3", 0},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    Header h;
    ASSERT_THAT(DecodeHeader(row.in, h), IsOk());
    EXPECT_EQ(h.v, row.version);
    EXPECT_EQ(h.disk.size(), row.disk_items);
  }

  Header h;
  EXPECT_THAT(DecodeHeader(R"({"v":true})", h),
              MessageIs("spool: version must be a semver string or legacy integer: json: cannot read bool as int64 at "
                        "offset 5"));
  EXPECT_THAT(DecodeHeader(R"({"v":1.5})", h),
              MessageIs("spool: version must be a semver string or legacy integer: json: cannot read number 1.5 as "
                        "int64"));
  EXPECT_THAT(DecodeHeader(R"({"disk":""})", h), MessageIs("json: cannot read string as object at offset 8"));
}

TEST(HeaderReaderTest, ReadsSkipReasonsByTheirTexts) {
  Header h;
  ASSERT_THAT(DecodeHeader(R"({"disk":[{"skip_reason":"file_too_large:17"},{"skip_reason":"not_found"}]})", h), IsOk());
  ASSERT_EQ(h.disk.size(), 2u);
  EXPECT_EQ(h.disk[0], (DiskHeader{.skip_reason = SkipReason::kFileTooLarge, .file_size = 17}));
  EXPECT_EQ(h.disk[1], (DiskHeader{.skip_reason = SkipReason::kNotFound}));
  for (const std::string_view bad : {"file_too_large", "file_too_large:", "file_too_large:1x", "not_found:1", "gone"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(DecodeHeader(R"({"disk":{"skip_reason":")" + std::string(bad) + R"("}})", h),
                MessageIs("spool: unknown skip_reason \"" + std::string(bad) + "\""));
  }
}

// The states are a closed set: a text the format does not define is not taken for "no state".
TEST(HeaderReaderTest, ReadsStatesByTheirTexts) {
  Header h;
  ASSERT_THAT(DecodeHeader(R"({"git":{"commit_state":"unborn","branch_state":null},)"
                           R"("shell_repos":[{"COMMIT_STATE":"unresolved","branch_state":"unknown"}]})",
                           h),
              IsOk());
  EXPECT_EQ(h.git, (GitStamp{.commit_state = CommitState::kUnborn}));
  ASSERT_EQ(h.shell_repos.size(), 1u);
  EXPECT_EQ(h.shell_repos[0].git,
            (GitStamp{.commit_state = CommitState::kUnresolved, .branch_state = BranchState::kUnknown}));
  EXPECT_THAT(DecodeHeader(R"({"git":{"commit_state":"Unborn"}})", h),
              MessageIs("spool: unknown commit_state \"Unborn\""));
  EXPECT_THAT(DecodeHeader(R"({"edit_repos":[{"branch_state":"gone"}]})", h),
              MessageIs("spool: unknown branch_state \"gone\""));
}

TEST(EntryFileTest, RejectsCorruptedCopies) {
  Entry e = BaseEntry();
  e.disk = {{.path = "a", .content = "hello"}};
  const std::string good = Encode(e);
  ASSERT_THAT(ReadEntryFile(good), IsOk());

  std::string flipped = good;
  flipped[flipped.size() - 2] ^= 0x20;
  std::string no_line_feed = good.substr(0, good.find('\n'));
  std::string bad_len = good;
  bad_len.replace(bad_len.find("\"len\":5"), 7, "\"len\":13");
  static const struct {
    std::string_view name;
    std::string bytes;
    std::string_view message_start;
  } kRows[] = {
      {"flipped body byte", flipped, "spool: body_crc32c is 4281413567, body has "},
      {"truncated body", good.substr(0, good.size() - 1), "spool: body is 11 bytes, body_len says 12"},
      {"extra byte", good + "x", "spool: body is 13 bytes, body_len says 12"},
      {"missing line feed", no_line_feed, "spool: no line feed ends the header"},
      {"empty file", "", "spool: no line feed ends the header"},
      {"header not JSON", "{\"key\":\n", "spool: header: json: "},
      {"disk longer than body", bad_len, "spool: disk item 0 length 13 does not fit the body"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    auto r = ReadEntryFile(row.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().Message(), ::testing::StartsWith(std::string(row.message_start)));
  }
}

// What is placed stays put, next to what was placed before, for as long as the body lives (moved or not);
// what was read and not placed is overwritten by the next read.
TEST(BodyTest, PlacedBytesStayWhereTheyWereRead) {
  Body body = *Body::Reserve(10);
  ASSERT_EQ(body.Room().size(), 10u);
  std::memcpy(body.Room().data(), "abcdef", 6);
  const std::string_view first = body.Place(3);
  EXPECT_EQ(first, "abc");
  std::memcpy(body.Room().data(), "XYZ", 3);
  const std::string_view second = body.Place(2);
  EXPECT_EQ(second, "XY");
  EXPECT_EQ(first.data() + first.size(), second.data());
  Body moved = std::move(body);
  EXPECT_EQ(first, "abc");
  EXPECT_EQ(moved.Room().size(), 5u);
  EXPECT_EQ(moved.Place(99).size(), 5u);
  EXPECT_TRUE(moved.Room().empty());
  EXPECT_TRUE(Body().Room().empty());
}

// The sizes tried, and what is kept, when the system grants up to some size: want when it can, else the
// largest it can to within 64 KiB, never less than need.
TEST(TakeLargestTest, TakesAsMuchAsIsGrantedBetweenNeedAndWant) {
  constexpr std::size_t kKiB = 1024;
  static const struct {
    std::string_view name;
    std::size_t need, want, granted;
    std::size_t got;
    std::vector<std::size_t> tried;
  } kRows[] = {
      {"want granted", 100, 4096 * kKiB, SIZE_MAX, 4096 * kKiB, {4096 * kKiB}},
      {"need above want", 200, 100, 200, 200, {200}},
      {"need refused", 100 * kKiB, 1024 * kKiB, 50 * kKiB, 0, {1024 * kKiB, 100 * kKiB}},
      {"only need", 100 * kKiB, 164 * kKiB, 150 * kKiB, 100 * kKiB, {164 * kKiB, 100 * kKiB}},
      {"between",
       0,
       1024 * kKiB,
       700 * kKiB,
       640 * kKiB,
       {1024 * kKiB, 0, 512 * kKiB, 768 * kKiB, 640 * kKiB, 704 * kKiB}},
      {"a large gap ends within a dozen tries", 1, SIZE_MAX / 2, 1 << 30, 0, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    std::vector<std::size_t> tried;
    const std::size_t got = TakeLargest(row.need, row.want, [&](std::size_t size) {
      tried.push_back(size);
      return size <= row.granted;
    });
    EXPECT_LE(tried.size(), 12u);
    if (row.tried.empty()) {
      EXPECT_LE(got, row.granted);
      EXPECT_GE(got, row.need);
      continue;
    }
    EXPECT_EQ(got, row.got);
    EXPECT_EQ(tried, row.tried);
  }
}

// Under a ceiling below the largest body, the body starts small and grows as bytes arrive: what was read
// before anything was placed comes along, what was placed stays where it is, and room past the ceiling
// is refused with a message that says memory.
TEST(BodyTest, UnderACeilingGrowsToWhatIsNeeded) {
  constexpr std::size_t kLargest = 12 << 20;
  constexpr std::size_t kCeiling = Body::kHeadroom + (1 << 20);
  errors::Result<Body> reserved = Body::Reserve(kLargest, kCeiling);
  ASSERT_THAT(reserved, IsOk());
  Body body = std::move(*reserved);
  ASSERT_GE(body.Room().size(), Body::kStartRoom);
  ASSERT_LT(body.Room().size(), kLargest);

  const std::string head(Body::kStartRoom, 'h');
  std::memcpy(body.Room().data(), head.data(), head.size());
  ASSERT_THAT(body.Grow(head.size() + 1, 2 * head.size()), IsOk());
  ASSERT_GE(body.Room().size(), head.size() + 1);
  EXPECT_EQ(std::string_view(body.Room().data(), head.size()), head) << "unplaced bytes move with the room";
  const std::string_view placed = body.Place(head.size());

  ASSERT_THAT(body.Grow(300 << 10, 300 << 10), IsOk());
  std::memset(body.Room().data(), 'f', 300 << 10);
  const std::string_view file = body.Place(300 << 10);
  EXPECT_EQ(placed, head) << "placed bytes stay where they are";
  EXPECT_EQ(file, std::string(300 << 10, 'f'));

  const errors::Status refused = body.Grow(1 << 20, 1 << 20);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), ::testing::HasSubstr("grow body: no memory for 1048576 bytes"));
  EXPECT_EQ(placed, head);
  EXPECT_EQ(file, std::string(300 << 10, 'f'));
  EXPECT_THAT(body.Grow(100 << 10, 100 << 10), IsOk()) << "what is under the ceiling is still granted";

  const errors::Result<Body> none = Body::Reserve(kLargest, Body::kHeadroom);
  ASSERT_FALSE(none.has_value());
  EXPECT_THAT(none.error().Message(), ::testing::HasSubstr("reserve body: no memory for 65536 bytes"));
}

// With memory to spare the body is one room of the whole capacity, as fast as before.
TEST(BodyTest, WithoutALimitTheWholeCapacityIsOneRoom) {
  Body body = *Body::Reserve(12 << 20);
  EXPECT_EQ(body.Room().size(), std::size_t{12} << 20);
  const char* at = body.Room().data();
  ASSERT_THAT(body.Grow(1 << 20, 1 << 20), IsOk());
  EXPECT_EQ(body.Room().data(), at) << "room enough: nothing moves";
}

}  // namespace
}  // namespace velmor::spool
