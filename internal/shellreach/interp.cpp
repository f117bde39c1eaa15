// The interpreter: what each simple command does to the shell's directories and variables, and the
// targets it records.
#include <algorithm>
#include <cstdint>
#include <forward_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/path.h"
#include "internal/shellreach/shellreach.h"
#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shellreach {
namespace {

// w with every from replaced by to, as xargs -I replaces it: left to right, the inserted text not
// searched again.
std::string ReplaceAll(std::string_view w, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = w.find(from); at != std::string_view::npos; at = w.find(from)) {
    out.append(w.substr(0, at)).append(to);
    w.remove_prefix(at + from.size());
  }
  return out.append(w);
}

std::size_t Occurrences(std::string_view w, std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = w.find(s); at != std::string_view::npos; at = w.find(s, at + s.size())) ++n;
  return n;
}

// Sinks whose writes land nowhere.
bool Discarded(std::string_view p) {
  return p.starts_with("/dev/") || unicase::EqualFold(p, "$null") || unicase::EqualFold(p, "nul");
}

// An assignment or expression statement rather than a command.
bool IsPsExpression(std::string_view w) { return w.starts_with('$') || w.starts_with('['); }

// An operator after which the next command is still part of the same and-or list.
bool ContinuesList(std::string_view op) { return Is(op, "&&") || Is(op, "||") || Is(op, "|") || Is(op, "|&"); }

CompoundKind KindOf(std::string_view w) {
  if (Is(w, "if")) return CompoundKind::kIf;
  if (Is(w, "while")) return CompoundKind::kWhile;
  if (Is(w, "until")) return CompoundKind::kUntil;
  return Is(w, "{") ? CompoundKind::kBrace : CompoundKind::kLoop;
}

// Words a variable's value must not become: the shell knows its reserved words before it expands.
bool Reserved(std::string_view w) { return CompoundWordOf(w) != CompoundWord::kNone || Is(w, "case") || Is(w, "in"); }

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

const std::string* FunctionTable::Find(std::string_view name) const {
  const auto f = std::ranges::find(defs_, name, &std::pair<std::string, std::string>::first);
  return f == defs_.end() ? nullptr : &f->second;
}

std::vector<Target> PathsTouched(const Input& in) {
  std::vector<Target> out;
  Analyse(in, out);
  return out;
}

HeldBytes Analyse(const Input& in, std::vector<Target>& out) {
  Interpreter sh(in, out);
  sh.Scan(std::string_view(in.command).substr(0, kMaxCommandBytes));
  return sh.Held();
}

Interpreter::Interpreter(const Input& in, std::vector<Target>& out, int depth)
    : in_(in),
      out_(out),
      flavor_(in.flavor),
      depth_(depth),
      budget_(std::make_shared<Budget>()),
      held_(std::make_shared<HeldBytes>()) {
  dirs_.cur = Keep(Abs(in.os, in.home, in.base).value_or(std::string()));
  home_ = Dir(in.home);  // not text the command holds, so not counted
}

Interpreter::Interpreter(const Interpreter& parent, Flavor f)
    : in_(parent.in_),
      out_(parent.out_),
      flavor_(f),
      depth_(parent.depth_ + 1),
      budget_(parent.budget_),
      held_(parent.held_),
      home_(parent.home_) {
  dirs_.cur = parent.dirs_.cur;
  dirs_.prev = parent.dirs_.prev;
  // A nested shell sees the exported variables only, and none that its parent stopped following.
  if (parent.unfollowed_) {
    vars_.StopFollowing();
  } else if (f == Flavor::kPosix) {
    vars_.Share(parent.vars_.Exported());
  }
}

void Interpreter::Add(std::string_view path, Kind kind) {
  if (path.empty()) return;
  for (Target& t : out_) {
    // Paths under one directory share a long prefix: their ends tell them apart sooner.
    if (t.path.size() == path.size() && t.path.back() == path.back() && t.path == path) {
      if (kind == Kind::kCreate) t.kind = Kind::kCreate;
      return;
    }
  }
  if (!Full()) out_.push_back({std::string(path), kind});
}

std::string Interpreter::Resolve(std::string_view p) const { return ResolveFrom(dirs_.cur, p); }

