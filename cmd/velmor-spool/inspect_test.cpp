/*
 * Drives the inspector through its real entry point, with files in a temporary directory and
 * string streams in place of the standard ones. Put writes a file and returns its path; Inspect
 * runs one command line and leaves its output in out_ and err_. The good entries come from
 * spool::Encode, and the corrupt ones are mostly made by damaging such an entry.
 */
#include "cmd/velmor-spool/inspect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "internal/spool/spool.h"
#include "internal/spool/spool_testing.h"
#include "internal/testutil/files.h"

namespace velmor::inspect {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class InspectTest : public ::testing::Test {
 protected:
  std::string Put(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  int Inspect(std::vector<std::string> args) {
    // Both streams are emptied first, so the expectations see only the latest command's output.
    out_.str("");
    err_.str("");
    // The views point into args, which lives until Run has returned.
    std::vector<std::string_view> views(args.begin(), args.end());
    return inspect::Run(views, out_, err_);
  }

  const testutil::TempDir tmp_{"velmor-inspect-"};
  // Initialised from tmp_, so it has to stay declared after it.
  const std::filesystem::path dir_ = tmp_.Path();
  std::ostringstream out_;
  std::ostringstream err_;
};

spool::Entry SampleEntry() {
  spool::Entry e;
  e.key = spool::NewKey();
  e.tool = "cursor";
  e.event = "afterFileEdit";
  e.payload = R"({"file_path":"a.txt"})";
  // The skipped item sits between two stored ones, so the tests notice if a skip shifts the
  // numbering of the items behind it.
  e.disk = {{.path = "a.txt", .content = "alpha\n"},
            {.path = "b.bin", .skip_reason = spool::SkipReason::kBinaryOrNonUtf8},
            {.path = "c.txt", .content = "gamma"}};
  return e;
}

TEST_F(InspectTest, ShowsHeaderSummaryPayloadAndContents) {
  const std::string file = spool::Encode(SampleEntry());
  const std::string path = Put("e.ev", file);

  ASSERT_EQ(Inspect({path}), 0) << err_.str();
  // The lengths are those of the sample's strings: 21 characters of JSON, "alpha" with its line
  // feed for 6, and "gamma" for 5.
  EXPECT_EQ(out_.str(), file.substr(0, file.find('\n')) +
                            "\npayload: 21 bytes\n"
                            "disk[0] a.txt: 6 bytes\n"
                            "disk[1] b.bin: skipped (binary_or_non_utf8)\n"
                            "disk[2] c.txt: 5 bytes\n");
  EXPECT_EQ(err_.str(), "");

  ASSERT_EQ(Inspect({"--payload", path}), 0);
  EXPECT_EQ(out_.str(), R"({"file_path":"a.txt"})");
  ASSERT_EQ(Inspect({"--content", "2", path}), 0);
  EXPECT_EQ(out_.str(), "gamma");
  // Asking for a skipped item succeeds with no output; only an index past the end is an error.
  ASSERT_EQ(Inspect({"--content", "1", path}), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(Inspect({"--content", "3", path}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("no disk item 3 (the entry has 3)"));
}

TEST_F(InspectTest, RejectsCorruptFilesWithOneLine) {
  const std::string good = spool::Encode(SampleEntry());
  std::string flipped = good;
  // Flips the lowest bit of the third body byte. The header and the length stay as they were, so
  // the checksum has to notice.
  flipped[good.find('\n') + 3] ^= 1;
  // The truncated row loses four bytes at its end, so the length is reported, not the checksum.
  // The garbage row passes its size of 3 because its first byte is a null, which would otherwise
  // end the string.
  const struct {
    std::string name;
    std::string bytes;
    std::string message;
  } rows[] = {
      {"flipped.ev", flipped, "spool: body_crc32c is "},
      {"truncated.ev", good.substr(0, good.size() - 4), "spool: body is "},
      {"no-line-feed.ev", good.substr(0, good.find('\n')), "spool: no line feed ends the header"},
      {"garbage.ev", std::string("\x00\xff\x10", 3), "spool: no line feed ends the header"},
      {"bad.drop", "{\"key\":", "drop marker: json: "},
      {"typed.drop", "{\"attempts\":\"1\"}", "drop marker: json: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = Put(row.name, row.bytes);
    EXPECT_EQ(Inspect({path}), 1);
    const std::string err = err_.str();
    EXPECT_THAT(err, StartsWith("velmor-spool: " + path + ": " + row.message));
    // One line feed in total means that no message breaks over several lines.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
}

TEST_F(InspectTest, ShowsDropMarkersAndHandlesCommandLines) {
  const std::string marker =
      R"({"key":"k","tool":"codex","event":"Stop","attempts":0,"error":"x","reason":"hook_timeout"})";
  const std::string path = Put("k.drop", marker);
  ASSERT_EQ(Inspect({path}), 0);
  EXPECT_EQ(out_.str(), marker + "\n");

  EXPECT_EQ(Inspect({}), 2);
  EXPECT_THAT(err_.str(), StartsWith("usage: velmor-spool"));
  EXPECT_EQ(Inspect({"--content", "x", path}), 2);
  EXPECT_EQ(Inspect({"--payload", path, path}), 2);
  // The command line is well formed here, so a missing file gives 1, not 2.
  EXPECT_EQ(Inspect({(dir_ / "missing.ev").string()}), 1);
  EXPECT_THAT(err_.str(), HasSubstr("cannot open"));
}

}  // namespace
}  // namespace velmor::inspect
