// Reading entry files back: the layout checks a consumer makes before trusting an entry.
#pragma once

#include <string_view>
#include <vector>

#include "internal/errors/errors.h"
#include "internal/spool/spool.h"

namespace velmor::spool {

// An entry file split into its parts; the views point into the bytes given to ReadEntryFile.
struct EntryFile {
  Header header;
  std::string_view header_json;
  std::string_view payload;
  std::vector<std::string_view> contents;  // one per disk item, in order
};

// Checks the layout (a header line, "body_len" equal to the bytes after it, "body_crc32c" over them,
// disk lengths that fit) and splits the file. Every failure is "spool: ..." with what was wrong.
[[nodiscard]] errors::Result<EntryFile> ReadEntryFile(std::string_view bytes);

}  // namespace velmor::spool
