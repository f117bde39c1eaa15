// Shared by the stuckframe sources and tests; not part of the package's interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/stuckframe/stuckframe.h"

namespace velmor::stuckframe {

// One frame as a snapshot sees it; the views point into string literals.
struct FrameView {
  std::string_view function;
  std::string_view file;
  std::uint32_t line = 0;
};

// A thread's stack at one moment.
struct TaskStack {
  bool main = false;
  std::string_view wait;          // the wait state, possibly followed by "," and detail
  std::vector<FrameView> frames;  // innermost first
  std::uint32_t overflow = 0;     // innermost frames that were live but not kept
};

// The registered threads' stacks, in registration order.
[[nodiscard]] std::vector<TaskStack> AllStacks();
// The calling thread's stack, registered or not.
[[nodiscard]] TaskStack CurrentStack();

// The description of a task: its innermost own frame and its wait text.
[[nodiscard]] Stuck Describe(const TaskStack& task);

// "internal/..." from the last "/internal/" of file (backslashes read as "/"), else the file name;
// then ":" and the line.
[[nodiscard]] std::string SourcePath(std::string_view file, std::uint32_t line);
// The function name without everything up to its last "/": the last package component and the
// function. Frame names carry no argument list.
[[nodiscard]] std::string_view ShortFunction(std::string_view function);
// The wait state up to its first comma.
[[nodiscard]] std::string_view WaitText(std::string_view state);
[[nodiscard]] std::string_view WaitName(Wait state);

// Records the calling thread's live frames for Panicked. Async-signal-safe.
void RecordFault() noexcept;

}  // namespace velmor::stuckframe
