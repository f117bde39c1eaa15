// The package's private parts: the lexer, the resolution of command paths, the reader and the
// interpreter that the command handlers work on, and the seams between it and the command tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"

namespace velmor::shellreach {

inline constexpr std::size_t kMaxCommandBytes = 65536;
inline constexpr std::size_t kMaxTargets = 16;
inline constexpr std::size_t kMaxSaved = 32;
inline constexpr std::size_t kMaxPushed = 32;
inline constexpr int kMaxDepth = 32;
// Bytes of directory text the interpreter holds at once (current, previous, pushed and saved
// directories of the shell and of every enclosing nested shell, each shared string once): 16 times
// the text read. No ordinary command comes near it; past it a cd lands in an undetermined directory.
inline constexpr std::size_t kMaxHeldBytes = 16 * kMaxCommandBytes;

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

// The dollar signs of a word, for the expansion of variables.
struct Dollars {
  bool expanded = false;  // a "$" or backtick the shell expands: unquoted or inside double quotes
  bool quoted = false;    // a "$" single-quoted or escaped, which stays as it is
};

struct Token {
  TokenKind kind;
  Dollars dollars;  // beside kind, where the padding has room for it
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
  std::optional<Token> Next();
  // The offset of the next byte to read.
  std::size_t Pos() const { return pos_; }

  // The text fed to standard input by the last here-string or heredoc read, once: a heredoc's body
  // is read at the end of its line, so it comes with the newline that ends the line's last command,
  // and only when that command (or, through a pipe, the one before it) opened it.
  std::string_view TakeInput() { return std::exchange(input_, {}); }

  // A heredoc opened on the current line has not had its body skipped yet.
  bool HeredocPending() const { return !pending_.empty(); }
  // Moves on n bytes, which another reader has read, when no heredoc is pending.
  void Skip(std::size_t n) { pos_ += n; }

 private:
  template <Flavor>
  friend class Lexer;

  struct Heredoc {
    std::string_view delim;
    bool strip_tabs;
    bool ended = false;  // its command ended before the line did (a ";" or "&" after it)
  };

  std::string_view src_;
  Flavor flavor_;
  std::size_t pos_ = 0;
  std::vector<Heredoc> pending_;  // heredocs opened on the current line, bodies not yet skipped
  std::string_view input_;
  // Words that are not one slice of the text, back to back; never longer in total than the text.
  std::unique_ptr<char[]> unquoted_;
  std::size_t used_ = 0;
};

// ---- Command paths (path.cpp), resolved as the interpreter resolves a path a command names: home
// expanded and the glob dropped.

// p resolved against cwd.
std::optional<std::string> ResolveFor(filepath::Os os, std::string_view home, std::string_view cwd, std::string_view p);

// resolveFor for a cwd that is empty or already absolute and clean, as the interpreter's own
// directories are. Costs the length of p, not of cwd, so that a command naming many relative paths
// under one long directory stays linear.
std::optional<std::string> ResolveForClean(filepath::Os os, std::string_view home, std::string_view cwd,
                                           std::string_view p);

// True when p holds "*", "?" or "[" (on Windows, not counting an extended-length prefix).
bool HoldsGlob(filepath::Os os, std::string_view p);

// ---- The reader (reader.cpp) and the interpreter (interp.cpp, vars.cpp), with the state it keeps.

// The directory text an analysis holds now and at its peak; shared by its nested shells.
struct HeldBytes {
  std::size_t now = 0;
  std::size_t peak = 0;
};

// A directory of the interpreter: absolute and clean, or empty when undetermined. Immutable and
// shared, so that a subshell, a pushd or a nested shell keeps it for the cost of a pointer, not of
// its length. A Dir made with a HeldBytes counts its bytes there while it lives.
class Dir {
 public:
  Dir() = default;
  Dir(const char* s) : Dir(std::string(s)) {}
  Dir(std::string s, std::shared_ptr<HeldBytes> held = nullptr);

  std::string_view View() const { return text_ ? std::string_view(text_->s) : std::string_view(); }
  operator std::string_view() const { return View(); }
  bool empty() const { return !text_; }
  bool SameAs(const Dir& o) const { return text_ == o.text_; }