std::string Interpreter::ResolveFrom(std::string_view base, std::string_view p) const {
  if (flavor_ != Flavor::kPosix && in_.os == filepath::Os::kWindows && p.size() >= 2 && (p[0] == '/' || p[0] == '\\') &&
      ((p[1] >= 'a' && p[1] <= 'z') || (p[1] >= 'A' && p[1] <= 'Z')) &&
      (p.size() == 2 || p[2] == '/' || p[2] == '\\')) {
    // "\c" reads as Git Bash's drive C; outside the POSIX shell it is rooted on the current drive,
    // which "\.\c" says unmistakably.
    std::string q(1, p[0]);
    q += '.';
    q += p;
    return ResolveForClean(in_.os, home_.View(), base, q).value_or(std::string());
  }
  return ResolveForClean(in_.os, home_.View(), base, p).value_or(std::string());
}

Dir Interpreter::Keep(std::string p) const {
  if (held_->now + p.size() > kMaxHeldBytes) return Dir();
  return Dir(std::move(p), held_);
}

void Interpreter::Chdir(std::string_view p) {
  NoteMove();
  std::string q = Resolve(p);
  Add(q, Kind::kCwd);
  dirs_.prev = std::move(dirs_.cur);
  if (HoldsGlob(in_.os, p)) {
    // Which directory a glob matches cannot be told in advance; q is only the directory in front of it.
    dirs_.cur = Dir();
  } else if (q == dirs_.prev.View()) {
    // "pushd ." and the like: one string however often it is saved.
    dirs_.cur = dirs_.prev;
  } else {
    dirs_.cur = Keep(std::move(q));
  }
}

void Interpreter::ChdirBack() {
  NoteMove();
  std::swap(dirs_.cur, dirs_.prev);
  RunsHere();
}

void Interpreter::Push() {
  NoteMove();
  if (dirs_.pushed.size() < kMaxPushed) dirs_.pushed.Push(dirs_.cur);
}

void Interpreter::Pop() {
  if (dirs_.pushed.empty()) return;
  NoteMove();
  dirs_.prev = std::move(dirs_.cur);
  dirs_.cur = dirs_.pushed.Top();
  dirs_.pushed.Pop();
}

void Interpreter::Nested(std::string_view text, Flavor f, void (*read)(Interpreter&, std::string_view)) {
  if (depth_ >= kMaxDepth) {
    RunsHere();
    return;
  }
  // The child shares out: its targets count, its directory changes stay inside it.
  Interpreter child(*this, f);
  if (read) {
    read(child, text);
  } else {
    child.Scan(text);
  }
}

void Interpreter::NestedIn(std::string_view wd, std::string_view text, Flavor f) {
  if (wd.empty()) {
    Nested(text, f);
    return;
  }
  Dir outer = dirs_.cur;
  dirs_.cur = Keep(Resolve(wd));
  Nested(text, f);
  dirs_.cur = std::move(outer);
}

void Interpreter::Restore(const ShellContext& s) {
  if (!dirs_.cur.SameAs(s.dirs.cur)) dirs_.cur = s.dirs.cur;
  if (!dirs_.prev.SameAs(s.dirs.prev)) dirs_.prev = s.dirs.prev;
  if (!dirs_.pushed.SameAs(s.dirs.pushed)) dirs_.pushed = s.dirs.pushed;
  dirs_.live = s.dirs.live;
  vars_.Share(s.vars);
}

bool Interpreter::Conditional() const {
  return !frames_.compounds.empty() || frames_.compound_overflow > 0 || list_.last_sep == "&&" ||
         list_.last_sep == "||";
}

void Interpreter::OpenSubshell() {
  LeavePipe();
  if (frames_.subshells.size() >= kMaxSaved) {
    ++frames_.subshell_overflow;
  } else {
    frames_.subshells.push_back(Snapshot());
    frames_.subshell_lists.push_back(std::exchange(and_or_, {}));
  }
  StartList();
}

void Interpreter::CloseSubshell() {
  LeavePipe();
  if (frames_.subshell_overflow > 0) {
    --frames_.subshell_overflow;
  } else if (!frames_.subshells.empty()) {
    ShellContext& s = frames_.subshells.back();
    dirs_ = std::move(s.dirs);
    vars_.Share(s.vars);
    frames_.subshells.pop_back();
    // Its status is not followed; it moved nothing of this shell.
    and_or_ = std::move(frames_.subshell_lists.back());
    frames_.subshell_lists.pop_back();
    and_or_.status = Status::kEither;
    if (frames_.dead > frames_.Level()) frames_.dead = -1;
  }
  StartList();
}

void Interpreter::LeavePipe() {
  if (list_.in_pipe) Restore(list_.elem_start);
  list_.in_pipe = false;
}

