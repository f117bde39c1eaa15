/*
 * Turns a coding agent's hook payload into two path lists: the files a tool call is credited with,
 * and the files to read at that event. Small field tables decode each agent's JSON into local
 * structs, and one line scanner splits patch text into before and after paths. Constant tables map
 * an agent and event to a patch wrapper or an extractor. Attribution asks the patch wrapper first,
 * then the agent-specific claims, then the extractor, and last the claude-code fallback. Nothing
 * is kept between calls, and a payload that does not decode gives empty lists instead of an error.
 */
#include <algorithm>
#include <array>
#include <unordered_set>

#include "internal/diskkeys/diskkeys.h"
#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/json/reader.h"
#include "internal/utf8/utf8.h"

namespace velmor::diskkeys {
namespace {

// The generic tool call of claude-code, cursor and vscode. Raw members point into the payload.
struct ToolCall {
  std::string tool_name;
  std::optional<std::string_view> tool_input;  // set whenever the key occurs, "null" included
  std::string_view tool_response;
};

constexpr std::array<json::Field<ToolCall>, 3> kToolCallFields = {{
    json::StringField<ToolCall, &ToolCall::tool_name>("tool_name"),
    {"tool_input",
     [](json::Value& v, ToolCall& o) -> errors::Status {
       // ReadRaw fills a plain view, so the optional is set only after the read succeeded.
       std::string_view raw;
       if (auto s = v.ReadRaw(raw); !s) return s;
       o.tool_input = raw;
       return {};
     }},
    {"tool_response", [](json::Value& v, ToolCall& o) { return v.ReadRaw(o.tool_response); }},
}};

// The views in the result point into the caller's payload, since StripBom only narrows the view;
// the payload must outlive the ToolCall.
std::optional<ToolCall> DecodeToolCall(std::string_view payload) {
  ToolCall call;
  if (!DecodeInto<ToolCall>(StripBom(payload), call, kToolCallFields)) return std::nullopt;
  return call;
}

// ---- patch envelope ----

constexpr std::string_view kAddFile = "*** Add File: ";
constexpr std::string_view kDeleteFile = "*** Delete File: ";
constexpr std::string_view kUpdateFile = "*** Update File: ";
constexpr std::string_view kMoveTo = "*** Move to: ";
// Both envelope markers are compared with the whole line, unlike the prefixes above, so "*** Begin
// Patch extra" is an ordinary line.
constexpr std::string_view kBeginPatch = "*** Begin Patch";
constexpr std::string_view kEndPatch = "*** End Patch";

// The line must already start with prefix, because substr throws when the offset lies past the
// end. Trimming also drops the carriage return of CRLF text: "*** Add File: b.txt\r" gives
// "b.txt". A header with nothing after the prefix gives "".
std::string HeaderPath(std::string_view line, std::string_view prefix) {
  return std::string(utf8::TrimSpace(line.substr(prefix.size())));
}

struct PatchInput {
  std::string input;
};

constexpr std::array<json::Field<PatchInput>, 1> kPatchInputFields = {{
    json::StringField<PatchInput, &PatchInput::input>("input"),
}};

// ---- codex ----

struct CodexInput {
  std::string command;
};

struct CodexCall {
  std::string tool_name;
  CodexInput tool_input;
};

constexpr std::array<json::Field<CodexInput>, 1> kCodexInputFields = {{
    json::StringField<CodexInput, &CodexInput::command>("command"),
}};

constexpr std::array<json::Field<CodexCall>, 2> kCodexCallFields = {{
    json::StringField<CodexCall, &CodexCall::tool_name>("tool_name"),
    {"tool_input",
     [](json::Value& v, CodexCall& o) { return json::ReadFields<CodexInput>(v, o.tool_input, kCodexInputFields); }},
}};

// ---- cursor ----

struct CursorInput {
  std::string file_path;
};

constexpr std::array<json::Field<CursorInput>, 1> kCursorInputFields = {{
    json::StringField<CursorInput, &CursorInput::file_path>("file_path"),
}};

// A deletion is attributed, but its file is never read.
constexpr std::array<std::string_view, 4> kCursorReadTools = {"Edit", "Write", "Create", "MultiEdit"};
// Used for attribution at postToolUse only. At preToolUse a Delete meets kCursorReadTools instead
// and yields no path at all.
constexpr std::array<std::string_view, 5> kCursorEditTools = {"Edit", "Write", "Create", "Delete", "MultiEdit"};

// Keeps "not this agent's edit" apart from "an edit without a path": nullopt lets AttributionPaths
// go on to its next source, while an engaged but empty list ends the search there.
std::optional<PathList> CursorFilePath(std::string_view payload, std::span<const std::string_view> tools) {
  const std::optional<ToolCall> call = DecodeToolCall(payload);
  if (!call || !call->tool_input || !IsOneOf(call->tool_name, tools)) return std::nullopt;
  CursorInput input;
  if (!DecodeInto<CursorInput>(*call->tool_input, input, kCursorInputFields)) return std::nullopt;
  return Single(std::move(input.file_path));
}

std::optional<PathList> CursorPostToolUsePaths(std::string_view tool, std::string_view event,
                                               std::string_view payload) {
  if (tool != "cursor" || event != "postToolUse") return std::nullopt;
  return CursorFilePath(payload, kCursorEditTools);
}

// ---- vscode ----

struct VSCodeFileInput {
  std::string file_path;
};

struct VSCodeMultiReplaceInput {
  PathList file_paths;
};

constexpr std::array<json::Field<VSCodeFileInput>, 1> kVSCodeFileFields = {{
    json::StringField<VSCodeFileInput, &VSCodeFileInput::file_path>("filePath"),
}};

constexpr std::array<json::Field<VSCodeMultiReplaceInput>, 1> kVSCodeMultiReplaceFields = {{
    {"replacements",
     [](json::Value& v, VSCodeMultiReplaceInput& o) -> errors::Status {
       // A null leaves the list as it is, so it must be tested before the clear below.
       if (v.GetType() == json::Type::kNull) return v.Skip();
       o.file_paths.clear();  // a repeated member replaces the earlier one
       return v.ReadArray([&](json::Value& element) {
         // A fresh object for each element: one without filePath then adds "", which DedupePaths
         // drops later, and does not inherit the path of the element before it.
         VSCodeFileInput replacement;
         if (auto s = json::ReadFields<VSCodeFileInput>(element, replacement, kVSCodeFileFields); !s) return s;
         o.file_paths.push_back(std::move(replacement.file_path));
         return errors::Status{};
       });
     }},
}};

constexpr std::string_view kMultiReplace = "multi_replace_string_in_file";
constexpr std::array<std::string_view, 4> kVSCodeEditTools = {"edit_notebook_file", "insert_edit_into_file",
                                                              "replace_string_in_file", kMultiReplace};

PathList VscodeFilePath(std::string_view input) {
  VSCodeFileInput file;
  if (!DecodeInto<VSCodeFileInput>(input, file, kVSCodeFileFields)) return {};
  return Single(std::move(file.file_path));
}

// Expects a name from kVSCodeEditTools. Only the multi-replace tool nests its paths in a list,
// which may name one file several times; the others carry a single filePath at the top of their
// input.
PathList VscodeReplacePaths(std::string_view name, std::string_view input) {
  if (name != kMultiReplace) return VscodeFilePath(input);
  VSCodeMultiReplaceInput multi;
  if (!DecodeInto<VSCodeMultiReplaceInput>(input, multi, kVSCodeMultiReplaceFields)) return {};
  return DedupePaths({multi.file_paths});
}

// Both vscode extractors: the edit tools read the same file at either event; before is the patch's
// before side, after its after side plus the file create_file made.
PathList VscodeRead(std::string_view payload, bool after) {
  const std::optional<ToolCall> call = DecodeToolCall(payload);
  if (!call) return {};
  const std::string_view input = call->tool_input.value_or("");
  if (call->tool_name == "apply_patch") {
    PatchLists patch = PatchPaths(PatchTextOf(input));
    return after ? std::move(patch.after) : std::move(patch.before);
  }
  if (IsOneOf(call->tool_name, kVSCodeEditTools)) return VscodeReplacePaths(call->tool_name, input);
  // Before the call the new file is not there to be read, so create_file counts only on the after
  // side.
  if (after && call->tool_name == "create_file") return VscodeFilePath(input);
  return {};
}

// ---- claude-code ----

struct FilePathRecord {
  std::string file_path;
  std::string camel_file_path;  // the same path spelled "filePath"
  std::string notebook_path;
};

constexpr std::array<json::Field<FilePathRecord>, 3> kFilePathFields = {{
    json::StringField<FilePathRecord, &FilePathRecord::file_path>("file_path"),
    json::StringField<FilePathRecord, &FilePathRecord::camel_file_path>("filePath"),
    json::StringField<FilePathRecord, &FilePathRecord::notebook_path>("notebook_path"),
}};

struct ResponseWrapper {
  std::string_view file;
};

constexpr std::array<json::Field<ResponseWrapper>, 1> kResponseWrapperFields = {{
    {"file", [](json::Value& v, ResponseWrapper& o) { return v.ReadRaw(o.file); }},
}};

constexpr std::array<std::string_view, 4> kClaudeEditTools = {"Write", "Edit", "MultiEdit", "NotebookEdit"};

// Precedence is fixed by the argument order, not by the order in the JSON:
// {"notebook_path":"n","filePath":"f","file_path":""} gives "f", as the empty file_path is passed
// over.
std::string JsonFilePath(std::string_view raw) {
  if (raw.empty()) return "";
  FilePathRecord record;
  if (!DecodeInto<FilePathRecord>(raw, record, kFilePathFields)) return "";
  return FirstNonEmpty({record.file_path, record.camel_file_path, record.notebook_path});
}

// A response that arrives as a JSON string holding JSON is unwrapped into storage; any other
// response is returned as it is.
std::string_view NormalizeResponse(std::string_view raw, std::string& storage) {
  const std::string_view trimmed = utf8::TrimSpace(raw);
  if (!trimmed.starts_with('"')) return raw;
  std::optional<std::string> text = DecodeJsonString(trimmed);
  if (!text) return raw;
  storage = std::move(*text);
  // The view is taken from storage after the move. A view of text would dangle once this function
  // returns.
  const std::string_view inner = utf8::TrimSpace(storage);
  // Only text that is itself a valid object or array replaces the response; a plain word such as
  // "done" or broken JSON falls back to raw. There is no loop, so a string nested inside a string
  // stays wrapped.
  if (!(inner.starts_with('{') || inner.starts_with('[')) || !json::Validate(inner)) return raw;
  return inner;
}

std::string ResponseEditPath(std::string_view raw) {
  // Must live as long as response, which may point into it.
  std::string storage;
  const std::string_view response = NormalizeResponse(raw, storage);
  // A path at the top of the response wins; the nested "file" object is consulted only when there
  // is none, as in {"file":{"notebook_path":"n.ipynb"}}.
  if (std::string path = JsonFilePath(response); !path.empty()) return path;
  ResponseWrapper wrapper;
  if (!DecodeInto<ResponseWrapper>(response, wrapper, kResponseWrapperFields)) return "";
  return JsonFilePath(wrapper.file);
}

// ---- claims and dispatch ----

using PatchWrapper = PatchLists (*)(std::string_view payload);

// Which wrapper finds the patch of an agent's patch tool, per agent and its two tool events.
struct PatchParserRow {
  std::string_view tool;
  std::string_view before_event;
  std::string_view after_event;
  PatchWrapper wrapper;
};

// Copilot has two rows because the spelling of its event selects a differently named payload form,
// and the comparison is case-sensitive. One wrapper serves both events of a row, as it returns
// both sides of the patch.
constexpr std::array<PatchParserRow, 5> kPatchParsers = {{
    {"codex", "PreToolUse", "PostToolUse", CodexPatchPaths},
    {"vscode", "PreToolUse", "PostToolUse", VscodePatchPaths},
    {"copilot", "preToolUse", "postToolUse", CopilotPatchPaths},
    {"copilot", "PreToolUse", "PostToolUse", CopilotPascalPatchPaths},
    {"opencode", kOpenCodeBefore, kOpenCodeAfter, OpencodePatchPaths},
}};

struct ExtractorRow {
  std::string_view tool;
  std::string_view event;
  Extractor extract;
};

// Lists the pairs for which files are read. claude-code has no row, so Paths leaves its read list
// empty and AttributionPaths reaches InBandEditPaths for it.
constexpr std::array<ExtractorRow, 13> kExtractors = {{
    {"codex", "PreToolUse", CodexApplyPatchBefore},
    {"codex", "PostToolUse", CodexApplyPatchAfter},
    {"cursor", "preToolUse", CursorEditToolPath},
    {"cursor", "postToolUse", CursorEditToolPath},
    {"cursor", "afterFileEdit", CursorAfterFileEdit},
    {"vscode", "PreToolUse", VscodePreToolUse},
    {"vscode", "PostToolUse", VscodePostToolUse},
    {"copilot", "preToolUse", CopilotPreToolUse},
    {"copilot", "postToolUse", CopilotPostToolUse},
    {"copilot", "PreToolUse", CopilotPascalPreToolUse},
    {"copilot", "PostToolUse", CopilotPascalPostToolUse},
    {"opencode", kOpenCodeBefore, OpencodeBeforeExtractor},
    {"opencode", kOpenCodeAfter, OpencodeAfterExtractor},
}};

PatchWrapper ApplyPatchParser(std::string_view tool, std::string_view event) {
  for (const PatchParserRow& row : kPatchParsers) {
    if (row.tool == tool && (row.before_event == event || row.after_event == event)) return row.wrapper;
  }
  return nullptr;
}

// A patch counts as found when its parse recorded any entry, even an empty path.
std::optional<PatchLists> ApplyPatchPaths(std::string_view tool, std::string_view event, std::string_view payload) {
  const PatchWrapper wrapper = ApplyPatchParser(tool, event);
  if (wrapper == nullptr) return std::nullopt;
  PatchLists patch = wrapper(payload);
  if (patch.empty()) return std::nullopt;
  return patch;
}

}  // namespace

// The mark is removed before trimming, so blank space that follows it goes too. The result is a
// view into the same buffer.
std::string_view StripBom(std::string_view payload) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (payload.starts_with(kByteOrderMark)) payload.remove_prefix(kByteOrderMark.size());
  return utf8::TrimSpace(payload);
}

