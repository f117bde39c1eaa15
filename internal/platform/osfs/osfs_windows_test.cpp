/*
 * Tests the Windows side of osfs at two levels. The descriptor tests build security descriptors
 * and single access entries in memory and pass them straight to the check, which reaches cases
 * that are hard to set up on a disk and does not depend on the file system keeping descriptors.
 * The EnsurePrivateDir tests then create real directories in a temporary directory. Me() supplies
 * the SID that counts as the owner throughout, and the last test classifies system codes wrapped
 * the way callers wrap them.
 */
#include <windows.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "internal/platform/osfs/osfs.h"
#include "internal/platform/osfs/osfs_internal.h"
#include "internal/platform/osfs/perm_windows.h"
#include "internal/testutil/files.h"
#include "internal/testutil/matchers.h"

namespace velmor::osfs {
namespace {

namespace fs = std::filesystem;
using errors::Error;
using errors::ErrorKind;
using ::testing::StartsWith;
using testutil::IsOk;
using testutil::MessageIs;
using testutil::UnderWine;
using testutil::Utf8;

// The buffer starts at the largest size a SID can have; the call writes the real length to size,
// and the vector is cut down to it.
Sid WellKnown(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> bytes(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(bytes.size());
  EXPECT_TRUE(CreateWellKnownSid(type, nullptr, bytes.data(), &size));
  bytes.resize(size);
  return Sid(std::move(bytes));
}

// ASSERT_* cannot be used in a function that returns a value, so a failed lookup is recorded and
// the null SID returned, which keeps the caller running on a valid SID.
Sid Me() {
  auto sid = OwnerSid();
  EXPECT_THAT(sid, IsOk());
  return sid ? std::move(*sid) : WellKnown(WinNullSid);
}

// One DACL entry as a test describes it.
struct Entry {
  enum Type { kAllow, kDeny, kAllowObject } type;
  // Borrowed. Adding the entry copies the SID into the ACL, so it has to live only until the
  // Descriptor is built.
  const Sid* sid;
  BYTE flags;
};

// A descriptor built in memory with the real API, as a directory's would read back.
class Descriptor {
 public:
  // The two optional inputs give three different cases: no dacl with dacl_present makes a NULL
  // DACL, which grants everyone access; an empty vector makes a DACL without entries, which grants
  // nobody access; and dacl_present false leaves the descriptor with no DACL at all.
  Descriptor(const Sid* owner, bool protect, std::optional<std::vector<Entry>> dacl, bool dacl_present = true)
      : acl_(4096) {
    EXPECT_TRUE(InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION));
    if (owner != nullptr) {
      // The descriptor keeps this pointer and does not copy the SID, so owner must outlive the
      // Descriptor.
      EXPECT_TRUE(SetSecurityDescriptorOwner(&sd_, owner->get(), FALSE));
    }
    PACL acl = nullptr;
    if (dacl) {
      acl = reinterpret_cast<PACL>(acl_.data());
      // Object entries are accepted only in an ACL of the DS revision, so the whole list uses it.
      EXPECT_TRUE(InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION_DS));
      for (const Entry& e : *dacl) Add(acl, e);
    }
    if (dacl_present) {
      EXPECT_TRUE(SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE));
    }
    if (protect) {
      // The first argument selects the bit to change and the second gives its value; both must
      // name it for the bit to be set.
      EXPECT_TRUE(SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    }
  }
  PSECURITY_DESCRIPTOR get() { return &sd_; }

 private:
  static void Add(PACL acl, const Entry& e) {
    switch (e.type) {
      case Entry::kAllow:
        EXPECT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION_DS, e.flags, GENERIC_ALL, e.sid->get()));
        break;
      case Entry::kDeny:
        EXPECT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION_DS, e.flags, GENERIC_WRITE, e.sid->get()));
        break;
      case Entry::kAllowObject: {
        // Wine lacks AddAccessAllowedObjectAce; the entry is laid out by hand (no object GUIDs, so the SID
        // follows the object flags) and added with AddAce, which checks it.
        const DWORD sid_size = GetLengthSid(e.sid->get());
        // 4 bytes of header, 4 of mask and 4 of object flags come before the SID, so a 28-byte SID
        // makes a 40-byte entry. The vector starts zeroed, which leaves the object flags at 0: no
        // GUIDs follow.
        std::vector<BYTE> ace(12 + sid_size);
        auto* header = reinterpret_cast<ACE_HEADER*>(ace.data());
        header->AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
        header->AceFlags = e.flags;
        header->AceSize = static_cast<WORD>(ace.size());
        const DWORD mask = GENERIC_ALL;
        std::memcpy(ace.data() + 4, &mask, sizeof mask);
        EXPECT_TRUE(CopySid(sid_size, ace.data() + 12, e.sid->get()));
        // MAXDWORD appends the entry after the existing ones, which keeps the order of the test's
        // list.
        EXPECT_TRUE(AddAce(acl, ACL_REVISION_DS, MAXDWORD, ace.data(), static_cast<DWORD>(ace.size())));
        break;
      }
    }
  }

  // Once built, sd_ points into acl_'s buffer. acl_ must therefore not be resized, and a copied
  // Descriptor would still point into the original's buffer.
  SECURITY_DESCRIPTOR sd_{};
  std::vector<BYTE> acl_;
};

