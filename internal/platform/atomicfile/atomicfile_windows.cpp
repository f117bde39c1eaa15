#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ratio>

#include "internal/platform/atomicfile/atomicfile.h"
#include "internal/platform/atomicfile/atomicfile_internal.h"
#include "internal/platform/oserror/oserror.h"
#include "internal/platform/process/process.h"
#include "internal/platform/win32/win32.h"

namespace velmor::atomicfile {

using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;
using oserror::OsError;

class File {
 public:
  File(HANDLE handle, std::string name) : handle_(handle), name_(std::move(name)) {}
  HANDLE Handle() const { return handle_.get(); }
  const std::string& Name() const { return name_; }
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

Result<std::wstring> Widen(std::string_view op, const std::string& name) {
  auto wide = win32::Widen(name);
  if (!wide) return Fail(std::move(wide.error()).Wrap(std::string(op) + " " + name));
  return wide;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string ParentDir(const std::string& path) {
  const auto sep = path.find_last_of("\\/");
  if (sep == std::string::npos) return ".";
  std::string dir = path.substr(0, sep);
  // "\x" and "C:\x" live in a root, which keeps its separator.
  if (dir.empty() || (dir.size() == 2 && dir[1] == ':')) dir.push_back(path[sep]);
  return dir;
}

std::string Join(const std::string& dir, const std::string& base) {
  if (!dir.empty() && IsSeparator(dir.back())) return dir + base;
  return dir + "\\" + base;
}

}  // namespace

Status FullSync(File& file) {
  if (!FlushFileBuffers(file.Handle())) return Fail(OsError(GetLastError(), "sync", file.Name()));
  return {};
}

void FileCloser::operator()(File* file) const { delete file; }

Result<TempFile> CreateTemp(const std::string& path) {
  const std::string dir = ParentDir(path);
  const std::uint64_t pid = process::CurrentId();
  const std::uint64_t seed = TempSeed(pid);
  Error last(errors::ErrorKind::kOther, "no attempt made");
  for (std::uint32_t attempt = 0; attempt < kMaxTempNameAttempts; ++attempt) {
    std::string name = Join(dir, TempBaseName(pid, seed, attempt));
    auto wide = Widen("open", name);
    if (!wide) return Fail(std::move(wide.error()).Wrap("atomicfile: create temp in " + dir));
    // CREATE_NEW is the exclusive creation; the mode 0600 of other systems has no counterpart here.
    const HANDLE handle = CreateFileW(wide->c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return TempFile{FilePtr(new File(handle, name)), std::move(name)};
    const DWORD code = GetLastError();
    last = OsError(code, "open", name);
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  return Fail(std::move(last).Wrap("atomicfile: create temp in " + dir));
}

// WriteFileGather would take only page-sized, page-aligned pieces on a file opened without buffering,
// so each piece is written from where it lies, with no copy.
Status WriteAll(File& file, std::span<const std::string_view> pieces) {
  for (std::string_view data : pieces) {
    while (!data.empty()) {
      const auto chunk = static_cast<DWORD>(std::min(data.size(), kMaxWriteChunk));
      DWORD written = 0;
      if (!WriteFile(file.Handle(), data.data(), chunk, &written, nullptr)) {
        return Fail(OsError(GetLastError(), "write", file.Name()));
      }
      // A disk file takes at least one byte per call unless something is wrong.
      if (written == 0) return Fail(OsError(ERROR_WRITE_FAULT, "write", file.Name()));
      data.remove_prefix(written);
    }
  }
  return {};
}

Status SetMode(File& file, std::uint32_t mode) {
  // Windows has no permission bits: the owner-write bit decides the read-only attribute, nothing else.
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Handle(), &info)) {
    return Fail(OsError(GetLastError(), "chmod", file.Name()));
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
  if (!SetFileInformationByHandle(file.Handle(), FileBasicInfo, &basic, sizeof basic)) {
    return Fail(OsError(GetLastError(), "chmod", file.Name()));
  }
  return {};
}

Status CloseFile(File& file) {
  const BOOL ok = CloseHandle(file.release());
  const DWORD code = GetLastError();
  if (!ok) return Fail(OsError(code, "close", file.Name()));
  return {};
}

Status RemoveFile(const std::string& name) {
  auto wide = Widen("remove", name);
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
  return Fail(OsError(code, "remove", name));
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  auto wide_from = Widen("rename", from);
  if (!wide_from) return Fail(std::move(wide_from.error()));
  auto wide_to = Widen("rename", to);
  if (!wide_to) return Fail(std::move(wide_to.error()));
  if (!MoveFileExW(wide_from->c_str(), wide_to->c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Fail(OsError(GetLastError(), "rename", from + " " + to));
  }
  return {};
}

void DiscardStagedByThisProcess(const std::string& dir) {
  const std::string pattern = Join(dir, TempPrefixOf(process::CurrentId()) + "*" + std::string(kTempSuffix));
  auto wide = Widen("list", pattern);
  if (!wide) return;
  WIN32_FIND_DATAW found;
  const win32::FindHandle find(
      FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.Valid()) return;
  do {
    Discard(Join(dir, win32::Narrow(found.cFileName)));
  } while (FindNextFileW(find.get(), &found));
}

bool ProcessRunning(std::uint64_t process_id) {
  if (process_id > MAXDWORD) return false;
  const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(process_id)));
  // A process that cannot be opened for want of rights still runs.
  if (!process.Valid()) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  return GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

void DiscardStale(const std::string& dir, std::chrono::system_clock::time_point now) {
  // 1970-01-01 in FILETIME units: 100 ns steps since 1601-01-01.
  constexpr std::int64_t kUnixEpochIn100ns = 116444736000000000;
  auto wide = Widen("list", Join(dir, std::string(kTempPrefix) + "*" + std::string(kTempSuffix)));
  if (!wide) return;
  WIN32_FIND_DATAW found;
  const win32::FindHandle find(
      FindFirstFileExW(wide->c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find.Valid()) return;
  int removed = 0;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    const std::optional<std::uint64_t> owner = StagedOwner(name);
    if (!owner || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    const auto ticks = static_cast<std::int64_t>((std::uint64_t{found.ftLastWriteTime.dwHighDateTime} << 32) |
                                                 found.ftLastWriteTime.dwLowDateTime);
    const std::chrono::system_clock::time_point modified(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks - kUnixEpochIn100ns)));
    if (!StaleAt(modified, now) || ProcessRunning(*owner)) continue;
    if (RemoveFile(Join(dir, name))) ++removed;
  } while (removed < kMaxStaleDiscards && FindNextFileW(find.get(), &found));
}

}  // namespace velmor::atomicfile
