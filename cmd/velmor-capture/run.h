// The process entry of the capture hook: the command line and its exit status.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "internal/harness/bare.h"
#include "internal/harness/harness.h"

namespace velmor::capture {

// The process's streams and tests, passed in so that the dispatch can be tested.
struct Streams {
  harness::Reader stdin_reader;
  harness::ErrWriter out;
  harness::ErrWriter err;
  std::function<bool()> is_terminal;
  harness::ExitFunc exit;
};

// Runs the command named by args (program name excluded) and returns the exit status.
[[nodiscard]] int Run(std::span<const std::string_view> args, const Streams& streams);

// The platform's own commands; handled is false when args name none.
struct PlatformResult {
  int status = 0;
  bool handled = false;
};
[[nodiscard]] PlatformResult RunPlatform(std::span<const std::string_view> args);

}  // namespace velmor::capture
