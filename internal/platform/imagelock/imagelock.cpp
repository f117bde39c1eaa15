/*
 * Polls a file until it can be written or a time limit passes. Clock, sleep, lock test and own
 * path come through a Waiter. Link resolution does not, so it reads the real file system even
 * under a fake one.
 */
#include "internal/platform/imagelock/imagelock.h"

#include <thread>

#include "internal/filepath/filepath.h"
#include "internal/platform/imagelock/imagelock_internal.h"
#include "internal/unicase/unicase.h"

namespace velmor::imagelock {

Waiter SystemWaiter() {
  return Waiter{
      .executable = ExecutablePath,
      .unlocked = ImageUnlocked,
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
  };
}

bool IsOwnExecutable(const std::string& path, const std::optional<std::string>& exe) {
  if (!exe) return false;
  return unicase::EqualFold(filepath::Clean(ResolveLinks(path)), filepath::Clean(ResolveLinks(*exe)));
}

void WaitUnlocked(const std::string& path, const Waiter& waiter) {
  // The service's own updater may run this from the installed path; waiting for itself would only
  // burn the whole limit.
  if (path.empty() || IsOwnExecutable(path, waiter.executable())) return;
  const auto deadline = waiter.now() + kWaitLimit;
  for (;;) {
    if (waiter.unlocked(path)) return;
    // Strict, so with exact 100 ms sleeps the pass at 20.0 s still sleeps and the one at 20.1 s
    // gives up, after 201 sleeps.
    if (waiter.now() > deadline) return;
    waiter.sleep(kWaitPoll);
  }
}

void WaitUnlocked(const std::string& path) { WaitUnlocked(path, SystemWaiter()); }

}  // namespace velmor::imagelock
