/*
 * Turns an Entry into the bytes of an entry file, and decodes the header line of such a file.
 * WriteEntry measures and checksums the body first, since the header that carries both figures
 * goes out ahead of it. It then builds the JSON in HeaderChunks, which can pass text on while long
 * lists are written and sends the last of it together with the body. DecodeHeader goes the other
 * way through tables of named fields and leaves the body to its caller. Both directions share the
 * tables of texts, so a change there alters what is written and what is accepted.
 */
#include "internal/spool/spool.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "internal/crc32c/crc32c.h"
#include "internal/json/writer.h"

namespace velmor::spool {
namespace {

using errors::Fail;
using json::Field;
using json::Value;

// Leaves the member out when value is empty. The enum tables rely on this: their value 0 has an
// empty text.
void KeyString(json::Writer& w, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  w.Key(name);
  w.String(value);
}

// The header's text as it is encoded: between elements of its lists a full chunk is handed on and the
// buffer reused, so that it holds at most a chunk and an element.
class HeaderChunks {
 public:
  explicit HeaderChunks(const PieceWriter& write) : write_(write) { text_.reserve(kHeaderChunk + kElementRoom); }

  json::Writer& Json() { return json_; }
  // Hands a full chunk on; false once a write has failed, after which nothing more is.
  bool Next() {
    // A chunk ends after a whole element, so it may run past kHeaderChunk. A failed write stays in
    // status_ and stops later chunks.
    if (text_.size() >= kHeaderChunk && status_) {
      const std::string_view chunk = text_;
      status_ = write_(Pieces(&chunk, 1));
      text_.clear();
    }
    return status_.has_value();
  }
  // The rest of the header and its line feed, then body, in one call.
  Status Finish(std::vector<std::string_view> body) {
    // After a failed chunk the body is not written either. When no chunk went out before, the
    // whole entry reaches write_ in the one call below.
    if (!status_) return status_;
    text_.push_back('\n');
    // The header goes in front as a view of text_, so text_ must not change between here and the
    // write.
    body.insert(body.begin(), text_);
    return write_(body);
  }

 private:
  // Above a chunk: most elements fit without the buffer growing.
  static constexpr std::size_t kElementRoom = 4 << 10;

