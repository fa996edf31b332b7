// String and date built-ins.
#include <algorithm>
#include <cstring>
#include <string>

#include "exe/JVQRun/syslib/slcommon.h"
#include "exe/JVQRun/syslib/sysutil.h"
#include "util/escape.h"

namespace jvqsys {

namespace {
// Shared by sl_field, sl_left, sl_right, sl_midstr, sl_trim, sl_strconv and sl_strhex, so a
// pointer from one of them ends with the next call of any of them.
std::string g_result;  // the text results (whole, whatever their length)
// Separate slots, so a date, a time and a character name can be held side by side.
std::string g_date, g_time, g_chname;
// Bounds the positions and counts a script may pass, not the length of the texts.
constexpr int kMaxPosition = 255;
}  // namespace

// Fields count from 1, and a smaller n means the first: field 2 of "a,b,c" at "," is "b". Too high
// a number gives an empty text.
const char *sl_field(const char *text, int n, int delimiter) {
  if (n < 2) n = 1;
  const char d = static_cast<char>(delimiter);
  const char *p = text;
  for (int i = 1; i < n; ++i) {
    p = std::strchr(p, d);
    // For a zero delimiter strchr finds the terminator, and stepping past it would leave the text;
    // so only field 1, the whole text, exists then.
    if (!p || d == 0) return Keep(g_result, "");
    ++p;
  }
  const char *end = d ? std::strchr(p, d) : nullptr;
  return Keep(g_result, end ? std::string(p, static_cast<size_t>(end - p)) : std::string(p));
}

const char *sl_left(const char *text, int n) {
  // A count above the limit gives an empty text, not the whole one: 300 returns nothing, while 200
  // on a short text returns all of it.
  if (n > kMaxPosition || n < 0) return Keep(g_result, "");
  return Keep(g_result, std::string(text, strnlen(text, static_cast<size_t>(n))));
}

const char *sl_right(const char *text, int n) {
  if (n > kMaxPosition || n < 0) return Keep(g_result, "");
  size_t len = std::strlen(text);
  return Keep(g_result, len <= static_cast<size_t>(n) ? std::string(text) : std::string(text + len - static_cast<size_t>(n)));
}

const char *sl_midstr(const char *text, int start, int count) {
  size_t len = std::strlen(text);
  // Refusing a start past the end also keeps the unsigned subtraction below from wrapping. For
  // "abcdef", start 5 and count 4, two characters remain, so the result is "ef".
  if (start < 1 || start > kMaxPosition || count > kMaxPosition || count < 0 || static_cast<size_t>(start) > len)
    return Keep(g_result, "");
  return Keep(g_result, std::string(text + start - 1, std::min(len - static_cast<size_t>(start - 1), static_cast<size_t>(count))));
}

// The result counts from the beginning of the text, not from start: "c" in "abcabc" from 4 gives
// 6. 0 means not found or start out of range.
int sl_pos(const char *part, const char *text, int start) {
  size_t len = std::strlen(text);
  if (start < 1 || start > kMaxPosition || static_cast<size_t>(start) > len) return 0;
  const char *hit = std::strstr(text + start - 1, part);
  return hit ? static_cast<int>(hit - text) + 1 : 0;
}

// Only spaces and tabs at the end go; leading ones stay.
const char *sl_trim(const char *text) {
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
  return Keep(g_result, std::string(text, len));
}

const char *sl_strconv(const char *text, int mode) { return Keep(g_result, EscapeString(text, mode)); }

const char *sl_strhex(int value, int digits) {
  if (digits < 1 || digits > 8) digits = 8;
  char buf[16];
  // The digits are a minimum: 0x1234 with 2 digits still prints "1234". The cast to 32 bits first
  // makes -1 print as "ffffffff" where long is wider.
  std::snprintf(buf, sizeof buf, "%.*lx", digits, static_cast<unsigned long>(static_cast<uint32_t>(value)));
  return Keep(g_result, buf);
}

// Passing an earlier result as start continues a sum over several texts. Mode 2 uses only the low
// 16 bits of start, and an unknown mode returns start unchanged.
int sl_sum(const char *text, int mode, int start) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t len = std::strlen(text);
  uint32_t v = static_cast<uint32_t>(start);
  switch (mode) {
    case 0:
      for (size_t i = 0; i < len; ++i) v += p[i];
      break;
    case 1:
      for (size_t i = 0; i < len; ++i) v ^= p[i];
      break;
    case 2: v = KermitCrc(p, len, static_cast<uint16_t>(start)); break;
    default: break;
  }
  return static_cast<int>(v);
}

const char *sl_chname(int code, int style) { return Keep(g_chname, CharToDisplayString(code, style)); }

// Time values are read as unsigned 32 bits: 1970 to 2106. A time past 2038 therefore comes back
// as a negative number, and the last second of the range reads as -1.
int sl_atod(const char *text) { return static_cast<int>(ParseDateText(text, WallClockNow())); }
const char *sl_cdate(int value) { return Keep(g_date, FormatDate(static_cast<uint32_t>(value))); }
const char *sl_ctime(int value) { return Keep(g_time, FormatTime(static_cast<uint32_t>(value))); }
int sl_time() { return static_cast<int>(WallClockNow()); }

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_field, "SSii"),  SL_ROW(sl_right, "SSi"),   SL_ROW(sl_left, "SSi"),  SL_ROW(sl_pos, "iSSi"),
    SL_ROW(sl_midstr, "SSii"), SL_ROW(sl_atod, "iS"),     SL_ROW(sl_cdate, "Si"),  SL_ROW(sl_ctime, "Si"),
    SL_ROW(sl_time, "i"),      SL_ROW(sl_chname, "Sii"),  SL_ROW(sl_trim, "SS"),   SL_ROW(sl_strconv, "SSi"),
    SL_ROW(sl_strhex, "Sii"),  SL_ROW(sl_sum, "iSii"),
};
}

RowTable StringRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
