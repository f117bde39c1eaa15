// Where things live: the velmor home directory, and the names of the files that the hook executable
// and the service share in its run directory, <home>/run. A layout only names paths: building one and
// asking it touches nothing on disk. The service-side operations (creating the directory, locking,
// touching and reading files) belong to the service and are not part of this package.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/errors/errors.h"

namespace velmor::runspace {

// The home directory for the capture command: VELMOR_HOME when non-empty, used as it stands (neither
// trimmed nor cleaned), otherwise DefaultHome().
std::string Home();

// The user's profile directory as the environment names it (USERPROFILE on Windows, HOME elsewhere),
// or "" when that variable is empty.
std::string UserProfileDir();

// UserProfileDir() joined with ".velmor", or "" when there is no profile directory.
std::string DefaultHome();

// Accepts "" and an absolute path free of control characters (U+0000-U+001F, U+007F-U+009F; a byte
// that is not UTF-8 is no control character). Errors, with the home quoted so that any byte string
// prints as one readable line:
//   velmor home "x" must be an absolute path
//   velmor home "/a\tb" must not contain control characters (found at byte 2)
[[nodiscard]] errors::Status ValidateHome(std::string_view home);

// A directory.
class Dir {
 public:
  explicit Dir(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A file whose existence, and for the heartbeat its modification time, carries the meaning.
class Marker {
 public:
  explicit Marker(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The run directory's names for one home directory that the hook executable uses; immutable, so it
// may be shared freely.
class Layout {
 public:
  // The layout under home, each path joined and cleaned by the platform's rules. Errors:
  // "runspace: empty velmor home", or ValidateHome's error unchanged for a relative home or one with
  // control characters.
  [[nodiscard]] static errors::Result<Layout> Create(std::string_view home);

  // The spool writer's record of refused entries, a plain path.
  [[nodiscard]] const std::string& SpoolRefusals() const { return spool_refusals_; }
  // The spool writers' record of their last sweep for staged files left behind, a plain path.
  [[nodiscard]] const std::string& SpoolSwept() const { return spool_swept_; }
  [[nodiscard]] Dir SpoolDir() const { return Dir(spool_dir_); }
  [[nodiscard]] Marker Heartbeat() const { return Marker(heartbeat_); }
  // "privacy-effective": its presence stops capturing.
  [[nodiscard]] Marker PrivacyMarker() const { return Marker(privacy_); }
  [[nodiscard]] Marker RunModeMarker() const { return Marker(run_mode_); }
  [[nodiscard]] Marker SpoolFullMarker() const { return Marker(spool_full_); }

 private:
  explicit Layout(const std::string& run);

  std::string spool_dir_;
  std::string heartbeat_;
  std::string privacy_;
  std::string run_mode_;
  std::string spool_full_;
  std::string spool_refusals_;
  std::string spool_swept_;
};

}  // namespace velmor::runspace
