// A deadline for the test that is running. A test that outlives it is reported on standard error with
// its name and the stacks of the process's threads, and the process ends with kHungStatus: a hang
// names itself and shows where it stands instead of being killed silently from outside. Every test
// binary's main arms it around each test.
#pragma once

#include <chrono>
#include <string_view>

namespace velmor::testutil {

// The status timeout(1) gives a command it had to stop.
inline constexpr int kHungStatus = 124;

// Starts the deadline for the test named test (cut to 255 bytes), replacing any armed before.
void ArmHangDeadline(std::string_view test, std::chrono::seconds limit);
// Cancels the armed deadline, if any.
void DisarmHangDeadline();

}  // namespace velmor::testutil
