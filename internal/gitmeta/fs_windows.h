// Windows handle ownership and final-path queries shared by the package's Windows files.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

namespace velmor::gitmeta {

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h_(std::exchange(other.h_, INVALID_HANDLE_VALUE)) {}
  OwnedHandle& operator=(OwnedHandle&&) = delete;
  ~OwnedHandle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }
  void reset(HANDLE h) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// The path of what handle refers to, every link and junction resolved, in DOS form without the
// "\\?\" prefix; none when the system cannot say.
std::optional<std::string> finalPathOf(HANDLE handle);

}  // namespace velmor::gitmeta
