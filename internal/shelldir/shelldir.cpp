#include "internal/shelldir/shelldir.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shelldir/path.h"
#include "internal/shelldir/shelldir_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shelldir {
namespace {

// Sinks whose writes land nowhere.
bool discarded(std::string_view p) {
  return p.starts_with("/dev/") || unicase::EqualFold(p, "$null") || unicase::EqualFold(p, "nul");
}

// An assignment or expression statement rather than a command.
bool isPSExpression(std::string_view w) { return w.starts_with('$') || w.starts_with('['); }

// w == s, with the length known to the compiler: every command word passes here.
template <std::size_t N>
bool is(std::string_view w, const char (&s)[N]) {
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

Compound compoundOf(std::string_view w) {
  switch (w.size()) {
    case 1:
      return w[0] == '{' ? Compound::kOpen : w[0] == '}' ? Compound::kClose : w[0] == '!' ? Compound::kWord : Compound::kNone;
    case 2:
      return is(w, "if") ? Compound::kOpen : is(w, "fi") ? Compound::kClose : is(w, "do") ? Compound::kWord : Compound::kNone;
    case 3:
      return is(w, "for") ? Compound::kLoop : Compound::kNone;
    case 4:
      if (is(w, "then") || is(w, "else") || is(w, "elif")) return Compound::kWord;
      return is(w, "done") || is(w, "esac") ? Compound::kClose : Compound::kNone;
    case 5:
      return is(w, "while") || is(w, "until") ? Compound::kOpen : Compound::kNone;
    case 6:
      return is(w, "select") ? Compound::kLoop : Compound::kNone;
    default:
      return Compound::kNone;
  }
}

// Words that open or continue a compound command without running anything themselves.
bool isCompoundWord(std::string_view w) {
  const Compound c = compoundOf(w);
  return c == Compound::kOpen || c == Compound::kWord;
}

// An operator after which the next command is still part of the same and-or list.
bool continuesList(std::string_view op) { return is(op, "&&") || is(op, "||") || is(op, "|") || is(op, "|&"); }


// The length of the variable name w starts with, or 0.
std::size_t nameLength(std::string_view w) {
  std::size_t n = 0;
  while (n < w.size() && (w[n] == '_' || (w[n] >= 'a' && w[n] <= 'z') || (w[n] >= 'A' && w[n] <= 'Z') ||
                          (n > 0 && w[n] >= '0' && w[n] <= '9'))) {
    ++n;
  }
  return n;
}

// NAME=value or NAME+=value: the name, or empty.
std::string_view assignedName(std::string_view w) {
  const std::size_t n = nameLength(w);
  if (n == 0 || n == w.size()) return {};
  if (w[n] == '=' || (w[n] == '+' && n + 1 < w.size() && w[n + 1] == '=')) return w.substr(0, n);
  return {};
}

// A value that expands to itself wherever it is used, quoted or not: no expansion, glob, tilde,
// brace or field splitting can touch it.
bool literalWord(std::string_view v) {
  return !v.empty() && v.find_first_of("$`*?[~{ \t\n\\") == std::string_view::npos;
}

// Variables the shell itself sets or reads in ways not followed here.
bool followable(std::string_view name) {
  static constexpr std::string_view kShells[] = {"PWD",     "OLDPWD",       "HOME",          "CDPATH",  "RANDOM",
                                                 "SRANDOM", "SECONDS",      "LINENO",        "BASHPID", "REPLY",
                                                 "OPTARG",  "OPTIND",       "EPOCHSECONDS",  "HISTCMD", "FUNCNAME",
                                                 "BASH_COMMAND", "EPOCHREALTIME", "BASH_REMATCH"};
  return name.size() <= kMaxVariableName && std::ranges::find(kShells, name) == std::end(kShells);
}

// The command word and its arguments.
void command(State& st, Words ws) {
  if (ws.empty()) return;
  if (const Handler h = handlerFor(ws[0], st.flavor)) {
    h(st, ws.subspan(1));
  } else if (st.flavor != Flavor::kPowerShell || !isPSExpression(ws[0])) {
    st.add(st.cur, Kind::kCwd);
  }
}

// One simple command; next is the operator after it.
void run(State& st, Words ws, Words redirects, std::string_view next) {
  const bool posix = st.flavor == Flavor::kPosix;
  // Redirections open before the command runs, so they resolve against the directory before it.
  // They are resolved after the handler, from a copy of that directory: a command may name
  // thousands, and holding them all resolved would cost their count times the directory's length.
  Dir before = redirects.empty() ? Dir() : st.cur;
  while (posix && !ws.empty()) {
    const Compound c = compoundOf(ws[0]);
    if (c == Compound::kNone) break;
    if (c == Compound::kOpen || c == Compound::kLoop) {
      st.openFrame();
      // A loop header names its words; it runs nothing but leaves its variable undetermined.
      if (c == Compound::kLoop) {
        if (ws.size() > 1) st.unsetVar(ws[1]);
        return;
      }
    } else if (c == Compound::kClose) {
      // A compound command's redirections were opened where it began.
      if (const std::optional<Frame> f = st.closeFrame(); f && !redirects.empty()) before = f->elem.cur;
    }
    ws = ws.subspan(1);
  }
  if (st.dead >= 0) return;
  if (posix) st.assignments(ws);
  Prefix p = splitPrefixes(ws, st.flavor);
  if (!st.functions.empty() && posix && !p.ws.empty()) [[unlikely]] {
    const auto f = std::ranges::find(st.functions, p.ws[0], &std::pair<std::string, std::string>::first);
    // A wrapper that is another process cannot run a shell function.
    if (f != st.functions.end() && !p.external && p.dirs.empty()) {
      // A copy: the body may define functions, which moves the list's strings.
      const std::string body = f->second;
      st.call(body);
      p.ws = {};
    }
  }
  if (p.external || !p.dirs.empty()) {
    // A command another process runs cannot move the shell; env -C moves only that process.
    const DirState outer = st.snapshot();
    for (const std::string_view d : p.dirs) {
      if (!d.empty()) st.cur = st.keep(st.resolve(d));
    }
    command(st, p.ws);
    st.restore(outer);
  } else {
    command(st, p.ws);
  }
  for (const std::string_view r : redirects) {
    // A full list takes no further writes.
    if (st.full()) return;
    if (!discarded(r)) st.add(st.resolveFrom(before, r), Kind::kWrite);
  }
  // After exec nothing more runs in this shell, unless the exec itself might not run: it is
  // conditional, inside a compound command, or a pipeline element or background job of its own.
  if (posix && p.exec && st.frames.empty() && st.frame_overflow == 0 && !continuesList(st.last_sep) &&
      !is(next, "|") && !is(next, "|&") && !is(next, "&")) {
    st.dead = st.level();
  }
}

// Subshell bookkeeping after a separator.
void scope(State& st, TokenKind kind) {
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
  if (st.dead > st.level()) st.dead = -1;
}

// What an operator ends: a POSIX pipeline element or background list runs in a subshell of its own.
void afterOperator(State& st, std::string_view op) {
  // Classified by its first byte: every separator passes here.
  const char c = op.empty() ? '\n' : op[0];
  const bool pipe = c == '|' && (op.size() == 1 || op[1] == '&');
  const bool continues = pipe || (op.size() == 2 && (c == '&' || c == '|') && op[1] == c);
  if (st.flavor == Flavor::kPosix) {
    if (pipe || st.in_pipe) st.restore(st.elem_start);
    st.in_pipe = pipe;
    if (c == '&' && op.size() == 1) st.restore(st.list_start);
    if (c == ';' && op.size() > 1 && st.cases > 0) st.pattern = true;  // ;; ;& ;;&
  }
  st.saveTo(st.elem_start);
  if (!continues) st.saveTo(st.list_start);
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

void DirStack::push(Dir d) {
  const std::size_t n = size() + 1;
  top_ = std::make_shared<const Node>(std::move(d), std::move(top_), n);
}

std::vector<Target> Dirs(const Input& in) {
  std::vector<Target> out;
  analyse(in, out);
  return out;
}

HeldBytes analyse(const Input& in, std::vector<Target>& out) {
  State st{.in = in, .out = out};
  st.cur = st.keep(Abs(in.os, in.home, in.base).value_or(std::string()));
  st.scan(std::string_view(in.command).substr(0, kMaxCommandBytes));
  return *st.held;
}

void State::add(std::string_view path, Kind kind) {
  if (path.empty()) return;
  for (Target& t : out) {
    // Paths under one directory share a long prefix: their ends tell them apart sooner.
    if (t.path.size() == path.size() && t.path.back() == path.back() && t.path == path) {
      if (kind == Kind::kCreate) t.kind = Kind::kCreate;
      return;
    }
  }
  if (!full()) out.push_back({std::string(path), kind});
}

std::string State::resolve(std::string_view p) const { return resolveFrom(cur, p); }

std::string State::resolveFrom(std::string_view base, std::string_view p) const {
  if (flavor != Flavor::kPosix && in.os == filepath::Os::kWindows && p.size() >= 2 && (p[0] == '/' || p[0] == '\\') &&
      ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z')) && (p.size() == 2 || p[2] == '/' || p[2] == '\\')) {
    // "\c" reads as Git Bash's drive C; outside the POSIX shell it is rooted on the current drive,
    // which "\.\c" says unmistakably.
    std::string q(1, p[0]);
    q += '.';
    q += p;
    return resolveForClean(in.os, in.home, base, q).value_or(std::string());
  }
  return resolveForClean(in.os, in.home, base, p).value_or(std::string());
}

Dir State::keep(std::string p) const {
  if (held->now + p.size() > kMaxHeldBytes) return Dir();
  return Dir(std::move(p), held);
}

void State::chdir(std::string_view p) {
  std::string q = resolve(p);
  add(q, Kind::kCwd);
  prev = std::move(cur);
  if (holdsGlob(in.os, p)) {
    // Which directory a glob matches cannot be told in advance; q is only the directory in front of it.
    cur = Dir();
  } else if (q == prev.view()) {
    // "pushd ." and the like: one string however often it is saved.
    cur = prev;
  } else {
    cur = keep(std::move(q));
  }
}

void State::push() {
  if (pushed.size() < kMaxPushed) pushed.push(cur);
}

void State::pop() {
  if (pushed.empty()) return;
  prev = std::move(cur);
  cur = pushed.top();
  pushed.pop();
}

void State::nested(std::string_view text, Flavor f, void (*read)(State&, std::string_view)) {
  if (depth >= kMaxDepth) {
    add(cur, Kind::kCwd);
    return;
  }
  // The child shares out: its targets count, its directory changes stay inside it.
  State child{.in = in,
              .flavor = f,
              .cur = cur,
              .prev = prev,
              .depth = depth + 1,
              .call_budget = call_budget,
              .out = out,
              .held = held};
  // A nested shell sees the exported variables only.
  if (vars && f == Flavor::kPosix) {
    auto exported = std::make_shared<std::vector<Var>>();
    for (const Var& v : *vars) {
      if (v.exported) exported->push_back(v);
    }
    if (!exported->empty()) child.vars = std::move(exported);
  }
  if (read) {
    read(child, text);
  } else {
    child.scan(text);
  }
}

void State::restore(const DirState& s) {
  if (!cur.sameAs(s.cur)) cur = s.cur;
  if (!prev.sameAs(s.prev)) prev = s.prev;
  if (!pushed.sameAs(s.pushed)) pushed = s.pushed;
  if (vars != s.vars) vars = s.vars;
}


const Var* State::findVar(std::string_view name) const {
  if (!vars) return nullptr;
  const auto v = std::ranges::find(*vars, name, &Var::name);
  return v == vars->end() ? nullptr : &*v;
}

void State::unsetVar(std::string_view name) {
  if (!findVar(name)) return;
  auto next = std::make_shared<std::vector<Var>>(*vars);
  std::erase_if(*next, [&](const Var& v) { return v.name == name; });
  vars = std::move(next);
}

void State::setVar(std::string_view name, std::string_view value, bool exported) {
  if (name == "IFS") vars_off = true;  // changes how every unquoted expansion splits
  const Var* old = findVar(name);
  exported = exported || (old && old->exported);
  unsetVar(name);
  if (vars_off || !followable(name) || !literalWord(value) || (vars && vars->size() >= kMaxVariables)) return;
  Dir d = keep(std::string(value));
  if (d.empty()) return;
  auto next = vars ? std::make_shared<std::vector<Var>>(*vars) : std::make_shared<std::vector<Var>>();
  next->push_back({std::string(name), std::move(d), exported});
  vars = std::move(next);
}

void State::exportVar(std::string_view name) {
  const Var* v = findVar(name);
  if (!v || v->exported) return;
  const Dir d = v->value;
  setVar(name, d.view(), true);
}

void State::assignments(Words ws) {
  std::size_t n = 0;
  while (n < ws.size() && !assignedName(ws[n]).empty()) ++n;
  const auto value = [](std::string_view w, std::string_view name) {
    return w[name.size()] == '+' ? std::string_view("$") : w.substr(name.size() + 1);  // += appends: not followed
  };
  if (n == ws.size()) {
    for (const std::string_view w : ws) {
      const std::string_view name = assignedName(w);
      setVar(name, value(w, name), false);
    }
    return;
  }
  // Prefix assignments last for the one command, which may be a function reading them.
  for (const std::string_view w : ws.subspan(0, n)) unsetVar(assignedName(w));
  const Words cmd = stripPrefixes(ws, Flavor::kPosix);
  if (cmd.empty()) return;
  const std::string_view c = cmd[0];
  if (c == "eval" || c == "source" || c == ".") {
    vars_off = true;
    return;
  }
  const bool exporting = c == "export";
  const bool declaring = c == "local" || c == "declare" || c == "typeset" || c == "readonly";
  if (!exporting && !declaring && c != "read" && c != "unset" && c != "getopts" && c != "printf" &&
      c != "mapfile" && c != "readarray" && c != "let") {
    return;
  }
  bool options = false;
  for (const std::string_view w : cmd.subspan(1)) {
    if (w.starts_with('-')) {
      options = true;
      if (declaring && w.find('n') != std::string_view::npos) vars_off = true;  // a nameref
      continue;
    }
    const std::string_view assigned = assignedName(w);
    const std::string_view name = assigned.empty() ? w.substr(0, nameLength(w)) : assigned;
    if (exporting && !options && !assigned.empty()) {
      setVar(name, value(w, name), true);
    } else if (exporting && !options && name.size() == w.size()) {
      exportVar(name);
    } else {
      unsetVar(name);
    }
  }
}

std::string_view State::expand(std::string_view w, std::string& store) const {
  if (vars_off || !vars || vars->empty() || w.find('$') == std::string_view::npos) return w;
  store.clear();
  bool any = false;
  std::size_t i = 0;
  while (i < w.size()) {
    if (w[i] != '$' || i + 1 == w.size()) {
      store += w[i++];
      continue;
    }
    std::string_view name;
    std::size_t end = i + 1;
    if (w[i + 1] == '{') {
      const std::size_t n = nameLength(w.substr(i + 2));
      if (n > 0 && i + 2 + n < w.size() && w[i + 2 + n] == '}') {
        name = w.substr(i + 2, n);
        end = i + 3 + n;
      }
    } else {
      name = w.substr(i + 1, nameLength(w.substr(i + 1)));
      end = i + 1 + name.size();
    }
    const Var* v = name.empty() ? nullptr : findVar(name);
    if (!v) {
      // "$$", "$1", "${x:-y}" and unknown names stay as written, and so undetermined.
      const std::size_t keep_to = std::max(end, i + 2);
      store.append(w.substr(i, keep_to - i));
      i = keep_to;
      continue;
    }
    store += v->value.view();
    any = true;
    i = end;
  }
  return any ? std::string_view(store) : w;
}

void State::openFrame() {
  if (frames.size() >= kMaxSaved) {
    ++frame_overflow;
    return;
  }
  frames.push_back({elem_start, list_start, in_pipe});
  in_pipe = false;
}

std::optional<Frame> State::closeFrame() {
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

bool State::readFunction(TokenReader& reader, std::string_view text, std::string_view name,
                         std::optional<Token>& back) {
  back = reader.next();
  if (!back || back->kind != TokenKind::kClose) return false;
  back = reader.next();
  // Only a brace body is kept for the calls; any other runs where it stands, as a sound stand-in.
  if (!back || back->kind != TokenKind::kWord || back->text != "{") return true;
  back.reset();
  const std::size_t start = reader.pos();
  // Braces count where a command starts; the body ends before the "}" that closes the first.
  int braces = 1;
  bool command_start = true;
  std::size_t end = text.size();
  while (const std::optional<Token> t = reader.next()) {
    if (t->kind != TokenKind::kWord) {
      command_start = t->kind != TokenKind::kRedirect;
      continue;
    }
    if (command_start && t->text == "{") {
      ++braces;
    } else if (command_start && t->text == "}" && --braces == 0) {
      end = reader.pos() - 1;
      break;
    } else {
      command_start = isCompoundWord(t->text);
    }
  }
  functions.emplace_back(std::string(name), std::string(text.substr(start, end - start)));
  return true;
}

void State::call(std::string_view body) {
  if (!runHere(body)) {
    // What the body would do is not followed: where the shell ends up is unknown.
    add(cur, Kind::kCwd);
    cur = Dir();
  }
}

bool State::runHere(std::string_view body) {
  if (depth >= kMaxDepth || *call_budget <= body.size()) return false;
  *call_budget -= body.size() + 1;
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
  ++depth;
  scan(body);
  --depth;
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

bool State::unrollFor(TokenReader& reader, std::string_view text, Words before, std::string_view var,
                      Words list) {
  // break, continue and the like (also from a function) would end the loop early; a case pattern
  // could hide a "done".
  if (!functions.empty() || reader.heredocPending()) return false;
  const std::string_view rest = text.substr(reader.pos());
  TokenReader r(rest, flavor);
  std::optional<Token> t = r.next();
  while (t && t->kind == TokenKind::kSep && t->text.empty()) t = r.next();
  // Spelt as written: a quoted "do" is no keyword.
  if (!t || t->kind != TokenKind::kWord || !is(t->text, "do") || r.pos() < 2 || rest.substr(r.pos() - 2, 2) != "do") {
    return false;
  }
  const std::size_t start = r.pos();
  std::size_t end = 0;
  int loops = 1;
  bool command_start = true;
  while ((t = r.next())) {
    if (t->kind != TokenKind::kWord) {
      command_start = t->kind != TokenKind::kRedirect;
      continue;
    }
    const std::string_view w = t->text;
    if (is(w, "break") || is(w, "continue") || is(w, "return") || is(w, "exit") || is(w, "exec") ||
        is(w, "case")) {
      return false;
    }
    if (command_start && is(w, "do")) {
      ++loops;
    } else if (command_start && is(w, "done") && --loops == 0) {
      end = r.pos();
      break;
    }
    command_start = isCompoundWord(w);
  }
  if (end < 4 || rest.substr(end - 4, 4) != "done" || r.heredocPending()) return false;
  // Only a loop in this shell, with nothing attached after done: a pipe, "&" or a redirection
  // belongs to the loop as a whole.
  const std::optional<Token> after = r.next();
  if (after && !(after->kind == TokenKind::kClose ||
                 (after->kind == TokenKind::kSep &&
                  (after->text.empty() || after->text.starts_with(';') || is(after->text, "&&") ||
                   is(after->text, "||"))))) {
    return false;
  }
  reader.skip(end);
  run(*this, before, {}, {});
  const std::string_view body = rest.substr(start, end - 4 - start);
  for (const std::string_view w : list) {
    if (full()) break;
    setVar(var, w, false);
    if (!runHere(body)) {
      // The rest of the loop is not followed: where the shell ends up is unknown.
      add(cur, Kind::kCwd);
      cur = Dir();
      unsetVar(var);
      break;
    }
  }
  return true;
}

void State::scan(std::string_view text) {
  TokenReader reader(text, flavor);
  const bool posix = flavor == Flavor::kPosix;
  // Views into text or the reader's buffer, which outlive the scan; cleared, not freed, per command.
  std::vector<std::string_view> ws;
  std::vector<std::string_view> redirects;
  bool redirect = false;  // the next word is a redirection target
  // Words with variables expanded, for the command being read; their bytes, which kMaxCommandBytes caps.
  std::deque<std::string> expanded;
  std::size_t expanded_bytes = 0;
  saveTo(elem_start);
  saveTo(list_start);
  const auto endCommand = [&](std::string_view op) {
    redirect = false;
    input = reader.takeInput();
    run(*this, ws, redirects, op);
    ws.clear();
    redirects.clear();
    expanded.clear();
    expanded_bytes = 0;
  };
  std::optional<Token> back;  // a token read ahead, to be taken next
  std::optional<Token> t;
  bool after_open = false;    // the token before was "(": "((" is arithmetic, which may assign
  while (!full()) {
    if (back) [[unlikely]] {
      t = std::exchange(back, std::nullopt);
    } else {
      t = reader.next();
    }
    if (!t) break;
    if (posix && t->kind == TokenKind::kOpen && after_open) vars_off = true;
    after_open = t->kind == TokenKind::kOpen;
    switch (t->kind) {
      case TokenKind::kWord:
        // $((x=1)) and ${x:=y} assign as they expand.
        if (posix && t->text.find('=') != std::string_view::npos &&
            (t->text.find("((") != std::string_view::npos || t->text.find("${") != std::string_view::npos)) {
          vars_off = true;
        }
        if (posix && !redirect) {
          if (pattern && is(t->text, "esac") && (ws.empty() || is(ws.back(), "in"))) {
            // No more patterns: the case ends.
            pattern = false;
            --cases;
            ws.clear();
          } else if (!pattern && is(t->text, "case") && std::ranges::all_of(ws, isCompoundWord)) {
            endCommand({});
            openFrame();
            ++cases;
            pattern = true;
          }
        }
        if (posix && vars && !t->literal_dollar && assignedName(t->text).empty() &&
            expanded_bytes < kMaxCommandBytes) [[unlikely]] {
          std::string& store = expanded.emplace_back();
          t->text = expand(t->text, store);
          expanded_bytes += store.size();
        }
        (redirect ? redirects : ws).push_back(t->text);
        redirect = false;
        break;
      case TokenKind::kRedirect:
        redirect = true;
        break;
      case TokenKind::kSep:
        // A newline or "|" inside a case pattern.
        if (pattern) break;
        if (posix && !redirect && redirects.empty() && (t->text.empty() || is(t->text, ";"))) {
          // "for name in words" with literal words: the body runs once per word.
          std::size_t k = 0;
          while (k < ws.size() && isCompoundWord(ws[k])) ++k;
          if (ws.size() >= k + 3 && is(ws[k], "for") && is(ws[k + 2], "in") &&
              nameLength(ws[k + 1]) == ws[k + 1].size() &&
              std::all_of(ws.begin() + static_cast<std::ptrdiff_t>(k) + 3, ws.end(), literalWord)) {
            const Words all(ws);
            if (unrollFor(reader, text, all.first(k), all[k + 1], all.subspan(k + 3))) {
              input = reader.takeInput();
              ws.clear();
              expanded.clear();
              expanded_bytes = 0;
              break;
            }
          }
        }
        endCommand(t->text);
        afterOperator(*this, t->text);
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
        if (posix && t->kind == TokenKind::kOpen && ws.size() == 1 && redirects.empty() && expanded.empty() &&
            functions.size() < kMaxFunctions) {
          const bool defined = readFunction(reader, text, ws[0], back);
          if (defined) {
            ws.clear();
            break;
          }
        }
        endCommand({});
        if (in_pipe) restore(elem_start);
        in_pipe = false;
        scope(*this, t->kind);
        saveTo(elem_start);
        saveTo(list_start);
        last_sep = {};
        break;
    }
  }
  input = reader.takeInput();
  run(*this, ws, redirects, {});
}

}  // namespace velmor::shelldir