  friend bool operator==(const Dir& a, std::string_view b) { return a.View() == b; }
  // For the tests' messages; defined beside them, so that the hook links no stream library.
  friend void PrintTo(const Dir& d, std::ostream* os);

 private:
  struct Text {
    std::string s;
    std::shared_ptr<HeldBytes> held;
    ~Text();
  };
  std::shared_ptr<const Text> text_;
};

// The pushd stack, persistent: a push or a pop makes a new top over the shared rest, so saving the
// stack for a subshell copies one pointer.
class DirStack {
 public:
  bool empty() const { return !top_; }
  std::size_t size() const { return top_ ? top_->size : 0; }
  const Dir& Top() const { return top_->dir; }
  void Push(Dir d);
  void Pop() { top_ = top_->next; }
  bool SameAs(const DirStack& o) const { return top_ == o.top_; }
  // The same directories, entry by entry.
  bool SameDirs(const DirStack& o) const;
  // n entries, none known: a popd into one lands somewhere undetermined.
  static DirStack Undetermined(std::size_t n) {
    DirStack s;
    for (std::size_t i = 0; i < n; ++i) s.Push(Dir());
    return s;
  }

 private:
  struct Node {
    Dir dir;
    std::shared_ptr<const Node> next;
    std::size_t size;
  };
  std::shared_ptr<const Node> top_;
};

// A shell variable assigned a literal word. Name and value are owned: the words they come from
// may live in a buffer that a loop's next run or a nested shell frees. The value counts against
// kMaxHeldBytes.
struct Var {
  std::string name;
  Dir value;
  bool exported = false;
};
// Immutable and shared like Dir, so that saving it for a subshell copies one pointer.
using VarSet = std::shared_ptr<const std::vector<Var>>;
// The positional parameters of a function call, when every one is a literal word.
using Positional = std::shared_ptr<const std::vector<Dir>>;
// Variables a shell follows at once, and the longest name it follows; others stay undetermined.
inline constexpr std::size_t kMaxVariables = 32;
inline constexpr std::size_t kMaxVariableName = 64;

// The length of the shell variable name w starts with, or 0.
inline std::size_t NameLength(std::string_view w) {
  // Most command words stop at their first byte that is not a name byte.
  std::size_t n = 0;
  while (n < w.size() && ((w[n] >= 'a' && w[n] <= 'z') || (w[n] >= 'A' && w[n] <= 'Z') || w[n] == '_' ||
                          (n > 0 && w[n] >= '0' && w[n] <= '9'))) {
    ++n;
  }
  return n;
}

// NAME=value or NAME+=value: the name, or empty.
inline std::string_view AssignedName(std::string_view w) {
  const std::size_t n = NameLength(w);
  if (n == 0 || n == w.size()) return {};
  if (w[n] == '=' || (w[n] == '+' && n + 1 < w.size() && w[n + 1] == '=')) return w.substr(0, n);
  return {};
}
// A word that expands to itself wherever a variable holding it is used, quoted or not: no
// expansion, glob, tilde, brace expansion or field splitting can touch it.
bool LiteralWord(std::string_view v);

// Work an analysis may do beyond one pass over its text, shared with its nested shells: bytes of
// function and loop bodies read again (calls and loops multiply them), and bytes of words made by
// expanding variables (a long value named many times). Past either, the rest stays undetermined.
struct Budget {
  std::size_t bodies = kMaxCommandBytes;
  std::size_t expansions = kMaxCommandBytes;
};

// Where a shell is. An undetermined cur stays so until a cd to a path that resolves without it.
struct DirContext {
  Dir cur;   // absolute and cleaned; empty means undetermined
  Dir prev;  // the directory before the last change, for cd - (OLDPWD)
  DirStack pushed;
  // False where no run of the shell can be (after "false &&", in a case arm the word cannot
  // match): commands there do not run.
  bool live = true;
};

// Where the shell is on either of two paths a run-time outcome chooses between: the same where
// both agree, undetermined where they differ, the other where one cannot happen.
DirContext Join(DirContext a, const DirContext& b);

// Where the shell is on each outcome of an and-or list: after it succeeded, after it failed, and
// after a cd in it failed. A failed cd is assumed not to happen unless "||", else or until tests it.
struct Outcome {
  DirContext ok{.live = false};
  DirContext fail{.live = false};
  DirContext cd_fail{.live = false};
};

// How the pipeline just read ended, relative to where the shell is after it.
enum class Status : std::uint8_t {
  kNone,      // nothing was read since the last operator
  kEither,    // success or failure, here
  kSucceeds,  // true, ":"
  kFails,     // false
  kMoved,     // a cd: here on success, back where it was (moved_from) when it failed
  kGiven,     // as the outcome recorded with it (a brace group, a function call)
};

// "&&" or "||" as a constant: a list saved by a subshell that a function body or eval left open
// outlives the text it was read from.
inline std::string_view ListOperator(std::string_view op) { return op == "&&" ? "&&" : "||"; }

// The and-or list being read: the operator before the pipeline being read, and what the list gave
// before it. Plain while the shell is where it is on every outcome, which needs no copy.
struct AndOrList {
  std::string_view op;  // "&&", "||", or empty at the first pipeline
  bool plain = true;
  Outcome so_far;  // when not plain
  Status status = Status::kNone;
  DirContext start;      // where the pipeline started, for kMoved and kGiven
  Outcome given;         // for kGiven
  bool piped = false;    // the pipeline has more than one element
  bool negated = false;  // "!" before it
  // The list so far is one pipeline of this status, where the shell is now; not yet spelt out as
  // so_far (kNone when it is).
  Status single = Status::kNone;
  bool Empty() const { return op.empty() && plain && status == Status::kNone; }
};

// What a subshell saves and gives back, and what a pipeline element or a background list starts
// from: the directories and the variables.
struct ShellContext {
  DirContext dirs;
  VarSet vars;
};

// The words of one simple command. Views into the token texts of the scan; valid for the call.
using Words = std::span<const std::string_view>;

class Interpreter;
struct Prefix;

// A command handler: the interpreter and the words after the command word.
using Handler = void (*)(Interpreter& sh, Words args);

// One simple command as the reader hands it over.
struct SimpleCommand {
  Words words;
  Words redirects;        // output redirection targets, as written
  std::string_view next;  // the operator after it, empty at a newline or the end
};

// The shell variables a shell follows, with the literal words they hold, and whether it follows
// them at all: once something changed them in a way not followed (eval, declare, IFS, arithmetic),
// none is expanded from then on.
class VarTable {
 public:
  const Var* Find(std::string_view name) const {
    if (!vars_) return nullptr;
    const auto v = std::ranges::find(*vars_, name, &Var::name);
    return v == vars_->end() ? nullptr : &*v;
  }
  // value kept; an empty value (undetermined) forgets the name. At most kMaxVariables.
  void Set(std::string_view name, Dir value, bool exported);
  void Unset(std::string_view name);
  bool Following() const { return !off_; }
  void StopFollowing() { off_ = true; }
  const VarSet& Shared() const { return vars_; }
  void Share(const VarSet& vars) {
    if (vars_ != vars) vars_ = vars;
  }
  // The exported ones, which a nested shell sees.
  VarSet Exported() const;

