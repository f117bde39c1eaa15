#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdlib>

#include "internal/testutil/hang_internal.h"

namespace velmor::testutil {

namespace {

constexpr int kMaxFrames = 48;

std::string_view Hex(std::uint64_t n, char (&buf)[20]) {
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = "0123456789abcdef"[n & 0xf];
    n >>= 4;
  } while (n > 0);
  *--p = 'x';
  *--p = '0';
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

void WriteHex(std::string_view before, std::uint64_t n, std::string_view after) {
  char buf[20];
  WriteErr(before);
  WriteErr(Hex(n, buf));
  WriteErr(after);
}

// The deadline's timer, waited for by a Win32 thread of its own: the watch must not depend on the
// C runtime's threads and condition variables, whose wake-ups are what it watches for.
HANDLE g_timer = nullptr;

DWORD WINAPI Watch(void*) {
  for (;;) {
    if (WaitForSingleObject(g_timer, INFINITE) == WAIT_OBJECT_0) ReportHang();
  }
}

// The return addresses of a suspended thread, unwound through the images' unwind tables. Reads only
// the thread's stack, bounded by the committed region that holds its stack pointer.
int Unwind(CONTEXT ctx, DWORD64 (&pcs)[kMaxFrames]) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(reinterpret_cast<void*>(ctx.Rsp), &region, sizeof region) == 0) return 0;
  const DWORD64 stack_top = reinterpret_cast<DWORD64>(region.BaseAddress) + region.RegionSize;
  int n = 0;
  while (n < kMaxFrames && ctx.Rip != 0 && ctx.Rsp % 8 == 0 && ctx.Rsp + 8 <= stack_top) {
    pcs[n++] = ctx.Rip;
    DWORD64 image = 0;
    const PRUNTIME_FUNCTION fn = RtlLookupFunctionEntry(ctx.Rip, &image, nullptr);
    if (fn == nullptr) {
      // A leaf function: the return address is on top of the stack.
      ctx.Rip = *reinterpret_cast<const DWORD64*>(ctx.Rsp);
      ctx.Rsp += 8;
      continue;
    }
    void* handler_data = nullptr;
    DWORD64 frame = 0;
    const DWORD64 rsp = ctx.Rsp;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image, ctx.Rip, fn, &ctx, &handler_data, &frame, nullptr);
    if (ctx.Rsp <= rsp) break;
  }
  return n;
}

// Addresses in the test binary are given as the linker placed them, for
// x86_64-w64-mingw32-addr2line -f -C -e <binary>; others as they are.
void WriteFrames(const DWORD64* pcs, int n) {
  const auto base = reinterpret_cast<DWORD64>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  const DWORD64 size = nt->OptionalHeader.SizeOfImage;
  const DWORD64 linked = nt->OptionalHeader.ImageBase;
  for (int i = 0; i < n; ++i) {
    if (pcs[i] >= base && pcs[i] < base + size) {
      WriteHex("  ", pcs[i] - base + linked, " (test binary)\n");
    } else {
      WriteHex("  ", pcs[i], "\n");
    }
  }
}

}  // namespace

void WriteErr(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  while (!text.empty()) {
    DWORD n = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) || n == 0) return;
    text.remove_prefix(n);
  }
}

void SetHangTimer(std::chrono::seconds limit) {
  if (g_timer == nullptr) {
    g_timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (g_timer == nullptr) return;
    const HANDLE thread = CreateThread(nullptr, 0, Watch, nullptr, 0, nullptr);
    if (thread == nullptr) return;
    CloseHandle(thread);
  }
  if (limit.count() == 0) {
    CancelWaitableTimer(g_timer);
    return;
  }
  // Negative: relative, in units of 100 ns.
  LARGE_INTEGER due;
  due.QuadPart = -limit.count() * 10'000'000;
  SetWaitableTimer(g_timer, &due, 0, nullptr, nullptr, FALSE);
}

void WriteThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
    WriteHex("thread ", entry.th32ThreadID, ":\n");
    const HANDLE thread =
        OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    // Unwound while suspended, so that the stack holds still; nothing here takes a lock the thread
    // could hold.
    DWORD64 pcs[kMaxFrames];
    int n = 0;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
      CONTEXT ctx{};
      ctx.ContextFlags = CONTEXT_FULL;
      if (GetThreadContext(thread, &ctx)) n = Unwind(ctx, pcs);
      ResumeThread(thread);
    }
    CloseHandle(thread);
    WriteFrames(pcs, n);
  }
  CloseHandle(snapshot);
}

void EndProcess(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  std::_Exit(status);
}

}  // namespace velmor::testutil