void Interpreter::StartList() {
  SaveTo(list_.elem_start);
  SaveTo(list_.list_start);
  list_.last_sep = {};
}

void Interpreter::OpenCompound(CompoundKind kind) {
  if (frames_.compounds.size() >= kMaxSaved) {
    ++frames_.compound_overflow;
    return;
  }
  frames_.compounds.push_back(
      {list_.elem_start, list_.list_start, list_.in_pipe, kind, std::exchange(and_or_, {}), {.start = dirs_}});
  list_.in_pipe = false;
}

void Interpreter::CloseCompound(bool redirected, Dir& before) {
  if (frames_.compound_overflow > 0) {
    // Its arms were not told apart.
    --frames_.compound_overflow;
    dirs_.cur = Dir();
    and_or_ = {};
    return;
  }
  if (frames_.compounds.empty()) return;
  CompoundFrame f = std::move(frames_.compounds.back());
  frames_.compounds.pop_back();
  FinishList();
  const Outcome inner = f.kind == CompoundKind::kBrace ? LastList() : Outcome();
  Restore({ArmsEnd(f), vars_.Shared()});
  and_or_ = std::move(f.outer);
  and_or_.status = Status::kGiven;
  and_or_.start = std::move(f.arms.start);
  // A brace group's status is its last list's; the others' are not followed.
  and_or_.given = f.kind == CompoundKind::kBrace ? inner : Outcome{dirs_, dirs_, {.live = false}};
  list_.elem_start = f.elem;
  list_.list_start = f.list;
  list_.in_pipe = f.in_pipe;
  // A compound command's redirections were opened where it began.
  if (redirected) before = f.elem.dirs.cur;
}

bool Interpreter::TakeCompoundWords(Words& ws, bool redirected, Dir& before) {
  while (!ws.empty()) {
    const CompoundWord c = CompoundWordOf(ws[0]);
    if (c == CompoundWord::kNone) break;
    if (c == CompoundWord::kOpen || c == CompoundWord::kLoop) {
      OpenCompound(KindOf(ws[0]));
      // A loop header names its words; it runs nothing but leaves its variable undetermined.
      if (c == CompoundWord::kLoop) {
        if (ws.size() > 1) vars_.Unset(ws[1]);
        return false;
      }
    } else if (c == CompoundWord::kClose) {
      CloseCompound(redirected, before);
    } else if (Is(ws[0], "!")) {
      and_or_.negated = !and_or_.negated;
    } else {
      ContinueCompound(ws[0]);
    }
    ws = ws.subspan(1);
  }
  return true;
}

void Interpreter::RunCommandWord(Words ws) {
  if (ws.empty()) return;
  if (const Handler h = HandlerFor(ws[0], flavor_)) {
    h(*this, ws.subspan(1));
  } else if (flavor_ != Flavor::kPowerShell || !IsPsExpression(ws[0])) {
    RunsHere();
  }
}

