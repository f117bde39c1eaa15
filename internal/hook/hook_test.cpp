#include "internal/hook/hook.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::hook {
namespace {

namespace fs = std::filesystem;
using testutil::IsOk;
using testutil::MessageIs;

TEST(MaxEventForTest, FollowsTheCommandLinePair) {
  static const struct {
    std::string_view tool, event;
    std::size_t want;
  } kRows[] = {
      {"claude-code", "PostToolUse", 2 << 20}, {"claude-code", "PreToolUse", 1 << 20},
      {"copilot", "postToolUse", 2 << 20},     {"copilot", "PostToolUse", 1 << 20},
      {"opencode", "tool.execute.before", 2 << 20}, {"opencode", "tool.execute.after", 2 << 20},
      {"vscode", "PostToolUse", 1 << 20},      {"", "", 1 << 20},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.tool) + " " + std::string(row.event));
    EXPECT_EQ(MaxEventFor(row.tool, row.event), row.want);
  }
}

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
      {"case-insensitive member", "copilot", "stop", R"({"Hook_Event_Name":"Stop","hook_event_name":"Stop"})",
       "vscode", "Stop"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const Reidentified r = Reidentify(std::string(row.tool), std::string(row.event), "velmorw.exe", row.payload);
    EXPECT_EQ(r.tool, row.want_tool);
    EXPECT_EQ(r.event, row.want_event);
    EXPECT_EQ(r.reidentified, row.want_tool != row.tool);
    EXPECT_EQ(r.producer, "velmorw.exe");
  }
}

class GateTest : public ::testing::Test {
 protected:
  std::string Touch(const std::string& name, std::chrono::seconds age) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << "";
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
    return p.string();
  }
  const testutil::TempDir tmp_{"velmor-gate-"};
  const fs::path dir_ = tmp_.path();
};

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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const std::string privacy = row.privacy ? Touch("privacy-effective", std::chrono::seconds(0))
                                            : (dir_ / "privacy-effective").string();
    const std::string run_mode = row.run_mode ? Touch("run-mode", std::chrono::seconds(0)) : (dir_ / "run-mode").string();
    const std::string heartbeat = row.heartbeat_age == -1
                                      ? (dir_ / "heartbeat").string()
                                      : Touch("heartbeat", std::chrono::seconds(row.heartbeat_age));
    auto gate = CaptureGate(privacy, run_mode, HeartbeatLiveness(heartbeat, std::chrono::seconds(600)));
    EXPECT_EQ(gate->Live(), row.want);
  }
  EXPECT_TRUE(CaptureGate("", "", std::make_unique<LivenessFunc>([] { return true; }))->Live());
}

// An appender that keeps what it is given and may refuse.
class Recorder final : public spool::Appender, public spool::Refuser, public spool::FailureRecorder {
 public:
  errors::Status Append(spool::Entry entry) override {
    entries.push_back(std::move(entry));
    return {};
  }
  bool Refused() override { return refuse; }
  void MarkFailure(const spool::FailureRecord& record) override { failures.push_back(record); }
  std::vector<spool::Entry> entries;
  std::vector<spool::FailureRecord> failures;
  bool refuse = false;
};

// Standard input as a string, read in small steps; counts what was consumed.
struct FakeStdin {
  std::string data;
  std::size_t at = 0;
  bool fail = false;
  Reader reader() {
    return [this](std::span<char> buf) -> errors::Result<std::size_t> {
      if (fail) return errors::Fail("broken pipe");
      const std::size_t n = std::min({buf.size(), data.size() - at, std::size_t{4096}});
      std::copy_n(data.data() + at, n, buf.data());
      at += n;
      return n;
    };
  }
};

const Event kClaude{"claude-code", "PostToolUse", "velmorw.exe"};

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
    Recorder rec;
    FakeStdin in{std::string(row.size, 'x')};
    ASSERT_THAT(hook::Run(kClaude, in.reader(), row.limit, rec, nullptr, ""), IsOk());
    EXPECT_EQ(in.at, row.size) << "the whole input is consumed";
    ASSERT_EQ(rec.entries.size(), row.captured ? 1u : 0u);
    if (row.captured) {
      EXPECT_EQ(rec.entries[0].payload.size(), row.size);
    }
  }
}

