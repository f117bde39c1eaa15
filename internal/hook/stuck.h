// The texts that say where a stopped capture stood, for its timeout and failure markers.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "internal/platform/stuckframe/stuckframe.h"

namespace velmor::hook {

// The capture routine whose thread a timeout describes, as its frame guard names it.
inline constexpr std::string_view kCaptureFunction = "internal/hook.Run";

// For a timeout: the innermost own frame of the thread running the capture (of the main task once the
// capture has returned) and what that thread is blocked on, e.g. "syscall" in a read.
[[nodiscard]] stuckframe::Stuck StuckCapture();

// The type name of a failure value: the thrown C++ type as the source spells it ("std::out_of_range",
// "int"); empty for no failure.
[[nodiscard]] std::string PanicType(const std::exception_ptr& failure);

}  // namespace velmor::hook
