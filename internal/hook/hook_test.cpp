/*
 * Checks the capture path from the outside: the payload limit, the key scan, re-identification,
 * the gate, and whole calls of Run. The pure functions are driven by tables of rows, each traced
 * so that a failure shows which row broke. The gate tests work on real files with set modification
 * times. The Run tests feed a FakeStdin into a MemorySpool and then read back its entries and drop
 * markers, so each outcome shows as an entry, a marker, an error or nothing at all. Limits, clock
 * and memory ceiling are passed in, which keeps the cases small and repeatable.
 */
#include "internal/hook/hook.h"
#include "internal/hook/hook_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/spool/spool_testing.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::hook {
namespace {

namespace fs = std::filesystem;
using testutil::IsOk;
using testutil::MessageIs;

// Pairs match exactly, letter case included: copilot gets 2 MiB under both "postToolUse" and
// "PostToolUse", while cursor's "postToolUse" is not in the table and stays at 1 MiB. An unknown
// or empty pair also falls back to 1 MiB.
TEST(MaxEventForTest, FollowsTheCommandLinePair) {
  static const struct {
    std::string_view tool, event;
    std::size_t want;
  } kRows[] = {
      {"claude-code", "PostToolUse", 2 << 20}, {"claude-code", "PreToolUse", 1 << 20},
      {"copilot", "postToolUse", 2 << 20},     {"copilot", "PostToolUse", 2 << 20},
      {"copilot", "PreToolUse", 1 << 20},      {"cursor", "afterFileEdit", 1 << 20},
      {"cursor", "postToolUse", 1 << 20},
      {"opencode", "tool.execute.before", 2 << 20}, {"opencode", "tool.execute.after", 2 << 20},
      {"vscode", "PostToolUse", 1 << 20},      {"", "", 1 << 20},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.tool) + " " + std::string(row.event));
    EXPECT_EQ(MaxEventFor(row.tool, row.event), row.want);
  }
}

// The key is searched with its plain quotes, so an escaped mention inside a string doesn't match:
// there a backslash stands before the closing quote. A match followed by a comma is passed over
// and the search goes on, and data that ends before a colon gives false.
TEST(HasObjectKeyTest, FindsMemberNamesOnly) {
  static const struct {
    std::string_view data;
    bool want;
  } kRows[] = {
      {R"({"cursor_version":"1.2"})", true},
      {"{\"cursor_version\" \t\r\n :1}", true},
      {R"({"a":{"cursor_version":1}})", true},
      {R"({"cursor_version","x":1})", false},
      {R"({"note":"say \"cursor_version\": now"})", false},
      {R"({"x":"\"cursor_version\"", "cursor_version":1})", true},
      {R"({"cursor_version")", false},
      {R"({"cursor_version"  )", false},
      {"", false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.data);
    EXPECT_EQ(foreignCursorPayload(row.data), row.want);
  }
}

