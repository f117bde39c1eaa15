#include "internal/runspace/runspace.h"

#include "internal/appinfo/appinfo.h"
#include "internal/filepath/filepath.h"

namespace velmor::runspace {

namespace {

std::string productFile(std::string_view suffix) {
  std::string name(appinfo::kProductWord);
  name.append(suffix);
  return name;
}

}  // namespace

Layout::Layout(const std::string& run)
    : socket_(filepath::Join(run, productFile(".sock"))),
      spool_dir_(filepath::Join(run, "spool")),
      heartbeat_(filepath::Join(run, "heartbeat")),
      privacy_(filepath::Join(run, "privacy-effective")),
      privacy_intent_(filepath::Join(run, "privacy")),
      echo_(filepath::Join(run, "echo-local")),
      run_mode_(filepath::Join(run, "run-mode")),
      spool_full_(filepath::Join(run, "spool-full")),
      spool_refusals_(filepath::Join(run, "spool-refused")),
      store_dir_(filepath::Join(run, "store")),
      policy_path_(filepath::Join(run, "policy.json")),
      identity_path_(filepath::Join(run, "identity.json")),
      device_id_path_(filepath::Join(run, "device-id")),
      wedge_path_(filepath::Join(run, "wedge.json")),
      sequence_path_(filepath::Join(run, "channel-sequence")) {}

errors::Result<Layout> New(std::string_view home) {
  if (home.empty()) return errors::Fail("runspace: empty velmor home");
  if (auto valid = appinfo::ValidateHome(home); !valid) return errors::Fail(std::move(valid.error()));
  return Layout(filepath::Join(home, "run"));
}

}  // namespace velmor::runspace
