/*
 * String and number helpers that accept null texts. The number parsers report out-of-range input
 * to the trace log, the character tests and case changes know only ASCII and so ignore the locale,
 * and the bounded copy and append take the size of the whole buffer, terminator included.
 */
#include "util/strhelp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/trace.h"

// Reads leading digits and ignores what follows, so "12ab" gives 12 and text without digits gives
// 0 untraced. Out-of-range values are traced and come back as strtol's limit.
long _zelatol(const char *text, const char *caller, int line) {
  if (!text) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (errno == ERANGE)
    TraceLog(TRACE_FAIL, "_zelatol %s:%d %s invalid long\n", caller ? caller : "", line, text);
  return v;
}

// Parses in a wider type so that overflow of int can be seen: "3000000000" is traced and becomes
// INT_MAX, "-3000000000" INT_MIN.
int _zelatoi(const char *text, const char *caller, int line) {
  if (!text) return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  bool bad = errno == ERANGE || v > INT_MAX || v < INT_MIN;
  if (bad) {
    if (*text) TraceLog(TRACE_FAIL, "_zelatoi %s:%d %s invalid int\n", caller ? caller : "", line, text);
    return v > 0 ? INT_MAX : INT_MIN;
  }
  return static_cast<int>(v);
}

// Bytes above 127 pass through unchanged.
int _zeltoupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
int _zeltolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Works in place when result is null; otherwise result must hold the text and its terminator.
char *_zelstrupr(char *text, char *result) {
  if (!text) return result;
  char *out = result ? result : text;
  size_t i = 0;
  for (; text[i]; ++i) out[i] = static_cast<char>(_zeltoupper(static_cast<unsigned char>(text[i])));
  out[i] = 0;
  return out;
}

// Follows the same rules for text and result as _zelstrupr.
char *_zelstrlwr(char *text, char *result) {
  if (!text) return result;
  char *out = result ? result : text;
  size_t i = 0;
  for (; text[i]; ++i) out[i] = static_cast<char>(_zeltolower(static_cast<unsigned char>(text[i])));
  out[i] = 0;
  return out;
}

int _zelisdigit(int c) { return c >= '0' && c <= '9'; }
int _zelisxdigit(int c) { return _zelisdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int _zelisblank(int c) { return c == ' ' || c == '\t'; }

// Anything that is not a hex digit gives 0, just like '0'; use _zelisxdigit first to tell them
// apart.
int _zelhexval(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Compares before testing for the end, so searching for 0 finds the terminator.
char *_zelstrchr(const char *text, int c) {
  if (!text) return nullptr;
  for (const char *p = text;; ++p) {
    if (*p == static_cast<char>(c)) return const_cast<char *>(p);
    if (!*p) return nullptr;
  }
}

char *_zelstrchr2(const char *text, int c) { return _zelstrchr(text, c); }

// Searching for 0 gives the terminator here too, as the comparison precedes the end test.
char *_zelstrrchr(const char *text, int c) {
  if (!text) return nullptr;
  const char *found = nullptr;
  for (const char *p = text;; ++p) {
    if (*p == static_cast<char>(c)) found = p;
    if (!*p) break;
  }
  return const_cast<char *>(found);
}

// Zero is excluded because _zelstrchr would find it in every text.
int _zelstrhaschr(int c, const char *text) { return c != 0 && _zelstrchr(text, c) != nullptr; }

// An empty prefix matches any non-null text.
int _zelstrprefix(const char *prefix, const char *text) {
  if (!prefix || !text) return 0;
  return std::strncmp(prefix, text, std::strlen(prefix)) == 0;
}

// Unlike strncpy it always terminates a non-empty buffer and does not pad: size 4 and "hello" give
// "hel". A null text gives an empty string.
char *_zelstrncpy(char *result, const char *text, size_t size) {
  if (!result || size == 0) return result;
  size_t i = 0;
  if (text)
    for (; i + 1 < size && text[i]; ++i) result[i] = text[i];
  result[i] = 0;
  return result;
}

// Returns the length the full result would have, so a value of size or more means it was cut. With
// size 8, "hello" plus "world" leaves room for 2, stores "hellowo" and returns 10.
size_t _zelstrlcat(char *result, const char *text, size_t size) {
  size_t srcLen = text ? std::strlen(text) : 0;
  if (!result) return srcLen;
  size_t dstLen = 0;
  while (dstLen < size && result[dstLen]) ++dstLen;
  if (dstLen == size) return size + srcLen;  // no terminator within size: nothing appended
  size_t room = size - dstLen - 1;
  size_t n = srcLen < room ? srcLen : room;
  if (n) std::memcpy(result + dstLen, text, n);
  result[dstLen + n] = 0;
  return dstLen + srcLen;
}