PathList DedupePaths(std::initializer_list<std::span<const std::string>> lists) {
  PathList out;
  // Holds views of the callers' strings, not of those in out, which may be relocated when out
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const std::span<const std::string> list : lists) {
    for (const std::string& path : list) {
      // The insert both tests and records the path. Comparison is by bytes, so "A" and "a" both
      // stay, and the first occurrence sets the position.
      if (!path.empty() && seen.insert(path).second) out.push_back(path);
    }
  }
  return out;
}

PathList Single(std::string path) {
  if (path.empty()) return {};
  PathList out;
  // Moved in with push_back, because a braced list would copy the string.
  out.push_back(std::move(path));
  return out;
}

std::string FirstNonEmpty(std::initializer_list<std::string_view> candidates) {
  for (const std::string_view c : candidates) {
    if (!c.empty()) return std::string(c);
  }
  return "";
}

bool IsOneOf(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::string> DecodeJsonString(std::string_view raw) {
  std::string text;
  // The type is noted apart from the read's status, so a value that is not a string gives nullopt
  // whatever ReadString makes of it.
  bool is_string = false;
  const errors::Status s = json::Decode(raw, [&](json::Value& v) {
    is_string = v.GetType() == json::Type::kString;
    return v.ReadString(text);
  });
  if (!s || !is_string) return std::nullopt;
  return text;
}

std::string PatchTextOf(std::string_view arguments) {
  PatchInput patch;
  if (!DecodeInto<PatchInput>(arguments, patch, kPatchInputFields)) return "";
  // The explicit move is needed: returning a member of a local object would copy it.
  return std::move(patch.input);
}

// Scans line by line. Deletes and updates enter before as their header is read, and adds enter
// after at once. An update enters after only when its section closes, since a move line may still
// rename it: "Update File: a" then "Move to: c" gives before {a} and after {c}. Empty paths from
// add, delete and update headers are recorded, and repeats are kept.
PatchLists PatchPaths(std::string_view text) {
  PatchLists out;
  std::string pending;  // the final path of the open update section; empty when none is open
  const auto close = [&] {
    if (!pending.empty()) out.after.push_back(std::move(pending));
    // A moved-from string has unspecified content, so it is cleared to keep the meaning of empty.
    pending.clear();
  };
  // The last line may lack a newline: find then returns npos, end becomes text.size(), and start
  // becomes size + 1, which ends the loop. Empty text makes one pass over an empty line.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with(kAddFile)) {
      close();
      out.after.push_back(HeaderPath(line, kAddFile));
    } else if (line.starts_with(kDeleteFile)) {
      close();
      out.before.push_back(HeaderPath(line, kDeleteFile));
    } else if (line.starts_with(kUpdateFile)) {
      close();
      out.before.push_back(HeaderPath(line, kUpdateFile));
      // An empty path leaves pending empty, so the section does not count as open and a later move
      // line is ignored.
      pending = out.before.back();
    } else if (line.starts_with(kMoveTo)) {
      // A move to an empty path also empties pending. The update then has no after entry, and
      // further move lines no longer apply.
      if (!pending.empty()) pending = HeaderPath(line, kMoveTo);
    } else if (line == kBeginPatch || line == kEndPatch) {
      close();
    }
  }
  // Files the last update when the text ends without an end marker.
  close();
  return out;
}

