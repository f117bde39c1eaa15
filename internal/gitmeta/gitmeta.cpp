/*
 * Finds the Git worktree around a directory and builds its stamp of branch, commit and
 * directories. FindDotGit climbs to the nearest ".git"; ResolveGitDirs accepts it as a directory
 * or follows it as a "gitdir:" file, which must be matched by a pointer back; ResolveHead then
 * supplies branch and commit. The free StampFor starts with fresh state, while Cache keeps walks
 * and stamps from call to call. Failure shows as an empty value, so a found root may come without
 * a stamp.
 */
#include "internal/gitmeta/gitmeta.h"

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta_internal.h"
#include "internal/unicase/unicase.h"
#include "internal/utf8/utf8.h"
#include "internal/winpath/winpath.h"

namespace velmor::gitmeta {

std::string CleanPath(std::string_view path) { return filepath::Clean(path); }
std::string JoinPath(std::string_view base, std::string_view elem) { return filepath::Join(base, elem); }
std::string ParentDir(std::string_view path) { return filepath::Parent(path); }
std::string BaseName(std::string_view path) { return filepath::Base(path); }
bool IsAbsPath(std::string_view path) { return filepath::IsAbs(path); }
std::optional<std::string> RelPath(std::string_view base, std::string_view target) {
  return filepath::Rel(base, target);
}

std::string UpperDrive(std::string_view path) { return winpath::UpperDrive(path); }

// None means the path could not be identified; ResolveGitDirs gives up on that but reads a plain
// false as a pointer file.
std::optional<bool> IsDirectory(Opens& opens, std::string_view path) {
  const std::optional<confined::Identity> id = opens.probe.IdentityOf(path);
  if (!id) return std::nullopt;
  return id->directory;
}

// An empty path, such as a refused pointer, or a failed lookup counts as different, so the checks
// built on this refuse when in doubt.
bool SameFile(Opens& opens, std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  const std::optional<confined::Identity> ia = opens.probe.IdentityOf(a);
  if (!ia) return false;
  const std::optional<confined::Identity> ib = opens.probe.IdentityOf(b);
  return ib && ia->volume == ib->volume && ia->index == ib->index;
}

namespace {

// Drops the levels of a clean absolute path that are longer than any name the system takes: none of
// them can hold ".git". Cut in one pass, since a probe per level would copy and clean the whole
// path each time. Returns how many levels were dropped.
int SkipOverlong(std::string& path) {
  std::size_t units = PathUnits(path);
  if (units <= kMaxPathUnits) return 0;
  const char separator = HostSeparator();
  std::size_t end = path.size();
  int dropped = 0;
  while (units > kMaxPathUnits && dropped < kMaxDotGitLevels) {
    const std::size_t cut = path.find_last_of(separator, end - 1);
    if (cut == std::string::npos || cut == 0) break;
    // The cut takes the separator along, so units stays exact: dropping "/bb" from "/a/bb"
    // subtracts 3 from 5 and leaves "/a" with 2.
    units -= PathUnits(std::string_view(path).substr(cut, end - cut));
    end = cut;
    ++dropped;
  }
  path.resize(end);
  return dropped;
}

}  // namespace

// With a memo, the walk ends early at a directory that an earlier walk settled, and the answer is
// then recorded for the directories passed on the way. An empty root means that no ".git" was
// found.
DotGit FindDotGit(std::string_view dir, const DotGitMemo* memo) {
  const std::optional<std::string> abs = AbsPath(dir);
  if (!abs) return {};
  std::string current = UpperDrive(*abs);
  // Dropped levels count against the same limit as walked ones.
  int level = SkipOverlong(current);
  std::vector<std::string> walked;
  std::optional<std::size_t> known;
  DotGit found;
  // One prober for the whole way up, so each level's lookup reuses the directories of the last.
  confined::Prober own;
  confined::Prober& probe = memo != nullptr ? memo->probe : own;
  for (; level < kMaxDotGitLevels; ++level) {
    if (memo != nullptr) {
      if (const auto it = memo->dirs.find(current); it != memo->dirs.end()) {
        known = it->second;
        found = memo->found[it->second];
        break;
      }
      // Longer names are not kept: the memo's size stays linear in the paths asked about.
      if (current.size() <= kMaxMemoPathBytes) walked.push_back(current);
    }
    // Not followed: a ".git" link, even a dangling one, marks the worktree it sits in.
    std::string dot_git = JoinPath(current, ".git");
    const confined::Lookup lookup = probe.NoFollow(dot_git);
    if (lookup == confined::Lookup::kExists) {
      found = {std::move(current), std::move(dot_git)};
      break;
    }
    std::string parent = ParentDir(current);
    if (parent == current) break;
    current = std::move(parent);
  }
  // Without a memo walked stays empty, so memo is not null below this line.
  if (walked.empty()) return found;
  if (!known) {
    // Slot 0 stands for "nothing found" and is shared by such directories; the first worktree
    // found gets index 1.
    if (memo->found.empty()) memo->found.emplace_back();
    known = found.root.empty() ? 0 : memo->found.size();
    if (*known != 0) memo->found.push_back(found);
  }
  for (std::string& d : walked) memo->dirs.emplace(std::move(d), *known);
  return found;
}

std::string ResolveRelative(std::string_view base, std::string_view path) {
  if (path.empty()) return {};
  if (IsAbsPath(path)) return CleanPath(path);
  return JoinPath(base, path);
}

// Keeps a path read from a file from leading Windows to another server. A volume name of at most
// two bytes, such as "C:" or none, passes at once; a longer one must be on a share and equal the
// root's volume, case ignored.
bool MayVisit(std::string_view root, std::string_view target, filepath::Os os) {
  if (os != filepath::Os::kWindows) return true;
  const std::string clean = winpath::TrimExtendedPrefix(winpath::Clean(target));
  const std::string_view volume = winpath::VolumeName(clean);
  if (volume.size() <= 2) return true;
  const std::string root_clean = winpath::TrimExtendedPrefix(winpath::Clean(root));
  return winpath::OnShare(clean) && unicase::EqualFold(winpath::VolumeName(root_clean), volume);
}

std::string ResolvePointer(std::string_view root, std::string_view base, std::string_view path) {
  std::string out = ResolveRelative(base, path);
  if (!MayVisit(root, out, filepath::NativeOs())) return {};
  return out;
}

std::optional<GitDirs> ResolveGitDirs(Opens& opens, std::string_view root, std::string_view dot_git) {
  const std::optional<bool> is_dir = IsDirectory(opens, dot_git);
  if (!is_dir) return std::nullopt;
  if (!*is_dir) return ResolveLinkedWorktree(opens, root, dot_git);
  // A ".git" directory reached through a link that leaves the worktree belongs to someone else.
  if (!RealWithin(opens, root, dot_git)) return std::nullopt;
  return GitDirs{std::string(dot_git), std::string(dot_git)};
}

// Each step must hold: the "gitdir:" text, a readable HEAD in the directory it names, a pointer
// from there back to this worktree, and a fitting common directory. Without the pointer back, a
// ".git" file could take on another worktree's branch.
std::optional<GitDirs> ResolveLinkedWorktree(Opens& opens, std::string_view root, std::string_view dot_git_file) {
  const std::optional<std::string> content = ReadConfined(opens, root, dot_git_file);
  if (!content) return std::nullopt;
  static constexpr std::string_view kGitdirPrefix = "gitdir:";
  const std::string_view text = utf8::TrimSpace(*content);
  if (!text.starts_with(kGitdirPrefix)) return std::nullopt;
  std::string git_dir = ResolvePointer(root, root, utf8::TrimSpace(text.substr(kGitdirPrefix.size())));
  if (git_dir.empty()) return std::nullopt;
  if (!ReadConfined(opens, git_dir, JoinPath(git_dir, "HEAD"))) return std::nullopt;
  if (!BindsToWorktree(opens, git_dir, root, dot_git_file)) return std::nullopt;
  std::string common_dir = git_dir;
  if (const std::optional<std::string> common = ReadConfined(opens, git_dir, JoinPath(git_dir, "commondir"))) {
    const std::string_view named = utf8::TrimSpace(*common);
    // A refused pointer leaves common_dir empty, and IsWorktreeLayout then rejects it, as SameFile
    // is false for an empty path.
    if (!named.empty()) common_dir = ResolvePointer(root, git_dir, named);
  }
  if (!IsWorktreeLayout(opens, git_dir, common_dir)) return std::nullopt;
  return GitDirs{std::move(git_dir), std::move(common_dir)};
}

bool BindsToWorktree(Opens& opens, std::string_view git_dir, std::string_view root, std::string_view dot_git_file) {
  const std::string gitdir_file = JoinPath(git_dir, "gitdir");
  switch (opens.probe.NoFollow(gitdir_file)) {
    case confined::Lookup::kAbsent:
      return SubmoduleBindsToWorktree(opens, git_dir, root);
    // Not taken for absence, which would switch to the submodule check without knowing that the
    // gitdir file is missing.
    case confined::Lookup::kFailed:
      return false;
    case confined::Lookup::kExists:
      break;
  }
  const std::optional<std::string> content = ReadConfined(opens, git_dir, gitdir_file);
  if (!content) return false;
  return SameFile(opens, ResolvePointer(root, git_dir, utf8::TrimSpace(*content)), dot_git_file);
}

bool SubmoduleBindsToWorktree(Opens& opens, std::string_view git_dir, std::string_view root) {
  const std::optional<std::string> config = ReadConfined(opens, git_dir, JoinPath(git_dir, "config"));
  if (!config) return false;
  const std::string worktree = ParseCoreWorktree(*config);
  if (worktree.empty()) return false;
  // A relative value starts at git_dir: from /r/.git/modules/m, "../../../m" leads to /r/m, which
  // must be the same directory as root.
  return SameFile(opens, ResolvePointer(root, git_dir, worktree), root);
}

std::string ParseCoreWorktree(std::string_view config) {
  bool in_core = false;
  while (!config.empty()) {
    const std::size_t lf = config.find('\n');
    const std::string_view raw = config.substr(0, lf);
    config.remove_prefix(lf == std::string_view::npos ? config.size() : lf + 1);
    const std::string_view line = utf8::TrimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      std::string_view section = line;
      while (!section.empty() && (section.front() == '[' || section.front() == ']')) section.remove_prefix(1);
      while (!section.empty() && (section.back() == '[' || section.back() == ']')) section.remove_suffix(1);
      // Any other section header turns this off again, so a worktree key outside core is ignored.
      in_core = unicase::EqualFold(utf8::TrimSpace(section), "core");
      continue;
    }
    if (!in_core) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (!unicase::EqualFold(utf8::TrimSpace(line.substr(0, eq)), "worktree")) continue;
    std::string_view value = line.substr(eq + 1);
    // With no comment sign find_first_of gives npos and the whole value stays; "../x ; note" is
    // cut and trimmed to "../x".
    value = value.substr(0, value.find_first_of("#;"));
    return std::string(utf8::TrimSpace(value));
  }
  return {};
}

