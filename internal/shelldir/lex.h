// The shell lexer: command words with their quoting removed, the points where one simple command
// ends, POSIX subshell parentheses and output-redirection targets. Not a parser: comments, heredoc
// bodies, here-strings, input redirections and descriptor duplications vanish, and substitutions
// stay inside their word exactly as written. Works on bytes; every byte sequence lexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shelldir/shelldir.h"

namespace velmor::shelldir {

// The numbers are fixed: the interpreter dispatches on them.
enum tokenKind : std::uint8_t {
  tokWord = 0,      // a word, quoting removed; empty only when the word was quoted
  tokSep = 1,       // newline (empty text), control operator, and in PowerShell ( ) { } (empty text)
  tokOpen = 2,      // "(" in POSIX
  tokClose = 3,     // ")" in POSIX
  tokRedirect = 4,  // an output redirection as written ("2>>", "&>"); its target is the next word
};

struct token {
  tokenKind kind;
  std::string_view text;
};

// Reads the tokens of one command line in order, one at a time, so that memory stays bounded by
// the text and not by the number of tokens. A text views either the command text or a buffer owned
// by the reader; both must outlive its use. Moving the reader keeps every view valid.
class tokenReader {
 public:
  tokenReader(std::string_view src, Flavor flavor) : src_(src), flavor_(flavor) {}

  // The next token; nothing once the text is used up.
  std::optional<token> next();

 private:
  template <Flavor>
  friend class lexer;

  struct heredoc {
    std::string_view delim;
    bool stripTabs;
  };

  std::string_view src_;
  Flavor flavor_;
  std::size_t pos_ = 0;
  std::vector<heredoc> pending_;  // heredocs opened on the current line, bodies not yet skipped
  // Words that are not one slice of the text, back to back; never longer in total than the text.
  std::unique_ptr<char[]> unquoted_;
  std::size_t used_ = 0;
};

// All tokens of one command line, for texts where a list is handier than a reader. A text views the
// command text, which must outlive this value, or a buffer owned here; moving keeps every view valid.
class Tokens {
 public:
  std::size_t size() const { return toks_.size(); }
  bool empty() const { return toks_.empty(); }
  const token& operator[](std::size_t i) const { return toks_[i]; }
  std::vector<token>::const_iterator begin() const { return toks_.begin(); }
  std::vector<token>::const_iterator end() const { return toks_.end(); }

 private:
  friend Tokens lex(std::string_view src, Flavor flavor);
  explicit Tokens(tokenReader reader) : reader_(std::move(reader)) {}

  tokenReader reader_;  // holds the copied words
  std::vector<token> toks_;
};

constexpr bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The tokens of src in the given dialect. Never fails; an empty text gives no tokens. One forward
// pass; allocates the token list, one buffer for unquoted words and the pending heredoc list. A
// scan of long texts reads with a tokenReader instead and keeps no list.
Tokens lex(std::string_view src, Flavor flavor);

}  // namespace velmor::shelldir
