// The capture harness: wires the spool writer and the capture gate from the home directory, keeps
// the capture within its watchdog, intercepts unexpected failures, and leaves a trace (a drop
// marker, one line on standard error) for every lost event. The process always exits 0.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/hook/hook.h"
#include "internal/platform/process/process.h"
#include "internal/spool/writer.h"

namespace velmor::harness {

// Writes one diagnostic line; failures to write are ignored.
using ErrWriter = std::function<void(std::string_view line)>;
// Ends the process with the status given; never returns in production.
using ExitFunc = std::function<void(int status)>;
// Runs task on a thread of its own; false when no thread could be made, and task is not run.
using TaskStarter = std::function<bool(std::function<void()> task)>;

// Keeps the process's last resorts to status 0: std::terminate and abort leave the capture in
// progress a panic marker (best effort) and end the process with 0; on Windows no error dialog is shown.
// Call once, first thing.
void GuardProcess();

struct WriterAndGate {
  std::unique_ptr<spool::Writer> writer;  // null when the home is unusable
  hook::Gate gate;                        // closed when the home is unusable
};

// The spool writer (deadline 500 ms from now, spool-full ceiling of 600 s) and the capture gate
// for the home's run directory.
[[nodiscard]] WriterAndGate WriterAndGateFor(std::string_view home);

// The harness for one call. Without a writer or with the gate closed nothing is read or captured.
struct Capture {
  std::string producer;
  spool::Writer* writer = nullptr;
  hook::Gate gate;
  hook::Collaborators with;
  std::chrono::milliseconds timeout{1000};
  // How long the watchdog waits for the timeout marker before ending the process.
  std::chrono::milliseconds grace{100};
  ExitFunc exit;  // the watchdog's way out
  TaskStarter start = process::StartThread;

  void Run(const std::string& tool, const std::string& event, const hook::Reader& stdin_reader,
           const ErrWriter& err) const;
};

// Starts the watchdog: timeout after this call, however late its thread starts, runs on_timeout (if
// any) on a task of its own for at most grace, then calls exit(0). The returned operation cancels a
// watchdog that has not fired, and waits for an on_timeout already running to return, so that what
// on_timeout uses may go once it returns; for one still running when the grace ends it calls exit(0),
// once with the grace task. Without a task there is no watchdog: nothing fires.
[[nodiscard]] std::function<void()> ArmSelfKill(std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace,
                                                std::function<void()> on_timeout, ExitFunc exit,
                                                const TaskStarter& start = process::StartThread);

// Records an unexpected failure that left the capture: one line on err, then on_failure (if any).
void DropPanic(const std::exception_ptr& failure, const std::function<void(spool::PanicRecord)>& on_failure,
               std::string_view producer, const ErrWriter& err);

}  // namespace velmor::harness
