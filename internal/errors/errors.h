// Errors as values: a kind that code tests, a message for people, and the wrapped cause.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::errors {

// Kinds exist only where some caller branches on them.
enum class ErrorKind : std::uint8_t {
  kOther,
  kNotExist,          // the file or directory does not exist
  kSharingViolation,  // another process holds the file (Windows sharing or lock violation)
  kAppend,            // the spool writer lost an event (carries drop-marker facts)
  kTransientlyHeld,   // a file is held by another process for a moment (osfs::IsTransientLock)
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  // An operating-system failure: errno in the POSIX port, a Win32 error code on Windows.
  // The kind is derived from the code; the code is kept for OsCode().
  static Error FromOs(std::uint32_t code, std::string message);

  // "context: <message>", keeping this error as the cause.
  [[nodiscard]] Error Wrap(std::string_view context) const&;
  [[nodiscard]] Error Wrap(std::string_view context) &&;
  // The same, giving the outer layer a kind of its own.
  [[nodiscard]] Error Wrap(ErrorKind kind, std::string_view context) &&;

  // True when this error or any cause has the kind.
  [[nodiscard]] bool Is(ErrorKind kind) const;
  // The innermost operating-system code, if any layer carries one.
  [[nodiscard]] std::optional<std::uint32_t> OsCode() const;

  [[nodiscard]] ErrorKind Kind() const { return kind_; }
  [[nodiscard]] const std::string& Message() const { return message_; }
  [[nodiscard]] const Error* Cause() const { return cause_.get(); }

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  bool has_os_code_ = false;
  std::uint32_t os_code_ = 0;
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The kind an operating-system code stands for on this platform.
ErrorKind KindOfOsCode(std::uint32_t code);

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// A deliberate drop of a failure, spelled out so a reader sees the decision.
template <class T>
void IgnoreError(T&&) {}

}  // namespace velmor::errors
