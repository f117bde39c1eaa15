// Steps shared between imagelock's own files and its tests; no system types.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace velmor::imagelock {

// What the wait needs from the outside world, replaceable so that tests neither wait 20 s nor depend
// on which files are locked.
struct Waiter {
  std::function<std::optional<std::string>()> executable;  // the running executable's path
  std::function<bool(const std::string&)> unlocked;        // ImageUnlocked
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The waiter over this process, the file system and the monotonic clock.
Waiter SystemWaiter();

void WaitUnlocked(const std::string& path, const Waiter& waiter);

// True when path and exe, each with its links resolved where that succeeds and cleaned, are equal
// under Unicode simple case folding. A missing exe is no match.
bool IsOwnExecutable(const std::string& path, const std::optional<std::string>& exe);

// Per system.
// The path of the running executable; none when the system cannot say.
std::optional<std::string> ExecutablePath();
// path with every link resolved, or path itself when resolution fails.
std::string ResolveLinks(const std::string& path);
// Opens the existing file for writing only, without creating or truncating it. True when that
// succeeds or the file does not exist; false on any other failure (held by a running process,
// access denied).
bool ImageUnlocked(const std::string& path);

}  // namespace velmor::imagelock
