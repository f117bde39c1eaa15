#include "internal/shellreach/shellreach.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <forward_list>
#include <iterator>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/path.h"
#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shellreach {
namespace {

// Sinks whose writes land nowhere.
bool Discarded(std::string_view p) {
  return p.starts_with("/dev/") || unicase::EqualFold(p, "$null") || unicase::EqualFold(p, "nul");
}

// An assignment or expression statement rather than a command.
bool IsPsExpression(std::string_view w) { return w.starts_with('$') || w.starts_with('['); }

// w == s, with the length known to the compiler: every command word passes here.
template <std::size_t N>
bool Is(std::string_view w, const char (&s)[N]) {
  return w.size() == N - 1 && std::memcmp(w.data(), s, N - 1) == 0;
}

// The part a word plays at the start of a POSIX command.
enum class Compound : std::uint8_t {
  kNone,   // none: the command starts here
  kOpen,   // opens a compound command: { if while until
  kLoop,   // opens a loop whose header runs nothing: for select
  kClose,  // closes one: } fi done esac
  kWord,   // continues one: then else elif do, and !
};

Compound CompoundOf(std::string_view w) {
  switch (w.size()) {
    case 1:
      return w[0] == '{' ? Compound::kOpen : w[0] == '}' ? Compound::kClose : w[0] == '!' ? Compound::kWord : Compound::kNone;
    case 2:
      return Is(w, "if") ? Compound::kOpen : Is(w, "fi") ? Compound::kClose : Is(w, "do") ? Compound::kWord : Compound::kNone;
    case 3:
      return Is(w, "for") ? Compound::kLoop : Compound::kNone;
    case 4:
      if (Is(w, "then") || Is(w, "else") || Is(w, "elif")) return Compound::kWord;
      return Is(w, "done") || Is(w, "esac") ? Compound::kClose : Compound::kNone;
    case 5:
      return Is(w, "while") || Is(w, "until") ? Compound::kOpen : Compound::kNone;
    case 6:
      return Is(w, "select") ? Compound::kLoop : Compound::kNone;
    default:
      return Compound::kNone;
  }
}

// Words that open or continue a compound command without running anything themselves.
bool IsCompoundWord(std::string_view w) {
  const Compound c = CompoundOf(w);
  return c == Compound::kOpen || c == Compound::kWord;
}

// An operator after which the next command is still part of the same and-or list.
bool ContinuesList(std::string_view op) { return Is(op, "&&") || Is(op, "||") || Is(op, "|") || Is(op, "|&"); }

// Words a variable's value must not become: the shell knows its reserved words before it expands.
bool Reserved(std::string_view w) { return CompoundOf(w) != Compound::kNone || Is(w, "case") || Is(w, "in"); }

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

// The command word and its arguments.
void Command(State& st, Words ws) {
  if (ws.empty()) return;
  if (const Handler h = HandlerFor(ws[0], st.flavor)) {
    h(st, ws.subspan(1));
  } else if (st.flavor != Flavor::kPowerShell || !IsPsExpression(ws[0])) {
    st.Add(st.cur, Kind::kCwd);
  }
}

// One simple command; next is the operator after it.
void Run(State& st, Words ws, Words redirects, std::string_view next) {
  const bool posix = st.flavor == Flavor::kPosix;
  // Redirections open before the command runs, so they resolve against the directory before it.
  // They are resolved after the handler, from a copy of that directory: a command may name
  // thousands, and holding them all resolved would cost their count times the directory's length.
  Dir before = redirects.empty() ? Dir() : st.cur;
  while (posix && !ws.empty()) {
    const Compound c = CompoundOf(ws[0]);
    if (c == Compound::kNone) break;
    if (c == Compound::kOpen || c == Compound::kLoop) {
      st.OpenFrame();
      // A loop header names its words; it runs nothing but leaves its variable undetermined.
      if (c == Compound::kLoop) {
        if (ws.size() > 1) st.UnsetVar(ws[1]);
        return;
      }
    } else if (c == Compound::kClose) {
      // A compound command's redirections were opened where it began.
      if (const std::optional<Frame> f = st.CloseFrame(); f && !redirects.empty()) before = f->elem.cur;
    }
    ws = ws.subspan(1);
  }
  if (st.dead >= 0) return;
  Prefix p = SplitPrefixes(ws, st.flavor);
  if (posix) st.Assignments(ws, p.ws);
  if (!st.functions.empty() && posix && !p.ws.empty()) [[unlikely]] {
    const auto f = std::ranges::find(st.functions, p.ws[0], &std::pair<std::string, std::string>::first);
    // A wrapper that is another process cannot run a shell function.
    if (f != st.functions.end() && !p.external && p.dirs.empty()) {
      // A copy: the body may define functions, which moves the list's strings.
      const std::string body = f->second;
      st.Call(body);
      p.ws = {};
    }
  }
  if (p.external || !p.dirs.empty()) {
    // A command another process runs cannot move the shell; env -C moves only that process. Its
    // environment is the wrapper's to change (sudo, env -i): a nested shell sees no variables.
    const DirState outer = st.Snapshot();
    if (p.external) st.vars = nullptr;
    for (const std::string_view d : p.dirs) {
      if (!d.empty()) st.cur = st.Keep(st.Resolve(d));
    }
    Command(st, p.ws);
    st.Restore(outer);
  } else {
    Command(st, p.ws);
  }
  for (const std::string_view r : redirects) {
    // A full list takes no further writes.
    if (st.Full()) return;
    if (!Discarded(r)) st.Add(st.ResolveFrom(before, r), Kind::kWrite);
  }
  // After exec nothing more runs in this shell, unless the exec itself might not run: it is
  // conditional, inside a compound command, or a pipeline element or background job of its own.
  if (posix && p.exec && st.frames.empty() && st.frame_overflow == 0 && !ContinuesList(st.last_sep) &&
      !Is(next, "|") && !Is(next, "|&") && !Is(next, "&")) {
    st.dead = st.Level();
  }
}

// Subshell bookkeeping after a separator.
void Scope(State& st, TokenKind kind) {
  if (kind == TokenKind::kOpen) {
    if (st.saved.size() >= kMaxSaved) {
      ++st.overflow;
    } else {
      st.saved.push_back({st.cur, st.prev, st.pushed, st.vars});
    }
    return;
  }
  if (kind != TokenKind::kClose) return;
  if (st.overflow > 0) {
    --st.overflow;
    return;
  }
  if (st.saved.empty()) return;
  DirState& s = st.saved.back();
  st.cur = std::move(s.cur);
  st.prev = std::move(s.prev);
  st.pushed = std::move(s.pushed);
  st.vars = std::move(s.vars);
  st.saved.pop_back();
  if (st.dead > st.Level()) st.dead = -1;
}

// What an operator ends: a POSIX pipeline element or background list runs in a subshell of its own.
void AfterOperator(State& st, std::string_view op) {
  // Classified by its first byte: every separator passes here.
  const char c = op.empty() ? '\n' : op[0];
  const bool pipe = c == '|' && (op.size() == 1 || op[1] == '&');
  const bool continues = pipe || (op.size() == 2 && (c == '&' || c == '|') && op[1] == c);
  if (st.flavor == Flavor::kPosix) {
    if (pipe || st.in_pipe) st.Restore(st.elem_start);
    st.in_pipe = pipe;
    if (c == '&' && op.size() == 1) st.Restore(st.list_start);
    if (c == ';' && op.size() > 1 && st.cases > 0) st.pattern = true;  // ;; ;& ;;&
  }
  st.SaveTo(st.elem_start);
  if (!continues) st.SaveTo(st.list_start);
  st.last_sep = op;
}

}  // namespace

