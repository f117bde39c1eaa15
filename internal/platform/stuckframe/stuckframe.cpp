#include "internal/platform/stuckframe/stuckframe.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>

#include "internal/platform/stuckframe/stuckframe_internal.h"

namespace velmor::stuckframe {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
constexpr auto kRelaxed = std::memory_order_relaxed;

// Other threads load these while the owner rewrites them. Every value ever stored is a pointer to a
// string literal, so a torn picture still names real frames.
struct Slot {
  std::atomic<const char*> function{nullptr};
  std::atomic<const char*> file{nullptr};
  std::atomic<std::uint32_t> line{0};
};

struct Recorded {
  const char* function = nullptr;
  const char* file = nullptr;
  std::uint32_t line = 0;
};

struct ThreadState {
  std::array<Slot, kMaxFrames> frames;
  std::atomic<std::uint32_t> depth{0};  // live guards, kept or not
  std::atomic<Wait> wait{Wait::kRunning};
  std::atomic<bool> main{false};
  // The failure record, touched only by the owning thread and its fault handler.
  std::array<Recorded, kMaxFrames> failed{};
  std::uint32_t failed_count = 0;
  // The depth an unwinding has reached: a guard unwinding at exactly this depth continues it.
  std::uint32_t unwound_to = kNone;
  // The depth where the latest unwinding stopped: a normal return at or below it means the failure
  // was handled and its record is stale.
  std::uint32_t landing = kNone;
};

// Constant-initialised and trivially destructible: every access is a plain thread-local load, safe in
// a signal handler too.
constinit thread_local ThreadState t_state;

// The stacks Capture sees. A slot's reader count keeps the thread's state alive while it is copied:
// the state is thread-local and dies with its thread.
struct Registry {
  std::array<std::atomic<ThreadState*>, kMaxTasks> threads{};
  std::array<std::atomic<int>, kMaxTasks> readers{};
};
constinit Registry g_registry;

struct RawStack {
  bool main = false;
  Wait wait = Wait::kRunning;
  std::uint32_t depth = 0;
  std::array<Recorded, kMaxFrames> frames;
};

void CopyStack(const ThreadState& state, RawStack& out) noexcept {
  out.depth = state.depth.load(std::memory_order_acquire);
  out.wait = state.wait.load(kRelaxed);
  out.main = state.main.load(kRelaxed);
  const std::uint32_t kept = std::min(out.depth, kMaxFrames);
  for (std::uint32_t i = 0; i < kept; ++i) {
    out.frames[i] = {state.frames[i].function.load(kRelaxed), state.frames[i].file.load(kRelaxed),
                     state.frames[i].line.load(kRelaxed)};
  }
}

FrameView ViewOf(const Recorded& frame) {
  return {frame.function ? frame.function : "", frame.file ? frame.file : "", frame.line};
}

TaskStack TaskOf(const RawStack& raw) {
  TaskStack task;
  task.main = raw.main;
  task.wait = WaitName(raw.wait);
  const std::uint32_t kept = std::min(raw.depth, kMaxFrames);
  task.overflow = raw.depth - kept;
  task.frames.reserve(kept);
  for (std::uint32_t i = kept; i-- > 0;) task.frames.push_back(ViewOf(raw.frames[i]));
  return task;
}

void Record(ThreadState& state, std::uint32_t depth) noexcept {
  const std::uint32_t kept = std::min(depth, kMaxFrames);
  for (std::uint32_t i = 0; i < kept; ++i) {
    state.failed[i] = {state.frames[i].function.load(kRelaxed), state.frames[i].file.load(kRelaxed),
                       state.frames[i].line.load(kRelaxed)};
  }
  state.failed_count = kept;
}

bool IsOwn(std::string_view function) {
  return function.size() > kModule.size() && function.starts_with(kModule) && function[kModule.size()] == '/';
}

// True when qualified is the module path, "/" and function.
bool Names(std::string_view qualified, std::string_view function) {
  return qualified.size() == kModule.size() + 1 + function.size() && IsOwn(qualified) && qualified.ends_with(function);
}

}  // namespace

Frame::Frame(const char* function, const char* file, std::uint32_t line) noexcept
    : uncaught_(std::uncaught_exceptions()) {
  ThreadState& state = t_state;
  const std::uint32_t depth = state.depth.load(kRelaxed);
  if (depth < kMaxFrames) {
    state.frames[depth].function.store(function, kRelaxed);
    state.frames[depth].file.store(file, kRelaxed);
    state.frames[depth].line.store(line, kRelaxed);
  }
  // Work that starts outside any unwinding: a later unwinding is a new failure.
  if (uncaught_ == 0) state.unwound_to = kNone;
  state.depth.store(depth + 1, std::memory_order_release);
}

