// Disk content and edit repositories of one hook event: the files its payload names, read confined
// and bounded, and the git facts of the repositories that hold them. Private to the hook package.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/diskkeys/diskkeys.h"
#include "internal/gitmeta/gitmeta.h"
#include "internal/hook/hook.h"
#include "internal/spool/body.h"
#include "internal/spool/spool.h"

namespace velmor::hook {

// What one file may contribute; a larger file is recorded with its size instead.
inline constexpr std::uint64_t kDiskFileLimit = 1 << 20;
// What one event's files may contribute together, tested before each file, so the total stays below
// kDiskEventBudget + kDiskFileLimit.
inline constexpr std::uint64_t kDiskEventBudget = 8 << 20;
// How many files of one event are looked at on disk, read or not: each costs a dozen system calls, so
// this keeps a payload that names thousands of files within tens of milliseconds. It is above what the
// byte budget lets through for files of typical size; the rest are recorded as over the budget.
inline constexpr std::size_t kDiskEventFiles = 1000;
// How many directories of one event's edited files are searched for their repository. A new directory
// costs a probe or two and the memo entries that spare the next ones; past this, files in directories
// not seen yet are recorded as unresolved, without a worktree root.
inline constexpr std::size_t kEditRepoDirs = 4096;

// What one event learns of the disk and asks again: git discovery and facts. Lives for one capture.
struct Lookups {
  // Past these instants no further repository is searched and no further file is read: where every
  // open is slow (a network drive, a virus scanner, Wine) the count budgets alone would still let the
  // watchdog decide. Searches stop first, so that a long list of edits leaves time for the reads.
  std::chrono::steady_clock::time_point search_deadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  [[nodiscard]] bool Late() const { return std::chrono::steady_clock::now() >= deadline; }
  [[nodiscard]] bool LateToSearch() const { return std::chrono::steady_clock::now() >= search_deadline; }

  // Every look at the disk goes through opens, the git facts included; git reads through it, so it
  // comes first.
  gitmeta::Opens opens;
  gitmeta::Cache git{opens};
  std::unordered_map<std::string, spool::EditRepo> repos;  // worktree root -> its edit repository
};

struct DiskRead {
  std::vector<spool::DiskContent> disk;     // the read list's files, read or skipped, in list order
  std::vector<spool::EditPath> edit_repos;  // one per attributed path, in list order; facts in Lookups
};

// The entry's "disk" and "edit_repos" for the event as finally identified. cwd: the hook's working
// directory, or empty; user_home expands "~/". The contents are read into body, where they stay.
[[nodiscard]] DiskRead ReadDisk(const Event& event, std::string_view payload, std::string_view cwd,
                                std::string_view user_home, Lookups& lookups, spool::Body& body);

// ReadDisk on the lists the payload gave for tool.
[[nodiscard]] DiskRead ReadDiskLists(const diskkeys::PathLists& lists, std::string_view tool, std::string_view payload,
                                     std::string_view cwd, std::string_view user_home, Lookups& lookups,
                                     spool::Body& body);

// The repository facts of each non-empty path, resolved against base. Paths that share a parent
// directory share one lookup; paths of one repository share its facts, which live as long as lookups.
[[nodiscard]] std::vector<spool::EditPath> EditReposFor(std::span<const std::string> paths, std::string_view base,
                                                        std::string_view user_home, Lookups& lookups);

// The git facts of the repository holding path: all empty outside any repository; only the worktree
// root, marked unresolved, when the repository's facts cannot be read.
// Valid as long as lookups.
[[nodiscard]] const spool::EditRepo& StampEditRepo(std::string_view path, Lookups& lookups);

// ---- Paths as the payload writes them (anchored.cpp).

// path with "~/" expanded against user_home (when known) and joined to base when relative, cleaned
// (Windows rules on Windows).
[[nodiscard]] std::string Resolve(std::string_view path, std::string_view base, std::string_view user_home);

// The directory relative payload paths are taken against: the payload's own directory where the
// agent reports one, spelled as dir spells the same tree, else dir (the hook's working directory).
[[nodiscard]] std::string ResolveDir(std::string_view tool, std::string_view payload, std::string_view dir,
                                     confined::Prober& probe);

// The trees an event's files are read from, as real paths: the worktree that holds dir (the hook's
// working directory) and each absolute workspace root, in that order, leaving out what cannot be
// resolved. A file of no tree is not read, whatever repository holds it.
[[nodiscard]] std::vector<std::string> EventTrees(std::string_view dir, std::span<const std::string> roots,
                                                  Lookups& lookups);

// The current content of the file at resolved, read confined beneath the tree that holds its real path
// into body, or the reason it was not read ("path_out_of_tree", "not_found", "unreadable",
// "file_too_large:<n>", "binary_or_non_utf8", or "aggregate_budget_exceeded" when body cannot grow to
// hold it for want of memory). The result's path is path, as the payload wrote it.
[[nodiscard]] spool::DiskContent ReadAnchored(std::string_view path, std::string_view resolved,
                                              std::span<const std::string> trees, std::uint64_t limit, Lookups& lookups,
                                              spool::Body& body);

// path spelled the way ref spells the same tree (drive letter, case of the shared prefix).
[[nodiscard]] std::string SameTreeSpelling(std::string_view path, std::string_view ref, confined::Prober& probe);

}  // namespace velmor::hook
