// Handlers of the commands that write, create or remove files, and of the tools whose option names
// their output. Each records the current directory first, then the written paths.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {

namespace {

// A brace word expands to at most this many words; the rest of its alternatives are dropped.
constexpr int kMaxBraceWords = 16;

constexpr std::string_view kSedScriptOptions[] = {"-e", "-f", "--expression", "--file"};
constexpr std::string_view kSizeModeOptions[] = {"-s", "--size", "-m", "--mode"};
constexpr std::string_view kSuffixOptions[] = {"-S", "--suffix"};
constexpr std::string_view kTargetDirPrefix = "--target-directory=";

struct OutputOption {
  std::string_view tool;
  std::span<const std::string_view> flags;
};

constexpr std::string_view kTarOutput[] = {"-C", "--directory"};
constexpr std::string_view kUnzipOutput[] = {"-d"};
constexpr std::string_view kCurlOutput[] = {"-o", "--output", "--output-dir"};
constexpr std::string_view kWgetOutput[] = {"-O", "--output-document"};

constexpr OutputOption kOutputOptions[] = {
    {"tar", kTarOutput},
    {"unzip", kUnzipOutput},
    {"curl", kCurlOutput},
    {"wget", kWgetOutput},
};

bool Contains(std::span<const std::string_view> set, std::string_view w) {
  for (std::string_view s : set) {
    if (s == w) return true;
  }
  return false;
}

// One brace group: the offsets of its "{" and "}", and whether it expands.
struct BraceSpan {
  std::size_t start;
  std::size_t end;
  bool ok;
};

// The first brace group of word; a "${" parameter expansion is not one.
std::optional<BraceSpan> BraceGroup(std::string_view word) {
  std::size_t start = word.find('{');
  while (start != std::string_view::npos && start > 0 && word[start - 1] == '$') start = word.find('{', start + 1);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t end = word.find('}', start);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view inner = word.substr(start + 1, end - start - 1);
  return BraceSpan{start, end, inner.find(',') != std::string_view::npos && inner.find('{') == std::string_view::npos};
}

// The first limit words of the brace expansion of word, groups expanded left to right. Each word
// produced is a prefix already settled plus a tail of the original word, and an alternative holds no
// brace, so the walk keeps one growing prefix and an explicit stack of open groups: linear in the
// word for each word produced, and no recursion however many groups a word holds.
std::vector<std::string> ExpandBraces(std::string_view word, int limit) {
  std::vector<std::string> out;
  if (limit <= 0) return out;
  struct OpenGroup {
    std::size_t prefix_len;  // the prefix up to the "{"
    std::size_t next;        // where the next alternative starts in word
    std::size_t end;         // the "}" in word
  };
  std::vector<OpenGroup> open;
  std::string prefix;
  std::size_t tail = 0;  // the word being looked at is prefix + word[tail:]

  // Moves the top group on to its next alternative; false once every group is used up.
  auto advance = [&]() {
    while (!open.empty()) {
      OpenGroup& g = open.back();
      if (g.next > g.end) {
        open.pop_back();
        continue;
      }
      std::size_t stop = word.find(',', g.next);
      if (stop == std::string_view::npos || stop > g.end) stop = g.end;
      prefix.resize(g.prefix_len);
      prefix.append(word.substr(g.next, stop - g.next));
      g.next = stop + 1;
      tail = g.end + 1;
      return true;
    }
    return false;
  };

  for (;;) {
    std::string_view rest = word.substr(tail);
    // The prefix holds no group start; only its last byte can change what starts the rest.
    const std::size_t skip = (!prefix.empty() && prefix.back() == '$' && rest.starts_with('{')) ? 1 : 0;
    const std::optional<BraceSpan> g = BraceGroup(rest.substr(skip));
    if (g && g->ok) {
      prefix.append(rest.substr(0, skip + g->start));
      open.push_back({prefix.size(), tail + skip + g->start + 1, tail + skip + g->end});
    } else {
      std::string w = prefix;
      w.append(rest);
      out.push_back(std::move(w));
      if (out.size() >= static_cast<std::size_t>(limit)) return out;
    }
    if (!advance()) return out;
  }
}

// True when the option cluster word ("-ni", "-i.bak") holds letter after its "-".
bool ShortFlagHas(std::string_view word, char letter) {
  return word.size() > 1 && word.substr(1).find(letter) != std::string_view::npos;
}

struct SedArgs {
  bool in_place = false;
  bool script = false;  // the script came by option, so every operand is a file
  std::vector<std::string_view> files;

