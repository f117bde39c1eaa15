/*
 * Checks how TokenReader cuts a command line into words, separators, parentheses and redirects
 * under POSIX and PowerShell rules. Most tests are tables that pair inputs with the tokens they
 * must give; Lex drains a fresh reader into owned tokens, and a matcher compares them in order.
 * One table holds inputs on which the two dialects agree, another those on which they part, and
 * two more cover multi-line strings that belong to one dialect. The last test drives a reader
 * directly, because it checks where token text lives, which the copies made by Lex would hide.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/shellreach/shellreach_internal.h"

namespace velmor::shellreach {
namespace {

using ::testing::ElementsAreArray;

// An owned copy of a Token. The text of a Token is a view that can point into storage of its
// reader, and the reader in Lex is gone once Lex returns.
struct Tok {
  TokenKind kind;
  std::string text;
  // The matchers compare with this. Kind and text both count, so a word ">" differs from the
  // redirect ">".
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Tok;
// without it a failure would not show tokens in readable form.
void PrintTo(const Tok& t, std::ostream* os) {
  // The numeric value of the kind is the index, so these names must keep the order of the
  // TokenKind enumerators, with one name for each.
  static constexpr const char* kNames[] = {"word", "sep", "open", "close", "redirect"};
  *os << kNames[static_cast<int>(t.kind)] << "(" << t.text << ")";
}

Tok W(std::string text) { return {TokenKind::kWord, std::move(text)}; }
Tok Sep(std::string op) { return {TokenKind::kSep, std::move(op)}; }
Tok R(std::string op) { return {TokenKind::kRedirect, std::move(op)}; }
const Tok kNL = {TokenKind::kSep, ""};  // a newline, and in PowerShell a parenthesis or brace
// Only POSIX lists expect this and kClose; in PowerShell the same bytes come out as kNL.
const Tok kOpen = {TokenKind::kOpen, ""};
const Tok kClose = {TokenKind::kClose, ""};

std::vector<Tok> Lex(std::string_view src, Flavor flavor) {
  std::vector<Tok> out;
  TokenReader reader(src, flavor);
  while (const std::optional<Token> t = reader.Next()) out.push_back({t->kind, std::string(t->text)});
  return out;
}

// Each spelling gives the same tokens in both dialects.
TEST(LexTest, SameInBothFlavors) {
  // Digits directly before ">" belong to the operator only when they start the word: "10>x" gives
  // the redirect "10>", while "a2>x" gives the word "a2" and a plain ">". An unterminated quote
  // takes everything up to the end of the input, so "echo 'a;b > c" ends in the single word "a;b >
  // c".
  static const struct {
    std::vector<std::string_view> spellings;
    // An empty list means that the input holds no token at all; an empty quoted string still gives
    // a word with empty text.
    std::vector<Tok> want;
  } kRows[] = {
      {{"", "  \t ", "\r\v\f"}, {}},
      {{"\n"}, {kNL}},
      {{"a\nb", "a \r\nb"}, {W("a"), kNL, W("b")}},
      {{"cd /a && make", "cd /a&&make", " cd\t/a  &&  make "}, {W("cd"), W("/a"), Sep("&&"), W("make")}},
      {{"a || b", "a||b"}, {W("a"), Sep("||"), W("b")}},
      {{"a; b", "a ;b"}, {W("a"), Sep(";"), W("b")}},
      {{"a | b", "a|b"}, {W("a"), Sep("|"), W("b")}},
      // Descriptor duplications and closes vanish with their target.
      {{"make 2>&1", "make 2>& 1", "make >&-", "make 2>&1 3>&-"}, {W("make")}},
      {{"make 2>&1|tee log"}, {W("make"), Sep("|"), W("tee"), W("log")}},
      {{"ls >& out.log"}, {W("ls"), R(">&"), W("out.log")}},
      {{"echo hi > out.txt", "echo hi >out.txt", "echo hi>out.txt"}, {W("echo"), W("hi"), R(">"), W("out.txt")}},
      {{"echo > f x"}, {W("echo"), R(">"), W("f"), W("x")}},
      {{"ls >> log"}, {W("ls"), R(">>"), W("log")}},
      {{"ls 2>> err", "ls 2>>err"}, {W("ls"), R("2>>"), W("err")}},
      {{"ls 1>out 10>x"}, {W("ls"), R("1>"), W("out"), R("10>"), W("x")}},
      {{"ls >| x"}, {W("ls"), R(">|"), W("x")}},
      {{"ls a2>x"}, {W("ls"), W("a2"), R(">"), W("x")}},
      {{"echo a#b"}, {W("echo"), W("a#b")}},
      {{"echo x # cd /y", "echo x #cd /y"}, {W("echo"), W("x")}},
      {{"echo x # c\nls", "echo x #\nls"}, {W("echo"), W("x"), kNL, W("ls")}},
      {{"# c\nls", " #c; d\nls"}, {kNL, W("ls")}},
      {{"echo a;# c"}, {W("echo"), W("a"), Sep(";")}},
      {{"echo ''", "echo \"\""}, {W("echo"), W("")}},
      {{"echo 'a b'", "echo \"a b\"", "echo a' 'b", "echo 'a'\" \"b"}, {W("echo"), W("a b")}},
      {{"echo 'a;b > c", "echo \"a;b > c"}, {W("echo"), W("a;b > c")}},
      {{"echo '#x' \"#y\""}, {W("echo"), W("#x"), W("#y")}},
      // Substitutions and expansions are copied whole, separators inside included.
      {{"echo $(cd /tmp; ls)"}, {W("echo"), W("$(cd /tmp; ls)")}},
      {{"echo \"$(cd \"/tmp\"; ls)\""}, {W("echo"), W("$(cd \"/tmp\"; ls)")}},
      {{"echo $(a $(b) c)x"}, {W("echo"), W("$(a $(b) c)x")}},
      {{"echo ${a;b}/c"}, {W("echo"), W("${a;b}/c")}},
      {{"echo $(cd /tmp; ls"}, {W("echo"), W("$(cd /tmp; ls")}},
      {{"echo $x a$"}, {W("echo"), W("$x"), W("a$")}},
      {{"echo a@b"}, {W("echo"), W("a@b")}},
  };
  for (const auto& row : kRows) {
    for (const std::string_view in : row.spellings) {
      for (const Flavor flavor : {Flavor::kPosix, Flavor::kPowerShell}) {
        // All rows share one assertion, so only this trace tells which spelling and dialect
        // failed.
        SCOPED_TRACE(testing::Message() << "flavor " << static_cast<int>(flavor) << ": " << in);
        EXPECT_THAT(Lex(in, flavor), ElementsAreArray(row.want));
      }
    }
  }
}

// Two rows need tracing in PowerShell. In "echo `cd /x; ls` y" the first backtick just vanishes
// before "c" and the second makes the space literal, which gives the word "ls y". In the last row
// the second quote closes the string, "b" joins the word to make "${ab", the brace separates, and
// the final quote opens an unterminated, empty string.
TEST(LexTest, FlavorsDiffer) {
  static const struct {
    std::string_view in;
    std::vector<Tok> posix;
    std::vector<Tok> ps;
  } kRows[] = {
      {"echo 'it''s'", {W("echo"), W("its")}, {W("echo"), W("it's")}},
      {"(cd sub && make); make",
       {kOpen, W("cd"), W("sub"), Sep("&&"), W("make"), kClose, Sep(";"), W("make")},
       {kNL, W("cd"), W("sub"), Sep("&&"), W("make"), kNL, Sep(";"), W("make")}},
      {"{ cd a; }", {W("{"), W("cd"), W("a"), Sep(";"), W("}")}, {kNL, W("cd"), W("a"), Sep(";"), kNL}},
      {"a{b}", {W("a{b}")}, {W("a"), kNL, W("b"), kNL}},
      {"sort < in.txt", {W("sort")}, {W("sort"), W("<"), W("in.txt")}},
      {"a<b", {W("a")}, {W("a<b")}},
      {"cat 3<&0 <> f", {W("cat")}, {W("cat"), W("3<&0"), W("<"), R(">"), W("f")}},
      {"a & b", {W("a"), Sep("&"), W("b")}, {W("a"), W("&"), W("b")}},
      {"a|&b", {W("a"), Sep("|&"), W("b")}, {W("a"), Sep("|"), W("&b")}},
      {"a;;b", {W("a"), Sep(";;"), W("b")}, {W("a"), Sep(";"), Sep(";"), W("b")}},
      {"ls &> all.log", {W("ls"), R("&>"), W("all.log")}, {W("ls"), W("&"), R(">"), W("all.log")}},
      {"ls &>> all.log", {W("ls"), R("&>>"), W("all.log")}, {W("ls"), W("&"), R(">>"), W("all.log")}},
      {"ls *> all.log", {W("ls"), W("*"), R(">"), W("all.log")}, {W("ls"), R("*>"), W("all.log")}},
      {"ls 3*>x", {W("ls"), W("3*"), R(">"), W("x")}, {W("ls"), R("3*>"), W("x")}},
      // Escapes: backslash in POSIX, backtick in PowerShell.
      {"echo a\\ b", {W("echo"), W("a b")}, {W("echo"), W("a\\"), W("b")}},
      {"echo \\;x", {W("echo"), W(";x")}, {W("echo"), W("\\"), Sep(";"), W("x")}},
      {"echo a`;b", {W("echo"), W("a`;b")}, {W("echo"), W("a;b")}},
      {"echo a\\", {W("echo"), W("a")}, {W("echo"), W("a\\")}},
      {"echo a`", {W("echo"), W("a`")}, {W("echo"), W("a")}},
      {"cd a\\\nb", {W("cd"), W("ab")}, {W("cd"), W("a\\"), kNL, W("b")}},
      {"cd a`\nb", {W("cd"), W("a`\nb")}, {W("cd"), W("ab")}},
      {"cd \\\n/x", {W("cd"), W("/x")}, {W("cd"), W("\\"), kNL, W("/x")}},
      {"echo `cd /x; ls` y", {W("echo"), W("`cd /x; ls`"), W("y")}, {W("echo"), W("cd"), W("/x"), Sep(";"), W("ls y")}},
      {"echo \"a`b\"", {W("echo"), W("a`b")}, {W("echo"), W("ab")}},
      {"echo \"a\\\"b\"", {W("echo"), W("a\"b")}, {W("echo"), W("a\\b")}},
      {"echo \"\\$x\\n\\\\\"", {W("echo"), W("$x\\n\\")}, {W("echo"), W("\\$x\\n\\\\")}},
      {"echo \"a\\\nb\"", {W("echo"), W("ab")}, {W("echo"), W("a\\\nb")}},
      {"echo \"a\\", {W("echo"), W("a\\")}, {W("echo"), W("a\\")}},
      {"echo \"a`", {W("echo"), W("a`")}, {W("echo"), W("a")}},
      {"echo \"say \"\"hi\"\"\"", {W("echo"), W("say hi")}, {W("echo"), W("say \"hi\"")}},
      {"echo \"${a\"b}\"", {W("echo"), W("${ab}")}, {W("echo"), W("${ab"), kNL, W("")}},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.in);
    // Both expectations run even when the first fails, and the label tells which column was wrong.
    EXPECT_THAT(Lex(row.in, Flavor::kPosix), ElementsAreArray(row.posix)) << "POSIX";
    EXPECT_THAT(Lex(row.in, Flavor::kPowerShell), ElementsAreArray(row.ps)) << "PowerShell";
  }
}

// Heredoc bodies produce nothing; they exist only in POSIX shells.
TEST(LexTest, HeredocBodiesAreSkipped) {
  // The rest of the opening line is still read, so "> x" after "<<EOF" gives its tokens. The
  // newline of that line gives kNL, but the body and the delimiter line, with its own newline,
  // give nothing: "cat <<EOF\nEOF \nls\nEOF\npwd" ends in kNL and "pwd", since "EOF " with a
  // trailing space is still body. Without a closing delimiter the body runs to the end of the
  // input. A "<<<" has no body; just its one word is dropped.
  static const struct {
    std::vector<std::string_view> spellings;
    std::vector<Tok> want;
  } kRows[] = {
      {{"cat <<EOF > x\nbody\nEOF\nls\n", "cat << EOF > x\nbody\nEOF\nls\n", "cat <<'EOF' > x\nbody\nEOF\nls\n",
        "cat <<\"E\"OF > x\nbody\nEOF\nls\n", "cat <<EOF > x\r\nbody\r\nEOF\r\nls\n"},
       {W("cat"), R(">"), W("x"), kNL, W("ls"), kNL}},
      {{"cat <<EOF\n$(cd /x); cd /y\n(\nEOF\nls", "cat 0<<EOF # note\ncd /y\nEOF\nls",
        "cat <<-EOF\n\tcd /y\n\t\tEOF\nls", "cat <<-EOF\ncd /y\nEOF\nls", "cat <<< EOF\nls"},
       {W("cat"), kNL, W("ls")}},
      // Without "-" an indented delimiter is a body line.
      {{"cat <<EOF\n\tEOF\nls\nEOF\npwd"}, {W("cat"), kNL, W("pwd")}},
      {{"cat <<EOF\nEOF \nls\nEOF\npwd"}, {W("cat"), kNL, W("pwd")}},
      // Bodies follow one another after the line that opened them.
      {{"a <<A; b <<-B\n1\nA\n\t2\n\tB\nls"}, {W("a"), Sep(";"), W("b"), kNL, W("ls")}},
      {{"cat <<EOF\nbody\nls", "cat <<EOF\nbody\nls\n"}, {W("cat"), kNL}},
      {{"cat <<EOF", "cat <<"}, {W("cat")}},
      {{"cat <<< word > out", "cat <<<'a b' > out"}, {W("cat"), R(">"), W("out")}},
  };
  for (const auto& row : kRows) {
    for (const std::string_view in : row.spellings) {
      SCOPED_TRACE(in);
      EXPECT_THAT(Lex(in, Flavor::kPosix), ElementsAreArray(row.want));
    }
  }
}

// A here-string adds nothing to its word but makes it quoted; "@" elsewhere is an ordinary byte.
TEST(LexTest, PowerShellHereStrings) {
  // The opener counts only when a line break follows the quote directly: "@'x'" is "@" joined to a
  // quoted "x", and the space in "@' \nx" makes it an ordinary unterminated string. The closer
  // must match the opening quote and start a line, so "x '@ y" stays inside. The word goes on
  // after the closer, which is why "@'\n'@a" gives "a".
  static const struct {
    std::vector<std::string_view> spellings;
    std::vector<Tok> want;
  } kRows[] = {
      {{"$x = @'\nline; cd /y\n'@\nls", "$x = @\"\nline; cd /y\n\"@\nls", "$x = @'\r\nx '@ y\r\n'@\nls",
        "$x = @'\n'@\nls"},
       {W("$x"), W("="), W(""), kNL, W("ls")}},
      {{"$x = @'\nunterminated; cd /y", "$x = @\"\n\n'@"}, {W("$x"), W("="), W("")}},
      {{"@'x'"}, {W("@x")}},
      {{"@' \nx"}, {W("@ \nx")}},
      {{"@{a=1}"}, {W("@"), kNL, W("a=1"), kNL}},
      {{"@'\n'@a"}, {W("a")}},
  };
  for (const auto& row : kRows) {
    for (const std::string_view in : row.spellings) {
      SCOPED_TRACE(in);
      EXPECT_THAT(Lex(in, Flavor::kPowerShell), ElementsAreArray(row.want));
    }
  }
}

// A word that lies as one slice in the command views it; only words with dropped bytes are copied,
// and the copies stay valid when the reader moves.
TEST(LexTest, WordsViewTheCommandOrOwnedCopies) {
  // The command has to be complete before the reader is built, because appending to it later could
  // move the bytes that the words view.
  std::string src = "cd /plain ";
  std::vector<std::string> want = {"cd", "/plain"};
  // Many copies are held at once, so storage that moves earlier copies as it grows would break the
  // views collected below.
  for (int i = 0; i < 200; ++i) {
    // Quotes and the backslash are dropped from the middle of the word, so no single slice of the
    // command equals "abcd$(e)" and each word needs a copy.
    src += "a'b'\\c\"d\"$(e) ";
    want.push_back("abcd$(e)");
  }
  // Held by pointer so that the source of the move can be destroyed before the end of the test.
  auto reader = std::make_unique<TokenReader>(src, Flavor::kPosix);
  std::vector<std::string_view> texts;
  while (const std::optional<Token> t = reader->Next()) texts.push_back(t->text);
  // Stops the test here if tokens are lacking, since the next line reads the second one.
  ASSERT_GE(texts.size(), 2u);
  // Compares addresses, not text: "/plain" starts at byte 3 of the command, after "cd ".
  EXPECT_EQ(texts[1].data(), src.data() + 3);
  // This object has to live until the final comparison, as it now owns the copies.
  const TokenReader moved = std::move(*reader);
  // Destroying the source first makes sure that the views do not depend on it.
  reader.reset();
  EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.end()), ElementsAreArray(want));
}

}  // namespace
}  // namespace velmor::shellreach
