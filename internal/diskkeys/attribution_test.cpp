/*
 * Table-driven tests for turning agent hook payloads into path lists, from the patch scanner and
 * the de-duplication up to the full dispatch by agent and event. The small pieces are tested
 * first, so a fault in patch scanning shows there as well as in the larger end-to-end table. That
 * table feeds literal payloads through the public entry point and compares the attributed files
 * and the files to read separately. The last tests pin which agent and event pairs have an
 * extractor and which one uses in-band attribution. The tests touch no files and share only
 * constant payload strings.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"

namespace velmor::diskkeys {
namespace {

using Paths_ = std::vector<std::string>;

// Pins which side each header feeds and when. In "second envelope continues the first", the add
// puts a in after; the delete and the update put b and c in before; the move changes the open
// update's path to d; and the end marker files d, giving before {b, c} and after {a, d}. The rows
// without markers show that headers count outside an envelope too, and that the end of the text
// closes an open update.
TEST(PatchPathsTest, ReadsHeadersInSectionClosingOrder) {
  static const struct {
    std::string_view name;
    // These are ordinary literals, so \n is a real line break here. In the raw-string payloads
    // further down, \n is a JSON escape that becomes a line break only when the payload is
    // decoded. The bytes \xC2\xA0 and \xE3\x80\x80 are the UTF-8 forms of the no-break space and
    // the ideographic space.
    std::string_view text;
    // An expected {""} is not the same as {}: the first is one recorded entry with an empty path,
    // which makes a patch count as found, the second is no entry at all.
    Paths_ before, after;
  } kRows[] = {
      {"update closed by the add that follows",
       "*** Begin Patch\n*** Update File: a\n@@\n-x\n+y\n*** Add File: b\n+z\n*** End Patch\n", {"a"}, {"a", "b"}},
      {"add then update closed by the end marker",
       "*** Begin Patch\n*** Add File: b\n+z\n*** Update File: a\n@@\n*** End Patch", {"a"}, {"b", "a"}},
      {"move gives the final path", "*** Begin Patch\n*** Update File: a\n*** Move to: c\n@@\n*** End Patch\n",
       {"a"}, {"c"}},
      {"delete", "*** Begin Patch\n*** Delete File: gone.txt\n*** End Patch\n", {"gone.txt"}, {}},
      {"markers absent", "*** Update File: a\n@@\n*** Add File: b\n+z\n", {"a"}, {"a", "b"}},
      {"move without an open update is ignored",
       "*** Move to: c\n*** Add File: b\n*** Move to: d\n*** Delete File: e\n*** Move to: f\n", {"e"}, {"b"}},
      {"move after the update was closed", "*** Update File: a\n*** End Patch\n*** Move to: c\n", {"a"}, {"a"}},
      {"empty move clears the destination for good",
       "*** Update File: a\n*** Move to: \n*** Move to: c\n*** End Patch\n", {"a"}, {}},
      {"empty add path is still an entry", "*** Begin Patch\n*** Add File: \n+x\n*** End Patch\n", {}, {""}},
      {"empty update path opens nothing", "*** Update File: \t\n*** Move to: c\n", {""}, {}},
      {"carriage returns are trimmed from paths",
       "*** Begin Patch\r\n*** Update File: dir\\a.txt\r\n@@\r\n-x\r\n+y\r\n*** Add File: b.txt\r\n+z\r\n"
       "*** End Patch\r\n",
       {"dir\\a.txt"}, {"dir\\a.txt", "b.txt"}},
      {"headers need exact case and the space",
       "*** add file: b\n*** Add File:b\n*** UPDATE FILE: a\n*** Delete file: c\n", {}, {}},
      {"leading space makes an ordinary line", " *** Add File: b\n\t*** Delete File: c\n+*** Add File: d\n", {}, {}},
      {"repeated updates repeat", "*** Update File: a\n@@\n*** Update File: a\n@@\n", {"a", "a"}, {"a", "a"}},
      {"second envelope continues the first",
       "*** Begin Patch\n*** Add File: a\n*** End Patch\n*** Begin Patch\n*** Delete File: b\n"
       "*** Update File: c\n*** Move to: d\n*** End Patch\n",
       {"b", "c"}, {"a", "d"}},
      {"paths trimmed of Unicode space, inner space kept", "*** Add File: \xC2\xA0 my dir/a b.txt \t\xE3\x80\x80\n",
       {}, {"my dir/a b.txt"}},
      {"other *** lines are hunk lines", "*** Update File: a\n***\n*** End of File\n*** Begin Patch extra\n", {"a"},
       {"a"}},
      {"no header", "just some text\nwith lines\n", {}, {}},
      {"empty text", "", {}, {}},
  };
  for (const auto& row : kRows) {
    // All rows share the same two expectations, so without the row's name in the trace a failure
    // would not tell which text caused it.
    SCOPED_TRACE(row.name);
    const PatchLists got = patchPaths(row.text);
    // Vector equality checks order and repeats as well as content. "repeated updates repeat"
    // therefore expects {a, a} on both sides; removing duplicates is a separate step, tested
    // below.
    EXPECT_EQ(got.before, row.before);
    EXPECT_EQ(got.after, row.after);
  }
}

// The two lists between them hold a repeat within one list, a repeat across lists, empty strings
// at an inner and at a last position, and a pair that differs only in case.
TEST(DedupePathsTest, KeepsFirstOccurrenceAndDropsEmpty) {
  const Paths_ after = {"b", "", "a", "b"};
  const Paths_ before = {"A", "a", "c", ""};
  // From after come b and a, with "" and the second b dropped. From before, A is new because case
  // counts, a was already seen, c is new and "" is dropped. The extra parentheses keep the
  // preprocessor from splitting the braced list at its commas.
  EXPECT_EQ(dedupePaths({after, before}), (Paths_{"b", "a", "A", "c"}));
  // Swapping the lists keeps the same four paths but puts those of before first: A, a and c, then
  // only b is new from after. Attribution relies on this, as it passes the after side first to
  // have the new paths lead.
  EXPECT_EQ(dedupePaths({before, after}), (Paths_{"A", "a", "c", "b"}));
  // With no lists at all the result is simply empty.
  EXPECT_EQ(dedupePaths({}), Paths_{});
}

TEST(NamesOpenCodeToolTest, MatchesToolKeyValueBytesAtAnyDepth) {
  // The quotes belong to the searched value. They are what keeps "editor" from matching, since its
  // bytes go on where the closing quote is expected.
  static constexpr std::string_view kEdit[] = {"\"edit\""};
  static const struct {
    std::string_view payload;
    bool want;
  } kRows[] = {
      {R"({"payload":{"tool":"edit"}})", true},
      {"{\"tool\" :\r\n\t \"edit\"}", true},
      {R"({"tool":"bash","args":{"tool":"edit"}})", true},
      {R"({"name":"tool","tool":"edit"})", true},  // the first occurrence is no key; the search goes on
      {R"({"name":"tool","x":"edit"})", false},
      {R"({"tool":"editor"})", false},
      {R"({"tool":"Edit"})", false},
      {R"({"Tool":"edit"})", false},
      {R"({"tool":"\u0065dit"})", false},
      {R"({"tool": )", false},
      {R"("tool")", false},
      {"", false},
  };
  for (const auto& row : kRows) {
    // The payload itself serves as the label, as these rows have no name.
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(namesOpenCodeTool(row.payload, kEdit), row.want);
  }
}

// A codex patch that adds a.txt and then updates b.txt.
constexpr std::string_view kCodexAddUpdate =
    R"({"tool_name":"apply_patch","tool_input":{"command":"*** Begin Patch\n*** Add File: a.txt\n+hi\n*** Update File: b.txt\n@@\n-x\n+y\n*** End Patch\n"}})";
// An update with a move: before holds b.txt and after holds c.txt. Attribution lists after first,
// so it is {c.txt, b.txt}. The text stops right behind the end marker without a line break, so
// this payload also exercises a last line that is closed by the end of the text.
constexpr std::string_view kCodexMove =
    R"({"tool_name":"apply_patch","tool_input":{"command":"*** Begin Patch\n*** Update File: b.txt\n*** Move to: c.txt\n@@\n*** End Patch"}})";
// Here the patch sits under "input" where codex uses "command", and the additional "explanation"
// member has to be ignored. The add puts a.txt in after and the update puts b.txt on both sides,
// so the event before the call reads {b.txt} and the one after it reads {a.txt, b.txt}.
constexpr std::string_view kVSCodeAddUpdate =
    R"({"tool_name":"apply_patch","tool_input":{"input":"*** Begin Patch\n*** Add File: a.txt\n+hi\n*** Update File: b.txt\n*** End Patch\n","explanation":"x"}})";
// In this form toolArgs is the patch text itself. The delete and the update give before {d.txt,
// b.txt}, and the move gives after {c.txt}. Attribution joins them as {c.txt, d.txt, b.txt}. The
// same patch is repeated in the next two payloads in other wrappings, so their expected lists are
// the same.
constexpr std::string_view kCopilotPatch =
    R"({"toolName":"apply_patch","toolArgs":"*** Begin Patch\n*** Delete File: d.txt\n*** Update File: b.txt\n*** Move to: c.txt\n*** End Patch\n"})";
// The freeform tool's patch as a JSON string of {"input": patch}.
constexpr std::string_view kCopilotPatchInput =
    R"({"sessionId":"s","timestamp":1704614600000,"cwd":"/w","toolName":"apply_patch","toolArgs":"{\"input\":\"*** Begin Patch\\n*** Delete File: d.txt\\n*** Update File: b.txt\\n*** Move to: c.txt\\n*** End Patch\\n\"}"})";
// The form a PascalCase event name selects; tool_input is an object.
constexpr std::string_view kCopilotPascalPatch =
    R"({"hook_event_name":"PreToolUse","session_id":"s","timestamp":"2026-01-07T08:03:20.000Z","cwd":"/w","tool_name":"apply_patch","tool_input":{"input":"*** Begin Patch\n*** Delete File: d.txt\n*** Update File: b.txt\n*** Move to: c.txt\n*** End Patch\n"}})";
constexpr std::string_view kOpenCodePatch =
    R"({"payload":{"tool":"patch","status":"completed","input":{"patchText":"*** Begin Patch\n*** Add File: a.txt\n*** Update File: b.txt\n*** End Patch"}}})";
// The envelope as the plugin sends it, with the argument names of current opencode tools.
constexpr std::string_view kOpenCodeApplyPatch =
    R"({"cwd":"/w","payload":{"tool":"apply_patch","sessionID":"s","callID":"c","status":"completed","input":{"patchText":"*** Begin Patch\n*** Delete File: d.txt\n*** Update File: b.txt\n*** Move to: c.txt\n@@\n-x\n+y\n*** End Patch"},"title":"","output":"ok","metadata":{}}})";
// The status "error" matters only at the after event: attribution still names both files, but
// nothing is to be read. At the before event the same payload still expects b.txt to be read. The
// envelope markers are left out, so the update is closed by the end of the text.
constexpr std::string_view kOpenCodePatchFailed =
    R"({"payload":{"tool":"patch","status":"error","input":{"patchText":"*** Add File: a.txt\n*** Update File: b.txt\n"}}})";

// Runs each payload through the full dispatch. Many rows come in near pairs that differ in one
// detail, such as the case of an event name, the type of a member or the status of a call, so that
// a failing row points at the rule it breaks. When a tool or event is added to the tables in
// attribution.cpp, a row for each of its events belongs here, together with one for a tool that
// must be left alone.
TEST(PathsTest, PerAgentAndEvent) {
  static const struct {
    // tool and event are compared exactly: "PreToolUse" finds nothing for cursor but selects
    // another payload form for copilot. Member names inside the payload are matched without regard
    // to case, as the claude-code row with "TOOL_INPUT" shows.
    std::string_view name, tool, event, payload;
    // The two lists are expected separately because they follow different rules. Attribution comes
    // without empty or repeated paths, while a patch's read list is left as parsed, which is why
    // "codex empty add path" expects {} for the first and {""} for the second.
    Paths_ attribution, read;
  } kRows[] = {
      // claude-code: in-band attribution only, nothing read.
      {"claude Write file_path", "claude-code", "PostToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":"C:\\src\\a.go","content":"x"}})", {"C:\\src\\a.go"}, {}},
      {"claude Edit filePath", "claude-code", "PostToolUse", R"({"tool_name":"Edit","tool_input":{"filePath":"a.go"}})",
       {"a.go"}, {}},
      {"claude NotebookEdit", "claude-code", "PostToolUse",
       R"({"tool_name":"NotebookEdit","tool_input":{"notebook_path":"n.ipynb"}})", {"n.ipynb"}, {}},
      {"claude first non-empty of the three", "claude-code", "PostToolUse",
       R"({"tool_name":"MultiEdit","tool_input":{"notebook_path":"n","filePath":"f","file_path":""}})", {"f"}, {}},
      {"claude response as JSON string of JSON", "claude-code", "PostToolUse",
       R"({"tool_name":"Edit","tool_input":{"old_string":"a"},"tool_response":" {\"filePath\":\"r.go\"}\n"})",
       {"r.go"}, {}},
      {"claude response wrapper", "claude-code", "PostToolUse",
       R"({"tool_name":"Write","tool_input":{},"tool_response":{"type":"create","file":{"file_path":"w.go"}}})",
       {"w.go"}, {}},
      {"claude response string of a wrapper", "claude-code", "PostToolUse",
       R"({"tool_name":"Write","tool_input":null,"tool_response":"{\"file\":{\"notebook_path\":\"n.ipynb\"}}"})",
       {"n.ipynb"}, {}},
      {"claude response string of a plain word", "claude-code", "PostToolUse",
       R"({"tool_name":"Edit","tool_input":{},"tool_response":"done"})", {}, {}},
      {"claude response unwrapped once only", "claude-code", "PostToolUse",
       R"({"tool_name":"Edit","tool_input":{},"tool_response":"\"{\\\"filePath\\\":\\\"r.go\\\"}\""})", {}, {}},
      {"claude input path wins over response", "claude-code", "PostToolUse",
       R"({"tool_name":"Edit","tool_input":{"file_path":"in.go"},"tool_response":{"filePath":"out.go"}})", {"in.go"},
       {}},
      {"claude response string of broken JSON", "claude-code", "PostToolUse",
       R"({"tool_name":"Edit","tool_input":{},"tool_response":"{\"filePath\":"})", {}, {}},
      {"claude Read", "claude-code", "PostToolUse", R"({"tool_name":"Read","tool_input":{"file_path":"a.go"}})", {},
       {}},
      {"claude PreToolUse", "claude-code", "PreToolUse", R"({"tool_name":"Write","tool_input":{"file_path":"a.go"}})",
       {}, {}},
      {"claude tool name in other case", "claude-code", "PostToolUse",
       R"({"tool_name":"write","tool_input":{"file_path":"a.go"}})", {}, {}},
      {"claude member names matched case-insensitively", "claude-code", "PostToolUse",
       R"({"Tool_Name":"Write","TOOL_INPUT":{"FilePath":"a.go"}})", {"a.go"}, {}},
      {"claude later duplicate member wins", "claude-code", "PostToolUse",
       R"({"tool_name":"Read","tool_input":{"file_path":"a.go"},"tool_name":"Write"})", {"a.go"}, {}},
      {"claude tool_name a number", "claude-code", "PostToolUse", R"({"tool_name":7,"tool_input":{"file_path":"a"}})",
       {}, {}},
      {"claude file_path a number", "claude-code", "PostToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":1},"tool_response":{"filePath":"r"}})", {"r"}, {}},

      // cursor
      {"cursor preToolUse Write", "cursor", "preToolUse", R"({"tool_name":"Write","tool_input":{"file_path":"a.ts"}})",
       {"a.ts"}, {"a.ts"}},
      {"cursor postToolUse Edit", "cursor", "postToolUse", R"({"tool_name":"Edit","tool_input":{"file_path":"a.ts"}})",
       {"a.ts"}, {"a.ts"}},
      {"cursor postToolUse Create", "cursor", "postToolUse",
       R"({"tool_name":"Create","tool_input":{"file_path":"n.ts"}})", {"n.ts"}, {"n.ts"}},
      {"cursor preToolUse MultiEdit", "cursor", "preToolUse",
       R"({"tool_name":"MultiEdit","tool_input":{"file_path":"m.ts"}})", {"m.ts"}, {"m.ts"}},
      {"cursor postToolUse Delete", "cursor", "postToolUse",
       R"({"tool_name":"Delete","tool_input":{"file_path":"d.ts"}})", {"d.ts"}, {}},
      {"cursor preToolUse Delete", "cursor", "preToolUse", R"({"tool_name":"Delete","tool_input":{"file_path":"d.ts"}})",
       {}, {}},
      {"cursor event in other case", "cursor", "PreToolUse", R"({"tool_name":"Write","tool_input":{"file_path":"a"}})",
       {}, {}},
      {"cursor Read", "cursor", "postToolUse", R"({"tool_name":"Read","tool_input":{"file_path":"a"}})", {}, {}},
      {"cursor without tool_input", "cursor", "postToolUse", R"({"tool_name":"Write","file_path":"a"})", {}, {}},
      {"cursor tool_input null", "cursor", "postToolUse", R"({"tool_name":"Write","tool_input":null})", {}, {}},
      {"cursor tool_input a list", "cursor", "postToolUse", R"({"tool_name":"Write","tool_input":["a"]})", {}, {}},
      {"cursor file_path a number", "cursor", "postToolUse", R"({"tool_name":"Write","tool_input":{"file_path":3}})",
       {}, {}},
      {"cursor afterFileEdit", "cursor", "afterFileEdit",
       R"({"conversation_id":"c","generation_id":"g","hook_event_name":"afterFileEdit","workspace_roots":["/w"],"file_path":"/w/a.ts","edits":[{"old_string":"x","new_string":"y"}]})",
       {"/w/a.ts"}, {"/w/a.ts"}},
      {"cursor afterFileEdit file_path a number", "cursor", "afterFileEdit", R"({"file_path":3,"edits":[]})", {}, {}},
      {"BOM and blank lines", "cursor", "postToolUse",
       "\xEF\xBB\xBF\r\n\n  {\"tool_name\":\"Write\",\"tool_input\":{\"file_path\":\"a.ts\"}}\n\n", {"a.ts"}, {"a.ts"}},
      {"not JSON", "cursor", "postToolUse", "tool_name Write file_path a.ts", {}, {}},
      {"trailing text after the value", "cursor", "postToolUse",
       R"({"tool_name":"Write","tool_input":{"file_path":"a"}} {})", {}, {}},

      // codex
      {"codex add and update after", "codex", "PostToolUse", kCodexAddUpdate, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"codex add and update before", "codex", "PreToolUse", kCodexAddUpdate, {"a.txt", "b.txt"}, {"b.txt"}},
      {"codex move after", "codex", "PostToolUse", kCodexMove, {"c.txt", "b.txt"}, {"c.txt"}},
      {"codex move before", "codex", "PreToolUse", kCodexMove, {"c.txt", "b.txt"}, {"b.txt"}},
      // The empty entry counts as a patch found, so no later claim runs; consumers skip the "".
      {"codex empty add path", "codex", "PostToolUse",
       R"({"tool_name":"apply_patch","tool_input":{"command":"*** Begin Patch\n*** Add File: \n*** End Patch"}})", {},
       {""}},
      {"codex other tool", "codex", "PostToolUse",
       R"({"tool_name":"shell","tool_input":{"command":"*** Add File: a.txt\n"}})", {}, {}},
      {"codex command not a string", "codex", "PostToolUse",
       R"({"tool_name":"apply_patch","tool_input":{"command":["apply_patch","*** Add File: a\n"]}})", {}, {}},
      {"codex tool_input a string", "codex", "PostToolUse",
       R"({"tool_name":"apply_patch","tool_input":"*** Add File: a\n"})", {}, {}},

      // vscode
      {"vscode apply_patch before", "vscode", "PreToolUse", kVSCodeAddUpdate, {"a.txt", "b.txt"}, {"b.txt"}},
      {"vscode apply_patch after", "vscode", "PostToolUse", kVSCodeAddUpdate, {"a.txt", "b.txt"}, {"a.txt", "b.txt"}},
      {"vscode apply_patch input not a string", "vscode", "PostToolUse",
       R"({"tool_name":"apply_patch","tool_input":{"input":5}})", {}, {}},
      {"vscode replace before", "vscode", "PreToolUse",
       R"({"tool_name":"replace_string_in_file","tool_input":{"filePath":"/w/a.py","oldString":"x"}})", {"/w/a.py"},
       {"/w/a.py"}},
      {"vscode insert after", "vscode", "PostToolUse",
       R"({"tool_name":"insert_edit_into_file","tool_input":{"filePath":"a.py"}})", {"a.py"}, {"a.py"}},
      {"vscode notebook, member case folded", "vscode", "PostToolUse",
       R"({"tool_name":"edit_notebook_file","tool_input":{"filepath":"n.ipynb"}})", {"n.ipynb"}, {"n.ipynb"}},
      {"vscode multi replace deduplicated", "vscode", "PreToolUse",
       R"({"tool_name":"multi_replace_string_in_file","tool_input":{"replacements":[{"filePath":"a"},{"filePath":"b"},{"filePath":"a"},{},null]}})",
       {"a", "b"}, {"a", "b"}},
      {"vscode multi replace entry not an object", "vscode", "PostToolUse",
       R"({"tool_name":"multi_replace_string_in_file","tool_input":{"replacements":["a"]}})", {}, {}},
      {"vscode create_file after", "vscode", "PostToolUse",
       R"({"tool_name":"create_file","tool_input":{"filePath":"new.py","content":""}})", {"new.py"}, {"new.py"}},
      {"vscode create_file before", "vscode", "PreToolUse",
       R"({"tool_name":"create_file","tool_input":{"filePath":"new.py"}})", {}, {}},
      {"vscode other tool", "vscode", "PostToolUse", R"({"tool_name":"read_file","tool_input":{"filePath":"a"}})", {},
       {}},

      // copilot
      {"copilot apply_patch before", "copilot", "preToolUse", kCopilotPatch, {"c.txt", "d.txt", "b.txt"},
       {"d.txt", "b.txt"}},
      {"copilot apply_patch after", "copilot", "postToolUse", kCopilotPatch, {"c.txt", "d.txt", "b.txt"}, {"c.txt"}},
      {"copilot edit, toolArgs object", "copilot", "preToolUse",
       R"({"toolName":"edit","toolArgs":{"path":"/r/a.c","old_str":"x"}})", {"/r/a.c"}, {"/r/a.c"}},
      {"copilot edit, toolArgs JSON string", "copilot", "postToolUse",
       R"({"toolName":"edit","toolArgs":" {\"path\":\"/r/a.c\"} "})", {"/r/a.c"}, {"/r/a.c"}},
      {"copilot create attributed only", "copilot", "postToolUse",
       R"({"toolName":"create","toolArgs":{"path":"n.c","file_text":""}})", {"n.c"}, {}},
      {"copilot create before", "copilot", "preToolUse", R"({"toolName":"create","toolArgs":"{\"path\":\"n.c\"}"})",
       {"n.c"}, {}},
      {"copilot toolArgs text not JSON", "copilot", "preToolUse", R"({"toolName":"edit","toolArgs":"path=a.c"})", {},
       {}},
      {"copilot path a number", "copilot", "preToolUse", R"({"toolName":"edit","toolArgs":{"path":1}})", {}, {}},
      {"copilot tool name in other case", "copilot", "preToolUse", R"({"toolName":"Edit","toolArgs":{"path":"a"}})",
       {}, {}},
      {"copilot toolName a number", "copilot", "preToolUse", R"({"toolName":1,"toolArgs":{"path":"a"}})", {}, {}},

      {"copilot apply_patch input before", "copilot", "preToolUse", kCopilotPatchInput, {"c.txt", "d.txt", "b.txt"},
       {"d.txt", "b.txt"}},
      {"copilot apply_patch input after", "copilot", "postToolUse", kCopilotPatchInput, {"c.txt", "d.txt", "b.txt"},
       {"c.txt"}},
      {"copilot apply_patch input not a string", "copilot", "preToolUse",
       R"({"toolName":"apply_patch","toolArgs":{"input":["*** Add File: a\n"]}})", {}, {}},

      // copilot, the VS Code compatible form of PascalCase events
      {"copilot PascalCase apply_patch before", "copilot", "PreToolUse", kCopilotPascalPatch,
       {"c.txt", "d.txt", "b.txt"}, {"d.txt", "b.txt"}},
      {"copilot PascalCase apply_patch after, raw patch", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","session_id":"s","cwd":"/w","tool_name":"apply_patch","tool_input":"*** Begin Patch\n*** Add File: a.txt\n+x\n*** End Patch\n","tool_result":{"result_type":"success","text_result_for_llm":"Done"}})",
       {"a.txt"}, {"a.txt"}},
      {"copilot PascalCase edit", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","timestamp":"2026-01-07T08:03:20.000Z","cwd":"/r","tool_name":"edit","tool_input":{"path":"/r/a.c","old_str":"x","new_str":"y"}})",
       {"/r/a.c"}, {"/r/a.c"}},
      {"copilot PascalCase Claude's Edit", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","session_id":"s","timestamp":"2026-01-07T08:03:21.000Z","cwd":"/r","tool_name":"Edit","tool_input":{"path":"/r/a.c","old_str":"x","new_str":"y"},"tool_result":{"result_type":"success","text_result_for_llm":"File /r/a.c updated"}})",
       {"/r/a.c"}, {"/r/a.c"}},
      {"copilot PascalCase create", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","session_id":"s","cwd":"/r","tool_name":"create","tool_input":{"path":"n.c","file_text":""},"tool_result":{"result_type":"success","text_result_for_llm":"Created"}})",
       {"n.c"}, {}},
      {"copilot PascalCase Claude's Write", "copilot", "PreToolUse",
       R"({"hook_event_name":"PreToolUse","session_id":"s","cwd":"/r","tool_name":"Write","tool_input":{"path":"n.c","file_text":""}})",
       {"n.c"}, {}},
      {"copilot PascalCase Claude's Read", "copilot", "PostToolUse",
       R"({"hook_event_name":"PostToolUse","session_id":"s","cwd":"/r","tool_name":"Read","tool_input":{"path":"a.c"},"tool_result":{"result_type":"success","text_result_for_llm":"x"}})",
       {}, {}},
      {"copilot camelCase members under a PascalCase event", "copilot", "PreToolUse",
       R"({"toolName":"edit","toolArgs":{"path":"a.c"}})", {}, {}},
      {"copilot PascalCase members under a camelCase event", "copilot", "preToolUse",
       R"({"tool_name":"edit","tool_input":{"path":"a.c"}})", {}, {}},

      // opencode
      {"opencode patch before", "opencode", "tool.execute.before", kOpenCodePatch, {"a.txt", "b.txt"}, {"b.txt"}},
      {"opencode patch after", "opencode", "tool.execute.after", kOpenCodePatch, {"a.txt", "b.txt"},
       {"a.txt", "b.txt"}},
      {"opencode failed patch after", "opencode", "tool.execute.after", kOpenCodePatchFailed, {"a.txt", "b.txt"}, {}},
      {"opencode failed patch before", "opencode", "tool.execute.before", kOpenCodePatchFailed, {"a.txt", "b.txt"},
       {"b.txt"}},
      {"opencode write before", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"write","input":{"path":"w.ts"}}})", {"w.ts"}, {"w.ts"}},
      {"opencode edit before", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"edit","input":{"path":"e.ts"}}})", {"e.ts"}, {"e.ts"}},
      {"opencode write after", "opencode", "tool.execute.after",
       R"({"payload":{"tool":"write","status":"completed","input":{"path":"w.ts"}}})", {"w.ts"}, {"w.ts"}},
      {"opencode failed write after", "opencode", "tool.execute.after",
       R"({"payload":{"tool":"write","status":"error","input":{"path":"w.ts"}}})", {"w.ts"}, {}},
      {"opencode edit after", "opencode", "tool.execute.after",
       R"({"payload":{"tool":"edit","status":"completed","input":{"path":"e.ts"}}})", {"e.ts"}, {}},
      {"opencode bash", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"bash","input":{"command":"rm x","path":"x"}}})", {}, {}},
      {"opencode escaped tool name", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"\u0065dit","input":{"path":"e.ts"}}})", {}, {}},
      {"opencode tool name in other case", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"Edit","input":{"path":"e.ts"}}})", {}, {}},
      {"opencode spacing around the colon", "opencode", "tool.execute.after",
       "{\"payload\":{\"tool\"\t:\n \"write\",\"input\":{\"path\":\"w.ts\"}}}", {"w.ts"}, {"w.ts"}},
      {"opencode check passed by a nested key only", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"bash","input":{"command":"x","meta":{"tool":"edit"},"path":"x"}}})", {}, {}},
      {"opencode path a number", "opencode", "tool.execute.before", R"({"payload":{"tool":"edit","input":{"path":2}}})",
       {}, {}},
      {"opencode BOM", "opencode", "tool.execute.before",
       "\xEF\xBB\xBF {\"payload\":{\"tool\":\"edit\",\"input\":{\"path\":\"e.ts\"}}}", {"e.ts"}, {"e.ts"}},
      {"opencode apply_patch before", "opencode", "tool.execute.before", kOpenCodeApplyPatch,
       {"c.txt", "d.txt", "b.txt"}, {"d.txt", "b.txt"}},
      {"opencode apply_patch after", "opencode", "tool.execute.after", kOpenCodeApplyPatch,
       {"c.txt", "d.txt", "b.txt"}, {"c.txt"}},
      {"opencode failed apply_patch after", "opencode", "tool.execute.after",
       R"({"cwd":"/w","payload":{"tool":"apply_patch","status":"error","input":{"patchText":"*** Add File: a.txt\n"}}})",
       {"a.txt"}, {}},
      {"opencode edit filePath before", "opencode", "tool.execute.before",
       R"({"event":"tool.execute.before","cwd":"/w","payload":{"tool":"edit","sessionID":"s","callID":"c","status":"running","input":{"filePath":"/w/e.ts","oldString":"a","newString":"b","replaceAll":false}}})",
       {"/w/e.ts"}, {"/w/e.ts"}},
      {"opencode edit filePath after", "opencode", "tool.execute.after",
       R"({"event":"tool.execute.after","cwd":"/w","payload":{"tool":"edit","sessionID":"s","callID":"c","status":"completed","input":{"filePath":"/w/e.ts","oldString":"a","newString":"b"},"title":"e.ts","output":"","metadata":{"diff":""}}})",
       {"/w/e.ts"}, {}},
      {"opencode write filePath after", "opencode", "tool.execute.after",
       R"({"event":"tool.execute.after","cwd":"/w","payload":{"tool":"write","sessionID":"s","callID":"c","status":"completed","input":{"filePath":"/w/w.ts","content":"x"},"title":"w.ts","output":"","metadata":{}}})",
       {"/w/w.ts"}, {"/w/w.ts"}},
      {"opencode path wins over filePath", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"write","input":{"filePath":"f.ts","path":"p.ts"}}})", {"p.ts"}, {"p.ts"}},
      {"opencode filePath of another type is skipped", "opencode", "tool.execute.before",
       R"({"payload":{"tool":"write","input":{"path":"p.ts","filePath":3}}})", {"p.ts"}, {"p.ts"}},
      {"opencode other event", "opencode", "session.idle", R"({"payload":{"tool":"edit","input":{"path":"e.ts"}}})", {},
       {}},

      {"unknown agent", "gemini", "PostToolUse", R"({"tool_name":"Write","tool_input":{"file_path":"a"}})", {}, {}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const PathLists got = Paths(row.tool, row.event, row.payload);
    // Order counts here: for patches the after side leads, so a moved file's new path stands
    // before its old one.
    EXPECT_EQ(got.attribution, row.attribution);
    EXPECT_EQ(got.read, row.read);
    // Outside opencode, Paths is exactly its two public halves.
    if (row.tool != "opencode") {
      // Not a mere repeat of the check above for codex: Paths has its own branch for a codex patch
      // and does not call AttributionPaths there, so this line keeps the two routes in agreement.
      EXPECT_EQ(AttributionPaths(row.tool, row.event, row.payload), row.attribution);
    }
  }
}

// The thirteen rows that want true are the thirteen entries of the extractor table, so an entry
// added there needs a row here. The false rows hold near misses: claude-code, which is attributed
// but never read; cursor with the PascalCase event that copilot accepts; an agent name in the
// wrong case; and empty strings.
TEST(ForTest, ExtractorExistsOnlyForReadingPairs) {
  static const struct {
    std::string_view tool, event;
    bool want;
  } kRows[] = {
      {"codex", "PreToolUse", true},           {"codex", "PostToolUse", true},
      {"cursor", "preToolUse", true},          {"cursor", "postToolUse", true},
      {"cursor", "afterFileEdit", true},
      {"vscode", "PreToolUse", true},          {"vscode", "PostToolUse", true},
      {"copilot", "preToolUse", true},         {"copilot", "postToolUse", true},
      {"opencode", "tool.execute.before", true}, {"opencode", "tool.execute.after", true},
      {"claude-code", "PostToolUse", false},   {"claude-code", "PreToolUse", false},
      {"cursor", "PreToolUse", false},         {"copilot", "PreToolUse", true},
      {"copilot", "PostToolUse", true},        {"copilot", "pretooluse", false},
      {"cursor", "beforeShellExecution", false}, {"opencode", "tool.execute", false},
      {"Codex", "PreToolUse", false},          {"", "", false},
  };
  for (const auto& row : kRows) {
    // A string_view cannot be joined with + here, so both parts are turned into strings first. The
    // pair is the row's only label.
    SCOPED_TRACE(std::string(row.tool) + " " + std::string(row.event));
    // Checks only that an extractor is present, not which one it is. A row wired to the wrong
    // function would show up in the read lists of PathsTest.
    EXPECT_EQ(For(row.tool, row.event) != nullptr, row.want);
  }
  // An extractor that finds nothing still exists.
  const Extractor codex = For("codex", "PreToolUse");
  // An ASSERT, because the next line calls through the pointer and a null one would crash the test
  // program instead of failing the test.
  ASSERT_NE(codex, nullptr);
  // An object without members decodes to an empty tool name, which is not "apply_patch", so the
  // extractor returns an empty list. Callers thus have to tell this result from a missing
  // extractor, after which other sources may still be tried.
  EXPECT_EQ(codex("{}"), Paths_{});
}

// One payload is used throughout, so the agent name alone decides the outcome.
TEST(InBandEditPathsTest, OnlyClaudeCodeAfterItsTool) {
  // A well-formed Write call whose path sits directly in tool_input, so the fallback to the tool's
  // response plays no part.
  constexpr std::string_view kWrite = R"({"tool_name":"Write","tool_input":{"file_path":"a.go"}})";
  // The one accepted pair: the tool name is among the claude-code edit tools and file_path is not
  // empty, which gives a list of one.
  EXPECT_EQ(InBandEditPaths("claude-code", "PostToolUse", kWrite), Paths_{"a.go"});
  // Other agents with the same payload shape are not in-band.
  EXPECT_EQ(InBandEditPaths("cursor", "PostToolUse", kWrite), Paths_{});
  // codex uses this very event name as well, so the agent has to be checked and not just the
  // event.
  EXPECT_EQ(InBandEditPaths("codex", "PostToolUse", kWrite), Paths_{});
}

}  // namespace
}  // namespace velmor::diskkeys
