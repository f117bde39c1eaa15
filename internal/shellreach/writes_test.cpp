#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/filepath/filepath.h"
#include "internal/shellreach/shellreach.h"

namespace velmor::shellreach {
namespace {

using ::testing::ElementsAreArray;

struct WriteRow {
  std::string_view command;
  std::vector<std::string_view> writes;  // the written paths, in order, after [/w kCwd]
};

// The written paths of command started in /w; every file command first records /w itself.
std::vector<std::string> WritesOf(std::string_view command, Flavor flavor) {
  const std::vector<Target> got = PathsTouched(
      {.command = std::string(command), .base = "/w", .home = "/home/u", .flavor = flavor, .os = filepath::Os::kPosix});
  std::vector<std::string> writes;
  if (got.empty() || got.front() != Target{"/w", Kind::kCwd}) {
    ADD_FAILURE() << "the command did not record /w first";
    return writes;
  }
  for (auto it = got.begin() + 1; it != got.end(); ++it) {
    EXPECT_EQ(it->kind, Kind::kWrite) << it->path;
    writes.push_back(it->path);
  }
  return writes;
}

void ExpectWrites(std::span<const WriteRow> rows, Flavor flavor) {
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_THAT(WritesOf(row.command, flavor), ElementsAreArray(row.writes));
  }
}

TEST(WritesTest, OperandCommandsWriteEveryOperand) {
  static const WriteRow kRows[] = {
      {"tee -a log.txt", {"/w/log.txt"}},
      {"truncate -s 0 big.log", {"/w/big.log"}},
      {"truncate --size 0 big.log", {"/w/big.log"}},
      {"rm -rf build dist", {"/w/build", "/w/dist"}},
      {"rm -- -odd", {"/w/-odd"}},
      {"rmdir empty/ /tmp/x", {"/w/empty", "/tmp/x"}},
      // A glob writes somewhere in the directory in front of it.
      {"rm build/*.o", {"/w/build"}},
      {"rm *.o", {}},
      {"mkdir -p -m 755 out/{a,b}", {"/w/out/a", "/w/out/b"}},
      {"touch $X/f", {}},
      {"echo hi | tee -a ~/log", {"/home/u/log"}},
  };
  ExpectWrites(kRows, Flavor::kPosix);
}

TEST(WritesTest, BraceWordsExpandGroupByGroup) {
  static const WriteRow kRows[] = {
      {"touch a{1,2}{x,y}", {"/w/a1x", "/w/a1y", "/w/a2x", "/w/a2y"}},
      {"touch a{,b}", {"/w/a", "/w/ab"}},
      // Sequences, nested groups, groups without a comma and unclosed groups stay literal.
      {"touch {1..3}", {"/w/{1..3}"}},
      {"touch {a,{b,c}}", {"/w/{a,{b,c}}"}},
      {"touch {a}{b,c}", {"/w/{a}{b,c}"}},
      {"touch x{a,b", {"/w/x{a,b"}},
      // A parameter expansion is no group, so nothing resolvable comes of it.
      {"touch ${a,b}", {}},
      // An alternative ending in "$" makes the next group a parameter expansion.
      {"touch {a,$}{b,c}", {"/w/ab", "/w/ac"}},
      // Only the first 16 words of a group count: the 17th alternative is never reached.
      {"touch f{a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,b}", {"/w/fa"}},
      {"touch {a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r}",
       {"/w/a", "/w/b", "/w/c", "/w/d", "/w/e", "/w/f", "/w/g", "/w/h", "/w/i", "/w/j", "/w/k", "/w/l", "/w/m", "/w/n",
        "/w/o"}},
  };
  ExpectWrites(kRows, Flavor::kPosix);
}

TEST(WritesTest, BraceWordOfManyGroupsStaysLinear) {
  // A word as long as the command may be: each word it expands to is built once, not per group.
  std::string command = "touch /t/";
  for (int i = 0; i < 13000; ++i) command += "{a,b}";
  const std::vector<std::string> writes = WritesOf(command, Flavor::kPosix);
  ASSERT_EQ(writes.size(), 15u);
  EXPECT_EQ(writes[0], "/t/" + std::string(13000, 'a'));
  EXPECT_EQ(writes[1], "/t/" + std::string(12999, 'a') + "b");
  EXPECT_EQ(writes[14], "/t/" + std::string(12996, 'a') + "bbba");
}

TEST(WritesTest, CopiesWriteTheDestinationOnly) {
  static const WriteRow kRows[] = {
      {"cp -r src dst", {"/w/dst"}},
      {"cp a b c dir", {"/w/dir"}},
      {"cp -t out a b", {"/w/out"}},
      {"cp a b -t out", {"/w/out"}},
      {"cp --target-directory=out a", {"/w/out"}},
      {"cp -S .bak a b", {"/w/b"}},
      {"cp --suffix .bak a b", {"/w/b"}},
      {"cp a", {}},
      {"cp a -t", {}},
      {"cp a{1,2} /b/{x,y}", {"/b/x", "/b/y"}},
      {"ln -s target link", {"/w/link"}},
      {"install -m 644 tool ~/bin/", {"/home/u/bin"}},
      {"rsync -a src/ out/", {"/w/out"}},
  };
  ExpectWrites(kRows, Flavor::kPosix);
}

TEST(WritesTest, SedAndPerlWriteOnlyInPlace) {
  static const WriteRow kRows[] = {
      {"sed -i 's/a/b/' f.txt", {"/w/f.txt"}},
      {"sed -i.bak -e 's/a/b/' f1 f2", {"/w/f1", "/w/f2"}},
      {"sed -i '' 's/a/b/' f", {"/w/f"}},
      {"sed 's/a/b/' f", {}},
      {"sed -n --in-place=.orig -e p f", {"/w/f"}},
      {"sed --in-place s/a/b/ f", {"/w/f"}},
      {"sed -E -i -f fix.sed f", {"/w/f"}},
      {"sed --expression=p -i f", {"/w/f"}},
      {"sed -ni p f", {"/w/f"}},
      {"sed -Ei 's/a/b/' x{1,2}", {"/w/x1", "/w/x2"}},
      {"perl -i.bak -pe 's/a/b/' a.txt b.txt", {"/w/a.txt", "/w/b.txt"}},
      {"perl -pi -e 's/a/b/' f", {"/w/f"}},
      {"perl -i -E 'say 1' f", {"/w/f"}},
      {"perl -e 'print 1' x", {}},
      // After the "i" the cluster is the backup extension, so the program becomes an operand.
      {"perl -pie 's/a/b/' f", {"/w/s/a/b", "/w/f"}},
      {"perl -i --verbose f", {"/w/f"}},
      // Switches that take a joined argument end the cluster: the "i" of "strict" is no switch.
      {"perl -Mstrict -ne 'print' f", {}},
      {"perl -Iinclude/i -ne 1 f", {}},
      {"perl -CSDi -ne 1 f", {}},
      {"perl -d:Trace -ne 1 f", {}},
      // -l and -0 take only digits, so switches may follow them in the cluster.
      {"perl -lpi -e 's/a/b/' f", {"/w/f"}},
      {"perl -0777 -pi -e 's/b/c/' f", {"/w/f"}},
      {"perl -l012pi -e 's/a/b/' f", {"/w/f"}},
      {"perl -Mstrict -pi -e 's/a/b/' f", {"/w/f"}},
  };
  ExpectWrites(kRows, Flavor::kPosix);
}

TEST(WritesTest, OutputOptionsNameTheWrittenPath) {
  static const WriteRow kRows[] = {
      {"tar -xzf x.tgz -C out", {"/w/out"}},
      {"tar --directory=out -xf x.tgz", {"/w/out"}},
      {"unzip pkg.zip -d out", {"/w/out"}},
      {"curl -o page.html https://example.com/", {"/w/page.html"}},
      {"curl --output-dir=dl https://example.com/x", {"/w/dl"}},
      {"curl -o a https://e.com/1 --output b https://e.com/2", {"/w/a", "/w/b"}},
      {"wget -O f https://example.com/", {"/w/f"}},
      {"wget --output-document=f https://example.com/", {"/w/f"}},
      {"curl https://example.com/", {}},
      {"/usr/bin/curl -o out/{a,b} https://e.com/", {"/w/out/a", "/w/out/b"}},
  };
  ExpectWrites(kRows, Flavor::kPosix);
}

TEST(WritesTest, PowerShellCmdletsWriteTheirPath) {
  static const WriteRow kRows[] = {
      {"Set-Content -Path out.txt -Value x", {"/w/out.txt"}},
      {"Set-Content -Value x out.txt", {"/w/out.txt"}},
      {"Out-File log.txt", {"/w/log.txt"}},
      {"Out-File -FilePath log.txt -Append", {"/w/log.txt"}},
      {"Add-Content -LiteralPath a.log x", {"/w/a.log"}},
      {"Remove-Item -Recurse -Force build", {"/w/build"}},
      {"rm -Path:build -Recurse", {"/w/build"}},
      {"New-Item -ItemType Directory -Path a", {"/w/a"}},
      {"ni b -ItemType File", {"/w/b"}},
      {"Remove-Item a b", {"/w/a"}},
      {"Copy-Item a.txt b.txt", {"/w/b.txt"}},
      {"Move-Item -Path a -Destination b", {"/w/b"}},
      {"COPY -Destination d s", {"/w/d"}},
      {"Copy-Item a", {}},
      // No brace expansion in PowerShell.
      {"New-Item 'out/{a,b}'", {"/w/out/{a,b}"}},
      {"curl.exe -o page.html https://example.com/", {"/w/page.html"}},
  };
  ExpectWrites(kRows, Flavor::kPowerShell);
}

}  // namespace
}  // namespace velmor::shellreach
