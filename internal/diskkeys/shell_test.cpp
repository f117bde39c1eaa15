/*
 * Checks ShellCallFor from the outside: a table pairs an agent, an event and a raw payload with
 * the ShellCall it should yield, or with nothing. One loop feeds the rows through the function and
 * compares the results field by field. Rows are grouped by agent, and accepted calls sit beside
 * near misses that differ in the event, the letter case, a member's type or the place where a tool
 * name turns up. Directories are expected exactly as sent, so the table needs no separate columns
 * per platform.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diskkeys/diskkeys.h"

namespace velmor::diskkeys {
namespace {

// The boolean half of an expected ShellCall, split off so that a row names just the flags it wants
// set and the rest stay false. Designated initializers must follow declaration order, so
// reordering these members breaks rows such as {.powershell_tool = true, .native_shell = true}.
struct Facts {
  // Follows the tool name in the payload, not the command text.
  bool powershell_tool = false;
  // Follows the agent: expected for codex, vscode, cursor and opencode calls, and not for
  // claude-code or copilot ones.
  bool native_shell = false;
  // Expected for opencode calls alone.
  bool same_tree = false;
};

// Builds the expected call from what a row spells out. Roots and workdir default to empty because
// few payloads carry them; a row that wants a workdir without roots must pass {} for the roots
// first, as the opencode rows do.
ShellCall Call(std::string command, std::string cwd, Facts facts, std::vector<std::string> roots = {},
               std::string workdir = "") {
  // ShellCall is filled by position: command, cwd, workdir, roots, then the three flags. That
  // order differs from this function's parameters, where roots precede workdir. Swapping two
  // members of the same type in ShellCall would still compile and quietly shift the expected
  // values.
  return ShellCall{std::move(command),    std::move(cwd),     std::move(workdir), std::move(roots),
                   facts.powershell_tool, facts.native_shell, facts.same_tree};
}

// For calls with no flag set, such as claude-code's Bash and Monitor or copilot's bash.
constexpr Facts kPlain{};
// For codex, vscode and cursor calls whose tool is not PowerShell. The opencode rows need
// same_tree as well and so write out their flags.
constexpr Facts kNative{.native_shell = true};

// Rejected rows end at different stages. An after event or an unknown agent matches no shape; an
// escaped \"Bash\" or a capitalised "Command" fails the byte search; the others get as far as the
// decode or the checks behind it. To reach those checks, a row must contain a needle somewhere,
// which is why several payloads carry a spare member such as "note":"Bash". Dropping that member
// would leave the row passing but no longer testing the tool name.
TEST(ShellCallForTest, PerAgentAndEvent) {
  static const struct {
    // The name only labels a failure; the other three are the arguments of ShellCallFor, in its
    // order.
    std::string_view name, tool, event, payload;
    // nullopt means the payload must not count as a shell call at all, which differs from a call
    // with empty fields.
    std::optional<ShellCall> want;
  } kRows[] = {
      // claude-code
      {"claude Bash", "claude-code", "PreToolUse",
       R"({"tool_name":"Bash","tool_input":{"command":"git status"},"cwd":"C:\\w","workspace_roots":["C:\\w"]})",
       Call("git status", "C:\\w", kPlain, {"C:\\w"})},
      {"claude PowerShell", "claude-code", "PreToolUse",
       R"({"tool_name":"PowerShell","tool_input":{"command":"Set-Location C:\\w"}})",
       Call("Set-Location C:\\w", "", {.powershell_tool = true})},
      {"claude Monitor", "claude-code", "PreToolUse", R"({"tool_name":"Monitor","tool_input":{"command":"tail -f x"}})",
       Call("tail -f x", "", kPlain)},
      {"quoted Bash inside file content stays escaped", "claude-code", "PreToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":"a.json","content":"{\"shell\": \"Bash\"}","command":"x"}})",
       std::nullopt},
      {"Write whose content is Bash passes the search only", "claude-code", "PreToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":"run.sh","content":"Bash","command":"ls"}})", std::nullopt},
      {"claude after event", "claude-code", "PostToolUse", R"({"tool_name":"Bash","tool_input":{"command":"ls"}})",
       std::nullopt},
      {"nested command and top-level cwd win", "claude-code", "PreToolUse",
       R"({"tool_name":"Bash","command":"outer","cwd":"/top","tool_input":{"command":"inner","cwd":"/nested"}})",
       Call("inner", "/top", kPlain)},
      {"top-level command and nested cwd as fallbacks", "claude-code", "PreToolUse",
       R"({"tool_name":"Bash","command":"outer","cwd":"","tool_input":{"command":"","cwd":"/nested"}})",
       Call("outer", "/nested", kPlain)},
      {"no command anywhere", "claude-code", "PreToolUse",
       R"({"tool_name":"Bash","command":"","tool_input":{"description":"x"}})", std::nullopt},
      {"workspace_roots holding a number fail the decode", "claude-code", "PreToolUse",
       R"({"tool_name":"Bash","tool_input":{"command":"ls"},"workspace_roots":["/a",1]})", std::nullopt},
      {"tool_input not an object", "claude-code", "PreToolUse", R"({"tool_name":"Bash","tool_input":"ls"})",
       std::nullopt},
      {"tool name in other case", "claude-code", "PreToolUse", R"({"tool_name":"bash","command":"ls","x":"Bash"})",
       std::nullopt},
      {"BOM in front", "claude-code", "PreToolUse",
       "\xEF\xBB\xBF\n{\"tool_name\":\"Bash\",\"tool_input\":{\"command\":\"ls\"}}\n", Call("ls", "", kPlain)},
      {"needle in text that is not JSON", "claude-code", "PreToolUse", R"(tool_name="Bash" command="ls")",
       std::nullopt},

      // codex, vscode, cursor
      {"codex Bash", "codex", "PreToolUse", R"({"tool_name":"Bash","tool_input":{"command":"make"},"cwd":"/r"})",
       Call("make", "/r", kNative)},
      // As the agents sent them (recorded by the live test; the work tree shortened to /w, the home to /h): Codex's
      // exec_command arrives as Bash, its workdir only as the payload's cwd.
      {"codex exec_command with workdir, as recorded", "codex", "PreToolUse",
       R"({"session_id":"01a2873c-af98-7af0-a37c-c46a3eeb20fa","turn_id":"01a2873c-b09c-70a3-abfa-5a5aee646183","transcript_path":"/h/.codex/sessions/2026/12/18/rollout-2026-12-18T03-40-31-01a2873c-af98-7af0-a37c-c46a3eeb20fa.jsonl","cwd":"/w/sub","hook_event_name":"PreToolUse","model":"gpt-5.5","permission_mode":"bypassPermissions","tool_name":"Bash","tool_input":{"command":"ls -a"},"tool_use_id":"call_04"})",
       Call("ls -a", "/w/sub", kNative)},
      {"codex other tool naming Bash", "codex", "PreToolUse",
       R"({"tool_name":"apply_patch","tool_input":{"command":"*** Add File: a\n"},"shell":"Bash"})", std::nullopt},
      {"codex PowerShell is not its tool", "codex", "PreToolUse",
       R"({"tool_name":"PowerShell","tool_input":{"command":"dir"},"note":"Bash"})", std::nullopt},
      {"vscode run_in_terminal", "vscode", "PreToolUse",
       R"({"tool_name":"run_in_terminal","tool_input":{"command":"npm test","explanation":"x"},"cwd":"c:\\w"})",
       Call("npm test", "c:\\w", kNative)},
      {"cursor beforeShellExecution without tool_name", "cursor", "beforeShellExecution",
       R"({"command":"cargo build","cwd":"/w","workspace_roots":["/w","/x"]})",
       Call("cargo build", "/w", kNative, {"/w", "/x"})},
      {"cursor beforeShellExecution takes any tool_name", "cursor", "beforeShellExecution",
       R"({"tool_name":"PowerShell","command":"dir"})",
       Call("dir", "", {.powershell_tool = true, .native_shell = true})},
      {"cursor beforeShellExecution needle is case-exact", "cursor", "beforeShellExecution",
       R"({"Command":"cargo build"})", std::nullopt},
      {"cursor preToolUse Shell", "cursor", "preToolUse", R"({"tool_name":"Shell","tool_input":{"command":"ls -la"}})",
       Call("ls -la", "", kNative)},
      {"cursor preToolUse other tool", "cursor", "preToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":"Shell","command":"ls"},"x":"Shell"})", std::nullopt},

      // copilot
      {"copilot bash, toolArgs object", "copilot", "preToolUse",
       R"({"toolName":"bash","toolArgs":{"command":"go test ./...","description":"x"},"cwd":"/w"})",
       Call("go test ./...", "/w", kPlain)},
      {"copilot bash as recorded, toolArgs an object", "copilot", "preToolUse",
       R"({"sessionId":"a5d72a1b-ef75-4408-8cb4-88a26c3a49c6","timestamp":1797565246097,"cwd":"/w","toolName":"bash","toolArgs":{"command":"git status --short && cd sub && git status --short","description":"nested"}})",
       Call("git status --short && cd sub && git status --short", "/w", kPlain)},
      {"copilot bash, toolArgs JSON string", "copilot", "preToolUse",
       R"({"toolName":"bash","toolArgs":"{\"command\":\"go test ./...\"}","cwd":"/w"})",
       Call("go test ./...", "/w", kPlain)},
      {"copilot powershell", "copilot", "preToolUse",
       R"({"toolName":"powershell","toolArgs":{"command":"Get-Item ."}})",
       Call("Get-Item .", "", {.powershell_tool = true})},
      {"copilot tool name in other case", "copilot", "preToolUse",
       R"({"toolName":"Bash","toolArgs":{"command":"ls","shell":"bash"}})", std::nullopt},
      {"copilot empty command", "copilot", "preToolUse", R"({"toolName":"bash","toolArgs":{"command":""}})",
       std::nullopt},
      {"copilot command not a string", "copilot", "preToolUse", R"({"toolName":"bash","toolArgs":{"command":["ls"]}})",
       std::nullopt},
      {"copilot edit with bash in its arguments", "copilot", "preToolUse",
       R"({"toolName":"edit","toolArgs":{"path":"bash","command":"ls"}})", std::nullopt},
      {"copilot after event", "copilot", "postToolUse", R"({"toolName":"bash","toolArgs":{"command":"ls"}})",
       std::nullopt},

      {"copilot PascalCase bash", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","timestamp":"2026-01-07T08:03:20.000Z","cwd":"/w","tool_name":"bash","tool_input":{"command":"go test ./...","description":"x"}})",
       Call("go test ./...", "/w", kPlain)},
      {"copilot PascalCase Claude's Bash", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","cwd":"/w","tool_name":"Bash","tool_input":{"command":"go test ./..."}})",
       Call("go test ./...", "/w", kPlain)},
      {"copilot PascalCase powershell, cwd null", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","cwd":null,"tool_name":"powershell","tool_input":{"command":"Get-Item ."}})",
       Call("Get-Item .", "", {.powershell_tool = true})},
      {"copilot PascalCase Claude's PowerShell", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","cwd":"C:\\w","tool_name":"PowerShell","tool_input":{"command":"Get-Item ."}})",
       Call("Get-Item .", "C:\\w", {.powershell_tool = true})},
      {"copilot PascalCase cwd not a string", "copilot", "PreToolUse",
       R"({"cwd":["/w"],"tool_name":"bash","tool_input":{"command":"ls"}})", std::nullopt},
      {"copilot PascalCase after event", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","cwd":"/w","tool_name":"bash","tool_input":{"command":"ls"},"tool_result":{"result_type":"success","text_result_for_llm":""}})",
       std::nullopt},
      {"copilot camelCase members under a PascalCase event", "copilot", "PreToolUse",
       R"({"toolName":"bash","toolArgs":{"command":"ls"}})", std::nullopt},

      // opencode
      {"opencode shell with workdir", "opencode", "tool.execute.before",
       R"({"cwd":"/w","payload":{"tool":"shell","input":{"command":"git init","workdir":"sub"}}})",
       Call("git init", "/w", {.native_shell = true, .same_tree = true}, {}, "sub")},
      {"opencode bash as the plugin sends it", "opencode", "tool.execute.before",
       R"({"event":"tool.execute.before","cwd":"/w","payload":{"tool":"bash","sessionID":"s","callID":"c","status":"running","input":{"command":"make test","workdir":"/w/sub","timeout":60000,"description":"Runs the tests"}}})",
       Call("make test", "/w", {.native_shell = true, .same_tree = true}, {}, "/w/sub")},
      {"opencode bash with a relative workdir, as recorded", "opencode", "tool.execute.before",
       R"({"event":"tool.execute.before","cwd":"/w","payload":{"tool":"bash","sessionID":"ses_d78c2cc84fferw9FCb6pSsSyMA","callID":"call_04","status":"running","input":{"command":"ls -a","workdir":"sub","description":"in sub"}}})",
       Call("ls -a", "/w", {.native_shell = true, .same_tree = true}, {}, "sub")},
      {"opencode empty command", "opencode", "tool.execute.before",
       R"({"cwd":"/w","payload":{"tool":"shell","input":{"command":"","workdir":"sub"}}})", std::nullopt},
      {"opencode other tool mentioning shell", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"write","input":{"path":"a","content":"\"shell\"","command":"ls"}}})", std::nullopt},
      {"opencode check passed by a nested key only", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"write","input":{"meta":{"tool":"shell"},"command":"ls"}}})", std::nullopt},
      {"opencode after event", "opencode", "tool.execute.after",
       R"({"payload":{"tool":"shell","input":{"command":"ls"}}})", std::nullopt},

      {"unknown agent", "gemini", "PreToolUse", R"({"tool_name":"Bash","tool_input":{"command":"ls"}})", std::nullopt},
  };
  for (const auto& row : kRows) {
    // Reports the row's name with a failure below, since the line number is the same for all rows.
    SCOPED_TRACE(row.name);
    const std::optional<ShellCall> got = ShellCallFor(row.tool, row.event, row.payload);
    // ASSERT rather than EXPECT, because the comparisons below dereference both optionals. A
    // mismatch here leaves the test function, so the rows after it do not run.
    ASSERT_EQ(got.has_value(), row.want.has_value());
    // The check above has shown that both sides agree, so an empty result means an expected
    // rejection and the row is done.
    if (!got) continue;
    // The whole command line is compared, chained commands included: "git status --short && cd sub
    // && git status --short" must come back in one piece.
    EXPECT_EQ(got->command, row.want->command);
    // An absent or null cwd is expected as "", and a reported one keeps its spelling, such as the
    // lower-case drive in "c:\\w".
    EXPECT_EQ(got->cwd, row.want->cwd);
    // Must stay separate from cwd: with cwd "/w" and workdir "sub" the expected value is "sub",
    // not "/w/sub".
    EXPECT_EQ(got->workdir, row.want->workdir);
    // Vector equality covers order and count, so {"/w", "/x"} must arrive in the order sent.
    EXPECT_EQ(got->workspace_roots, row.want->workspace_roots);
    // Both spellings lead here: "PowerShell" from claude-code and cursor, and either spelling from
    // copilot's PascalCase form.
    EXPECT_EQ(got->powershell_tool, row.want->powershell_tool);
    // Independent of the flag above: the cursor row with tool_name "PowerShell" expects both to be
    // true.
    EXPECT_EQ(got->native_shell, row.want->native_shell);
    EXPECT_EQ(got->same_tree, row.want->same_tree);
  }
}

}  // namespace
}  // namespace velmor::diskkeys
