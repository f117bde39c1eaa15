/*
 * Checks the spool files named on a command line and prints what they hold. Run parses at most one
 * leading option, then gives each path to Inspect, which loads the file into memory, chooses the
 * drop marker or entry decoder by the file name, and writes to out. Failures travel up as Status
 * values and are printed in Run, so a bad file doesn't keep the later ones from being shown.
 */
#include "cmd/velmor-spool/inspect.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "internal/errors/errors.h"
#include "internal/spool/entryfile.h"
#include "internal/spool/writer.h"

namespace velmor::inspect {
namespace {

using errors::Fail;
using errors::Result;
using errors::Status;

constexpr std::string_view kUsage =
    "usage: velmor-spool [--payload | --content N] FILE...\n"
    "  Verifies entry files (.ev) and drop markers (.drop) and prints each header and a summary of its body.\n"
    "  --payload    write the payload of the one FILE to standard output\n"
    "  --content N  write the content of disk item N (counted from 0) of the one FILE\n";

// Entry files hold at most a few megabytes; anything far larger is not one of ours.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

enum class Mode { kSummary, kPayload, kContent };

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail("cannot open");
  std::string bytes;
  char buf[1 << 16];
  // The final read usually comes up short and fails, yet gcount still tells how many bytes it
  // delivered; without the second test the tail would be lost. A 70000-byte file arrives as 65536
  // bytes and then 4464.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.append(buf, static_cast<std::size_t>(in.gcount()));
    // Tested after each chunk, so an oversized file is given up at most 65536 bytes past the
    // limit.
    if (bytes.size() > kMaxFileBytes) return Fail("larger than " + std::to_string(kMaxFileBytes) + " bytes");
  }
  if (in.bad()) return Fail("read failed");
  return bytes;
}

bool IsDropMarker(std::string_view path) { return path.ends_with(".drop"); }

Status ShowDropMarker(std::string_view bytes, std::ostream& out) {
  const Result<spool::DropMarker> marker = spool::DecodeDropMarker(bytes);
  // Decoding serves only as the check; what gets printed is the stored bytes.
  if (!marker) return Fail(marker.error().Wrap("drop marker"));
  out << bytes << '\n';
  return {};
}

void ShowSummary(const spool::EntryFile& file, std::ostream& out) {
  out << file.header_json << '\n';
  out << "payload: " << file.payload.size() << " bytes\n";
  for (std::size_t i = 0; i < file.header.disk.size(); ++i) {
    const spool::DiskHeader& d = file.header.disk[i];
    out << "disk[" << i << "] " << d.path << ": ";
    if (d.skip_reason == spool::SkipReason::kNone) {
      out << d.len << " bytes\n";
    } else {
      out << "skipped (" << spool::SkipReasonText(d.skip_reason, d.file_size) << ")\n";
    }
  }
}

Status Inspect(const std::string& path, Mode mode, std::size_t content_index, std::ostream& out) {
  auto bytes = ReadFile(path);
  if (!bytes) return Fail(bytes.error());
  if (IsDropMarker(path)) {
    if (mode != Mode::kSummary) return Fail("a drop marker has no body");
    return ShowDropMarker(*bytes, out);
  }
  auto file = spool::ReadEntryFile(*bytes);
  if (!file) return Fail(file.error());
  switch (mode) {
    case Mode::kSummary:
      ShowSummary(*file, out);
      break;
    case Mode::kPayload:
      out << file->payload;
      break;
    case Mode::kContent:
      // Skipped items keep their place in contents, so N is the same number that the summary
      // prints as disk[N].
      if (content_index >= file->contents.size()) {
        return Fail("no disk item " + std::to_string(content_index) + " (the entry has " +
                    std::to_string(file->contents.size()) + ")");
      }
      out << file->contents[content_index];
      break;
  }
  return {};
}

}  // namespace

int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  Mode mode = Mode::kSummary;
  std::size_t content_index = 0;
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--payload") {
    mode = Mode::kPayload;
    ++i;
  } else if (i < args.size() && args[i] == "--content") {
    const std::string_view n = i + 1 < args.size() ? args[i + 1] : std::string_view();
    const auto r = std::from_chars(n.data(), n.data() + n.size(), content_index);
    // from_chars stops at the first character it can't use, so success alone is not enough: "2x"
    // parses as 2 but leaves r.ptr one short of the end. A minus sign fails because the target is
    // unsigned.
    if (n.empty() || r.ec != std::errc() || r.ptr != n.data() + n.size()) {
      err << "velmor-spool: --content needs a disk item number\n" << kUsage;
      return 2;
    }
    mode = Mode::kContent;
    i += 2;
  }
  const std::span<const std::string_view> files = args.subspan(i);
  // An unknown option, or a second one, is still at the front here and is caught by its dash.
  // Later names are not tested.
  if (files.empty() || (mode != Mode::kSummary && files.size() != 1) || files.front().starts_with("-")) {
    err << kUsage;
    return 2;
  }
  int status = 0;
  for (const std::string_view path : files) {
    if (const Status s = Inspect(std::string(path), mode, content_index, out); !s) {
      err << "velmor-spool: " << path << ": " << s.error().Message() << '\n';
      // Once set, the 1 stays, even when later files verify.
      status = 1;
    }
  }
  return status;
}

}  // namespace velmor::inspect