// Under a camelCase event the payload's hook_event_name decides, and a sessionId member, even a
// null one, keeps the call with copilot. Under a PascalCase event that name proves nothing,
// because copilot sends it too, so the rows turn on tool_response, tool_result and VS Code's own
// tool names. Payloads that don't parse must come back unchanged.
TEST(ReidentifyTest, GivesVSCodePayloadsBack) {
  static const struct {
    std::string_view name;
    std::string_view tool, event, payload;
    std::string_view want_tool, want_event;
  } kRows[] = {
      {"vscode payload", "copilot", "postToolUse", R"({"hook_event_name":"PostToolUse"})", "vscode", "PostToolUse"},
      {"byte-order mark", "copilot", "postToolUse", "\xEF\xBB\xBF{\"hook_event_name\":\"Stop\"}", "vscode", "Stop"},
      {"session id means copilot", "copilot", "postToolUse", R"({"hook_event_name":"PostToolUse","sessionId":null})",
       "copilot", "postToolUse"},
      {"capital event", "copilot", "PostToolUse", R"({"hook_event_name":"PostToolUse"})", "copilot", "PostToolUse"},
      {"unknown event name", "copilot", "notification", R"({"hook_event_name":"Notification"})", "copilot",
       "notification"},
      {"other tool", "cursor", "postToolUse", R"({"hook_event_name":"PostToolUse"})", "cursor", "postToolUse"},
      {"not JSON", "copilot", "postToolUse", R"({"hook_event_name":"PostToolUse",)", "copilot", "postToolUse"},
      {"wrong type", "copilot", "postToolUse", R"({"hook_event_name":7})", "copilot", "postToolUse"},
      // Under a PascalCase event only VS Code sends tool_response or names its own tools, only
      // copilot sends tool_result.
      {"VS Code terminal call", "copilot", "PreToolUse",
       R"({"timestamp":"2026-01-07T08:03:20.000Z","cwd":"/w","hook_event_name":"PreToolUse","tool_name":"run_in_terminal","tool_input":{"command":"ls"},"tool_use_id":"t"})",
       "vscode", "PreToolUse"},
      {"VS Code create_file", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","tool_name":"create_file","tool_input":{"filePath":"/w/a.py"}})", "vscode",
       "PreToolUse"},
      {"VS Code replace_string_in_file", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","tool_name":"replace_string_in_file","tool_input":{"filePath":"/w/a.py"}})",
       "vscode", "PostToolUse"},
      {"VS Code tool_response of a shared tool", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","tool_name":"apply_patch","tool_input":{"input":""},"tool_response":"Done"})",
       "vscode", "PostToolUse"},
      {"the payload's event name wins", "copilot", "PreToolUse",
       R"({"hook_event_name":"PostToolUse","tool_name":"read_file","tool_response":""})", "vscode", "PostToolUse"},
      {"command-line event kept when the payload names none", "copilot", "PostToolUse",
       R"({"tool_name":"read_file","tool_response":""})", "vscode", "PostToolUse"},
      {"copilot's shell tool", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","timestamp":"2026-01-07T08:03:20.000Z","cwd":"/w","tool_name":"Bash","tool_input":{"command":"ls"}})",
       "copilot", "PreToolUse"},
      {"copilot's tool_result", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","session_id":"s","tool_name":"edit","tool_input":{"path":"a"},"tool_result":{"result_type":"success","text_result_for_llm":""}})",
       "copilot", "PostToolUse"},
      {"tool_result outweighs a VS Code tool name", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","tool_name":"create_file","tool_response":"","tool_result":{}})", "copilot",
       "PostToolUse"},
      {"shared apply_patch without a response", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","tool_name":"apply_patch","tool_input":{"input":""}})", "copilot",
       "PreToolUse"},
      {"VS Code tool names are exact", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","tool_name":"Run_In_Terminal"})", "copilot", "PreToolUse"},
      {"event not VS Code's", "copilot", "Notification", R"({"tool_name":"run_in_terminal","tool_response":""})",
       "copilot", "Notification"},
      {"PascalCase not JSON", "copilot", "PostToolUse", R"({"tool_name":"run_in_terminal",)", "copilot",
       "PostToolUse"},
      {"case-insensitive member", "copilot", "stop", R"({"Hook_Event_Name":"Stop","hook_event_name":"Stop"})",
       "vscode", "Stop"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const Reidentified r = Reidentify(std::string(row.tool), std::string(row.event), "velmorw.exe", row.payload);
    EXPECT_EQ(r.tool, row.want_tool);
    EXPECT_EQ(r.event, row.want_event);
    // The flag needs no column of its own: it must be set exactly when the tool changes. Run
    // relies on it to decide whether to record the command line's tool as via.
    EXPECT_EQ(r.reidentified, row.want_tool != row.tool);
    EXPECT_EQ(r.producer, "velmorw.exe");
  }
}

// Gives each test a directory of its own for marker and heartbeat files.
class GateTest : public ::testing::Test {
 protected:
  // Creates an empty file last modified age ago and returns its path; a negative age puts the time
  // in the future. The temporary stream is closed at the end of its statement, before the time is
  // set, so closing it can't disturb that time.
  std::string Touch(const std::string& name, std::chrono::seconds age) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p.string();
  }
  // Must stay declared before dir_, which is initialized from it.
  const testutil::TempDir tmp_{"velmor-gate-"};
  const fs::path dir_ = tmp_.path();
};

