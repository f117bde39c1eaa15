/*
 * Resolves a worktree's HEAD to a branch and a commit id, reading files only beneath a given base
 * directory. ResolveHead reads HEAD from the git directory, then ResolveRef follows loose files in
 * the common directory and turns to ResolvePacked only when the loose file is provably absent. The
 * lookups share one Opens, which caches opened directories by path. Failures come back as empty
 * values, and EmptyCommitState then tells a branch without commits from one that could not be
 * resolved.
 */
#include <algorithm>
#include <iterator>
#include <string>

#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/utf8/utf8.h"

namespace velmor::gitmeta {
namespace {

constexpr std::string_view kRefPrefix = "ref: ";
constexpr std::string_view kReftablePlaceholder = "refs/heads/.invalid";

// Reference names use "/"; the file beneath the common directory uses the host's separator.
std::string HostName(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '/', HostSeparator());
  return out;
}

}  // namespace

std::optional<std::string> ReadBounded(const ConfinedDir& dir, std::string_view name) {
  std::optional<ConfinedFile> file = ConfinedFile::Open(dir, name);
  if (!file) return std::nullopt;
  // The reported size is only a hint: read one byte past the limit to see a file that grew.
  std::string out(kMaxConfinedBytes + 1, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    // A read may return fewer bytes than asked, so the loop goes on until the buffer is full or a
    // read gives 0.
    const std::optional<std::size_t> n = file->ReadAt(got, out.data() + got, out.size() - got);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  // A file of exactly kMaxConfinedBytes passes; one byte more refuses the whole file, since a
  // truncated reference could look valid.
  if (got > kMaxConfinedBytes) return std::nullopt;
  out.resize(got);
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

const ConfinedDir* Opens::Opened(std::string_view base) {
  auto it = dirs.find(std::string(base));
  // A failed open is cached too, so later calls with the same spelling of base get null without
  // another attempt.
  if (it == dirs.end()) it = dirs.emplace(std::string(base), probe.OpenDir(base)).first;
  return it->second ? &*it->second : nullptr;
}

std::optional<std::string> ReadConfined(Opens& opens, std::string_view base, std::string_view path) {
  const std::optional<std::string> rel = RelPath(base, path);
  if (!rel) return std::nullopt;
  const ConfinedDir* dir = opens.Opened(base);
  if (dir == nullptr) return std::nullopt;
  return ReadBounded(*dir, *rel);
}

bool RealWithin(Opens& opens, std::string_view base, std::string_view target) {
  const std::optional<std::string> real_target = opens.probe.RealPath(target).path;
  if (!real_target) return false;
  const std::optional<std::string> real_base = opens.probe.RealPath(base).path;
  if (!real_base) return false;
  return confined::Within(*real_base, *real_target);
}

bool AbsentConfined(Opens& opens, std::string_view base, std::string_view name) {
  const ConfinedDir* dir = opens.Opened(base);
  // A base that cannot be opened gives false: absence has to be proven, not assumed from a
  // failure.
  return dir != nullptr && dir->Absent(name);
}

bool ValidSha(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool RefNameRunesValid(std::string_view name) {
  static constexpr std::string_view kForbidden = "*:?[\\^~";
  while (!name.empty()) {
    const utf8::Decoded d = utf8::Decode(name);
    if (d.rune <= 0x20 || d.rune == 0x7F) return false;
    // The bound must come before the cast: U+012A narrowed to a char would become 0x2A, a
    // forbidden "*".
    if (d.rune < 0x80 && kForbidden.find(static_cast<char>(d.rune)) != std::string_view::npos) return false;
    name.remove_prefix(d.size);
  }
  return true;
}

bool ValidRefName(std::string_view name) {
  if (name.empty() || name.size() > kMaxRefNameBytes) return false;
  // Decoding never fails, so validity is checked on the bytes: a replacement per bad byte.
  for (std::string_view rest = name; !rest.empty();) {
    const utf8::Decoded d = utf8::Decode(rest);
    // The size tells a bad byte from a correctly encoded U+FFFD, which takes three bytes and is
    // allowed.
    if (d.rune == utf8::kRuneError && d.size == 1) return false;
    rest.remove_prefix(d.size);
  }
  if (name.front() == '/' || name.back() == '/') return false;
  if (name.find("..") != std::string_view::npos || name.find("//") != std::string_view::npos) return false;
  if (name.ends_with(".lock")) return false;
  return RefNameRunesValid(name);
}

std::string ResolveRef(Opens& opens, std::string_view common_dir, std::string_view name, int depth) {
  // The depth limit also ends reference cycles: two files naming each other give an empty result.
  if (depth > kMaxRefDepth || !ValidRefName(name)) return {};
  const std::string rel = HostName(name);
  const std::string loose = JoinPath(common_dir, rel);
  if (!confined::Within(common_dir, loose)) return {};
  if (const std::optional<std::string> content = ReadConfined(opens, common_dir, loose)) {
    const std::string_view text = utf8::TrimSpace(*content);
    // The nested name is a view into content, which lives until the recursive call returns.
    if (text.starts_with(kRefPrefix))
      return ResolveRef(opens, common_dir, utf8::TrimSpace(text.substr(kRefPrefix.size())), depth + 1);
    if (ValidSha(text)) return std::string(text);
    return {};
  }
  // A loose file that exists but cannot be read (too large, NUL, irregular, escaping) hides any
  // packed entry, as it does for git.
  if (AbsentConfined(opens, common_dir, rel)) return ResolvePacked(opens, common_dir, name);
  return {};
}

// Expects that ResolveRef found no commit for name. If name's loose file exists but points at a
// missing reference, the answer is kUnresolved, not kUnborn.
CommitState EmptyCommitState(Opens& opens, std::string_view common_dir, std::string_view name) {
  if (AbsentConfined(opens, common_dir, "reftable") && AbsentConfined(opens, common_dir, HostName(name)) &&
      AbsentConfined(opens, common_dir, "packed-refs")) {
    return CommitState::kUnborn;
  }
  return CommitState::kUnresolved;
}

std::optional<HeadState> ResolveHead(Opens& opens, std::string_view git_dir, std::string_view common_dir) {
  const std::optional<std::string> content = ReadConfined(opens, git_dir, JoinPath(git_dir, "HEAD"));
  if (!content) return std::nullopt;
  const std::string_view text = utf8::TrimSpace(*content);
  HeadState head;
  if (text.starts_with(kRefPrefix)) {
    const std::string_view name = utf8::TrimSpace(text.substr(kRefPrefix.size()));
    if (!name.starts_with("refs/") || !ValidRefName(name)) return std::nullopt;
    // Returns before any lookup, leaving the branch empty, because the placeholder names no real
    // branch.
    if (name == kReftablePlaceholder) {
      head.commit_state = CommitState::kUnresolved;
      head.branch_state = BranchState::kUnknown;
      return head;
    }
    static constexpr std::string_view kHeads = "refs/heads/";
    // "refs/heads/main" becomes "main", while "refs/tags/v1" stays whole. The remainder is never
    // empty, as ValidRefName refuses a trailing "/".
    head.branch = std::string(name.starts_with(kHeads) ? name.substr(kHeads.size()) : name);
    head.commit = ResolveRef(opens, common_dir, name, 0);
    if (head.commit.empty()) head.commit_state = EmptyCommitState(opens, common_dir, name);
    return head;
  }
  // Without the prefix HEAD must hold a bare id, the detached case, and the branch stays empty.
  if (!ValidSha(text)) return std::nullopt;
  head.commit = std::string(text);
  return head;
}

}  // namespace velmor::gitmeta