void Interpreter::Run(const SimpleCommand& cmd, std::string_view stdin_text) {
  stdin_ = stdin_text;
  // What the command before wrote stays in piped_ until the next one that writes to a pipe.
  const bool piped = std::exchange(piped_now_, false);
  const bool posix = flavor_ == Flavor::kPosix;
  Words ws = cmd.words;
  // Redirections open before the command runs, so they resolve against the directory before it.
  // They are resolved after the handler, from a copy of that directory: a command may name
  // thousands, and holding them all resolved would cost their count times the directory's length.
  Dir before = cmd.redirects.empty() ? Dir() : dirs_.cur;
  if (posix && !TakeCompoundWords(ws, !cmd.redirects.empty(), before)) return;
  if (ws.empty() && cmd.redirects.empty()) return;
  // A closing word has given the status of its compound command.
  if (!ws.empty() || and_or_.status == Status::kNone) and_or_.status = Status::kEither;
  if (frames_.dead >= 0 || !dirs_.live) return;
  Prefix p = SplitPrefixes(ws, flavor_);
  if (posix) Assignments(ws, p.ws);
  if (posix && Is(cmd.next, "|") && cmd.redirects.empty() && !p.external && p.dirs.empty()) [[unlikely]] {
    if (std::optional<std::string> out = LiteralOutput(p.ws)) {
      piped_ = *std::move(out);
      piped_now_ = true;
    }
  }
  if (posix && !p.ws.empty() && !p.external && p.dirs.empty()) FixedStatus(p);
  if (!functions_.empty() && posix && !p.ws.empty()) [[unlikely]] {
    const std::string* body = functions_.Find(p.ws[0]);
    // A wrapper that is another process cannot run a shell function.
    if (body && !p.external && p.dirs.empty()) {
      // A copy: the body may define functions, which moves the table's strings.
      CallFunction(std::string(*body), p.ws.subspan(1));
      p.ws = {};
    }
  }
  if (p.external || !p.dirs.empty()) {
    // A command another process runs cannot move the shell; env -C moves only that process. Its
    // environment is the wrapper's to change (sudo, env -i): a nested shell sees no variables.
    const ShellContext outer = Snapshot();
    if (p.external) vars_.Share(nullptr);
    for (const std::string_view d : p.dirs) {
      if (!d.empty()) dirs_.cur = Keep(Resolve(d));
    }
    if (p.xargs.on && RunXargs(p, XargsInput(p, piped ? std::string_view(piped_) : std::string_view()))) {
      // Each run is known.
    } else if (p.replace.empty()) {
      RunCommandWord(p.ws);
    } else {
      // Each input line takes the place of the string: a word holding it is not known here.
      std::vector<std::string_view> ws_replaced(p.ws.begin(), p.ws.end());
      for (std::string_view& w : ws_replaced) {
        if (w.find(p.replace) != std::string_view::npos) w = "$";
      }
      RunCommandWord(ws_replaced);
    }
    Restore(outer);
  } else {
    RunCommandWord(p.ws);
  }
  for (const std::string_view r : cmd.redirects) {
    // A full list takes no further writes.
    if (Full()) return;
    if (!Discarded(r)) Add(ResolveFrom(before, r), Kind::kWrite);
  }
  // After exec nothing more runs in this shell, unless the exec itself might not run: it is
  // conditional, inside a compound command, or a pipeline element or background job of its own.
  if (posix && p.exec && frames_.compounds.empty() && frames_.compound_overflow == 0 &&
      !ContinuesList(list_.last_sep) && !Is(cmd.next, "|") && !Is(cmd.next, "|&") && !Is(cmd.next, "&")) {
    frames_.dead = frames_.Level();
  }
}

std::string_view Interpreter::XargsInput(const Prefix& p, std::string_view piped) const {
  // A heredoc read after a pipe may be the first element's, and one before "||" the command's
  // before it. A here-string comes without the newline the shell ends it with, which -0 keeps.
  if (list_.in_pipe) return stdin_.empty() ? piped : std::string_view();
  return p.xargs.null || Is(and_or_.op, "||") ? std::string_view() : stdin_;
}

bool Interpreter::RunXargs(const Prefix& p, std::string_view input) {
  const std::optional<std::vector<std::string_view>> items = XargsItems(input, p.xargs, !p.replace.empty());
  if (!items || p.ws.empty() || (!p.replace.empty() && p.xargs.max_args > 1)) return false;
  // -I runs the command once per line; -n once per that many items; else once for all.
  std::size_t per_run = p.xargs.max_args == 0 ? items->size() : p.xargs.max_args;
  if (!p.replace.empty()) per_run = 1;
  std::size_t words_cost = 0;  // the command's words, and -I strings in them
  std::size_t replaced = 0;
  for (const std::string_view w : p.ws) {
    words_cost += w.size() + 1;
    if (!p.replace.empty()) replaced += Occurrences(w, p.replace);
  }
  const ShellContext start = Snapshot();
  std::vector<std::string> made;
  std::vector<std::string_view> ws;
  for (std::size_t i = 0; i < items->size() && !Full(); i += per_run) {
    const Words group = Words(*items).subspan(i, std::min(per_run, items->size() - i));
    // Counted before the words are made: one long line put in many places is already too much.
    std::size_t cost = words_cost + replaced * group[0].size();
    if (p.replace.empty()) {
      for (const std::string_view w : group) cost += w.size() + 1;
    }
    // Past the budget the remaining runs are not followed: only that xargs ran here is known.
    if (cost > budget_->expansions) {
      RunsHere();
      break;
    }
    budget_->expansions -= cost;
    made.clear();
    if (p.replace.empty()) {
      ws.assign(p.ws.begin(), p.ws.end());
      ws.insert(ws.end(), group.begin(), group.end());
    } else {
      for (const std::string_view w : p.ws) made.push_back(ReplaceAll(w, p.replace, group[0]));
      ws.assign(made.begin(), made.end());
    }
    RunCommandWord(ws);
    Restore(start);
  }
  return true;
}

