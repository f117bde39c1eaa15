#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "cmd/velmor-spool/inspect.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  // Payloads and contents are written byte for byte.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::vector<std::string_view> args(argv + 1, argv + argc);
  const int status = velmor::inspect::Run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
