#include "internal/hook/shellrepos.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "internal/filepath/filepath.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/disk.h"
#include "internal/shelldir/path.h"
#include "internal/platform/confined/confined.h"
#include "internal/runspace/runspace.h"
#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/unicase/unicase.h"

namespace velmor::hook {

ShellAnalysis shell_analysis = shelldir::Dirs;

namespace {

// Choosing among workspace roots runs the analysis once per root, so only the first few are tried,
// and the disk is asked at most this often in all.
constexpr std::size_t kMaxMatchedRoots = 8;
constexpr int kMaxRootProbes = 32;

bool onWindows(std::string_view os) { return os == "windows"; }

// A dangling link counts as something; a failed lookup does not.
bool existsNoFollow(std::string_view path) { return confined::LookupNoFollow(path) == confined::Lookup::kExists; }

}  // namespace

std::vector<spool::EditRepo> shellReposFor(const Event& event, std::string_view payload, std::string_view cwd,
                                           const std::optional<spool::GitStamp>& stamp) {
  VELMOR_FRAME("internal/hook.shellReposFor");
  // The analysis reads agent-written text with hand-written code; whatever goes wrong in it must not
  // cost the event, only its shell repositories.
  try {
    std::optional<diskkeys::ShellCall> call = diskkeys::ShellCallFor(event.tool, event.name, payload);
    if (!call) return {};
    return shellReposForOS(targetOS(), runspace::UserProfileDir(), cwd, stamp, std::move(*call));
  } catch (...) {
    return {};
  }
}

std::vector<spool::EditRepo> shellReposForOS(std::string_view os, std::string_view home, std::string_view cwd,
                                             const std::optional<spool::GitStamp>& stamp, diskkeys::ShellCall call) {
  if (call.SameTree && !call.Cwd.empty()) call.Cwd = diskkeys::SameTreeSpelling(call.Cwd, cwd);
  shelldir::Input in{.Home = std::string(home), .flavor = flavorFor(call, os), .OS = std::string(os)};
  in.Command = std::move(call.Command);
  in.Base = baseDirFor(in, call);
  std::vector<shelldir::Target> targets = shell_analysis(in);
  if (call.SameTree) {
    for (shelldir::Target& t : targets) t.Path = diskkeys::SameTreeSpelling(t.Path, cwd);
  }
  return stampTargets(os, targets, stamp);
}

shelldir::Flavor flavorFor(const diskkeys::ShellCall& call, std::string_view os) {
  if (call.PowerShellTool || (call.NativeShell && onWindows(os))) return shelldir::Flavor::PowerShell;
  return shelldir::Flavor::POSIX;
}

std::string baseDirFor(const shelldir::Input& in, const diskkeys::ShellCall& call) {
  // A work directory that cannot be told leaves the command without a start: the reported directory
  // is not where it runs.
  if (!call.Workdir.empty()) return shelldir::Resolve(in.OS, in.Home, call.Cwd, call.Workdir).value_or("");
  if (!call.Cwd.empty()) return call.Cwd;
  if (call.WorkspaceRoots.size() == 1) return call.WorkspaceRoots.front();
  if (call.WorkspaceRoots.empty()) return {};
  return matchRoot(in, call.WorkspaceRoots);
}

std::string matchRoot(const shelldir::Input& in, std::span<const std::string> roots) {
  int budget = kMaxRootProbes;
  const std::string* chosen = nullptr;
  for (const std::string& root : roots.first(std::min(roots.size(), kMaxMatchedRoots))) {
    if (!rootHolds(in, root, budget)) continue;
    if (chosen != nullptr) return {};  // the command fits more than one root
    chosen = &root;
  }
  return chosen == nullptr ? std::string() : *chosen;
}

bool rootHolds(const shelldir::Input& in, std::string_view root, int& budget) {
  const std::optional<std::string> abs = shelldir::Abs(in.OS, in.Home, root);
  if (!abs) return false;
  shelldir::Input probe = in;
  probe.Base = *abs;
  const filepath::Os style = onWindows(in.OS) ? filepath::Os::kWindows : filepath::Os::kPosix;
  for (const shelldir::Target& t : shell_analysis(probe)) {
    for (std::string p = t.Path; shelldir::Within(in.OS, *abs, p); p = filepath::Dir(p, style)) {
      if (budget <= 0) return false;
      --budget;
      if (existsNoFollow(p)) return true;
    }
  }
  return false;
}

std::vector<spool::EditRepo> stampTargets(std::string_view os, std::span<const shelldir::Target> targets,
                                          const std::optional<spool::GitStamp>& stamp) {
  const std::vector<std::string> created = uncreated(targets);
  const std::string stamp_key = stamp ? pathKey(os, stamp->worktree_root) : std::string();
  std::vector<std::string> seen;
  std::vector<spool::EditRepo> repos;
  for (const shelldir::Target& t : targets) {
    if (under(os, created, t.Path)) continue;
    const std::string root = gitmeta::WorktreeRoot(t.Path);
    if (root.empty()) continue;
    std::string key = pathKey(os, root);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    spool::EditRepo repo = stamp && stamp_key == key ? editRepoFrom(*stamp) : stampEditRepo(t.Path);
    seen.push_back(std::move(key));
    repo.path = t.Path;
    repo.resolved = t.Path;
    repos.push_back(std::move(repo));
  }
  return repos;
}

std::vector<std::string> uncreated(std::span<const shelldir::Target> targets) {
  std::vector<std::string> paths;
  for (const shelldir::Target& t : targets) {
    if (t.kind == shelldir::Kind::KindCreate && !existsNoFollow(t.Path)) paths.push_back(t.Path);
  }
  return paths;
}

bool under(std::string_view os, std::span<const std::string> created, std::string_view path) {
  const std::string key = pathKey(os, path);
  return std::any_of(created.begin(), created.end(), [&](const std::string& c) {
    return pathKey(os, c) == key || shelldir::Within(os, c, path);
  });
}

std::string pathKey(std::string_view os, std::string_view path) {
  return onWindows(os) ? unicase::ToLower(path) : std::string(path);
}

}  // namespace velmor::hook
