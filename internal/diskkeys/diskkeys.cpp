#include "internal/diskkeys/diskkeys.h"

#include <array>

#include "internal/diskkeys/diskkeys_internal.h"
#include "internal/filepath/filepath.h"
#include "internal/json/reader.h"

namespace velmor::diskkeys {
namespace {

struct CwdField {
  std::string cwd;
};

// The agents whose payload names the session's directory at its top, as "cwd": copilot, and the envelope
// of our opencode plugin, whose hook may start elsewhere. For the others the hook's own directory counts.
constexpr std::array<std::string_view, 2> kCwdReporters = {"copilot", "opencode"};

}  // namespace

std::vector<std::string> WorkspaceRoots(std::string_view payload) {
  std::vector<std::string> roots;
  static constexpr std::array<json::Field<std::vector<std::string>>, 1> kFields = {{
      {"workspace_roots",
       [](json::Value& v, std::vector<std::string>& out) {
         if (v.GetType() == json::Type::kNull) return v.Skip();
         out.clear();
         return v.ReadArray([&](json::Value& element) {
           out.emplace_back();
           return element.ReadString(out.back());
         });
       }},
  }};
  const errors::Status s = json::Decode(StripBom(payload), [&](json::Value& root) {
    return json::ReadFields<std::vector<std::string>>(root, roots, kFields);
  });
  if (!s) roots.clear();
  return roots;
}

std::string ReportedCwd(std::string_view tool, std::string_view payload) {
  if (!IsOneOf(tool, kCwdReporters)) return {};
  static constexpr std::array<json::Field<CwdField>, 1> kFields = {
      json::StringField<CwdField, &CwdField::cwd>("cwd"),
  };
  CwdField fields;
  const errors::Status s = json::Decode(
      StripBom(payload), [&](json::Value& root) { return json::ReadFields<CwdField>(root, fields, kFields); });
  if (!s || !filepath::IsAbs(fields.cwd)) return {};
  return filepath::Clean(fields.cwd);
}

}  // namespace velmor::diskkeys
