// The reader: the grammar of a command line as far as the interpreter needs it. It takes the tokens
// of one text in order, gathers the words of each simple command and hands it over where it ends,
// and recognises the forms that change what runs when: function definitions, for loops it can
// unroll, case arms, arithmetic commands, subshells and the redirections of a compound command.
#include <algorithm>
#include <cstddef>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

// Arithmetic or ${...} that may assign while it expands: $((x=1)), $((x++)), ${x:=y}, ${a[i++]}.
bool AssignsInExpansion(std::string_view w) {
  const bool arithmetic = w.find("((") != std::string_view::npos || w.find("$[") != std::string_view::npos;
  if (arithmetic && (w.find_first_of('=') != std::string_view::npos || w.find("++") != std::string_view::npos ||
                     w.find("--") != std::string_view::npos)) {
    return true;
  }
  return w.find("${") != std::string_view::npos && w.find_first_of("=[") != std::string_view::npos;
}

// "{name}>file" stores a descriptor number in name.
std::string_view DescriptorName(std::string_view w) {
  if (w.size() < 3 || w.front() != '{' || w.back() != '}') return {};
  const std::string_view name = w.substr(1, w.size() - 2);
  return NameLength(name) == name.size() ? name : std::string_view();
}

// Words that end a loop or the shell early, or could hide a "done" (a case pattern).
bool StopsLoop(std::string_view w) {
  return Is(w, "break") || Is(w, "continue") || Is(w, "return") || Is(w, "exit") || Is(w, "exec") || Is(w, "eval") ||
         Is(w, "source") || Is(w, "case");
}

struct LoopBody {
  std::size_t start;  // after "do"
  std::size_t done;   // at "done"
  std::size_t end;    // after "done" and the loop's redirections
  std::vector<std::string_view> redirects;
};

// The body of the loop whose header has just been read, r reading the text after it: from "do" to
// its "done", both spelt as written, with nothing but a separator or ")" after it. Nothing when the
// body may end the loop early (a word of StopsLoop, a command name that is an expansion or "."), a
// heredoc is open at its end, or no "done" comes within limit bytes.
std::optional<LoopBody> ReadLoopBody(TokenReader& r, std::string_view rest, std::size_t limit) {
  std::optional<Token> t = r.Next();
  while (t && t->kind == TokenKind::kSep && t->text.empty()) t = r.Next();
  // A quoted "do" is no keyword.
  if (!t || t->kind != TokenKind::kWord || !Is(t->text, "do") || rest.substr(r.Pos() - 2, 2) != "do") {
    return std::nullopt;
  }
  const std::size_t start = r.Pos();
  int loops = 1;
  bool command_start = true;
  bool target = false;  // the next word is a redirection target
  while (r.Pos() <= limit && (t = r.Next())) {
    if (t->kind != TokenKind::kWord) {
      target = t->kind == TokenKind::kRedirect;
      if (!target) command_start = true;
      continue;
    }
    const std::string_view w = t->text;
    if (std::exchange(target, false)) continue;
    if (StopsLoop(w) || (command_start && (Is(w, ".") || t->dollars.expanded))) return std::nullopt;
    if (command_start && Is(w, "do")) {
      ++loops;
    } else if (command_start && Is(w, "done") && --loops == 0) {
      const std::size_t end = r.Pos();
      if (rest.substr(end - 4, 4) != "done") return std::nullopt;
      // A pipe or "&" after done applies to the loop as a whole: it is not unrolled. So do its
      // redirections, opened once where the loop starts.
      LoopBody body{start, end - 4, end, {}};
      std::optional<Token> after = r.Next();
      while (after && after->kind == TokenKind::kRedirect) {
        const std::optional<Token> target = r.Next();
        if (!target || target->kind != TokenKind::kWord || !LiteralWord(target->text)) return std::nullopt;
        body.redirects.push_back(target->text);
        body.end = r.Pos();
        after = r.Next();
      }
      const bool alone = !after || after->kind == TokenKind::kClose ||
                         (after->kind == TokenKind::kSep && (after->text.empty() || after->text.starts_with(';') ||
                                                             Is(after->text, "&&") || Is(after->text, "||")));
      if (!alone || r.HeredocPending()) return std::nullopt;
      return body;
    }
    command_start = IsCompoundWord(w) || (command_start && !AssignedName(w).empty());
  }
  return std::nullopt;
}

