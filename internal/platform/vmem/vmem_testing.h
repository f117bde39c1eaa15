// For vmem's tests: what the system itself says of a page, asked without vmem.
#pragma once

namespace velmor::vmem {

// Whether the page holding at is usable memory of this process (mapped on POSIX, committed on Windows).
bool Usable(const char* at);

}  // namespace velmor::vmem
