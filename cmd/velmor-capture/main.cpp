// velmorw: the capture hook's process entry. Exit status is exactly what run returns.
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "cmd/velmor-capture/run.h"
#include "internal/platform/process/process.h"

namespace {

// Errors writing to the standard streams are ignored: a GUI-subsystem process may have none.
void WriteTo(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
  velmor::harness::GuardProcess();
  // Lines end in "\n" exactly, as everywhere.
  for (std::FILE* stream : {stdout, stderr}) velmor::process::WriteBinary(stream);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const velmor::capture::Streams streams{
      .stdin_reader = velmor::process::ReadStdin,
      .out = [](std::string_view text) { WriteTo(stdout, text); },
      .err = [](std::string_view text) { WriteTo(stderr, text); },
      .is_terminal = velmor::process::StdinIsTerminal,
      // The watchdog's way out: no destructors, no flushing of streams another thread may hold.
      .exit = [](int status) { std::_Exit(status); },
  };
  return velmor::capture::Run(args, streams);
}
