#include "internal/platform/osfs/osfs.h"

#include "internal/platform/osfs/osfs_internal.h"

namespace velmor::osfs {

using errors::Fail;
using errors::Status;

Status EnsurePrivateDir(const std::string& path) {
  if (auto st = MkdirAllPrivate(path); !st) return Fail(std::move(st.error()).Wrap("osfs: create " + path));
  return CheckPrivateDir(path);
}

std::optional<std::string_view> ParentComponent(std::string_view path, std::string_view separators) {
  const auto is_separator = [separators](char c) { return separators.find(c) != std::string_view::npos; };
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1])) --end;
  while (end > 0 && !is_separator(path[end - 1])) --end;
  // end is now just past the separator before the last component, or 0 when there is none.
  if (end <= 1) return std::nullopt;
  return path.substr(0, end - 1);
}

}  // namespace velmor::osfs
