/*
 * Expands printf-style formats into a bounded buffer or, character by character, into a callback.
 * The two sprintf entries pass their arguments to _zelvformat, which parses each conversion,
 * builds its text, cuts it to the precision and pads it to the width. All output goes through Out,
 * which enforces the buffer limit. Integers become text through _zelitoa or std::to_string, and
 * key codes through CharToDisplay.
 */
#include "util/zelformat.h"

#include <climits>
#include <string>

#include "util/escape.h"

namespace {
// Widths beyond this are not padded further: nothing sensible is that wide, and a callback
// receives every padding character.
constexpr int kMaxWidth = 65536;

// stored never passes size - 1, which keeps room for the terminator. With a callback it stays 0
// and the buffer is left alone.
struct Out {
  char *buffer;
  int size;
  ZelFormatOutput output;
  void *data;
  int stored = 0;
  // Lets the padding loops stop early; a callback is never full, so it gets the whole padding.
  bool full() const { return !output && (!buffer || stored >= size - 1); }
  void put(char c) {
    if (output) {
      output(static_cast<unsigned char>(c), data);
    } else if (buffer && stored < size - 1) {
      buffer[stored++] = c;
    }
  }
};

// Consumes all digits but stops adding them once n reaches kMaxWidth, so n cannot overflow: it
// peaks at 655359. Without digits the result is 0, which makes "%.s" print nothing.
int readNumber(const char *&f) {
  int n = 0;
  while (*f >= '0' && *f <= '9') {
    if (n < kMaxWidth) n = n * 10 + (*f - '0');
    ++f;
  }
  return n;
}

std::string unsignedText(unsigned long v, int radix) {
  char buf[72];
  _zelitoa(static_cast<long>(v), buf, radix, 0);
  return buf;
}
}  // namespace

char *_zelitoa(long value, char *result, int radix, int isSigned) {
  if (!result) return result;
  if (radix < 2 || radix > 36) radix = 10;
  unsigned long mag = static_cast<unsigned long>(value);
  size_t n = 0;
  if (isSigned && value < 0) {
    result[n++] = '-';
    // Negating the unsigned value is defined even for LONG_MIN, where negating the long would
    // overflow.
    mag = 0 - mag;
  }
  char digits[72];
  size_t d = 0;
  // Digits come out lowest first and are copied back reversed; running at least once gives "0" for
  // zero. 254 in radix 16 yields 'e', then 'f', and ends as "fe".
  do {
    unsigned long r = mag % static_cast<unsigned long>(radix);
    digits[d++] = static_cast<char>(r < 10 ? '0' + r : 'a' + (r - 10));
    mag /= static_cast<unsigned long>(radix);
  } while (mag);
  while (d) result[n++] = digits[--d];
  result[n] = 0;
  return result;
}

char *_zelputc(char *start, char *pos, int size, int ch) {
  if (!start || !pos) return pos;
  if (pos - start < size - 1) *pos++ = static_cast<char>(ch);
  return pos;
}

int _zelvformat(char *buffer, int size, const char *format, va_list args, ZelFormatOutput output,
                void *data) {
  Out out{buffer, size, output, data};
  if (!format) {
    if (!output && buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  va_list ap;
  // Works on a copy, so the caller's list is not advanced.
  va_copy(ap, args);
  const char *f = format;
  while (*f) {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    ++f;
    bool left = false, zero = false;
    for (;; ++f) {
      if (*f == '-')
        left = true;
      else if (*f == '0')
        zero = true;
      else
        break;
    }
    int width = 0, precision = -1;
    if (*f == '*') {
      width = va_arg(ap, int);
      ++f;
      if (width < 0) {
        left = true;
        // INT_MIN has no positive counterpart in an int, so it goes straight to the limit.
        width = width == INT_MIN ? kMaxWidth : -width;
      }
    } else {
      width = readNumber(f);
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        precision = va_arg(ap, int);
        ++f;
        if (precision < 0) precision = -1;
      } else {
        precision = readNumber(f);
      }
    }
    if (width > kMaxWidth) width = kMaxWidth;
    char conv = *f;
    if (!conv) break;
    ++f;
    std::string text;
    switch (conv) {
      case 's':
      case 'F': {
        if (conv == 'F') {
          if (!*f) goto done;
          ++f;  // "%Fs": the letter after F is skipped
        }
        const char *s = va_arg(ap, const char *);
        text = s ? s : "(null)";
        break;
      }
      case 'c':
        // Written directly, so width and precision have no effect, and a zero byte counts as a
        // stored character.
        out.put(static_cast<char>(va_arg(ap, int)));
        continue;
      case 'd':
        text = std::to_string(va_arg(ap, int));
        break;
      case 'u':
        text = unsignedText(va_arg(ap, unsigned int), 10);
        break;
      case 'o':
        text = unsignedText(va_arg(ap, unsigned int), 8);
        break;
      case 'x':
        text = unsignedText(va_arg(ap, unsigned int), 16);
        break;
      case 'l': {
        char next = *f;
        if (!next) goto done;
        ++f;
        if (next == 'o')
          text = unsignedText(va_arg(ap, unsigned long), 8);
        else if (next == 'u')
          text = unsignedText(va_arg(ap, unsigned long), 10);
        else if (next == 'x')
          text = unsignedText(va_arg(ap, unsigned long), 16);
        else
          text = std::to_string(va_arg(ap, long));
        break;
      }
      case 'k': {
        char letter = *f;
        if (!letter) goto done;
        ++f;
        int style;
        if (letter == 'c')
          style = 4;
        else if (letter == 'd')
          style = 2;
        else if (letter == 'm')
          style = 3;
        else if (letter == 'v')
          style = va_arg(ap, int);
        else
          style = 5;
        // For "%kv" the style was read above, so the caller passes the style first and then the
        // code.
        int code = va_arg(ap, int);
        char buf[30];
        text = CharToDisplay(code, style, buf, sizeof buf);
        break;
      }
      case '%':
        text = "%";
        break;
      default:
        // No argument is read for it, so one passed for an unknown letter goes to the next
        // conversion.
        continue;  // unknown conversion: consumed, nothing written
    }
    // Applies to numbers as well as strings. "%6.3s" with "abcdef" is cut to "abc" here, then gets
    // three spaces in front.
    if (precision >= 0 && text.size() > static_cast<size_t>(precision))
      text.resize(static_cast<size_t>(precision));
    int pad = width - static_cast<int>(text.size());
    if (!left)
      for (int i = 0; i < pad && !out.full(); ++i) out.put(zero ? '0' : ' ');
    for (char c : text) out.put(c);
    if (left)
      for (int i = 0; i < pad && !out.full(); ++i) out.put(' ');
  }
done:
  va_end(ap);
  if (output) return 0;
  if (buffer && size > 0) buffer[out.stored] = 0;
  // Counts the characters stored, not the length the full text would have had, so truncation does
  // not show in the result.
  return out.stored;
}

int _zelvsprintf(char *buffer, int size, const char *format, va_list args) {
  return _zelvformat(buffer, size, format, args, nullptr, nullptr);
}

int _zelsprintf(char *buffer, int size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = _zelvformat(buffer, size, format, ap, nullptr, nullptr);
  va_end(ap);
  return n;
}