 private:
  VarSet vars_;
  bool off_ = false;
};

// Functions defined so far, name and body text. Owned: a name or body may come from a reader's
// buffer of unquoted words that a call or a nested shell frees before the function is called again.
class FunctionTable {
 public:
  // At most this many: later definitions run their body where they stand, as a sound stand-in.
  static constexpr std::size_t kMaxFunctions = 64;
  bool empty() const { return defs_.empty(); }
  bool Full() const { return defs_.size() >= kMaxFunctions; }
  const std::string* Find(std::string_view name) const;
  void Define(std::string_view name, std::string_view body) { defs_.emplace_back(name, body); }

 private:
  std::vector<std::pair<std::string, std::string>> defs_;
};

enum class CompoundKind : std::uint8_t { kBrace, kIf, kWhile, kUntil, kLoop, kCase };

// Where the arms of a compound command start and end, when which of them runs is decided at run
// time: each arm starts where its condition leaves the shell, and after the command the shell is
// where every arm that may have run agrees.
struct Arms {
  DirContext start;                     // where it began; for case, where the next pattern is tested
  DirContext ends{.live = false};       // the arms read so far, joined
  DirContext otherwise{.live = false};  // where else or elif starts, where a loop exits, where the
                                        // next case arm falls through from
  bool has_else = false;
  int count = 0;          // case arms read
  std::string case_word;  // the case word as expanded; not literal when it holds an expansion
};

// An open compound command ({ }, if, while, until, for, case): where it started, for a pipe or "&"
// after its end and for its redirections.
struct CompoundFrame {
  ShellContext elem;  // the context at the start of the pipeline element it is part of
  ShellContext list;  // the context at the start of its and-or list
  bool in_pipe;       // it follows a "|"
  CompoundKind kind;
  AndOrList outer;  // the and-or list it is part of
  Arms arms;
};

// Where the command being run stands in its list: POSIX pipeline elements and background lists run
// in subshells, so their start is where the shell goes back to.
struct ListPosition {
  ShellContext elem_start;
  ShellContext list_start;
  bool in_pipe = false;       // the current element follows a "|"
  std::string_view last_sep;  // the operator before the current command
};

// The frames open around the command being run: POSIX subshells (whose close gives back the saved
// context) and compound commands (which make what runs inside them conditional).
struct Frames {
  std::vector<ShellContext> subshells;
  std::vector<AndOrList> subshell_lists;  // the and-or list each subshell is part of
  int subshell_overflow = 0;              // opened past kMaxSaved, restoring nothing when closed
  std::vector<CompoundFrame> compounds;
  int compound_overflow = 0;
  int dead = -1;  // the subshell level an exec ended, or -1: commands there do not run
  int Level() const { return static_cast<int>(subshells.size()) + subshell_overflow; }
};

// w == s, with the length known to the compiler: every command word passes here.
template <std::size_t kN>
bool Is(std::string_view w, const char (&s)[kN]) {
  return w.size() == kN - 1 && std::memcmp(w.data(), s, kN - 1) == 0;
}

// The part a word plays at the start of a POSIX command.
enum class CompoundWord : std::uint8_t {
  kNone,   // none: the command starts here
  kOpen,   // opens a compound command: { if while until
  kLoop,   // opens a loop whose header runs nothing: for select
  kClose,  // closes one: } fi done esac
  kWord,   // continues one: then else elif do, and !
};
inline CompoundWord CompoundWordOf(std::string_view w) {
  using enum CompoundWord;
  switch (w.size()) {
    case 1:
      return w[0] == '{' ? kOpen : w[0] == '}' ? kClose : w[0] == '!' ? kWord : kNone;
    case 2:
      return Is(w, "if") ? kOpen : Is(w, "fi") ? kClose : Is(w, "do") ? kWord : kNone;
    case 3:
      return Is(w, "for") ? kLoop : kNone;
    case 4:
      if (Is(w, "then") || Is(w, "else") || Is(w, "elif")) return kWord;
      return Is(w, "done") || Is(w, "esac") ? kClose : kNone;
    case 5:
      return Is(w, "while") || Is(w, "until") ? kOpen : kNone;
    case 6:
      return Is(w, "select") ? kLoop : kNone;
    default:
      return kNone;
  }
}

// Words that open or continue a compound command without running anything themselves.
inline bool IsCompoundWord(std::string_view w) {
  const CompoundWord c = CompoundWordOf(w);
  return c == CompoundWord::kOpen || c == CompoundWord::kWord;
}

// The reading of one command line by one shell (Reader, reader.cpp), and the interpreter that
// follows what it does to directories, variables and files (interp.cpp). Nested shells get an
// interpreter of their own that shares the targets and the budgets.
class Interpreter {
 public:
  // Starts in in.base, resolved without a current directory; depth is the nesting of the shell.
  Interpreter(const Input& in, std::vector<Target>& out, int depth = 0);

