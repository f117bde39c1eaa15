// The package's private parts: the lexer, the resolution of command paths, the interpreter state
// that the command handlers work on, and the seams between the interpreter and the command tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shelldir/shelldir.h"

namespace velmor::shelldir {

inline constexpr std::size_t kMaxCommandBytes = 65536;
inline constexpr std::size_t kMaxTargets = 16;
inline constexpr std::size_t kMaxSaved = 32;
inline constexpr std::size_t kMaxPushed = 32;
inline constexpr int kMaxDepth = 32;

// ---- The lexer (lex.cpp): command words with their quoting removed, the points where one simple
// command ends, POSIX subshell parentheses and output-redirection targets. Not a parser: comments,
// heredoc bodies, here-strings, input redirections and descriptor duplications vanish, and
// substitutions stay inside their word exactly as written. Works on bytes; every byte sequence lexes.

enum class TokenKind : std::uint8_t {
  kWord,      // a word, quoting removed; empty only when the word was quoted
  kSep,       // newline (empty text), control operator, and in PowerShell ( ) { } (empty text)
  kOpen,      // "(" in POSIX
  kClose,     // ")" in POSIX
  kRedirect,  // an output redirection as written ("2>>", "&>"); its target is the next word
};

struct Token {
  TokenKind kind;
  std::string_view text;
};

template <Flavor>
class Lexer;

// Reads the tokens of one command line in order, one at a time, so that memory stays bounded by
// the text and not by the number of tokens. A text views either the command text or a buffer owned
// by the reader; both must outlive its use. Moving the reader keeps every view valid.
class TokenReader {
 public:
  TokenReader(std::string_view src, Flavor flavor) : src_(src), flavor_(flavor) {}

  // The next token; nothing once the text is used up.
  std::optional<Token> next();

 private:
  template <Flavor>
  friend class Lexer;

  struct Heredoc {
    std::string_view delim;
    bool strip_tabs;
  };

  std::string_view src_;
  Flavor flavor_;
  std::size_t pos_ = 0;
  std::vector<Heredoc> pending_;  // heredocs opened on the current line, bodies not yet skipped
  // Words that are not one slice of the text, back to back; never longer in total than the text.
  std::unique_ptr<char[]> unquoted_;
  std::size_t used_ = 0;
};

// ---- Command paths (path.cpp), resolved as the interpreter resolves a path a command names: home
// expanded and the glob dropped.

// p resolved against cwd.
std::optional<std::string> resolveFor(filepath::Os os, std::string_view home, std::string_view cwd,
                                      std::string_view p);

// resolveFor for a cwd that is empty or already absolute and clean, as the interpreter's own
// directories are. Costs the length of p, not of cwd, so that a command naming many relative paths
// under one long directory stays linear.
std::optional<std::string> resolveForClean(filepath::Os os, std::string_view home, std::string_view cwd,
                                           std::string_view p);

// True when p holds "*", "?" or "[" (on Windows, not counting an extended-length prefix).
bool holdsGlob(filepath::Os os, std::string_view p);

// ---- The interpreter (shelldir.cpp).

// A saved directory context: one per open POSIX subshell.
struct DirState {
  std::string cur;
  std::string prev;
  std::vector<std::string> pushed;
};

// The words of one simple command. Views into the token texts of the scan; valid for the call.
using Words = std::span<const std::string_view>;

struct State;

// A command handler: the state and the words after the command word.
using Handler = void (*)(State& st, Words args);

struct State {
  const Input& in;
  std::string cur;   // absolute and cleaned; empty means undetermined
  std::string prev;  // the directory before the last change, for cd -
  std::vector<std::string> pushed;
  std::vector<DirState> saved;
  int overflow = 0;
  int depth = 0;
  std::vector<Target>& out;

  void add(std::string_view path, Kind kind);
  bool full() const { return out.size() >= kMaxTargets; }
  std::string resolve(std::string_view p) const;
  std::string resolveFrom(std::string_view base, std::string_view p) const;
  void chdir(std::string_view p);
  void push();
  void pop();
  void nested(std::string_view text);
  // Written paths: every operand (brace-expanded in POSIX), or only the last one.
  void writeAll(Words paths);
  void writeLast(Words paths);

  void scan(std::string_view text);
};

// ---- The command tables (verbs.cpp, writes.cpp) and their option parsing (options.cpp).

// The words from the command word on: wrappers, keywords and assignments dropped (POSIX), or the
// call operator "&" (PowerShell).
Words stripPrefixes(Words ws, Flavor flavor);

// The handler of a command word, or nullptr when the command is not a known one.
Handler handlerFor(std::string_view name, Flavor flavor);

struct PsArgList {
  std::vector<std::pair<std::string, std::string_view>> named;  // lower-case name, value; later wins
  std::vector<std::string_view> positional;
  std::string_view get(std::string_view name) const;  // empty when absent
};
PsArgList psArgs(Words args);
std::vector<std::string_view> optionValues(Words args, std::span<const std::string_view> flags);
std::vector<std::string_view> operands(Words args, std::span<const std::string_view> value_options);
std::string_view firstOf(std::initializer_list<std::string_view> xs);
std::string_view at(std::span<const std::string_view> xs, std::size_t i);

// Handlers of the file-writing commands.
void writeOperands(State& st, Words args);
void copyCmd(State& st, Words args);
void rsyncCmd(State& st, Words args);
void sedCmd(State& st, Words args);
void perlCmd(State& st, Words args);
void psPathWrite(State& st, Words args);
void psDestWrite(State& st, Words args);
// The handler of a tool whose option names its output (tar -C, curl -o, ...); nullptr for others.
Handler outputHandlerFor(std::string_view name);

// The git handler.
void gitCmd(State& st, Words args);

}  // namespace velmor::shelldir
