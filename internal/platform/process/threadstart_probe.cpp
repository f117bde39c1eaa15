// Measures how late a new thread's body runs: starts and joins threads again and again, each way the
// platform offers, optionally while another thread churns handles or starts child processes, and
// reports per way the starts, the bodies not running within 5 s, and the longest start-to-run delay.
// A body still not running after a minute counts as lost and is left behind.
//   threadstart_probe STARTS [none|handles|children] [detached]
#ifdef _WIN32
#include <windows.h>
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kLate{5};
constexpr std::chrono::seconds kLost{60};

// One start. Never freed: a body that runs late, or a detached thread still ending, may use it.
struct Start {
  Clock::time_point made;
  std::atomic<Clock::rep> ran{0};
  std::mutex mu;
  std::condition_variable cv;
  bool signalled = false;
#ifdef _WIN32
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Start() { CloseHandle(event); }
#endif

  void Body() {
    ran = Clock::now().time_since_epoch().count();
#ifdef _WIN32
    SetEvent(event);
#else
    {
      const std::lock_guard lock(mu);
      signalled = true;
    }
    cv.notify_one();
#endif
  }
  // False when the body has not signalled within limit.
  bool Wait(Clock::duration limit) {
#ifdef _WIN32
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return WaitForSingleObject(event, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
#else
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return signalled; });
#endif
  }
};

// Starts s's body on a new thread; gives a join that waits for it, or nothing when no thread was made.
using Way = std::function<std::function<void()>(Start& s)>;

struct Tally {
  long starts = 0, failed = 0, late = 0, lost = 0, wake_lost = 0;
  Clock::duration max{};
};

void Measure(const char* name, const Way& way, long starts, const char* churn, bool detach) {
  Tally t;
  for (long i = 0; i < starts; ++i) {
    auto* s = new Start;
    s->made = Clock::now();
    const std::function<void()> join = way(*s);
    if (!join) {
      ++t.failed;
      continue;
    }
    ++t.starts;
    bool signalled = s->Wait(kLate);
    if (!signalled) {
      ++t.late;
      signalled = s->Wait(kLost - kLate);
    }
    const Clock::rep ran = s->ran.load();
    if (ran == 0) {
      ++t.lost;
      std::fprintf(stderr, "%s: start %ld never ran\n", name, i);
      continue;
    }
    // A body that ran without its wake-up arriving.
    if (!signalled) ++t.wake_lost;
    t.max = std::max(t.max, Clock::time_point(Clock::duration(ran)) - s->made);
    join();
  }
  std::printf("%-14s %s churn=%-9s starts=%ld failed=%ld not-run-in-5s=%ld lost=%ld wake-lost=%ld max-delay-ms=%.1f\n",
              name, detach ? "detached" : "joined  ", churn, t.starts, t.failed, t.late, t.lost, t.wake_lost,
              std::chrono::duration<double, std::milli>(t.max).count());
  std::fflush(stdout);
}

Way StdThread() {
  return [](Start& s) -> std::function<void()> {
    auto* t = new std::thread([&s] { s.Body(); });
    return [t] {
      t->join();
      delete t;
    };
  };
}

// Detached, as the harness starts its threads: the last one may still be ending as the next starts.
// Its start record is never freed, since the thread may still use it.
Way Detached(Way way) {
  return [way = std::move(way)](Start& s) -> std::function<void()> {
    if (!way(s)) return nullptr;
    return [] {};
  };
}

#ifdef _WIN32

constexpr SIZE_T kStack = 64 << 10;

DWORD WINAPI RunWin(void* arg) {
  static_cast<Start*>(arg)->Body();
  return 0;
}
unsigned __stdcall RunCrt(void* arg) {
  static_cast<Start*>(arg)->Body();
  return 0;
}
std::function<void()> JoinHandle(HANDLE h) {
  if (h == nullptr) return nullptr;
  return [h] {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  };
}

// Handles made and closed as GoogleTest's death tests and a reader of standard input do.
void ChurnHandles(const std::atomic<bool>& stop) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  while (!stop) {
    HANDLE r = nullptr, w = nullptr;
    if (CreatePipe(&r, &w, &inherit, 0)) {
      DWORD n = 0;
      char c = 'x';
      WriteFile(w, &c, 1, &n, nullptr);
      CloseHandle(w);
      ReadFile(r, &c, 1, &n, nullptr);
      CloseHandle(r);
    }
    if (HANDLE e = CreateEventW(&inherit, TRUE, FALSE, nullptr)) CloseHandle(e);
    HANDLE dup = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &dup, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      CloseHandle(dup);
    }
  }
}

// Children started as GoogleTest starts a death test: this program again, inheriting handles.
void ChurnChildren(const std::atomic<bool>& stop) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = std::wstring(L"\"") + self + L"\" child";
  while (!stop) {
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring cmd = line;
    if (!CreateProcessW(self, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) continue;
    WaitForSingleObject(pi.hProcess, 60000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

void MeasureAll(long starts, const char* churn, bool detach) {
  const Way ways[] = {
      StdThread(),
      [](Start& s) { return JoinHandle(CreateThread(nullptr, kStack, RunWin, &s, 0, nullptr)); },
      [](Start& s) {
        return JoinHandle(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, kStack, RunCrt, &s, 0, nullptr)));
      },
  };
  const char* names[] = {"std::thread", "CreateThread", "_beginthreadex"};
  for (int i = 0; i < 3; ++i) Measure(names[i], detach ? Detached(ways[i]) : ways[i], starts, churn, detach);
}

#else

void ChurnHandles(const std::atomic<bool>& stop) {
  while (!stop) {
    int fds[2];
    if (pipe(fds) != 0) continue;
    char c = 'x';
    (void)!write(fds[1], &c, 1);
    close(fds[1]);
    (void)!read(fds[0], &c, 1);
    close(fds[0]);
  }
}

void ChurnChildren(const std::atomic<bool>& stop) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = '\0';
  char child[] = "child";
  char* argv[] = {self, child, nullptr};
  while (!stop) {
    pid_t pid;
    if (posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) continue;
    int status;
    waitpid(pid, &status, 0);
  }
}

void MeasureAll(long starts, const char* churn, bool detach) {
  Measure("std::thread", detach ? Detached(StdThread()) : StdThread(), starts, churn, detach);
}

#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "child") == 0) return 0;
  const long starts = argc > 1 ? std::atol(argv[1]) : 0;
  const std::string churn = argc > 2 ? argv[2] : "none";
  const bool detach = argc > 3 && std::strcmp(argv[3], "detached") == 0;
  if (starts <= 0 || (churn != "none" && churn != "handles" && churn != "children")) {
    std::fputs("usage: threadstart_probe STARTS [none|handles|children] [detached]\n", stderr);
    return 2;
  }
  std::atomic<bool> stop{false};
  std::thread churner;
  if (churn == "handles") churner = std::thread(ChurnHandles, std::cref(stop));
  if (churn == "children") churner = std::thread(ChurnChildren, std::cref(stop));
  MeasureAll(starts, churn.c_str(), detach);
  stop = true;
  if (churner.joinable()) churner.join();
  return 0;
}