  // ---- For the reader.
  // The whole of text run by this shell.
  void Scan(std::string_view text);
  Flavor ShellFlavor() const { return flavor_; }
  void Run(const SimpleCommand& cmd, std::string_view stdin_text);
  // After an operator: the list position moves on.
  void AfterOperator(std::string_view op);
  // A POSIX "(" or ")", the command before it run.
  void OpenSubshell();
  void CloseSubshell();
  // A compound command opens, as case does before its words.
  void OpenCompound(CompoundKind kind);
  // A case arm starts: words are its patterns, after "case word in" for the first.
  void CaseArm(Words words);
  // The word with known variables expanded into made, or its text as it is.
  std::string_view Expand(const Token& t, std::forward_list<std::string>& made);
  // Variables changed in a way not followed: by arithmetic or an expansion that assigns (any of
  // them), or by a descriptor number stored in a name (that one).
  void StopFollowingVars() {
    vars_.StopFollowing();
    home_ = Dir();
    positional_ = nullptr;
  }
  // The positional parameters, for "$@"; null when not followed.
  const std::vector<Dir>* PositionalWords() const { return positional_.get(); }
  void Unset(std::string_view name) { vars_.Unset(name); }
  // The command being read holds an expansion left as written, or reads a heredoc the shell may
  // expand: a nested shell it runs must not expand that text as its own.
  void MarkUnfollowed() { unfollowed_ = true; }
  void ClearUnfollowed() { unfollowed_ = false; }
  bool CanDefineFunction() const { return !functions_.Full(); }
  void DefineFunction(std::string_view name, std::string_view body) { functions_.Define(name, body); }
  // Whether a for loop's body may be unrolled, and the bytes its reading ahead costs.
  bool CanUnroll() const { return functions_.empty() && budget_->bodies > 0; }
  std::size_t BodyBudget() const { return budget_->bodies; }
  void SpendBodyBudget(std::size_t n) { budget_->bodies -= std::min(n, budget_->bodies); }
  // An unrollable for loop: the compound words before "for" run, then body once per word of list.
  void RunFor(Words before, std::string_view var, Words list, std::string_view body, Words redirects);

