/*
 * Turns the argument list into one of four actions: a bare call, a capture, the version line or a
 * platform command. Run tests the shapes in that order and ends at the usage text with status 1.
 * Bare calls and captures give 0 once they return, and neither passes a result up to Run.
 */
#include "cmd/velmor-capture/run.h"

#include <string>

#include "internal/appinfo/appinfo.h"
#include "internal/platform/imagelock/imagelock.h"
#include "internal/runspace/runspace.h"

namespace velmor::capture {
namespace {

// A missing argument reads as empty, so "hooks capture" without a tool or event still goes through
// Capture instead of ending at the usage text.
std::string_view ArgAt(std::span<const std::string_view> args, std::size_t i) {
  return i < args.size() ? args[i] : std::string_view();
}

void Usage(const harness::ErrWriter& w) {
  w("usage: " + appinfo::CaptureBinaryName() + " hooks capture <tool> <event> | version\n");
}

void Bare(const Streams& s) {
  // The terminal test comes first, so at a prompt the usage appears at once, without entering
  // Drain's wait.
  if (s.is_terminal() || !harness::Drain(s.stdin_reader, appinfo::kDrainWindow)) Usage(s.err);
}

void Capture(std::span<const std::string_view> args, const Streams& s) {
  // Must outlive c.Run below: the capture gets only the raw pointer taken from wired.writer.
  const harness::WriterAndGate wired = harness::WriterAndGateFor(runspace::Home());
  const harness::Capture c{.producer = appinfo::CaptureBinaryName(),
                           .writer = wired.writer.get(),
                           .gate = wired.gate,
                           .with = {.user_home = runspace::UserProfileDir()},
                           .timeout = std::chrono::seconds(1),
                           .exit = s.exit};
  c.Run(std::string(ArgAt(args, 2)), std::string(ArgAt(args, 3)), s.stdin_reader, s.err);
}

}  // namespace

PlatformResult RunPlatform(std::span<const std::string_view> args) {
  if (args.size() == 2 && args[0] == "service" && args[1] == "wait-exit") {
    imagelock::WaitUnlocked(appinfo::SystemBinaryPathFor(filepath::NativeOs()));
    return {0, true};
  }
  return {};
}

int Run(std::span<const std::string_view> args, const Streams& s) {
  if (args.empty()) {
    Bare(s);
    return 0;
  }
  if (args.size() >= 2 && args[0] == "hooks" && args[1] == "capture") {
    Capture(args, s);
    return 0;
  }
  if (args.size() == 1 && args[0] == "version") {
    s.out(std::string(appinfo::kProductWord) + " " + appinfo::VersionString(appinfo::kBaseVersion) + "\n");
    return 0;
  }
  if (const PlatformResult r = RunPlatform(args); r.handled) return r.status;
  Usage(s.err);
  return 1;
}

}  // namespace velmor::capture
