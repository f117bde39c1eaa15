/*
 * Runs the inspector over the process's arguments and standard streams, setting stdout's mode
 * before the first write and flushing cout before the status is returned.
 */
#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "cmd/velmor-spool/inspect.h"
#include "internal/platform/process/process.h"

int main(int argc, char** argv) {
  // Payloads and contents are written byte for byte.
  velmor::process::WriteBinary(stdout);
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const int status = velmor::inspect::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
