#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shellreach {
namespace {

using Names = std::span<const std::string_view>;

[[gnu::always_inline]] inline bool In(Names set, std::string_view w) { return std::ranges::find(set, w) != set.end(); }

constexpr std::string_view kShells[] = {"bash", "sh", "zsh"};
constexpr std::string_view kShellValueOptions[] = {"--rcfile", "--init-file"};
constexpr std::string_view kKeywords[] = {"if", "then", "elif", "else", "while", "until", "do", "!", "{"};

// A command that runs the words after its options. Short options in value_shorts take a value, joined
// or as the next word; so do the long ones in value_longs. chdir_short/chdir_long name the directory
// the command runs in.
struct Wrapper {
  std::string_view name;
  std::string_view value_shorts;
  Names value_longs;
  char chdir_short = 0;
  std::string_view chdir_long;
  bool external = true;  // a separate process: a cd it runs does not move the shell
  int positionals = 0;   // words between the options and the command (timeout's duration)
};

constexpr std::string_view kSudoLongs[] = {"--user",       "--group",       "--prompt",         "--chdir",
                                           "--close-from", "--login-class", "--role",           "--type",
                                           "--other-user", "--host",        "--command-timeout"};
constexpr std::string_view kEnvLongs[] = {"--unset",          "--chdir",         "--split-string",
                                          "--default-signal", "--ignore-signal", "--block-signal"};
constexpr std::string_view kTimeoutLongs[] = {"--kill-after", "--signal"};
constexpr std::string_view kNiceLongs[] = {"--adjustment"};
constexpr std::string_view kTimeLongs[] = {"--format", "--output"};
constexpr std::string_view kXargsLongs[] = {"--arg-file",  "--delimiter", "--max-args",        "--max-procs",
                                            "--max-lines", "--max-chars", "--process-slot-var"};
constexpr std::string_view kStdbufLongs[] = {"--input", "--output", "--error"};

constexpr Wrapper kWrappers[] = {
    {"builtin", "", {}, 0, "", false},
    {"command", "", {}, 0, "", false},
    {"env", "uCS", kEnvLongs, 'C', "--chdir"},
    {"exec", "a", {}, 0, "", false},
    {"nice", "n", kNiceLongs},
    {"nohup", "", {}},
    {"stdbuf", "ioe", kStdbufLongs},
    {"sudo", "ugpCDrtThU", kSudoLongs, 'D', "--chdir"},
    {"time", "fo", kTimeLongs, 0, "", false},
    {"timeout", "ks", kTimeoutLongs, 0, "", true, 1},
    {"xargs", "IaEdLnPs", kXargsLongs},
};

const Wrapper* WrapperFor(std::string_view name) {
  // Most words are no wrapper, and most differ in length: a scan rejects them sooner than a search.
  const auto it = std::ranges::find(kWrappers, name, &Wrapper::name);
  return it != std::end(kWrappers) ? &*it : nullptr;
}

constexpr std::string_view kGitValueOptions[] = {
    "-c", "--git-dir", "--namespace", "--super-prefix", "--attr-source", "--config-env"};
constexpr std::string_view kCloneValueOptions[] = {"-o",
                                                   "--origin",
                                                   "-b",
                                                   "--branch",
                                                   "-u",
                                                   "--upload-pack",
                                                   "--reference",
                                                   "--reference-if-able",
                                                   "--separate-git-dir",
                                                   "--depth",
                                                   "--shallow-since",
                                                   "--shallow-exclude",
                                                   "-c",
                                                   "--config",
                                                   "--template",
                                                   "--filter",
                                                   "-j",
                                                   "--jobs",
                                                   "--server-option",
                                                   "--bundle-uri",
                                                   "--ref-format"};
constexpr std::string_view kInitValueOptions[] = {"--template",       "--separate-git-dir", "-b",
                                                  "--initial-branch", "--object-format",    "--ref-format"};
constexpr std::string_view kWorktreeAddValueOptions[] = {"-b", "-B", "--reason"};

// The string xargs replaces with each input line, after option w with the value it took: -I R,
// -i[R] and --replace[=R] ({} when not given).
std::string_view XargsReplace(std::string_view w, std::string_view value, std::string_view before) {
  if (w.starts_with("-I") || w.starts_with("--replace=")) return value;
  if (w == "--replace") return "{}";
  if (w.starts_with("-i")) return w.size() > 2 ? w.substr(2) : "{}";
  return before;
}

// xargs options that leave its input read and split as plain items; the short ones after "-".
constexpr std::string_view kXargsPlainLongs[] = {"--no-run-if-empty", "--verbose",    "--exit",
                                                 "--open-tty",        "--max-procs",  "--process-slot-var",
                                                 "--replace",         "--show-limits"};
constexpr std::string_view kXargsPlainShorts = "rtxo";

std::uint32_t Count(std::string_view v) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}

