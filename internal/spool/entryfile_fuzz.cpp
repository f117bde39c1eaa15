// The entry reader the inspector uses, on arbitrary bytes: it must fail cleanly or hand back parts
// that lie inside the file and add up to what the header says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/spool/entryfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto file = velmor::spool::ReadEntryFile(bytes);
  if (!file) return 0;
  const auto inside = [&](std::string_view part) {
    return part.empty() || (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + bytes.size());
  };
  std::size_t total = file->payload.size();
  if (!inside(file->header_json) || !inside(file->payload)) std::abort();
  if (file->contents.size() != file->header.disk.size()) std::abort();
  for (const std::string_view c : file->contents) {
    if (!inside(c)) std::abort();
    total += c.size();
  }
  if (total > size) std::abort();
  return 0;
}
