/*
 * Decides whether capture is live through objects that can be chained. One judges a single file by
 * the age of its modification time; the other puts two marker checks in front of an inner Liveness
 * that it owns. Nothing is cached, so each Live call looks at the files again and its answer can
 * change.
 */
#include "internal/hook/hook.h"
#include "internal/platform/osfs/osfs.h"

namespace velmor::hook {
namespace {

bool exists(const std::string& path) { return !path.empty() && osfs::ModTime(path).has_value(); }

class Heartbeat final : public Liveness {
 public:
  Heartbeat(std::string path, std::chrono::nanoseconds max_age) : path_(std::move(path)), max_age_(max_age) {}
  [[nodiscard]] bool Live() override {
    const auto modified = osfs::ModTime(path_);
    // A time in the future gives a negative age, which passes any non-negative maximum.
    return modified.has_value() && std::chrono::system_clock::now() - *modified <= max_age_;
  }

 private:
  std::string path_;
  std::chrono::nanoseconds max_age_;
};

class Gate final : public Liveness {
 public:
  Gate(std::string privacy, std::string run_mode, std::unique_ptr<Liveness> inner)
      : privacy_(std::move(privacy)), run_mode_(std::move(run_mode)), inner_(std::move(inner)) {}
  [[nodiscard]] bool Live() override {
    if (exists(privacy_)) return false;
    if (exists(run_mode_)) return true;
    // A null inner is allowed and means not live once neither marker has decided.
    return inner_ != nullptr && inner_->Live();
  }

 private:
  std::string privacy_;
  std::string run_mode_;
  std::unique_ptr<Liveness> inner_;
};

}  // namespace

std::unique_ptr<Liveness> HeartbeatLiveness(std::string path, std::chrono::nanoseconds max_age) {
  return std::make_unique<Heartbeat>(std::move(path), max_age);
}

std::unique_ptr<Liveness> CaptureGate(std::string privacy, std::string run_mode, std::unique_ptr<Liveness> inner) {
  return std::make_unique<Gate>(std::move(privacy), std::move(run_mode), std::move(inner));
}

}  // namespace velmor::hook