Dir::Dir(std::string s, std::shared_ptr<HeldBytes> held) {
  if (s.empty()) return;
  if (held) {
    held->now += s.size();
    held->peak = std::max(held->peak, held->now);
  }
  text_ = std::make_shared<const Text>(std::move(s), std::move(held));
}

Dir::Text::~Text() {
  if (held) held->now -= s.size();
}

void DirStack::Push(Dir d) {
  const std::size_t n = size() + 1;
  top_ = std::make_shared<const Node>(std::move(d), std::move(top_), n);
}

std::vector<Target> PathsTouched(const Input& in) {
  std::vector<Target> out;
  Analyse(in, out);
  return out;
}

HeldBytes Analyse(const Input& in, std::vector<Target>& out) {
  State st{.in = in, .out = out};
  st.cur = st.Keep(Abs(in.os, in.home, in.base).value_or(std::string()));
  st.Scan(std::string_view(in.command).substr(0, kMaxCommandBytes));
  return *st.held;
}

void State::Add(std::string_view path, Kind kind) {
  if (path.empty()) return;
  for (Target& t : out) {
    // Paths under one directory share a long prefix: their ends tell them apart sooner.
    if (t.path.size() == path.size() && t.path.back() == path.back() && t.path == path) {
      if (kind == Kind::kCreate) t.kind = Kind::kCreate;
      return;
    }
  }
  if (!Full()) out.push_back({std::string(path), kind});
}

