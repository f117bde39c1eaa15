// One owner for every kind of handle: a descriptor, a kernel, find or directory handle, memory the
// system allocated for the caller. Each kind is an alias with its own traits (handle_posix.h, win32.h).
#pragma once

#include <utility>

namespace velmor::handle {

// Owns one handle of the kind Traits describes and closes it when it goes. Traits give its Type, the
// Invalid() value an empty owner holds, which values are Valid() and how to Close() one. Move-only;
// a valid handle is closed exactly once.
template <class Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() : handle_(Traits::Invalid()) {}
  explicit UniqueHandle(Type handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] bool Valid() const { return Traits::Valid(handle_); }
  [[nodiscard]] Type get() const { return handle_; }
  // Gives the handle up unclosed; the owner is empty afterwards.
  [[nodiscard]] Type release() { return std::exchange(handle_, Traits::Invalid()); }
  // Closes the handle held, when valid, and holds handle instead.
  void reset(Type handle = Traits::Invalid()) {
    const Type old = std::exchange(handle_, handle);
    if (Traits::Valid(old)) Traits::Close(old);
  }

 private:
  Type handle_;
};

}  // namespace velmor::handle
