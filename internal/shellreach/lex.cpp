#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

constexpr bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }
constexpr bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

using ByteTable = std::array<bool, 256>;

constexpr ByteTable ByteSet(std::string_view bytes) {
  ByteTable t{};
  for (const char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// Bytes that end a word. A PowerShell word also ends at "&&", which takes two bytes to see.
constexpr ByteTable kPosixWordEnd = ByteSet(" \t\v\f\r\n;&|()<>");
constexpr ByteTable kPSWordEnd = ByteSet(" \t\v\f\r\n;|(){}>");

// Bytes a backslash escapes inside POSIX double quotes; before any other byte it is literal.
constexpr ByteTable kEscapesInDouble = ByteSet("\"\\$`\n");

// What a byte starts inside a word.
enum class Part : std::uint8_t { kPlain, kEscape, kSingle, kDouble, kBacktick, kDollar, kAt };
using PartTable = std::array<Part, 256>;

constexpr PartTable kPosixParts = [] {
  PartTable t{};
  t['\\'] = Part::kEscape;
  t['\''] = Part::kSingle;
  t['"'] = Part::kDouble;
  t['`'] = Part::kBacktick;
  t['$'] = Part::kDollar;
  return t;
}();

constexpr PartTable kPSParts = [] {
  PartTable t{};
  t['`'] = Part::kEscape;
  t['\''] = Part::kSingle;
  t['"'] = Part::kDouble;
  t['$'] = Part::kDollar;
  t['@'] = Part::kAt;
  return t;
}();

// Longer operators come before their prefixes: the first match wins.
constexpr std::string_view kPosixOperators[] = {";;&", "&&", "||", ";;", ";&", "|&", ";", "|", "&"};
constexpr std::string_view kPSOperators[] = {"&&", "||", ";", "|"};
constexpr ByteTable kPosixOperatorStart = ByteSet("&|;");
constexpr ByteTable kPSOperatorStart = ByteSet("&|;");
constexpr std::string_view kRedirectOperators[] = {"<<<", "<<-", ">>", ">|", ">&", "<<", "<>", "<&", ">", "<"};

}  // namespace

template <Flavor kFlavor>
class Lexer {
 public:
  explicit Lexer(TokenReader& r)
      : src_(r.src_), pos_(r.pos_), pending_(r.pending_), input_(r.input_), unquoted_(r.unquoted_), used_(r.used_) {}

  // Steps until a token comes out or the text ends.
  std::optional<Token> Read() {
    while (!out_ && pos_ < size()) Next();
    return out_;
  }

 private:
  static constexpr bool kIsPowerShell = kFlavor == Flavor::kPowerShell;

  using Heredoc = TokenReader::Heredoc;

  // The text of the word being read: a slice of the command text for as long as its bytes lie side by
  // side there, and a copy at the free end of the unquoted buffer from the first dropped byte on.
  struct WordBuf {
    const char* data = nullptr;
    std::size_t len = 0;
    bool copied = false;
    Dollars dollars;
  };

  static constexpr const ByteTable& kWordEnd = kIsPowerShell ? kPSWordEnd : kPosixWordEnd;
  static constexpr const PartTable& kParts = kIsPowerShell ? kPSParts : kPosixParts;
  static constexpr const ByteTable& kOperatorStart = kIsPowerShell ? kPSOperatorStart : kPosixOperatorStart;
  static constexpr std::span<const std::string_view> kOperators =
      kIsPowerShell ? std::span<const std::string_view>(kPSOperators)
                    : std::span<const std::string_view>(kPosixOperators);

  std::size_t size() const { return src_.size(); }
  unsigned char At(std::size_t i) const { return static_cast<unsigned char>(src_[i]); }

  void Next() {
    const unsigned char c = At(pos_);
    if (IsBlank(c)) {
      ++pos_;
    } else if (c == '\n') {
      ++pos_;
      Emit(TokenKind::kSep, {});
      SkipHeredocBodies();
    } else if (kIsPowerShell && c == '<' && OpensAt(pos_ + 1, "#")) {
      SkipBlockComment();
    } else if (c == '#') {
      SkipLine();
    } else if (!OperatorAt()) {
      const auto [text, quoted] = Word();
      if (!text.empty() || quoted) {
        Emit(TokenKind::kWord, text, dollars_);
      }
    }
  }

  // A parenthesis, PowerShell brace, redirection or control operator at pos_, if there is one.
  bool OperatorAt() {
    const unsigned char c = At(pos_);
    if (c == '(' || c == ')') {
      ++pos_;
      if constexpr (kIsPowerShell) {
        Emit(TokenKind::kSep, {});
      } else {
        Emit(c == '(' ? TokenKind::kOpen : TokenKind::kClose, {});
      }
      return true;
    }
    if (kIsPowerShell && (c == '{' || c == '}')) {
      ++pos_;
      Emit(TokenKind::kSep, {});
      return true;
    }
    const std::string_view rest = src_.substr(pos_);
    if (const std::size_t n = RedirectLen(rest); n > 0) {
      Redirect(rest.substr(0, n));
      return true;
    }
    // Every word start passes here: its first byte rules out most operators without a compare.
    if (!kOperatorStart[c]) return false;
    for (const std::string_view op : kOperators) {
      if (rest.starts_with(op)) {
        pos_ += op.size();
        Emit(TokenKind::kSep, rest.substr(0, op.size()));
        if (op[0] != '|') {
          for (Heredoc& doc : pending_) doc.ended = true;
        }
        return true;
      }
    }
    return false;
  }

  static std::size_t FdPrefixLen(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && (IsDigit(rest[i]) || (kIsPowerShell && rest[i] == '*'))) ++i;
    return i;
  }

  static bool IsRedirectByte(char c) { return c == '>' || (!kIsPowerShell && c == '<'); }

  static std::size_t RedirectLen(std::string_view rest) {
    const std::size_t i = !kIsPowerShell && rest.starts_with("&>") ? 1 : FdPrefixLen(rest);
    if (i >= rest.size() || !IsRedirectByte(rest[i])) return 0;
    for (const std::string_view op : kRedirectOperators) {
      if (rest.substr(i).starts_with(op)) return i + op.size();
    }
    return 0;
  }

  void Redirect(std::string_view op) {
    pos_ += op.size();
    std::string_view core = op;
    core.remove_prefix(std::min(core.find_first_not_of("0123456789*&"), core.size()));
    if (core == "<<" || core == "<<-") {
      SkipBlanks();
      pending_.push_back({.delim = Word().first, .strip_tabs = core == "<<-"});
    } else if (core.starts_with('<')) {
      SkipBlanks();
      // The input file, a here-string or a descriptor: nothing is written, but a here-string is read.
      const std::string_view w = Word().first;
      if (core == "<<<") input_ = w;
    } else if (core != ">&" || !DupTarget()) {
      Emit(TokenKind::kRedirect, op);
    }
  }

  // After ">&": consumes a descriptor (2>&1) or a close (>&-) and reports it; a file name stays.
  bool DupTarget() {
    SkipBlanks();
    if (pos_ >= size() || !(IsDigit(At(pos_)) || At(pos_) == '-')) return false;
    std::ignore = Word();
    return true;
  }

  // The word at pos_ with its quoting removed, and whether any part of it was quoted.
  std::pair<std::string_view, bool> Word() {
    WordBuf buf;
    bool quoted = false;
    while (pos_ < size() && !EndsWord()) {
      if (QuotedPart(buf)) {
        quoted = true;
      } else {
        PlainPart(buf);
      }
    }
    if (buf.copied) used_ += buf.len;
    dollars_ = buf.dollars;
    return {std::string_view(buf.data, buf.len), quoted};
  }

  bool EndsWord() const { return kWordEnd[At(pos_)] || (kIsPowerShell && At(pos_) == '&' && OpensAt(pos_ + 1, "&")); }

  bool QuotedPart(WordBuf& buf) {
    switch (kParts[At(pos_)]) {
      case Part::kSingle:
        Single(buf);
        return true;
      case Part::kDouble:
        DoubleQuoted(buf);
        return true;
      case Part::kAt:
        return HereString();
      case Part::kDollar:
        if (kIsPowerShell || !OpensAt(pos_ + 1, "'")) return false;
        AnsiC(buf);
        return true;
      default:
        return false;
    }
  }

  void PlainPart(WordBuf& buf) {
    switch (kParts[At(pos_)]) {
      case Part::kEscape:
        ++pos_;
        if (pos_ == size()) return;
        if (At(pos_) == '$') buf.dollars.quoted = true;
        if (At(pos_) != '\n') Append(buf, pos_, 1);  // an escaped newline continues the line
        ++pos_;
        return;
      case Part::kBacktick:
        Backtick(buf);
        return;
      case Part::kDollar:
        Dollar(buf);
        return;
      default:
        break;
    }
    Append(buf, pos_, 1);
    ++pos_;
  }

  // Literal up to the closing quote; in PowerShell a doubled quote stands for one.
  void Single(WordBuf& buf) {
    ++pos_;
    while (pos_ < size()) {
      const std::size_t quote = std::min(src_.find('\'', pos_), size());
      if (src_.substr(pos_, quote - pos_).find('$') != std::string_view::npos) buf.dollars.quoted = true;
      Append(buf, pos_, quote - pos_);
      pos_ = quote;
      if (pos_ == size()) return;
      if (kIsPowerShell && OpensAt(pos_ + 1, "'")) {
        Append(buf, pos_, 1);
        pos_ += 2;
        continue;
      }
      ++pos_;
      return;
    }
  }

  void DoubleQuoted(WordBuf& buf) {
    ++pos_;
    while (pos_ < size()) {
      const unsigned char c = At(pos_);
      if (c == '"') {
        if (kIsPowerShell && OpensAt(pos_ + 1, "\"")) {
          Append(buf, pos_, 1);
          pos_ += 2;
          continue;
        }
        ++pos_;
        return;
      }
      if (EscapesAt(pos_)) {
        ++pos_;
        if (pos_ < size()) {
          if (At(pos_) == '$') buf.dollars.quoted = true;
          if (At(pos_) != '\n') Append(buf, pos_, 1);
          ++pos_;
        }
        continue;
      }
      if (c == '$' || (!kIsPowerShell && c == '`')) buf.dollars.expanded = true;
      if (c == '$' && OpensAt(pos_ + 1, "(")) {
        Balanced(buf);  // kept whole, double quotes inside included
        continue;
      }
      Append(buf, pos_, 1);
      ++pos_;
    }
  }

  // $'...': up to the first quote no backslash escapes. The escapes that stand for one printable byte
  // are decoded; the others (\n, \x41, ...) are kept as written, which no path cares about.
  [[gnu::cold]] void AnsiC(WordBuf& buf) {
    pos_ += 2;
    buf.dollars.quoted = true;  // whatever it holds is literal
    while (pos_ < size() && At(pos_) != '\'') {
      if (At(pos_) == '\\' && pos_ + 1 < size()) {
        if (OpensAt(pos_ + 1, "\\'\"?")) {
          Append(buf, pos_ + 1, 1);
        } else {
          Append(buf, pos_, 2);
        }
        pos_ += 2;
        continue;
      }
      Append(buf, pos_, 1);
      ++pos_;
    }
    pos_ = std::min(pos_ + 1, size());
  }

  // Whether the byte at i escapes the next one inside double quotes.
  bool EscapesAt(std::size_t i) const {
    if constexpr (kIsPowerShell) {
      return At(i) == '`';
    } else {
      return At(i) == '\\' && i + 1 < size() && kEscapesInDouble[At(i + 1)];
    }
  }

  // An unquoted "$": an expansion the shell performs, copied whole when it has brackets. Out of
  // line, so that the scanner of plain bytes stays small enough to inline.
  [[gnu::noinline]] void Dollar(WordBuf& buf) {
    buf.dollars.expanded = true;
    if (OpensAt(pos_ + 1, "({")) {
      Balanced(buf);
      return;
    }
    Append(buf, pos_, 1);
    ++pos_;
  }

  // A POSIX command substitution in backticks, copied whole and uninterpreted.
  void Backtick(WordBuf& buf) {
    buf.dollars.expanded = true;
    const std::size_t close = src_.find('`', pos_ + 1);
    const std::size_t end = close == std::string_view::npos ? size() : close + 1;
    Append(buf, pos_, end - pos_);
    pos_ = end;
  }

  // "$(" or "${" up to its matching close, copied whole; quotes inside are not interpreted.
  void Balanced(WordBuf& buf) {
    const char open = src_[pos_ + 1];
    const char close = open == '(' ? ')' : '}';
    std::size_t i = pos_ + 1;
    for (int depth = 0; i < size(); ++i) {
      if (src_[i] == open) {
        ++depth;
      } else if (src_[i] == close && --depth == 0) {
        ++i;
        break;
      }
    }
    Append(buf, pos_, i - pos_);
    pos_ = i;
  }

  // A PowerShell here-string at an at sign: consumed whole, adding no text.
  bool HereString() {
    if (size() - pos_ < 3) return false;
    const char q = src_[pos_ + 1];
    if (q != '\'' && q != '"') return false;
    std::size_t i = pos_ + 2;
    if (At(i) == '\r') ++i;
    if (i >= size() || At(i) != '\n') return false;
    const char terminator[] = {'\n', q, '@'};
    const std::size_t found = src_.find(std::string_view(terminator, 3), i);
    pos_ = found == std::string_view::npos ? size() : found + 3;
    return true;
  }

  bool OpensAt(std::size_t i, std::string_view set) const {
    return i < size() && set.find(src_[i]) != std::string_view::npos;
  }

  // A PowerShell <# ... #>; unterminated, it runs to the end of the text.
  [[gnu::cold]] void SkipBlockComment() {
    const std::size_t end = src_.find("#>", pos_ + 2);
    pos_ = end == std::string_view::npos ? size() : end + 2;
  }

  void SkipLine() { pos_ = std::min(src_.find('\n', pos_), size()); }

  void SkipBlanks() {
    while (pos_ < size() && IsBlank(At(pos_))) ++pos_;
  }

  void SkipHeredocBodies() {
    for (const Heredoc& doc : pending_) {
      const std::size_t body = pos_;
      std::size_t body_end = size();
      while (pos_ < size()) {
        const std::size_t end = std::min(src_.find('\n', pos_), size());
        std::string_view line = src_.substr(pos_, end - pos_);
        const std::size_t line_start = pos_;
        pos_ = std::min(end + 1, size());
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (doc.strip_tabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
        if (line == doc.delim) {
          body_end = line_start;
          break;
        }
      }
      if (!doc.ended) input_ = src_.substr(body, body_end - body);
    }
    pending_.clear();
  }

  void Emit(TokenKind kind, std::string_view text, Dollars dollars = {}) { out_ = Token{kind, dollars, text}; }

  // Adds src_[i, i+n) to the word. Every byte a word holds is a byte of the text consumed once, so
  // the copies of all words together fit in a buffer the size of the text.
  void Append(WordBuf& buf, std::size_t i, std::size_t n) {
    if (n == 0) return;
    const char* from = src_.data() + i;
    if (!buf.copied) {
      if (buf.len == 0) {
        buf.data = from;
        buf.len = n;
        return;
      }
      if (buf.data + buf.len == from) {
        buf.len += n;
        return;
      }
      if (!unquoted_) unquoted_.reset(new char[size()]);
      char* dst = unquoted_.get() + used_;
      std::memcpy(dst, buf.data, buf.len);
      buf.data = dst;
      buf.copied = true;
    }
    std::memcpy(unquoted_.get() + used_ + buf.len, from, n);
    buf.len += n;
  }

  const std::string_view src_;
  std::size_t& pos_;
  std::vector<Heredoc>& pending_;
  std::string_view& input_;
  std::unique_ptr<char[]>& unquoted_;
  std::size_t& used_;  // bytes of unquoted_ held by finished words
  std::optional<Token> out_;
  Dollars dollars_;  // of the last word read
};

std::optional<Token> TokenReader::Next() {
  // The dialect is chosen once per token; everything inside a token runs in its own scanner.
  if (flavor_ == Flavor::kPowerShell) return Lexer<Flavor::kPowerShell>(*this).Read();
  return Lexer<Flavor::kPosix>(*this).Read();
}

}  // namespace velmor::shellreach
