/*
 * Turns a shell call into stamped repositories in three steps: settle the directory the command
 * starts in, run the analysis from there, then look up the repository each found path lies in.
 * With several workspace roots the first two steps merge, since the analysis made from a root is
 * itself the evidence for choosing it. Targets keep their order throughout, and the first one in a
 * repository gives the element its path.
 */
#include "internal/hook/shellrepos.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/disk.h"
#include "internal/platform/confined/confined.h"
#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/shellreach/path.h"
#include "internal/unicase/unicase.h"

namespace velmor::hook {

namespace {

// Choosing among workspace roots runs the analysis once per root, so only the first few are tried,
// and the disk is asked at most this often in all.
constexpr std::size_t kMaxMatchedRoots = 8;
// Shared by all roots, not granted to each: if the first root uses 21, the next has 11 left.
constexpr int kMaxRootProbes = 32;

// A dangling link counts as something; a failed lookup does not.
bool ExistsNoFollow(confined::Prober& probe, std::string_view path) {
  return probe.NoFollow(path) == confined::Lookup::kExists;
}

}  // namespace

std::vector<spool::EditRepo> ShellReposFor(const Event& event, std::string_view payload, std::string_view cwd,
                                           const std::optional<spool::GitStamp>& stamp, const Collaborators& with,
                                           Lookups& lookups) {
  VELMOR_FRAME("internal/hook.shellReposFor");
  // The analysis reads agent-written text with hand-written code; whatever goes wrong in it must not
  // cost the event, only its shell repositories.
  try {
    std::optional<diskkeys::ShellCall> call = diskkeys::ShellCallFor(event.tool, event.name, payload);
    if (!call) return {};
    return ShellReposForCall(std::move(*call), cwd, stamp, with, lookups);
  } catch (...) {
    // Stamping is inside the try as well, so a failure there drops the whole list, not just the
    // repository at hand.
    return {};
  }
}

std::vector<spool::EditRepo> ShellReposForCall(diskkeys::ShellCall call, std::string_view cwd,
                                               const std::optional<spool::GitStamp>& stamp, const Collaborators& with,
                                               Lookups& lookups) {
  confined::Prober& probe = lookups.opens.probe;
  // An empty directory stays empty here, because StartFor reads that as the sign to turn to the
  // workspace roots.
  if (call.same_tree && !call.cwd.empty()) call.cwd = SameTreeSpelling(call.cwd, cwd, probe);
  shellreach::Input in{.home = with.user_home, .flavor = FlavorFor(call, with.os), .os = with.os};
  // From here on the command lives in the input alone; StartFor must take it from there, not from
  // the moved-out call.
  in.command = std::move(call.command);
  Start start = StartFor(in, call, with.shell_analysis, probe);
  in.base = std::move(start.base);
  // Only a choice among several roots brings targets along; otherwise the analysis runs here, even
  // when the base is empty.
  std::vector<shellreach::Target> targets = start.targets ? std::move(*start.targets) : with.shell_analysis(in);
  if (call.same_tree) {
    for (shellreach::Target& t : targets) t.path = SameTreeSpelling(t.path, cwd, probe);
  }
  return StampTargets(with.os, targets, stamp, lookups);
}

shellreach::Flavor FlavorFor(const diskkeys::ShellCall& call, filepath::Os os) {
  if (call.powershell_tool || (call.native_shell && os == filepath::Os::kWindows))
    return shellreach::Flavor::kPowerShell;
  return shellreach::Flavor::kPosix;
}

Start StartFor(const shellreach::Input& in, const diskkeys::ShellCall& call, const ShellAnalysis& analyse,
               confined::Prober& probe) {
  // A work directory that cannot be told leaves the command without a start: the reported directory
  // is not where it runs.
  if (!call.workdir.empty()) return {shellreach::Resolve(in.os, in.home, call.cwd, call.workdir).value_or("")};
  if (!call.cwd.empty()) return {call.cwd};
  // A lone root needs no evidence, so neither the analysis nor the disk is asked.
  if (call.workspace_roots.size() == 1) return {call.workspace_roots.front()};
  if (call.workspace_roots.empty()) return {};
  return MatchRoot(in, call.workspace_roots, analyse, probe);
}

Start MatchRoot(const shellreach::Input& in, std::span<const std::string> roots, const ShellAnalysis& analyse,
                confined::Prober& probe) {
  int budget = kMaxRootProbes;
  Start chosen;
  for (const std::string& root : roots.first(std::min(roots.size(), kMaxMatchedRoots))) {
    std::vector<shellreach::Target> targets;
    if (!RootHolds(in, root, budget, analyse, targets, probe)) continue;
    if (chosen.targets) return {};  // the command fits more than one root
    chosen = {root, std::move(targets)};
  }
  return chosen;
}

bool RootHolds(const shellreach::Input& in, std::string_view root, int& budget, const ShellAnalysis& analyse,
               std::vector<shellreach::Target>& targets, confined::Prober& probe) {
  const std::optional<std::string> abs = shellreach::Abs(in.os, in.home, root);
  if (!abs) return false;
  shellreach::Input from_root = in;
  from_root.base = *abs;
  targets = analyse(from_root);
  for (const shellreach::Target& t : targets) {
    // Climbing from the target lets a file still to be written count by its directory: for
    // pkg/new.txt the first probe misses and the second finds pkg. The walk stops below the root,
    // whose own existence says nothing about the command.
    for (std::string p = t.path; shellreach::Within(in.os, *abs, p); p = filepath::Parent(p, in.os)) {
      if (budget <= 0) return false;
      --budget;
      if (ExistsNoFollow(probe, p)) return true;
    }
  }
  return false;
}

std::vector<spool::EditRepo> StampTargets(filepath::Os os, std::span<const shellreach::Target> targets,
                                          const std::optional<spool::GitStamp>& stamp, Lookups& lookups) {
  // Taken over all targets before the loop, so that a target is left out wherever in the list the
  // creating one stands.
  const std::vector<std::string> created = Uncreated(targets, lookups.opens.probe);
  const std::string stamp_key = stamp ? PathKey(os, stamp->worktree_root) : std::string();
  std::vector<std::string> seen;
  std::vector<spool::EditRepo> repos;
  for (const shellreach::Target& t : targets) {
    // Without this, a clone into a/new would be stamped with the state of the enclosing repository
    // a.
    if (Under(os, created, t.path)) continue;
    const std::string root = lookups.git.WorktreeRoot(t.path);
    if (root.empty()) continue;
    std::string key = PathKey(os, root);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    // Reusing the entry's stamp spares a second look at the same repository and keeps both records
    // in agreement.
    spool::EditRepo repo = stamp && stamp_key == key ? spool::EditRepo{.git = *stamp} : StampEditRepo(t.path, lookups);
    seen.push_back(std::move(key));
    repo.path = t.path;
    repo.resolved = t.path;
    repos.push_back(std::move(repo));
  }
  return repos;
}

std::vector<std::string> Uncreated(std::span<const shellreach::Target> targets, confined::Prober& probe) {
  std::vector<std::string> paths;
  for (const shellreach::Target& t : targets) {
    // A target that already exists stays in: git init over an existing repository still has a
    // state to record.
    if (t.kind == shellreach::Kind::kCreate && !ExistsNoFollow(probe, t.path)) paths.push_back(t.path);
  }
  return paths;
}

bool Under(filepath::Os os, std::span<const std::string> created, std::string_view path) {
  const std::string key = PathKey(os, path);
  // Equality is tested apart because Within leaves out the directory itself. Whole names are
  // compared, so /w/Newer is not under /w/New.
  return std::any_of(created.begin(), created.end(),
                     [&](const std::string& c) { return PathKey(os, c) == key || shellreach::Within(os, c, path); });
}

std::string PathKey(filepath::Os os, std::string_view path) {
  return os == filepath::Os::kWindows ? unicase::ToLower(path) : std::string(path);
}

}  // namespace velmor::hook
