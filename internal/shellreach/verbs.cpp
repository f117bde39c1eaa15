#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::shellreach {
namespace {

using Names = std::span<const std::string_view>;

[[gnu::always_inline]] inline bool in(Names set, std::string_view w) {
  return std::ranges::find(set, w) != set.end();
}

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

constexpr std::string_view kSudoLongs[] = {"--user", "--group", "--prompt", "--chdir", "--close-from",
                                           "--login-class", "--role", "--type", "--other-user", "--host",
                                           "--command-timeout"};
constexpr std::string_view kEnvLongs[] = {"--unset", "--chdir", "--split-string", "--default-signal",
                                          "--ignore-signal", "--block-signal"};
constexpr std::string_view kTimeoutLongs[] = {"--kill-after", "--signal"};
constexpr std::string_view kNiceLongs[] = {"--adjustment"};
constexpr std::string_view kTimeLongs[] = {"--format", "--output"};
constexpr std::string_view kXargsLongs[] = {"--arg-file", "--delimiter", "--max-args", "--max-procs", "--max-lines",
                                            "--max-chars", "--process-slot-var"};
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

const Wrapper* wrapperFor(std::string_view name) {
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

// The options of a wrapper, with the values of those that take one; a directory it runs in goes to p.
Words dropFlags(const Wrapper& wr, Words ws, Prefix& p) {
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
      } else if (in(wr.value_longs, name) && !ws.empty()) {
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
  }
  return ws;
}

// The part before the last separator; a root keeps its separator so that the result stays a
// cleaned absolute path. A backslash separates only on Windows: in a POSIX name it is a byte.
std::string_view dirOf(filepath::Os os, std::string_view p) {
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

void cdTo(State& st, std::string_view p) {
  if (p.empty()) {
    st.chdir("~");
    return;
  }
  if (p == "-") {
    std::swap(st.cur, st.prev);
    st.add(st.cur, Kind::kCwd);
    return;
  }
  st.chdir(p);
}

void cdPOSIX(State& st, Words args) {
  const auto it = std::ranges::find_if(args, [](std::string_view a) { return a == "-" || !a.starts_with('-'); });
  if (it == args.end()) {
    cdTo(st, {});
    return;
  }
  // cd "" is a no-op in the shell, not a cd to home.
  if (!it->empty()) cdTo(st, *it);
}

void pushdPOSIX(State& st, Words args) {
  if (args.empty()) return;
  st.push();
  cdPOSIX(st, args);
}

void popd(State& st, Words) { st.pop(); }

void cdPS(State& st, Words args) {
  const PsArgList a = psArgs(args);
  cdTo(st, firstOf({a.get("path"), a.get("literalpath"), at(a.positional, 0)}));
}

void pushdPS(State& st, Words args) {
  if (args.empty()) return;
  st.push();
  cdPS(st, args);
}

void makeCmd(State& st, Words args) {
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
    st.add(st.resolve(dir), Kind::kWorkdir);
    return;
  }
  st.add(st.cur, Kind::kCwd);
}

void shellCmd(State& st, Words args) {
  bool command = false;
  bool from_stdin = false;  // -s: the words are arguments, the script comes on standard input
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (in(kShellValueOptions, w)) {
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
      st.nested(w, Flavor::kPosix);
      return;
    }
    if (!from_stdin) {
      st.add(st.cur, Kind::kCwd);  // a script file
      return;
    }
    break;
  }
  // Without a command string or a script the shell reads its standard input: a heredoc or here-string.
  if (!command && !st.input.empty()) {
    st.nested(st.input, Flavor::kPosix);
    return;
  }
  st.add(st.cur, Kind::kCwd);
}

// The words from i on as one command string, as PowerShell and cmd join them.
std::string joined(Words args, std::size_t i) {
  std::string text;
  for (; i < args.size(); ++i) {
    if (!text.empty()) text += ' ';
    text += args[i];
  }
  return text;
}

bool isPrefixOf(std::string_view name, std::string_view full) { return !name.empty() && full.starts_with(name); }

// text read by a nested shell started in wd (empty: where this one is).
void nestedAt(State& st, std::string_view wd, std::string_view text, Flavor f,
              void (*read)(State&, std::string_view) = nullptr) {
  if (wd.empty()) {
    st.nested(text, f, read);
    return;
  }
  const DirState outer = st.snapshot();
  st.cur = st.keep(st.resolve(wd));
  st.nested(text, f, read);
  st.restore(outer);
}

constexpr std::string_view kPwshValueOptions[] = {
    "executionpolicy", "ep", "ex", "windowstyle", "w", "inputformat", "outputformat", "of", "configurationname",
    "settingsfile", "custompipename", "version", "psconsolefile", "encodedarguments", "ea"};

