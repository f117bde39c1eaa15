// Reads NUL-separated commands; prints the targets of each, one line per command.
#include <iostream>
#include <iterator>
#include <string>

#include "internal/shellreach/shellreach.h"

// Resolves each command against a fixed directory and home under POSIX rules, not the driver's own
// surroundings.
int main() {
  using velmor::shellreach::Kind;
  // A final NUL is optional: "a\0b" and "a\0b\0" both give two commands.
  std::string all((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    const std::string cmd = all.substr(pos, end - pos);
    pos = end + 1;
    const auto got = velmor::shellreach::PathsTouched(
        {.command = cmd, .base = "/w", .home = "/home/u", .os = velmor::filepath::Os::kPosix});
    // Indexed by the numeric value of Kind, so the order must match the enum's.
    static constexpr const char* kNames[] = {"Cwd", "Wd", "Wr", "Cr"};
    std::string line;
    for (const auto& t : got) {
      if (!line.empty()) line += ' ';
      line += std::string(kNames[static_cast<int>(t.kind)]) + "(" + t.path + ")";
    }
    // Printed even when empty, keeping output lines in step with the commands.
    std::cout << line << '\n';
  }
}
