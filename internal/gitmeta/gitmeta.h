// Git facts of the worktree that holds a directory (branch, commit, worktree root, git directory,
// common directory), read from git's own files without running git. Plain repositories, linked
// worktrees and submodules are understood; a pointer file is believed only when it points back at
// the worktree that holds it. Every read is confined to the directory it is meant for and bounded
// (4096 bytes per file, 64 probes in packed-refs). Nothing is reported as an error: what cannot be
// read is simply absent. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/gitstamp/gitstamp.h"
#include "internal/platform/confined/confined.h"

namespace velmor::gitmeta {

// What git says of one worktree; the worktree root and both git directories are always set.
using gitstamp::BranchState;
using gitstamp::CommitState;
using gitstamp::GitStamp;

struct StampResult {
  std::optional<GitStamp> stamp;
  std::string worktree_root;  // also set when no stamp could be made; empty when none
};

// The stamp of the worktree holding dir (at most 256 directories upwards), and its root. The nearest
// ".git" entry decides the root even when it cannot be used.
StampResult StampFor(std::string_view dir);

// The confined lookups and opens of one event: a directory walked through is not walked again, and
// each directory read from is opened once. Whoever runs the event owns it and lends it to the Cache
// and to its own reads beneath the same trees, so nothing is walked twice; it lives for one event,
// so nothing here outlives the tree it was judged in.
struct Opens {
  confined::Prober probe;
  std::unordered_map<std::string, std::optional<confined::ConfinedDir>> dirs;  // by base, as named

  // base opened as a ConfinedDir, valid as long as this; null when it cannot be.
  const confined::ConfinedDir* Opened(std::string_view base);
};

// StampFor and WorktreeRoot for the many paths of one event: each directory is probed for ".git" at
// most once and each worktree's facts are read once, so a thousand files of one repository cost one
// read of its HEAD. Holds one entry per directory asked about or walked through. Not thread-safe;
// meant to live for one capture.
class Cache {
 public:
  // Every lookup goes through opens, which must outlive the cache; its prober decides which share,
  // if any, may be opened.
  explicit Cache(Opens& opens) : opens_(opens) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // Valid as long as the cache.
  const StampResult& StampFor(std::string_view dir);
  std::string WorktreeRoot(std::string_view dir);
  // The first stamp among roots, in order, skipping empty entries.
  std::optional<GitStamp> StampFromRoots(std::span<const std::string> roots);

  struct Found {
    std::string root;
    std::string dot_git;
  };

 private:
  std::vector<Found> roots_;                             // every ".git" found, and none at index 0
  std::unordered_map<std::string, std::size_t> found_;   // absolute directory -> index in roots_
  std::unordered_map<std::string, StampResult> stamps_;  // by worktree root
  Opens& opens_;
};

}  // namespace velmor::gitmeta