// The rows with several files present prove the order: privacy beats run mode, and run mode beats
// a heartbeat that is stale or absent. Ages of 599 and 601 seconds stand on either side of the
// 600-second maximum; 599 leaves the test a second to reach Open, while 601 can only grow older.
TEST_F(GateTest, DecidesInOrderPrivacyRunModeHeartbeat) {
  static const struct {
    bool privacy, run_mode;
    int heartbeat_age;  // seconds; -1: absent
    bool want;
  } kRows[] = {
      {true, true, 1, false},   {true, false, 1, false},  {false, true, -1, true}, {false, true, 601, true},
      {false, false, 1, true},  {false, false, 599, true}, {false, false, 601, false}, {false, false, -1, false},
      {false, false, -3600, true},  // modified in the future
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(::testing::Message() << row.privacy << row.run_mode << " " << row.heartbeat_age);
    // Clears what the previous row left behind, since a leftover marker would decide this row too.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // An absent marker still gets a path, so these rows test a missing file; the empty path is
    // tested after the loop.
    const std::string privacy = row.privacy ? Touch("privacy-effective", std::chrono::seconds(0))
                                            : (dir_ / "privacy-effective").string();
    const std::string run_mode = row.run_mode ? Touch("run-mode", std::chrono::seconds(0)) : (dir_ / "run-mode").string();
    // Only -1 means absent. Other negative values reach Touch as ages, so -3600 becomes a
    // heartbeat one hour ahead.
    const std::string heartbeat = row.heartbeat_age == -1
                                      ? (dir_ / "heartbeat").string()
                                      : Touch("heartbeat", std::chrono::seconds(row.heartbeat_age));
    const Gate gate{.privacy = privacy, .run_mode = run_mode, .heartbeat = heartbeat,
                    .max_age = std::chrono::seconds(600)};
    EXPECT_EQ(gate.Open(), row.want);
  }
  // Empty paths are never consulted: only the heartbeat decides, and no gate at all stays closed.
  EXPECT_TRUE((Gate{.heartbeat = Touch("heartbeat", std::chrono::seconds(0)), .max_age = std::chrono::seconds(600)}.Open()));
  EXPECT_FALSE(Gate{}.Open());
}

// A refusing spool: its spool-full marker is fresh.
class FullSpool {
 public:
  FullSpool() {
    std::ofstream(tmp_.path() / "spool-full") << "";
    spool_.writer().WithCeiling(testutil::Utf8(tmp_.path() / "spool-full"), testutil::Utf8(tmp_.path() / "refused"),
                                std::chrono::seconds(600));
  }
  spool::MemorySpool& spool() { return spool_; }

 private:
  // Declared before spool_ so that it is destroyed after it: the directory outlasts the spool
  // whose marker path points into it.
  const testutil::TempDir tmp_{"velmor-full-"};
  spool::MemorySpool spool_;
};

// Standard input as a string, read in small steps; counts what was consumed.
struct FakeStdin {
  // The bytes to serve; at is the position of the next one, so at equal to data.size() means the
  // whole input was consumed.
  std::string data;
  std::size_t at = 0;
  // Makes each read fail without consuming anything, as a broken pipe would.
  bool fail = false;
  // The returned reader holds a pointer to this object, so the object must outlive it and stay
  // where it is.
  Reader reader() {
    return [this](std::span<char> buf) -> errors::Result<std::size_t> {
      if (fail) return errors::Fail("broken pipe");
      // At the end of the data the middle term is 0, which is the reader's signal that input has
      // ended. The 4096-byte cap makes larger payloads arrive in many pieces, so the caller has to
      // loop.
      const std::size_t n = std::min({buf.size(), data.size() - at, std::size_t{4096}});
      std::copy_n(data.data() + at, n, buf.data());
      at += n;
      return n;
    };
  }
};

// The call used where the identity doesn't matter. Its limit comes from the argument given to Run,
// not from MaxEventFor.
const Event kClaude{"claude-code", "PostToolUse", "velmorw.exe"};

