// The error of one failed system call, for every platform package: "<op> <name>: <system's text>", with
// the code kept so callers can test its kind.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::oserror {

// code is errno on POSIX, GetLastError() on Windows; read it right after the failing call.
[[nodiscard]] errors::Error OsError(std::uint32_t code, std::string_view op, std::string_view name);

}  // namespace velmor::oserror
