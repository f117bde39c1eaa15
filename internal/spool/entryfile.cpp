/*
 * Splits an entry file's bytes into header, payload and disk contents without copying the body.
 * The header line is decoded first, since the rest is checked against its length, checksum and
 * disk lengths; the parts are returned only when all of these agree.
 */
#include "internal/spool/entryfile.h"

#include "internal/crc32c/crc32c.h"

namespace velmor::spool {

using errors::Fail;

errors::Result<EntryFile> ReadEntryFile(std::string_view bytes) {
  const std::size_t newline = bytes.find('\n');
  if (newline == std::string_view::npos) return Fail("spool: no line feed ends the header");
  EntryFile file;
  file.header_json = bytes.substr(0, newline);
  if (auto s = DecodeHeader(file.header_json, file.header); !s) return Fail(s.error().Wrap("spool: header"));
  const Header& h = file.header;
  const std::string_view body = bytes.substr(newline + 1);
  if (h.body_len < 0) return Fail("spool: negative body_len " + std::to_string(h.body_len));
  // The negative check has to come first: cast to unsigned, -1 would become a huge length.
  if (static_cast<std::uint64_t>(h.body_len) != body.size()) {
    return Fail("spool: body is " + std::to_string(body.size()) + " bytes, body_len says " +
                std::to_string(h.body_len));
  }
  if (const std::uint32_t crc = crc32c::Checksum(body); crc != h.body_crc32c) {
    return Fail("spool: body_crc32c is " + std::to_string(h.body_crc32c) + ", body has " + std::to_string(crc));
  }
  // Disk contents are cut off the end of the body; what stays in front is the payload.
  std::uint64_t disk_total = 0;
  for (const DiskHeader& d : h.disk) {
    // disk_total never passes body.size(), so this subtraction cannot wrap, as adding d.len first
    // could.
    if (d.len < 0 || static_cast<std::uint64_t>(d.len) > body.size() - disk_total) {
      return Fail("spool: disk item " + std::to_string(&d - h.disk.data()) + " length " + std::to_string(d.len) +
                  " does not fit the body");
    }
    disk_total += static_cast<std::uint64_t>(d.len);
  }
  // With a 150-byte body and disk lengths 30 and 20, the payload is the first 100 bytes and the
  // contents start at 100 and 130.
  std::size_t at = body.size() - disk_total;
  file.payload = body.substr(0, at);
  file.contents.reserve(h.disk.size());
  for (const DiskHeader& d : h.disk) {
    file.contents.push_back(body.substr(at, static_cast<std::size_t>(d.len)));
    at += static_cast<std::size_t>(d.len);
  }
  return file;
}

}  // namespace velmor::spool
