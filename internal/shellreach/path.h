// Path resolution for shell analysis: a path as a command or an agent writes it (relative, home-
// relative, globbed, in any Windows notation) turned into one absolute, lexically cleaned path, or
// refused when it cannot be told with certainty (variables, substitutions, %VAR%, no home, no usable
// current directory). Pure string work: nothing is looked up, no case changes but a drive letter.
//
// Every resolution takes the path rules, the home directory, the current directory (where it uses
// one) and the path, in that order, and returns the path, or nothing when it fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/filepath/filepath.h"

namespace velmor::shellreach {

// A directory the agent names itself (a tool call's working directory): any "$", backtick or (on
// Windows) "%" refuses it, only "~" is expanded, and a glob is kept as written.
std::optional<std::string> Resolve(filepath::Os os, std::string_view home, std::string_view cwd, std::string_view p);

// p as a command names it (home expanded, the glob dropped), without a current directory: only
// absolute and home-relative paths resolve.
std::optional<std::string> Abs(filepath::Os os, std::string_view home, std::string_view p);

// True when p lies strictly inside root. On Windows both are lower-cased first (Unicode simple
// mapping) and only backslashes separate; a path is never within itself.
bool Within(filepath::Os os, std::string_view root, std::string_view p);

}  // namespace velmor::shellreach
