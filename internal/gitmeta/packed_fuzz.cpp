// libFuzzer entry point: the packed-refs search over arbitrary file contents. It must end within its
// probe bound and never read outside the file, whatever the bytes claim.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "internal/gitmeta/gitmeta_internal.h"

namespace {

// The fuzzer's bytes as a file.
class MemoryReader final : public velmor::gitmeta::RandomReader {
 public:
  MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::optional<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override {
    if (offset >= size_) return 0;
    const std::size_t got = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(offset));
    std::memcpy(buf, data_ + offset, got);
    return got;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Names before, among and after what a sorted file usually holds.
constexpr std::array<std::string_view, 4> kNames = {
    "refs/heads/main",
    "refs/heads/feature/x",
    "refs/tags/v1.0",
    "refs/zzz",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryReader reader(data, size);
  for (const std::string_view name : kNames) {
    const std::optional<std::string> commit = velmor::gitmeta::SearchPacked(reader, size, name);
    if (commit && !velmor::gitmeta::ValidSha(*commit)) __builtin_trap();
  }
  return 0;
}