// Option w of xargs, with the value it took, noted in x.
void NoteXargsOption(std::string_view w, std::string_view value, XargsOptions& x) {
  if (w.starts_with("--")) {
    const std::string_view name = w.substr(0, w.find('='));
    if (name == "--null") {
      x.null = true;
    } else if (name == "--max-args") {
      x.max_args = Count(value);
      x.plain = x.plain && x.max_args > 0;
    } else if (!In(kXargsPlainLongs, name)) {
      x.plain = false;
    }
    return;
  }
  for (const char c : w.substr(1)) {
    if (c == '0') {
      x.null = true;
    } else if (c == 'n') {
      x.max_args = Count(value);
      x.plain = x.plain && x.max_args > 0;
      return;
    } else if (c == 'I' || c == 'i' || c == 'P') {
      return;  // the rest of the word is its value
    } else if (kXargsPlainShorts.find(c) == std::string_view::npos) {
      x.plain = false;
      return;
    }
  }
}

// The options of a wrapper, with the values of those that take one; a directory it runs in goes to p.
Words DropFlags(const Wrapper& wr, Words ws, Prefix& p) {
  if (wr.name == "xargs") {
    // xargs under xargs reads what the outer one left of the input.
    if (p.xargs.on) p.xargs.plain = false;
    p.xargs.on = true;
  }
  while (!ws.empty() && ws[0].size() > 1 && ws[0].starts_with('-')) {
    const std::string_view w = ws[0];
    ws = ws.subspan(1);
    if (w == "--") break;
    std::string_view value;
    bool chdir = false;
    if (w.starts_with("--")) {
      const std::size_t eq = w.find('=');
      const std::string_view name = w.substr(0, eq);
      chdir = !wr.chdir_long.empty() && name == wr.chdir_long;
      if (eq != std::string_view::npos) {
        value = w.substr(eq + 1);
      } else if (In(wr.value_longs, name) && !ws.empty()) {
        value = ws[0];
        ws = ws.subspan(1);
      }
    } else {
      // A cluster: the first option that takes a value takes the rest of the word, or the next one.
      for (std::size_t i = 1; i < w.size(); ++i) {
        if (wr.value_shorts.find(w[i]) == std::string_view::npos) continue;
        chdir = w[i] == wr.chdir_short;
        if (i + 1 < w.size()) {
          value = w.substr(i + 1);
        } else if (!ws.empty()) {
          value = ws[0];
          ws = ws.subspan(1);
        }
        break;
      }
      // command -v and -V only describe the command.
      if (wr.name == "command" && w.find_first_of("vV") != std::string_view::npos) p.runs = false;
    }
    if (chdir) p.dirs.push_back(value);
    if (wr.name == "xargs") {
      p.replace = XargsReplace(w, value, p.replace);
      NoteXargsOption(w, value, p.xargs);
    }
  }
  return ws;
}

// The part before the last separator; a root keeps its separator so that the result stays a
// cleaned absolute path. A backslash separates only on Windows: in a POSIX name it is a byte.
std::string_view DirOf(filepath::Os os, std::string_view p) {
  const std::size_t i = p.find_last_of(os == filepath::Os::kWindows ? "/\\" : "/");
  if (i == std::string_view::npos) return {};
  if (i == 0) return p.substr(0, 1);
  if (i == 2 && p[1] == ':') return p.substr(0, 3);
  const std::string_view dir = p.substr(0, i);
  // A share root is spelled with its trailing backslash ("\\srv\share\"); without it the path would
  // neither match the cleaned form nor lie within it.
  if (dir.starts_with("\\\\") && std::ranges::count(dir, '\\') == 3) return p.substr(0, i + 1);
  return dir;
}

