// Where a capture stands: a bounded shadow stack of the program's own frames per thread, kept by a
// guard at the top of each capture function, and a wait state that blocking calls set. Another thread
// can read the stacks of registered threads at any moment without stopping them, and a thread that
// fails keeps the frames that were live where the failure was raised.
//
//   void Run(...) {
//     VELMOR_FRAME("internal/hook.Run");
//     ...
//     { VELMOR_WAIT(stuckframe::Wait::kSyscall); n = read(...); }
//   }
//
// The guard names its function as "<package path>.<function>" (methods "<package path>.<Type>.<method>");
// the macro prefixes the module path, so every frame of own code starts with "velmor/". The texts
// describe a frame as its source path from the last "internal/" on, ":", the line and the short
// function ("internal/hook/hook.cpp:88 hook.Run").
//
// Guards belong at function granularity, not in per-byte helpers: each costs two calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The program's module path, the fixed prefix of every own frame's function name.
#define VELMOR_STUCKFRAME_MODULE "velmor"

// Pushes a frame for the enclosing function until the end of the scope. function must be a string
// literal of the form "internal/<package path>.<function>".
#define VELMOR_FRAME(function) \
  const ::velmor::stuckframe::Frame velmor_stuckframe_frame_(VELMOR_STUCKFRAME_MODULE "/" function, __FILE__, __LINE__)

// Marks the thread as blocked in state until the end of the scope; the innermost frame's line becomes
// this line meanwhile, so a stuck thread names the blocking call.
#define VELMOR_WAIT(state) const ::velmor::stuckframe::Waiting velmor_stuckframe_wait_((state), __LINE__)

namespace velmor::stuckframe {

inline constexpr std::string_view kModule = VELMOR_STUCKFRAME_MODULE;

// Frames kept per thread; deeper frames are counted but not kept, so the outer ones (the capture's
// entry) stay visible.
inline constexpr std::uint32_t kMaxFrames = 64;
// Threads whose stacks Capture can see at once; later registrations are not seen.
inline constexpr int kMaxTasks = 8;

// What a thread is blocked on: "running", "syscall" (in a read or another system call), "sleep".
enum class Wait : std::uint8_t { kRunning, kSyscall, kSleep };

// Keeps a frame on the calling thread's stack while it lives; use VELMOR_FRAME. function and file must
// point to string literals: other threads read them at any time. When an exception unwinds through
// the innermost live guard, that guard records the stack for Panicked; outer guards unwinding the same
// exception leave the record alone.
class Frame {
 public:
  Frame(const char* function, const char* file, std::uint32_t line) noexcept;
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  int uncaught_;
};

// Sets the calling thread's wait state while it lives, restoring the previous one; use VELMOR_WAIT.
class Waiting {
 public:
  Waiting(Wait state, std::uint32_t line) noexcept;
  ~Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

 private:
  Wait previous_;
  std::uint32_t slot_;
  std::uint32_t previous_line_;
};

// Makes the calling thread's stack visible to Capture while it lives. main_task marks the thread that
// started the program, which Capture may fall back to. Destroy it on the thread that made it, before
// the thread ends; it waits for a Capture that is copying this stack at that moment.
class Registration {
 public:
  explicit Registration(bool main_task) noexcept;
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  int slot_;
};

// A frame described as text, and what its thread waited on.
struct Stuck {
  std::string frame;  // "internal/hook/hook.cpp:88 hook.Run"; empty when no own frame was seen
  std::string wait;   // "syscall", "sleep", "running"; empty when unknown
};

// Describes the first registered thread (in registration order) whose stack holds a frame of function
// ("internal/hook.Run"): its innermost own frame and its wait state. Without such a thread and with
// fall_back_to_main, the main task is described instead; otherwise both texts are empty. Reads the
// stacks while their threads run on, so the result is a moment's picture.
[[nodiscard]] Stuck Capture(std::string_view function, bool fall_back_to_main);

// The innermost own frame that was live where the calling thread's latest failure was raised: the
// innermost guard an exception unwound through, or the stack at a fault seen by the fault hook. Empty
// when no failure was recorded, or once the function that stopped the failure has returned normally.
[[nodiscard]] std::string Panicked();

// Runs on the faulting thread after its stack has been recorded for Panicked. fault names the signal
// ("SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE") or the Windows exception ("EXCEPTION_ACCESS_VIOLATION").
// It is expected to end the process; if it returns, the fault takes the course it would have taken
// without the hook. On POSIX it runs inside a signal handler, on an alternate stack.
using FaultFunc = void (*)(const char* fault);

// Hooks hardware faults (access violations, bus errors, illegal instructions, integer division by
// zero, stack overflow) of every thread: the first one is recorded and handed to on_fault, later ones
// take their default course. Call once, from the thread that runs the capture (on POSIX the alternate
// signal stack is set up for that thread only).
void InstallFaultHook(FaultFunc on_fault);

}  // namespace velmor::stuckframe