std::string State::Resolve(std::string_view p) const { return ResolveFrom(cur, p); }

std::string State::ResolveFrom(std::string_view base, std::string_view p) const {
  if (flavor != Flavor::kPosix && in.os == filepath::Os::kWindows && p.size() >= 2 && (p[0] == '/' || p[0] == '\\') &&
      ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z')) && (p.size() == 2 || p[2] == '/' || p[2] == '\\')) {
    // "\c" reads as Git Bash's drive C; outside the POSIX shell it is rooted on the current drive,
    // which "\.\c" says unmistakably.
    std::string q(1, p[0]);
    q += '.';
    q += p;
    return ResolveForClean(in.os, in.home, base, q).value_or(std::string());
  }
  return ResolveForClean(in.os, in.home, base, p).value_or(std::string());
}

Dir State::Keep(std::string p) const {
  if (held->now + p.size() > kMaxHeldBytes) return Dir();
  return Dir(std::move(p), held);
}

void State::Chdir(std::string_view p) {
  std::string q = Resolve(p);
  Add(q, Kind::kCwd);
  prev = std::move(cur);
  if (HoldsGlob(in.os, p)) {
    // Which directory a glob matches cannot be told in advance; q is only the directory in front of it.
    cur = Dir();
  } else if (q == prev.View()) {
    // "pushd ." and the like: one string however often it is saved.
    cur = prev;
  } else {
    cur = Keep(std::move(q));
  }
}

void State::Push() {
  if (pushed.size() < kMaxPushed) pushed.Push(cur);
}

void State::Pop() {
  if (pushed.empty()) return;
  prev = std::move(cur);
  cur = pushed.Top();
  pushed.Pop();
}

void State::Nested(std::string_view text, Flavor f, void (*read)(State&, std::string_view)) {
  if (depth >= kMaxDepth) {
    Add(cur, Kind::kCwd);
    return;
  }
  // The child shares out: its targets count, its directory changes stay inside it.
  State child{.in = in,
              .flavor = f,
              .cur = cur,
              .prev = prev,
              .depth = depth + 1,
              .vars_off = unfollowed,
              .budget = budget,
              .out = out,
              .held = held};
  // A nested shell sees the exported variables only, and none that its parent stopped following.
  if (vars && f == Flavor::kPosix && !vars_off && !unfollowed) {
    auto exported = std::make_shared<std::vector<Var>>();
    for (const Var& v : *vars) {
      if (v.exported) exported->push_back(v);
    }
    if (!exported->empty()) child.vars = std::move(exported);
  }
  if (read) {
    read(child, text);
  } else {
    child.Scan(text);
  }
}

void State::Restore(const DirState& s) {
  if (!cur.SameAs(s.cur)) cur = s.cur;
  if (!prev.SameAs(s.prev)) prev = s.prev;
  if (!pushed.SameAs(s.pushed)) pushed = s.pushed;
  if (vars != s.vars) vars = s.vars;
}


