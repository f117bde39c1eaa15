// velmor-spool: shows what the capture hook left in a spool directory.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace velmor::inspect {

// Runs the inspector on its arguments (program name excluded) and returns the exit status:
// 0 when every file verified, 1 when one did not, 2 for a malformed command line.
int Run(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace velmor::inspect
