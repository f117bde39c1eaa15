#include "internal/shelldir/shelldir.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shelldir/lex.h"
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
void run(state& st, words ws, words redirects) {
  // Redirections open before the command runs, so they resolve against the directory before it.
  // They are resolved after the handler, from a copy of that directory: a command may name
  // thousands, and holding them all resolved would cost their count times the directory's length.
  const std::string before = redirects.empty() ? std::string() : st.cur;
  ws = stripPrefixes(ws, st.in.flavor);
  if (!ws.empty()) {
    if (const handler h = handlerFor(ws[0], st.in.flavor)) {
      h(st, ws.subspan(1));
    } else if (st.in.flavor != Flavor::PowerShell || !isPSExpression(ws[0])) {
      st.add(st.cur, Kind::KindCwd);
    }
  }
  for (const std::string_view r : redirects) {
    // A full list takes no further writes.
    if (st.full()) return;
    if (!discarded(r)) st.add(st.resolveFrom(before, r), Kind::KindWrite);
  }
}

// Subshell bookkeeping after a separator.
void scope(state& st, tokenKind kind) {
  if (kind == tokOpen) {
    if (st.saved.size() >= maxSaved) {
      ++st.overflow;
    } else {
      st.saved.push_back({st.cur, st.prev, st.pushed});
    }
    return;
  }
  if (kind != tokClose) return;
  if (st.overflow > 0) {
    --st.overflow;
    return;
  }
  if (st.saved.empty()) return;
  dirState& s = st.saved.back();
  st.cur = std::move(s.cur);
  st.prev = std::move(s.prev);
  st.pushed = std::move(s.pushed);
  st.saved.pop_back();
}

}  // namespace

std::vector<Target> Dirs(const Input& in) {
  std::vector<Target> out;
  state st{.in = in, .cur = Abs(in.OS, in.Home, in.Base).value_or(std::string()), .out = out};
  st.scan(std::string_view(in.Command).substr(0, maxCommandBytes));
  return out;
}

void state::add(std::string_view path, Kind kind) {
  if (path.empty()) return;
  for (Target& t : out) {
    // Paths under one directory share a long prefix: their ends tell them apart sooner.
    if (t.Path.size() == path.size() && t.Path.back() == path.back() && t.Path == path) {
      if (kind == Kind::KindCreate) t.kind = Kind::KindCreate;
      return;
    }
  }
  if (!full()) out.push_back({std::string(path), kind});
}

std::string state::resolve(std::string_view p) const { return resolveFrom(cur, p); }

std::string state::resolveFrom(std::string_view base, std::string_view p) const {
  return resolveForClean(in.OS, base, in.Home, p).value_or(std::string());
}

void state::chdir(std::string_view p) {
  std::string q = resolve(p);
  add(q, Kind::KindCwd);
  prev = std::move(cur);
  // Which directory a glob matches cannot be told in advance; q is only the directory in front of it.
  cur = holdsGlob(in.OS, p) ? std::string() : std::move(q);
}

void state::push() {
  if (pushed.size() < maxPushed) pushed.push_back(cur);
}

void state::pop() {
  if (pushed.empty()) return;
  prev = std::move(cur);
  cur = std::move(pushed.back());
  pushed.pop_back();
}

void state::nested(std::string_view text) {
  if (depth >= maxDepth) {
    add(cur, Kind::KindCwd);
    return;
  }
  // The child shares out: its targets count, its directory changes stay inside it.
  state child{.in = in, .cur = cur, .prev = prev, .depth = depth + 1, .out = out};
  child.scan(text);
}

void state::scan(std::string_view text) {
  tokenReader reader(text, in.flavor);
  // Views into text or the reader's buffer, which outlive the scan; cleared, not freed, per command.
  std::vector<std::string_view> ws;
  std::vector<std::string_view> redirects;
  bool redirect = false;  // the next word is a redirection target
  while (!full()) {
    const std::optional<token> t = reader.next();
    if (!t) break;
    switch (t->kind) {
      case tokWord:
        (redirect ? redirects : ws).push_back(t->text);
        redirect = false;
        break;
      case tokRedirect:
        redirect = true;
        break;
      case tokSep:
      case tokOpen:
      case tokClose:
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