  // ---- For the command handlers.
  filepath::Os Os() const { return in_.os; }
  const Dir& Cwd() const { return dirs_.cur; }
  const Dir& OldPwd() const { return dirs_.prev; }
  // What the command being run reads from a here-string or heredoc.
  std::string_view Stdin() const { return stdin_; }
  void Add(std::string_view path, Kind kind);
  // The command runs in the current directory.
  void RunsHere() { Add(dirs_.cur, Kind::kCwd); }
  bool Full() const { return out_.size() >= kMaxTargets; }
  std::string Resolve(std::string_view p) const;
  std::string ResolveFrom(std::string_view base, std::string_view p) const;
  void Chdir(std::string_view p);
  // cd -: back to the directory before the last change.
  void ChdirBack();
  void Push();
  void Pop();
  // popd +N, -N or -n: an entry leaves the stack, the shell stays; which one is not followed.
  void DropPushed() { dirs_.pushed = DirStack::Undetermined(dirs_.pushed.size() - (dirs_.pushed.empty() ? 0 : 1)); }
  // text read by a nested shell of the given flavour, or by read when given (cmd.exe), started in
  // wd when given, else where this one is.
  void Nested(std::string_view text, Flavor f, void (*read)(Interpreter&, std::string_view) = nullptr);
  void NestedIn(std::string_view wd, std::string_view text, Flavor f);
  // Written paths: every operand (brace-expanded in POSIX), or only the last one.
  void WriteAll(Words paths);
  void WriteLast(Words paths);
  // The directory context, for a handler that reads a shell of its own (cmd.exe pipes).
  ShellContext Snapshot() const { return {dirs_, vars_.Shared()}; }
  void Restore(const ShellContext& s);

  HeldBytes Held() const { return *held_; }

 private:
  // A nested shell of parent's.
  Interpreter(const Interpreter& parent, Flavor f);