void CdTo(Interpreter& sh, std::string_view p) {
  if (p.empty()) {
    sh.Chdir("~");
    return;
  }
  if (p == "-") {
    sh.ChdirBack();
    return;
  }
  sh.Chdir(p);
}

void CdPosix(Interpreter& sh, Words args) {
  const auto it = std::ranges::find_if(args, [](std::string_view a) { return a == "-" || !a.starts_with('-'); });
  if (it == args.end()) {
    CdTo(sh, {});
    return;
  }
  // cd "" is a no-op in the shell, not a cd to home.
  if (!it->empty()) CdTo(sh, *it);
}

void PushdPosix(Interpreter& sh, Words args) {
  if (args.empty()) return;
  sh.Push();
  CdPosix(sh, args);
}

void Popd(Interpreter& sh, Words) { sh.Pop(); }

void PopdPosix(Interpreter& sh, Words args) {
  if (args.empty()) {
    sh.Pop();
  } else {
    sh.DropPushed();
  }
}

void CdPs(Interpreter& sh, Words args) {
  const PsArgList a = PsArgs(args);
  CdTo(sh, FirstOf({a.get("path"), a.get("literalpath"), At(a.positional, 0)}));
}

void PushdPs(Interpreter& sh, Words args) {
  if (args.empty()) return;
  sh.Push();
  CdPs(sh, args);
}

void MakeCmd(Interpreter& sh, Words args) {
  // Each -C is relative to the one before, as make takes them.
  std::string dir_now(sh.Cwd().View());
  bool named = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    std::string_view dir;
    if ((w == "-C" || w == "--directory") && i + 1 < args.size()) {
      dir = args[i + 1];
    } else if (w.starts_with("--directory=")) {
      dir = w.substr(12);
    } else if (w.size() > 2 && w.starts_with("-C")) {
      dir = w.substr(2);
    } else {
      continue;
    }
    dir_now = sh.ResolveFrom(dir_now, dir);
    named = true;
  }
  if (named) {
    sh.Add(dir_now, Kind::kWorkdir);
  } else {
    sh.RunsHere();
  }
}

void ShellCmd(Interpreter& sh, Words args) {
  bool command = false;
  bool from_stdin = false;  // -s: the words are arguments, the script comes on standard input
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (In(kShellValueOptions, w)) {
      ++i;
      continue;
    }
    if (w.size() >= 2 && (w[0] == '-' || w[0] == '+') && w[1] != '-') {
      // In a cluster every o or O takes the next word (-euo pipefail); a c means a command string.
      i += static_cast<std::size_t>(std::ranges::count_if(w, [](char c) { return c == 'o' || c == 'O'; }));
      if (w[0] == '-' && w.find('c') != std::string_view::npos) command = true;
      if (w[0] == '-' && w.find('s') != std::string_view::npos) from_stdin = true;
      continue;
    }
    if (w.starts_with('-') || w.starts_with('+')) continue;
    if (command) {
      sh.Nested(w, Flavor::kPosix);
      return;
    }
    if (!from_stdin) {
      sh.RunsHere();  // a script file
      return;
    }
    break;
  }
  // Without a command string or a script the shell reads its standard input: a heredoc or here-string.
  if (!command && !sh.Stdin().empty()) {
    sh.Nested(sh.Stdin(), Flavor::kPosix);
    return;
  }
  sh.RunsHere();
}

// The words from i on as one command string, as PowerShell and cmd join them.
std::string Joined(Words args, std::size_t i) {
  std::string text;
  for (; i < args.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += args[i];
  }
  return text;
}

bool IsPrefixOf(std::string_view name, std::string_view full) { return !name.empty() && full.starts_with(name); }

