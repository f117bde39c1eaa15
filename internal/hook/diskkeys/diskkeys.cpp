/*
 * Decodes the payload's top-level object into one list of strings, through a one-entry field table
 * whose reader fills the vector as it goes.
 */
#include "internal/hook/diskkeys/diskkeys.h"

#include <array>

#include "internal/json/reader.h"

namespace velmor::diskkeys {

std::vector<std::string> WorkspaceRoots(std::string_view payload) {
  std::vector<std::string> roots;
  static constexpr std::array<json::Field<std::vector<std::string>>, 1> kFields = {{
      {"workspace_roots",
       [](json::Value& v, std::vector<std::string>& out) {
         if (v.type() == json::Type::kNull) return v.Skip();
         out.clear();
         return v.ReadArray([&](json::Value& element) {
           out.emplace_back();
           return element.ReadString(out.back());
         });
       }},
  }};
  const errors::Status s = json::Decode(stripBOM(payload), [&](json::Value& root) {
    return json::ReadFields<std::vector<std::string>>(root, roots, kFields);
  });
  // A failure midway, as at the 7 in ["/a", 7], leaves the entries already appended, so the
  // partial list is dropped.
  if (!s) roots.clear();
  return roots;
}

}  // namespace velmor::diskkeys
