// Disk content and edit repositories of one hook event: the files its payload names, read confined
// and bounded, and the git facts of the repositories that hold them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diskkeys/diskkeys.h"
#include "internal/hook/hook.h"
#include "internal/spool/spool.h"

namespace velmor::hook {

// What one file may contribute; a larger file is recorded with its size instead.
inline constexpr std::uint64_t kDiskFileLimit = 1 << 20;
// What one event's files may contribute together, tested before each file, so the total stays below
// kDiskEventBudget + kDiskFileLimit.
inline constexpr std::uint64_t kDiskEventBudget = 8 << 20;

struct DiskRead {
  std::vector<spool::DiskContent> disk;     // the read list's files, read or skipped, in list order
  std::vector<spool::EditRepo> edit_repos;  // one per attributed path, in list order
};

// The entry's "disk" and "edit_repos" for the event as finally identified. cwd: the hook's working
// directory, or empty.
[[nodiscard]] DiskRead readDisk(const Event& event, std::string_view payload, std::string_view cwd);

// readDisk on the lists the payload gave for tool.
[[nodiscard]] DiskRead readDiskLists(const diskkeys::PathLists& lists, std::string_view tool,
                                     std::string_view payload, std::string_view cwd);

// The repository facts of each non-empty path, resolved against base. Paths that share a parent
// directory share one lookup.
[[nodiscard]] std::vector<spool::EditRepo> editReposFor(std::span<const std::string> paths, std::string_view base);

// The git facts of the repository holding path: all empty outside any repository; only the worktree
// root, marked unresolved, when the repository's facts cannot be read.
[[nodiscard]] spool::EditRepo stampEditRepo(std::string_view path);

[[nodiscard]] spool::EditRepo editRepoFrom(const spool::GitStamp& stamp);

}  // namespace velmor::hook
