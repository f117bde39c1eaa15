#include "internal/testutil/files.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace velmor::testutil {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir(std::string_view prefix) {
  // Test binaries run side by side (natively and under Wine) and one binary makes many of these: a
  // random token per process and a counter per object keep the names apart.
  static const unsigned kToken = std::random_device{}();
  static std::atomic<unsigned> counter{0};
  // A name taken by another stays taken: after this many the test fails on a missing directory instead
  // of hanging. Any other error ends the search at once.
  constexpr int kMaxAttempts = 100;
  const fs::path base = fs::absolute(fs::temp_directory_path()).lexically_normal();
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    path_ = base / (std::string(prefix) + std::to_string(kToken) + "-" + std::to_string(counter++));
    std::error_code ec;
    made_ = fs::create_directory(path_, ec);
    if (made_ || ec) break;
  }
}

TempDir::~TempDir() {
  if (!made_) return;  // the name may be another's directory
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (!ec) return;
  // Windows refuses to delete a read-only file, and some tests make them. Links are left alone: their
  // targets may lie outside.
  std::error_code walk;
  for (fs::recursive_directory_iterator it(path_, walk), end; !walk && it != end; it.increment(walk)) {
    std::error_code ignored;
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ec);
}

}  // namespace velmor::testutil
