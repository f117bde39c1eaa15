// The main of every test binary: GoogleTest's, with a deadline around each test (see hang.h).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "internal/testutil/hang.h"

namespace {

// Far beyond what any one test takes under Wine on a busy machine, and well within ctest's limit for
// a whole binary, so that the binary reports the hang before ctest kills it.
constexpr std::chrono::seconds kTestDeadline{120};

class HangDeadline : public ::testing::EmptyTestEventListener {
 public:
  explicit HangDeadline(std::chrono::seconds limit) : limit_(limit) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    velmor::testutil::ArmHangDeadline(std::string(test.test_suite_name()) + "." + test.name(), limit_);
  }
  void OnTestEnd(const ::testing::TestInfo&) override { velmor::testutil::DisarmHangDeadline(); }

 private:
  std::chrono::seconds limit_;
};

// VELMOR_TEST_DEADLINE, in seconds, shortens it for a loop that looks for hangs.
std::chrono::seconds TestDeadline() {
  const char* text = std::getenv("VELMOR_TEST_DEADLINE");
  const long seconds = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : kTestDeadline;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new HangDeadline(TestDeadline()));
  return RUN_ALL_TESTS();
}
