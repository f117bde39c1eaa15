#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "internal/diskkeys/diskkeys.h"
#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/disk.h"
#include "internal/platform/confined/confined.h"

namespace velmor::hook {
namespace {

using spool::SkipReason;

spool::DiskContent Skipped(std::string_view path, SkipReason reason) {
  return spool::DiskContent{.path = std::string(path), .skip_reason = reason};
}

spool::DiskContent TooLarge(std::string_view path, std::uint64_t size) {
  return spool::DiskContent{.path = std::string(path), .skip_reason = SkipReason::kFileTooLarge, .file_size = size};
}

bool WithinRoot(std::string_view path, std::string_view root) { return confined::Within(root, path); }

// The tree among trees that holds real_path, or null.
const std::string* TreeHolding(std::string_view real_path, std::span<const std::string> trees) {
  for (const std::string& tree : trees) {
    if (WithinRoot(real_path, tree)) return &tree;
  }
  return nullptr;
}

// Reads file from its start into room until room is full or the file ends: the count read, or kUnread.
constexpr std::size_t kUnread = SIZE_MAX;
std::size_t ReadInto(confined::ConfinedFile& file, std::span<char> room) {
  std::size_t got = 0;
  while (got < room.size()) {
    const std::optional<std::size_t> n = file.ReadAt(got, room.data() + got, room.size() - got);
    if (!n) return kUnread;
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

spool::DiskContent ReadOpen(std::string_view path, confined::ConfinedFile& file, std::uint64_t limit,
                            spool::Body& body) {
  // A hard link planted in the tree makes a file from anywhere readable by a name inside it; the
  // tree can only vouch for files that have no other name.
  if (file.Links() > 1) return Skipped(path, SkipReason::kPathOutOfTree);
  const std::uint64_t size = file.size();
  if (size > limit) return TooLarge(path, size);
  // Room for what the status says and the byte past it, which shows a file that grew; small files
  // share a room where memory is short, and where it is too short the file says so.
  const auto need = static_cast<std::size_t>(size) + 1;
  if (!body.Grow(need, std::max(need, spool::Body::kStartRoom)))
    return Skipped(path, SkipReason::kAggregateBudgetExceeded);
  // Read to the end, whatever the size said: one byte past the limit shows a file that grew past it.
  // What is read lands where the entry is written from; a file skipped leaves its bytes to be
  // overwritten by the next.
  std::size_t got = ReadInto(file, body.Room().first(std::min<std::size_t>(body.Room().size(), limit + 1)));
  if (got == kUnread) return Skipped(path, SkipReason::kUnreadable);
  if (got == body.Room().size() && got <= limit) {
    // Grown past a room that memory kept short: it is read again into a room that can tell.
    if (!body.Grow(limit + 1, limit + 1)) return Skipped(path, SkipReason::kAggregateBudgetExceeded);
    got = ReadInto(file, body.Room().first(limit + 1));
    if (got == kUnread) return Skipped(path, SkipReason::kUnreadable);
  }
  if (got > limit) return TooLarge(path, got);
  if (std::memchr(body.Room().data(), '\0', got) != nullptr) return Skipped(path, SkipReason::kBinaryOrNonUtf8);
  return spool::DiskContent{.path = std::string(path), .content = body.Place(got)};
}

}  // namespace

std::string Resolve(std::string_view path, std::string_view base, std::string_view user_home) {
  std::string out(path);
  // Only "~/": "~\" is a file named "~" on Windows.
  if (path.starts_with("~/") && !user_home.empty()) out = filepath::Join(user_home, path.substr(2));
  // A join is clean already: cleaning it again would cost as much once more, for each path of an event.
  if (!base.empty() && !filepath::IsAbs(out)) return filepath::Join(base, out);
  return filepath::Clean(out);
}

std::string ResolveDir(std::string_view tool, std::string_view payload, std::string_view dir, confined::Prober& probe) {
  const std::string reported = diskkeys::ReportedCwd(tool, payload);
  if (reported.empty()) return std::string(dir);
  return SameTreeSpelling(reported, dir, probe);
}

std::vector<std::string> EventTrees(std::string_view dir, std::span<const std::string> roots, Lookups& lookups) {
  confined::Prober& probe = lookups.opens.probe;
  std::vector<std::string> trees;
  const auto add = [&](std::string_view tree) {
    std::optional<std::string> real = probe.RealPath(tree).path;
    if (real && std::find(trees.begin(), trees.end(), *real) == trees.end()) trees.push_back(std::move(*real));
  };
  // Searched from the directory's real path, so that no link on the way can choose the worktree.
  if (!dir.empty() && filepath::IsAbs(dir)) {
    if (const std::optional<std::string> real_dir = probe.RealPath(dir).path) {
      const std::string worktree = lookups.git.WorktreeRoot(*real_dir);
      if (!worktree.empty()) add(worktree);
    }
  }
  // A relative root would anchor to whatever the hook's own working directory happens to be.
  for (const std::string& root : roots) {
    if (!root.empty() && filepath::IsAbs(root)) add(filepath::Clean(root));
  }
  return trees;
}

spool::DiskContent ReadAnchored(std::string_view path, std::string_view resolved, std::span<const std::string> trees,
                                std::uint64_t limit, Lookups& lookups, spool::Body& body) {
  if (trees.empty()) return Skipped(path, SkipReason::kPathOutOfTree);
  // The event's confined lookups, the git facts' too: the trees they walked are not walked again.
  gitmeta::Opens& opens = lookups.opens;
  const confined::RealPathResult real = opens.probe.RealPath(resolved);
  if (!real.path) {
    if (!real.missing) return Skipped(path, SkipReason::kUnreadable);
    // A missing file would lie where its nearest existing ancestor, links resolved, lies; an
    // ancestor that is a dangling link lies nowhere.
    const bool inside = real.nearest && TreeHolding(*real.nearest, trees) != nullptr;
    return Skipped(path, inside ? SkipReason::kNotFound : SkipReason::kPathOutOfTree);
  }
  // Where the name really leads decides, whatever repository lies there: a link in the tree that
  // leads into another worktree does not make that worktree part of the event.
  const std::string* tree = TreeHolding(*real.path, trees);
  if (tree == nullptr) return Skipped(path, SkipReason::kPathOutOfTree);
  const std::optional<std::string> rel = filepath::Rel(*tree, *real.path);
  if (!rel) return Skipped(path, SkipReason::kPathOutOfTree);
  // The check above judged the names; the confined open judges what is really reached, so a link
  // swapped in since cannot lead the read outside the tree. Each tree is opened once per event.
  const confined::ConfinedDir* dir = opens.Opened(*tree);
  if (dir == nullptr) return Skipped(path, SkipReason::kUnreadable);
  std::optional<confined::ConfinedFile> file = confined::ConfinedFile::Open(*dir, *rel);
  if (!file) return Skipped(path, SkipReason::kUnreadable);
  return ReadOpen(path, *file, limit, body);
}

std::string SameTreeSpelling(std::string_view path, std::string_view ref, confined::Prober& probe) {
  if (ref.empty()) return std::string(path);
  const std::optional<std::string> real_path = probe.RealPath(path).path;
  if (!real_path) return std::string(path);
  const std::optional<std::string> real_ref = probe.RealPath(ref).path;
  if (!real_ref || !confined::Within(*real_ref, *real_path)) return std::string(path);
  const std::optional<std::string> rel = filepath::Rel(*real_ref, *real_path);
  if (!rel) return std::string(path);
  return filepath::Join(ref, *rel);
}

}  // namespace velmor::hook
