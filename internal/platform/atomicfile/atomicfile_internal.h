// The steps of staging that each platform implements; shared code sequences them and words the errors.
// Causes returned here carry the OS code and read "<op> <name>: <system text>".
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"
#include "internal/platform/atomicfile/atomicfile.h"

namespace velmor::atomicfile {

// Frees a file, closing it when still open and ignoring the result.
struct FileCloser {
  void operator()(File* file) const;
};
using FilePtr = std::unique_ptr<File, FileCloser>;

struct TempFile {
  FilePtr file;
  std::string name;
};

// Creates a new temporary file exclusively in path's lexical parent directory, mode 0600, trying
// another random name while the chosen one is taken. Fails with "atomicfile: create temp in <dir>: ...".
[[nodiscard]] errors::Result<TempFile> CreateTemp(const std::string& path);

// Writes the pieces in order, as few calls as the system allows.
[[nodiscard]] errors::Status WriteAll(File& file, std::span<const std::string_view> pieces);
[[nodiscard]] errors::Status SetMode(File& file, std::uint32_t mode);
// Closes the file; afterwards it is closed even when this fails.
[[nodiscard]] errors::Status CloseFile(File& file);
[[nodiscard]] errors::Status RemoveFile(const std::string& name);
[[nodiscard]] errors::Status RenameReplacing(const std::string& from, const std::string& to);

// The name of the attempt-th temporary file of this call: ".atomicfile-<process id>-<decimal>.tmp".
// seed differs between calls and processes; the numbers are not secret, only unlikely to repeat. The
// process id lets a process find what it left staged.
[[nodiscard]] std::string TempBaseName(std::uint64_t process_id, std::uint64_t seed, std::uint32_t attempt);

// ".atomicfile-<process id>-": the start of every temporary name of that process.
[[nodiscard]] std::string TempPrefixOf(std::uint64_t process_id);
[[nodiscard]] std::uint64_t TempSeed(std::uint64_t process_id);

// The process id in a staged file's name, ".atomicfile-<process id>-<decimal>.tmp"; nothing for any
// other name.
[[nodiscard]] std::optional<std::uint64_t> StagedOwner(std::string_view name);
// Whether a staged file last modified at modified may be removed at now: older than kStaleStagedAge.
// A time after now means the clock was set back since, and says nothing of the file's age.
[[nodiscard]] bool StaleAt(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now);
// Whether a process with this id runs now; an id the system cannot have is not running.
[[nodiscard]] bool ProcessRunning(std::uint64_t process_id);

}  // namespace velmor::atomicfile
