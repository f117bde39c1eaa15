// Shell command analysis: which directories and paths a POSIX-shell or PowerShell command line will
// use, found without executing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/filepath/filepath.h"

namespace velmor::shellreach {

// The shell syntax of a command.
enum class Flavor : std::uint8_t {
  kPosix = 0,  // sh, bash, zsh and compatible shells
  kPowerShell = 1,
};

// Why a path is listed. The numbers are fixed.
enum class Kind : std::uint8_t {
  kCwd = 0,      // a directory in which a command runs, or which a cd moves to
  kWorkdir = 1,  // a directory named by a tool's working-directory option (git -C, make -C, ...)
  kWrite = 2,    // a file or directory the command writes, creates or removes
  kCreate = 3,   // a repository the command creates; it need not exist yet
};

struct Input {
  std::string command;  // the full command text as the agent will run it
  std::string base;     // the start directory: absolute or home-relative, else undetermined
  std::string home;     // the user's home directory; empty makes home-relative paths unresolvable
  Flavor flavor = Flavor::kPosix;
  filepath::Os os = filepath::Os::kPosix;  // the path rules
};

struct Target {
  std::string path;  // absolute and lexically cleaned, never empty
  Kind kind;

  friend bool operator==(const Target&, const Target&) = default;
};

// What in.command reaches, in the order of discovery: the directories it works in, the files it
// writes and the repositories it creates. At most 16, no two with the same path. Never fails; reads
// at most the first 64 KiB of the command.
std::vector<Target> PathsTouched(const Input& in);

}  // namespace velmor::shellreach
