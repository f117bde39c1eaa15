#include "internal/harness/harness.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <exception>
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
// How often the spool is swept for what killed captures staged: a listing of the whole spool is not for
// every capture.
constexpr std::chrono::seconds kStaleSweepEvery{60};

// What the fault hook needs; a hardware fault arrives through a plain function, so the capture in
// progress is reachable only from here. Set while the capture runs; any thread may fail.
struct FaultContext {
  std::function<void(spool::PanicRecord)> on_failure;
  std::string producer;
  ErrWriter err;
  ExitFunc exit;
};
std::atomic<FaultContext*> g_fault_context{nullptr};

// One line on err, then on_failure (if any), which may fail in any way.
void ReportPanic(const std::string& at, std::string type, const std::function<void(spool::PanicRecord)>& on_failure,
                 std::string_view producer, const ErrWriter& err) {
  err(std::string(producer) + " hooks capture: dropped event: panic at " + at + "\n");
  if (!on_failure) return;
  try {
    on_failure(spool::PanicRecord{.panic_at = at, .panic_type = std::move(type)});
  } catch (...) {
  }
}

void OnFault(const char* fault) {
  FaultContext* c = g_fault_context.load();
  if (c == nullptr) return;
  ReportPanic(stuckframe::Panicked(), fault, c->on_failure, c->producer, c->err);
  c->exit(0);
}

// A failure nothing caught: the capture in progress, if any, gets its marker once; then status 0.
[[noreturn]] void LastResort(const char* what) {
  static std::atomic<bool> entered{false};
  FaultContext* c = g_fault_context.load();
  if (c != nullptr && !entered.exchange(true)) {
    // Without unwinding (a throw out of noexcept, a plain terminate) no frame was recorded.
    std::string at = stuckframe::Panicked();
    if (at.empty()) at = hook::StuckCapture().frame;
    std::string type = hook::PanicType(std::current_exception());
    if (type.empty()) type = what;
    ReportPanic(at, std::move(type), c->on_failure, c->producer, c->err);
    c->exit(0);
  }
  std::_Exit(0);
}

void OnTerminate() { LastResort("std::terminate"); }
extern "C" void OnAbort(int) { LastResort("SIGABRT"); }

// The watchdog's course; stop and the watchdog's firing race for kArmed. A mutex, not an atomic wait:
// the Windows build's atomic wait (g++ 12, no futex) was seen to sleep through its wake-up.
struct Watch {
  enum Stage { kArmed, kStopped, kFiring, kFired };
  std::mutex mu;
  std::condition_variable settled;
  Stage stage = kArmed;
  std::chrono::steady_clock::time_point grace_ends;  // set with kFiring, fixed after
  std::once_flag exiting;                            // whoever ends the process first

  // True when this call moved the stage from kArmed.
  bool LeaveArmed(Stage to, std::chrono::steady_clock::time_point ends = {}) {
    const std::lock_guard lock(mu);
    if (stage != kArmed) return false;
    stage = to;
    grace_ends = ends;
    return true;
  }
  void Settle() {
    {
      const std::lock_guard lock(mu);
      stage = kFired;
    }
    settled.notify_all();
  }
  // False when the recorder has not settled by until.
  bool AwaitSettled(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu);
    return settled.wait_until(lock, until, [&] { return stage != kFiring; });
  }
};

// libstdc++ sleeps once for a steady clock's time point, and the Windows build's sleep, whole
// milliseconds under Wine, can end a little before it: the watchdog would fire before its time.
void SleepUntil(std::chrono::steady_clock::time_point t) {
  for (auto now = std::chrono::steady_clock::now(); now < t; now = std::chrono::steady_clock::now()) {
    std::this_thread::sleep_for(t - now);
  }
}

void Fire(const std::shared_ptr<Watch>& watch, const std::function<void()>& on_timeout, const ExitFunc& exit,
          const TaskStarter& start) {
  if (!on_timeout) {
    watch->Settle();
    exit(0);
    return;
  }
  // The recorder may block or fail, so a further task keeps the grace. The recorder itself runs on
  // this thread, already awake: a new thread on a loaded machine waits a whole scheduling round,
  // which can be half the grace, before it runs at all.
  if (!start([watch, exit] {
        SleepUntil(watch->grace_ends);
        std::call_once(watch->exiting, exit, 0);
      })) {
    // Without the grace task a blocked recorder would hold the process: no marker then.
    watch->Settle();
    exit(0);
    return;
  }
  try {
    on_timeout();
  } catch (...) {
  }
  watch->Settle();
  std::call_once(watch->exiting, exit, 0);
}

std::function<void()> TimeoutRecorder(spool::Writer& recorder, const hook::Event& ev) {
  return [&recorder, ev] {
    const stuckframe::Stuck stuck = hook::StuckCapture();
    recorder.MarkTimeout(
        spool::TimeoutRecord{.tool = ev.tool, .event = ev.name, .stuck_at = stuck.frame, .wait = stuck.wait});
  };
}

std::function<void(spool::PanicRecord)> PanicRecorder(spool::Writer& recorder, const hook::Event& ev) {
  return [&recorder, ev](spool::PanicRecord record) {
    record.tool = ev.tool;
    record.event = ev.name;
    recorder.MarkPanic(record);
  };
}

