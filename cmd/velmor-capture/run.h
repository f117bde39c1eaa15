// The process entry of the capture hook: the command line and its exit status.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "internal/hook/entry/bare.h"
#include "internal/hook/entry/entry.h"

namespace velmor::capture {

// The process's streams and tests, passed in so that the dispatch can be tested.
struct Streams {
  entry::Reader stdin_reader;
  entry::ErrWriter out;
  entry::ErrWriter err;
  std::function<bool()> is_terminal;
  entry::ExitFunc exit;
};

// Runs the command named by args (program name excluded) and returns the exit status.
[[nodiscard]] int run(std::span<const std::string_view> args, const Streams& streams);

// The platform's own commands; handled is false when args name none.
struct PlatformResult {
  int status = 0;
  bool handled = false;
};
[[nodiscard]] PlatformResult runPlatform(std::span<const std::string_view> args);

}  // namespace velmor::capture