// Reads one text for one interpreter, token by token.
class Reader {
 public:
  Reader(Interpreter& sh, std::string_view text)
      : sh_(sh), text_(text), tokens_(text, sh.ShellFlavor()), posix_(sh.ShellFlavor() == Flavor::kPosix) {}

  void ReadAll();

 private:
  void TakeWord(Token& t);
  void TakeRedirect();
  void TakeSeparator(std::string_view op);
  void TakeParenthesis(TokenKind kind);

  // "case" where a command starts opens a case command, whose patterns follow.
  bool CaseStart(std::string_view w) const;
  // "esac" where a pattern would start: no more patterns.
  bool CaseEnd(std::string_view w) const;
  // A pattern's ")" opens its arm, which runs like a branch of an if.
  void CaseArm();
  // After "name=(" or "name+=(": reads the array's elements up to its ")".
  void ArrayAssignment();
  // "((" starts an arithmetic command, which may assign anything and runs nothing: true while t
  // is part of one.
  bool ArithmeticCommand(const Token& t);
  // After "name (": reads "name ( ) { ... }" and defines the function. False when no ")" follows;
  // the token read instead, or the one after ")" when no "{" follows, is taken next.
  bool FunctionDefinition();
  // After "{": reads a brace body up to its "}" and defines the function named words_[0].
  void FunctionBody();
  std::size_t BodyRedirections();
  // The keyword function, and the "{" after "function name": true when w is taken.
  bool FunctionKeyword(std::string_view w);
  // "$@" in a function whose arguments are followed: one word each.
  bool PositionalWords();
  // At the end of "for name in words" with literal words: reads "do ... done" and runs the body
  // once per word. False, having run nothing, when the loop is not one it can unroll; the bytes read
  // ahead count against the body budget either way.
  bool ForLoop();

  void EndCommand(std::string_view op);
  void ClearCommand();
  SimpleCommand Command(std::string_view next) const { return {words_, redirects_, next}; }

  Interpreter& sh_;
  std::string_view text_;
  TokenReader tokens_;
  const bool posix_;
  std::optional<Token> back_;      // a token read ahead, to be taken next
  std::size_t after_open_ = 0;     // where the "(" just read ends, or 0
  bool function_keyword_ = false;  // the command started with the keyword function
  int arithmetic_ = 0;             // open parentheses of an arithmetic command being skipped
  int cases_ = 0;                  // open case commands
  bool pattern_ = false;           // reading a case pattern, up to its ")"
  // The command being read. Views into text or the token reader's buffer, which outlive the
  // reading; cleared, not freed, per command.
  std::vector<std::string_view> words_;
  std::vector<std::string_view> redirects_;
  bool redirect_ = false;  // the next word is a redirection target
  // Words made by expanding variables, for the command being read; the budget bounds their bytes.
  std::forward_list<std::string> made_;
};

void Reader::ReadAll() {
  std::optional<Token> t;
  while (!sh_.Full()) {
    if (back_) [[unlikely]] {
      t = std::exchange(back_, std::nullopt);
    } else {
      t = tokens_.Next();
    }
    if (!t) break;
    if (ArithmeticCommand(*t)) continue;
    switch (t->kind) {
      case TokenKind::kWord:
        TakeWord(*t);
        break;
      case TokenKind::kRedirect:
        TakeRedirect();
        break;
      case TokenKind::kSep:
        TakeSeparator(t->text);
        break;
      case TokenKind::kOpen:
      case TokenKind::kClose:
        TakeParenthesis(t->kind);
        break;
    }
  }
  sh_.Run(Command({}), tokens_.TakeInput());
}

void Reader::TakeWord(Token& t) {
  if (posix_ && !redirect_ && FunctionKeyword(t.text)) return;
  if (posix_ && !redirect_) {
    if (CaseEnd(t.text)) {
      pattern_ = false;
      --cases_;
      words_.clear();
    } else if (CaseStart(t.text)) {
      EndCommand({});
      sh_.OpenCompound(CompoundKind::kCase);
      ++cases_;
      pattern_ = true;
    }
  }
  if (t.dollars.expanded) [[unlikely]] {
    if (posix_ && !redirect_ && Is(t.text, "$@") && PositionalWords()) return;
    if (posix_ && AssignsInExpansion(t.text)) sh_.StopFollowingVars();
    t.text = sh_.Expand(t, made_);
  }
  (redirect_ ? redirects_ : words_).push_back(t.text);
  redirect_ = false;
}