// One byte past the limit is what tells a full payload from an oversized one. With a limit of
// 1000, at most 1001 bytes go to the body; of the 300000-byte input at least 298999 are left to be
// drained.
TEST(RunTest, CapturesPayloadsUpToTheLimit) {
  static const struct {
    std::string_view name;
    std::size_t size;
    std::size_t limit;
    bool captured;
  } kRows[] = {
      {"exactly the limit", 1000, 1000, true},
      {"one byte more is drained and dropped", 1001, 1000, false},
      {"far over", 300000, 1000, false},
      {"empty", 0, 1000, false},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    spool::MemorySpool rec;
    FakeStdin in{std::string(row.size, 'x')};
    // An empty working directory skips the git stamp taken from it. The payload is plain text, not
    // JSON, and must be captured all the same.
    ASSERT_THAT(hook::Run(kClaude, in.reader(), row.limit, rec.writer(), "", {}), IsOk());
    // Dropped payloads must be read to the end as well, or the agent could block while writing the
    // rest.
    EXPECT_EQ(in.at, row.size) << "the whole input is consumed";
    const auto entries = rec.entries();
    ASSERT_EQ(entries.size(), row.captured ? 1u : 0u);
    if (row.captured) {
      EXPECT_EQ(entries[0].payload.size(), row.size);
    }
    // Oversized and empty payloads are ordinary drops that return success, so they leave no
    // marker.
    EXPECT_TRUE(rec.markers().empty());
  }
}

// The call arrives as copilot's and is re-identified as vscode's, so the entry must hold the new
// tool and event, with the old tool in via.
TEST(RunTest, FillsTheEntry) {
  spool::MemorySpool rec;
  FakeStdin in{"\xEF\xBB\xBF{\"hook_event_name\":\"PostToolUse\"}"};
  // A fixed clock makes the key predictable: 1700000000 seconds is 1700000000000000000 in
  // nanoseconds, the prefix expected below.
  const Collaborators with{.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); }};
  ASSERT_THAT(hook::Run({"copilot", "postToolUse", "velmorw.exe"}, in.reader(), 2 << 20, rec.writer(), "", with),
              IsOk());
  const auto entries = rec.entries();
  ASSERT_EQ(entries.size(), 1u);
  const spool::Header& e = entries[0].header;
  EXPECT_EQ(e.tool, "vscode");
  EXPECT_EQ(e.event, "PostToolUse");
  EXPECT_EQ(e.via, "copilot");
  EXPECT_EQ(e.producer, "velmorw.exe");
  EXPECT_EQ(entries[0].payload, in.data) << "the payload keeps its byte-order mark";
  EXPECT_THAT(e.key, ::testing::StartsWith("1700000000000000000-")) << "the key is dated by the clock given";
  // The duration is measured on the steady clock, so the fixed wall clock doesn't turn it into
  // zero.
  EXPECT_GT(e.capture_ns, 0);
}

// The same payload is kept only when the command line names cursor; under another tool it is
// dropped with success.
TEST(RunTest, DropsForeignCursorPayloadsSilently) {
  const std::string payload = R"({"cursor_version":"1.0","x":1})";
  for (const std::string tool : {"claude-code", "codex", "cursor"}) {
    SCOPED_TRACE(tool);
    spool::MemorySpool rec;
    FakeStdin in{payload};
    ASSERT_THAT(hook::Run({tool, "stop", "velmorw.exe"}, in.reader(), 1 << 20, rec.writer(), "", {}), IsOk());
    EXPECT_EQ(rec.entries().size(), tool == "cursor" ? 1u : 0u);
  }
}

// Run asks the writer about refusal before it touches the input, so the position stays at 0 and
// the same FakeStdin can serve the second half.
TEST(RunTest, RefusalComesBeforeReadingAndAFailedReadLeavesAMarker) {
  FakeStdin in{"{}"};
  FullSpool full;
  EXPECT_THAT(hook::Run(kClaude, in.reader(), 1 << 20, full.spool().writer(), "", {}),
              MessageIs("spool: full, event refused"));
  EXPECT_EQ(in.at, 0u);
  // The refusal is counted, not marked.
  EXPECT_TRUE(full.spool().markers().empty());
  EXPECT_TRUE(full.spool().entries().empty());

  spool::MemorySpool rec;
  in.fail = true;
  EXPECT_THAT(hook::Run(kClaude, in.reader(), 1 << 20, rec.writer(), "", {}),
              MessageIs("hook: read event payload: broken pipe"));
  EXPECT_TRUE(rec.entries().empty());
  const auto markers = rec.markers();
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers[0].tool, "claude-code");
  EXPECT_EQ(markers[0].event, "PostToolUse");
  // The marker carries the same wrapped message that the caller gets, because the marker is
  // written from the error before it is returned.
  EXPECT_EQ(markers[0].error, "hook: read event payload: broken pipe");
}

