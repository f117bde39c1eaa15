/*
 * Runs each one-off lookup through a temporary default Prober, and judges attribute bits and path
 * containment from its arguments alone, without opening anything.
 */
#include "internal/platform/confined/confined.h"

#include "internal/filepath/filepath.h"
#include "internal/winpath/winpath.h"

namespace velmor::confined {

bool DataIsLocal(std::uint32_t windows_attributes) {
  // FILE_ATTRIBUTE_OFFLINE, _RECALL_ON_OPEN, _RECALL_ON_DATA_ACCESS: the same bits in every build.
  constexpr std::uint32_t kElsewhere = 0x00001000 | 0x00040000 | 0x00400000;
  return (windows_attributes & kElsewhere) == 0;
}

// Nothing one call has judged or holds open carries over to the next.
Lookup LookupNoFollow(std::string_view path) { return Prober().NoFollow(path); }
RealPathResult RealPath(std::string_view path) { return Prober().RealPath(path); }
std::optional<Identity> IdentityOf(std::string_view path) { return Prober().IdentityOf(path); }
std::optional<ConfinedDir> ConfinedDir::Open(std::string_view base) { return Prober().OpenDir(base); }

bool Within(std::string_view base, std::string_view target) {
  const bool windows = filepath::NativeOs() == filepath::Os::kWindows;
  const std::optional<std::string> rel = windows ? winpath::Rel(base, target, SameName) : filepath::Rel(base, target);
  if (!rel) return false;
  // The parent itself: no separator follows the dots, so the last test would let it pass.
  if (*rel == "..") return false;
  const char separator = windows ? '\\' : '/';
  // From base /a/b, /a/c gives "../c", separator third, so outside; /a/b/..cache gives "..cache",
  // 'c' third, so beneath.
  return !(rel->size() > 2 && rel->starts_with("..") && (*rel)[2] == separator);
}

}  // namespace velmor::confined