constexpr std::string_view kPwshValueOptions[] = {"executionpolicy",
                                                  "ep",
                                                  "ex",
                                                  "windowstyle",
                                                  "w",
                                                  "inputformat",
                                                  "outputformat",
                                                  "of",
                                                  "configurationname",
                                                  "settingsfile",
                                                  "custompipename",
                                                  "version",
                                                  "psconsolefile",
                                                  "encodedarguments",
                                                  "ea"};

// powershell.exe and pwsh: -Command takes the rest of the words as a PowerShell command; a word
// before any -Command or -File is a command for powershell.exe (legacy) and a script for pwsh.
template <bool kLegacy>
void PwshCmd(Interpreter& sh, Words args) {
  std::string_view wd;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!(w.size() >= 2 && w[0] == '-')) {
      if (!kLegacy) break;
      sh.NestedIn(wd, Joined(args, i), Flavor::kPowerShell);
      return;
    }
    std::string name = unicase::ToLower(w.substr(w.starts_with("--") ? 2 : 1));
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (IsPrefixOf(name, "command")) {
      // "-Command -" reads standard input.
      if (i + 1 >= args.size() || args[i + 1] == "-") break;
      sh.NestedIn(wd, Joined(args, i + 1), Flavor::kPowerShell);
      return;
    }
    if (IsPrefixOf(name, "file") || IsPrefixOf(name, "encodedcommand") || name == "ec" || name == "e") break;
    if (name == "workingdirectory" || name == "wd") {
      if (++i < args.size()) wd = args[i];
    } else if (In(kPwshValueOptions, name) && w.find(':') == std::string_view::npos) {
      ++i;
    }
  }
  sh.Add(wd.empty() ? std::string(sh.Cwd().View()) : sh.Resolve(wd), Kind::kCwd);
}

// Whether p names a drive other than that of the current directory.
bool OtherDrive(const Interpreter& sh, std::string_view p) {
  const std::string_view cur = sh.Cwd().View();
  if (sh.Os() != filepath::Os::kWindows || cur.empty() || p.size() < 2 || p[1] != ':') return false;
  return unicase::ToLower(p.substr(0, 1)) != unicase::ToLower(cur.substr(0, 1));
}

// One command of a cmd.exe command string.
void RunCmdCommand(Interpreter& sh, const std::vector<std::string>& words) {
  if (words.empty()) return;
  std::string name = unicase::ToLower(words[0]);
  std::string path;
  // "cd.." and "cd\x": cmd reads the path straight after the name.
  if (name.size() > 2 && name.starts_with("cd") && std::string_view(".\\/").find(name[2]) != std::string_view::npos) {
    path = words[0].substr(2);
    name = "cd";
  }
  if (name == "cd" || name == "chdir" || name == "pushd") {
    bool drive = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
      if (unicase::EqualFold(words[k], "/d")) {
        drive = true;
        continue;
      }
      // The rest of the line is the path, blanks included.
      if (!path.empty()) path += ' ';
      path += words[k];
    }
    if (name == "pushd") {
      if (path.empty()) return;
      sh.Push();
    } else if (path.empty()) {
      sh.RunsHere();  // it prints the directory
      return;
    }
    // Without /d a cd to another drive changes only that drive's directory.
    if (name != "pushd" && !drive && OtherDrive(sh, path)) return;
    sh.Chdir(path);
    return;
  }
  if (name == "popd") {
    sh.Pop();
    return;
  }
  // Switches start with "/" in cmd; the PowerShell handlers would take them for paths.
  std::vector<std::string_view> rest;
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (!words[k].starts_with('/')) rest.push_back(words[k]);
  }
  if (const Handler h = HandlerFor(words[0], Flavor::kPowerShell)) {
    h(sh, rest);
  } else {
    sh.RunsHere();
  }
}

