// Git facts of the worktree that holds a directory (branch, commit, worktree root, git directory,
// common directory), read from git's own files without running git. Plain repositories, linked
// worktrees and submodules are understood; a pointer file is believed only when it points back at
// the worktree that holds it. Every read is confined to the directory it is meant for and bounded
// (4096 bytes per file, 64 probes in packed-refs). Nothing is reported as an error: what cannot be
// read is simply absent. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/spool/spool.h"

namespace velmor::gitmeta {

struct StampResult {
  std::optional<spool::GitStamp> stamp;  // worktree_root, git_dir and common_dir always set
  std::string worktree_root;             // also set when no stamp could be made; empty when none
};

// The stamp of the worktree holding dir (at most 256 directories upwards), and its root. The nearest
// ".git" entry decides the root even when it cannot be used.
StampResult StampFor(std::string_view dir);

// StampFor's stamp alone; absent for an empty dir without touching the disk.
std::optional<spool::GitStamp> Stamp(std::string_view dir);

// The first stamp among roots, in order, skipping empty entries.
std::optional<spool::GitStamp> StampFromRoots(std::span<const std::string> roots);

// The worktree root holding dir (absolute, drive letter upper-cased), or empty.
std::string WorktreeRoot(std::string_view dir);

}  // namespace velmor::gitmeta
