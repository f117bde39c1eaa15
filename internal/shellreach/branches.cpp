// Run-time outcomes: which way an and-or list, an if, a loop or a case goes is decided when the
// command runs. A directory that depends on it is undetermined from there on; a way the text rules
// out (false &&, a literal case word) runs nothing.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

const DirContext kDead{.live = false};

// The same directory, or undetermined.
void Agree(Dir& a, const Dir& b) {
  if (!a.SameAs(b) && a.View() != b.View()) a = Dir();
}

// Whether a case word may match, and surely matches, one of the patterns. A pattern is compared
// only when both are literal: a quoted "*" reads like the glob, so no glob is taken as sure.
struct Match {
  bool may = false;
  bool sure = false;
};
Match MatchCase(std::string_view word, Words patterns) {
  Match m;
  const bool literal = LiteralWord(word);
  for (const std::string_view p : patterns) {
    if (!literal || !LiteralWord(p)) {
      m.may = true;
    } else if (p == word) {
      m.may = m.sure = true;
    }
  }
  return m;
}

}  // namespace

bool DirStack::SameDirs(const DirStack& o) const {
  if (SameAs(o)) return true;
  if (size() != o.size()) return false;
  const Node* a = top_.get();
  const Node* b = o.top_.get();
  for (; a != nullptr; a = a->next.get(), b = b->next.get()) {
    if (a->dir.View() != b->dir.View()) return false;
  }
  return true;
}

DirContext Join(DirContext a, const DirContext& b) {
  if (!b.live) return a;
  if (!a.live) return b;
  Agree(a.cur, b.cur);
  Agree(a.prev, b.prev);
  if (!a.pushed.SameDirs(b.pushed)) a.pushed = DirStack::Undetermined(std::max(a.pushed.size(), b.pushed.size()));
  return a;
}

Outcome Interpreter::PipelineOutcome() const {
  Outcome o;
  switch (and_or_.piped ? Status::kEither : and_or_.status) {
    case Status::kNone:
    case Status::kEither:
      o.ok = dirs_;
      o.fail = dirs_;
      break;
    case Status::kSucceeds:
      o.ok = dirs_;
      break;
    case Status::kFails:
      o.fail = dirs_;
      break;
    case Status::kMoved:
      o.ok = dirs_;
      o.cd_fail = and_or_.start;
      break;
    case Status::kGiven:
      o = and_or_.given;
      break;
  }
  if (and_or_.negated) {
    // "! cd X" succeeds where the cd failed.
    o = {Join(std::move(o.fail), o.cd_fail), std::move(o.ok), kDead};
  }
  return o;
}

void Interpreter::EndPipeline() {
  const Status s = and_or_.piped ? Status::kEither : and_or_.status;
  if (s == Status::kNone) return;
  if (and_or_.plain && s == Status::kEither && !and_or_.negated) {
    // Most lists: the shell is where it is whichever way they go, and nothing is copied.
    and_or_.status = Status::kNone;
    and_or_.piped = false;
    return;
  }
  if (and_or_.plain && and_or_.op.empty() && !and_or_.negated && !and_or_.piped &&
      (s == Status::kMoved || s == Status::kSucceeds || s == Status::kFails)) {
    // A list of one cd, true or false, the commonest: kept as a status until an operator needs more.
    and_or_.plain = false;
    and_or_.single = s;
    and_or_.status = Status::kNone;
    return;
  }
  if (and_or_.single != Status::kNone) SpellOut();
  Outcome pipe = PipelineOutcome();
  if (and_or_.plain) {
    // The list so far left the shell where this pipeline started, on either outcome.
    const DirContext& start = s == Status::kMoved || s == Status::kGiven ? and_or_.start : dirs_;
    and_or_.so_far = {start, start, kDead};
  }
  Outcome& so_far = and_or_.so_far;
  if (Is(and_or_.op, "&&")) {
    so_far = {std::move(pipe.ok), Join(std::move(so_far.fail), pipe.fail),
              Join(std::move(so_far.cd_fail), pipe.cd_fail)};
  } else if (Is(and_or_.op, "||")) {
    so_far = {Join(std::move(so_far.ok), pipe.ok), std::move(pipe.fail), std::move(pipe.cd_fail)};
  } else {
    so_far = std::move(pipe);
  }
  and_or_.plain = false;
  and_or_.status = Status::kNone;
  and_or_.piped = false;
  and_or_.negated = false;
  // Held no longer than needed: they count against kMaxHeldBytes.
  and_or_.start = {};
  and_or_.given = {};
}

void Interpreter::SpellOut() {
  Outcome& o = and_or_.so_far;
  o = {};
  if (and_or_.single == Status::kFails) {
    o.fail = dirs_;
  } else {
    o.ok = dirs_;
  }
  if (and_or_.single == Status::kMoved) o.cd_fail = std::move(and_or_.start);
  and_or_.single = Status::kNone;
}

void Interpreter::EndList(std::string_view op) {
  EndPipeline();
  if (and_or_.single != Status::kNone && !Is(op, "&&") && !Is(op, "||")) {
    last_status_ = std::exchange(and_or_.single, Status::kNone);
    if (last_status_ == Status::kMoved) last_start_ = std::move(and_or_.start);
    and_or_.plain = true;
    and_or_.op = {};
    return;
  }
  if (and_or_.single != Status::kNone) SpellOut();
  if (Is(op, "&&") || Is(op, "||")) {
    if (!and_or_.plain) {
      const Outcome& o = and_or_.so_far;
      Restore({Is(op, "&&") ? o.ok : Join(o.fail, o.cd_fail), vars_.Shared()});
    }
    and_or_.op = ListOperator(op);
    return;
  }
  last_status_ = and_or_.plain ? Status::kEither : Status::kGiven;
  if (!and_or_.plain) {
    last_list_ = std::move(and_or_.so_far);
    // A cd that failed at the end of a list is assumed not to have.
    Restore({Join(last_list_.ok, last_list_.fail), vars_.Shared()});
  }
  // Field by field: every list ends here, and most are plain.
  and_or_.plain = true;
  and_or_.op = {};
}