// The search resumes behind the inserted text, so a replacement that contains from is not replaced
// again. from must not be empty, or the loop would not end.
void ReplaceAll(std::string& text, std::string_view from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Both bits together, 0x3: files inherit through the first and subdirectories through the second,
// so an entry with only one of them leaves a gap.
constexpr BYTE kChildInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
// The ending shared by the messages about a single entry; those about the owner, the protection or
// a NULL DACL do not have it.
constexpr char kMustBe[] = "; must be a single owner-only, child-inheritable ACE";

// The order matters when a descriptor breaks two rules: a foreign owner is reported before a
// missing protection, since the owner could rewrite the DACL anyway. Entries that grant nothing to
// others pass, so a deny entry, an empty DACL and a second owner entry are all accepted.
TEST(CheckPrivateDescriptorTest, AppliesTheRulesInOrder) {
  const Sid me = Me();
  const Sid admins = WellKnown(WinBuiltinAdministratorsSid);
  const Sid everyone = WellKnown(WinWorldSid);
  using Dacl = std::optional<std::vector<Entry>>;
  // The entries point to the local SIDs above, so neither this list nor the table below can be
  // static.
  const Dacl owner_only = std::vector<Entry>{{Entry::kAllow, &me, kChildInherit}};
  // "$ME" stands for the current user's SID text.
  const struct {
    const char* name;
    const Sid* owner;
    bool protect;
    Dacl dacl;
    std::string want;  // empty: passes
  } rows[] = {
      {"owner only", &me, true, owner_only, ""},
      {"not protected", &me, false, owner_only, "DACL inherits ACEs (not protected); owner-only boundary not enforced"},
      {"foreign owner", &admins, true, owner_only,
       "is owned by S-1-5-32-544, not the current user $ME (foreign owner can rewrite the DACL)"},
      {"foreign owner beats not protected", &admins, false, owner_only,
       "is owned by S-1-5-32-544, not the current user $ME (foreign owner can rewrite the DACL)"},
      {"no owner", nullptr, true, owner_only,
       "is owned by <nil>, not the current user $ME (foreign owner can rewrite the DACL)"},
      {"NULL DACL", &me, true, std::nullopt, "has a NULL DACL (grants all access); must be owner-only"},
      {"extra entry for another SID", &me, true,
       std::vector<Entry>{{Entry::kAllow, &me, kChildInherit}, {Entry::kAllow, &everyone, kChildInherit}},
       std::string("DACL grants access to S-1-1-0, not just the owner") + kMustBe},
      {"owner entry container-inherit only", &me, true, std::vector<Entry>{{Entry::kAllow, &me, CONTAINER_INHERIT_ACE}},
       std::string("DACL owner ACE is not inheritable (flags 0x2); files created inside would not inherit the "
                   "owner-only boundary") +
           kMustBe},
      {"owner entry not inherited at all", &me, true, std::vector<Entry>{{Entry::kAllow, &me, 0}},
       std::string("DACL owner ACE is not inheritable (flags 0x0); files created inside would not inherit the "
                   "owner-only boundary") +
           kMustBe},
      {"object access-allowed entry", &me, true,
       std::vector<Entry>{{Entry::kAllow, &me, kChildInherit}, {Entry::kAllowObject, &me, kChildInherit}},
       std::string("DACL has an access-allowed ACE variant (type 0x5) whose grantee cannot be verified") + kMustBe},
      {"owner plus deny", &me, true,
       std::vector<Entry>{{Entry::kDeny, &everyone, 0}, {Entry::kAllow, &me, kChildInherit}}, ""},
      {"empty DACL", &me, true, std::vector<Entry>{}, ""},
      {"two owner entries", &me, true,
       std::vector<Entry>{{Entry::kAllow, &me, kChildInherit}, {Entry::kAllow, &me, kChildInherit | INHERIT_ONLY_ACE}},
       ""},
  };
  const std::string me_text = SidString(me.get());
  ASSERT_THAT(me_text, StartsWith("S-1-"));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Built anew for each row, from SIDs that outlive it.
    Descriptor sd(row.owner, row.protect, row.dacl);
    std::string want = row.want;
    ReplaceAll(want, "$ME", me_text);
    if (want.empty()) {
      EXPECT_THAT(CheckPrivateDescriptor(sd.get(), me.get()), IsOk());
    } else {
      // The whole message is compared. It has no "osfs: <path>" in front here, as the descriptor
      // check is not given a path.
      EXPECT_THAT(CheckPrivateDescriptor(sd.get(), me.get()), MessageIs(want));
    }
  }
}

