#include "internal/filepath/filepath.h"

namespace velmor::filepath {

Style NativeStyle() { return Style::kWindows; }

}  // namespace velmor::filepath