Positional Interpreter::Bind(Words args) {
  // Literal words only: an unquoted "$1" holding blanks or a glob would split or match.
  if (!std::ranges::all_of(args, LiteralWord)) return nullptr;
  auto bound = std::make_shared<std::vector<Dir>>();
  for (const std::string_view a : args) {
    bound->push_back(Keep(std::string(a)));
    if (bound->back().empty()) return nullptr;
  }
  return bound;
}

void Interpreter::Shift(Words args) {
  const std::string_view n = args.empty() ? std::string_view("1") : args[0];
  if (!positional_ || n.size() != 1 || n[0] < '0' || n[0] > '9') {
    positional_ = nullptr;
    return;
  }
  const auto k = static_cast<std::size_t>(n[0] - '0');
  // Past the end shift fails and moves nothing.
  if (k > positional_->size()) return;
  positional_ =
      std::make_shared<std::vector<Dir>>(positional_->begin() + static_cast<std::ptrdiff_t>(k), positional_->end());
}

void Interpreter::FixedStatus(Prefix& p) {
  const std::string_view w = p.ws[0];
  if (Is(w, "true") || Is(w, ":")) {
    and_or_.status = Status::kSucceeds;
  } else if (Is(w, "false")) {
    and_or_.status = Status::kFails;
  } else if (Is(w, "return") && calls_ > 0) {
    Return(p.ws.subspan(1));
    p.ws = {};
  } else if (Is(w, "shift")) {
    Shift(p.ws.subspan(1));
    p.ws = {};
  } else if (Is(w, "set") && p.ws.size() > 1) {
    positional_ = nullptr;  // set -- words, set -e: not told apart
  } else if (Is(w, "break") || Is(w, "continue")) {
    LeaveLoop(p.ws.subspan(1));
    p.ws = {};
  }
}

void Interpreter::AfterOperator(std::string_view op) {
  // Classified by its first byte: every separator passes here.
  const char c = op.empty() ? '\n' : op[0];
  const bool pipe = c == '|' && (op.size() == 1 || op[1] == '&');
  const bool continues = pipe || (op.size() == 2 && (c == '&' || c == '|') && op[1] == c);
  const bool background = flavor_ == Flavor::kPosix && c == '&' && op.size() == 1;
  if (flavor_ == Flavor::kPosix) {
    if (pipe || list_.in_pipe) Restore(list_.elem_start);
    list_.in_pipe = pipe;
    if (background) Restore(list_.list_start);
  }
  if (pipe) {
    and_or_.piped = true;
  } else if (background) {
    // A background list succeeds at once, where the shell was.
    and_or_ = {};
    last_status_ = Status::kEither;
  } else if (and_or_.plain && !and_or_.negated &&
             (and_or_.piped || and_or_.status == Status::kNone || and_or_.status == Status::kEither)) {
    // Most lists: the shell is where it is whichever way they go, and nothing is copied.
    and_or_.status = Status::kNone;
    and_or_.piped = false;
    const bool continues_list = Is(op, "&&") || Is(op, "||");
    and_or_.op = continues_list ? ListOperator(op) : std::string_view();
    if (!continues_list) last_status_ = Status::kEither;
  } else {
    EndList(op);
  }
  SaveTo(list_.elem_start);
  if (!continues) SaveTo(list_.list_start);
  list_.last_sep = op;
}

void Interpreter::LoseTrack() {
  RunsHere();
  dirs_.cur = Dir();
  StopFollowingVars();
}

void Interpreter::CallFunction(std::string_view body, Words args) {
  DirContext start = dirs_;
  Outcome outer_returns = std::exchange(returns_, Outcome{});
  Positional outer_positional = std::exchange(positional_, Bind(args));
  const std::size_t outer_locals = locals_.size();
  ++calls_;
  Outcome end;
  const bool ran = RunHere(body, &end);
  --calls_;
  // local ends with the call.
  while (locals_.size() > outer_locals) {
    vars_.Set(locals_.back().name, std::move(locals_.back().value), locals_.back().exported);
    locals_.pop_back();
  }
  positional_ = std::move(outer_positional);
  const Outcome returned = std::exchange(returns_, std::move(outer_returns));
  if (!ran) {
    // What the body would do is not followed: where the shell ends up, and what it assigned, is unknown.
    LoseTrack();
    return;
  }
  // The call ends where the body ends or where a return left it.
  end.ok = Join(std::move(end.ok), returned.ok);
  end.fail = Join(std::move(end.fail), returned.fail);
  Restore({Join(end.ok, end.fail), vars_.Shared()});
  and_or_.status = Status::kGiven;
  and_or_.given = std::move(end);
  and_or_.start = std::move(start);
}

