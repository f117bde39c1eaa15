// A bare invocation: the process was started without arguments, perhaps by an agent that pipes a
// payload it should not have. The caller prints the usage line only when nobody seems to be talking
// to it: standard input is a terminal, or it ends empty at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>

#include "internal/errors/errors.h"

namespace velmor::harness {

// Reads at most buf.size() bytes into buf and gives the count read; 0 means the input has ended.
using Reader = std::function<errors::Result<std::size_t>(std::span<char> buf)>;

// Reads reader to its end on a background thread, in chunks of 32 KiB, for at most window. True when
// the input has not ended by then or delivered at least one byte before ending; false when it ended,
// or failed, within the window without a byte. A reader still blocked when the window closes is left
// behind on its thread, which ends with the process.
bool Drain(Reader reader, std::chrono::milliseconds window);

}  // namespace velmor::harness
