/*
 * On POSIX builds the Wine check is a constant false.
 */
#include "internal/testutil/files.h"

namespace velmor::testutil {

bool UnderWine() { return false; }

}  // namespace velmor::testutil