bool IsWorktreeLayout(Opens& opens, std::string_view git_dir, std::string_view common_dir) {
  if (SameFile(opens, git_dir, common_dir)) return true;
  const std::string parent = ParentDir(git_dir);
  // For /r/.git/worktrees/w the parent is named "worktrees", and the directory above it, /r/.git,
  // has to be common_dir.
  return BaseName(parent) == "worktrees" && SameFile(opens, ParentDir(parent), common_dir);
}

namespace {

StampResult StampAt(Opens& opens, DotGit found) {
  if (found.root.empty()) return {};
  // The root is copied because the stamp below takes found.root by move. The early returns that
  // follow keep it, which tells a worktree without a stamp from no worktree.
  StampResult result{std::nullopt, found.root};
  const std::optional<GitDirs> dirs = ResolveGitDirs(opens, found.root, found.dot_git);
  if (!dirs) return result;
  std::optional<HeadState> head = ResolveHead(opens, dirs->git_dir, dirs->common_dir);
  if (!head) return result;
  result.stamp = GitStamp{
      .branch = std::move(head->branch),
      .commit_sha = std::move(head->commit),
      .worktree_root = std::move(found.root),
      .git_dir = dirs->git_dir,
      .common_dir = dirs->common_dir,
      .commit_state = head->commit_state,
      .branch_state = head->branch_state,
  };
  return result;
}

}  // namespace