  // Held by reference: the writer must outlive this object.
  const PieceWriter& write_;
  // json_ is bound to text_ when it is constructed, so text_ has to be declared first.
  std::string text_;
  json::Writer json_{text_};
  Status status_;
};

// The stamp's text members in their order: the encoder and the decoder both go by this list.
struct StampText {
  std::string_view name;
  std::string GitStamp::*member;
};
// A row added here, with the array's size raised, is written and read back for both GitStamp and
// EditRepo with no other change.
constexpr std::array<StampText, 5> kStampTexts = {{
    {"branch", &GitStamp::branch},
    {"commit_sha", &GitStamp::commit_sha},
    {"worktree_root", &GitStamp::worktree_root},
    {"gitdir", &GitStamp::git_dir},
    {"commondir", &GitStamp::common_dir},
}};

// Each state's text, by its value; the empty one is never written.
constexpr std::array<std::string_view, 3> kCommitStateTexts = {"", "unborn", "unresolved"};
constexpr std::array<std::string_view, 2> kBranchStateTexts = {"", "unknown"};

// A value outside the table gives an empty text, which KeyString then leaves out: commit state 1
// gives "unborn", 3 would give nothing.
template <class State, std::size_t kCount>
std::string_view TextOf(State state, const std::array<std::string_view, kCount>& texts) {
  const auto i = static_cast<std::size_t>(state);
  return i < kCount ? texts[i] : std::string_view();
}

// The value whose text is text; kCount when none is.
template <std::size_t kCount>
std::size_t IndexOf(std::string_view text, const std::array<std::string_view, kCount>& texts) {
  // find returns the end when nothing matches, and that lies kCount places from the beginning. An
  // empty text matches index 0.
  return static_cast<std::size_t>(std::ranges::find(texts, text) - texts.begin());
}

void WriteStampTexts(json::Writer& w, const GitStamp& g) {
  for (const StampText& t : kStampTexts) KeyString(w, t.name, g.*t.member);
}

void WriteStampStates(json::Writer& w, const GitStamp& g) {
  KeyString(w, "commit_state", TextOf(g.commit_state, kCommitStateTexts));
  KeyString(w, "branch_state", TextOf(g.branch_state, kBranchStateTexts));
}

void WriteGitStamp(json::Writer& w, const GitStamp& g) {
  w.BeginObject();
  WriteStampTexts(w, g);
  WriteStampStates(w, g);
  w.EndObject();
}

// The members after "path" and "resolved": the stamp's texts, "unresolved", the stamp's states.
void WriteRepoFacts(json::Writer& w, const GitStamp* git, bool unresolved) {
  if (git != nullptr) WriteStampTexts(w, *git);
  if (unresolved) {
    w.Key("unresolved");
    w.Bool(true);
  }
  if (git != nullptr) WriteStampStates(w, *git);
}

void WriteRepo(json::Writer& w, const EditRepo& r) {
  w.BeginObject();
  KeyString(w, "path", r.path);
  KeyString(w, "resolved", r.resolved);
  WriteRepoFacts(w, &r.git, r.unresolved);
  w.EndObject();
}

// The facts of the last repository written, encoded once for all the paths that share them: the
// paths of one repository mostly come together.
class SharedFacts {
 public:
  // The stamp is compared by address, not by content, so it must not change while this object is
  // in use. The result points into text_ and holds until a call with other facts.
  std::string_view For(const EditPath& r) {
    // The empty check is for the first call: a path with no stamp that is not unresolved equals
    // the initial git_ and unresolved_, though nothing has been encoded yet.
    if (text_.empty() || r.git != git_ || r.unresolved != unresolved_) {
      git_ = r.git;
      unresolved_ = r.unresolved;
      text_.clear();
      json::Writer w(text_);
      // Opened but never closed: only the members are wanted, and the caller's own object
      // surrounds them.
      w.BeginObject();
      WriteRepoFacts(w, git_, unresolved_);
    }
    return std::string_view(text_).substr(1);  // after the brace
  }