// Where memory is short (here a ceiling on the body) a payload is captured in what it needs; one that
// needs more than there is leaves a marker that says memory, after its input is consumed; one over its
// limit is still dropped silently, never mistaken for one that lacked memory.
TEST(RunTest, UnderAMemoryLimitAPayloadGetsWhatItNeeds) {
  constexpr std::size_t kLimit = 2 << 20;
  // Leaves about 1 MiB for the payload, half of kLimit, so that a payload can be within its limit
  // and still not fit.
  constexpr std::size_t kCeiling = spool::Body::kHeadroom + (1 << 20);
  // When the body can't grow, the rest of the input is drained and counted. The 1536 KiB payload
  // totals less than the 2048 KiB limit, so it fails for memory; kLimit + 1 bytes total more, so
  // that one is an ordinary oversized drop.
  static const struct {
    std::string_view name;
    std::size_t size;
    std::string_view outcome;  // "entry", "memory" or "" for a silent drop
  } kRows[] = {
      {"small", 150, "entry"},
      {"several rooms", 700 << 10, "entry"},
      {"more than the memory", 1536 << 10, "memory"},
      {"over the limit", kLimit + 1, ""},
      {"far over the limit", 3 * kLimit, ""},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    spool::MemorySpool rec;
    FakeStdin in{std::string(row.size, 'x')};
    const errors::Status s =
        hook::Run(kClaude, in.reader(), kLimit, rec.writer(), "", Collaborators{.body_ceiling = kCeiling});
    EXPECT_EQ(in.at, row.size) << "the whole input is consumed";
    // Only the lack of memory is an error; a silent drop returns success just as a captured entry
    // does.
    EXPECT_EQ(s.has_value(), row.outcome != "memory");
    const auto entries = rec.entries();
    const auto markers = rec.markers();
    ASSERT_EQ(entries.size(), row.outcome == "entry" ? 1u : 0u);
    ASSERT_EQ(markers.size(), row.outcome == "memory" ? 1u : 0u);
    if (!entries.empty()) {
      // Compares the bytes and not just the size, since growing the body while reading must keep
      // what was already read.
      EXPECT_EQ(entries[0].payload, in.data);
    }
    if (!markers.empty()) {
      EXPECT_THAT(markers[0].error, ::testing::StartsWith("hook: read event payload: spool: grow body: no memory"));
    }
  }
}

// The entry carries what the payload's paths hold on disk and the repository that holds them.
TEST(RunTest, CarriesDiskContentAndEditRepos) {
  const testutil::TempDir tmp("velmor-run-disk-");
  fs::create_directories(tmp.path() / "repo/.git");
  std::ofstream(tmp.path() / "repo/.git/HEAD") << "ref: refs/heads/main\n";
  // Binary mode keeps "\r\n" as written; in text mode Windows would turn it into "\r\r\n" and the
  // content check would fail.
  std::ofstream(tmp.path() / "repo/a.txt", std::ios::binary) << "written\r\n";
  const std::string repo = testutil::Utf8(tmp.path() / "repo");
  spool::MemorySpool rec;
  FakeStdin in{R"({"tool_name":"Write","tool_input":{"file_path":"a.txt"}})"};
  // The repository is also the working directory, against which the payload's relative "a.txt" is
  // resolved.
  ASSERT_THAT(hook::Run({"cursor", "postToolUse", "velmorw.exe"}, in.reader(), 1 << 20, rec.writer(), repo, {}),
              IsOk());
  const auto entries = rec.entries();
  ASSERT_EQ(entries.size(), 1u);
  const spool::Header& e = entries[0].header;
  ASSERT_EQ(e.disk.size(), 1u);
  // The path is recorded as the payload spells it, not in its resolved form.
  EXPECT_EQ(e.disk[0].path, "a.txt");
  ASSERT_EQ(entries[0].contents.size(), 1u);
  EXPECT_EQ(entries[0].contents[0], "written\r\n");
  ASSERT_EQ(e.edit_repos.size(), 1u);
  EXPECT_EQ(e.edit_repos[0].worktree_root, repo);
  EXPECT_EQ(e.edit_repos[0].branch, "main");
  EXPECT_EQ(e.edit_repos[0].commit_state, "unborn");
}

}  // namespace
}  // namespace velmor::hook