// powershell.exe and pwsh: -Command takes the rest of the words as a PowerShell command; a word
// before any -Command or -File is a command for powershell.exe (legacy) and a script for pwsh.
template <bool kLegacy>
void pwshCmd(State& st, Words args) {
  std::string_view wd;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!(w.size() >= 2 && w[0] == '-')) {
      if (!kLegacy) break;
      nestedAt(st, wd, joined(args, i), Flavor::kPowerShell);
      return;
    }
    std::string name = unicase::ToLower(w.substr(w.starts_with("--") ? 2 : 1));
    if (const std::size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (isPrefixOf(name, "command")) {
      // "-Command -" reads standard input.
      if (i + 1 >= args.size() || args[i + 1] == "-") break;
      nestedAt(st, wd, joined(args, i + 1), Flavor::kPowerShell);
      return;
    }
    if (isPrefixOf(name, "file") || isPrefixOf(name, "encodedcommand") || name == "ec" || name == "e") break;
    if (name == "workingdirectory" || name == "wd") {
      if (++i < args.size()) wd = args[i];
    } else if (in(kPwshValueOptions, name) && w.find(':') == std::string_view::npos) {
      ++i;
    }
  }
  st.add(wd.empty() ? std::string(st.cur.view()) : st.resolve(wd), Kind::kCwd);
}

// Whether p names a drive other than that of the current directory.
bool otherDrive(const State& st, std::string_view p) {
  const std::string_view cur = st.cur.view();
  if (st.in.os != filepath::Os::kWindows || cur.empty() || p.size() < 2 || p[1] != ':') return false;
  return unicase::ToLower(p.substr(0, 1)) != unicase::ToLower(cur.substr(0, 1));
}

// One command of a cmd.exe command string.
void runCmdCommand(State& st, const std::vector<std::string>& words) {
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
      st.push();
    } else if (path.empty()) {
      st.add(st.cur, Kind::kCwd);  // it prints the directory
      return;
    }
    // Without /d a cd to another drive changes only that drive's directory.
    if (name != "pushd" && !drive && otherDrive(st, path)) return;
    st.chdir(path);
    return;
  }
  if (name == "popd") {
    st.pop();
    return;
  }
  // Switches start with "/" in cmd; the PowerShell handlers would take them for paths.
  std::vector<std::string_view> rest;
  for (std::size_t k = 1; k < words.size(); ++k) {
    if (!words[k].starts_with('/')) rest.push_back(words[k]);
  }
  if (const Handler h = handlerFor(words[0], Flavor::kPowerShell)) {
    h(st, rest);
  } else {
    st.add(st.cur, Kind::kCwd);
  }
}