void State::OpenFrame() {
  if (frames.size() >= kMaxSaved) {
    ++frame_overflow;
    return;
  }
  frames.push_back({elem_start, list_start, in_pipe});
  in_pipe = false;
}

std::optional<Frame> State::CloseFrame() {
  if (frame_overflow > 0) {
    --frame_overflow;
    return std::nullopt;
  }
  if (frames.empty()) return std::nullopt;
  Frame f = std::move(frames.back());
  frames.pop_back();
  elem_start = f.elem;
  list_start = f.list;
  in_pipe = f.in_pipe;
  return f;
}

bool State::ReadFunction(TokenReader& reader, std::string_view text, std::string_view name,
                         std::optional<Token>& back) {
  back = reader.Next();
  if (!back || back->kind != TokenKind::kClose) return false;
  back = reader.Next();
  // Only a brace body is kept for the calls; any other runs where it stands, as a sound stand-in.
  if (!back || back->kind != TokenKind::kWord || back->text != "{") return true;
  back.reset();
  const std::size_t start = reader.Pos();
  // Braces count where a command starts; the body ends before the "}" that closes the first.
  int braces = 1;
  bool command_start = true;
  std::size_t end = text.size();
  while (const std::optional<Token> t = reader.Next()) {
    if (t->kind != TokenKind::kWord) {
      command_start = t->kind != TokenKind::kRedirect;
      continue;
    }
    if (command_start && t->text == "{") {
      ++braces;
    } else if (command_start && t->text == "}" && --braces == 0) {
      end = reader.Pos() - 1;
      break;
    } else {
      command_start = IsCompoundWord(t->text);
    }
  }
  functions.emplace_back(std::string(name), std::string(text.substr(start, end - start)));
  return true;
}

void State::Call(std::string_view body) {
  if (!RunHere(body)) {
    // What the body would do is not followed: where the shell ends up, and what it assigned, is unknown.
    Add(cur, Kind::kCwd);
    cur = Dir();
    vars_off = true;
  }
}

bool State::RunHere(std::string_view body) {
  if (depth >= kMaxDepth || budget->bodies <= body.size()) return false;
  budget->bodies -= body.size() + 1;
  // The body runs in this shell, so its directory changes stay; the scan's own bookkeeping is the
  // caller's and comes back.
  const DirState elem = elem_start;
  const DirState list = list_start;
  const bool pipe = in_pipe;
  const std::string_view sep = last_sep;
  std::vector<Frame> outer_frames = std::move(frames);
  frames.clear();
  const int outer_overflow = std::exchange(frame_overflow, 0);
  const int outer_cases = std::exchange(cases, 0);
  const bool outer_pattern = std::exchange(pattern, false);
  const bool outer_unfollowed = unfollowed;
  ++depth;
  Scan(body);
  --depth;
  unfollowed = outer_unfollowed;
  elem_start = elem;
  list_start = list;
  in_pipe = pipe;
  last_sep = sep;
  frames = std::move(outer_frames);
  frame_overflow = outer_overflow;
  cases = outer_cases;
  pattern = outer_pattern;
  return true;
}