PatchLists CodexPatchPaths(std::string_view payload) {
  CodexCall call;
  if (!DecodeInto<CodexCall>(StripBom(payload), call, kCodexCallFields) || call.tool_name != "apply_patch") return {};
  return PatchPaths(call.tool_input.command);
}

PatchLists VscodePatchPaths(std::string_view payload) {
  const std::optional<ToolCall> call = DecodeToolCall(payload);
  if (!call || call->tool_name != "apply_patch") return {};
  return PatchPaths(PatchTextOf(call->tool_input.value_or("")));
}

PathList CodexApplyPatchBefore(std::string_view payload) { return CodexPatchPaths(payload).before; }

PathList CodexApplyPatchAfter(std::string_view payload) { return CodexPatchPaths(payload).after; }

PathList CursorEditToolPath(std::string_view payload) {
  return CursorFilePath(payload, kCursorReadTools).value_or(PathList{});
}

// afterFileEdit names its file at the top of the payload, outside any tool call; the file is read
// as after a Write.
PathList CursorAfterFileEdit(std::string_view payload) {
  CursorInput input;
  if (!DecodeInto<CursorInput>(StripBom(payload), input, kCursorInputFields)) return {};
  return Single(std::move(input.file_path));
}

PathList VscodePreToolUse(std::string_view payload) { return VscodeRead(payload, /*after=*/false); }

