/*
 * Replaces a file by staging the new content in a temporary file and renaming that onto the
 * target. Stage and StagePieces both end in StageFrom, which creates the temporary file, lets the
 * producer write to it and has Seal finish it; Write then adds Commit. A failure after creation
 * removes the temporary file before the error is returned. The remaining functions make and parse
 * staged names and judge their age, so that leftovers can be traced to a process.
 */
#include "internal/platform/atomicfile/atomicfile.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/platform/atomicfile/atomicfile_internal.h"

namespace velmor::atomicfile {

using errors::Fail;
using errors::IgnoreError;
using errors::Result;
using errors::Status;

namespace {

// splitmix64: spreads nearby seeds (same clock tick, consecutive counters) over the whole range.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

void CloseAndRemove(File& file, const std::string& name) {
  IgnoreError(CloseFile(file));
  IgnoreError(RemoveFile(name));
}

// The mode is set before sync, so that a flushing sync can cover it too, and close comes last
// because both steps need the open file. Failures of the cleanup itself are dropped in favour of
// the first error.
[[nodiscard]] Status Seal(File& file, const std::string& name, std::uint32_t mode, SyncFunc sync) {
  if (auto st = SetMode(file, mode); !st) {
    CloseAndRemove(file, name);
    return Fail(std::move(st.error()).Wrap("atomicfile: chmod temp"));
  }
  if (auto st = sync(file); !st) {
    CloseAndRemove(file, name);
    return Fail(std::move(st.error()).Wrap("atomicfile: sync temp"));
  }
  // CloseFile leaves the file closed even when it fails, so only the name remains to be removed.
  if (auto st = CloseFile(file); !st) {
    IgnoreError(RemoveFile(name));
    return Fail(std::move(st.error()).Wrap("atomicfile: close temp"));
  }
  return {};
}

// Pieces that follow each other in memory (parts of one buffer) become one, so the system is asked for
// fewer, larger writes.
std::vector<std::string_view> JoinAdjacent(std::span<const std::string_view> pieces) {
  std::vector<std::string_view> out;
  for (const std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // A piece of 2 bytes at address 100 followed by one at 102 passes this test and extends the
    // last view; no bytes are copied.
    if (!out.empty() && out.back().data() + out.back().size() == piece.data()) {
      out.back() = std::string_view(out.back().data(), out.back().size() + piece.size());
    } else {
      out.push_back(piece);
    }
  }
  return out;
}

}  // namespace

Status NoSync(File&) { return {}; }

Result<std::string> Stage(const std::string& path, std::string_view data, std::uint32_t mode, SyncFunc sync) {
  return StagePieces(path, std::span<const std::string_view>(&data, 1), mode, sync);
}

Result<std::string> StagePieces(const std::string& path, std::span<const std::string_view> pieces, std::uint32_t mode,
                                SyncFunc sync) {
  return StageFrom(
      path, [&](const PieceWriter& write) { return write(pieces); }, mode, sync);
}

Result<std::string> StageFrom(const std::string& path, const std::function<Status(const PieceWriter&)>& produce,
                              std::uint32_t mode, SyncFunc sync) {
  auto temp = CreateTemp(path);
  if (!temp) return Fail(std::move(temp.error()));
  File& file = *temp->file;
  // The writer refers to this call's open file, so produce may call it repeatedly but must not
  // keep it after returning.
  const PieceWriter write = [&](std::span<const std::string_view> pieces) {
    return WriteAll(file, JoinAdjacent(pieces));
  };
  if (auto st = produce(write); !st) {
    CloseAndRemove(file, temp->name);
    return Fail(std::move(st.error()).Wrap("atomicfile: write temp for " + path));
  }
  if (auto st = Seal(*temp->file, temp->name, mode, sync); !st) return Fail(std::move(st.error()));
  return std::move(temp->name);
}

std::uint64_t TempSeed(std::uint64_t process_id) {
  // The counter separates calls within one clock tick; the pid separates processes.
  static std::atomic<std::uint64_t> calls{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  // Mixing the counter before the XOR keeps a one-step change in it from cancelling a one-tick
  // change in the clock.
  return Mix(static_cast<std::uint64_t>(now) ^ (process_id << 32) ^ Mix(calls.fetch_add(1)));
}

std::string TempPrefixOf(std::uint64_t process_id) {
  std::string prefix(kTempPrefix);
  prefix.append(std::to_string(process_id)).push_back('-');
  return prefix;
}

std::string TempBaseName(std::uint64_t process_id, std::uint64_t seed, std::uint32_t attempt) {
  // Each attempt changes the input of Mix and so draws a new number; the upper 32 bits give at
  // most ten digits.
  const auto number = static_cast<std::uint32_t>(Mix(seed + attempt) >> 32);
  std::string name = TempPrefixOf(process_id);
  name.append(std::to_string(number)).append(kTempSuffix);
  return name;
}

std::optional<std::uint64_t> StagedOwner(std::string_view name) {
  if (!name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) return std::nullopt;
  // The prefix ends in '-', which the suffix lacks, so the two cannot overlap and the length
  // cannot wrap. ".atomicfile-41-7.tmp" leaves "41-7" and yields 41.
  name = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view pid = name.substr(0, dash);
  const std::string_view number = name.substr(dash + 1);
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(pid) || !digits(number)) return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : pid) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying: after 1844674407370955161 a final 5 gives exactly
    // UINT64_MAX, while a 6 lowers the bound to 1844674407370955160 and is rejected.
    if (id > (UINT64_MAX - d) / 10) return std::nullopt;
    id = id * 10 + d;
  }
  return id;
}

bool StaleAt(std::chrono::system_clock::time_point modified, std::chrono::system_clock::time_point now) {
  return modified <= now && now - modified > kStaleStagedAge;
}

Status Commit(const std::string& temp_path, const std::string& path) {
  if (auto st = RenameReplacing(temp_path, path); !st) {
    return Fail(std::move(st.error()).Wrap("atomicfile: rename into place " + path));
  }
  return {};
}

void Discard(const std::string& temp_path) { IgnoreError(RemoveFile(temp_path)); }

Status Write(const std::string& path, std::string_view data, std::uint32_t mode, SyncFunc sync) {
  auto temp = Stage(path, data, mode, sync);
  if (!temp) return Fail(std::move(temp.error()));
  // Commit keeps the staged file on failure, and Write's caller never learns its name, so it has
  // to be removed here.
  if (auto st = Commit(*temp, path); !st) {
    Discard(*temp);
    return st;
  }
  return {};
}

}  // namespace velmor::atomicfile
