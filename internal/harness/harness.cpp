#include "internal/harness/harness.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "internal/hook/stuck.h"
#include "internal/platform/stuckframe/stuckframe.h"
#include "internal/runspace/runspace.h"
#include "internal/spool/writer.h"

namespace velmor::harness {

namespace {

constexpr std::chrono::milliseconds kWriterBudget{500};
constexpr std::chrono::seconds kSpoolFullGrace{600};
constexpr std::chrono::seconds kHeartbeatMaxAge{600};

// What the fault hook needs; a hardware fault arrives through a plain function, so the capture in
// progress is reachable only from here. Set once per process, before the capture starts.
struct FaultContext {
  std::function<void(spool::PanicRecord)> on_failure;
  std::string producer;
  ErrWriter err;
  ExitFunc exit;
};
FaultContext* g_fault_context = nullptr;

void onFault(const char* fault) {
  FaultContext* c = g_fault_context;
  if (c == nullptr) return;
  const std::string at = stuckframe::Panicked();
  c->err(c->producer + " hooks capture: dropped event: panic at " + at + "\n");
  if (c->on_failure) c->on_failure(spool::PanicRecord{.panic_at = at, .panic_type = fault});
  c->exit(0);
}

std::function<void()> timeoutRecorder(spool::Writer& recorder, const hook::Event& ev) {
  return [&recorder, ev] {
    const stuckframe::Stuck stuck = hook::StuckCapture();
    recorder.MarkTimeout(spool::TimeoutRecord{.tool = ev.tool, .event = ev.name, .stuck_at = stuck.frame,
                                              .wait = stuck.wait});
  };
}

std::function<void(spool::PanicRecord)> panicRecorder(spool::Writer& recorder, const hook::Event& ev) {
  return [&recorder, ev](spool::PanicRecord record) {
    record.tool = ev.tool;
    record.event = ev.name;
    recorder.MarkPanic(record);
  };
}

void runCapture(const hook::Event& ev, const hook::Reader& stdin_reader, std::size_t limit, spool::Writer& writer,
                const std::string& cwd, const hook::Collaborators& with, const ErrWriter& err) {
  VELMOR_FRAME("internal/harness.runCapture");
  if (const errors::Status s = hook::Run(ev, stdin_reader, limit, writer, cwd, with); !s) {
    err(ev.producer + " hooks capture: dropped event: " + s.error().message() + "\n");
  }
}

}  // namespace

Wired Wiring(std::string_view home) {
  errors::Result<runspace::Layout> layout = runspace::New(home);
  if (!layout) return {};
  auto writer = std::make_unique<spool::Writer>(layout->SpoolDir().Path(), spool::DefaultCollaborators());
  writer->WithDeadline(spool::Clock::now() + kWriterBudget);
  writer->WithCeiling(layout->SpoolFullMarker().Path(), layout->SpoolRefusals(), kSpoolFullGrace);
  hook::Gate gate{.privacy = layout->PrivacyMarker().Path(), .run_mode = layout->RunModeMarker().Path(),
                  .heartbeat = layout->Heartbeat().Path(), .max_age = kHeartbeatMaxAge};
  return Wired{std::move(writer), std::move(gate)};
}

std::function<void()> armSelfKill(std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace,
                                  std::function<void()> on_timeout, ExitFunc exit) {
  // Stopping only sets the flag: waking the watchdog would make it run (and allocate) on another CPU
  // just as the process exits, which costs the hook more than the sleep it saves. The process exits
  // right after stopping; elsewhere the watchdog finds the flag when its time is up.
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  std::thread([stopped, timeout, grace, on_timeout = std::move(on_timeout), exit = std::move(exit)] {
    std::this_thread::sleep_for(timeout);
    if (stopped->load()) return;
    if (!on_timeout) {
      exit(0);
      return;
    }
    // The recorder may block or fail, so a further task keeps the grace. The recorder itself runs on
    // this thread, already awake: a new thread on a loaded machine waits a whole scheduling round,
    // which can be half the grace, before it runs at all.
    auto exiting = std::make_shared<std::once_flag>();
    const auto end_at = std::chrono::steady_clock::now() + grace;
    try {
      std::thread([exiting, end_at, exit] {
        std::this_thread::sleep_until(end_at);
        std::call_once(*exiting, exit, 0);
      }).detach();
    } catch (...) {
      // Without the grace task a blocked recorder would hold the process: no marker then.
      exit(0);
      return;
    }
    try {
      on_timeout();
    } catch (...) {
    }
    std::call_once(*exiting, exit, 0);
  }).detach();
  return [stopped] { stopped->store(true); };
}

void dropPanic(const std::exception_ptr& failure, const std::function<void(spool::PanicRecord)>& on_failure,
               std::string_view producer, const ErrWriter& err) {
  const std::string at = stuckframe::Panicked();
  const std::string type = hook::PanicType(failure);
  err(std::string(producer) + " hooks capture: dropped event: panic at " + at + "\n");
  if (!on_failure) return;
  try {
    on_failure(spool::PanicRecord{.panic_at = at, .panic_type = type});
  } catch (...) {
  }
}

void Capture::Run(const std::string& tool, const std::string& event, const hook::Reader& stdin_reader,
                  const ErrWriter& err) const {
  // A closed gate is the common case (capturing off) and costs three status reads of marker files:
  // it is asked before the watchdog's thread is started, which would cost more than the rest.
  if (writer == nullptr || !gate.Open()) return;
  const stuckframe::Registration registration(true);
  const hook::Event ev{.tool = tool, .name = event, .producer = producer};
  const std::function<void()> stop = armSelfKill(timeout, grace, timeoutRecorder(*writer, ev), exit);
  const std::function<void(spool::PanicRecord)> on_failure = panicRecorder(*writer, ev);

  static FaultContext fault_context;
  fault_context = FaultContext{on_failure, producer, err, exit};
  g_fault_context = &fault_context;
  stuckframe::InstallFaultHook(onFault);

  try {
    runCapture(ev, stdin_reader, hook::MaxEventFor(tool, event), *writer, WorkingDirectory(), with, err);
  } catch (...) {
    dropPanic(std::current_exception(), on_failure, producer, err);
  }
  stop();
}

}  // namespace velmor::harness
