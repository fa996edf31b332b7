// Statements and expressions translated one by one: the text each one writes into the main
// function, and the errors of both routes (a translation error counted and written as comment
// lines, a statement error reported through the error output and writing nothing).
#include <string>

#include "exe/translator/core/xlatint.h"
#include "statement_cases.h"
#include "xlat_fixture.h"

namespace {

using xlattest::Case;
using xlattest::XlatTest;

TEST_F(XlatTest, StatementsWriteTheirCalls) {
  for (const Case &c : xlattest::kStatementCases) {
    EXPECT_EQ(Body(c.script), c.body) << c.script;
    EXPECT_EQ(xlat::LastErrorId(), 0) << c.script;
    EXPECT_EQ(StatementError(), 0) << c.script;
    xlat::ResetLastError();
    SetLastErrorCode(0);
  }
}

struct ErrorCase {
  const char *script;
  int translationError;  // written as comments and counted
  int statementError;    // reported through the error output
};

// A statement that fails writes nothing of itself.
TEST_F(XlatTest, FailedStatementsWriteNothing) {
  const ErrorCase cases[] = {
      {"SETVAR y 1a", 1183, 0},
      {"SETVAR y abcdefghijk", 1184, 0},
      {"SETVAR y _12", 1164, 0},
      {"SETVAR y $12", 1164, 0},
      {"SETVAR y _nosuch", 1164, 0},
      {"SETVAR _errno 1", 1164, 0},
      {"SETVAR _1 1", 1164, 0},
      {"SETVAR y len", 1169, 0},
      {"SETVAR y foo(1)", 1143, 0},
      {"SETVAR y left(s 3)", 1170, 0},
      {"SETVAR y left(s, 3, 4)", 1171, 0},
      {"IF (a", 1165, 0},
      {"IF ()", 1167, 0},
      {"IF", 1166, 0},
      {"IF a[1", 1163, 0},
      {"IF 'abc", 1181, 0},
      {"IF a eq #", 1182, 0},
      {"IF $a", 1182, 0},
      {"IF )", 1167, 0},
      {"IF ,", 1168, 0},
      {"CREAD", 1166, 0},
      {"CREAD v 1", 0, 1170},
      {"SETKEYMAC 500 \"x\"", 2085, 0},
      {"SETKEYMAC NOSUCHKEY \"x\"", 2085, 0},
      {"SEND $x", 4006, 0},
      {"SEND $(a", 1254, 0},
      {"COPY", 1212, 0},
      {"BAUD", 4007, 0},
      {"MEMLIST", 4005, 0},
      {"DIS x", 0, 1200},
      {"XYZZY", 0, 1200},
      {"ENDFOR", 0, 1255},
      {"FOR a (x)", 0, 1252},
      {"FOR a IN x", 0, 1253},
      {"FOR a IN (x) BELL", 0, 1218},
      {"FOR a IN (x", 1254, 0},
      {"EXECUTE x", 0, 4001},
      {"BATCH", 0, 4000},
      {"FONT BOLD", 0, 4010},
      {"PARITY WEIRD", 0, 1218},
      {"CONFIG NOPE", 0, 1218},
      {"CAPTURE CAPTURE", 0, 1218},
      {"PRINTER FILE x", 0, 1218},
      {"LOGFILE a.log SOMETIMES", 0, 1218},
      {"LOGFILE s.log BIN", 0, 1218},  // three letters are no abbreviation
      {"DO", 0, 1212},
      {"DO @a-b", 0, 4004},
      {"AT 1", 0, 1170},
      {"MENU 1 FOO", 0, 1218},
      {"MENU 1 STATUS 2", 0, 1170},
      {"MENU 1 OPEN \"t\" BAD", 0, 3123},
      {"MENU 1 ENTRY \"t\" COLOR 2", 0, 1218},
  };
  for (const ErrorCase &c : cases) {
    const int before = xlat::ErrorCount();
    std::string out = xlat::xlatfile(c.script, xlat::XLAT_TEXT, "");
    EXPECT_EQ(xlat::LastErrorId(), c.translationError) << c.script;
    EXPECT_EQ(xlat::ErrorCount() - before, c.translationError ? 1 : 0) << c.script;
    EXPECT_EQ(StatementError(), c.statementError) << c.script;
    // Only the comment lines of a translation error stand between the main head and its end.
    std::string body = Body(c.script);
    std::string rest;
    for (size_t p = 0; p < body.size();) {
      size_t e = body.find('\n', p);
      std::string line = body.substr(p, e - p);
      if (line.rfind("//", 0) != 0) rest += line + "\n";
      p = e == std::string::npos ? body.size() : e + 1;
    }
    EXPECT_EQ(rest, "") << c.script;
    xlat::ResetLastError();
    SetLastErrorCode(0);
  }
}

// Failed block statements leave the indent where it was; the function end closes at the
// level reached.
TEST_F(XlatTest, FailedBlockStatementsKeepTheIndent) {
  EXPECT_EQ(Body("FOR a IN (x) DO\nFOR b IN (y) DO\nBELL\nENDFOR\nCLS"),
            "\twzk_forinit( \"x\");\n\twhile( ( a = wzk_fornext()) != \"\") "
            "{\n\t\twzk_bell();\n\t}\n\twzk_cls();\n");
  EXPECT_EQ(StatementError(), 1250);
  const std::string body = Body("REPEAT\nUNTIL (\nBELL");
  EXPECT_EQ(body.rfind("\tdo {\n//", 0), 0u) << body;
  EXPECT_NE(body.find("\n\t\twzk_bell();\n"), std::string::npos) << body;
}

TEST_F(XlatTest, TranslationErrorIsThreeCommentLines) {
  std::string out = xlat::xlatfile("BELL\nIF a eq\nCLS\n", xlat::XLAT_TEXT, "");
  EXPECT_NE(out.find("\twzk_bell();\n"
                     "//*** Error in script text at \"\"...\n"
                     "//IF a eq\n"
                     "//*** Translation Error #1166: More input expected\n"
                     "\twzk_cls();\n"),
            std::string::npos)
      << out;
  out = xlat::xlatfile("IF x eq 3 $ 4", xlat::XLAT_TEXT, "");
  EXPECT_NE(out.find("//*** Error in script text at \"$ 4\"...\n//IF x eq 3 $ 4\n"
                     "//*** Translation Error #1182: Invalid expression\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(xlat::LastErrorText(), "Invalid expression");
  // The error position shows at most 15 characters of the text.
  out = xlat::xlatfile("IF (a b c d e f g h i j k", xlat::XLAT_TEXT, "");
  EXPECT_NE(out.find("//*** Error in script text at \"b c d e f g h i\"...\n"), std::string::npos) << out;
}

TEST_F(XlatTest, KeywordRuleAndTableOrder) {
  struct {
    const char *word;
    const char *keyword;
  } rows[] = {{"SETK", "SETKEY"},   {"SETKEYM", "SETKEYMAC"},
              {"STOP", "STOPBITS"}, {"TERM", "TERMID"},
              {"LOCK", "LOCKFILE"}, {"CD", "CD"},
              {"cdel", "CDELAY"},   {"?", "?"},
              {"*", "*"},           {"SETVAR", "SETVAR"},
              {"SET", "SET"},       {"ELSE", "ELSE"}};
  for (const auto &r : rows) {
    const xlat::StatementRow *row = xlat::findStatement(r.word);
    ASSERT_NE(row, nullptr) << r.word;
    EXPECT_STREQ(row->keyword, r.keyword) << r.word;
  }
  EXPECT_EQ(xlat::findStatement("DIS"), nullptr);
  EXPECT_EQ(xlat::findStatement(""), nullptr);
  EXPECT_EQ(xlat::findStatement("DISPLAYX"), nullptr);
  int count = 0;
  xlat::statementTable(&count);
  EXPECT_EQ(count, 231);

  size_t pos = 0;
  EXPECT_EQ(xlat::tokmatch("NOCA", pos, xlat::kwOnEvents), 1);
  pos = 0;
  EXPECT_EQ(xlat::tokmatch("CARRIER", pos, xlat::kwOnEvents), 0);
  pos = 0;
  EXPECT_EQ(xlat::tokmatch("  XON, 3", pos, xlat::kwProtocol), 1);
  EXPECT_EQ(pos, 5u);  // behind the word; the comma is not skipped
  pos = 2;
  EXPECT_EQ(xlat::tokmatch("a   ", pos, xlat::kwProtocol), -2);
  EXPECT_EQ(pos, 2u);
  EXPECT_EQ(xlat::kwchoices(xlat::kwOnEvents), "CARRIER, NOCARRIER, ABORT, ERROR, DELAY or KEY");
  EXPECT_EQ(xlat::kwchoices(xlat::kwDo), "DO");
}

// The lookup of built-in functions stops at the first name that sorts after the word, so the
// table must stay sorted for every name to be found.
TEST_F(XlatTest, EveryBuiltInFunctionIsFound) {
  int count = 0;
  const xlat::FunctionRow *rows = xlat::functionTable(&count);
  EXPECT_EQ(count, 70);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(xlat::findFunction(rows[i].name), &rows[i]) << rows[i].name;
    if (i > 0) {
      EXPECT_LT(std::string(rows[i - 1].name), std::string(rows[i].name));
    }
  }
  EXPECT_EQ(xlat::findFunction("lenx"), nullptr);
}

}  // namespace
