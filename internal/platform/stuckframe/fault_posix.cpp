#include <signal.h>

#include <atomic>
#include <cstddef>

#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/platform/stuckframe/stuckframe_internal.h"

namespace velmor::stuckframe {
namespace {

constexpr struct {
  int signal;
  const char* name;
} kFaults[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGILL, "SIGILL"}, {SIGFPE, "SIGFPE"}};

// Room for the hook to encode and write its marker after the thread's own stack overflowed.
constexpr std::size_t kAltStackBytes = 256 * 1024;

std::atomic<FaultFunc> g_on_fault{nullptr};

const char* FaultName(int signal) {
  for (const auto& fault : kFaults) {
    if (fault.signal == signal) return fault.name;
  }
  return "signal";
}

void OnFault(int signal) {
  // Taken once: a fault inside the hook itself, or on another thread meanwhile, must not re-enter it.
  if (const FaultFunc hook = g_on_fault.exchange(nullptr)) {
    RecordFault();
    hook(FaultName(signal));
  }
  // SA_RESETHAND has restored the default action: the faulting instruction runs again and the
  // process ends as it would have without the hook.
}

}  // namespace

void InstallFaultHook(FaultFunc on_fault) {
  g_on_fault.store(on_fault);
  alignas(16) static char alt_stack[kAltStackBytes];
  stack_t stack{};
  stack.ss_sp = alt_stack;
  stack.ss_size = sizeof alt_stack;
  // Without it a stack overflow kills the process before the hook can run; the hook still runs
  // (on the thread's stack) if this fails.
  sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = OnFault;
  sigemptyset(&action.sa_mask);
  for (const auto& fault : kFaults) sigaddset(&action.sa_mask, fault.signal);
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (const auto& fault : kFaults) sigaction(fault.signal, &action, nullptr);
}

}  // namespace velmor::stuckframe
