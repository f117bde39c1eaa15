// Fixture helpers for the package's tests and benchmark: temporary trees of plain files.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace velmor::gitmeta::testing_helpers {

namespace fs = std::filesystem;

inline std::string Utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline fs::path PathOf(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const fs::path base = fs::temp_directory_path().lexically_normal();
    for (;;) {
      static const unsigned token = std::random_device{}();
      path_ = base / ("gitmeta-test-" + std::to_string(token) + "-" + std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(path_, ec)) break;
    }
    path_ = fs::absolute(path_).lexically_normal();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

  const fs::path& path() const { return path_; }
  // The absolute path of rel ("/"-separated) below the directory, in the host's spelling.
  std::string Str(std::string_view rel = {}) const {
    if (rel.empty()) return Utf8(path_);
    return Utf8((path_ / PathOf(rel)).lexically_normal());
  }
  // Writes content to rel, creating the directories above it.
  void Write(std::string_view rel, std::string_view content) const {
    const fs::path p = path_ / PathOf(rel);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void Mkdir(std::string_view rel) const { fs::create_directories(path_ / PathOf(rel)); }

 private:
  fs::path path_;
};

// Makes link pointing at target; false when this system cannot (Wine reports success for symbolic
// links but makes none).
inline bool MakeLink(const fs::path& target, const fs::path& link, bool directory) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (directory) {
    fs::create_directory_symlink(target, link, ec);
  } else {
    fs::create_symlink(target, link, ec);
  }
  return !ec && fs::is_symlink(fs::symlink_status(link, ec));
}

inline constexpr std::string_view kSha1 = "0123456789abcdef0123456789abcdef01234567";
inline constexpr std::string_view kSha2 = "89abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace velmor::gitmeta::testing_helpers
