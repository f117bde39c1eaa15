// The platform's part of the harness.
#pragma once

namespace velmor::harness {

// Keeps the system and the C runtime from showing a dialog for a failure: a hook that waits for a
// click blocks the agent that started it.
void SilenceFailureDialogs();

}  // namespace velmor::harness