 private:
  const GitStamp* git_ = nullptr;
  bool unresolved_ = false;
  std::string text_;
};

void WriteRepo(json::Writer& w, const EditPath& r, SharedFacts& facts) {
  w.BeginObject();
  KeyString(w, "path", r.path);
  KeyString(w, "resolved", r.resolved);
  w.Members(facts.For(r));
  w.EndObject();
}

void WriteEditRepos(HeaderChunks& out, const std::vector<EditPath>& repos) {
  if (repos.empty()) return;
  json::Writer& w = out.Json();
  w.Key("edit_repos");
  w.BeginArray();
  SharedFacts facts;
  for (const EditPath& r : repos) {
    WriteRepo(w, r, facts);
    // The array stays open after a failed write, which does no harm: Finish then returns the
    // failure and drops the text that is left.
    if (!out.Next()) return;
  }
  w.EndArray();
}

void WriteShellRepos(HeaderChunks& out, const std::vector<EditRepo>& repos) {
  if (repos.empty()) return;
  json::Writer& w = out.Json();
  w.Key("shell_repos");
  w.BeginArray();
  for (const EditRepo& r : repos) WriteRepo(w, r);
  w.EndArray();
}

// Each reason's text, by its value.
constexpr std::array<std::string_view, 7> kSkipReasonTexts = {"",
                                                              "path_out_of_tree",
                                                              "not_found",
                                                              "unreadable",
                                                              "file_too_large",
                                                              "binary_or_non_utf8",
                                                              "aggregate_budget_exceeded"};

void WriteDiskHeader(json::Writer& w, const DiskContent& d) {
  w.BeginObject();
  KeyString(w, "path", d.path);
  // Only a size needs building; every other reason is written from its table, with nothing allocated.
  if (d.skip_reason == SkipReason::kFileTooLarge) {
    KeyString(w, "skip_reason", SkipReasonText(d.skip_reason, d.file_size));
  } else {
    KeyString(w, "skip_reason", TextOf(d.skip_reason, kSkipReasonTexts));
  }
  // An item with bytes needs both its len here and its piece in BodyPieces, or the reader would
  // cut the body in the wrong places.
  if (!d.content.empty()) {
    w.Key("len");
    w.Int(static_cast<std::int64_t>(d.content.size()));
  }
  w.EndObject();
}

// A single item is written as the object itself, for readers of the older one-file form.
void WriteDiskHeaders(HeaderChunks& out, const std::vector<DiskContent>& disk) {
  if (disk.empty()) return;
  json::Writer& w = out.Json();
  w.Key("disk");
  if (disk.size() == 1) {
    WriteDiskHeader(w, disk.front());
    return;
  }
  w.BeginArray();
  for (const DiskContent& d : disk) {
    WriteDiskHeader(w, d);
    if (!out.Next()) return;
  }
  w.EndArray();
}

// The entry's body as it lies where it was read: the payload, then each disk content in order. Only
// what has bytes: most items of a long list are skipped and have none.
std::vector<std::string_view> BodyPieces(const Entry& entry) {
  // The pieces must keep the order of the disk headers, as the reader finds each content by adding
  // up the lengths before it.
  std::vector<std::string_view> pieces{entry.payload};
  for (const DiskContent& d : entry.disk) {
    if (!d.content.empty()) pieces.push_back(d.content);
  }
  return pieces;
}

// ---- Reading.

template <class State, std::size_t kCount>
Status ReadState(Value& value, const std::array<std::string_view, kCount>& texts, std::string_view name, State& out) {
  std::string text;
  if (auto s = value.ReadString(text); !s) return s;
  const std::size_t i = IndexOf(text, texts);
  // An empty text is accepted as value 0; a text missing from the table fails the read instead of
  // falling back to that value.
  if (i == kCount) return Fail("spool: unknown " + std::string(name) + " \"" + text + "\"");
  out = static_cast<State>(i);
  return {};
}

// The two overloads let the readers in StampFields reach the stamp in the same way, whichever type
// they are made for.
GitStamp& StampIn(GitStamp& g) { return g; }
GitStamp& StampIn(EditRepo& r) { return r.git; }

// The fields of a stamp, for an object that is one (GitStamp) or holds one (EditRepo).
template <class T, std::size_t... kIndex>
constexpr std::array<Field<T>, sizeof...(kIndex) + 2> StampFields(std::index_sequence<kIndex...> /*texts*/) {
  // The pack expands to one reader for each row of kStampTexts. kIndex is a compile-time constant,
  // so the lambdas need no capture. Five texts and two states make seven fields.
  return {{
      Field<T>{kStampTexts[kIndex].name,
               [](Value& v, T& o) { return v.ReadString(StampIn(o).*kStampTexts[kIndex].member); }}...,
      Field<T>{"commit_state",
               [](Value& v, T& o) { return ReadState(v, kCommitStateTexts, "commit_state", StampIn(o).commit_state); }},
      Field<T>{"branch_state",
               [](Value& v, T& o) { return ReadState(v, kBranchStateTexts, "branch_state", StampIn(o).branch_state); }},
  }};
}

template <class T>
constexpr auto StampFields() {
  return StampFields<T>(std::make_index_sequence<kStampTexts.size()>());
}

constexpr auto kGitStampFields = StampFields<GitStamp>();

constexpr auto kEditRepoFields = [] {
  constexpr auto kStamp = StampFields<EditRepo>();
  std::array<Field<EditRepo>, kStamp.size() + 3> fields = {{
      json::StringField<EditRepo, &EditRepo::path>("path"),
      json::StringField<EditRepo, &EditRepo::resolved>("resolved"),
      Field<EditRepo>{"unresolved", [](Value& v, EditRepo& o) { return v.ReadBool(o.unresolved); }},
  }};
  // The seven stamp fields go into places 3 to 9. The 3 here and in the array's size counts the
  // fields listed above, and both must follow when one is added.
  std::copy(kStamp.begin(), kStamp.end(), fields.begin() + 3);
  return fields;
}();

// "file_too_large" always carries the size; no other reason carries anything.
Status ReadSkipReason(Value& value, DiskHeader& out) {
  std::string text;
  if (auto s = value.ReadString(text); !s) return s;
  // For "file_too_large:2048" colon is 14, name is "file_too_large" and i is 4. Without a colon,
  // substr takes the whole text.
  const std::size_t colon = text.find(':');
  const std::string_view name = std::string_view(text).substr(0, colon);
  const std::size_t i = IndexOf(name, kSkipReasonTexts);
  const auto reason = static_cast<SkipReason>(i);
  const bool sized = reason == SkipReason::kFileTooLarge;
  // Refuses a size on another reason, as in "not_found:5", as well as "file_too_large" without a
  // colon.
  if (i == kSkipReasonTexts.size() || sized != (colon != std::string::npos)) {
    return Fail("spool: unknown skip_reason \"" + text + "\"");
  }
  out.skip_reason = reason;
  out.file_size = 0;
  if (!sized) return {};
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, out.file_size);
  // The rest must be a number to its very end: "12kb" stops short of last, an empty size has first
  // equal to last, and a number too large for file_size sets ec.
  if (first == last || ec != std::errc() || end != last) return Fail("spool: unknown skip_reason \"" + text + "\"");
  return {};
}

// len is read signed and unchecked here; ReadEntryFile refuses one that is negative or does not
// fit the body.
constexpr std::array<Field<DiskHeader>, 3> kDiskHeaderFields = {{
    json::StringField<DiskHeader, &DiskHeader::path>("path"),
    Field<DiskHeader>{"skip_reason", [](Value& v, DiskHeader& o) { return ReadSkipReason(v, o); }},
    Field<DiskHeader>{"len", [](Value& v, DiskHeader& o) { return v.ReadInt64(o.len); }},
}};

Status ReadEditRepos(Value& value, std::vector<EditRepo>& out) {
  // null leaves the list as it is, while an array replaces what was in it.
  if (value.GetType() == json::Type::kNull) return value.Skip();
  out.clear();
  return value.ReadArray([&](Value& element) {
    out.emplace_back();
    return json::ReadFields<EditRepo>(element, out.back(), kEditRepoFields);
  });
}

Status ReadGit(Value& value, std::optional<GitStamp>& out) {
  if (value.GetType() == json::Type::kNull) return value.Skip();
  // A stamp already there is read into rather than reset, so members that this object lacks keep
  // their values.
  if (!out) out.emplace();
  return json::ReadFields<GitStamp>(value, *out, kGitStampFields);
}

// The names must match those WriteEntry writes. body_len and body_crc32c are only stored here;
// ReadEntryFile compares them with the body.
constexpr std::array<Field<Header>, 13> kHeaderFields = {{
    Field<Header>{"v", [](Value& v, Header& o) { return ReadVersion(v, o.v); }},
    json::StringField<Header, &Header::key>("key"),
    json::StringField<Header, &Header::tool>("tool"),
    json::StringField<Header, &Header::event>("event"),
    Field<Header>{"capture_ns", [](Value& v, Header& o) { return v.ReadInt64(o.capture_ns); }},
    Field<Header>{"git", [](Value& v, Header& o) { return ReadGit(v, o.git); }},
    Field<Header>{"disk", [](Value& v, Header& o) { return ReadDiskHeaders(v, o.disk); }},
    Field<Header>{"edit_repos", [](Value& v, Header& o) { return ReadEditRepos(v, o.edit_repos); }},
    Field<Header>{"shell_repos", [](Value& v, Header& o) { return ReadEditRepos(v, o.shell_repos); }},
    json::StringField<Header, &Header::via>("via"),
    json::StringField<Header, &Header::producer>("producer"),
    Field<Header>{"body_len", [](Value& v, Header& o) { return v.ReadInt64(o.body_len); }},
    Field<Header>{"body_crc32c", [](Value& v, Header& o) { return v.ReadUint32(o.body_crc32c); }},
}};

}  // namespace

