// Files for tests: fresh temporary directories, whole-file reads, paths as UTF-8, and whether Wine
// runs the test (Wine keeps no security descriptors and makes no symbolic links).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmor::testutil {

// True when the program runs under Wine rather than on Windows itself; false on POSIX systems.
bool UnderWine();

// The UTF-8 text of p, and the path that UTF-8 text names, whatever the system's code page.
std::string Utf8(const std::filesystem::path& p);
std::filesystem::path PathOf(std::string_view utf8);

// Every byte of the file, untranslated; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// A directory made fresh under the system's temporary directory, named prefix and a tail unique to
// this process and object; removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix);
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  // Absolute and lexically normal.
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace velmor::testutil