Frame::~Frame() {
  ThreadState& state = t_state;
  const std::uint32_t depth = state.depth.load(kRelaxed);
  if (std::uncaught_exceptions() > uncaught_) {
    if (state.unwound_to != depth) Record(state, depth);
    state.unwound_to = depth - 1;
    state.landing = depth - 1;
  } else if (state.landing != kNone && depth <= state.landing) {
    state.failed_count = 0;
    state.landing = kNone;
  }
  state.depth.store(depth - 1, std::memory_order_release);
}

Waiting::Waiting(Wait state, std::uint32_t line) noexcept
    : previous_(t_state.wait.load(kRelaxed)), slot_(kNone), previous_line_(0) {
  ThreadState& self = t_state;
  const std::uint32_t depth = self.depth.load(kRelaxed);
  if (depth > 0 && depth <= kMaxFrames) {
    slot_ = depth - 1;
    previous_line_ = self.frames[slot_].line.load(kRelaxed);
    self.frames[slot_].line.store(line, kRelaxed);
  }
  self.wait.store(state, kRelaxed);
}

Waiting::~Waiting() {
  ThreadState& self = t_state;
  if (slot_ != kNone) self.frames[slot_].line.store(previous_line_, kRelaxed);
  self.wait.store(previous_, kRelaxed);
}

Registration::Registration(bool main_task) noexcept : slot_(-1) {
  ThreadState* self = &t_state;
  self->main.store(main_task, kRelaxed);
  for (int i = 0; i < kMaxTasks; ++i) {
    ThreadState* expected = nullptr;
    if (g_registry.threads[i].compare_exchange_strong(expected, self)) {
      slot_ = i;
      return;
    }
  }
}

Registration::~Registration() {
  if (slot_ < 0) return;
  g_registry.threads[slot_].store(nullptr);
  // A reader that saw the state before the store above holds a count; copying takes microseconds.
  while (g_registry.readers[slot_].load() != 0) std::this_thread::yield();
}

std::vector<TaskStack> AllStacks() {
  std::vector<TaskStack> tasks;
  RawStack raw;
  for (int i = 0; i < kMaxTasks; ++i) {
    g_registry.readers[i].fetch_add(1);
    const ThreadState* state = g_registry.threads[i].load();
    if (state != nullptr) CopyStack(*state, raw);
    g_registry.readers[i].fetch_sub(1);
    if (state != nullptr) tasks.push_back(TaskOf(raw));
  }
  return tasks;
}

TaskStack CurrentStack() {
  RawStack raw;
  CopyStack(t_state, raw);
  return TaskOf(raw);
}

void RecordFault() noexcept {
  ThreadState& state = t_state;
  Record(state, state.depth.load(kRelaxed));
  state.landing = kNone;
}

std::string SourcePath(std::string_view file, std::uint32_t line) {
  std::string path(file);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (const auto at = path.rfind("/internal/"); at != std::string::npos) {
    path.erase(0, at + 1);
  } else if (const auto slash = path.rfind('/'); slash != std::string::npos) {
    path.erase(0, slash + 1);
  }
  path += ':';
  path += std::to_string(line);
  return path;
}

std::string_view ShortFunction(std::string_view function) {
  if (const auto slash = function.rfind('/'); slash != std::string_view::npos) function.remove_prefix(slash + 1);
  return function;
}

std::string_view WaitText(std::string_view state) { return state.substr(0, state.find(',')); }

std::string_view WaitName(Wait state) {
  switch (state) {
    case Wait::kSyscall:
      return "syscall";
    case Wait::kSleep:
      return "sleep";
    case Wait::kRunning:
      break;
  }
  return "running";
}

Stuck Describe(const TaskStack& task) {
  Stuck out;
  out.wait = WaitText(task.wait);
  for (const FrameView& frame : task.frames) {
    if (!IsOwn(frame.function)) continue;
    out.frame = SourcePath(frame.file, frame.line);
    out.frame += ' ';
    out.frame += ShortFunction(frame.function);
    break;
  }
  return out;
}

Stuck Capture(std::string_view function, bool fall_back_to_main) {
  const std::vector<TaskStack> tasks = AllStacks();
  for (const TaskStack& task : tasks) {
    for (const FrameView& frame : task.frames) {
      if (Names(frame.function, function)) return Describe(task);
    }
  }
  if (fall_back_to_main) {
    for (const TaskStack& task : tasks) {
      if (task.main) return Describe(task);
    }
  }
  return {};
}

std::string Panicked() {
  const ThreadState& state = t_state;
  TaskStack task;
  for (std::uint32_t i = state.failed_count; i-- > 0;) task.frames.push_back(ViewOf(state.failed[i]));
  return Describe(task).frame;
}

}  // namespace velmor::stuckframe
