/*
 * Turns the paths a hook event names into file contents and repository facts. ReadDisk takes the
 * path lists from the payload and ReadDiskLists does the work: it settles a base directory, looks
 * up the repositories of the attributed paths, then reads the listed files into body. The lookup
 * has two layers, a per-call map by parent directory and a map in Lookups by worktree root. The
 * repository entries point into Lookups, so it must outlive them.
 */
#include "internal/hook/disk.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/platform/stuckframe/stuckframe.h"

namespace velmor::hook {

DiskRead ReadDisk(const Event& event, std::string_view payload, std::string_view cwd, std::string_view user_home,
                  Lookups& lookups, spool::Body& body) {
  VELMOR_FRAME("internal/hook.readDisk");
  return ReadDiskLists(diskkeys::Paths(event.tool, event.name, payload), event.tool, payload, cwd, user_home, lookups,
                       body);
}

DiskRead ReadDiskLists(const diskkeys::PathLists& lists, std::string_view tool, std::string_view payload,
                       std::string_view cwd, std::string_view user_home, Lookups& lookups, spool::Body& body) {
  DiskRead out;
  if (lists.attribution.empty() && lists.read.empty()) return out;
  const std::string base = ResolveDir(tool, payload, cwd, lookups.opens.probe);
  out.edit_repos = EditReposFor(lists.attribution, base, user_home, lookups);
  if (lists.read.empty()) return out;
  const std::vector<std::string> trees = EventTrees(cwd, diskkeys::WorkspaceRoots(payload), lookups);
  out.disk.reserve(lists.read.size());
  std::uint64_t total = 0;
  for (const std::string& path : lists.read) {
    if (path.empty()) continue;
    if (total >= kDiskEventBudget || out.disk.size() >= kDiskEventFiles || lookups.Late()) {
      // The event's files have had their share, or their time.
      out.disk.push_back(spool::DiskContent{.path = path, .skip_reason = spool::SkipReason::kAggregateBudgetExceeded});
      continue;
    }
    out.disk.push_back(ReadAnchored(path, Resolve(path, base, user_home), trees, kDiskFileLimit, lookups, body));
    // A skipped file has no content and adds nothing to the total, though it still takes one of
    // the kDiskEventFiles places. Eight files of 1 MiB bring the total to 8 MiB, so a ninth is not
    // read.
    total += out.disk.back().content.size();
  }
  return out;
}

std::vector<spool::EditPath> EditReposFor(std::span<const std::string> paths, std::string_view base,
                                          std::string_view user_home, Lookups& lookups) {
  // Static, because the returned entries point to its git member after this function has returned.
  static const spool::EditRepo kUnsearched{.unresolved = true};
  std::vector<spool::EditPath> out;
  out.reserve(paths.size());
  // Keyed by the lexical parent: the files of one directory share its repository. Only searched
  // directories are kept; once the searches are spent, every other directory is unsearched anyway.
  std::unordered_map<std::string, const spool::EditRepo*> by_dir;
  by_dir.reserve(std::min(paths.size(), kEditRepoDirs));
  for (const std::string& path : paths) {
    if (path.empty()) continue;
    std::string resolved = Resolve(path, base, user_home);
    std::string dir = filepath::Parent(resolved);
    const spool::EditRepo* repo = &kUnsearched;
    if (const auto it = by_dir.find(dir); it != by_dir.end()) {
      repo = it->second;
    } else if (by_dir.size() < kEditRepoDirs && !lookups.LateToSearch()) {
      // The address stays good while further repositories are added: it is either a static or an
      // element of lookups.repos, and an unordered_map does not move its elements when it grows.
      repo = &StampEditRepo(resolved, lookups);
      by_dir.emplace(std::move(dir), repo);
    }
    out.push_back({.path = path, .resolved = std::move(resolved), .git = &repo->git, .unresolved = repo->unresolved});
  }
  return out;
}

const spool::EditRepo& StampEditRepo(std::string_view path, Lookups& lookups) {
  static const spool::EditRepo kNone;
  const gitmeta::StampResult& found = lookups.git.StampFor(path);
  if (found.worktree_root.empty()) return kNone;
  auto it = lookups.repos.find(found.worktree_root);
  if (it == lookups.repos.end()) {
    // A repository whose facts cannot be read is stored too, with its root alone, so files in its
    // other directories reuse the same entry.
    spool::EditRepo repo = found.stamp
                               ? spool::EditRepo{.git = *found.stamp}
                               : spool::EditRepo{.git = {.worktree_root = found.worktree_root}, .unresolved = true};
    it = lookups.repos.emplace(found.worktree_root, std::move(repo)).first;
  }
  return it->second;
}

}  // namespace velmor::hook
