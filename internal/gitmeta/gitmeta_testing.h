// Fixture helpers for the package's tests and benchmark: temporary trees of plain files.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/gitmeta/gitmeta.h"
#include "internal/testutil/files.h"

namespace velmor::gitmeta::testing_helpers {

namespace fs = std::filesystem;

using testutil::PathOf;
using testutil::Utf8;

// A fresh temporary directory, removed with everything in it, with the package's ways of filling it.
class TempDir : public testutil::TempDir {
 public:
  TempDir() : testutil::TempDir("gitmeta-test-") {}

  // The absolute path of rel ("/"-separated) below the directory, in the host's spelling.
  std::string Str(std::string_view rel = {}) const {
    if (rel.empty()) return Utf8(Path());
    return Utf8((Path() / PathOf(rel)).lexically_normal());
  }
  // Writes content to rel, creating the directories above it.
  void Write(std::string_view rel, std::string_view content) const {
    const fs::path p = Path() / PathOf(rel);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void Mkdir(std::string_view rel) const { fs::create_directories(Path() / PathOf(rel)); }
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

// StampFor's stamp alone; absent for an empty dir without touching the disk.
inline std::optional<GitStamp> Stamp(std::string_view dir) {
  if (dir.empty()) return std::nullopt;
  return StampFor(dir).stamp;
}

// The worktree root holding dir (absolute, drive letter upper-cased), or empty.
inline std::string WorktreeRoot(std::string_view dir) { return StampFor(dir).worktree_root; }

inline constexpr std::string_view kSha1 = "0123456789abcdef0123456789abcdef01234567";
inline constexpr std::string_view kSha2 = "89abcdef0123456789abcdef0123456789abcdef";
inline constexpr std::string_view kSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace velmor::gitmeta::testing_helpers
