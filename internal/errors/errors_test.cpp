/*
 * Checks that kind, code and cause survive wrapping, that system codes map to the expected kinds,
 * and that the result matchers accept a failed Result. The codes differ by platform, as
 * KindOfOsCode has a separate table for each.
 */
#include "internal/errors/errors.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/testutil/matchers.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace velmor::errors {
namespace {

using testutil::FailsWith;
using testutil::MessageIs;

TEST(ErrorTest, WrapKeepsKindCodeAndCause) {
#ifdef _WIN32
  // This code and ENOENT both map to kNotExist, so the expectations below hold on either platform.
  const std::uint32_t missing = ERROR_PATH_NOT_FOUND;
#else
  const std::uint32_t missing = ENOENT;
#endif
  Error inner = Error::FromOs(missing, "open a: no such file");
  // Two wraps make three layers, and just the innermost carries a code, so Is and OsCode have to
  // walk the chain.
  Error outer = std::move(inner).Wrap("spool: ensure dir d").Wrap("hook: append");
  EXPECT_EQ(outer.Message(), "hook: append: spool: ensure dir d: open a: no such file");
  EXPECT_TRUE(outer.Is(ErrorKind::kNotExist));
  EXPECT_FALSE(outer.Is(ErrorKind::kSharingViolation));
  EXPECT_EQ(outer.OsCode(), missing);
  ASSERT_NE(outer.Cause(), nullptr);
  EXPECT_EQ(outer.Cause()->Message(), "spool: ensure dir d: open a: no such file");
  EXPECT_EQ(Error("plain").OsCode(), std::nullopt);
}

TEST(ErrorTest, OsCodesMapToKinds) {
  static const struct {
    std::uint32_t code;
    ErrorKind want;
  } kRows[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, ErrorKind::kNotExist},
      {ERROR_PATH_NOT_FOUND, ErrorKind::kNotExist},
      {ERROR_SHARING_VIOLATION, ErrorKind::kSharingViolation},
      {ERROR_LOCK_VIOLATION, ErrorKind::kSharingViolation},
      {ERROR_ACCESS_DENIED, ErrorKind::kOther},
      {ERROR_DISK_FULL, ErrorKind::kOther},
#else
      {ENOENT, ErrorKind::kNotExist},
      {ENOTDIR, ErrorKind::kNotExist},
      {EACCES, ErrorKind::kOther},
      {ENOSPC, ErrorKind::kOther},
#endif
  };
  for (const auto& row : kRows) {
    // Puts the code in the failure message, which would otherwise not tell the rows apart.
    SCOPED_TRACE(row.code);
    EXPECT_EQ(KindOfOsCode(row.code), row.want);
  }
}

TEST(ErrorTest, MatchersDescribeResults) {
  Result<int> failed = Fail(Error(ErrorKind::kAppend, "spool: full"));
  EXPECT_THAT(failed, FailsWith(ErrorKind::kAppend));
  EXPECT_THAT(failed, MessageIs("spool: full"));
}

}  // namespace
}  // namespace velmor::errors
