#include "internal/platform/confined/confined.h"

#include "internal/filepath/filepath.h"

namespace velmor::confined {

bool Within(std::string_view base, std::string_view target) {
  const std::optional<std::string> rel = filepath::Rel(base, target);
  if (!rel) return false;
  if (*rel == "..") return false;
  const char separator = filepath::NativeOs() == filepath::Os::kWindows ? '\\' : '/';
  return !(rel->size() > 2 && rel->starts_with("..") && (*rel)[2] == separator);
}

}  // namespace velmor::confined