// cmd.exe's reading of a command string: commands between "&", "&&", "||" and "|", words split at
// blanks outside double quotes, "^" escaping the next byte, "> f" writing f.
void ReadCmd(Interpreter& sh, std::string_view text) {
  std::vector<std::string> words;
  std::vector<std::string> redirects;
  std::string word;
  bool quoted = false;  // inside double quotes
  bool has_word = false;
  bool to_redirect = false;  // the word being read is a redirection target
  ShellContext elem = sh.Snapshot();
  bool in_pipe = false;
  const auto end_word = [&] {
    if (has_word) (to_redirect ? redirects : words).push_back(std::move(word));
    if (has_word) to_redirect = false;
    word.clear();
    has_word = false;
  };
  const auto end_command = [&](std::string_view op) {
    end_word();
    const Dir before = sh.Cwd();
    RunCmdCommand(sh, words);
    for (const std::string& r : redirects) {
      if (!unicase::EqualFold(r, "nul")) sh.Add(sh.ResolveFrom(before, r), Kind::kWrite);
    }
    words.clear();
    redirects.clear();
    to_redirect = false;
    // Each side of a pipe runs in a cmd of its own.
    const bool pipe = op == "|";
    if (pipe || in_pipe) sh.Restore(elem);
    in_pipe = pipe;
    elem = sh.Snapshot();
  };
  for (std::size_t i = 0; i < text.size() && !sh.Full(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
      has_word = true;
    } else if (quoted) {
      word += c;
    } else if (c == '^' && i + 1 < text.size()) {
      word += text[++i];
      has_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      end_word();
    } else if (c == '&' || c == '|') {
      const bool doubled = i + 1 < text.size() && text[i + 1] == c;
      end_command(doubled ? std::string_view(&text[i], 2) : std::string_view(&text[i], 1));
      if (doubled) ++i;
    } else if (c == '>') {
      // "2>&1" duplicates a handle; "> f" and ">> f" write f.
      const bool digit_before = has_word && word.size() == 1 && word[0] >= '0' && word[0] <= '9';
      if (digit_before) {
        word.clear();
        has_word = false;
      } else {
        end_word();
      }
      if (i + 1 < text.size() && text[i + 1] == '>') ++i;
      if (i + 1 < text.size() && text[i + 1] == '&') {
        i += 2;
        continue;
      }
      to_redirect = true;
    } else {
      word += c;
      has_word = true;
    }
  }
  end_command({});
}

// cmd /c and /k run the rest of the words as a command string.
void CmdCmd(Interpreter& sh, Words args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!w.starts_with('/')) break;
    if (w.size() >= 2 && (w[1] == 'c' || w[1] == 'C' || w[1] == 'k' || w[1] == 'K')) {
      std::string text(w.substr(2));
      if (!text.empty() && i + 1 < args.size()) text += ' ';
      text += Joined(args, i + 1);
      sh.Nested(text, Flavor::kPowerShell, ReadCmd);
      return;
    }
  }
  sh.RunsHere();
}

void Skip(Interpreter&, Words) {}

void WorkdirCmd(Interpreter& sh, Words args, Names flags, bool file) {
  const std::vector<std::string_view> values = OptionValues(args, flags);
  if (values.empty()) {
    sh.RunsHere();
    return;
  }
  for (const std::string_view v : values) {
    const std::string p = sh.Resolve(v);
    sh.Add(file ? DirOf(sh.Os(), p) : std::string_view(p), Kind::kWorkdir);
  }
}

struct DirOption {
  std::string_view tool;
  Names flags;
  bool file;
};

constexpr std::string_view kFlagC[] = {"-C"};
constexpr std::string_view kNpmFlags[] = {"-C", "--prefix"};
constexpr std::string_view kPnpmFlags[] = {"-C", "--dir"};
constexpr std::string_view kCwdFlags[] = {"--cwd"};
constexpr std::string_view kUvFlags[] = {"--directory", "--project"};
constexpr std::string_view kTerraformFlags[] = {"-chdir"};
constexpr std::string_view kGradleFlags[] = {"-p", "--project-dir"};
constexpr std::string_view kCargoFlags[] = {"--manifest-path"};