  // p kept as a directory, counted against kMaxHeldBytes; undetermined once that is spent.
  Dir Keep(std::string p) const;
  // s made the current context; copies only what changed, as a copy costs atomic counts.
  void SaveTo(ShellContext& s) const {
    if (!s.dirs.cur.SameAs(dirs_.cur)) s.dirs.cur = dirs_.cur;
    if (!s.dirs.prev.SameAs(dirs_.prev)) s.dirs.prev = dirs_.prev;
    if (!s.dirs.pushed.SameAs(dirs_.pushed)) s.dirs.pushed = dirs_.pushed;
    s.dirs.live = dirs_.live;
    if (s.vars != vars_.Shared()) s.vars = vars_.Shared();
  }
  // A parenthesis ends the pipeline element before it, and starts a list.
  void LeavePipe();
  void StartList();
  // The compound words a POSIX command starts with, taken off ws; false when it was a loop header,
  // which runs nothing. A redirected closing compound sets before to where its redirections opened.
  bool TakeCompoundWords(Words& ws, bool redirected, Dir& before);
  void CloseCompound(bool redirected, Dir& before);
  // then, else, elif, do: the arm that starts there starts where its condition leaves the shell.
  void ContinueCompound(std::string_view w);
  // Where the shell is after a compound command: where its arms end.
  DirContext ArmsEnd(const CompoundFrame& f) const;
  // The outcome of the pipeline just read becomes part of its list; at the end of the list, the
  // shell goes where the list leaves it on either outcome.
  void EndPipeline();
  void EndList(std::string_view op);
  Outcome PipelineOutcome() const;
  // A list of one pipeline written out as outcomes, where the shell is now.
  void SpellOut();
  // The outcome of the last list ended, for then and do; FinishList ends the open one first, for a
  // function's caller.
  Outcome LastList() const;
  void FinishList();
  // A cd, pushd or popd is about to move the shell: where it was is kept for its failure.
  void NoteMove() {
    // Only once per command, and only inside one (the tests move the shell directly).
    if (and_or_.status != Status::kEither) return;
    and_or_.start = dirs_;
    and_or_.status = Status::kMoved;
  }
  // return in a function body: the rest of the body does not run.
  void Return(Words args);
  void LeaveLoop(Words args);
  // What follows in the body does not run.
  void Leave();
  void RunCommandWord(Words ws);
  // What xargs reads: a here-string or heredoc of its own, or what a literal echo or printf piped.
  std::string_view XargsInput(const Prefix& p, std::string_view piped) const;
  // The command under xargs, once per group of items from input; false when input does not fix them.
  bool RunXargs(const Prefix& p, std::string_view input);
  void CallFunction(std::string_view body, Words args);
  // The arguments of a call as its positional parameters; null when not all literal.
  Positional Bind(Words args);
  void Shift(Words args);
  // local in a function: the names get the values, and their old ones back when the call ends.
  void Local(Words args);
  // The value of the expansion at w[d] ("$name", "${name}", "$1"), end set past it; null when not
  // followed.
  const Dir* ValueAt(std::string_view w, std::size_t d, std::size_t& end) const;
  // body run in this shell, the list position kept, end (when given) set to the outcome of its last
  // list; false when over a budget.
  bool RunHere(std::string_view body, Outcome* end);
  // The status of true, false and return, which the text fixes.
  void FixedStatus(Prefix& p);
  // What runs from here is not followed: the directory and the variables become undetermined.
  void LoseTrack();
  // A command here may not run: it is part of a compound command or follows "&&" or "||".
  bool Conditional() const;
  void SetVar(std::string_view name, std::string_view value, bool exported);
  // Assignments and the builtins that assign (export, read, unset, ...) of one simple command: its
  // words from the first on, and from the command word on.
  void Assignments(Words ws, Words cmd);

