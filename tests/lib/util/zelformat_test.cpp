#include "util/zelformat.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

std::string fmt(const char *format, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, format);
  _zelvsprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

TEST(Formatter, Conversions) {
  EXPECT_EQ(fmt("%-5s|", "ab"), "ab   |");
  EXPECT_EQ(fmt("%5s|", "ab"), "   ab|");
  EXPECT_EQ(fmt("%05d", -42), "00-42");
  EXPECT_EQ(fmt("%x %o %u", 255, 8, 4000000000u), "ff 10 4000000000");
  EXPECT_EQ(fmt("%s", static_cast<const char *>(nullptr)), "(null)");
  EXPECT_EQ(fmt("%Fs!", "far"), "far!");
  EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
  EXPECT_EQ(fmt("%5c|", 'z'), "z|");
  EXPECT_EQ(fmt("%d%%", 50), "50%");
  EXPECT_EQ(fmt("a%qb", 1), "ab");
  EXPECT_EQ(fmt("%d", INT_MIN), "-2147483648");
}

TEST(Formatter, PrecisionCutsEveryConvertedText) {
  EXPECT_EQ(fmt("%.2d", 12345), "12");
  EXPECT_EQ(fmt("%.3s|", "abcdef"), "abc|");
  EXPECT_EQ(fmt("%6.2s|", "abcdef"), "    ab|");
  EXPECT_EQ(fmt("%*.*s|", 4, 1, "xyz"), "   x|");
  EXPECT_EQ(fmt("%-*d|", 4, 7), "7   |");
  EXPECT_EQ(fmt("%*d|", -4, 7), "7   |");
}

TEST(Formatter, ArgumentsAreReadByTheirType) {
  // A long and a pointer are 64 bits wide here; they must not be read as 32-bit slots.
  long big = 1234567890123L;
  EXPECT_EQ(fmt("%ld %s %d", big, "text", 9), "1234567890123 text 9");
  EXPECT_EQ(fmt("%lx|%lu|%lo", 0x123456789abcUL, 18446744073709551615UL, 8UL),
            "123456789abc|18446744073709551615|10");
  EXPECT_EQ(fmt("%s-%s", "one", "two"), "one-two");
}

TEST(Formatter, KeyConversion) {
  EXPECT_EQ(fmt("%kd", 65), "41 ");
  EXPECT_EQ(fmt("%kc", 0x1B), "^[");
  EXPECT_EQ(fmt("%km", 13), "<CR>");
  EXPECT_EQ(fmt("%kn", 276), "UP");
  EXPECT_EQ(fmt("%kv|%s", 3, 0x8D, "next"), "+<CR>|next");
  EXPECT_EQ(fmt("%6kn|", 276), "    UP|");
}

TEST(Formatter, OutputIsBoundedAndTerminated) {
  char buf[5];
  EXPECT_EQ(_zelsprintf(buf, sizeof buf, "%s", "abcdefgh"), 4);
  EXPECT_STREQ(buf, "abcd");
  char one[1] = {'x'};
  EXPECT_EQ(_zelsprintf(one, 1, "abc"), 0);
  EXPECT_EQ(one[0], 0);
  char big[8];
  EXPECT_EQ(_zelsprintf(big, sizeof big, "%999999999d", 1), 7);
  EXPECT_STREQ(big, "       ");
  EXPECT_EQ(_zelsprintf(big, sizeof big, "trailing %"), 7);
}

void collect(int ch, void *data) { static_cast<std::string *>(data)->push_back(static_cast<char>(ch)); }

int viaCallback(std::string *out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[4] = "zz";
  int n = _zelvformat(buf, sizeof buf, format, ap, collect, out);
  va_end(ap);
  EXPECT_STREQ(buf, "zz");  // nothing stored with a callback
  return n;
}

TEST(Formatter, CallbackReceivesEveryCharacter) {
  std::string out;
  EXPECT_EQ(viaCallback(&out, "%s=%04d", "long text", 7), 0);
  EXPECT_EQ(out, "long text=0007");
}

TEST(Formatter, PutcAndItoa) {
  char buf[4];
  char *p = buf;
  for (char c : std::string("abcdef")) p = _zelputc(buf, p, sizeof buf, c);
  EXPECT_EQ(p - buf, 3);
  char n[72];
  EXPECT_STREQ(_zelitoa(-255, n, 16, 1), "-ff");
  EXPECT_STREQ(_zelitoa(-1, n, 16, 0), "ffffffffffffffff");
  EXPECT_STREQ(_zelitoa(0, n, 2, 1), "0");
  EXPECT_STREQ(_zelitoa(LONG_MIN, n, 10, 1), "-9223372036854775808");
}

}  // namespace
