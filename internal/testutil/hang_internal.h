// The platform's part of the hang deadline.
#pragma once

#include <chrono>
#include <string_view>

namespace velmor::testutil {

// Writes text to standard error without the C library's buffers or locks: a hung thread may hold them.
void WriteErr(std::string_view text);
// Arms, or with a zero limit cancels, the one deadline; at expiry the platform calls ReportHang.
void SetHangTimer(std::chrono::seconds limit);
// Writes each thread of the process other than the caller, with its stack as far as it can be read.
void WriteThreads();
// Ends the process at once with status, running nothing of its own: a hung thread may hold the locks
// that an orderly exit takes.
[[noreturn]] void EndProcess(int status);
// The report: the test's name, the threads, then the end of the process. Async-signal-safe.
[[noreturn]] void ReportHang();

}  // namespace velmor::testutil
