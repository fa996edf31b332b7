/*
 * Converts between raw bytes and printable escape notation, and renders single codes for display.
 * Reading rests on ParseEscapeChar, which decodes one item at the cursor; ParseEscapedString
 * repeats it until its end test holds, and the other readers wrap that. Writing goes through
 * EscapeStdString, whose mode 0 hands the text back to the parser instead. CharToDisplay stands
 * apart from both and builds its text in a local buffer before copying it to the caller's. The one
 * piece of shared state is the dollar switch, which affects reading only.
 */
#include "util/escape.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "util/keynames.h"
#include "util/strhelp.h"

namespace {
std::atomic<bool> g_dollarSwitch{false};

int octalValue(int c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

const char *const kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                       "BS",  "TAB", "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                       "DLE", "XON", "DC2", "XOF", "DC4", "NAK", "SYN", "ETB",
                                       "CAN", "EOM", "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
}  // namespace

void SetEscapeDollarSwitch(bool on) { g_dollarSwitch = on; }
bool GetEscapeDollarSwitch() { return g_dollarSwitch; }

// Every failure returns before the final assignments, so *out and *cursor then keep their old
// values and the caller can still tell where the bad escape begins.
int ParseEscapeChar(int *out, const char **cursor) {
  if (!out || !cursor || !*cursor || !**cursor) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  int value;
  if (*p == '^') {
    if (!p[1]) return 0;
    // Keeping the low five bits makes case irrelevant: "^M" is 0x4D & 0x1F = 13, and "^m" gives 13
    // too.
    value = p[1] & 0x1F;
    p += 2;
  } else if (*p == '\\') {
    int c = p[1];
    if (octalValue(c) >= 0) {
      value = 0;
      int n = 0;
      ++p;
      // Stops after three digits, so "\033" runs through 0, 3, 27 and a digit after it stays plain
      // text.
      while (n < 3 && octalValue(*p) >= 0) {
        value = value * 8 + octalValue(*p++);
        ++n;
      }
    } else if (c == 'x' || c == 'X') {
      p += 2;
      if (!_zelisxdigit(*p)) return 0;
      value = _zelhexval(*p++);
      // The second digit is optional and a third is never taken: "\x1b" is 1 * 16 + 11 = 27.
      if (_zelisxdigit(*p)) value = value * 16 + _zelhexval(*p++);
    } else {
      switch (_zeltolower(c)) {
        case 'b':
          value = 8;
          break;
        case 'e':
          value = 27;
          break;
        case 'f':
          value = 12;
          break;
        case 'n':
          value = 10;
          break;
        case 'r':
          value = 13;
          break;
        case 't':
          value = 9;
          break;
        case 'v':
          value = 11;
          break;
        case '"':
        case '$':
        case '\'':
        case '-':
        case '\\':
        case '^':
          value = c;
          break;
        default:
          return 0;  // unknown escape, or a backslash at the end
      }
      p += 2;
    }
  } else if (*p == '$' && g_dollarSwitch) {
    return 0;
  } else {
    value = *p++;
  }
  *out = value;
  *cursor = reinterpret_cast<const char *>(p);
  return 1;
}

std::string ParseEscapedString(const char *text, int *consumed, int mode) {
  if (consumed) *consumed = 0;
  if (!text) return {};
  const char *p = text;
  char quote = 0;
  if (mode != 2 && (*p == '"' || *p == '\'')) quote = *p++;
  // Inside quotes a blank is ordinary text. An escaped quote does not end the text either, because
  // ParseEscapeChar consumes it together with its backslash and this test never sees it.
  auto atEnd = [&](const char *q) {
    if (!*q) return true;
    if (*q == '$' && g_dollarSwitch) return true;  // the translator's variable marker ends the text
    if (quote) return *q == quote;
    return mode != 2 && _zelisblank(static_cast<unsigned char>(*q));
  };
  std::string out;
  while (!atEnd(p)) {
    int x;
    if (!ParseEscapeChar(&x, &p)) return {};
    out.push_back(static_cast<char>(x));
    // For "a-d" the "a" is already stored, so the loop below adds b, c and d. A dash right before
    // the end is no range; the next turn reads it as a plain character.
    if (mode == 1 && *p == '-' && !atEnd(p + 1)) {
      const char *q = p + 1;
      int y;
      if (!ParseEscapeChar(&y, &q)) return {};
      if (y <= x) return {};
      for (int v = x + 1; v <= y; ++v) out.push_back(static_cast<char>(v));
      p = q;
    }
  }
  if (quote) {
    if (*p != quote) {
      if (!(*p == '$' && g_dollarSwitch)) return {};  // unterminated quote
    } else {
      ++p;
    }
  } else if (*p && !(*p == '$' && g_dollarSwitch)) {
    ++p;  // the blank that ended the text
  }
  // Reached only on success; the error returns above leave the 0 stored on entry.
  if (consumed) *consumed = static_cast<int>(p - text);
  return out;
}

std::string ParseEscapedText(const char *text, int mode) { return ParseEscapedString(text, nullptr, mode); }

const char *ParseEscapedToPString(const char *text, unsigned char *buffer, int mode) {
  if (!text || !*text || !buffer) return nullptr;
  int consumed = 0;
  std::string s = ParseEscapedString(text, &consumed, mode);
  if (s.empty() && (mode == 1 || mode == 2)) return nullptr;
  if (s.size() > 255) s.resize(255);
  size_t n = s.size();
  // The mode 1 length byte is the index of the last character: "a-d" stores 3 followed by four
  // characters. An empty result never gets here in that mode.
  buffer[0] = static_cast<unsigned char>(mode == 1 && n > 0 ? n - 1 : n);
  std::memcpy(buffer + 1, s.data(), n);
  buffer[1 + n] = 0;
  // In mode 0 a parse error also arrives here, with an empty string and consumed 0, so the result
  // equals text.
  return text + consumed;
}

std::string EscapeStdString(const std::string &text, int mode) {
  if (mode == 0) return ParseEscapedText(text.c_str(), 2);
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20) {
      out.push_back('^');
      // Inverse of the caret form in ParseEscapeChar: 13 + 64 is "M", and a zero byte becomes
      // "^@", which masks back to 0.
      out.push_back(static_cast<char>(c + 64));
    } else if (mode >= 2 && c == '"') {
      // Two hexadecimal digits fill the escape, so a digit that follows in the text is not drawn
      // into it on reading.
      out += "\\x22";
    } else if (mode >= 2 && c == '$') {
      out += "\\x24";
    } else if (mode >= 2 && c == '\'') {
      out += "\\x27";
    } else if (mode >= 2 && c == '\\') {
      out += "\\\\";
    } else if (mode >= 2 && c == '^') {
      out += "\\^";  // a bare caret would read back as a control character
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string EscapeString(const char *text, int mode) { return EscapeStdString(text ? text : "", mode); }

std::string EscapeCharString(int ch, int mode) {
  return EscapeStdString(std::string(1, static_cast<char>(ch)), mode);
}

char *EscapeToBuffer(char *buffer, int size, const char *text, int mode) {
  if (!buffer || size <= 0) return buffer;
  return _zelstrncpy(buffer, EscapeString(text, mode).c_str(), static_cast<size_t>(size));
}

const char *CharToDisplay(int code, int style, char *buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  char out[48];
  out[0] = 0;
  switch (style) {
    case 2:
      std::snprintf(out, sizeof out, "%02x ", code);
      break;
    case 3:
    case 4: {
      size_t n = 0;
      // Code 141 becomes "+" and 13, shown as "+<CR>" in style 3 and "+^M" in style 4. Style 5
      // passes the code on unreduced.
      if (code >= 128) {
        out[n++] = '+';
        code -= 128;
      }
      if (code >= 0 && code <= 31) {
        if (style == 3)
          std::snprintf(out + n, sizeof out - n, "<%s>", kControlNames[code]);
        else
          std::snprintf(out + n, sizeof out - n, "^%c", code + 64);
      } else if (style == 3) {
        if (code == 127)
          std::snprintf(out + n, sizeof out - n, "<DEL>");
        else {
          out[n] = static_cast<char>(code);
          out[n + 1] = 0;
        }
      } else {
        KeyCodeToName(code, out + n, static_cast<int>(sizeof out - n));
      }
      break;
    }
    case 5:
      KeyCodeToName(code, out, sizeof out);
      break;
    default:
      break;
  }
  return _zelstrncpy(buffer, out, static_cast<size_t>(size));
}

std::string CharToDisplayString(int code, int style) {
  char buf[48];
  return CharToDisplay(code, style, buf, sizeof buf);
}

const char *CharToDisplayStatic(int code, int style) {
  thread_local char buf[30];
  return CharToDisplay(code, style, buf, sizeof buf);
}
