// libFuzzer entry for the patch envelope parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/utf8/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const velmor::diskkeys::PatchLists lists = velmor::diskkeys::PatchPaths(text);
  // Every path is a trimmed piece of one line, and each header gives at most one entry per list.
  for (const auto* list : {&lists.before, &lists.after}) {
    if (list->size() > size) __builtin_trap();
    for (const std::string& path : *list) {
      if (path.find('\n') != std::string::npos || velmor::utf8::TrimSpace(path).size() != path.size()) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