std::string_view State::Expand(const Token& t, std::forward_list<std::string>& made) {
  // An assignment's value is followed only when written literally.
  if (flavor != Flavor::kPosix || t.dollars.quoted || vars_off || !vars || !AssignedName(t.text).empty()) {
    unfollowed = true;
    return t.text;
  }
  const std::string_view w = t.text;
  std::string out;
  bool any = false;
  std::size_t i = 0;
  while (i < w.size()) {
    const std::size_t d = std::min(w.find('$', i), w.size());
    out.append(w.substr(i, d - i));
    if (d == w.size()) break;
    std::string_view name;
    std::size_t end = d + 1;
    if (d + 1 < w.size() && w[d + 1] == '{') {
      const std::size_t n = NameLength(w.substr(d + 2));
      if (n > 0 && d + 2 + n < w.size() && w[d + 2 + n] == '}') {
        name = w.substr(d + 2, n);
        end = d + 3 + n;
      }
    } else {
      name = w.substr(d + 1, NameLength(w.substr(d + 1)));
      end = d + 1 + name.size();
    }
    const Var* v = name.empty() ? nullptr : FindVar(name);
    if (!v) {
      // "$$", "$1", "$(...)", "${x:-y}" and unknown names stay as written, and so undetermined.
      unfollowed = true;
      end = std::min(std::max(end, d + 2), w.size());
      out.append(w.substr(d, end - d));
    } else if (out.size() + v->value.View().size() > budget->expansions) {
      unfollowed = true;
      return w;
    } else {
      out += v->value.View();
      any = true;
    }
    i = end;
  }
  if (!any) return w;
  if (Reserved(out)) {
    unfollowed = true;
    return w;
  }
  budget->expansions -= out.size();
  return made.emplace_front(std::move(out));
}

namespace {

// Words that end a loop or the shell early, or could hide a "done" (a case pattern).
bool StopsLoop(std::string_view w) {
  return Is(w, "break") || Is(w, "continue") || Is(w, "return") || Is(w, "exit") || Is(w, "exec") ||
         Is(w, "eval") || Is(w, "source") || Is(w, "case");
}

struct LoopBody {
  std::size_t start;  // after "do"
  std::size_t done;   // at "done"
};

// The body of the loop whose header has just been read, r reading the text after it: from "do" to
// its "done", both spelt as written, with nothing but a separator or ")" after it. Nothing when the
// body may end the loop early (a word of stopsLoop, a command name that is an expansion or "."), a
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
      // A pipe, "&" or a redirection after done applies to the loop as a whole.
      const std::optional<Token> after = r.Next();
      const bool alone = !after || after->kind == TokenKind::kClose ||
                         (after->kind == TokenKind::kSep && (after->text.empty() || after->text.starts_with(';') ||
                                                              Is(after->text, "&&") || Is(after->text, "||")));
      if (!alone || r.HeredocPending()) return std::nullopt;
      return LoopBody{start, end - 4};
    }
    command_start = IsCompoundWord(w) || (command_start && !AssignedName(w).empty());
  }
  return std::nullopt;
}

}  // namespace

bool State::UnrollFor(TokenReader& reader, std::string_view text, Words before, std::string_view var,
                      Words list) {
  // A function called in the body could end the loop early.
  if (!functions.empty() || reader.HeredocPending() || budget->bodies == 0) return false;
  const std::string_view rest = text.substr(reader.Pos());
  TokenReader r(rest, flavor);
  const std::optional<LoopBody> body = ReadLoopBody(r, rest, budget->bodies);
  // Reading ahead costs like running: without this, headers whose done never comes would each read
  // the rest of the text.
  budget->bodies -= std::min(r.Pos(), budget->bodies);
  if (!body) return false;
  reader.Skip(body->done + 4);
  Run(*this, before, {}, {});
  const std::string_view text_of_body = rest.substr(body->start, body->done - body->start);
  for (const std::string_view w : list) {
    if (Full()) break;
    SetVar(var, w, false);
    if (!RunHere(text_of_body)) {
      // The rest of the loop is not followed: where the shell ends up, and what it assigned, is unknown.
      Add(cur, Kind::kCwd);
      cur = Dir();
      vars_off = true;
      break;
    }
  }
  // A loop that may not run leaves its variable unknown.
  if (Conditional()) UnsetVar(var);
  return true;
}

