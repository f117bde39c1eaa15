// Path resolution for shell analysis: a path as a command or an agent writes it (relative, home-
// relative, globbed, in any Windows notation) turned into one absolute, lexically cleaned path, or
// refused when it cannot be told with certainty (variables, substitutions, %VAR%, no home, no usable
// current directory). Pure string work: nothing is looked up, no case changes but a drive letter.
//
// os names the path rules: "windows" selects Windows rules, any other value POSIX rules. Every
// resolution returns the path, or nothing when it fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::shelldir {

// p, resolved against cwd with home expansion and the glob dropped, as the interpreter resolves a
// path a command names.
std::optional<std::string> resolveFor(std::string_view os, std::string_view cwd, std::string_view home,
                                      std::string_view p);

// resolveFor for a cwd that is empty or already absolute and clean, as the interpreter's own
// directories are. Costs the length of p, not of cwd, so that a command naming many relative paths
// under one long directory stays linear.
std::optional<std::string> resolveForClean(std::string_view os, std::string_view cwd, std::string_view home,
                                           std::string_view p);

// resolveFor without a current directory: only absolute and home-relative paths resolve.
std::optional<std::string> Abs(std::string_view os, std::string_view home, std::string_view p);

// A directory the agent names itself (a tool call's working directory): any "$", backtick or (on
// Windows) "%" refuses it, only "~" is expanded, and a glob is kept as written.
std::optional<std::string> Resolve(std::string_view os, std::string_view home, std::string_view cwd,
                                   std::string_view p);

// True when p lies strictly inside root. On Windows both are lower-cased first (Unicode simple
// mapping) and only backslashes separate; a path is never within itself.
bool Within(std::string_view os, std::string_view root, std::string_view p);

// True when p holds "*", "?" or "[" (on Windows, not counting an extended-length prefix).
bool holdsGlob(std::string_view os, std::string_view p);

// p with a leading home prefix ("${HOME}", "$HOME", "$env:USERPROFILE", "$env:HOME", "~", any case,
// followed by the end or a separator) replaced by home. Nothing when home is needed but empty, or
// when p is empty, starts with "~", or holds "$", a backtick or (on Windows) "%".
std::optional<std::string> expandHome(std::string_view os, std::string_view home, std::string_view p);

// p without the extended-length prefix: "\\?\C:\x" gives "C:\x", "\\?\UNC\srv\share\x" gives
// "\\srv\share\x", and a path without the prefix comes back unchanged. Nothing for any other
// extended-length path (a volume GUID, GLOBALROOT): it names neither a drive nor a share.
std::optional<std::string> dropExtendedPrefix(std::string_view p);

// The directory in front of the first "*", "?" or "[" of p: "." when there is no separator before
// it, the root when that separator is the first byte. p itself when it holds no glob.
std::string_view dropGlob(std::string_view p);

// p cleaned, or cwd + "/" + p cleaned when p is relative; nothing when p is relative and cwd is not
// absolute.
std::optional<std::string> resolvePOSIX(std::string_view cwd, std::string_view p);

// p under Windows rules: a drive, UNC or Git Bash drive ("/c/x") path stands alone; otherwise it is
// drive-relative ("C:x", only on the drive of cwd), rooted on the drive of cwd ("\x"), or relative to
// cwd. Nothing when it needs cwd and cwd has no root.
std::optional<std::string> resolveWindows(std::string_view cwd, std::string_view p);

}  // namespace velmor::shelldir
