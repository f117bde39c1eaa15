/*
 * Builds all the path names once, when a layout is created, so that the accessors only read stored
 * strings. Create validates the home before it joins "run" to it and hands the result to the
 * constructor.
 */
#include "internal/runspace/runspace.h"

#include "internal/filepath/filepath.h"

namespace velmor::runspace {

Layout::Layout(const std::string& run)
    : spool_dir_(filepath::Join(run, "spool")),
      heartbeat_(filepath::Join(run, "heartbeat")),
      privacy_(filepath::Join(run, "privacy-effective")),
      run_mode_(filepath::Join(run, "run-mode")),
      spool_full_(filepath::Join(run, "spool-full")),
      spool_refusals_(filepath::Join(run, "spool-refused")),
      spool_swept_(filepath::Join(run, "spool-swept")) {}

errors::Result<Layout> Layout::Create(std::string_view home) {
  // ValidateHome accepts an empty home, so the refusal has to come from here.
  if (home.empty()) return errors::Fail("runspace: empty velmor home");
  if (auto valid = ValidateHome(home); !valid) return errors::Fail(std::move(valid.error()));
  return Layout(filepath::Join(home, "run"));
}

}  // namespace velmor::runspace