  const Input& in_;
  std::vector<Target>& out_;
  Flavor flavor_;  // of the shell being read, which a nested shell may change
  // The directory context.
  DirContext dirs_;
  // The frames.
  Frames frames_;
  ListPosition list_;
  int depth_;
  // The variable and function tables.
  VarTable vars_;
  FunctionTable functions_;
  // The outcomes: the and-or list being read, the last one ended (for then, do and until), and the
  // returns of the function being run.
  AndOrList and_or_;
  Outcome last_list_;
  // The last list's outcome by the status of its lone pipeline, so that the common ones need no
  // copy (kMoved: back at last_start_ where the cd failed); kGiven: as in last_list_.
  Status last_status_ = Status::kEither;
  DirContext last_start_;
  Outcome returns_;
  int calls_ = 0;  // function bodies being run
  // The command being run.
  std::string_view stdin_;
  bool unfollowed_ = false;
  std::string piped_;       // what a command before a "|" wrote, when its words fix it
  bool piped_now_ = false;  // and that command is the one just run
  // The budgets, shared with nested shells.
  std::shared_ptr<Budget> budget_;
  std::shared_ptr<HeldBytes> held_;
  Dir home_;  // HOME as this shell has it; undetermined once assigned anything but a literal path
  // The function being run: its positional parameters, and the variables its local commands
  // shadowed, with their old values.
  Positional positional_;
  std::vector<Var> locals_;
};

// PathsTouched(in) into out; gives what the analysis held of directory text, which kMaxHeldBytes caps.
HeldBytes Analyse(const Input& in, std::vector<Target>& out);

// ---- The command tables (verbs.cpp, writes.cpp) and their option parsing (options.cpp).

// The xargs options that decide how it reads its input and how many items each run takes.
struct XargsOptions {
  bool on = false;             // the command runs under xargs
  bool null = false;           // -0: items end at NUL bytes
  bool plain = true;           // no option reads or splits input otherwise (-a, -d, -E, -L, -s, -p, a second xargs)
  std::uint32_t max_args = 0;  // -n: items per run; 0 for all at once
};

// A simple command with its prefixes taken apart.
struct Prefix {
  Words ws;                            // from the command word on; empty when nothing runs
  std::vector<std::string_view> dirs;  // directories a wrapper runs it in (env -C), each from the last
  bool external = false;               // run by another process, so it cannot move the shell
  bool exec = false;                   // replaces the shell
  bool runs = true;                    // false for command -v: the command is only looked up
  std::string_view replace;            // xargs -I: the string each input line replaces
  XargsOptions xargs;
};

// The words from the command word on: wrappers, keywords and assignments dropped (POSIX), or the
// call operator "&" (PowerShell).
Prefix SplitPrefixes(Words ws, Flavor flavor);
Words StripPrefixes(Words ws, Flavor flavor);

// The handler of a command word, or nullptr when the command is not a known one.
Handler HandlerFor(std::string_view name, Flavor flavor);

struct PsArgList {
  // Lower-case name, value; later wins. Only the few names the handlers read (options.cpp).
  std::vector<std::pair<std::string, std::string_view>> named;
  std::vector<std::string_view> positional;
  std::string_view get(std::string_view name) const;  // empty when absent
};
PsArgList PsArgs(Words args);
std::vector<std::string_view> OptionValues(Words args, std::span<const std::string_view> flags);
std::vector<std::string_view> Operands(Words args, std::span<const std::string_view> value_options);
std::string_view FirstOf(std::initializer_list<std::string_view> xs);
std::string_view At(std::span<const std::string_view> xs, std::size_t i);

// What echo or printf writes to a pipe when its words fix it: echo with literal words, printf '%s\n' or
// '%s\0' with literal words.
std::optional<std::string> LiteralOutput(Words ws);
// The items xargs takes from input: lines with -I (lines set), NUL-ended with -0, else blank-separated;
// nothing when none or when xargs's own quoting or the shell's expansion could change them.
std::optional<std::vector<std::string_view>> XargsItems(std::string_view input, const XargsOptions& x, bool lines);

// Handlers of the file-writing commands.
void WriteOperands(Interpreter& sh, Words args);
void CopyCmd(Interpreter& sh, Words args);
void MoveCmd(Interpreter& sh, Words args);
void FindCmd(Interpreter& sh, Words args);
void RsyncCmd(Interpreter& sh, Words args);
void SedCmd(Interpreter& sh, Words args);
void PerlCmd(Interpreter& sh, Words args);
void PsPathWrite(Interpreter& sh, Words args);
void PsDestWrite(Interpreter& sh, Words args);
// The handler of a tool whose option names its output (tar -C, curl -o, ...); nullptr for others.
Handler OutputHandlerFor(std::string_view name);

// The git handler.
void GitCmd(Interpreter& sh, Words args);

}  // namespace velmor::shellreach