bool Interpreter::RunHere(std::string_view body, Outcome* end) {
  if (depth_ >= kMaxDepth || budget_->bodies <= body.size()) return false;
  budget_->bodies -= body.size() + 1;
  // The body runs in this shell, so its directory changes stay; the position in the caller's list
  // and the compound commands open around the call are the caller's and come back.
  ListPosition outer_list = list_;
  std::vector<CompoundFrame> outer_compounds = std::move(frames_.compounds);
  frames_.compounds.clear();
  const int outer_overflow = std::exchange(frames_.compound_overflow, 0);
  // Saved only when a list is open around the call: a loop's body runs here thousands of times.
  std::optional<AndOrList> outer_and_or;
  if (!and_or_.Empty()) outer_and_or.emplace(std::exchange(and_or_, {}));
  last_status_ = Status::kEither;
  const bool outer_unfollowed = unfollowed_;
  ++depth_;
  Scan(body);
  --depth_;
  FinishList();
  if (end) *end = LastList();
  unfollowed_ = outer_unfollowed;
  list_ = std::move(outer_list);
  frames_.compounds = std::move(outer_compounds);
  frames_.compound_overflow = outer_overflow;
  if (outer_and_or) and_or_ = *std::move(outer_and_or);
  return true;
}

void Interpreter::RunFor(Words before, std::string_view var, Words list, std::string_view body, Words redirects) {
  Run({.words = before}, {});
  DirContext start = dirs_;
  for (const std::string_view w : list) {
    if (Full()) break;
    SetVar(var, w, false);
    if (!RunHere(body, nullptr)) {
      // The rest of the loop is not followed.
      LoseTrack();
      break;
    }
  }
  for (const std::string_view r : redirects) {
    if (Full()) break;
    if (!Discarded(r)) Add(ResolveFrom(start.cur, r), Kind::kWrite);
  }
  // A loop that may not run leaves its variable unknown.
  if (Conditional()) vars_.Unset(var);
  and_or_.status = Status::kGiven;
  and_or_.given = {dirs_, dirs_, {.live = false}};
  and_or_.start = std::move(start);
}

const Dir* Interpreter::ValueAt(std::string_view w, std::size_t d, std::size_t& end) const {
  const bool braced = d + 1 < w.size() && w[d + 1] == '{';
  const std::size_t at = d + 1 + (braced ? 1 : 0);
  std::size_t n = NameLength(w.substr(at));
  const bool positional = n == 0 && at < w.size() && w[at] >= '1' && w[at] <= '9';
  if (positional) n = 1;
  if (n == 0 || (braced && (at + n >= w.size() || w[at + n] != '}'))) return nullptr;
  end = at + n + (braced ? 1 : 0);
  if (positional) {
    const auto i = static_cast<std::size_t>(w[at] - '1');
    return positional_ && i < positional_->size() ? &(*positional_)[i] : nullptr;
  }
  const Var* v = vars_.Find(w.substr(at, n));
  return v ? &v->value : nullptr;
}

std::string_view Interpreter::Expand(const Token& t, std::forward_list<std::string>& made) {
  // An assignment's value is followed only when written literally.
  if (flavor_ != Flavor::kPosix || t.dollars.quoted || !vars_.Following() || (!vars_.Shared() && !positional_) ||
      !AssignedName(t.text).empty()) {
    unfollowed_ = true;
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
    std::size_t end = d + 1;
    const Dir* v = ValueAt(w, d, end);
    if (!v) {
      // "$$", "$(...)", "${x:-y}", unknown names and parameters stay as written, and so undetermined.
      unfollowed_ = true;
      end = std::min(std::max(end, d + 2), w.size());
      out.append(w.substr(d, end - d));
    } else if (out.size() + v->View().size() > budget_->expansions) {
      unfollowed_ = true;
      return w;
    } else {
      out += v->View();
      any = true;
    }
    i = end;
  }
  if (!any) return w;
  if (Reserved(out)) {
    unfollowed_ = true;
    return w;
  }
  budget_->expansions -= out.size();
  return made.emplace_front(std::move(out));
}

}  // namespace velmor::shellreach
