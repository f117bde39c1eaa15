#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/atomicfile/atomicfile_internal.h"
#include "internal/platform/win32/win32.h"

namespace velmor::atomicfile {

using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;

class File {
 public:
  File(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  HANDLE handle() const { return handle_.get(); }
  const std::string& name() const { return name_; }
  // Takes the handle out for a close whose result counts.
  HANDLE release() { return handle_.release(); }

 private:
  win32::Handle handle_;
  std::string name_;
};

namespace {

// A random 32-bit name is almost never taken; a hundred taken in a row means a flooded directory, and
// giving up beats spinning past the writer's deadline.
constexpr std::uint32_t kMaxTempNameAttempts = 100;
// WriteFile takes a 32-bit count.
constexpr std::size_t kMaxWriteChunk = 1u << 30;

Error osError(DWORD code, std::string_view op, const std::string& name) {
  return win32::SystemError(code).Wrap(std::string(op) + " " + name);
}

Result<std::wstring> widen(std::string_view op, const std::string& name) {
  auto wide = win32::Widen(name);
  if (!wide) return Fail(std::move(wide.error()).Wrap(std::string(op) + " " + name));
  return wide;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

std::string parentDir(const std::string& path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  std::string dir = path.substr(0, sep);
  // "\x" and "C:\x" live in a root, which keeps its separator.
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir.push_back(path[sep]);
  return dir;
}

std::string join(const std::string& dir, const std::string& base) {
  if (!dir.empty() && isSeparator(dir.back())) return dir + base;
  return dir + "\\" + base;
}

}  // namespace

Status FullSync(File& file) {
  if (!FlushFileBuffers(file.handle())) return Fail(osError(GetLastError(), "sync", file.name()));
  return {};
}

void FileCloser::operator()(File* file) const { delete file; }

Result<TempFile> createTemp(const std::string& path) {
  const std::string dir = parentDir(path);
  const std::uint64_t pid = GetCurrentProcessId();
  const std::uint64_t seed = tempSeed(pid);
  Error last(errors::ErrorKind::kOther, "no attempt made");
  for (std::uint32_t attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    std::string name = join(dir, tempBaseName(pid, seed, attempt));
    auto wide = widen("open", name);
    if (!wide) return Fail(std::move(wide.error()).Wrap("atomicfile: create temp in " + dir));
    // CREATE_NEW is the exclusive creation; the mode 0600 of other systems has no counterpart here.
    const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return TempFile{FilePtr(new File(handle, name)), std::move(name)};
    const DWORD code = GetLastError();
    last = osError(code, "open", name);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return Fail(std::move(last).Wrap("atomicfile: create temp in " + dir));
}

// WriteFileGather would take only page-sized, page-aligned pieces on a file opened without buffering,
// so each piece is written from where it lies, with no copy.
Status writeAll(File& file, std::span<const std::string_view> pieces) {
  for (std::string_view data : pieces) {
    while (!data.empty()) {
      const auto chunk = static_cast<DWORD>(std::min(data.size(), kMaxWriteChunk));
      DWORD written = 0;
      if (!WriteFile(file.handle(), data.data(), chunk, &written, nullptr)) {
        return Fail(osError(GetLastError(), "write", file.name()));
      }
      // A disk file takes at least one byte per call unless something is wrong.
      if (written == 0) return Fail(osError(ERROR_WRITE_FAULT, "write", file.name()));
      data.remove_prefix(written);
    }
  }
  return {};
}

Status setMode(File& file, std::uint32_t mode) {
  // Windows has no permission bits: the owner-write bit decides the read-only attribute, nothing else.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.handle(), &info)) {
    return Fail(osError(GetLastError(), "chmod", file.name()));
  }
  DWORD attributes = info.dwFileAttributes;
  if (mode & 0200) {
    attributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  } else {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  if (attributes == info.dwFileAttributes) return {};
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes;
  if (!SetFileInformationByHandle(file.handle(), FileBasicInfo, &basic, sizeof basic)) {
    return Fail(osError(GetLastError(), "chmod", file.name()));
  }
  return {};
}

Status closeFile(File& file) {
  const BOOL ok = CloseHandle(file.release());
  const DWORD code = GetLastError();
  if (!ok) return Fail(osError(code, "close", file.name()));
  return {};
}

Status removeFile(const std::string& name) {
  auto wide = widen("remove", name);
  if (!wide) return Fail(std::move(wide.error()));
  if (DeleteFileW(wide->c_str())) return {};
  const DWORD code = GetLastError();
  // DeleteFileW refuses read-only files, which a staged file with a mode lacking owner-write is; clear
  // the attribute and try once more so no staged file is left behind.
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
      SetFileAttributesW(wide->c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) &&
      DeleteFileW(wide->c_str())) {
    return {};
  }
  return Fail(osError(code, "remove", name));
}

Status renameReplacing(const std::string& from, const std::string& to) {
  auto wide_from = widen("rename", from);
  if (!wide_from) return Fail(std::move(wide_from.error()));
  auto wide_to = widen("rename", to);
  if (!wide_to) return Fail(std::move(wide_to.error()));
  if (!MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(osError(GetLastError(), "rename", from + " " + to));
  }
  return {};
}

void DiscardStagedByThisProcess(const std::string& dir) {
  const std::string pattern = join(dir, tempPrefixOf(GetCurrentProcessId()) + "*" + std::string(kTempSuffix));
  auto wide = widen("list", pattern);
  if (!wide) return;
  WIN32_FIND_DATAW found;
  const win32::FindHandle find(
      FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return;
  do {
    Discard(join(dir, win32::Narrow(found.cFileName)));
  } while (FindNextFileW(find.get(), &found));
}

bool processRunning(std::uint64_t process_id) {
  if (process_id > MAXDWORD) return false;
  const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id)));
  // A process that cannot be opened for want of rights still runs.
  if (!process.valid()) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

void DiscardStale(const std::string& dir, std::chrono::system_clock::time_point now) {
  // 1970-01-01 in FILETIME units: 100 ns steps since 1601-01-01.
  constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;
  auto wide = widen("list", join(dir, std::string(kTempPrefix) + "*" + std::string(kTempSuffix)));
  if (!wide) return;
  WIN32_FIND_DATAW found;
  const win32::FindHandle find(
      FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.valid()) return;
  int removed = 0;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    const std::optional<std::uint64_t> owner = stagedOwner(name);
    if (!owner || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                                 found.ftLastWriteTime.dwLowDateTime);
    const std::chrono::system_clock::time_point modified(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks - kUnixEpochIn100ns)));
    if (!staleAt(modified, now) || processRunning(*owner)) continue;
    if (removeFile(join(dir, name))) ++removed;
  } while (removed < kMaxStaleDiscards && FindNextFileW(find.get(), &found));
}

}  // namespace velmor::atomicfile
