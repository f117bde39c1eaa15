// Shell command analysis: which directories and paths a POSIX-shell or PowerShell command line will
// use, found without executing anything.
#pragma once

#include <cstdint>

namespace velmor::shelldir {

// The shell syntax of a command.
enum class Flavor : std::uint8_t {
  POSIX = 0,       // sh, bash, zsh and compatible shells
  PowerShell = 1,
};

}  // namespace velmor::shelldir
