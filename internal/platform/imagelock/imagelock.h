// The wait behind "service wait-exit": an installer replacing the service executable first lets the
// running service exit and release its image.
#pragma once

#include <chrono>
#include <string>

namespace velmor::imagelock {

// An installer waits this long for the service to let go of its image, testing every kWaitPoll.
inline constexpr std::chrono::seconds kWaitLimit{20};
inline constexpr std::chrono::milliseconds kWaitPoll{100};

// Waits until the file at path can be opened for writing, testing every kWaitPoll for at most kWaitLimit,
// and returns whether or not it was released. Returns at once for an empty path, for a path that
// names this very executable (links resolved, compared without regard to case) and for a file that
// does not exist. Reports nothing.
void WaitUnlocked(const std::string& path);

}  // namespace velmor::imagelock