// Sorted by tool for the binary search.
constexpr std::array kDirOptions = {
    DirOption{"bun", kCwdFlags, false},
    DirOption{"cargo", kCargoFlags, true},
    DirOption{"go", kFlagC, false},
    DirOption{"gradle", kGradleFlags, false},
    DirOption{"gradlew", kGradleFlags, false},
    DirOption{"npm", kNpmFlags, false},
    DirOption{"pnpm", kPnpmFlags, false},
    DirOption{"terraform", kTerraformFlags, false},
    DirOption{"uv", kUvFlags, false},
    DirOption{"yarn", kCwdFlags, false},
};
static_assert(std::ranges::is_sorted(kDirOptions, {}, &DirOption::tool));

template <std::size_t kIndex>
void OptionHandler(Interpreter& sh, Words args) {
  WorkdirCmd(sh, args, kDirOptions[kIndex].flags, kDirOptions[kIndex].file);
}

constexpr auto kDirHandlers = []<std::size_t... kIndex>(std::index_sequence<kIndex...>) {
  return std::array<Handler, sizeof...(kIndex)>{&OptionHandler<kIndex>...};
}(std::make_index_sequence<kDirOptions.size()>());

// a < b as bytes, deciding on the first byte where it can: a search probes many names with a
// first byte unlike the one sought, and a library compare costs a call each.
bool ByteLess(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

Handler DirHandlerFor(std::string_view tool) {
  const auto it = std::ranges::lower_bound(kDirOptions, tool, ByteLess, &DirOption::tool);
  if (it == kDirOptions.end() || it->tool != tool) return nullptr;
  return kDirHandlers[static_cast<std::size_t>(it - kDirOptions.begin())];
}

struct Command {
  std::string_view name;
  Handler h;
};

// Sorted by name (bytes) for the binary search.
constexpr Command kPosixCommands[] = {
    {".", Skip},
    {":", Skip},
    {"alias", Skip},
    {"cd", CdPosix},
    {"chdir", CdPosix},
    {"cp", CopyCmd},
    {"declare", Skip},
    {"done", Skip},
    {"esac", Skip},
    {"export", Skip},
    {"false", Skip},
    {"fi", Skip},
    {"find", FindCmd},
    {"git", GitCmd},
    {"gmake", MakeCmd},
    {"hash", Skip},
    {"install", CopyCmd},
    {"ln", CopyCmd},
    {"local", Skip},
    {"make", MakeCmd},
    {"mkdir", WriteOperands},
    {"mv", MoveCmd},
    {"perl", PerlCmd},
    {"popd", PopdPosix},
    {"powershell", PwshCmd<true>},
    {"pushd", PushdPosix},
    {"pwsh", PwshCmd<false>},
    {"read", Skip},
    {"readonly", Skip},
    {"rm", WriteOperands},
    {"rmdir", WriteOperands},
    {"rsync", RsyncCmd},
    {"sed", SedCmd},
    {"set", Skip},
    {"shopt", Skip},
    {"source", Skip},
    {"tee", WriteOperands},
    {"touch", WriteOperands},
    {"trap", Skip},
    {"true", Skip},
    {"truncate", WriteOperands},
    {"typeset", Skip},
    {"umask", Skip},
    {"unalias", Skip},
    {"unset", Skip},
    {"wait", Skip},
    {"}", Skip},
};
static_assert(std::size(kPosixCommands) == 47);
static_assert(std::ranges::is_sorted(kPosixCommands, {}, &Command::name));

// Lower-case names, sorted.
constexpr Command kPSCommands[] = {
    {".", Skip},
    {"add-content", PsPathWrite},
    {"bash", ShellCmd},
    {"cd", CdPs},
    {"chdir", CdPs},
    {"clc", PsPathWrite},
    {"clear-content", PsPathWrite},
    {"cmd", CmdCmd},
    {"copy", PsDestWrite},
    {"copy-item", PsDestWrite},
    {"cp", PsDestWrite},
    {"cpi", PsDestWrite},
    {"del", PsPathWrite},
    {"erase", PsPathWrite},
    {"git", GitCmd},
    {"make", MakeCmd},
    {"md", PsPathWrite},
    {"mi", PsDestWrite},
    {"mkdir", PsPathWrite},
    {"move", PsDestWrite},
    {"move-item", PsDestWrite},
    {"mv", PsDestWrite},
    {"new-item", PsPathWrite},
    {"ni", PsPathWrite},
    {"out-file", PsPathWrite},
    {"pop-location", Popd},
    {"popd", Popd},
    {"powershell", PwshCmd<true>},
    {"push-location", PushdPs},
    {"pushd", PushdPs},
    {"pwsh", PwshCmd<false>},
    {"rd", PsPathWrite},
    {"remove-item", PsPathWrite},
    {"ren", PsPathWrite},
    {"rename-item", PsPathWrite},
    {"ri", PsPathWrite},
    {"rm", PsPathWrite},
    {"rmdir", PsPathWrite},
    {"rni", PsPathWrite},
    {"set-content", PsPathWrite},
    {"set-location", CdPs},
    {"sh", ShellCmd},
    {"sl", CdPs},
    {"tee", PsPathWrite},
    {"tee-object", PsPathWrite},
    {"zsh", ShellCmd},
};
static_assert(std::size(kPSCommands) == 46);
static_assert(std::ranges::is_sorted(kPSCommands, {}, &Command::name));

Handler Lookup(std::span<const Command> table, std::string_view name) {
  const auto it = std::ranges::lower_bound(table, name, ByteLess, &Command::name);
  return it != table.end() && it->name == name ? it->h : nullptr;
}

// The name git clone gives the directory it makes for url.
std::string_view CloneDirName(std::string_view url) {
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.remove_suffix(1);
  if (url.ends_with("/.git")) url.remove_suffix(5);
  if (url.ends_with("\\.git")) url.remove_suffix(5);
  if (const std::size_t i = url.find_last_of("/\\:"); i != std::string_view::npos) url.remove_prefix(i + 1);
  if (url.ends_with(".git")) url.remove_suffix(4);
  return url;
}

// The directory a repository-creating subcommand names, relative to where git runs; empty for other
// subcommands.
std::string_view GitCreated(Words sub, std::string& bare_name) {
  if (sub.empty()) return {};
  if (sub[0] == "clone") {
    const std::vector<std::string_view> ops = Operands(sub.subspan(1), kCloneValueOptions);
    if (ops.size() >= 2) return ops[1];
    if (ops.empty()) return {};
    const std::string_view name = CloneDirName(ops[0]);
    // A bare or mirror clone is named <name>.git.
    const bool bare = std::ranges::any_of(sub, [](std::string_view w) { return w == "--bare" || w == "--mirror"; });
    if (!bare || name.empty()) return name;
    bare_name = std::string(name) + ".git";
    return bare_name;
  }
  if (sub[0] == "worktree" && sub.size() >= 2 && sub[1] == "add") {
    return At(Operands(sub.subspan(2), kWorktreeAddValueOptions), 0);
  }
  if (sub[0] == "init") {
    const std::string_view dir = At(Operands(sub.subspan(1), kInitValueOptions), 0);
    return dir.empty() ? "." : dir;
  }
  return {};
}

}  // namespace

