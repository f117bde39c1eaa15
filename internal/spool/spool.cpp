#include "internal/spool/spool.h"

#include <array>

#include "internal/crc32c/crc32c.h"
#include "internal/json/writer.h"

namespace velmor::spool {
namespace {

using errors::Fail;
using json::Field;
using json::Value;

void KeyString(json::Writer& w, std::string_view name, std::string_view value) {
  if (value.empty()) return;
  w.Key(name);
  w.String(value);
}

// The repository facts GitStamp and EditRepo share, in their order.
template <class Repo>
void WriteRepoFacts(json::Writer& w, const Repo& r) {
  KeyString(w, "branch", r.branch);
  KeyString(w, "commit_sha", r.commit_sha);
  KeyString(w, "worktree_root", r.worktree_root);
  KeyString(w, "gitdir", r.git_dir);
  KeyString(w, "commondir", r.common_dir);
}

template <class Repo>
void WriteStates(json::Writer& w, const Repo& r) {
  KeyString(w, "commit_state", r.commit_state);
  KeyString(w, "branch_state", r.branch_state);
}

void WriteGitStamp(json::Writer& w, const GitStamp& g) {
  w.BeginObject();
  WriteRepoFacts(w, g);
  WriteStates(w, g);
  w.EndObject();
}

void WriteEditRepos(json::Writer& w, std::string_view name, const std::vector<EditRepo>& repos) {
  if (repos.empty()) return;
  w.Key(name);
  w.BeginArray();
  for (const EditRepo& r : repos) {
    w.BeginObject();
    KeyString(w, "path", r.path);
    KeyString(w, "resolved", r.resolved);
    WriteRepoFacts(w, r);
    if (r.unresolved) {
      w.Key("unresolved");
      w.Bool(true);
    }
    WriteStates(w, r);
    w.EndObject();
  }
  w.EndArray();
}

void WriteDiskHeader(json::Writer& w, const DiskContent& d) {
  w.BeginObject();
  KeyString(w, "path", d.path);
  KeyString(w, "skip_reason", d.skip_reason);
  if (!d.content.empty()) {
    w.Key("len");
    w.Int(static_cast<std::int64_t>(d.content.size()));
  }
  w.EndObject();
}

// A single item is written as the object itself, for readers of the older one-file form.
void WriteDiskHeaders(json::Writer& w, const std::vector<DiskContent>& disk) {
  if (disk.empty()) return;
  w.Key("disk");
  if (disk.size() == 1) {
    WriteDiskHeader(w, disk.front());
    return;
  }
  w.BeginArray();
  for (const DiskContent& d : disk) WriteDiskHeader(w, d);
  w.EndArray();
}

// ---- Reading.

constexpr std::array<Field<GitStamp>, 7> kGitStampFields = {{
    json::StringField<GitStamp, &GitStamp::branch>("branch"),
    json::StringField<GitStamp, &GitStamp::commit_sha>("commit_sha"),
    json::StringField<GitStamp, &GitStamp::worktree_root>("worktree_root"),
    json::StringField<GitStamp, &GitStamp::git_dir>("gitdir"),
    json::StringField<GitStamp, &GitStamp::common_dir>("commondir"),
    json::StringField<GitStamp, &GitStamp::commit_state>("commit_state"),
    json::StringField<GitStamp, &GitStamp::branch_state>("branch_state"),
}};

constexpr std::array<Field<EditRepo>, 10> kEditRepoFields = {{
    json::StringField<EditRepo, &EditRepo::path>("path"),
    json::StringField<EditRepo, &EditRepo::resolved>("resolved"),
    json::StringField<EditRepo, &EditRepo::branch>("branch"),
    json::StringField<EditRepo, &EditRepo::commit_sha>("commit_sha"),
    json::StringField<EditRepo, &EditRepo::worktree_root>("worktree_root"),
    json::StringField<EditRepo, &EditRepo::git_dir>("gitdir"),
    json::StringField<EditRepo, &EditRepo::common_dir>("commondir"),
    Field<EditRepo>{"unresolved", [](Value& v, EditRepo& o) { return v.ReadBool(o.unresolved); }},
    json::StringField<EditRepo, &EditRepo::commit_state>("commit_state"),
    json::StringField<EditRepo, &EditRepo::branch_state>("branch_state"),
}};

constexpr std::array<Field<DiskHeader>, 3> kDiskHeaderFields = {{
    json::StringField<DiskHeader, &DiskHeader::path>("path"),
    json::StringField<DiskHeader, &DiskHeader::skip_reason>("skip_reason"),
    Field<DiskHeader>{"len", [](Value& v, DiskHeader& o) { return v.ReadInt64(o.len); }},
}};

Status ReadEditRepos(Value& value, std::vector<EditRepo>& out) {
  if (value.GetType() == json::Type::kNull) return value.Skip();
  out.clear();
  return value.ReadArray([&](Value& element) {
    out.emplace_back();
    return json::ReadFields<EditRepo>(element, out.back(), kEditRepoFields);
  });
}

Status ReadGit(Value& value, std::optional<GitStamp>& out) {
  if (value.GetType() == json::Type::kNull) return value.Skip();
  if (!out) out.emplace();
  return json::ReadFields<GitStamp>(value, *out, kGitStampFields);
}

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

std::vector<std::string_view> BodyPieces(const Entry& entry) {
  std::vector<std::string_view> pieces{entry.payload};
  pieces.reserve(1 + entry.disk.size());
  for (const DiskContent& d : entry.disk) pieces.push_back(d.content);
  return pieces;
}

std::string EncodeHeader(const Entry& entry) {
  std::int64_t body_len = 0;
  std::uint32_t crc = 0;
  for (const std::string_view piece : BodyPieces(entry)) {
    body_len += static_cast<std::int64_t>(piece.size());
    crc = crc32c::Extend(crc, piece);
  }

  std::string header;
  json::Writer w(header);
  w.BeginObject();
  w.Key("v");
  w.String(kFormatVersion);
  w.Key("key");
  w.String(entry.key);
  w.Key("tool");
  w.String(entry.tool);
  w.Key("event");
  w.String(entry.event);
  if (entry.capture_ns != 0) {
    w.Key("capture_ns");
    w.Int(entry.capture_ns);
  }
  if (entry.git) {
    w.Key("git");
    WriteGitStamp(w, *entry.git);
  }
  WriteDiskHeaders(w, entry.disk);
  WriteEditRepos(w, "edit_repos", entry.edit_repos);
  WriteEditRepos(w, "shell_repos", entry.shell_repos);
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
  header.push_back('\n');
  return header;
}

std::string Encode(const Entry& entry) {
  const std::string header = EncodeHeader(entry);
  const std::vector<std::string_view> pieces = BodyPieces(entry);
  std::size_t size = header.size();
  for (const std::string_view piece : pieces) size += piece.size();
  std::string file;
  file.reserve(size);
  file.append(header);
  for (const std::string_view piece : pieces) file.append(piece);
  return file;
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
      DiskHeader one;
      if (auto s = json::ReadFields<DiskHeader>(value, one, kDiskHeaderFields); !s) return s;
      out.assign(1, std::move(one));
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
  out = std::to_string(legacy);
  return {};
}

Status DecodeHeader(std::string_view text, Header& out) {
  return json::Decode(text, [&](Value& root) { return json::ReadFields<Header>(root, out, kHeaderFields); });
}

}  // namespace velmor::spool