Outcome Interpreter::LastList() const {
  switch (last_status_) {
    case Status::kSucceeds:
      return {dirs_, kDead, kDead};
    case Status::kFails:
      return {kDead, dirs_, kDead};
    case Status::kMoved:
      return {dirs_, kDead, last_start_};
    case Status::kGiven:
      return last_list_;
    default:
      return {dirs_, dirs_, kDead};
  }
}

void Interpreter::FinishList() {
  if (!and_or_.Empty()) EndList({});
}

void Interpreter::ContinueCompound(std::string_view w) {
  if (frames_.compound_overflow > 0 || frames_.compounds.empty()) {
    dirs_.cur = Dir();
    return;
  }
  CompoundFrame& f = frames_.compounds.back();
  Arms& a = f.arms;
  if (Is(w, "then") || (Is(w, "do") && f.kind != CompoundKind::kLoop)) {
    Outcome cond = LastList();
    DirContext failed = Join(std::move(cond.fail), cond.cd_fail);
    if (f.kind == CompoundKind::kUntil) std::swap(cond.ok, failed);
    Restore({std::move(cond.ok), vars_.Shared()});
    a.otherwise = std::move(failed);
  } else if (Is(w, "do")) {
    // A loop over words not known here may run its body no time at all.
    a.otherwise = dirs_;
  } else {
    // else, elif: the arm read so far ends here; the next starts where the condition failed.
    a.ends = Join(std::move(a.ends), dirs_);
    Restore({std::exchange(a.otherwise, kDead), vars_.Shared()});
    a.has_else = a.has_else || Is(w, "else");
  }
  and_or_ = {};
}

DirContext Interpreter::ArmsEnd(const CompoundFrame& f) const {
  const Arms& a = f.arms;
  switch (f.kind) {
    case CompoundKind::kBrace:
      return dirs_;
    case CompoundKind::kIf:
      return Join(Join(a.ends, dirs_), a.has_else ? kDead : a.otherwise);
    case CompoundKind::kCase:
      return Join(Join(a.ends, a.count > 0 ? dirs_ : kDead), a.start);
    default:
      // A loop may run its body again from where it ended, or leave where its condition failed.
      return Join(dirs_, a.otherwise);
  }
}

void Interpreter::CaseArm(Words words) {
  if (frames_.compound_overflow > 0 || frames_.compounds.empty() ||
      frames_.compounds.back().kind != CompoundKind::kCase) {
    dirs_.cur = Dir();
    return;
  }
  Arms& a = frames_.compounds.back().arms;
  DirContext fall = kDead;
  if (a.count == 0) {
    // case word in patterns
    a.case_word = std::string(words.size() > 1 ? words[1] : std::string_view("$"));
    words = words.subspan(std::min<std::size_t>(3, words.size()));
  } else if (Is(list_.last_sep, ";&")) {
    fall = dirs_;
  } else {
    a.ends = Join(std::move(a.ends), dirs_);
    // ;;& tests the next patterns after the arm that matched.
    if (Is(list_.last_sep, ";;&")) a.start = Join(std::move(a.start), dirs_);
  }
  const Match m = MatchCase(a.case_word, words);
  Restore({m.may ? Join(a.start, fall) : std::move(fall), vars_.Shared()});
  if (m.sure) a.start = kDead;
  ++a.count;
  and_or_ = {};
}

void Interpreter::LeaveLoop(Words args) {
  // break N and continue N leave the Nth loop around them; what follows in its body does not run,
  // and the loop may end where they left it.
  std::size_t n = args.empty() || !Is(args[0], "2") ? 1 : 2;
  for (auto f = frames_.compounds.rbegin(); f != frames_.compounds.rend(); ++f) {
    if (f->kind == CompoundKind::kIf || f->kind == CompoundKind::kBrace || f->kind == CompoundKind::kCase) continue;
    if (--n > 0) continue;
    f->arms.otherwise = Join(std::move(f->arms.otherwise), dirs_);
    Leave();
    return;
  }
  // Not inside a loop this shell reads (or deeper than followed): where the shell goes is not known.
  dirs_.cur = Dir();
}

void Interpreter::Return(Words args) {
  // Its status: a literal number, or that of the list before it when it follows && or ||.
  const std::string_view n = args.empty() ? std::string_view() : args[0];
  const bool digits = !n.empty() && std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; });
  bool ok = digits ? n.find_first_not_of('0') == std::string_view::npos : !Is(and_or_.op, "||");
  bool fail = digits ? !ok : !Is(and_or_.op, "&&");
  if (!digits && !args.empty()) ok = fail = true;
  if (ok) returns_.ok = Join(std::move(returns_.ok), dirs_);
  if (fail) returns_.fail = Join(std::move(returns_.fail), dirs_);
  Leave();
}

void Interpreter::Leave() {
  // The list it ends goes on nowhere, whichever way the commands before it went.
  and_or_.start = dirs_;
  and_or_.status = Status::kGiven;
  and_or_.given = {};
  dirs_.live = false;
}

}  // namespace velmor::shellreach
