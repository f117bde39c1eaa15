// Load generator for the spool stress test: appends N entries of varied sizes to one spool
// directory with the production writer. Exits 1 with one line per failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/spool/writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: spool_load <spool-dir> <entries>\n", stderr);
    return 2;
  }
  const int count = std::atoi(argv[2]);
  velmor::spool::Writer writer(argv[1]);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    velmor::spool::Entry e;
    e.tool = "claude-code";
    e.event = "PostToolUse";
    e.producer = "spool_load";
    // Sizes from a few bytes to about 256 KiB, so renames race with slow and fast writes.
    const std::size_t size = static_cast<std::size_t>(1) << (4 + i % 15);
    const std::string payload = "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(size, 'x') + "\"}";
    const std::string content(size / 2, 'a');
    e.payload = payload;
    if (i % 3 == 0)
      e.disk = {{.path = "a.txt", .content = content},
                {.path = "b.bin", .skip_reason = velmor::spool::SkipReason::kBinaryOrNonUtf8}};
    if (const velmor::errors::Status s = writer.Append(std::move(e)); !s) {
      std::fprintf(stderr, "spool_load: %s\n", s.error().Message().c_str());
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
