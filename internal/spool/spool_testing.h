// For tests of the packages that hand events to the spool: a real Writer whose files stay in memory,
// so a test sees the exact bytes the writer would have placed and can make staging block or fail.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/json/reader.h"
#include "internal/spool/entryfile.h"
#include "internal/spool/writer.h"

namespace velmor::spool {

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
    for (const auto& [name, bytes] : staged_) out.push_back(bytes);
    return out;
  }

  // The drop markers written, decoded; urgent tells which were written without a flush.
  std::vector<DropMarker> Markers(bool* any_urgent = nullptr) {
    const std::lock_guard lock(mu_);
    std::vector<DropMarker> out;
    for (const auto& [path, bytes] : placed_) {
      if (path.ends_with(".drop")) out.push_back(DecodeMarker(bytes));
    }
    if (any_urgent != nullptr) *any_urgent = urgent_;
    return out;
  }

 private:
  Collaborators MemoryCollaborators() {
    Collaborators c = DefaultCollaborators();
    c.stage = [this](const std::string& path, Pieces pieces, std::uint32_t) -> errors::Result<std::string> {
      std::string temp = path + ".tmp";
      std::string data;
      for (const std::string_view piece : pieces) data.append(piece);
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

  static DropMarker DecodeMarker(std::string_view bytes) {
    static constexpr std::array<json::Field<DropMarker>, 11> kFields = {{
        json::StringField<DropMarker, &DropMarker::key>("key"),
        json::StringField<DropMarker, &DropMarker::tool>("tool"),
        json::StringField<DropMarker, &DropMarker::event>("event"),
        {"attempts", [](json::Value& v, DropMarker& m) { return v.ReadInt64(m.attempts); }},
        json::StringField<DropMarker, &DropMarker::win32_error>("win32_error"),
        json::StringField<DropMarker, &DropMarker::error>("error"),
        json::StringField<DropMarker, &DropMarker::reason>("reason"),
        json::StringField<DropMarker, &DropMarker::stuck_at>("stuck_at"),
        json::StringField<DropMarker, &DropMarker::wait>("wait"),
        json::StringField<DropMarker, &DropMarker::panic_at>("panic_at"),
        json::StringField<DropMarker, &DropMarker::panic_type>("panic_type"),
    }};
    DropMarker m;
    errors::IgnoreError(
        json::Decode(bytes, [&](json::Value& root) { return json::ReadFields<DropMarker>(root, m, kFields); }));
    return m;
  }

  std::function<void()> on_stage_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> staged_;
  std::vector<std::pair<std::string, std::string>> placed_;
  bool urgent_ = false;
  Writer writer_;
};

}  // namespace velmor::spool
