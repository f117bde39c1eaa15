#include "internal/filepath/filepath.h"

namespace velmor::filepath {

Style NativeStyle() { return Style::kPosix; }

}  // namespace velmor::filepath
