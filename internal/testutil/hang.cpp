/*
 * Holds the running test's name and limit, and when the platform's timer expires writes them with
 * the thread stacks to standard error and ends the process.
 */
#include "internal/testutil/hang.h"

#include <algorithm>
#include <atomic>

#include "internal/testutil/hang_internal.h"

namespace velmor::testutil {

namespace {

// Read by the report, which may run in a signal handler: plain storage, written only while disarmed.
char g_test[256];
std::atomic<long long> g_limit_seconds{0};

// Fills buf from its end backwards without allocating, so the view is valid only while buf lives;
// 120 yields "120", and the do-while makes 0 yield "0".
std::string_view Decimal(long long n, char (&buf)[24]) {
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0 && p > buf);
  return std::string_view(p, static_cast<std::size_t>(end - p));
}

}  // namespace

void ArmHangDeadline(std::string_view test, std::chrono::seconds limit) {
  SetHangTimer(std::chrono::seconds(0));
  const std::size_t n = std::min(test.size(), sizeof g_test - 1);
  std::copy_n(test.data(), n, g_test);
  g_test[n] = '\0';
  g_limit_seconds = limit.count();
  // Armed last, so that an expiry finds the new name and limit in place.
  SetHangTimer(limit);
}

void DisarmHangDeadline() { SetHangTimer(std::chrono::seconds(0)); }

void ReportHang() {
  char digits[24];
  WriteErr("\n*** hung: ");
  WriteErr(g_test);
  WriteErr(" still running after ");
  WriteErr(Decimal(g_limit_seconds.load(), digits));
  WriteErr(" s. Its process's threads:\n");
  WriteThreads();
  WriteErr("*** hung: ");
  WriteErr(g_test);
  WriteErr(": the process ends\n");
  EndProcess(kHungStatus);
}

}  // namespace velmor::testutil