StampResult StampFor(std::string_view dir) {
  Opens opens;
  return StampAt(opens, FindDotGit(dir));
}

// Directories of one worktree share the stamp stored under its root. A result without a stamp is
// stored too and not tried again. The reference may point into the cache, so it must not outlive
// it.
const StampResult& Cache::StampFor(std::string_view dir) {
  static const StampResult kNone;
  const DotGitMemo memo{roots_, found_, opens_.probe};
  DotGit found = FindDotGit(dir, &memo);
  if (found.root.empty()) return kNone;
  auto it = stamps_.find(found.root);
  if (it == stamps_.end()) {
    // Copied first: emplace would take found.root by reference and read it after the move into
    // StampAt.
    std::string root = found.root;
    it = stamps_.emplace(std::move(root), StampAt(opens_, std::move(found))).first;
  }
  return it->second;
}

// The first root that yields a stamp wins, so the order of roots matters.
std::optional<GitStamp> Cache::StampFromRoots(std::span<const std::string> roots) {
  for (const std::string& root : roots) {
    if (root.empty()) continue;
    if (const std::optional<GitStamp>& stamp = StampFor(root).stamp) return stamp;
  }
  return std::nullopt;
}

// Needs no HEAD, so it does the walk alone; the memo it fills also serves later StampFor calls.
std::string Cache::WorktreeRoot(std::string_view dir) {
  const DotGitMemo memo{roots_, found_, opens_.probe};
  return FindDotGit(dir, &memo).root;
}

}  // namespace velmor::gitmeta
