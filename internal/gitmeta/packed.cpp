#include <algorithm>
#include <cstring>
#include <string>

#include "internal/gitmeta/gitmeta_internal.h"

namespace velmor::gitmeta {

std::optional<std::string_view> PackedFile::Line(std::uint64_t pos) {
  for (const std::size_t want : {kShortLineRead, kLongLineRead}) {
    if (pos >= size_) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - pos));
    std::size_t got = 0;
    while (got < n) {
      const std::optional<std::size_t> r = reader_.ReadAt(pos + got, buf_.data() + got, n - got);
      if (!r) return std::nullopt;
      if (*r == 0) break;
      got += *r;
    }
    if (const void* lf = std::memchr(buf_.data(), '\n', got)) {
      return std::string_view(buf_.data(), static_cast<const char*>(lf) - buf_.data());
    }
    // No line feed: either the file ended (a last line without one is not a line) or the line is
    // longer than this read.
    if (got < want) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> PackedFile::LineStartFrom(std::uint64_t pos, std::uint64_t low) {
  if (low >= pos) return low;
  // The line read from pos - 1 ends at the line feed that ends the line holding pos - 1 (or is
  // empty when pos - 1 is that line feed), so the next line starts at pos plus its length.
  const std::optional<std::string_view> tail = Line(pos - 1);
  if (!tail) return std::nullopt;
  return pos + tail->size();
}

std::optional<std::optional<PackedFile::Record>> PackedFile::RecordFrom(std::uint64_t pos, std::uint64_t high) {
  // A "^" line peels the record before it; one may follow a record, two in a row are malformed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (pos >= high) return std::optional<Record>();
    const std::optional<std::string_view> l = Line(pos);
    if (!l) return std::nullopt;
    if (l->empty() || l->front() != '^') return std::optional<Record>(Record{pos, *l});
    pos += l->size() + 1;
  }
  return std::nullopt;
}

std::optional<PackedFile::Probe> PackedFile::ProbeAt(std::uint64_t low, std::uint64_t high, std::string_view name) {
  const std::uint64_t middle = low + (high - low) / 2;
  const std::optional<std::uint64_t> start_from = LineStartFrom(middle, low);
  if (!start_from) return std::nullopt;
  const std::uint64_t start = *start_from < high ? *start_from : low;
  const std::optional<std::optional<Record>> found = RecordFrom(start, high);
  if (!found) return std::nullopt;
  if (!*found) return Probe{std::nullopt, low, start};
  const Record& record = **found;
  const std::size_t space = record.line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view id = record.line.substr(0, space);
  if (!ValidSha(id)) return std::nullopt;
  const int order = record.line.substr(space + 1).compare(name);
  if (order < 0) return Probe{std::nullopt, record.pos + record.line.size() + 1, high};
  if (order > 0) return Probe{std::nullopt, low, record.pos};
  return Probe{std::string(id), low, high};
}

bool SortedHeader(std::string_view line) {
  static constexpr std::string_view kPrefix = "# pack-refs with:";
  if (!line.starts_with(kPrefix)) return false;
  static constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view rest = line.substr(kPrefix.size());
  while (!rest.empty()) {
    const std::size_t begin = rest.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    const std::size_t end = std::min(rest.find_first_of(kSpace), rest.size());
    if (rest.substr(0, end) == "sorted") return true;
    rest.remove_prefix(end);
  }
  return false;
}

std::optional<std::string> SearchPacked(RandomReader& reader, std::uint64_t size, std::string_view name) {
  PackedFile file(reader, size);
  const std::optional<std::string_view> header = file.Line(0);
  // An unsorted file could only be searched linearly, at a cost that grows with its size.
  if (!header || !SortedHeader(*header)) return std::nullopt;
  // Invariant: every record starting before low sorts below name, every record starting at or after
  // high sorts above it; low is always a line start, high a record start or the size.
  std::uint64_t low = header->size() + 1;
  std::uint64_t high = size;
  for (int probes = 0; probes < kMaxProbes && low < high; ++probes) {
    const std::optional<PackedFile::Probe> p = file.ProbeAt(low, high, name);
    if (!p) return std::nullopt;
    if (p->commit) return p->commit;
    low = p->low;
    high = p->high;
  }
  return std::nullopt;
}

std::string ResolvePacked(Opens& opens, std::string_view common_dir, std::string_view name) {
  const ConfinedDir* dir = opens.Opened(common_dir);
  if (dir == nullptr) return {};
  std::optional<ConfinedFile> file = ConfinedFile::Open(*dir, "packed-refs");
  if (!file) return {};
  return SearchPacked(*file, file->size(), name).value_or(std::string());
}

}  // namespace velmor::gitmeta