// An absent DACL is not the same as a NULL one: it is reported as a failed read with a system
// code, not as a rule that was broken.
TEST(CheckPrivateDescriptorTest, MissingDaclReportsObjectNotFound) {
  const Sid me = Me();
  Descriptor sd(&me, true, std::nullopt, /*dacl_present=*/false);
  const errors::Status st = CheckPrivateDescriptor(sd.get(), me.get());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().Message(), StartsWith("read DACL: "));
  EXPECT_EQ(st.error().OsCode(), static_cast<std::uint32_t>(ERROR_OBJECT_NOT_FOUND));
}

// Only the plain access-allowed type may grant access. The variants are refused by type even
// though the bytes hold the owner's SID, while denying, audit and alarm entries pass because they
// grant nothing.
TEST(AceOwnerOnlyViolationTest, AccessAllowedVariantsAreNeverAccepted) {
  const Sid me = Me();
  // Header, mask and the owner's SID: whatever the type, the grantee is the owner.
  const DWORD sid_size = GetLengthSid(me.get());
  static const struct {
    BYTE type;
    const char* want;  // nullptr: accepted
  } kRows[] = {
      {ACCESS_ALLOWED_ACE_TYPE, nullptr},
      {ACCESS_DENIED_ACE_TYPE, nullptr},
      {SYSTEM_AUDIT_ACE_TYPE, nullptr},
      {SYSTEM_ALARM_ACE_TYPE, nullptr},
      {0x4, "has an access-allowed ACE variant (type 0x4) whose grantee cannot be verified"},
      {ACCESS_ALLOWED_OBJECT_ACE_TYPE, "has an access-allowed ACE variant (type 0x5) whose grantee cannot be verified"},
      {ACCESS_DENIED_OBJECT_ACE_TYPE, nullptr},
      {ACCESS_ALLOWED_CALLBACK_ACE_TYPE,
       "has an access-allowed ACE variant (type 0x9) whose grantee cannot be verified"},
      {ACCESS_DENIED_CALLBACK_ACE_TYPE, nullptr},
      {ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE,
       "has an access-allowed ACE variant (type 0xb) whose grantee cannot be verified"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(static_cast<int>(row.type));
    // 4 bytes of header and 4 of mask, then the SID at offset 8, where a plain entry has it.
    std::vector<BYTE> ace(8 + sid_size);
    auto* header = reinterpret_cast<ACE_HEADER*>(ace.data());
    header->AceType = row.type;
    // Full inheritance, so that a refusal cannot be due to the inheritance flags.
    header->AceFlags = kChildInherit;
    header->AceSize = static_cast<WORD>(ace.size());
    const DWORD mask = GENERIC_ALL;
    std::memcpy(ace.data() + 4, &mask, sizeof mask);
    ASSERT_TRUE(CopySid(sid_size, ace.data() + 8, me.get()));
    // The null test comes first because a std::string must not be built from a null pointer.
    EXPECT_EQ(AceOwnerOnlyViolation(header, me.get()),
              row.want == nullptr ? std::nullopt : std::optional<std::string>(row.want));
  }
}

// Ties the two halves together: the descriptor given to new directories must pass the very check
// later applied to them. The entry is then read field by field, because the check alone would also
// accept an empty DACL or a second owner entry.
TEST(OwnerOnlySecurityDescriptorTest, HoldsOneInheritableOwnerEntryAndPassesTheCheck) {
  const Sid me = Me();
  auto sd = OwnerOnlySecurityDescriptor();
  ASSERT_THAT(sd, IsOk());
  EXPECT_THAT(CheckPrivateDescriptor(&sd->descriptor, me.get()), IsOk());
  ASSERT_EQ(sd->dacl.get()->AceCount, 1);
  void* raw = nullptr;
  // GetAce hands out a pointer into the ACL, so raw is valid only as long as sd lives.
  ASSERT_TRUE(GetAce(sd->dacl.get(), 0, &raw));
  const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Header.AceFlags, kChildInherit);
  EXPECT_EQ(ace->Mask, static_cast<DWORD>(GENERIC_ALL));
  // SidStart is the first word of a SID stored in place, so its address is the SID's. The cast is
  // needed because EqualSid takes non-const pointers, though it only reads.
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), me.get()));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(&sd->descriptor, &control, &revision));
  EXPECT_EQ(revision, static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  // Neither the owner nor the DACL may be marked as coming from a default.
  EXPECT_EQ(control & (SE_OWNER_DEFAULTED | SE_DACL_DEFAULTED), 0);
}

