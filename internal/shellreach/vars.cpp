// Shell variables assigned a literal word, and the commands that assign, export or forget them.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/shellreach/path.h"
#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

// NAME[subscript]=value: an array element, whose subscript is arithmetic that may assign.
bool AssignsElement(std::string_view w) {
  const std::size_t n = NameLength(w);
  return n > 0 && n < w.size() && w[n] == '[' && w.find("]=", n) != std::string_view::npos;
}

// Variables the shell itself sets or reads in ways not followed here.
bool Followable(std::string_view name) {
  static const std::string_view kShells[] = {
      "_",        "PWD",          "OLDPWD",       "HOME",         "CDPATH",        "DIRSTACK",
      "RANDOM",   "SRANDOM",      "SECONDS",      "LINENO",       "BASHPID",       "REPLY",
      "OPTARG",   "OPTIND",       "MAPFILE",      "EPOCHSECONDS", "EPOCHREALTIME", "HISTCMD",
      "FUNCNAME", "BASH_COMMAND", "BASH_REMATCH", "PIPESTATUS"};
  return name.size() <= kMaxVariableName && std::ranges::find(kShells, name) == std::end(kShells);
}

// Builtins after which bash in POSIX mode keeps a prefix assignment.
bool SpecialBuiltin(std::string_view w) {
  static const std::string_view kSpecial[] = {":",      ".",      "break",    "continue", "eval", "exec",
                                              "exit",   "export", "readonly", "return",   "set",  "shift",
                                              "source", "times",  "trap",     "unset"};
  return std::ranges::find(kSpecial, w) != std::end(kSpecial);
}

// What a builtin does to variables.
enum class Assigns : std::uint8_t {
  kNothing,
  kAnything,  // may assign anything (eval, source, trap), give attributes or a function-local
              // scope (declare and the like), or make variables read-only
  kExports,   // export
  kNamed,     // assigns the names it is given (with let and [[ ]], through arithmetic)
};

// Lengths compared first: every command word passes here.
Assigns AssignsOf(std::string_view w) {
  static const struct {
    std::string_view name;
    Assigns assigns;
  } kBuiltins[] = {
      {".", Assigns::kAnything},       {"[[", Assigns::kNamed},          {"let", Assigns::kNamed},
      {"eval", Assigns::kAnything},    {"trap", Assigns::kAnything},     {"read", Assigns::kNamed},
      {"wait", Assigns::kNamed},       {"local", Assigns::kAnything},    {"unset", Assigns::kNamed},
      {"source", Assigns::kAnything},  {"export", Assigns::kExports},    {"printf", Assigns::kNamed},
      {"declare", Assigns::kAnything}, {"typeset", Assigns::kAnything},  {"getopts", Assigns::kNamed},
      {"mapfile", Assigns::kNamed},    {"readonly", Assigns::kAnything}, {"readarray", Assigns::kNamed},
  };
  if (w.empty() || w.size() > 9) return Assigns::kNothing;
  for (const auto& b : kBuiltins) {
    if (b.name.size() == w.size() && b.name == w) return b.assigns;
  }
  return Assigns::kNothing;
}

}  // namespace

bool LiteralWord(std::string_view v) {
  return !v.empty() && v.find_first_of("$`*?[~{ \t\n\\") == std::string_view::npos;
}

void VarTable::Unset(std::string_view name) {
  if (!Find(name)) return;
  auto next = std::make_shared<std::vector<Var>>(*vars_);
  std::erase_if(*next, [&](const Var& v) { return v.name == name; });
  vars_ = std::move(next);
}

void VarTable::Set(std::string_view name, Dir value, bool exported) {
  if (value.empty()) {
    Unset(name);
    return;
  }
  const Var* old = Find(name);
  if (!old && vars_ && vars_->size() >= kMaxVariables) return;
  auto next = vars_ ? std::make_shared<std::vector<Var>>(*vars_) : std::make_shared<std::vector<Var>>();
  if (old) {
    Var& v = (*next)[static_cast<std::size_t>(old - vars_->data())];
    v.value = std::move(value);
    v.exported = v.exported || exported;
  } else {
    next->push_back({std::string(name), std::move(value), exported});
  }
  vars_ = std::move(next);
}