  // Takes word in; gives how many of the words after it were consumed as its value.
  std::size_t Take(std::string_view word, Words rest) {
    if (word == "-i" && !rest.empty() && rest.front().empty()) {
      in_place = true;  // "-i ''": the empty backup suffix as a word of its own
      return 1;
    }
    if (Contains(kSedScriptOptions, word)) {
      script = true;
      return 1;
    }
    if (word.starts_with("--")) {
      LongFlag(word);
      return 0;
    }
    if (word.size() > 1 && word.front() == '-') {
      if (ShortFlagHas(word, 'i')) in_place = true;
      return 0;
    }
    files.push_back(word);
    return 0;
  }

  void LongFlag(std::string_view word) {
    const std::string_view name = word.substr(0, word.find('='));
    if (name == "--in-place") in_place = true;
    if (name == "--expression" || name == "--file") script = true;
  }
};

template <std::size_t kIndex>
void OutputCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  const std::vector<std::string_view> values = OptionValues(args, kOutputOptions[kIndex].flags);
  sh.WriteAll(values);
}

template <std::size_t... kIndex>
constexpr auto OutputHandlers(std::index_sequence<kIndex...>) {
  return std::array<Handler, sizeof...(kIndex)>{OutputCmd<kIndex>...};
}

constexpr auto kOutputHandlers = OutputHandlers(std::make_index_sequence<std::size(kOutputOptions)>());

}  // namespace

void Interpreter::WriteAll(Words paths) {
  for (std::string_view p : paths) {
    if (Full()) return;
    if (flavor_ == Flavor::kPosix && p.find('{') != std::string_view::npos) {
      for (const std::string& w : ExpandBraces(p, kMaxBraceWords)) Add(Resolve(w), Kind::kWrite);
    } else {
      Add(Resolve(p), Kind::kWrite);
    }
  }
}

void Interpreter::WriteLast(Words paths) {
  if (paths.size() >= 2) WriteAll(paths.last(1));
}

void WriteOperands(Interpreter& sh, Words args) {
  sh.RunsHere();
  const std::vector<std::string_view> ops = Operands(args, kSizeModeOptions);
  sh.WriteAll(ops);
}

void CopyCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-t" && i + 1 < args.size()) {
      sh.WriteAll(args.subspan(i + 1, 1));
      return;
    }
    if (args[i].starts_with(kTargetDirPrefix)) {
      const std::string_view dir = args[i].substr(kTargetDirPrefix.size());
      sh.WriteAll(std::span(&dir, 1));
      return;
    }
  }
  const std::vector<std::string_view> ops = Operands(args, kSuffixOptions);
  sh.WriteLast(ops);
}

// mv also removes each source, in the source's own directory; with a single operand it fails.
void MoveCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  std::vector<std::string_view> ops = Operands(args, kSuffixOptions);
  for (std::string_view a : args) {
    if (a.starts_with(kTargetDirPrefix)) ops.push_back(a.substr(kTargetDirPrefix.size()));
  }
  if (ops.size() >= 2) sh.WriteAll(ops);
}