void Reader::TakeRedirect() {
  if (posix_ && !words_.empty()) {
    if (const std::string_view name = DescriptorName(words_.back()); !name.empty()) sh_.Unset(name);
  }
  redirect_ = true;
}

void Reader::TakeSeparator(std::string_view op) {
  // A newline or "|" inside a case pattern.
  if (pattern_) return;
  if (posix_ && !redirect_ && redirects_.empty() && (op.empty() || Is(op, ";")) && ForLoop()) {
    static_cast<void>(tokens_.TakeInput());
    ClearCommand();
    return;
  }
  EndCommand(op);
  sh_.AfterOperator(op);
  if (posix_ && op.size() > 1 && op[0] == ';' && cases_ > 0) pattern_ = true;  // ;; ;& ;;&
}

void Reader::TakeParenthesis(TokenKind kind) {
  if (pattern_) {
    if (kind == TokenKind::kClose) CaseArm();
    return;
  }
  if (posix_ && kind == TokenKind::kOpen && !words_.empty() && words_.back().ends_with('=') &&
      !AssignedName(words_.back()).empty()) {
    ArrayAssignment();
    return;
  }
  if (posix_ && kind == TokenKind::kOpen && words_.size() == 1 && redirects_.empty() && made_.empty() &&
      sh_.CanDefineFunction() && FunctionDefinition()) {
    words_.clear();
    return;
  }
  EndCommand({});
  if (kind == TokenKind::kOpen) {
    sh_.OpenSubshell();
  } else {
    sh_.CloseSubshell();
  }
}

bool Reader::PositionalWords() {
  const std::vector<Dir>* words = sh_.PositionalWords();
  if (!words) return false;
  for (const Dir& w : *words) words_.push_back(w.View());
  return true;
}

bool Reader::FunctionKeyword(std::string_view w) {
  if (function_keyword_ && words_.size() == 1 && Is(w, "{") && sh_.CanDefineFunction()) {
    FunctionBody();
    words_.clear();
    function_keyword_ = false;
    return true;
  }
  // "function name" is "name" with the keyword dropped; "function" alone runs nothing.
  if (words_.empty() && Is(w, "function")) {
    function_keyword_ = true;
    return true;
  }
  return false;
}

void Reader::ArrayAssignment() {
  // Its elements are not followed: the name becomes undetermined, and nothing runs.
  sh_.Unset(AssignedName(words_.back()));
  words_.pop_back();
  int depth = 1;
  while (depth > 0) {
    const std::optional<Token> t = tokens_.Next();
    if (!t) return;
    if (t->kind == TokenKind::kOpen) ++depth;
    if (t->kind == TokenKind::kClose) --depth;
  }
}

bool Reader::CaseStart(std::string_view w) const {
  return !pattern_ && Is(w, "case") && std::ranges::all_of(words_, IsCompoundWord);
}

bool Reader::CaseEnd(std::string_view w) const {
  return pattern_ && Is(w, "esac") && (words_.empty() || Is(words_.back(), "in"));
}

void Reader::CaseArm() {
  sh_.CaseArm(words_);
  pattern_ = false;
  words_.clear();
  redirects_.clear();
}

bool Reader::ArithmeticCommand(const Token& t) {
  if (arithmetic_ > 0) {
    // Up to the "))" that ends it; the outer "(" closes as the subshell it opened, running nothing.
    if (t.kind == TokenKind::kOpen) ++arithmetic_;
    if (t.kind == TokenKind::kClose) --arithmetic_;
    return true;
  }
  const bool open = posix_ && t.kind == TokenKind::kOpen;
  // "((" written together where a command starts; "( (" opens two subshells.
  if (open && after_open_ != 0 && after_open_ + 1 == tokens_.Pos()) {
    sh_.StopFollowingVars();
    // bash reads "((" as arithmetic when its first ")" is a "))"; "((cd x); ls)" is two subshells.
    const std::size_t close = text_.find(')', tokens_.Pos());
    if (words_.empty() && close != std::string_view::npos && text_.substr(close).starts_with("))")) {
      arithmetic_ = 1;
      after_open_ = 0;
      return true;
    }
  }
  after_open_ = open ? tokens_.Pos() : 0;
  return false;
}

