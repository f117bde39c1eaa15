#include <windows.h>

#include <atomic>

#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/platform/stuckframe/stuckframe_internal.h"

namespace velmor::stuckframe {
namespace {

// Hardware faults only: C++ exceptions and debugger notices also pass through a vectored handler.
constexpr struct {
  DWORD code;
  const char* name;
} kFaults[] = {
    {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION"},
    {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW"},
    {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW"},
};

// Stack kept back for the hook after the thread's own stack overflowed.
constexpr ULONG kStackGuaranteeBytes = 64 * 1024;

std::atomic<FaultFunc> g_on_fault{nullptr};

const char* FaultName(DWORD code) {
  for (const auto& fault : kFaults) {
    if (fault.code == code) return fault.name;
  }
  return nullptr;
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const char* name = FaultName(info->ExceptionRecord->ExceptionCode);
  if (name == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  // Taken once: a fault inside the hook itself, or on another thread meanwhile, must not re-enter it.
  if (const FaultFunc hook = g_on_fault.exchange(nullptr)) {
    RecordFault();
    hook(name);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallFaultHook(FaultFunc on_fault) {
  g_on_fault.store(on_fault);
  ULONG guarantee = kStackGuaranteeBytes;
  // Best effort: without it the hook may not get to run after a stack overflow.
  SetThreadStackGuarantee(&guarantee);
  // First in line, so that no frame handler can swallow the fault before it is recorded.
  AddVectoredExceptionHandler(1, OnException);
}

}  // namespace velmor::stuckframe