// cmd.exe's reading of a command string: commands between "&", "&&", "||" and "|", words split at
// blanks outside double quotes, "^" escaping the next byte, "> f" writing f.
void readCmd(State& st, std::string_view text) {
  std::vector<std::string> words;
  std::vector<std::string> redirects;
  std::string word;
  bool quoted = false;        // inside double quotes
  bool has_word = false;
  bool to_redirect = false;   // the word being read is a redirection target
  DirState elem = st.snapshot();
  bool in_pipe = false;
  const auto endWord = [&] {
    if (has_word) (to_redirect ? redirects : words).push_back(std::move(word));
    if (has_word) to_redirect = false;
    word.clear();
    has_word = false;
  };
  const auto endCommand = [&](std::string_view op) {
    endWord();
    const Dir before = st.cur;
    runCmdCommand(st, words);
    for (const std::string& r : redirects) {
      if (!unicase::EqualFold(r, "nul")) st.add(st.resolveFrom(before, r), Kind::kWrite);
    }
    words.clear();
    redirects.clear();
    to_redirect = false;
    // Each side of a pipe runs in a cmd of its own.
    const bool pipe = op == "|";
    if (pipe || in_pipe) st.restore(elem);
    in_pipe = pipe;
    elem = st.snapshot();
  };
  for (std::size_t i = 0; i < text.size() && !st.full(); ++i) {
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
      endWord();
    } else if (c == '&' || c == '|') {
      const bool doubled = i + 1 < text.size() && text[i + 1] == c;
      endCommand(doubled ? std::string_view(&text[i], 2) : std::string_view(&text[i], 1));
      if (doubled) ++i;
    } else if (c == '>') {
      // "2>&1" duplicates a handle; "> f" and ">> f" write f.
      const bool digit_before = has_word && word.size() == 1 && word[0] >= '0' && word[0] <= '9';
      if (digit_before) {
        word.clear();
        has_word = false;
      } else {
        endWord();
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
  endCommand({});
}

// cmd /c and /k run the rest of the words as a command string.
void cmdCmd(State& st, Words args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if (!w.starts_with('/')) break;
    if (w.size() >= 2 && (w[1] == 'c' || w[1] == 'C' || w[1] == 'k' || w[1] == 'K')) {
      std::string text(w.substr(2));
      if (!text.empty() && i + 1 < args.size()) text += ' ';
      text += joined(args, i + 1);
      st.nested(text, Flavor::kPowerShell, readCmd);
      return;
    }
  }
  st.add(st.cur, Kind::kCwd);
}

void skip(State&, Words) {}

void workdirCmd(State& st, Words args, Names flags, bool file) {
  const std::vector<std::string_view> values = optionValues(args, flags);
  if (values.empty()) {
    st.add(st.cur, Kind::kCwd);
    return;
  }
  for (const std::string_view v : values) {
    const std::string p = st.resolve(v);
    st.add(file ? dirOf(st.in.os, p) : std::string_view(p), Kind::kWorkdir);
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

template <std::size_t I>
void optionHandler(State& st, Words args) {
  workdirCmd(st, args, kDirOptions[I].flags, kDirOptions[I].file);
}

constexpr auto kDirHandlers = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<Handler, sizeof...(I)>{&optionHandler<I>...};
}
(std::make_index_sequence<kDirOptions.size()>());

// a < b as bytes, deciding on the first byte where it can: a search probes many names with a
// first byte unlike the one sought, and a library compare costs a call each.
bool byteLess(std::string_view a, std::string_view b) {
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
  }
  return a < b;
}

Handler dirHandlerFor(std::string_view tool) {
  const auto it = std::ranges::lower_bound(kDirOptions, tool, byteLess, &DirOption::tool);
  if (it == kDirOptions.end() || it->tool != tool) return nullptr;
  return kDirHandlers[static_cast<std::size_t>(it - kDirOptions.begin())];
}

struct Command {
  std::string_view name;
  Handler h;
};

// Sorted by name (bytes) for the binary search.
constexpr Command kPosixCommands[] = {
    {".", skip},
    {":", skip},
    {"alias", skip},
    {"cd", cdPOSIX},
    {"chdir", cdPOSIX},
    {"cp", copyCmd},
    {"declare", skip},
    {"done", skip},
    {"esac", skip},
    {"export", skip},
    {"fi", skip},
    {"git", gitCmd},
    {"gmake", makeCmd},
    {"hash", skip},
    {"install", copyCmd},
    {"ln", copyCmd},
    {"local", skip},
    {"make", makeCmd},
    {"mkdir", writeOperands},
    {"mv", copyCmd},
    {"perl", perlCmd},
    {"popd", popd},
    {"powershell", pwshCmd<true>},
    {"pushd", pushdPOSIX},
    {"pwsh", pwshCmd<false>},
    {"readonly", skip},
    {"rm", writeOperands},
    {"rmdir", writeOperands},
    {"rsync", rsyncCmd},
    {"sed", sedCmd},
    {"set", skip},
    {"shopt", skip},
    {"source", skip},
    {"tee", writeOperands},
    {"touch", writeOperands},
    {"trap", skip},
    {"true", skip},
    {"truncate", writeOperands},
    {"typeset", skip},
    {"umask", skip},
    {"unalias", skip},
    {"unset", skip},
    {"}", skip},
};
static_assert(std::size(kPosixCommands) == 43);
static_assert(std::ranges::is_sorted(kPosixCommands, {}, &Command::name));

// Lower-case names, sorted.
constexpr Command kPSCommands[] = {
    {".", skip},
    {"add-content", psPathWrite},
    {"bash", shellCmd},
    {"cd", cdPS},
    {"chdir", cdPS},
    {"clc", psPathWrite},
    {"clear-content", psPathWrite},
    {"cmd", cmdCmd},
    {"copy", psDestWrite},
    {"copy-item", psDestWrite},
    {"cp", psDestWrite},
    {"cpi", psDestWrite},
    {"del", psPathWrite},
    {"erase", psPathWrite},
    {"git", gitCmd},
    {"make", makeCmd},
    {"md", psPathWrite},
    {"mi", psDestWrite},
    {"mkdir", psPathWrite},
    {"move", psDestWrite},
    {"move-item", psDestWrite},
    {"mv", psDestWrite},
    {"new-item", psPathWrite},
    {"ni", psPathWrite},
    {"out-file", psPathWrite},
    {"pop-location", popd},
    {"popd", popd},
    {"powershell", pwshCmd<true>},
    {"push-location", pushdPS},
    {"pushd", pushdPS},
    {"pwsh", pwshCmd<false>},
    {"rd", psPathWrite},
    {"remove-item", psPathWrite},
    {"ren", psPathWrite},
    {"rename-item", psPathWrite},
    {"ri", psPathWrite},
    {"rm", psPathWrite},
    {"rmdir", psPathWrite},
    {"rni", psPathWrite},
    {"set-content", psPathWrite},
    {"set-location", cdPS},
    {"sh", shellCmd},
    {"sl", cdPS},
    {"tee", psPathWrite},
    {"tee-object", psPathWrite},
    {"zsh", shellCmd},
};
static_assert(std::size(kPSCommands) == 46);
static_assert(std::ranges::is_sorted(kPSCommands, {}, &Command::name));

Handler lookup(std::span<const Command> table, std::string_view name) {
  const auto it = std::ranges::lower_bound(table, name, byteLess, &Command::name);
  return it != table.end() && it->name == name ? it->h : nullptr;
}

// The name git clone gives the directory it makes for url.
std::string_view cloneDirName(std::string_view url) {
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.remove_suffix(1);
  if (url.ends_with("/.git")) url.remove_suffix(5);
  if (url.ends_with("\\.git")) url.remove_suffix(5);
  if (const std::size_t i = url.find_last_of("/\\:"); i != std::string_view::npos) url.remove_prefix(i + 1);
  if (url.ends_with(".git")) url.remove_suffix(4);
  return url;
}

// The directory a repository-creating subcommand names, relative to where git runs; empty for other
// subcommands.
std::string_view gitCreated(Words sub, std::string& bare_name) {
  if (sub.empty()) return {};
  if (sub[0] == "clone") {
    const std::vector<std::string_view> ops = operands(sub.subspan(1), kCloneValueOptions);
    if (ops.size() >= 2) return ops[1];
    if (ops.empty()) return {};
    const std::string_view name = cloneDirName(ops[0]);
    // A bare or mirror clone is named <name>.git.
    const bool bare = std::ranges::any_of(sub, [](std::string_view w) { return w == "--bare" || w == "--mirror"; });
    if (!bare || name.empty()) return name;
    bare_name = std::string(name) + ".git";
    return bare_name;
  }
  if (sub[0] == "worktree" && sub.size() >= 2 && sub[1] == "add") {
    return at(operands(sub.subspan(2), kWorktreeAddValueOptions), 0);
  }
  if (sub[0] == "init") {
    const std::string_view dir = at(operands(sub.subspan(1), kInitValueOptions), 0);
    return dir.empty() ? "." : dir;
  }
  return {};
}

}  // namespace