Prefix SplitPrefixes(Words ws, Flavor flavor) {
  Prefix p;
  if (flavor == Flavor::kPowerShell) {
    while (!ws.empty() && ws[0] == "&") ws = ws.subspan(1);
    p.ws = ws;
    return p;
  }
  while (!ws.empty()) {
    const std::string_view w = ws[0];
    if (!AssignedName(w).empty() || In(kKeywords, w)) {
      ws = ws.subspan(1);
    } else if (const Wrapper* wr = WrapperFor(w)) {
      ws = DropFlags(*wr, ws.subspan(1), p);
      ws = ws.subspan(std::min<std::size_t>(static_cast<std::size_t>(wr->positionals), ws.size()));
      p.external = p.external || wr->external;
      if (w == "exec" && !ws.empty()) p.exec = true;
    } else {
      break;
    }
  }
  p.ws = p.runs ? ws : Words();
  return p;
}

Words StripPrefixes(Words ws, Flavor flavor) { return SplitPrefixes(ws, flavor).ws; }

std::optional<std::string> LiteralOutput(Words ws) {
  const auto literal = [](std::string_view w) { return LiteralWord(w) && !w.starts_with('-'); };
  // Every option of echo starts with "-"; printf's format is the one word with a backslash.
  if (ws.size() >= 2 && ws[0] == "echo" && std::ranges::all_of(ws.subspan(1), literal)) return Joined(ws, 1) + '\n';
  if (ws.size() < 3 || ws[0] != "printf" || (ws[1] != "%s\\n" && ws[1] != "%s\\0") ||
      !std::ranges::all_of(ws.subspan(2), literal)) {
    return std::nullopt;
  }
  const char end = ws[1].back() == 'n' ? '\n' : '\0';
  std::string out;
  for (const std::string_view w : ws.subspan(2)) {
    out += w;
    out += end;
  }
  return out;
}

