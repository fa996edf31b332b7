/*
 * Checks the notation for control characters in both directions: parsing single characters and
 * whole strings, writing them back, and showing one character in several display styles. The
 * parsers report how much text they used, so the tests check that count along with the value. The
 * mode argument decides where a string ends and whether ranges are expanded. The dollar switch is
 * global state, so the test that sets it must clear it again.
 */
#include "util/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeChar, Notation) {
  struct Case {
    const char *text;
    int ok, value, used;
  } cases[] = {
      {"^M", 1, 13, 2},    {"^m", 1, 13, 2},     {"^[", 1, 27, 2},    {"^", 0, 0, 0},
      {"\\033", 1, 27, 4}, {"\\0334", 1, 27, 4}, {"\\7", 1, 7, 2},    {"\\777", 1, 511, 4},
      {"\\x1b", 1, 27, 4}, {"\\x1", 1, 1, 3},    {"\\xg", 0, 0, 0},   {"\\N", 1, 10, 2},
      {"\\e", 1, 27, 2},   {"\\v", 1, 11, 2},    {"\\\"", 1, '"', 2}, {"\\-", 1, '-', 2},
      {"\\^", 1, '^', 2},  {"\\q", 0, 0, 0},     {"\\", 0, 0, 0},     {"$", 1, '$', 1},
      {"A", 1, 'A', 1},
  };
  // On success the pointer moves past the notation only: "\0334" takes three octal digits and
  // leaves the 4. Octal may exceed a byte, as "\777" gives 511. After a failure, neither value nor
  // pointer is checked.
  for (const Case &c : cases) {
    const char *p = c.text;
    int v = -1;
    EXPECT_EQ(ParseEscapeChar(&v, &p), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(p - c.text, c.used) << c.text;
    }
  }
}

TEST(EscapeChar, DollarSwitchEndsText) {
  // While the switch is on, an unescaped dollar ends the text, so "ab$var" gives "ab" with 2
  // characters used. Left on, it would cut strings in later tests.
  SetEscapeDollarSwitch(true);
  const char *p = "$x";
  int v;
  EXPECT_EQ(ParseEscapeChar(&v, &p), 0);
  int used = 0;
  EXPECT_EQ(ParseEscapedString("ab$var", &used, 0), "ab");
  EXPECT_EQ(used, 2);
  SetEscapeDollarSwitch(false);
  EXPECT_EQ(ParseEscapedText("ab$var", 2), "ab$var");
}

TEST(EscapedString, Modes) {
  struct Case {
    const char *text;
    int mode;
    std::string result;
    int consumed;
  } cases[] = {
      {"^[[0m", 2, "\x1b[0m", 5},
      {"\"hello world\" more", 0, "hello world", 13},
      {"'it''", 0, "it", 4},
      {"abc def", 0, "abc", 4},
      {"abc def", 2, "abc def", 7},
      {"a-e", 1, "abcde", 3},
      {"a-e", 0, "a-e", 3},
      {"e-a", 1, "", 0},
      {"\\x41-\\x43", 1, "ABC", 9},
      {"\\777", 2, "\xFF", 4},
      {"ab^", 2, "", 0},
      {"\"open", 0, "", 0},
      {"\"\\\"q\"", 0, "\"q", 5},
  };
  // Mode 0 reads one word or quoted text and also uses up the blank after a word, so "abc def"
  // counts 4. Mode 1 expands ranges, and a reversed one fails. Mode 2 takes the whole text. A
  // failure gives an empty result and 0 used, dropping even the valid "ab" before a lone "^".
  for (const Case &c : cases) {
    // Starts at -1 so that a count of 0 proves the parser stored it.
    int used = -1;
    EXPECT_EQ(ParseEscapedString(c.text, &used, c.mode), c.result) << c.text;
    EXPECT_EQ(used, c.consumed) << c.text;
  }
}

TEST(EscapedString, PascalString) {
  // One length byte, up to 255 characters and a closing zero make 257 bytes.
  unsigned char buf[257];
  const char *text = "^M^J rest";
  const char *next = ParseEscapedToPString(text, buf, 0);
  ASSERT_NE(next, nullptr);
  // The blank that ends the word is skipped as well, so the caller can go on with the next word
  // directly.
  EXPECT_STREQ(next, "rest");
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[1], 13);
  EXPECT_EQ(buf[2], 10);
  EXPECT_EQ(buf[3], 0);
  ASSERT_NE(ParseEscapedToPString("a-c", buf, 1), nullptr);
  EXPECT_EQ(buf[0], 2);  // one less in mode 1
  EXPECT_EQ(ParseEscapedToPString("", buf, 0), nullptr);
  EXPECT_EQ(ParseEscapedToPString("^", buf, 2), nullptr);

  std::string longText(600, 'x');
  ASSERT_NE(ParseEscapedToPString(longText.c_str(), buf, 2), nullptr);
  EXPECT_EQ(buf[0], 255);  // cut to what a length byte can count
  EXPECT_EQ(buf[256], 0);
}

TEST(EscapeString, WritesAndReadsNotation) {
  // The literal is split because a hexadecimal escape would otherwise take the following A as
  // another digit.
  EXPECT_EQ(EscapeString("\x1b"
                         "A\r",
                         1),
            "^[A^M");
  // Mode 2 also writes quotes and dollars as hexadecimal, so that the parser takes none of them as
  // a delimiter. Mode 0, used below, goes the other way and turns notation into characters.
  EXPECT_EQ(EscapeString("say \"hi\" $x 'y' \\", 2), "say \\x22hi\\x22 \\x24x \\x27y\\x27 \\\\");
  EXPECT_EQ(EscapeString("\xE9", 1), "\xE9");
  EXPECT_EQ(EscapeString("^M\\t", 0), "\r\t");
  EXPECT_EQ(EscapeCharString(1, 1), "^A");
  char small[4];
  // Four bytes hold three characters and the closing zero, so the output is cut in the middle of
  // "^B".
  EXPECT_STREQ(EscapeToBuffer(small, sizeof small, "\x01\x02\x03", 1), "^A^");
}

TEST(EscapeString, RoundTripsThroughTheParser) {
  const std::string samples[] = {"plain", "\x1b[0m\r\n", "quote\" dollar$ tick' back\\ caret^",
                                 "\x7f\x01\x1f"};
  for (const std::string &s : samples) {
    std::string written = EscapeStdString(s, 2);
    EXPECT_EQ(ParseEscapedText(written.c_str(), 2), s) << written;
  }
}

TEST(CharDisplay, Styles) {
  struct Case {
    int code, style;
    const char *text;
  } cases[] = {
      {0x8D, 3, "+<CR>"}, {0x1B, 4, "^["}, {0x41, 2, "41 "}, {0x7F, 3, "<DEL>"}, {0x41, 3, "A"},
      {0x9B, 4, "+^["},   {0x41, 4, "A"},  {276, 5, "UP"},   {0x11, 3, "<XON>"}, {0x41, 9, ""},
  };
  // A plus stands for the high bit: 0x8D is 0x80 + 0x0D and shows as "+<CR>". An unknown style
  // such as 9 gives an empty text. The three variants must agree for each case.
  for (const Case &c : cases) {
    char buf[30];
    EXPECT_STREQ(CharToDisplay(c.code, c.style, buf, sizeof buf), c.text) << c.code << "/" << c.style;
    EXPECT_EQ(CharToDisplayString(c.code, c.style), c.text);
    EXPECT_STREQ(CharToDisplayStatic(c.code, c.style), c.text);
  }
}

}  // namespace