class EnsurePrivateDirTest : public ::testing::Test {
 protected:
  const testutil::TempDir tmp_{"osfs-"};
  const fs::path base_ = tmp_.Path();
};

TEST_F(EnsurePrivateDirTest, CreatesNestedLevelsOwnerOnly) {
  const fs::path spool = base_ / "run" / "spool";
  // Creation can still be tested under Wine, so that step is called directly and the check is left
  // out.
  if (UnderWine()) {
    ASSERT_THAT(MkdirAllPrivate(Utf8(spool)), IsOk());
    EXPECT_TRUE(fs::is_directory(spool));
    GTEST_SKIP() << "Wine does not keep security descriptors: a created directory reads back an unprotected DACL "
                    "synthesised from its Unix mode, so the owner-only check of a live directory cannot pass here";
  }
  ASSERT_THAT(EnsurePrivateDir(Utf8(spool)), IsOk());
  // EnsurePrivateDir checks just the final directory, so the level created on the way is checked
  // here.
  EXPECT_THAT(CheckPrivateDir(Utf8(base_ / "run")), IsOk());
}

TEST_F(EnsurePrivateDirTest, ExistingInheritingDirectoryIsRefused) {
  const fs::path dir = base_ / "plain";
  // Without security attributes the new directory takes its entries from the parent, so its DACL
  // is not protected.
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  EXPECT_THAT(
      EnsurePrivateDir(Utf8(dir)),
      MessageIs("osfs: " + Utf8(dir) + " DACL inherits ACEs (not protected); owner-only boundary not enforced"));
}

TEST_F(EnsurePrivateDirTest, FileInTheWayFailsWithPathNotFound) {
  const fs::path file = base_ / "file";
  std::ofstream(file) << "x";
  // Both paths must blame the file and give code 3, whether the file is the last level or a parent
  // of it.
  for (const fs::path& path : {file, file / "spool"}) {
    SCOPED_TRACE(Utf8(path));
    const errors::Status st = EnsurePrivateDir(Utf8(path));
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().Message(), StartsWith("osfs: create " + Utf8(path) + ": mkdir " + Utf8(file) + ": "));
    EXPECT_TRUE(st.error().Is(ErrorKind::kNotExist));
    const auto win32 = Win32ErrorOf(st.error());
    ASSERT_TRUE(win32.has_value());
    EXPECT_EQ(win32->String(), "3 ERROR_PATH_NOT_FOUND");
  }
}

// Every row has "held" in its message, yet only four are transient: the code decides, and it must
// be found through the wrap. A code without a name, such as 1392, is still returned as a Windows
// code.
TEST(TransientLockWindowsTest, ClassifiesWindowsCodes) {
  static const struct {
    DWORD code;
    bool transient;
    const char* text;
  } kRows[] = {
      {ERROR_SHARING_VIOLATION, true, "32 ERROR_SHARING_VIOLATION"},
      {ERROR_LOCK_VIOLATION, true, "33 ERROR_LOCK_VIOLATION"},
      {ERROR_ACCESS_DENIED, true, "5 ERROR_ACCESS_DENIED"},
      {ERROR_DELETE_PENDING, true, "303 ERROR_DELETE_PENDING"},
      {ERROR_DISK_FULL, false, "112 ERROR_DISK_FULL"},
      {ERROR_FILE_NOT_FOUND, false, "2 ERROR_FILE_NOT_FOUND"},
      {ERROR_USER_MAPPED_FILE, false, "1224 ERROR_USER_MAPPED_FILE"},
      {1392, false, "1392"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.code);
    const Error error = Error::FromOs(row.code, "rename a b: held").Wrap("atomicfile: rename into place b");
    EXPECT_EQ(IsTransientLock(error), row.transient);
    const auto win32 = Win32ErrorOf(error);
    ASSERT_TRUE(win32.has_value());
    EXPECT_EQ(win32->code, row.code);
    EXPECT_EQ(win32->String(), row.text);
  }
}

}  // namespace
}  // namespace velmor::osfs