// The inverse of ReadSkipReason: kFileTooLarge with 2048 gives "file_too_large:2048", and for
// other reasons file_size is ignored.
std::string SkipReasonText(SkipReason reason, std::uint64_t file_size) {
  std::string text(TextOf(reason, kSkipReasonTexts));
  if (reason == SkipReason::kFileTooLarge) text += ":" + std::to_string(file_size);
  return text;
}

Status WriteEntry(const Entry& entry, const PieceWriter& write) {
  std::vector<std::string_view> body = BodyPieces(entry);
  std::int64_t body_len = 0;
  std::uint32_t crc = 0;
  for (const std::string_view piece : body) {
    body_len += static_cast<std::int64_t>(piece.size());
    // Extending over the pieces in order gives the checksum of the joined body, which
    // ReadEntryFile computes in one go.
    crc = crc32c::Extend(crc, piece);
  }

  HeaderChunks header(write);
  json::Writer& w = header.Json();
  w.BeginObject();
  w.Key("v");
  w.String(kFormatVersion);
  w.Key("key");
  w.String(entry.key);
  w.Key("tool");
  w.String(entry.tool);
  w.Key("event");
  w.String(entry.event);
  // Zero is written by leaving the member out, here and for body_len and body_crc32c below.
  if (entry.capture_ns != 0) {
    w.Key("capture_ns");
    w.Int(entry.capture_ns);
  }
  if (entry.git) {
    w.Key("git");
    WriteGitStamp(w, *entry.git);
  }
  // The lists may hand chunks to write before the header is complete, so a failure from here on
  // can leave it with part of an entry.
  WriteDiskHeaders(header, entry.disk);
  WriteEditRepos(header, entry.edit_repos);
  WriteShellRepos(header, entry.shell_repos);
  KeyString(w, "via", entry.via);
  KeyString(w, "producer", entry.producer);
  if (body_len != 0) {
    w.Key("body_len");
    w.Int(body_len);
  }
  if (crc != 0) {
    w.Key("body_crc32c");
    w.Uint(crc);
  }
  w.EndObject();
  return header.Finish(std::move(body));
}

