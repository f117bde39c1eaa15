// Shell command analysis: which directories and paths a POSIX-shell or PowerShell command line will
// use, found without executing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::shelldir {

// The shell syntax of a command.
enum class Flavor : std::uint8_t {
  POSIX = 0,       // sh, bash, zsh and compatible shells
  PowerShell = 1,
};

// Why a path is listed. The numbers are fixed.
enum class Kind : std::uint8_t {
  KindCwd = 0,      // a directory in which a command runs, or which a cd moves to
  KindWorkdir = 1,  // a directory named by a tool's working-directory option (git -C, make -C, ...)
  KindWrite = 2,    // a file or directory the command writes, creates or removes
  KindCreate = 3,   // a repository the command creates; it need not exist yet
};

struct Input {
  std::string Command;  // the full command text as the agent will run it
  std::string Base;     // the start directory: absolute or home-relative, else undetermined
  std::string Home;     // the user's home directory; empty makes home-relative paths unresolvable
  Flavor flavor = Flavor::POSIX;
  std::string OS;       // "windows" selects Windows path rules, anything else POSIX rules
};

struct Target {
  std::string Path;  // absolute and lexically cleaned, never empty
  Kind kind;

  friend bool operator==(const Target&, const Target&) = default;
};

// The targets of in.Command in the order of discovery: at most 16, no two with the same path. Never
// fails; reads at most the first 64 KiB of the command.
std::vector<Target> Dirs(const Input& in);

}  // namespace velmor::shelldir
