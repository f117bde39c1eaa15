// gMock matchers for Result and Status values that print the error when they fail.
#pragma once

#include <gmock/gmock.h>

#include "internal/errors/errors.h"

namespace velmor::testutil {

// Only has_value() and error().Message() are used, so any type offering both fits, and the error
// is read only after has_value() is false.
MATCHER(IsOk, "succeeds") {
  if (arg.has_value()) return true;
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return false;
}

// The wanted argument may be a plain value or another matcher, since ExplainMatchResult takes
// either and passes on its explanation.
MATCHER_P(IsOkAndHolds, want, "succeeds with " + ::testing::PrintToString(want)) {
  if (!arg.has_value()) {
    *result_listener << "failed with \"" << arg.error().Message() << "\"";
    return false;
  }
  return ::testing::ExplainMatchResult(want, *arg, result_listener);
}

// The message is written before the kind is compared, so a wrong kind still shows which error came
// back.
MATCHER_P(FailsWith, kind, "fails with the given kind") {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return arg.error().Is(kind);
}

MATCHER_P(MessageIs, want, "fails with message " + ::testing::PrintToString(std::string(want))) {
  if (arg.has_value()) {
    *result_listener << "succeeded";
    return false;
  }
  *result_listener << "failed with \"" << arg.error().Message() << "\"";
  return arg.error().Message() == want;
}

}  // namespace velmor::testutil
