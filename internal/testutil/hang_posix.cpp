#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "internal/testutil/hang_internal.h"

namespace velmor::testutil {

namespace {

// Asks one thread at a time for its stack; the thread answers from its signal handler.
std::atomic<bool> g_answered{false};

int StackSignal() { return SIGRTMIN; }

void WriteTid(const char* prefix, long tid) {
  char buf[24];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + tid % 10);
    tid /= 10;
  } while (tid > 0);
  WriteErr(prefix);
  WriteErr(std::string_view(p, static_cast<std::size_t>(buf + sizeof buf - p)));
  WriteErr(":\n");
}

void WriteOwnStack() {
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
}

extern "C" void OnStackRequest(int) {
  WriteTid("thread ", syscall(SYS_gettid));
  WriteOwnStack();
  g_answered = true;
}

extern "C" void OnDeadline(int) { ReportHang(); }

// Each entry of /proc/self/task, read with system calls only: the report runs in a signal handler.
template <typename Visit>
void EachThread(Visit visit) {
  struct Dirent64 {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  const int dir = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (long n; (n = syscall(SYS_getdents64, dir, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const Dirent64*>(buf + at);
      at += entry->reclen;
      long tid = 0;
      for (const char* c = entry->name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (tid != 0) visit(tid);
    }
  }
  close(dir);
}

void Install() {
  struct sigaction on_request {};
  on_request.sa_handler = OnStackRequest;
  on_request.sa_flags = SA_RESTART;
  sigaction(StackSignal(), &on_request, nullptr);
  struct sigaction on_deadline {};
  on_deadline.sa_handler = OnDeadline;
  sigaction(SIGALRM, &on_deadline, nullptr);
  // The first backtrace loads the unwinder, which a signal handler must not do.
  void* frame[1];
  backtrace(frame, 1);
}

}  // namespace

void WriteErr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void SetHangTimer(std::chrono::seconds limit) {
  // alarm, not a thread: death tests fork, and a forked child inherits no pending alarm.
  static const bool kInstalled = (Install(), true);
  (void)kInstalled;
  alarm(static_cast<unsigned>(limit.count()));
}

void WriteThreads() {
  const long self = syscall(SYS_gettid);
  WriteTid("thread (the one reporting) ", self);
  WriteOwnStack();
  EachThread([self](long tid) {
    if (tid == self) return;
    g_answered = false;
    if (syscall(SYS_tgkill, getpid(), tid, StackSignal()) != 0) return;
    // A thread that cannot take the signal within a second is named without its stack.
    for (int i = 0; i < 100 && !g_answered; ++i) {
      const timespec tick{0, 10'000'000};
      nanosleep(&tick, nullptr);
    }
    if (!g_answered) WriteTid("thread gave no stack ", tid);
  });
}

void EndProcess(int status) { _exit(status); }

}  // namespace velmor::testutil
