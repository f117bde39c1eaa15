/*
 * Makes POSIX rules the default for overloads without an Os.
 */
#include "internal/filepath/filepath.h"

namespace velmor::filepath {

Os NativeOs() { return Os::kPosix; }

}  // namespace velmor::filepath
