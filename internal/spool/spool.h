// The spool entry: what the capture hands to the consumer service, one file per hook event.
//
// An entry file is the compact JSON header, one line feed, then the body: the payload bytes followed
// by the content of each disk item in order. The header never holds a line feed, so the first one
// ends it; "body_len" and "body_crc32c" (CRC-32C) cover the whole body.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errors/errors.h"
#include "internal/gitstamp/gitstamp.h"
#include "internal/json/reader.h"

namespace velmor::spool {

using errors::Status;

// The version every header is written with.
inline constexpr std::string_view kFormatVersion = "0.3";

// Git facts of one repository worktree; every member is written as its JSON name below and omitted
// when empty: "branch", "commit_sha", "worktree_root", "gitdir", "commondir", "commit_state" ("unborn"
// or "unresolved") and "branch_state" ("unknown").
using gitstamp::BranchState;
using gitstamp::CommitState;
using gitstamp::GitStamp;

// Repository facts for one edited path or shell target, written as one object: "path", "resolved", the
// stamp's texts, "unresolved" (when true), the stamp's states.
struct EditRepo {
  std::string path;         // as the agent or command named it
  std::string resolved;     // the absolute path it resolved to
  GitStamp git;             // only the worktree root when unresolved
  bool unresolved = false;  // a worktree root was found but could not be stamped

  friend bool operator==(const EditRepo&, const EditRepo&) = default;
};

// An edited path that shares its repository's facts with the other paths of that repository, rather
// than holding a copy of them: written as the EditRepo of the same path, resolved, stamp and flag.
struct EditPath {
  std::string path;
  std::string resolved;
  const GitStamp* git = nullptr;  // none written when null; kept by whoever keeps the entry's views
  bool unresolved = false;
};

// Why a disk item's content was not read; each is written as the text after it.
enum class SkipReason : std::uint8_t {
  kNone,                     // read
  kPathOutOfTree,            // "path_out_of_tree"
  kNotFound,                 // "not_found"
  kUnreadable,               // "unreadable"
  kFileTooLarge,             // "file_too_large:<file_size>"
  kBinaryOrNonUtf8,          // "binary_or_non_utf8"
  kAggregateBudgetExceeded,  // "aggregate_budget_exceeded"
};

// The reason as the entry writes it: empty for kNone.
[[nodiscard]] std::string SkipReasonText(SkipReason reason, std::uint64_t file_size);

// One edited file as read from disk, or the reason it was not read.
struct DiskContent {
  std::string path;
  SkipReason skip_reason = SkipReason::kNone;
  std::uint64_t file_size = 0;  // with kFileTooLarge: the size found over the limit
  std::string_view content;     // empty when skipped; the bytes stay where they were read (see Entry)
};

// One captured hook event. Its payload and disk contents are views: the bytes are written to the entry
// file from where they were read, so whoever read them keeps them until the entry is written.
struct Entry {
  std::string key;  // the writer assigns one when empty
  std::string tool;
  std::string event;
  std::int64_t capture_ns = 0;  // how long the capture took, not a timestamp
  std::optional<GitStamp> git;
  std::string_view payload;  // exactly as read from standard input
  std::vector<DiskContent> disk;
  std::vector<EditPath> edit_repos;
  std::vector<EditRepo> shell_repos;
  std::string via;       // the command-line tool when the payload was re-identified as another's
  std::string producer;  // the producing executable's name
};

// ---- Keys: 19 zero-padded digits of Unix nanoseconds (0 before 1970), "-", the process id in
// lowercase hex, "-", eight lowercase hex digits of four random bytes. At most 37 characters.

[[nodiscard]] std::string NewKeyAt(std::chrono::system_clock::time_point at);
[[nodiscard]] std::string NewKey();

namespace detail {
// The key for the given parts; NewKeyAt draws the random bytes and the process id.
[[nodiscard]] std::string FormatKey(std::int64_t unix_ns, std::uint32_t pid, const unsigned char (&random)[4]);
}  // namespace detail

// ---- Encoding and the tolerant readers of the header.

// The parts of one file, in order.
using Pieces = std::span<const std::string_view>;
// Takes the next parts of a file; returns the first failure to store them.
using PieceWriter = std::function<Status(Pieces pieces)>;

// The header is handed on in chunks of about this size, so that a large one is never held whole and
// the pages its buffer touches once serve all of it.
inline constexpr std::size_t kHeaderChunk = 64 << 10;

// Hands the entry file to write: the header line, line feed included, as it is encoded, then the
// body's pieces from where they lie (the CRC runs over them there). The last chunk of the header and
// the body go in one call. Returns write's first failure; nothing is handed on after it.
[[nodiscard]] Status WriteEntry(const Entry& entry, const PieceWriter& write);

// One disk item as described in the header.
struct DiskHeader {
  std::string path;                            // "path", omitted when empty
  SkipReason skip_reason = SkipReason::kNone;  // "skip_reason", omitted when kNone
  std::uint64_t file_size = 0;                 // with kFileTooLarge, after the colon
  std::int64_t len = 0;                        // "len", omitted when 0: the content's bytes in the body

  friend bool operator==(const DiskHeader&, const DiskHeader&) = default;
};

// The decoded header of an entry file.
struct Header {
  std::string v;
  std::string key;
  std::string tool;
  std::string event;
  std::int64_t capture_ns = 0;
  std::optional<GitStamp> git;
  std::vector<DiskHeader> disk;
  std::vector<EditRepo> edit_repos;
  std::vector<EditRepo> shell_repos;
  std::string via;
  std::string producer;
  std::int64_t body_len = 0;
  std::uint32_t body_crc32c = 0;
};

// "disk": one object stands for a list of one, an array for the list; null leaves `out` as it is.
[[nodiscard]] Status ReadDiskHeaders(json::Value& value, std::vector<DiskHeader>& out);
// "v": a string as it is, a legacy integer as its decimal text, null as "0".
[[nodiscard]] Status ReadVersion(json::Value& value, std::string& out);
// Decodes a whole header object.
[[nodiscard]] Status DecodeHeader(std::string_view text, Header& out);

}  // namespace velmor::spool