PathList VscodePostToolUse(std::string_view payload) { return VscodeRead(payload, /*after=*/true); }

// Attribution names what the call touched, while read names what to open at this event, so the two
// may differ: a cursor Delete at postToolUse is attributed but not read.
PathLists Paths(std::string_view tool, std::string_view event, std::string_view payload) {
  // One decode of an opencode call serves both lists.
  if (tool == "opencode") return OpencodePaths(event, payload);
  PathLists out;
  // Nor is a codex patch decoded twice: its files are read from the side of the patch the event sees.
  if (tool == "codex") {
    if (std::optional<PatchLists> patch = ApplyPatchPaths(tool, event, payload)) {
      // Copies from both sides, so it must run before the next line moves one of them away.
      out.attribution = DedupePaths({patch->after, patch->before});
      // This side is handed on as parsed, with repeats and empty paths still in it.
      out.read = std::move(event == "PreToolUse" ? patch->before : patch->after);
      return out;
    }
  }
  out.attribution = AttributionPaths(tool, event, payload);
  if (const Extractor extract = For(tool, event)) out.read = extract(payload);
  return out;
}

// The order of the sources matters. The cursor and copilot claims come before the extractor
// because they also cover calls whose file is not read, which the extractor would leave out. Once
// an extractor exists, its answer is final even when empty.
std::vector<std::string> AttributionPaths(std::string_view tool, std::string_view event, std::string_view payload) {
  if (std::optional<PatchLists> patch = ApplyPatchPaths(tool, event, payload)) {
    return DedupePaths({patch->after, patch->before});
  }
  if (std::optional<PathList> paths = CursorPostToolUsePaths(tool, event, payload)) return std::move(*paths);
  if (std::optional<PathList> paths = CopilotFileEditPaths(tool, event, payload)) return std::move(*paths);
  if (std::optional<PathList> paths = OpencodeFileEditPaths(tool, event, payload)) return std::move(*paths);
  if (const Extractor extract = For(tool, event)) return extract(payload);
  return InBandEditPaths(tool, event, payload);
}

// Both strings must match exactly, case included. nullptr means nothing is read for the pair,
// which differs from an extractor that returns an empty list.
Extractor For(std::string_view tool, std::string_view event) {
  for (const ExtractorRow& row : kExtractors) {
    if (row.tool == tool && row.event == event) return row.extract;
  }
  return nullptr;
}

std::vector<std::string> InBandEditPaths(std::string_view tool, std::string_view event, std::string_view payload) {
  if (tool != "claude-code" || event != "PostToolUse") return {};
  const std::optional<ToolCall> call = DecodeToolCall(payload);
  if (!call || !IsOneOf(call->tool_name, kClaudeEditTools)) return {};
  std::string path = JsonFilePath(call->tool_input.value_or(""));
  // The response is only a fallback: a path in the tool's input wins even when the response names
  // another.
  if (path.empty()) path = ResponseEditPath(call->tool_response);
  return Single(std::move(path));
}

}  // namespace velmor::diskkeys