VarSet VarTable::Exported() const {
  if (!vars_ || off_) return nullptr;
  auto exported = std::make_shared<std::vector<Var>>();
  for (const Var& v : *vars_) {
    if (v.exported) exported->push_back(v);
  }
  if (exported->empty()) return nullptr;
  return exported;
}

void Interpreter::SetVar(std::string_view name, std::string_view value, bool exported) {
  if (name == "IFS") vars_.StopFollowing();  // it decides how every unquoted expansion splits
  if (name == "HOME") {
    // What ~ and a bare cd go to from now on, in this shell and the shells it starts.
    home_ = vars_.Following() && LiteralWord(value) ? Keep(Abs(in_.os, {}, value).value_or(std::string())) : Dir();
  }
  vars_.Set(name, vars_.Following() && Followable(name) && LiteralWord(value) ? Keep(std::string(value)) : Dir(),
            exported);
}

void Interpreter::Assignments(Words ws, Words cmd) {
  std::size_t n = 0;
  while (n < ws.size() && !AssignedName(ws[n]).empty()) ++n;
  if (n < ws.size() && AssignsElement(ws[n])) {
    StopFollowingVars();
    return;
  }
  const auto value = [](std::string_view w, std::string_view name) {
    // An append is not followed: "$" makes the value unknown.
    return w[name.size()] == '+' ? std::string_view("$") : w.substr(name.size() + 1);
  };
  // An assignment that may not run leaves the variable unknown.
  const bool certain = !Conditional();
  if (n == ws.size()) {
    for (const std::string_view w : ws) {
      const std::string_view name = AssignedName(w);
      SetVar(name, certain ? value(w, name) : "$", false);
    }
    return;
  }
  // Before any other command a prefix assignment lasts for that command only; bash in POSIX mode
  // keeps it after a special builtin or a function. A nested shell the command runs sees the new
  // value, which is not followed.
  unfollowed_ = unfollowed_ || n > 0;
  if (n > 0 && (SpecialBuiltin(ws[n]) || functions_.Find(ws[n]) != nullptr)) {
    for (const std::string_view w : ws.first(n)) vars_.Unset(AssignedName(w));
  }
  // A HOME given for one command: its words expand with the old value, a bare cd uses the new one;
  // neither is followed.
  if (std::ranges::any_of(ws.first(n), [](std::string_view w) { return AssignedName(w) == "HOME"; })) home_ = Dir();
  if (cmd.empty()) return;
  if (Is(cmd[0], "local") && calls_ > 0) {
    Local(cmd.subspan(1));
    return;
  }
  const Assigns assigns = AssignsOf(cmd[0]);
  if (assigns == Assigns::kNothing) return;
  if (assigns == Assigns::kAnything) {
    StopFollowingVars();
    return;
  }
  const bool exporting = assigns == Assigns::kExports;
  bool options = false;
  for (const std::string_view w : cmd.subspan(1)) {
    if (w.starts_with('-')) {
      options = true;
      continue;
    }
    const std::string_view assigned = AssignedName(w);
    const std::string_view name = assigned.empty() ? w.substr(0, NameLength(w)) : assigned;
    const Var* v = vars_.Find(name);
    if (exporting && !options && !assigned.empty()) {
      SetVar(name, certain ? value(w, name) : "$", true);
    } else if (exporting && !options && name.size() == w.size() && v && certain) {
      // A copy: setVar replaces the set v lives in.
      const Dir d = v->value;
      SetVar(name, d.View(), true);
    } else {
      vars_.Unset(name);
      if (name == "HOME") home_ = Dir();
    }
  }
}

void Interpreter::Local(Words args) {
  for (const std::string_view w : args) {
    if (w.starts_with('-')) {
      // -n, -a, -i: references, arrays and integers are not followed.
      StopFollowingVars();
      return;
    }
    const std::string_view assigned = AssignedName(w);
    const std::string_view name = assigned.empty() ? w.substr(0, NameLength(w)) : assigned;
    if (name.empty() || name.size() != (assigned.empty() ? w.size() : name.size())) continue;
    const Var* old = vars_.Find(name);
    locals_.push_back({std::string(name), old ? old->value : Dir(), old && old->exported});
    if (assigned.empty()) {
      vars_.Unset(name);  // "local x" starts x unset in the call
      continue;
    }
    const bool append = w[name.size()] == '+';
    SetVar(name, append || Conditional() ? std::string_view("$") : w.substr(name.size() + 1), false);
  }
}

}  // namespace velmor::shellreach
