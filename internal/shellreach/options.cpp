/*
 * Sorts the argument words of a command into options and operands, for PowerShell parameters in
 * PsArgs and for dash options in OptionValues and Operands. Values and operands are returned as
 * views, so the argument text must outlive them. Lookups answer with an empty view when there is
 * nothing to return.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shellreach {
namespace {

// PowerShell parameter names that never take a value.
constexpr std::string_view kPSSwitches[] = {"force",  "recurse",   "confirm",   "whatif",  "passthru", "nonewline",
                                            "append", "noclobber", "container", "verbose", "debug"};

// The parameter names the handlers read. Only these are kept, so a command naming thousands of
// others costs no search per name; a handler that reads a new name adds it here.
constexpr std::string_view kPSReadNames[] = {"path", "literalpath", "filepath", "destination"};

// Compares exactly, so the name must already be lower-case and without its dash.
bool IsSwitch(std::string_view name) { return std::ranges::find(kPSSwitches, name) != std::end(kPSSwitches); }

// A repeated parameter keeps its last value: "-Path a -Path b" leaves one entry, "b".
void SetNamed(PsArgList& list, std::string name, std::string_view value) {
  if (std::ranges::find(kPSReadNames, name) == std::end(kPSReadNames)) return;
  const auto it = std::ranges::find(list.named, name, &std::pair<std::string, std::string_view>::first);
  if (it != list.named.end()) {
    it->second = value;
    return;
  }
  list.named.emplace_back(std::move(name), value);
}

}  // namespace

// The name must be given in lower case, as PsArgs stores it. An absent parameter and an empty
// value, as in "-Path:", look the same.
std::string_view PsArgList::get(std::string_view name) const {
  const auto it = std::ranges::find(named, name, &std::pair<std::string, std::string_view>::first);
  return it == named.end() ? std::string_view() : it->second;
}

// For "-Path a -Recurse b", "a" becomes the value of "path", "recurse" takes nothing, and "b" is
// positional.
PsArgList PsArgs(Words args) {
  PsArgList list;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    // An empty word or a lone "-" is positional.
    if (w.size() < 2 || w[0] != '-') {
      list.positional.push_back(w);
      continue;
    }
    const std::string_view rest = w.substr(1);
    // With a colon the value sits in the same word, so the next word is left alone.
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      SetNamed(list, unicase::ToLower(rest.substr(0, colon)), rest.substr(colon + 1));
      continue;
    }
    std::string name = unicase::ToLower(rest);
    // The next word is consumed even when SetNamed drops the name; otherwise it would pass for a
    // positional argument.
    if (!IsSwitch(name) && i + 1 < args.size()) SetNamed(list, std::move(name), args[++i]);
  }
  return list;
}

std::vector<std::string_view> OptionValues(Words args, std::span<const std::string_view> flags) {
  std::vector<std::string_view> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    for (const std::string_view flag : flags) {
      // The value is skipped as well, so it is never taken for a flag itself.
      if (w == flag && i + 1 < args.size()) {
        values.push_back(args[++i]);
        break;
      }
      // The "=" must follow the flag directly: "--dirs=x" does not match "--dir".
      if (w.size() > flag.size() && w.starts_with(flag) && w[flag.size()] == '=') {
        values.push_back(w.substr(flag.size() + 1));
        break;
      }
    }
  }
  return values;
}

std::vector<std::string_view> Operands(Words args, std::span<const std::string_view> value_options) {
  std::vector<std::string_view> ops;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (w == "--") {
      ops.insert(ops.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // Comes before the dash test so that the value is skipped along with its option.
    if (i + 1 < args.size() && std::ranges::find(value_options, w) != value_options.end()) {
      ++i;
      continue;
    }
    // A lone "-" is kept as an operand.
    if (w.size() > 1 && w[0] == '-') continue;
    ops.push_back(w);
  }
  return ops;
}

std::string_view FirstOf(std::initializer_list<std::string_view> xs) {
  for (const std::string_view x : xs) {
    if (!x.empty()) return x;
  }
  return {};
}

std::string_view At(std::span<const std::string_view> xs, std::size_t i) {
  return i < xs.size() ? xs[i] : std::string_view();
}

}  // namespace velmor::shellreach
