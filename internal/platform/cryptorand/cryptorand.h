// Bytes from the operating system's cryptographic random source.
#pragma once

#include <cstddef>
#include <span>

#include "internal/errors/errors.h"

namespace velmor::cryptorand {

// Fills all of `out`, however large, or fails with the system's error (kind kOther). Safe from any thread.
[[nodiscard]] errors::Status Fill(std::span<std::byte> out);

}  // namespace velmor::cryptorand
