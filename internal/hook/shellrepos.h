// The repositories a shell command that an agent is about to run will work in: the command's start
// directory, the directories and paths the shell analysis finds in it, and one git stamp per
// repository, leaving out repositories the command itself is about to create. Private to the hook
// package: its helpers are here so that they can be tested one by one.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/diskkeys/diskkeys.h"
#include "internal/filepath/filepath.h"
#include "internal/hook/disk.h"
#include "internal/hook/hook.h"
#include "internal/shellreach/shellreach.h"
#include "internal/spool/spool.h"

namespace velmor::hook {

// The shell repositories of a hook event, in the order of their first target; stamp is the entry's
// own, reused for the working directory's repository. Empty when the event is no shell call, and
// after any unexpected failure inside, so the capture goes on.
std::vector<spool::EditRepo> ShellReposFor(const Event& event, std::string_view payload, std::string_view cwd,
                                           const std::optional<spool::GitStamp>& stamp, const Collaborators& with,
                                           Lookups& lookups);

// ShellReposFor's work for a found call, under the path rules and with the home and analysis of with;
// cwd is the hook's working directory.
std::vector<spool::EditRepo> ShellReposForCall(diskkeys::ShellCall call, std::string_view cwd,
                                               const std::optional<spool::GitStamp>& stamp, const Collaborators& with,
                                               Lookups& lookups);

// PowerShell when the tool always runs it, or when it runs the platform's shell on Windows.
shellreach::Flavor FlavorFor(const diskkeys::ShellCall& call, filepath::Os os);

// The directory the command starts in: the tool's work directory resolved against the reported one,
// else the reported one, else the workspace root the command belongs to; empty when none applies.
// The analysis of the command from there comes along when finding the start already made it, so a
// command is analysed once per workspace root tried, not once more for the root chosen.
struct Start {
  std::string base;
  std::optional<std::vector<shellreach::Target>> targets;
};
// Every look at the disk goes through probe.
Start StartFor(const shellreach::Input& in, const diskkeys::ShellCall& call, const ShellAnalysis& analyse,
               confined::Prober& probe);

// The one root among the first 8 that the command, started there, touches something inside of;
// empty when none or several do. At most 32 existence probes in all.
Start MatchRoot(const shellreach::Input& in, std::span<const std::string> roots, const ShellAnalysis& analyse,
                confined::Prober& probe);

// Whether the command, started in root, names something that exists inside root. Each probe spends
// one unit of budget; an empty budget answers false.
// targets: the analysis from root.
bool RootHolds(const shellreach::Input& in, std::string_view root, int& budget, const ShellAnalysis& analyse,
               std::vector<shellreach::Target>& targets, confined::Prober& probe);

// One element per repository the targets lie in, in target order, leaving out targets inside
// repositories the command creates.
std::vector<spool::EditRepo> StampTargets(filepath::Os os, std::span<const shellreach::Target> targets,
                                          const std::optional<spool::GitStamp>& stamp, Lookups& lookups);

// The paths of repository-creating targets at which nothing exists yet.
std::vector<std::string> Uncreated(std::span<const shellreach::Target> targets, confined::Prober& probe);

// Whether path is one of created or lies inside one of them.
bool Under(filepath::Os os, std::span<const std::string> created, std::string_view path);

// path as a comparison key: lower-cased under Windows rules, unchanged under POSIX rules.
std::string PathKey(filepath::Os os, std::string_view path);

}  // namespace velmor::hook