bool Reader::FunctionDefinition() {
  back_ = tokens_.Next();
  if (!back_ || back_->kind != TokenKind::kClose) return false;
  back_ = tokens_.Next();
  // Only a brace body is kept for the calls; any other runs where it stands, as a sound stand-in.
  if (!back_ || back_->kind != TokenKind::kWord || back_->text != "{") return true;
  back_.reset();
  FunctionBody();
  return true;
}

void Reader::FunctionBody() {
  const std::size_t start = tokens_.Pos();
  // Braces count where a command starts; the body ends before the "}" that closes the first.
  int braces = 1;
  bool command_start = true;
  std::size_t end = text_.size();
  while (const std::optional<Token> t = tokens_.Next()) {
    if (t->kind != TokenKind::kWord) {
      command_start = t->kind != TokenKind::kRedirect;
      continue;
    }
    if (command_start && t->text == "{") {
      ++braces;
    } else if (command_start && t->text == "}" && --braces == 0) {
      end = tokens_.Pos() - 1;
      break;
    } else {
      command_start = IsCompoundWord(t->text);
    }
  }
  const std::size_t redirected = BodyRedirections();
  // The body's own redirections are opened at each call, where the call is: they go with it, braces and all.
  if (redirected > 0 && start > 0 && text_[start - 1] == '{') {
    sh_.DefineFunction(words_[0], text_.substr(start - 1, redirected - (start - 1)));
  } else {
    sh_.DefineFunction(words_[0], text_.substr(start, end - start));
  }
}

std::size_t Reader::BodyRedirections() {
  std::size_t end = 0;
  while (std::optional<Token> t = tokens_.Next()) {
    if (t->kind != TokenKind::kRedirect) {
      back_ = t;
      break;
    }
    back_ = tokens_.Next();
    if (!back_ || back_->kind != TokenKind::kWord) break;
    back_.reset();
    end = tokens_.Pos();
  }
  return end;
}

bool Reader::ForLoop() {
  const Words ws(words_);
  std::size_t k = 0;
  while (k < ws.size() && IsCompoundWord(ws[k])) ++k;
  if (ws.size() < k + 3 || !Is(ws[k], "for") || !Is(ws[k + 2], "in") || NameLength(ws[k + 1]) != ws[k + 1].size() ||
      !std::ranges::all_of(ws.subspan(k + 3), LiteralWord)) {
    return false;
  }
  // A function called in the body could end the loop early.
  if (!sh_.CanUnroll() || tokens_.HeredocPending()) return false;
  const std::string_view rest = text_.substr(tokens_.Pos());
  TokenReader r(rest, sh_.ShellFlavor());
  const std::optional<LoopBody> body = ReadLoopBody(r, rest, sh_.BodyBudget());
  // Reading ahead costs like running: without this, headers whose done never comes would each read
  // the rest of the text.
  sh_.SpendBodyBudget(r.Pos());
  if (!body) return false;
  tokens_.Skip(body->end);
  sh_.RunFor(ws.first(k), ws[k + 1], ws.subspan(k + 3), rest.substr(body->start, body->done - body->start),
             body->redirects);
  return true;
}

void Reader::EndCommand(std::string_view op) {
  redirect_ = false;
  const std::string_view input = tokens_.TakeInput();
  // The shell may have expanded a heredoc's text before a nested shell reads it.
  if (!input.empty()) sh_.MarkUnfollowed();
  sh_.Run(Command(op), input);
  ClearCommand();
}

void Reader::ClearCommand() {
  function_keyword_ = false;
  words_.clear();
  redirects_.clear();
  made_.clear();
  sh_.ClearUnfollowed();
}

}  // namespace

void Interpreter::Scan(std::string_view text) {
  SaveTo(list_.elem_start);
  SaveTo(list_.list_start);
  Reader(*this, text).ReadAll();
}

}  // namespace velmor::shellreach
