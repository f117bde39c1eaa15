// The wait behind "service wait-exit": an installer replacing the service executable first lets the
// running service exit and release its image.
#pragma once

#include <string>

namespace velmor::imagelock {

// Waits until the file at path can be opened for writing, testing every 100 ms for at most 20 s,
// and returns whether or not it was released. Returns at once for an empty path, for a path that
// names this very executable (links resolved, compared without regard to case) and for a file that
// does not exist. Reports nothing.
void WaitUnlocked(const std::string& path);

}  // namespace velmor::imagelock
