/*
 * Builds chains of errors: wrapping copies or moves the current error into a shared cause behind a
 * new outer layer, and the queries walk from the outermost layer inwards.
 */
#include "internal/errors/errors.h"

namespace velmor::errors {

Error Error::FromOs(std::uint32_t code, std::string message) {
  Error e(KindOfOsCode(code), std::move(message));
  e.has_os_code_ = true;
  e.os_code_ = code;
  return e;
}

Error Error::Wrap(std::string_view context) const& { return Error(*this).Wrap(context); }

Error Error::Wrap(std::string_view context) && { return std::move(*this).Wrap(kind_, context); }

Error Error::Wrap(ErrorKind kind, std::string_view context) && {
  std::string text;
  text.reserve(context.size() + 2 + message_.size());
  text.append(context).append(": ").append(message_);
  Error outer(kind, std::move(text));
  // Comes after the text is built, because the move takes message_ away.
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

bool Error::Is(ErrorKind kind) const {
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    if (e->kind_ == kind) return true;
  }
  return false;
}

std::optional<std::uint32_t> Error::OsCode() const {
  std::optional<std::uint32_t> code;
  for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
    // No early return: a deeper code overwrites an outer one, so the innermost wins.
    if (e->has_os_code_) code = e->os_code_;
  }
  return code;
}

}  // namespace velmor::errors
