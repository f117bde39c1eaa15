#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "internal/filepath/filepath.h"
#include "internal/platform/process/process.h"

namespace velmor::process {

namespace {

// The harness's threads sleep, write a marker and end the process: a small stack is plenty. The default
// is the stack limit, often 8 MiB of address space, which an address-space limit may not grant.
constexpr std::size_t kThreadStack = 256 << 10;
// Longer working directories exist, but then a caller simply goes on without one.
constexpr std::size_t kMaxWorkingDirBytes = 4096;

void* RunTask(void* arg) {
  const std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(arg));
  (*task)();
  return nullptr;
}

}  // namespace

std::uint32_t CurrentId() { return static_cast<std::uint32_t>(::getpid()); }

std::string WorkingDirectory() {
  char cwd[kMaxWorkingDirBytes];
  if (getcwd(cwd, sizeof cwd) == nullptr) return {};
  return cwd;
}

std::optional<std::string> AbsolutePath(std::string_view path) {
  // A NUL would cut the name short at a later system call and make it name another file.
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (filepath::IsAbs(path, filepath::Os::kPosix)) return filepath::Clean(path, filepath::Os::kPosix);
  const std::string cwd = WorkingDirectory();
  if (cwd.empty()) return std::nullopt;
  return filepath::Join(cwd, path, filepath::Os::kPosix);
}

std::string GetEnv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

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

errors::Result<std::size_t> ReadStdin(std::span<char> buf) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) {
      const int code = errno;
      return errors::Fail(errors::Error::FromOs(code, std::strerror(code)).Wrap("process: read standard input"));
    }
  }
}

bool StdinIsTerminal() {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

// Text and binary are the same here.
void WriteBinary(std::FILE*) {}

// Nothing here shows one.
void SilenceFailureDialogs() {}

}  // namespace velmor::process
