// The interpreter state that the command handlers work on, and the seams between the interpreter
// and the command tables.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/shelldir/shelldir.h"

namespace velmor::shelldir {

inline constexpr std::size_t maxCommandBytes = 65536;
inline constexpr std::size_t maxTargets = 16;
inline constexpr std::size_t maxSaved = 32;
inline constexpr std::size_t maxPushed = 32;
inline constexpr int maxDepth = 32;

// A saved directory context: one per open POSIX subshell.
struct dirState {
  std::string cur;
  std::string prev;
  std::vector<std::string> pushed;
};

// The words of one simple command. Views into the token texts of the scan; valid for the call.
using words = std::span<const std::string_view>;

struct state;

// A command handler: the state and the words after the command word.
using handler = void (*)(state& st, words args);

struct state {
  const Input& in;
  std::string cur;   // absolute and cleaned; empty means undetermined
  std::string prev;  // the directory before the last change, for cd -
  std::vector<std::string> pushed;
  std::vector<dirState> saved;
  int overflow = 0;
  int depth = 0;
  std::vector<Target>& out;

  void add(std::string_view path, Kind kind);
  bool full() const { return out.size() >= maxTargets; }
  std::string resolve(std::string_view p) const;
  std::string resolveFrom(std::string_view base, std::string_view p) const;
  void chdir(std::string_view p);
  void push();
  void pop();
  void nested(std::string_view text);
  // Written paths: every operand (brace-expanded in POSIX), or only the last one.
  void writeAll(words paths);
  void writeLast(words paths);

  void scan(std::string_view text);
};

// The words from the command word on: wrappers, keywords and assignments dropped (POSIX), or the
// call operator "&" (PowerShell).
words stripPrefixes(words ws, Flavor flavor);

// The handler of a command word, or nullptr when the command is not a known one.
handler handlerFor(std::string_view name, Flavor flavor);

// Option parsing shared by the handlers.
struct psArgList {
  std::vector<std::pair<std::string, std::string_view>> named;  // lower-case name, value; later wins
  std::vector<std::string_view> positional;
  std::string_view get(std::string_view name) const;  // empty when absent
};
psArgList psArgs(words args);
std::vector<std::string_view> optionValues(words args, std::span<const std::string_view> flags);
std::vector<std::string_view> operands(words args, std::span<const std::string_view> valueOptions);
std::string_view firstOf(std::initializer_list<std::string_view> xs);
std::string_view at(std::span<const std::string_view> xs, std::size_t i);

// Handlers of the file-writing commands.
void writeOperands(state& st, words args);
void copyCmd(state& st, words args);
void rsyncCmd(state& st, words args);
void sedCmd(state& st, words args);
void perlCmd(state& st, words args);
void psPathWrite(state& st, words args);
void psDestWrite(state& st, words args);
// The handler of a tool whose option names its output (tar -C, curl -o, ...); nullptr for others.
handler outputHandlerFor(std::string_view name);

// The git handler.
void gitCmd(state& st, words args);

}  // namespace velmor::shelldir