Status ReadDiskHeaders(Value& value, std::vector<DiskHeader>& out) {
  switch (value.GetType()) {
    case json::Type::kNull:
      return value.Skip();
    case json::Type::kArray:
      out.clear();
      return value.ReadArray([&](Value& element) {
        out.emplace_back();
        return json::ReadFields<DiskHeader>(element, out.back(), kDiskHeaderFields);
      });
    default: {
      // Read into a local first, so that a failure leaves out as it was.
      DiskHeader one;
      if (auto s = json::ReadFields<DiskHeader>(value, one, kDiskHeaderFields); !s) return s;
      out.clear();
      out.push_back(std::move(one));
      return {};
    }
  }
}

Status ReadVersion(Value& value, std::string& out) {
  if (value.GetType() == json::Type::kString) return value.ReadString(out);
  std::int64_t legacy = 0;
  if (auto s = value.ReadInt64(legacy); !s) {
    return Fail(s.error().Wrap("spool: version must be a semver string or legacy integer"));
  }
  // A legacy integer 1 becomes "1", so both forms end up as text in the header.
  out = std::to_string(legacy);
  return {};
}

// out is filled as members are read, so after a failure it may hold some of them and should not be
// used.
Status DecodeHeader(std::string_view text, Header& out) {
  return json::Decode(text, [&](Value& root) { return json::ReadFields<Header>(root, out, kHeaderFields); });
}

}  // namespace velmor::spool
