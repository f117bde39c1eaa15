// For tests of the packages that hand events to the spool: a real Writer whose files stay in memory,
// so a test sees the exact bytes the writer would have placed and can make staging block or fail.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/spool/entryfile.h"
#include "internal/spool/writer.h"

namespace velmor::spool {

// What content hands to its writer, appended to out.
inline Status AppendContent(const Content& content, std::string& out) {
  return content([&out](Pieces pieces) {
    for (const std::string_view piece : pieces) out.append(piece);
    return Status{};
  });
}

// The complete entry file in one buffer of its exact size: what a writer puts down.
inline std::string Encode(const Entry& entry) {
  std::size_t size = 0;
  errors::IgnoreError(WriteEntry(entry, [&size](Pieces pieces) {
    for (const std::string_view piece : pieces) size += piece.size();
    return Status{};
  }));
  std::string file;
  file.reserve(size);
  errors::IgnoreError(AppendContent([&entry](const PieceWriter& write) { return WriteEntry(entry, write); }, file));
  return file;
}

// Each edited path as the entry writes it: with a copy of the facts it shares.
inline std::vector<EditRepo> Expand(std::span<const EditPath> paths) {
  std::vector<EditRepo> out;
  out.reserve(paths.size());
  for (const EditPath& p : paths) out.push_back({p.path, p.resolved, p.git ? *p.git : GitStamp{}, p.unresolved});
  return out;
}

class MemorySpool {
 public:
  // on_stage runs inside the writer's staging of an entry, once the bytes are staged: it may block,
  // throw or fault for the test.
  explicit MemorySpool(std::function<void()> on_stage = nullptr)
      : on_stage_(std::move(on_stage)), writer_("memory-spool", MemoryCollaborators()) {}
  MemorySpool(const MemorySpool&) = delete;
  MemorySpool& operator=(const MemorySpool&) = delete;

  Writer& GetWriter() { return writer_; }

  // The placed entry files, each checked and split; a file that does not read back fails the test
  // through an empty header key.
  std::vector<EntryFile> Entries() {
    const std::lock_guard lock(mu_);
    std::vector<EntryFile> out;
    out.reserve(placed_.size());
    for (const auto& [path, bytes] : placed_) {
      if (!path.ends_with(".ev")) continue;
      errors::Result<EntryFile> file = ReadEntryFile(bytes);
      out.push_back(file ? std::move(*file) : EntryFile{});
    }
    return out;
  }

  // Every entry file staged, placed or not.
  std::vector<std::string> Staged() {
    const std::lock_guard lock(mu_);
    std::vector<std::string> out;
    out.reserve(staged_.size());
    for (const auto& [name, bytes] : staged_) out.push_back(bytes);
    return out;
  }

  // The drop markers written, decoded; urgent tells which were written without a flush.
  std::vector<DropMarker> Markers(bool* any_urgent = nullptr) {
    const std::lock_guard lock(mu_);
    std::vector<DropMarker> out;
    for (const auto& [path, bytes] : placed_) {
      if (path.ends_with(".drop")) out.push_back(DecodeDropMarker(bytes).value_or(DropMarker{}));
    }
    if (any_urgent != nullptr) *any_urgent = urgent_;
    return out;
  }

 private:
  Collaborators MemoryCollaborators() {
    Collaborators c = DefaultCollaborators();
    c.stage = [this](const std::string& path, const Content& content, std::uint32_t) -> errors::Result<std::string> {
      std::string temp = path + ".tmp";
      std::string data;
      if (Status s = AppendContent(content, data); !s) return errors::Fail(std::move(s.error()));
      {
        const std::lock_guard lock(mu_);
        staged_.emplace_back(temp, std::move(data));
      }
      if (on_stage_) on_stage_();
      return temp;
    };
    c.commit = [this](const std::string& temp, const std::string& path) -> Status {
      const std::lock_guard lock(mu_);
      for (const auto& [name, bytes] : staged_) {
        if (name == temp) placed_.emplace_back(path, bytes);
      }
      return {};
    };
    c.discard = [this](const std::string& path) {
      const std::lock_guard lock(mu_);
      std::erase_if(placed_, [&](const auto& file) { return file.first == path; });
    };
    c.sweep = [](const std::string&) {};
    c.exists = [this](const std::string& path) {
      const std::lock_guard lock(mu_);
      return std::any_of(placed_.begin(), placed_.end(), [&](const auto& file) { return file.first == path; });
    };
    c.mark = [this](const std::string& path, std::string_view data, std::uint32_t) -> Status {
      const std::lock_guard lock(mu_);
      placed_.emplace_back(path, std::string(data));
      return {};
    };
    c.mark_urgent = [this](const std::string& path, std::string_view data, std::uint32_t) -> Status {
      const std::lock_guard lock(mu_);
      urgent_ = true;
      placed_.emplace_back(path, std::string(data));
      return {};
    };
    return c;
  }

  std::function<void()> on_stage_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> staged_;
  std::vector<std::pair<std::string, std::string>> placed_;
  bool urgent_ = false;
  Writer writer_;
};

}  // namespace velmor::spool
