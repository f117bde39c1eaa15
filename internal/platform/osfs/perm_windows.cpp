/*
 * Creates directories whose DACL names the current user alone, and judges whether an existing
 * directory has such a descriptor. For creation, the user SID from the process token feeds a
 * one-entry ACL, both go into a security descriptor, and each directory made on the way down to
 * the path receives it. For the check, a descriptor read from the file system passes the owner,
 * protection and DACL tests in that order, and the first broken rule comes back as text that the
 * path is then put in front of. What the building half produces has to satisfy the checking half,
 * so change them together.
 */
#include "internal/platform/osfs/perm_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "internal/platform/osfs/osfs.h"
#include "internal/platform/osfs/osfs_internal.h"
#include "internal/platform/win32/win32.h"

namespace velmor::osfs {

using errors::Error;
using errors::Fail;
using errors::Result;
using errors::Status;

namespace {

constexpr std::string_view kSeparators = "\\/";
// ACE types that grant access to a grantee this check does not parse: compound, object, callback and
// callback-object access allowed.
constexpr BYTE kAccessAllowedCompoundAceType = 0x4;

enum class Found { kNothing, kDirectory, kOther };

// Follows links, as creation would.
Found LookUp(const std::string& path) {
  auto wide = win32::Widen(path);
  // A name that cannot be converted counts as absent here; MkdirAllWith reports the conversion
  // error when it tries to create that level.
  if (!wide) return Found::kNothing;
  // Backup semantics lets CreateFileW open a directory; no access right is needed to read attributes.
  const win32::Handle handle(CreateFileW(wide->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // Every open failure, denied access included, reads as absent, and the later creation attempt
  // settles the matter.
  if (!handle.Valid()) return Found::kNothing;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle.get(), &info)) return Found::kNothing;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Found::kDirectory : Found::kOther;
}

// Judges the name itself: a junction or symbolic link carries the reparse-point attribute and is
// refused even when its target is a directory.
bool IsDirectoryNoFollow(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Succeeds without creating anything when path already is a directory, whose descriptor then stays
// as it was; attributes reach only the levels made here.
[[nodiscard]] Status MkdirAllWith(const std::string& path, SECURITY_ATTRIBUTES* attributes) {
  // Walk up to the deepest existing level first, then create downwards; a loop rather than recursion,
  // so a path of thousands of components cannot exhaust the stack.
  std::vector<std::string> missing;
  std::string level = path;
  for (;;) {
    const Found found = LookUp(level);
    if (found == Found::kDirectory) break;
    // A file in the way ends the walk before anything has been created.
    if (found == Found::kOther) {
      return Fail(win32::SystemError(ERROR_PATH_NOT_FOUND).Wrap("mkdir " + level));
    }
    const auto parent = ParentComponent(level, kSeparators);
    // Copied before level is moved from, since parent may be a view into level's characters.
    std::string next = parent ? std::string(*parent) : std::string();
    missing.push_back(std::move(level));
    if (!parent) break;
    level = std::move(next);
  }
  // The deepest level was pushed first, so reverse order makes parents before children: with only
  // C:\a present, C:\a\b\c leaves C:\a\b\c and C:\a\b in the list, and C:\a\b is created first.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto wide = win32::Widen(*it);
    if (!wide) return Fail(std::move(wide.error()).Wrap("osfs: " + *it));
    if (CreateDirectoryW(wide->c_str(), attributes)) continue;
    // Saved at once, because the attribute query below can overwrite the thread's last error.
    const DWORD code = GetLastError();
    // Another process of the same user may have created it meanwhile, with the same descriptor.
    if (IsDirectoryNoFollow(*wide)) continue;
    return Fail(win32::SystemError(code).Wrap("osfs: create private dir " + *it));
  }
  return {};
}

// Keeps the violation's kind and OS code; the message reads "osfs: <path> <violation>", without the
// colon a wrap would put in.
Error InPath(const std::string& path, const Error& violation) {
  std::string text = "osfs: " + path + " " + violation.Message();
  if (const auto code = violation.OsCode()) return Error::FromOs(*code, std::move(text));
  return Error(violation.Kind(), std::move(text));
}

std::string HexByte(BYTE value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "0x";
  // A zero high digit is left out: 0x03 gives "0x3", while 0x13 gives "0x13".
  if (value >= 0x10) text.push_back(kDigits[value >> 4]);
  text.push_back(kDigits[value & 0xF]);
  return text;
}

}  // namespace

std::string SidString(PSID sid) {
  wchar_t* raw = nullptr;
  if (!ConvertSidToStringSidW(sid, &raw)) return {};
  // The system allocates the string with LocalAlloc, so this owner releases it once the converted
  // result has been made.
  const win32::LocalMemory<wchar_t> owned(raw);
  return win32::Narrow(raw);
}

Result<Sid> OwnerSid() {
  const auto fail = [](DWORD code) { return Fail(win32::SystemError(code).Wrap("osfs: resolve current user SID")); };
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(GetLastError());
  const win32::Handle token(raw);
  DWORD size = 0;
  // With no buffer this call is expected to fail and leave the needed byte count in size; a
  // different error code ends the lookup.
  if (!GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return fail(GetLastError());
  }
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return fail(GetLastError());
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  // User.Sid points into buffer, which dies with this function, so the SID is copied into storage
  // of its own.
  std::vector<BYTE> sid(GetLengthSid(user));
  if (!CopySid(static_cast<DWORD>(sid.size()), sid.data(), user)) return fail(GetLastError());
  return Sid(std::move(sid));
}

Result<win32::LocalMemory<ACL>> OwnerOnlyAcl(PSID sid) {
  EXPLICIT_ACCESS_W entry = {};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = GRANT_ACCESS;
  entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  entry.Trustee.pMultipleTrustee = nullptr;
  entry.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
  // With TRUSTEE_IS_SID the name field carries a SID pointer instead of a string.
  entry.Trustee.ptstrName = static_cast<LPWSTR>(sid);
  PACL acl = nullptr;
  // No old ACL is passed in, so the new one holds this entry alone. The error arrives as the
  // return value, not through GetLastError.
  if (const DWORD rc = SetEntriesInAclW(1, &entry, nullptr, &acl); rc != ERROR_SUCCESS) {
    return Fail(win32::SystemError(rc).Wrap("osfs: build owner-only ACL"));
  }
  return win32::LocalMemory<ACL>(acl);
}

Result<OwnerOnlyDescriptor> OwnerOnlySecurityDescriptor() {
  auto sid = OwnerSid();
  if (!sid) return Fail(std::move(sid.error()));
  auto acl = OwnerOnlyAcl(sid->get());
  if (!acl) return Fail(std::move(acl.error()));
  // The descriptor points into the SID and ACL buffers, which keep their addresses when the whole moves.
  OwnerOnlyDescriptor result{std::move(*sid), std::move(*acl), {}};
  SECURITY_DESCRIPTOR* sd = &result.descriptor;
  if (!InitializeSecurityDescriptor(sd, SECURITY_DESCRIPTOR_REVISION)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("osfs: new security descriptor"));
  }
  if (!SetSecurityDescriptorOwner(sd, result.owner.get(), FALSE)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("osfs: set owner"));
  }
  if (!SetSecurityDescriptorDacl(sd, TRUE, result.dacl.get(), FALSE)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("osfs: set DACL"));
  }
  // The second argument selects the bit to change and the third gives its new value. Without it,
  // inheritable entries of the parent could join the DACL, and CheckPrivateDescriptor would refuse
  // the directory.
  if (!SetSecurityDescriptorControl(sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("osfs: protect DACL"));
  }
  return result;
}