TEST(RunTest, FillsTheEntry) {
  Recorder rec;
  FakeStdin in{"\xEF\xBB\xBF{\"hook_event_name\":\"PostToolUse\"}"};
  ASSERT_THAT(hook::Run({"copilot", "postToolUse", "velmorw.exe"}, in.reader(), 2 << 20, rec, nullptr, ""), IsOk());
  ASSERT_EQ(rec.entries.size(), 1u);
  const spool::Entry& e = rec.entries[0];
  EXPECT_EQ(e.tool, "vscode");
  EXPECT_EQ(e.event, "PostToolUse");
  EXPECT_EQ(e.via, "copilot");
  EXPECT_EQ(e.producer, "velmorw.exe");
  EXPECT_EQ(e.payload, in.data) << "the payload keeps its byte-order mark";
  EXPECT_EQ(e.key.size() >= 29, true);
  EXPECT_GT(e.capture_ns, 0);
}

TEST(RunTest, DropsForeignCursorPayloadsSilently) {
  const std::string payload = R"({"cursor_version":"1.0","x":1})";
  for (const std::string tool : {"claude-code", "codex", "cursor"}) {
    SCOPED_TRACE(tool);
    Recorder rec;
    FakeStdin in{payload};
    ASSERT_THAT(hook::Run({tool, "stop", "velmorw.exe"}, in.reader(), 1 << 20, rec, nullptr, ""), IsOk());
    EXPECT_EQ(rec.entries.size(), tool == "cursor" ? 1u : 0u);
  }
}

TEST(RunTest, GateAndRefusalComeBeforeReading) {
  Recorder rec;
  FakeStdin in{"{}"};
  LivenessFunc closed([] { return false; });
  ASSERT_THAT(hook::Run(kClaude, in.reader(), 1 << 20, rec, &closed, ""), IsOk());
  EXPECT_EQ(in.at, 0u);
  EXPECT_TRUE(rec.entries.empty());

  rec.refuse = true;
  EXPECT_THAT(hook::Run(kClaude, in.reader(), 1 << 20, rec, nullptr, ""), MessageIs("spool: full, event refused"));
  EXPECT_EQ(in.at, 0u);

  rec.refuse = false;
  in.fail = true;
  EXPECT_THAT(hook::Run(kClaude, in.reader(), 1 << 20, rec, nullptr, ""),
              MessageIs("hook: read event payload: broken pipe"));
  EXPECT_TRUE(rec.entries.empty());
  // Only the failed read leaves a marker: neither the closed gate nor the refusal did.
  ASSERT_EQ(rec.failures.size(), 1u);
  EXPECT_EQ(rec.failures[0].tool, "claude-code");
  EXPECT_EQ(rec.failures[0].event, "PostToolUse");
  EXPECT_EQ(rec.failures[0].error, "hook: read event payload: broken pipe");
}

// The entry carries what the payload's paths hold on disk and the repository that holds them.
TEST(RunTest, CarriesDiskContentAndEditRepos) {
  const testutil::TempDir tmp("velmor-run-disk-");
  fs::create_directories(tmp.path() / "repo/.git");
  std::ofstream(tmp.path() / "repo/.git/HEAD") << "ref: refs/heads/main\n";
  std::ofstream(tmp.path() / "repo/a.txt", std::ios::binary) << "written\r\n";
  const std::string repo = testutil::Utf8(tmp.path() / "repo");
  Recorder rec;
  FakeStdin in{R"({"tool_name":"Write","tool_input":{"file_path":"a.txt"}})"};
  ASSERT_THAT(hook::Run({"cursor", "postToolUse", "velmorw.exe"}, in.reader(), 1 << 20, rec, nullptr, repo), IsOk());
  ASSERT_EQ(rec.entries.size(), 1u);
  const spool::Entry& e = rec.entries[0];
  ASSERT_EQ(e.disk.size(), 1u);
  EXPECT_EQ(e.disk[0].path, "a.txt");
  EXPECT_EQ(e.disk[0].content, "written\r\n");
  ASSERT_EQ(e.edit_repos.size(), 1u);
  EXPECT_EQ(e.edit_repos[0].worktree_root, repo);
  EXPECT_EQ(e.edit_repos[0].branch, "main");
  EXPECT_EQ(e.edit_repos[0].commit_state, "unborn");
}

}  // namespace
}  // namespace velmor::hook
