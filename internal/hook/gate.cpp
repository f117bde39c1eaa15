/*
 * Answers whether capture is on by looking at three files in order, returning at the first one
 * that settles it and trusting the heartbeat last.
 */
#include "internal/hook/hook.h"
#include "internal/platform/osfs/osfs.h"

namespace velmor::hook {
namespace {

bool Exists(const std::string& path) { return !path.empty() && osfs::ModTime(path).has_value(); }

}  // namespace

// A heartbeat whose time can't be read counts as stale.
bool Gate::Open() const {
  if (Exists(privacy)) return false;
  if (Exists(run_mode)) return true;
  if (heartbeat.empty()) return false;
  const auto modified = osfs::ModTime(heartbeat);
  return modified.has_value() && std::chrono::system_clock::now() - *modified <= max_age;
}

}  // namespace velmor::hook
