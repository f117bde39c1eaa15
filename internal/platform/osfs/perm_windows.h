// The owner-only security descriptor: how it is built and how a directory's descriptor is judged.
// Windows only; the tests judge descriptors built in memory.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/errors/errors.h"
#include "internal/platform/win32/win32.h"

namespace velmor::osfs {

// A copy of a SID in its own buffer.
class Sid {
 public:
  explicit Sid(std::vector<BYTE> bytes) : bytes_(std::move(bytes)) {}
  PSID get() const { return const_cast<BYTE*>(bytes_.data()); }

 private:
  std::vector<BYTE> bytes_;
};

// An absolute security descriptor together with the owner SID and DACL it points into.
struct OwnerOnlyDescriptor {
  Sid owner;
  win32::LocalMemory<ACL> dacl;
  SECURITY_DESCRIPTOR descriptor;
};

// The user SID of the current process's token. Fails with "osfs: resolve current user SID: ...".
[[nodiscard]] errors::Result<Sid> OwnerSid();
// One explicit entry: GENERIC_ALL granted to sid, inherited by files and subdirectories.
[[nodiscard]] errors::Result<win32::LocalMemory<ACL>> OwnerOnlyAcl(PSID sid);
// Owner the current user, that single-entry DACL, protected from inheritance.
[[nodiscard]] errors::Result<OwnerOnlyDescriptor> OwnerOnlySecurityDescriptor();

// The first rule descriptor breaks, as the text that follows the directory's path; success when it is
// owner-only for current.
[[nodiscard]] errors::Status CheckPrivateDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID current);
// Why one DACL entry breaks the owner-only boundary, if it does.
[[nodiscard]] std::optional<std::string> AceOwnerOnlyViolation(const ACE_HEADER* ace, PSID current);
[[nodiscard]] bool IsAccessAllowedVariant(BYTE ace_type);
// S-1-..., or empty when the SID cannot be converted.
[[nodiscard]] std::string SidString(PSID sid);

}  // namespace velmor::osfs
