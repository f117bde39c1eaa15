#include "internal/runspace/runspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "internal/appinfo/appinfo.h"
#include "internal/filepath/filepath.h"
#include "internal/testutil/matchers.h"

namespace velmor::runspace {
namespace {

using testutil::IsOk;
using testutil::MessageIs;

bool onWindows() { return filepath::NativeOs() == filepath::Os::kWindows; }

// Every accessor as a path, with the name it must end in.
const struct Accessor {
  const char* leaf;
  std::string (*path)(const Layout&);
} kAccessors[] = {
    {"velmor.sock", [](const Layout& l) { return l.Socket(); }},
    {"spool", [](const Layout& l) { return l.SpoolDir().Path(); }},
    {"heartbeat", [](const Layout& l) { return l.Heartbeat().Path(); }},
    {"privacy-effective", [](const Layout& l) { return l.PrivacyMarker().Path(); }},
    {"privacy", [](const Layout& l) { return l.PrivacyIntentMarker().Path(); }},
    {"echo-local", [](const Layout& l) { return l.EchoMarker().Path(); }},
    {"run-mode", [](const Layout& l) { return l.RunModeMarker().Path(); }},
    {"spool-full", [](const Layout& l) { return l.SpoolFullMarker().Path(); }},
    {"spool-refused", [](const Layout& l) { return l.SpoolRefusals(); }},
    {"store", [](const Layout& l) { return l.StoreDir().Path(); }},
    {"policy.json", [](const Layout& l) { return l.PolicyFile().Path(); }},
    {"identity.json", [](const Layout& l) { return l.IdentityFile().Path(); }},
    {"device-id", [](const Layout& l) { return l.DeviceIDFile().Path(); }},
    {"wedge.json", [](const Layout& l) { return l.WedgeFile().Path(); }},
    {"channel-sequence", [](const Layout& l) { return l.ChannelSequenceFile().Path(); }},
};

// The two plain paths stay plain; the spool writer takes the refusal record as a path, not a marker.
static_assert(std::is_same_v<decltype(std::declval<Layout>().SpoolRefusals()), const std::string&>);
static_assert(std::is_same_v<decltype(std::declval<Layout>().Socket()), const std::string&>);

TEST(NewTest, RefusesEmptyAndInvalidHomes) {
  EXPECT_THAT(New(""), MessageIs("runspace: empty velmor home"));
  // ValidateHome's messages come through unchanged.
  const std::string with_tab = onWindows() ? "C:\\a\tb" : "/a\tb";
  for (const std::string& home : {std::string("relative\\home"), std::string(".velmor"), with_tab}) {
    SCOPED_TRACE(appinfo::Quote(home));
    const auto valid = appinfo::ValidateHome(home);
    ASSERT_FALSE(valid);
    EXPECT_THAT(New(home), MessageIs(valid.error().message()));
  }
}

TEST(NewTest, NamesEveryFileInTheRunDirectory) {
  struct Row {
    std::string_view home;
    std::string_view run;
  };
  static const Row kPosix[] = {
      {"/home/a/.velmor", "/home/a/.velmor/run/"},
      {"/home/a/.velmor/", "/home/a/.velmor/run/"},
      {"/home//a/./.velmor//", "/home/a/.velmor/run/"},
      {"/", "/run/"},
  };
  static const Row kWindows[] = {
      {"C:\\Users\\a\\.velmor", "C:\\Users\\a\\.velmor\\run\\"},
      {"C:\\Users\\a\\.velmor\\", "C:\\Users\\a\\.velmor\\run\\"},
      {"C:/Users/a/.velmor/", "C:\\Users\\a\\.velmor\\run\\"},
      {"\\\\host\\share\\v", "\\\\host\\share\\v\\run\\"},
  };
  for (const auto& row : onWindows() ? std::span<const Row>(kWindows) : std::span<const Row>(kPosix)) {
    SCOPED_TRACE(row.home);
    const auto layout = New(row.home);
    ASSERT_THAT(layout, IsOk());
    for (const Accessor& accessor : kAccessors) {
      SCOPED_TRACE(accessor.leaf);
      EXPECT_EQ(accessor.path(*layout), std::string(row.run) + accessor.leaf);
    }
  }
}

TEST(NewTest, TouchesNothingOnDisk) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() / "velmor-runspace-never-made";
  ASSERT_FALSE(std::filesystem::exists(home));
  const auto layout = New(home.string());
  ASSERT_THAT(layout, IsOk());
  for (const Accessor& accessor : kAccessors) EXPECT_FALSE(accessor.path(*layout).empty());
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace velmor::runspace