// find may remove anything under each start point: with -delete, or handing its finds to rm. It runs
// where it is started, so the shell stays put.
void FindCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  std::size_t i = 0;
  while (i < args.size() && (args[i] == "-H" || args[i] == "-L" || args[i] == "-P" || args[i].starts_with("-O"))) ++i;
  if (i < args.size() && args[i] == "-D") i += 2;
  const std::size_t first = std::min(i, args.size());
  std::size_t end = first;
  while (end < args.size() && !args[end].starts_with('-') && args[end] != "(" && args[end] != "!") ++end;
  bool removes = false;
  for (std::size_t k = end; k < args.size(); ++k) {
    const bool exec = args[k] == "-exec" || args[k] == "-execdir";
    if (args[k] == "-delete" || (exec && k + 1 < args.size() && args[k + 1] == "rm")) removes = true;
  }
  if (removes) sh.WriteAll(args.subspan(first, end - first));
}

void RsyncCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  const std::vector<std::string_view> ops = Operands(args, {});
  sh.WriteLast(ops);
}

void SedCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  SedArgs sa;
  for (std::size_t i = 0; i < args.size();) {
    i += 1 + sa.Take(args[i], args.subspan(i + 1));
  }
  std::span<const std::string_view> files = sa.files;
  if (!sa.script && !files.empty()) files = files.subspan(1);
  if (sa.in_place) sh.WriteAll(files);
}

// Reads one perl switch cluster (without its "-"): true when it edits in place. An -e or -E whose
// code is the next word moves i past it.
namespace {

bool ClusterEdits(std::string_view w, std::size_t& i) {
  for (std::size_t k = 0; k < w.size(); ++k) {
    const char c = w[k];
    // The rest of the cluster is an argument: a module, a directory, a character set, ...
    if (std::string_view("MImxCD").find(c) != std::string_view::npos) return false;
    // After an "i" the cluster is the backup extension.
    if (c == 'i') return true;
    if (c == 'e' || c == 'E') {
      if (k + 1 == w.size()) ++i;
      return false;
    }
    if (c == 'd') {
      // -d:Module and -dt:Module name a debugger module; -de runs the debugger on -e.
      if (k + 1 < w.size() && w[k + 1] == 't') ++k;
      if (k + 1 < w.size() && w[k + 1] == ':') return false;
    } else if (c == 'l' || c == '0') {
      // An octal (or -0x hex) number may follow.
      if (c == '0' && k + 1 < w.size() && (w[k + 1] == 'x' || w[k + 1] == 'X')) {
        ++k;
        while (k + 1 < w.size() && std::string_view("0123456789abcdefABCDEF").find(w[k + 1]) != std::string_view::npos)
          ++k;
      }
      while (k + 1 < w.size() && w[k + 1] >= '0' && w[k + 1] <= '7') ++k;
    }
  }
  return false;
}

}  // namespace

void PerlCmd(Interpreter& sh, Words args) {
  sh.RunsHere();
  bool in_place = false;
  std::vector<std::string_view> ops;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (w.empty() || w.front() != '-' || w == "-") {
      ops.push_back(w);
      continue;
    }
    if (w.starts_with("--")) continue;
    if (ClusterEdits(w.substr(1), i)) in_place = true;
  }
  if (in_place) sh.WriteAll(ops);
}

void PsPathWrite(Interpreter& sh, Words args) {
  sh.RunsHere();
  const PsArgList a = PsArgs(args);
  const std::string_view p = FirstOf({a.get("path"), a.get("literalpath"), a.get("filepath"), At(a.positional, 0)});
  if (!p.empty()) sh.WriteAll(std::span(&p, 1));
}

void PsDestWrite(Interpreter& sh, Words args) {
  sh.RunsHere();
  const PsArgList a = PsArgs(args);
  const std::string_view p = FirstOf({a.get("destination"), At(a.positional, 1)});
  if (!p.empty()) sh.WriteAll(std::span(&p, 1));
}

Handler OutputHandlerFor(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOutputOptions); ++i) {
    if (kOutputOptions[i].tool == name) return kOutputHandlers[i];
  }
  return nullptr;
}

}  // namespace velmor::shellreach
