#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "internal/harness/harness.h"
#include "internal/harness/harness_internal.h"

namespace velmor::harness {

namespace {

// The harness's threads sleep, write a marker and end the process: a small stack is plenty. The default
// is the stack limit, often 8 MiB of address space, which an address-space limit may not grant.
constexpr std::size_t kThreadStack = 256 << 10;

void* RunTask(void* arg) {
  const std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return nullptr;
}

}  // namespace

bool StartThread(std::function<void()> task) {
  std::unique_ptr<std::function<void()>> owned;
  try {
    owned = std::make_unique<std::function<void()>>(std::move(task));
  } catch (...) {
    return false;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  // A process or memory limit refuses the thread: the caller goes on without it.
  const bool started = pthread_create(&thread, &attr, RunTask, owned.get()) == 0;
  pthread_attr_destroy(&attr);
  if (started) static_cast<void>(owned.release());  // the thread frees it
  return started;
}

// Nothing here shows one.
void SilenceFailureDialogs() {}

std::string WorkingDirectory() {
  // Longer paths exist, but then the capture simply goes on without a working directory.
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

}  // namespace velmor::harness
