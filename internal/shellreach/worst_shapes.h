// Command lines built to the worst their shape allows, shared by the tests and the benchmarks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::shellreach::worst {

// Each level of the subshell shapes: as many as the interpreter saves.
inline constexpr int kLevels = 32;

inline std::string Repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "/ddd...": one component, n bytes in all.
inline std::string LongDir(std::size_t n) {
  std::string dir(n, 'd');
  dir[0] = '/';
  return dir;
}

// "cd <dir>;" then rest, the directory as long as makes the whole size bytes.
inline std::string CdLongThen(std::string_view rest, std::size_t size) {
  return "cd " + LongDir(size - rest.size() - 4) + ";" + std::string(rest);
}

// The directory CdLongThen(rest, size) moves to.
inline std::string LongDirOf(std::string_view rest, std::size_t size) { return LongDir(size - rest.size() - 4); }

// Every pushd slot and every subshell level filled with the current directory, then then.
inline std::string PushdSubshells(std::string_view then) {
  return Repeat("pushd .;", kLevels) + std::string(kLevels, '(') + std::string(then);
}

// levels bash -c strings, one inside the other, each level filling its pushd slots and subshell
// levels before it starts the next; the innermost runs innermost.
inline std::string NestedPushdSubshells(int levels, std::string_view innermost) {
  std::string body(innermost);
  for (int i = 0; i < levels; ++i) {
    std::string quoted;
    for (const char c : body) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
      quoted += c;
    }
    body = PushdSubshells("bash -c \"" + quoted + "\"");
  }
  return PushdSubshells(body);
}

// Every subshell level holding pushd slots of its own, each a fresh copy of a directory the
// levels before it hold too ("pushd a; pushd .." moves back and forth), then then.
inline std::string FreshPushes(std::string_view then) {
  const std::string level = Repeat("popd;", kLevels) + Repeat("pushd a;pushd ..;", kLevels / 2) + "(";
  return Repeat(level, kLevels) + std::string(then);
}

// A PowerShell Set-Location with distinct named parameters up to size bytes, then "-Path <dir>".
inline std::string PsNamedParameters(std::size_t size, std::string_view dir) {
  const std::string tail = " -Path " + std::string(dir);
  std::string cmd = "Set-Location";
  for (int i = 0; cmd.size() + 12 + tail.size() <= size; ++i) cmd += " -p" + std::to_string(i) + " v";
  return cmd + tail;
}

// for headers over a literal word up to size bytes, none with its done: unbounded, each would read
// the rest of the text looking for it.
inline std::string LoopsWithoutDone(std::size_t size) {
  constexpr std::string_view kHeader = "for d in a; do ";
  return Repeat(kHeader, static_cast<int>(size / kHeader.size()));
}

// A variable holding half the text, then a cd naming it as often as the rest allows.
inline std::string LongValueNamedOften(std::size_t size) {
  const std::string assign = "D=" + std::string(size / 2, 'a') + "; cd ";
  return assign + Repeat("$D", static_cast<int>((size - assign.size()) / 2));
}

// A loop over as many one-letter words as fit before then, its body one byte: the most runs of a
// body the budget allows.
inline std::string TinyLoopRuns(std::size_t size, std::string_view then) {
  constexpr std::string_view kBody = "; do :; done; ";
  const std::size_t words = (size - 8 - kBody.size() - then.size()) / 2;
  return "for d in" + Repeat(" a", static_cast<int>(words)) + std::string(kBody) + std::string(then);
}

// xargs -I fed one line of half the text, put in place of "{}" as often as the rest allows: that one
// run alone would make a quarter of the text's square.
inline std::string XargsLongLineOften(std::size_t size) {
  const std::string head = "xargs -I{} touch ";
  const std::string tail = " <<< " + std::string(size / 2, 'a');
  return head + Repeat("{}", static_cast<int>((size - head.size() - tail.size()) / 2)) + tail;
}

}  // namespace velmor::shellreach::worst