void RunCapture(const hook::Event& ev, const hook::Reader& stdin_reader, std::size_t limit, spool::Writer& writer,
                const std::string& cwd, const hook::Collaborators& with, const ErrWriter& err) {
  VELMOR_FRAME("internal/harness.runCapture");
  // An event given up to the watchdog's or a panic's marker has that marker as its report.
  const errors::Status s = hook::Run(ev, stdin_reader, limit, writer, cwd, with);
  if (!s && !spool::IsEnding(s.error())) {
    err(ev.producer + " hooks capture: dropped event: " + s.error().Message() + "\n");
  }
}

}  // namespace

WriterAndGate WriterAndGateFor(std::string_view home) {
  errors::Result<runspace::Layout> layout = runspace::Layout::Create(home);
  if (!layout) return {};
  auto writer = std::make_unique<spool::Writer>(layout->SpoolDir().Path(), spool::DefaultCollaborators());
  writer->WithDeadline(spool::Clock::now() + kWriterBudget);
  writer->WithCeiling(layout->SpoolFullMarker().Path(), layout->SpoolRefusals(), kSpoolFullGrace);
  writer->WithStaleSweep(layout->SpoolSwept(), kStaleSweepEvery);
  hook::Gate gate{.privacy = layout->PrivacyMarker().Path(),
                  .run_mode = layout->RunModeMarker().Path(),
                  .heartbeat = layout->Heartbeat().Path(),
                  .max_age = kHeartbeatMaxAge};
  return WriterAndGate{std::move(writer), std::move(gate)};
}

std::function<void()> ArmSelfKill(std::chrono::nanoseconds timeout, std::chrono::nanoseconds grace,
                                  std::function<void()> on_timeout, ExitFunc exit, const TaskStarter& start) {
  // Stopping an armed watchdog only sets the stage: waking it would make it run (and allocate) on
  // another CPU just as the process exits, which costs the hook more than the sleep it saves. The
  // process exits right after stopping; elsewhere the watchdog finds the stage when its time is up.
  // The deadline counts from now: a thread that starts late (a loaded machine, Wine) fires no later.
  auto watch = std::make_shared<Watch>();
  const auto fires_at = std::chrono::steady_clock::now() + timeout;
  const bool started = start([watch, fires_at, grace, on_timeout = std::move(on_timeout), exit, start] {
    SleepUntil(fires_at);
    if (watch->LeaveArmed(Watch::kFiring, std::chrono::steady_clock::now() + grace)) {
      Fire(watch, on_timeout, exit, start);
    }
  });
  // No thread: the capture goes on unwatched, which loses nothing unless it stalls.
  if (!started) return [] {};
  return [watch, grace, exit = std::move(exit)] {
    if (watch->LeaveArmed(Watch::kStopped)) return;
    // A recorder under way uses what its caller owns, which goes once this returns. Past its grace
    // the process ends instead, as the grace task would: a wake-up lost or late holds nothing.
    if (watch->AwaitSettled(watch->grace_ends)) return;
    std::call_once(watch->exiting, exit, 0);
    // Only an exit that returns (a test's) comes here, and the recorder must still finish first.
    while (!watch->AwaitSettled(std::chrono::steady_clock::now() + grace)) {
    }
  };
}

void DropPanic(const std::exception_ptr& failure, const std::function<void(spool::PanicRecord)>& on_failure,
               std::string_view producer, const ErrWriter& err) {
  ReportPanic(stuckframe::Panicked(), hook::PanicType(failure), on_failure, producer, err);
}

void GuardProcess() {
  std::set_terminate(OnTerminate);
  std::signal(SIGABRT, OnAbort);
  process::SilenceFailureDialogs();
}

void Capture::Run(const std::string& tool, const std::string& event, const hook::Reader& stdin_reader,
                  const ErrWriter& err) const {
  if (writer == nullptr) return;
  const stuckframe::Registration registration(true);
  VELMOR_FRAME("internal/harness.Capture.Run");
  const hook::Event ev{.tool = tool, .name = event, .producer = producer};
  // The gate reads marker files, which can stall like any read, so the watchdog covers it. Capturing
  // is mostly off, and then the gate is all there is: an armed watchdog is stopped by a store, and
  // its thread's start costs a few per cent of the whole call (measured).
  const std::function<void()> stop = ArmSelfKill(timeout, grace, TimeoutRecorder(*writer, ev), exit, start);
  bool open = false;
  {
    VELMOR_WAIT(stuckframe::Wait::kSyscall);
    open = gate.Open();
  }
  if (!open) {
    stop();
    return;
  }
  const std::function<void(spool::PanicRecord)> on_failure = PanicRecorder(*writer, ev);

  static FaultContext fault_context;
  fault_context = FaultContext{on_failure, producer, err, exit};
  g_fault_context = &fault_context;
  stuckframe::InstallFaultHook(OnFault);

  try {
    RunCapture(ev, stdin_reader, hook::MaxEventFor(tool, event), *writer, process::WorkingDirectory(), with, err);
  } catch (...) {
    DropPanic(std::current_exception(), on_failure, producer, err);
  }
  stop();
  // The writer goes with the caller: a late failure must not reach it.
  g_fault_context = nullptr;
}

}  // namespace velmor::harness
