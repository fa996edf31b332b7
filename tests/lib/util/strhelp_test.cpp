/*
 * Pins down small string helpers that change only ASCII letters, search, copy within a bound and
 * parse numbers. The tests are independent direct calls with no shared state. Buffer sizes include
 * the terminator, and a number too large for its type becomes the nearest limit.
 */
#include "util/strhelp.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

TEST(AsciiHelpers, CaseAndClassesIgnoreTheLocale) {
  EXPECT_EQ(_zeltoupper('a'), 'A');
  // 0xE9 is a lower-case letter in Latin-1, and it stays as it is because only a to z are changed.
  EXPECT_EQ(_zeltoupper(0xE9), 0xE9);
  EXPECT_EQ(_zeltolower('Z'), 'z');
  char t[] = "MiXeD\xC9";
  // Lower-casing works in place, while upper-casing writes to out and leaves t as it was.
  EXPECT_STREQ(_zelstrlwr(t), "mixed\xC9");
  char out[8];
  EXPECT_STREQ(_zelstrupr(t, out), "MIXED\xC9");
  EXPECT_STREQ(t, "mixed\xC9");
  EXPECT_TRUE(_zelisdigit('7'));
  EXPECT_FALSE(_zelisdigit('a'));
  EXPECT_TRUE(_zelisxdigit('F'));
  EXPECT_FALSE(_zelisxdigit('g'));
  EXPECT_TRUE(_zelisblank('\t'));
  EXPECT_FALSE(_zelisblank('\n'));
  EXPECT_EQ(_zelhexval('b'), 11);
  // A character that is not a hex digit gives 0, the same as the digit 0, so callers test with
  // _zelisxdigit first if it matters.
  EXPECT_EQ(_zelhexval('z'), 0);
}

TEST(AsciiHelpers, Search) {
  const char *s = "a.b.c";
  EXPECT_EQ(_zelstrchr(s, '.'), s + 1);
  EXPECT_EQ(_zelstrchr2(s, 'x'), nullptr);
  EXPECT_EQ(_zelstrrchr(s, '.'), s + 3);
  EXPECT_TRUE(_zelstrhaschr('c', s));
  EXPECT_FALSE(_zelstrhaschr('z', s));
  EXPECT_TRUE(_zelstrprefix("a.b", s));
  EXPECT_FALSE(_zelstrprefix("b", s));
  EXPECT_EQ(_zelmin(3, -1), -1);
  EXPECT_EQ(_zelmax(3, -1), 3);
}

TEST(AsciiHelpers, BoundedCopyAndAppend) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  // Size 1 has room for the terminator alone, size 8 keeps seven characters, and size 0 writes
  // nothing, not even a terminator.
  _zelstrncpy(buf, "abc", 1);
  EXPECT_STREQ(buf, "");
  _zelstrncpy(buf, "abcdefghij", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  buf[0] = 'q';
  _zelstrncpy(buf, "zz", 0);
  EXPECT_EQ(buf[0], 'q');

  char cat[8] = "abc";
  // The result is the length the full text would have had, 3 + 5 = 8. A value not below the buffer
  // size means the text was cut; the 4 below means it fitted.
  EXPECT_EQ(_zelstrlcat(cat, "defgh", sizeof cat), 8u);
  EXPECT_STREQ(cat, "abcdefg");
  char cat2[8] = "ab";
  EXPECT_EQ(_zelstrlcat(cat2, "cd", sizeof cat2), 4u);
  EXPECT_STREQ(cat2, "abcd");
}

TEST(NumberParsing, OverflowSaturates) {
  EXPECT_EQ(_zelatoi("42", "test", 1), 42);
  // Parsing stops at the first character that is not a digit.
  EXPECT_EQ(_zelatoi("-17x", "test", 1), -17);
  EXPECT_EQ(_zelatoi("99999999999", "test", 1), INT_MAX);
  EXPECT_EQ(_zelatoi("-99999999999", "test", 1), INT_MIN);
  EXPECT_EQ(_zelatol("123456789012", "test", 1), 123456789012L);
  EXPECT_EQ(_zelatol("999999999999999999999999", "test", 1), LONG_MAX);
}

}  // namespace
