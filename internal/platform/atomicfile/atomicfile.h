// Atomic file replacement: a reader sees either the old file or the complete new one under the target's
// name, never a partial write. After an application crash the target is intact and at most a staged
// ".atomicfile-*.tmp" file is left beside it; after a system crash the content is on disk only as far as
// the sync reached. With FullSync each write costs a flush to stable storage, so it is slow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "internal/errors/errors.h"

namespace velmor::atomicfile {

// Temporary files are created beside their target as ".atomicfile-<process id>-<random decimal>.tmp";
// readers of the directory skip such names.
inline constexpr std::string_view kTempPrefix = ".atomicfile-";
inline constexpr std::string_view kTempSuffix = ".tmp";

// An open temporary file as handed to a sync function. Its contents are platform-private.
class File;

// What a staged file goes through before it is closed; a failure fails the stage.
using SyncFunc = errors::Status (*)(File& file);

// Flushes the file's buffers to stable storage (fsync, FlushFileBuffers).
[[nodiscard]] errors::Status FullSync(File& file);

// Does nothing: the file still appears complete and at once, but a system crash may lose it. For a
// report that must land within a deadline, which a flush under heavy I/O can miss.
[[nodiscard]] errors::Status NoSync(File& file);

// Writes data into a new temporary file in path's directory, sets its permission mode (on Windows only
// the read-only attribute, from the owner-write bit), passes it to sync and closes it. Returns the
// temporary file's name; it belongs to the caller until Commit succeeds or Discard is called. On failure
// nothing is left behind; a missing directory gives ErrorKind::kNotExist.
[[nodiscard]] errors::Result<std::string> Stage(const std::string& path, std::string_view data, std::uint32_t mode,
                                                SyncFunc sync);

// Stage of the pieces one after another, written with one gathered write: a file assembled from parts
// needs no buffer of its own.
[[nodiscard]] errors::Result<std::string> StagePieces(const std::string& path, std::span<const std::string_view> pieces,
                                                      std::uint32_t mode, SyncFunc sync);

// Writes pieces to a staged file, one after another with one gathered write.
using PieceWriter = std::function<errors::Status(std::span<const std::string_view> pieces)>;

// Stage of what produce hands to its writer, call after call, so that a file made as it is written never
// needs a buffer of its whole size. Fails with produce's failure, which is the writer's or its own.
[[nodiscard]] errors::Result<std::string> StageFrom(const std::string& path,
                                                    const std::function<errors::Status(const PieceWriter&)>& produce,
                                                    std::uint32_t mode, SyncFunc sync);

// Renames the staged file onto path, replacing any file there. On failure the staged file stays for the
// caller to retry or discard; the cause keeps its OS code.
[[nodiscard]] errors::Status Commit(const std::string& temp_path, const std::string& path);

// Removes a staged file; a failure, or a file that is already gone, is ignored.
void Discard(const std::string& temp_path);

// Removes every file this process has staged in dir and not committed: what a process about to be
// ended in the middle of a write would otherwise leave behind. Failures are ignored.
void DiscardStagedByThisProcess(const std::string& dir);

// A staged file older than this has no live writer: one lives about a second, and the margin also covers
// a clock set forward by less than it.
inline constexpr std::chrono::seconds kStaleStagedAge{300};
// How many stale staged files one call removes: the leftovers of many killed writers go over several
// calls, each of bounded cost.
inline constexpr int kMaxStaleDiscards = 4;

// Removes up to kMaxStaleDiscards staged files in dir that no live writer can own: regular files named
// as staging names them, modified more than kStaleStagedAge before now (never one dated after now), whose
// process is not running. Lists dir once; failures are ignored, and a file held open may stay (Windows).
void DiscardStale(const std::string& dir, std::chrono::system_clock::time_point now);

// Stage then Commit in one step; a failed commit removes the staged file.
[[nodiscard]] errors::Status Write(const std::string& path, std::string_view data, std::uint32_t mode, SyncFunc sync);

}  // namespace velmor::atomicfile
