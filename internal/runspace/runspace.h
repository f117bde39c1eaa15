// The names of the files that the hook executable and the service share in the run directory,
// <home>/run. A layout only names paths: building one and asking it touches nothing on disk. The
// service-side operations (creating the directory, locking, touching and reading files) belong to
// the service and are not part of this package.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/errors/errors.h"

namespace velmor::runspace {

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

// A file with content, kept by the service.
class StateFile {
 public:
  explicit StateFile(std::string path) : path_(std::move(path)) {}
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The run directory's names for one home directory; immutable, so it may be shared freely.
class Layout {
 public:
  // Plain paths.
  [[nodiscard]] const std::string& Socket() const { return socket_; }
  [[nodiscard]] const std::string& SpoolRefusals() const { return spool_refusals_; }
  // Directories.
  [[nodiscard]] Dir SpoolDir() const { return Dir(spool_dir_); }
  [[nodiscard]] Dir StoreDir() const { return Dir(store_dir_); }
  // Markers.
  [[nodiscard]] Marker Heartbeat() const { return Marker(heartbeat_); }
  // "privacy-effective": its presence stops capturing.
  [[nodiscard]] Marker PrivacyMarker() const { return Marker(privacy_); }
  // "privacy": what the user asked for, before the service applied it.
  [[nodiscard]] Marker PrivacyIntentMarker() const { return Marker(privacy_intent_); }
  [[nodiscard]] Marker EchoMarker() const { return Marker(echo_); }
  [[nodiscard]] Marker RunModeMarker() const { return Marker(run_mode_); }
  [[nodiscard]] Marker SpoolFullMarker() const { return Marker(spool_full_); }
  // State files.
  [[nodiscard]] StateFile PolicyFile() const { return StateFile(policy_path_); }
  [[nodiscard]] StateFile IdentityFile() const { return StateFile(identity_path_); }
  [[nodiscard]] StateFile DeviceIDFile() const { return StateFile(device_id_path_); }
  [[nodiscard]] StateFile WedgeFile() const { return StateFile(wedge_path_); }
  [[nodiscard]] StateFile ChannelSequenceFile() const { return StateFile(sequence_path_); }

 private:
  friend errors::Result<Layout> New(std::string_view home);
  explicit Layout(const std::string& run);

  std::string socket_;
  std::string spool_dir_;
  std::string heartbeat_;
  std::string privacy_;
  std::string privacy_intent_;
  std::string echo_;
  std::string run_mode_;
  std::string spool_full_;
  std::string spool_refusals_;
  std::string store_dir_;
  std::string policy_path_;
  std::string identity_path_;
  std::string device_id_path_;
  std::string wedge_path_;
  std::string sequence_path_;
};

// The layout under home, each path joined and cleaned by the platform's rules. Errors:
// "runspace: empty velmor home", or ValidateHome's error unchanged for a relative home or one with
// control characters.
[[nodiscard]] errors::Result<Layout> New(std::string_view home);

}  // namespace velmor::runspace