void State::Scan(std::string_view text) {
  TokenReader reader(text, flavor);
  const bool posix = flavor == Flavor::kPosix;
  // Views into text or the reader's buffer, which outlive the scan; cleared, not freed, per command.
  std::vector<std::string_view> ws;
  std::vector<std::string_view> redirects;
  bool redirect = false;  // the next word is a redirection target
  // Words made by expanding variables, for the command being read; the budget bounds their bytes.
  std::forward_list<std::string> made;
  SaveTo(elem_start);
  SaveTo(list_start);
  const auto clear_command = [&] {
    ws.clear();
    redirects.clear();
    made.clear();
    unfollowed = false;
  };
  const auto end_command = [&](std::string_view op) {
    redirect = false;
    input = reader.TakeInput();
    // The shell may have expanded a heredoc's text before a nested shell reads it.
    unfollowed = unfollowed || !input.empty();
    Run(*this, ws, redirects, op);
    clear_command();
  };
  std::optional<Token> back;  // a token read ahead, to be taken next
  std::optional<Token> t;
  bool after_open = false;    // the token before was "(": "((" is arithmetic, which may assign
  while (!Full()) {
    if (back) [[unlikely]] {
      t = std::exchange(back, std::nullopt);
    } else {
      t = reader.Next();
    }
    if (!t) break;
    if (posix && t->kind == TokenKind::kOpen && after_open) vars_off = true;
    after_open = t->kind == TokenKind::kOpen;
    switch (t->kind) {
      case TokenKind::kWord:
        if (posix && !redirect) {
          if (pattern && Is(t->text, "esac") && (ws.empty() || Is(ws.back(), "in"))) {
            // No more patterns: the case ends.
            pattern = false;
            --cases;
            ws.clear();
          } else if (!pattern && Is(t->text, "case") && std::ranges::all_of(ws, IsCompoundWord)) {
            end_command({});
            OpenFrame();
            ++cases;
            pattern = true;
          }
        }
        if (t->dollars.expanded) [[unlikely]] {
          if (posix && AssignsInExpansion(t->text)) vars_off = true;
          t->text = Expand(*t, made);
        }
        (redirect ? redirects : ws).push_back(t->text);
        redirect = false;
        break;
      case TokenKind::kRedirect:
        if (posix && !ws.empty()) {
          if (const std::string_view name = DescriptorName(ws.back()); !name.empty()) UnsetVar(name);
        }
        redirect = true;
        break;
      case TokenKind::kSep:
        // A newline or "|" inside a case pattern.
        if (pattern) break;
        if (posix && !redirect && redirects.empty() && (t->text.empty() || Is(t->text, ";"))) {
          // "for name in words" with literal words: the body runs once per word.
          std::size_t k = 0;
          while (k < ws.size() && IsCompoundWord(ws[k])) ++k;
          if (ws.size() >= k + 3 && Is(ws[k], "for") && Is(ws[k + 2], "in") &&
              NameLength(ws[k + 1]) == ws[k + 1].size() &&
              std::all_of(ws.begin() + static_cast<std::ptrdiff_t>(k) + 3, ws.end(), LiteralWord)) {
            const Words all(ws);
            if (UnrollFor(reader, text, all.first(k), all[k + 1], all.subspan(k + 3))) {
              input = reader.TakeInput();
              clear_command();
              break;
            }
          }
        }
        end_command(t->text);
        AfterOperator(*this, t->text);
        break;
      case TokenKind::kOpen:
      case TokenKind::kClose:
        if (pattern) {
          // A pattern's ")" opens its arm, which runs like a branch of an if.
          if (t->kind == TokenKind::kClose) {
            pattern = false;
            ws.clear();
            redirects.clear();
          }
          break;
        }
        // "name ( ) { ... }" defines a function: nothing runs until it is called.
        if (posix && t->kind == TokenKind::kOpen && ws.size() == 1 && redirects.empty() && made.empty() &&
            functions.size() < kMaxFunctions) {
          const bool defined = ReadFunction(reader, text, ws[0], back);
          if (defined) {
            ws.clear();
            break;
          }
        }
        end_command({});
        if (in_pipe) Restore(elem_start);
        in_pipe = false;
        Scope(*this, t->kind);
        SaveTo(elem_start);
        SaveTo(list_start);
        last_sep = {};
        break;
    }
  }
  input = reader.TakeInput();
  Run(*this, ws, redirects, {});
}

}  // namespace velmor::shellreach
