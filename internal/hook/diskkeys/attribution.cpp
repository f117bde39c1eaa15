/*
 * Removes one leading byte-order mark before trimming, so white space that follows the mark goes
 * as well.
 */
#include "internal/hook/diskkeys/diskkeys.h"
#include "internal/utf8/utf8.h"

namespace velmor::diskkeys {

std::string_view stripBOM(std::string_view payload) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (payload.starts_with(kByteOrderMark)) payload.remove_prefix(kByteOrderMark.size());
  return utf8::TrimSpace(payload);
}

}  // namespace velmor::diskkeys
