#include "internal/shelldir/shelldir.h"

#include <algorithm>
#include <memory>
#include <ostream>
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

// One simple command.
void run(State& st, Words ws, Words redirects) {
  // Redirections open before the command runs, so they resolve against the directory before it.
  // They are resolved after the handler, from a copy of that directory: a command may name
  // thousands, and holding them all resolved would cost their count times the directory's length.
  const Dir before = redirects.empty() ? Dir() : st.cur;
  ws = stripPrefixes(ws, st.in.flavor);
  if (!ws.empty()) {
    if (const Handler h = handlerFor(ws[0], st.in.flavor)) {
      h(st, ws.subspan(1));
    } else if (st.in.flavor != Flavor::kPowerShell || !isPSExpression(ws[0])) {
      st.add(st.cur, Kind::kCwd);
    }
  }
  for (const std::string_view r : redirects) {
    // A full list takes no further writes.
    if (st.full()) return;
    if (!discarded(r)) st.add(st.resolveFrom(before, r), Kind::kWrite);
  }
}

// Subshell bookkeeping after a separator.
void scope(State& st, TokenKind kind) {
  if (kind == TokenKind::kOpen) {
    if (st.saved.size() >= kMaxSaved) {
      ++st.overflow;
    } else {
      st.saved.push_back({st.cur, st.prev, st.pushed});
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
  st.saved.pop_back();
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

void PrintTo(const Dir& d, std::ostream* os) { *os << '"' << d.view() << '"'; }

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

void State::nested(std::string_view text) {
  if (depth >= kMaxDepth) {
    add(cur, Kind::kCwd);
    return;
  }
  // The child shares out: its targets count, its directory changes stay inside it.
  State child{.in = in, .cur = cur, .prev = prev, .depth = depth + 1, .out = out, .held = held};
  child.scan(text);
}

void State::scan(std::string_view text) {
  TokenReader reader(text, in.flavor);
  // Views into text or the reader's buffer, which outlive the scan; cleared, not freed, per command.
  std::vector<std::string_view> ws;
  std::vector<std::string_view> redirects;
  bool redirect = false;  // the next word is a redirection target
  while (!full()) {
    const std::optional<Token> t = reader.next();
    if (!t) break;
    switch (t->kind) {
      case TokenKind::kWord:
        (redirect ? redirects : ws).push_back(t->text);
        redirect = false;
        break;
      case TokenKind::kRedirect:
        redirect = true;
        break;
      case TokenKind::kSep:
      case TokenKind::kOpen:
      case TokenKind::kClose:
        redirect = false;
        run(*this, ws, redirects);
        scope(*this, t->kind);
        ws.clear();
        redirects.clear();
        break;
    }
  }
  run(*this, ws, redirects);
}

}  // namespace velmor::shelldir
