// Opening files beneath a directory so that no element of the name, a link or junction included, can
// lead out of it, and the link lookups that decide where a path really is. Host path rules throughout
// (Windows rules in the Windows build). Opens never block on special files. The functions are
// stateless and safe from any thread; a Prober is neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/platform/handle/handle.h"

namespace velmor::confined {

enum class Lookup : std::uint8_t { kExists, kAbsent, kFailed };

// Looks path up without following a final link: a dangling link exists. A missing element, or an
// element that is not a directory, makes it absent. On Windows every link on the way is judged
// before it is followed, as ConfinedFile::Open judges them, walking from the drive's root. Like
// RealPath, IdentityOf and ConfinedDir::Open, it asks a default Prober: nothing on a share is opened.
[[nodiscard]] Lookup LookupNoFollow(std::string_view path);

struct RealPathResult {
  std::optional<std::string> path;  // none when some element or link could not be resolved
  bool missing = false;             // why not: an element does not exist (or is no directory)
  // With missing: the real path of the nearest ancestor of path that exists (not followed), the
  // file that stands where a directory was wanted included; none when that ancestor is a link that
  // cannot be resolved, or no ancestor exists.
  std::optional<std::string> nearest;
};

// path with every link and junction resolved.
[[nodiscard]] RealPathResult RealPath(std::string_view path);

// What tells one file from another: its volume and index (device and inode on POSIX).
struct Identity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool directory = false;
};

// What path is with every link and junction resolved as RealPath resolves them; none when some
// element or link could not be resolved.
[[nodiscard]] std::optional<Identity> IdentityOf(std::string_view path);

// Whether two names are the same name to this host's file system: exactly on POSIX; on Windows by
// the system's ordinal case-insensitive comparison, which keeps U+212A KELVIN SIGN apart from "k".
[[nodiscard]] bool SameName(std::string_view a, std::string_view b);

// Lexically: target is base or beneath it, names compared by SameName. A name that merely begins
// with two dots ("..cache") is beneath; false when the relative path cannot be computed.
[[nodiscard]] bool Within(std::string_view base, std::string_view target);

// Whether a file's contents can be read without fetching them from elsewhere, judged by its Windows
// attribute bits: false when they mark it offline or to be recalled on open or on access (a cloud
// placeholder), since reading would download it.
[[nodiscard]] bool DataIsLocal(std::uint32_t windows_attributes);

// The system's handle of an open directory or file: a descriptor, or a HANDLE held as an integer.
struct NativeHandleTraits {
  using Type = std::intptr_t;
  static Type Invalid() { return -1; }
  static bool Valid(Type h) { return h != -1; }
  static void Close(Type h);
};
using NativeHandle = handle::UniqueHandle<NativeHandleTraits>;

class Prober;

// A directory through which files are opened by relative names that may not lead out of it: no ".."
// above it, no absolute name, no link or junction whose target lies outside. Links inside are followed.
class ConfinedDir {
 public:
  // base as a default Prober opens it: never on a share.
  [[nodiscard]] static std::optional<ConfinedDir> Open(std::string_view base);
  ConfinedDir(ConfinedDir&& other) noexcept = default;
  ConfinedDir& operator=(ConfinedDir&&) = delete;

  // True only when name, its final link not followed, does not exist beneath this directory. An
  // escape, a permission error or anything else counts as present.
  [[nodiscard]] bool Absent(std::string_view name) const;

 private:
  friend class ConfinedFile;
  friend class Prober;
  ConfinedDir(std::intptr_t handle, std::string base) : handle_(handle), base_(std::move(base)) {}
  NativeHandle handle_;
  std::string base_;  // its real path; the POSIX port re-resolves absolute links against it
};

// The confined lookups and opens of one event: the directories walked through stay open (on POSIX up
// to a bound), so a lookup next to an earlier one opens only the elements that differ (each open is
// a round trip to the server under Wine), and asking about a directory walked through opens nothing.
// A directory renamed meanwhile is still looked through, never a link put in its place. NoFollow answers as
// LookupNoFollow, the others as the functions of their names. Not thread-safe.
// On Windows opening anything on a share connects to its server and signs in there, so a path on a
// share is refused before anything is opened unless the event's own directory lies on that same
// share (winpath::MayOpenVolume); device, pipe and volume GUID paths are refused alike. On POSIX
// "//host/share" is a local path and the event's directory changes nothing.
class Prober {
 public:
  // A prober that opens no share at all.
  Prober();
  // A prober that may open the share event_dir lies on, and no other.
  explicit Prober(std::string_view event_dir);
  ~Prober();
  Prober(Prober&&) noexcept;
  Prober& operator=(Prober&&) noexcept;

  [[nodiscard]] Lookup NoFollow(std::string_view path);
  [[nodiscard]] RealPathResult RealPath(std::string_view path);
  [[nodiscard]] std::optional<Identity> IdentityOf(std::string_view path);
  [[nodiscard]] std::optional<ConfinedDir> OpenDir(std::string_view base);

  struct Walks;  // the platform's open directories

 private:
  std::unique_ptr<Walks> walks_;
};

// Random-access reads; a short count means the end of the file.
class RandomReader {
 public:
  virtual ~RandomReader() = default;
  // Reads up to n bytes at offset into buf; none on a read error.
  [[nodiscard]] virtual std::optional<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) = 0;
};

// A regular file opened read-only through a ConfinedDir, without blocking on special files.
class ConfinedFile final : public RandomReader {
 public:
  // None when name escapes, is missing, is not a regular file (a directory, device or pipe), or its
  // contents are not on this machine.
  [[nodiscard]] static std::optional<ConfinedFile> Open(const ConfinedDir& dir, std::string_view name);
  ConfinedFile(ConfinedFile&& other) noexcept = default;
  ConfinedFile& operator=(ConfinedFile&&) = delete;

  [[nodiscard]] std::optional<std::size_t> ReadAt(std::uint64_t offset, char* buf, std::size_t n) override;
  // The size the file reported when it was opened.
  [[nodiscard]] std::uint64_t size() const { return size_; }
  // How many names the file has; more than one means a name elsewhere, maybe outside the tree.
  [[nodiscard]] std::uint32_t Links() const { return links_; }

 private:
  ConfinedFile(std::intptr_t handle, std::uint64_t size, std::uint32_t links)
      : handle_(handle), size_(size), links_(links) {}
  NativeHandle handle_;
  std::uint64_t size_;
  std::uint32_t links_;
};

}  // namespace velmor::confined
