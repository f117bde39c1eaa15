/*
 * Windows counterpart of targetOS, which here has one fixed answer.
 */
#include "internal/hook/shellrepos.h"

namespace velmor::hook {

std::string_view targetOS() { return "windows"; }

}  // namespace velmor::hook