Prefix splitPrefixes(Words ws, Flavor flavor) {
  Prefix p;
  if (flavor == Flavor::kPowerShell) {
    while (!ws.empty() && ws[0] == "&") ws = ws.subspan(1);
    p.ws = ws;
    return p;
  }
  while (!ws.empty()) {
    const std::string_view w = ws[0];
    if (!assignedName(w).empty() || in(kKeywords, w)) {
      ws = ws.subspan(1);
    } else if (const Wrapper* wr = wrapperFor(w)) {
      ws = dropFlags(*wr, ws.subspan(1), p);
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

Words stripPrefixes(Words ws, Flavor flavor) { return splitPrefixes(ws, flavor).ws; }

Handler handlerFor(std::string_view name, Flavor flavor) {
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
    if (const Handler h = lookup(kPSCommands, lower)) return h;
    if (const Handler h = dirHandlerFor(lower)) return h;
    return outputHandlerFor(lower);
  }
  if (in(kShells, name)) return shellCmd;
  if (const Handler h = lookup(kPosixCommands, name)) return h;
  if (const Handler h = dirHandlerFor(name)) return h;
  return outputHandlerFor(name);
}

void gitCmd(State& st, Words args) {
  // Shares the current directory until a -C names another.
  Dir dir = st.cur;
  bool named = false;
  Words sub;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view w = args[i];
    if ((w == "-C" || w == "--work-tree") && i + 1 < args.size()) {
      // Each -C is relative to the one before it, as git takes them; an empty one leaves git where it is.
      if (args[++i].empty() && w == "-C") continue;
      dir = Dir(st.resolveFrom(dir, args[i]));
      named = true;
    } else if (w.starts_with("--work-tree=")) {
      dir = Dir(st.resolveFrom(dir, w.substr(12)));
      named = true;
    } else if (in(kGitValueOptions, w)) {
      ++i;
    } else if (!w.starts_with('-')) {
      sub = args.subspan(i);
      break;
    }
  }
  if (named) {
    st.add(dir, Kind::kWorkdir);
  } else {
    st.add(st.cur, Kind::kCwd);
  }
  std::string bare_name;
  if (const std::string_view created = gitCreated(sub, bare_name); !created.empty()) {
    st.add(st.resolveFrom(dir, created), Kind::kCreate);
  }
}

}  // namespace velmor::shellreach
