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
#include "internal/spool/writer.h"

namespace velmor::harness {

// Writes one diagnostic line; failures to write are ignored.
using ErrWriter = std::function<void(std::string_view line)>;
// Ends the process with the status given; never returns in production.
using ExitFunc = std::function<void(int status)>;

struct Wired {
  std::unique_ptr<spool::Writer> writer;  // null when the home is unusable
  hook::Gate gate;                        // closed when the home is unusable
};

// The spool writer (deadline 500 ms from now, spool-full ceiling of 600 s) and the capture gate
// for the home's run directory.
[[nodiscard]] Wired Wiring(std::string_view home);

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

  void Run(const std::string& tool, const std::string& event, const hook::Reader& stdin_reader,
           const ErrWriter& err) const;
};

// Starts the watchdog: after timeout, runs on_timeout (if any) on a task of its own for at most grace,
// then calls exit(0). The returned operation cancels a watchdog that has not fired.
[[nodiscard]] std::function<void()> armSelfKill(std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace,
                                                std::function<void()> on_timeout, ExitFunc exit);

// Records an unexpected failure that left the capture: one line on err, then on_failure (if any).
void dropPanic(const std::exception_ptr& failure, const std::function<void(spool::PanicRecord)>& on_failure,
               std::string_view producer, const ErrWriter& err);

// The working directory in UTF-8; empty when it cannot be determined.
[[nodiscard]] std::string WorkingDirectory();

}  // namespace velmor::harness