std::optional<std::vector<std::string_view>> XargsItems(std::string_view input, const XargsOptions& x, bool lines) {
  // Quotes and backslashes are xargs's own quoting; a "$" or backquote, the shell's in a heredoc.
  if (!x.plain || input.find_first_of(x.null ? "'\"\\$`\n" : "'\"\\$`") != std::string_view::npos) {
    return std::nullopt;
  }
  if (!x.null && input.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> items;
  const char end = x.null ? '\0' : '\n';
  while (!input.empty()) {
    const std::size_t n = std::min(input.find(end), input.size());
    std::string_view item = input.substr(0, n);
    input.remove_prefix(std::min(n + 1, input.size()));
    if (x.null) {
      // An empty item is an empty argument.
      if (item.empty()) return std::nullopt;
      items.push_back(item);
      continue;
    }
    // A line of -I starts at its first non-blank; without it blanks split items too.
    item.remove_prefix(std::min(item.find_first_not_of(" \t"), item.size()));
    while (!item.empty()) {
      const std::size_t m = lines ? item.size() : std::min(item.find_first_of(" \t"), item.size());
      items.push_back(item.substr(0, m));
      item.remove_prefix(m);
      item.remove_prefix(std::min(item.find_first_not_of(" \t"), item.size()));
    }
  }
  if (items.empty()) return std::nullopt;
  return items;
}

Handler HandlerFor(std::string_view name, Flavor flavor) {
  // By hand: find_last_of searches its set once per byte of the name.
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/' || name[i - 1] == '\\') {
      name.remove_prefix(i);
      break;
    }
  }
  if (name.size() > 4 && name[name.size() - 4] == '.' && unicase::EqualFold(name.substr(name.size() - 4), ".exe")) {
    name.remove_suffix(4);
  }
  if (flavor == Flavor::kPowerShell) {
    const std::string lower = unicase::ToLower(name);
    if (const Handler h = Lookup(kPSCommands, lower)) return h;
    if (const Handler h = DirHandlerFor(lower)) return h;
    return OutputHandlerFor(lower);
  }
  if (In(kShells, name)) return ShellCmd;
  if (const Handler h = Lookup(kPosixCommands, name)) return h;
  if (const Handler h = DirHandlerFor(name)) return h;
  return OutputHandlerFor(name);
}

void GitCmd(Interpreter& sh, Words args) {
  // Shares the current directory until a -C names another.
  Dir dir = sh.Cwd();
  bool named = false;
  Words sub;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if ((w == "-C" || w == "--work-tree") && i + 1 < args.size()) {
      // Each -C is relative to the one before it, as git takes them; an empty one leaves git where it is.
      if (args[++i].empty() && w == "-C") continue;
      dir = Dir(sh.ResolveFrom(dir, args[i]));
      named = true;
    } else if (w.starts_with("--work-tree=")) {
      dir = Dir(sh.ResolveFrom(dir, w.substr(12)));
      named = true;
    } else if (In(kGitValueOptions, w)) {
      ++i;
    } else if (!w.starts_with('-')) {
      sub = args.subspan(i);
      break;
    }
  }
  if (named) {
    sh.Add(dir, Kind::kWorkdir);
  } else {
    sh.RunsHere();
  }
  std::string bare_name;
  if (const std::string_view created = GitCreated(sub, bare_name); !created.empty()) {
    sh.Add(sh.ResolveFrom(dir, created), Kind::kCreate);
  }
}

}  // namespace velmor::shellreach