bool IsAccessAllowedVariant(BYTE ace_type) {
  switch (ace_type) {
    case kAccessAllowedCompoundAceType:
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> AceOwnerOnlyViolation(const ACE_HEADER* ace, PSID current) {
  if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    // The SID is stored inline with variable length; SidStart is its first DWORD, so that address
    // serves as the SID.
    const PSID grantee = const_cast<DWORD*>(&allowed->SidStart);
    if (!EqualSid(grantee, current)) return "grants access to " + SidString(grantee) + ", not just the owner";
    constexpr BYTE kChildInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    // Files need one bit and subdirectories the other. Flags 0x1 leave 0x1 under the mask 0x3 and
    // fail; flags 0x13 leave 0x3 and pass.
    if ((ace->AceFlags & kChildInherit) != kChildInherit) {
      return "owner ACE is not inheritable (flags " + HexByte(ace->AceFlags) +
             "); files created inside would not inherit the owner-only boundary";
    }
    return std::nullopt;
  }
  // Ignoring these would let a grant to somebody else pass unnoticed, so they fail even when the
  // grantee is the owner.
  if (IsAccessAllowedVariant(ace->AceType)) {
    return "has an access-allowed ACE variant (type " + HexByte(ace->AceType) + ") whose grantee cannot be verified";
  }
  // Denies, audits and alarms take nothing away from the boundary.
  return std::nullopt;
}

Status CheckPrivateDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID current) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("read owner"));
  }
  if (owner == nullptr || !EqualSid(owner, current)) {
    return Fail(Error("is owned by " + (owner == nullptr ? std::string("<nil>") : SidString(owner)) +
                      ", not the current user " + SidString(current) + " (foreign owner can rewrite the DACL)"));
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("read descriptor control"));
  }
  // Required even if the present entries would pass, since a later change on the parent could
  // propagate new entries into an unprotected DACL.
  if ((control & SE_DACL_PROTECTED) == 0) {
    return Fail(Error("DACL inherits ACEs (not protected); owner-only boundary not enforced"));
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return Fail(win32::SystemError(GetLastError()).Wrap("read DACL"));
  }
  if (!present) return Fail(win32::SystemError(ERROR_OBJECT_NOT_FOUND).Wrap("read DACL"));
  // NULL and empty are opposites: a NULL DACL lets everybody in, while one with zero entries
  // grants nothing and passes the loop below.
  if (dacl == nullptr) return Fail(Error("has a NULL DACL (grants all access); must be owner-only"));
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return Fail(win32::SystemError(GetLastError()).Wrap("read ACE " + std::to_string(i)));
    if (auto violation = AceOwnerOnlyViolation(static_cast<const ACE_HEADER*>(ace), current)) {
      return Fail(Error("DACL " + *violation + "; must be a single owner-only, child-inheritable ACE"));
    }
  }
  // Several passing entries, or none at all, still leave only the owner with access.
  return {};
}

Status MkdirAllPrivate(const std::string& path) {
  auto sd = OwnerOnlySecurityDescriptor();
  if (!sd) return Fail(std::move(sd.error()));
  // Points into sd, which therefore has to outlive the MkdirAllWith call.
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &sd->descriptor, FALSE};
  return MkdirAllWith(path, &attributes);
}

Status CheckPrivateDir(const std::string& path) {
  const std::string context = "osfs: read security info " + path;
  auto wide = win32::Widen(path);
  if (!wide) return Fail(std::move(wide.error()).Wrap(context));
  PSECURITY_DESCRIPTOR raw = nullptr;
  const DWORD rc =
      GetNamedSecurityInfoW(wide->c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, nullptr, nullptr, &raw);
  if (rc != ERROR_SUCCESS) return Fail(win32::SystemError(rc).Wrap(context));
  // Holds the owner SID and DACL that the check reads through pointers, so it must live until the
  // check returns.
  const win32::LocalMemory<void> descriptor(raw);
  auto sid = OwnerSid();
  if (!sid) return Fail(std::move(sid.error()));
  if (auto st = CheckPrivateDescriptor(descriptor.get(), sid->get()); !st) return Fail(InPath(path, st.error()));
  return {};
}

}  // namespace velmor::osfs
