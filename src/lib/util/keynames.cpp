/*
 * Translates between numeric key codes, key names and key text, in which a plain character stands
 * for itself and "<...>" holds a name, a "^" control character or a decimal number. Text is
 * scanned by textToCodes, which resolves escapes through escapeBodyCode and KeyNameToCode and
 * writes to a CodeSink, so the bounded and the growing converters share one scanner. The way back
 * is codeText, which takes names from KeyCodeToName. The two name functions share one table and
 * use matching arithmetic for the numbered key rows, so a change to one must be mirrored in the
 * other. Code 0 terminates key strings throughout.
 */
#include "util/keynames.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/window.h"
#include "util/strhelp.h"

namespace {

// Columns are the name, its code and the code with Ctrl, 0 if there is none. Names must be lower
// case, since lookups compare them with lowered input. Order matters because the first match wins:
// 300 is named INS, not INSERT, and "c-print" must stand before "print", or it would be read as
// Ctrl plus "print" and give 0.
const KeyNameEntry kKeyNames[] = {
    {"up", 276, 320},
    {"down", 277, 321},
    {"right", 278, 302},
    {"left", 279, 303},
    {"home", 280, 297},
    {"end", 298, 299},
    {"pgup", 296, 306},
    {"pgdn", 295, 307},
    {"ins", 300, 322},
    {"insert", 300, 322},
    {"delete", 301, 323},
    {"del", 301, 323},
    {"kp0", 281, 0},
    {"kp1", 282, 0},
    {"kp2", 283, 0},
    {"kp3", 284, 0},
    {"kp4", 285, 0},
    {"kp5", 286, 0},
    {"kp6", 287, 0},
    {"kp7", 288, 0},
    {"kp8", 289, 0},
    {"kp9", 290, 0},
    {"kp/", 316, 327},
    {"kp*", 314, 313},
    {"kp-", 291, 311},
    {"kp+", 315, 312},
    {"kpenter", 294, 328},
    {"kp.", 293, 0},
    {"kp,", 292, 0},
    {"five", 324, 325},
    {"numlock", 317, 0},
    {"scrlock", 318, 0},
    {"pse", 275, 0},
    {"backspace", 319, 308},
    {"bs", 319, 308},
    {"enter", 13, 309},
    {"esc", 27, 310},
    {"tab", 9, 326},
    {"s-tab", 305, 0},
    {"c-print", 304, 313},
    // Local actions of the control.
    {"menu", 456, 0},
    {"help", 457, 0},
    {"gold", 458, 0},
    {"shell", 459, 0},
    {"capture", 460, 0},
    {"paste", 486, 0},
    {"print", 461, 0},
    {"compose", 462, 0},
    {"break", 467, 0},
    {"abort", 455, 0},
    {"scrlineup", 469, 0},
    {"scrlinedn", 470, 0},
    {"scrpageup", 471, 0},
    {"scrpagedn", 472, 0},
    {"scrright", 465, 0},
    {"scrleft", 464, 0},
    {"scanmode", 466, 0},
    {"nextsess", 463, 0},
    {"command", 483, 0},
    {"ecmd", 468, 0},
    {"copy", 485, 0},
    {"kvreset", 473, 0},
    {"meta", 474, 0},
    {"login", 475, 0},
    {"logout", 476, 0},
    {"newsess", 477, 0},
    {"gotosess", 478, 0},
    {"discsess", 479, 0},
    {"setup", 480, 0},
    {"exit", 481, 0},
    {"hotkey", 482, 0},
    {"prevsess", 484, 0},
    // The Ctrl and Alt keys themselves.
    {"ltctrl", 447, 0},
    {"rtctrl", 448, 0},
    {"sltctrl", 451, 0},
    {"srtctrl", 452, 0},
    {"altctrl", 449, 0},
    {"artctrl", 450, 0},
    // Keys of IBM block-mode hosts.
    {"pf1", 1120, 0},
    {"pf2", 1121, 0},
    {"pf3", 1122, 0},
    {"pf4", 1123, 0},
    {"pf5", 1124, 0},
    {"pf6", 1125, 0},
    {"pf7", 1126, 0},
    {"pf8", 1127, 0},
    {"pf9", 1128, 0},
    {"pf10", 1129, 0},
    {"pf11", 1130, 0},
    {"pf12", 1131, 0},
    {"pf13", 1132, 0},
    {"pf14", 1133, 0},
    {"pf15", 1134, 0},
    {"pf16", 1135, 0},
    {"pf17", 1136, 0},
    {"pf18", 1137, 0},
    {"pf19", 1138, 0},
    {"pf20", 1139, 0},
    {"pf21", 1140, 0},
    {"pf22", 1141, 0},
    {"pf23", 1142, 0},
    {"pf24", 1143, 0},
    {"pa1", 1144, 0},
    {"pa2", 1145, 0},
    {"pa3", 1146, 0},
    {"@x", 1144, 0},
    {"@y", 1145, 0},
    {"@z", 1146, 0},
    {"backtab", 1147, 0},
    {"clear", 1148, 0},
    {"einp", 1149, 0},
    {"eraseinput", 1149, 0},
    {"eeof", 1150, 0},
    {"eraseeof", 1150, 0},
    {"attn", 1151, 0},
    {"redisplayscreen", 1152, 0},
    {"newline", 1153, 0},
    {"tstreq", 1156, 0},
    {"sysreq", 1157, 0},
    {"cursel", 1158, 0},
    {"fldplus", 1159, 0},
    {"fieldplus", 1159, 0},
    {"fldminus", 1160, 0},
    {"fieldminus", 1160, 0},
    {"fldex", 1161, 0},
    {"fieldexit", 1161, 0},
    {"fldmark", 1162, 0},
    {"fieldmark", 1162, 0},
    {"dup", 1163, 0},
    {"masterreset", 1164, 0},
    {"centsign", 1165, 0},
    {"erase", 1166, 0},
    {"erasefield", 1167, 0},
    {"enterrec", 1169, 0},
    {"auto", 1170, 0},
    {"edgetrigger", 1171, 0},
    {"rollup", 1172, 0},
    {"rolldown", 1173, 0},
    {"reset", 1174, 0},
    {"errorreset", 1175, 0},
    {"recordbackspace", 1176, 0},
    {"lastfieldposition", 1177, 0},
    {"aidprint", 1178, 0},
    {"andmenu", 1179, 0},
    {"andback", 1180, 0},
    {"andoverview", 1181, 0},
    {"andsearch", 1182, 0},
    {"andreserved1", 1183, 0},
    {"andreserved2", 1184, 0},
    {"andreserved3", 1185, 0},
    {"andreserved4", 1186, 0},
    {"andreserved5", 1187, 0},
    {"andreserved6", 1188, 0},
    {"andreserved7", 1189, 0},
    {"andreserved8", 1190, 0},
    {"andreserved9", 1191, 0},
    {"andreserved10", 1192, 0},
    {"andreserved11", 1193, 0},
    {"andreserved12", 1194, 0},
    {"andreserved13", 1195, 0},
    {"andreserved14", 1196, 0},
    {"andreserved15", 1197, 0},
    {"andreserved16", 1198, 0},
    {"andreserved17", 1199, 0},
    {"andreserved18", 1200, 0},
    {"andreserved19", 1201, 0},
    {"andreserved20", 1202, 0},
};
constexpr int kKeyNameCount = static_cast<int>(sizeof kKeyNames / sizeof kKeyNames[0]);
static_assert(kKeyNameCount == 167);

// Longest table name plus 2: longer names are refused before any lookup.
int nameLimit() {
  // The extra 2 leaves room for a "c-" prefix. The longest name has 17 characters, so the limit is
  // 19; a table name of more than 29 would no longer fit the 32-byte copy in KeyNameToCode.
  static const int limit = [] {
    size_t longest = 0;
    for (const KeyNameEntry &e : kKeyNames) longest = std::max(longest, std::strlen(e.name));
    return static_cast<int>(longest) + 2;
  }();
  return limit;
}

bool startsWith(const char *s, const char *prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// Where the key-text scanner sends its output: a bounded code buffer or a growing string.
struct CodeSink {
  KeyCode *codes = nullptr;
  size_t cap = 0;  // codes that fit before the terminator
  KeyString *str = nullptr;
  size_t count = 0;
  bool cut = false;
  // Returns false when a bounded buffer is full, which tells the scanner to stop; count then still
  // equals the codes stored. With str set there is no limit and cut stays false.
  bool put(int code) {
    if (str) {
      str->push_back(static_cast<KeyCode>(code));
    } else {
      if (count >= cap) {
        cut = true;
        return false;
      }
      codes[count] = static_cast<KeyCode>(code);
    }
    ++count;
    return true;
  }
};

// Converts the body of one "<...>" escape. A decimal number that does not fit 32 bits sets
// `overflow`; `caller` names the converter in the trace of the saturated value.
int escapeBodyCode(const std::string &body, const char *caller, bool *overflow) {
  if (!body.empty() && body[0] >= '0' && body[0] <= '9') {
    errno = 0;
    // Parsed in a wider type so that numbers beyond 32 bits can be detected. Smaller ones keep
    // their low 16 bits: "<70000>" becomes 4464.
    long long v = std::strtoll(body.c_str(), nullptr, 10);
    if (errno == ERANGE || v > INT_MAX || v < INT_MIN) {
      if (overflow) *overflow = true;
      return _zelatoi(body.c_str(), caller, __LINE__) & 0xFFFF;
    }
    return static_cast<int>(v) & 0xFFFF;
  }
  // The low five bits give the control code in either letter case: "^A" and "^a" both give 1, "^["
  // gives 27.
  if (body.size() >= 2 && body[0] == '^') return static_cast<unsigned char>(body[1]) & 0x1F;
  if (body.size() == 3 && _zeltolower(body[0]) == 'e' && _zeltolower(body[1]) == 's' &&
      _zeltolower(body[2]) == 'c')
    return 27;
  // A name with no code ("c-kp0" names no key) reads as an unknown name: a 0 would end the
  // key string here and lose what follows.
  int code = KeyNameToCode(body.c_str());
  return code == 0 ? KEY_UNKNOWN : code & 0xFFFF;
}

// Key text to codes. `bodyLimit` bounds an escape body (0: no bound).
void textToCodes(const char *text, CodeSink &sink, size_t bodyLimit, const char *caller, bool *overflow) {
  if (!text) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    if (*p != '<') {
      int c = *p++;
      // Printable ASCII moves up to the 512-based range, so "a" (97) becomes 609. Control bytes
      // and bytes above 126 keep their value, 228 staying 228.
      if (!sink.put(c >= 32 && c <= 126 ? 512 + c : c)) return;
      continue;
    }
    ++p;
    std::string body;
    // A missing ">" is tolerated: "<F1" at the end of the text still reads as F1. When bodyLimit
    // cuts the body short, the characters after it are scanned as ordinary text.
    while (*p && *p != '>' && (bodyLimit == 0 || body.size() < bodyLimit))
      body.push_back(static_cast<char>(*p++));
    if (*p == '>') ++p;
    if (!sink.put(escapeBodyCode(body, caller, overflow))) return;
  }
}

// The key text of one code.
std::string codeText(int code) {
  char buf[40];
  // Tested before the control range, which would write 27 as "<^[>".
  if (code == 27) return "<ESC>";
  if (code >= 1 && code <= 31) {
    std::snprintf(buf, sizeof buf, "<^%c>", code + 64);
    return buf;
  }
  if (code >= 32 && code <= 255) {
    // A bare "<" would open an escape when the text is read back.
    if (code == '<') return "<60>";
    return std::string(1, static_cast<char>(code));
  }
  if ((code >= 256 && code <= 486) || (code >= 1120 && code <= 1207)) {
    // A named key is written by its name; a slot without a name that reads back as the same
    // code (453, 454, the unnamed host keys) is written as its number, so saved text keeps it.
    char name[32];
    KeyCodeToName(code, name, sizeof name);
    if (KeyNameToCode(name) == code) return std::string("<") + name + ">";
    std::snprintf(buf, sizeof buf, "<%d>", code);
    return buf;
  }
  // These are written as the plain character, 609 as "a". Code 572 is "<" plus 512 and has to be
  // written as a number, for the same reason as 60 above.
  if (code >= 544 && code <= 638 && code != 572 && code != 636)
    return std::string(1, static_cast<char>(code - 512));
  std::snprintf(buf, sizeof buf, "<%d>", code);
  return buf;
}
}  // namespace

// The control, character, function, local-action and WCS ranges do not overlap. Codes 487-511 and
// those from 1120 up belong to none of them.
bool IsCtrlKeyCode(KeyCode c) { return c >= 1 && c <= 31; }
bool IsCharKeyCode(KeyCode c) { return c >= 32 && c <= 255; }
bool IsFuncKeyCode(KeyCode c) { return c >= 256 && c <= 454; }
bool IsLocalActionCode(KeyCode c) { return c >= 455 && c <= 486; }
bool IsCtrlOrFuncKeyCode(KeyCode c) { return IsCtrlKeyCode(c) || IsFuncKeyCode(c); }
bool IsSpecialKeyCode(KeyCode c) { return (c >= 1 && c <= 31) || (c >= 256 && c <= 486); }
bool IsWCSCode(KeyCode c) { return c >= 512 && c <= 1119; }
bool IsPrintableWCSCode(KeyCode c) { return c >= 544 && c <= 637; }

int KeyStringLength(const KeyCode *codes) {
  if (!codes) return 0;
  int n = 0;
  while (codes[n]) ++n;
  return n;
}

const KeyNameEntry *KeyNameTable() { return kKeyNames; }
int KeyNameTableSize() { return kKeyNameCount; }

// Returns -2 for a null or unknown name, -1 for "none", and 0 for a "c-" form of a key whose table
// entry has no Ctrl code, so callers must treat 0 apart from real codes.
int KeyNameToCode(const char *name) {
  if (!name) return -2;
  size_t len = std::strlen(name);
  // This check also keeps the lowered copy, terminator included, inside its 32 bytes.
  if (len > static_cast<size_t>(nameLimit())) return -2;
  char lower[32];
  for (size_t i = 0; i <= len; ++i)
    lower[i] = static_cast<char>(_zeltolower(static_cast<unsigned char>(name[i])));
  // The table comes before the prefix rules below, which would otherwise reject names such as
  // "five", "paste" and "altctrl" for their first letters.
  for (const KeyNameEntry &e : kKeyNames) {
    if (std::strcmp(lower, e.name) == 0) return e.code;
    if (lower[0] == 'c' && lower[1] == '-' && std::strcmp(lower + 2, e.name) == 0) return e.ctrlCode;
  }
  if (startsWith(lower, "alt")) {
    const char *rest = lower + 3;
    if (rest[0] && !rest[1]) {
      char c = rest[0];
      // Letters run from 409: "alta" is 97 + 312. Digits 1-9 run from 435, and 0 follows them at
      // 444.
      if (c >= 'a' && c <= 'z') return c + 312;
      if (c >= '1' && c <= '9') return c + 386;
      if (c == '0') return 444;
      if (c == '-') return 445;
      if (c == '=') return 446;
    }
    return -2;
  }
  if (lower[0] == 'p') {
    int n = std::atoi(lower + 2);
    if (lower[1] == 'f' && n >= 1 && n <= 24) return 1119 + n;
    if (lower[1] == 'a' && n >= 1 && n <= 3) return 1143 + n;
    return -2;
  }
  if (lower[0] == 'f') {
    int n = std::atoi(lower + 1);
    // F1-F19 take 256-274. Code 275 belongs to "pse", so F20 continues at 1203.
    if (n >= 1 && n <= 19) return 255 + n;
    if (n >= 20 && n <= 24) return 1183 + n;
    // Not 0: a zero code would end the key string it lands in and lose the rest silently.
    return -2;
  }
  struct Shifted {
    const char *prefix;
    int base;
  };
  // Each base lies one below its row's first code: "sf1" gives 329 and "csf20" gives 408. Without
  // the limit of 20, "cf21" would give 369, which is "af1".
  static const Shifted shifted[] = {{"csf", 388}, {"sf", 328}, {"cf", 348}, {"af", 368}};
  for (const Shifted &s : shifted) {
    if (startsWith(lower, s.prefix)) {
      int n = std::atoi(lower + std::strlen(s.prefix));
      // Each shifted row holds twenty keys, as the code-to-name side names them.
      return n >= 1 && n <= 20 ? s.base + n : -2;
    }
  }
  if (std::strcmp(lower, "none") == 0) return -1;
  return -2;
}

char *KeyCodeToName(int code, char *buffer, int size) {
  if (!buffer || size <= 0) return buffer;
  char out[40];
  out[0] = 0;
  bool found = false;
  if (code > KEY_LAST_CODE) {
    std::strcpy(out, "NONE");
    found = true;
  }
  if (!found && code > 0) {
    // The table takes precedence over the computed names, so 9 becomes "TAB" and not "^I". A match
    // in the Ctrl column gets the prefix: 320 becomes "C-UP".
    for (const KeyNameEntry &e : kKeyNames) {
      if (e.ctrlCode && e.ctrlCode == code) {
        std::snprintf(out, sizeof out, "C-%s", e.name);
        found = true;
      } else if (e.code == code) {
        std::snprintf(out, sizeof out, "%s", e.name);
        found = true;
      }
      if (found) {
        _zelstrupr(out);
        break;
      }
    }
  }
  // Codes without a table entry are named by range, reversing the sums in KeyNameToCode: 329 gives
  // "SF1" and 409 gives "ALTA".
  if (!found) {
    if (code >= 256 && code <= 274)
      std::snprintf(out, sizeof out, "F%d", code - 255);
    else if (code >= 1203 && code <= 1207)
      std::snprintf(out, sizeof out, "F%d", code - 1183);
    else if (code == 444)
      std::strcpy(out, "ALT0");
    else if (code == 445)
      std::strcpy(out, "ALT-");
    else if (code == 446)
      std::strcpy(out, "ALT=");
    else if (code >= 447 && code <= 767) {
      // The character of a WCS code in the PC character set (codes below 512 are unnamed
      // function slots and give the byte of their negative offset, as stored names expect).
      out[0] = static_cast<char>(code - 512);
      out[1] = 0;
    } else if (code >= 768 && code <= 1118)
      std::snprintf(out, sizeof out, "<%x>", code);
    else if (code >= 1119 && code <= 1202)
      std::strcpy(out, "NONE");
    else if (code >= 435 && code <= 443)
      std::snprintf(out, sizeof out, "ALT%d", code - 434);
    else if (code >= 409 && code <= 434)
      std::snprintf(out, sizeof out, "ALT%c", code - 344);
    else if (code >= 389 && code <= 408)
      std::snprintf(out, sizeof out, "CSF%d", code - 388);
    else if (code >= 369 && code <= 388)
      std::snprintf(out, sizeof out, "AF%d", code - 368);
    else if (code >= 349 && code <= 368)
      std::snprintf(out, sizeof out, "CF%d", code - 348);
    else if (code >= 329 && code <= 348)
      std::snprintf(out, sizeof out, "SF%d", code - 328);
    else if (code < 0)
      std::strcpy(out, "NONE");
    else if ((code >= 0 && code <= 31) || code == 127) {
      out[0] = '^';
      out[1] = static_cast<char>(code + 64);
      out[2] = 0;
    } else if (code >= 32 && code <= 255) {
      out[0] = static_cast<char>(code);
      out[1] = 0;
    } else
      std::strcpy(out, "NONE");
  }
  _zelstrncpy(buffer, out, static_cast<size_t>(size));
  return buffer;
}

const char *KeyCodeName(int code) {
  // One buffer per thread: the next call on the same thread overwrites the result, so copy it
  // before asking for a second name.
  thread_local char buf[30];
  return KeyCodeToName(code, buf, sizeof buf);
}

std::string KeyCodeToNameStd(int code) {
  char buf[30];
  return KeyCodeToName(code, buf, sizeof buf);
}

// A direction above 1 reads text into codes, and size is then the byte size of codes; any other
// direction writes codes as text, and size is the text buffer's. The result is the number of codes
// or characters written, negated when the output was cut short.
int WCSConvertSafe(KeyCode *codes, char *text, int size, int direction) {
  if (!text || size <= 0) return -1;
  if (direction > 1) {
    if (!codes) return -1;
    if (size < 2) return 0;  // no room even for the terminator
    CodeSink sink;
    sink.codes = codes;
    // Two bytes per code, less one place for the terminator: 10 bytes hold four codes.
    sink.cap = static_cast<size_t>(size / 2 - 1);
    textToCodes(text, sink, 256, "WCSConvertSafe", nullptr);
    codes[sink.count] = 0;
    int n = static_cast<int>(sink.count);
    return sink.cut ? -n : n;
  }
  size_t limit = static_cast<size_t>(size - 1), len = 0;
  bool cut = false;
  for (const KeyCode *c = codes; c && *c; ++c) {
    std::string piece = codeText(*c);
    // Pieces are written whole or not at all, so the text does not end in the middle of an escape.
    if (len + piece.size() > limit) {
      cut = true;
      break;
    }
    std::memcpy(text + len, piece.data(), piece.size());
    len += piece.size();
  }
  text[len] = 0;
  return cut ? -static_cast<int>(len) : static_cast<int>(len);
}

// No size is passed, so the caller's buffer must have room for the entire result and its
// terminator. Directions are as in WCSConvertSafe.
int WCSConvert(KeyCode *codes, char *text, int direction) {
  if (!codes || !text) return 0;
  if (direction > 1) {
    KeyString s;
    CodeSink sink;
    sink.str = &s;
    textToCodes(text, sink, 0, "WCSConvert", nullptr);
    std::memcpy(codes, s.c_str(), (s.size() + 1) * sizeof(KeyCode));
    return static_cast<int>(s.size());
  }
  std::string out = KeyStringToText(codes);
  std::memcpy(text, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

KeyString TextToKeyString(const char *text, bool *outOfRange) {
  if (outOfRange) *outOfRange = false;
  KeyString s;
  if (!text || !*text) return s;
  CodeSink sink;
  sink.str = &s;
  bool overflow = false;
  textToCodes(text, sink, 0, "TextToKeyString", &overflow);
  // One oversized number discards the whole string; outOfRange is what tells this empty result
  // from that of an empty text.
  if (overflow) {
    if (outOfRange) *outOfRange = true;
    return {};
  }
  return s;
}

KeyString StdTextToKeyString(const std::string &text, bool *outOfRange) {
  return TextToKeyString(text.c_str(), outOfRange);
}

std::string KeyStringToText(const KeyCode *codes, int count) {
  std::string out;
  if (!codes) return out;
  // A count of 0 or less means no limit; a 0 code ends the text in either case.
  for (int i = 0; codes[i] && (count <= 0 || i < count); ++i) out += codeText(codes[i]);
  return out;
}

std::string KeyStringToText(const KeyString &codes) { return KeyStringToText(codes.c_str(), 0); }

// Code 0 gives empty text here, where codeText would write "<0>".
std::string KeyCodeToText(int code) { return code ? codeText(code) : std::string(); }

int KeyBytesToCodes(const unsigned char *bytes, KeyCode *codes) {
  if (!bytes || !codes) return 0;
  size_t i = 0;
  // Unlike key text, "<" has no special meaning here, and bytes above 126 are raised by 512 as
  // well: 228 becomes 740. codes must hold one more element than there are bytes.
  for (; bytes[i]; ++i) codes[i] = static_cast<KeyCode>(bytes[i] >= 32 ? 512 + bytes[i] : bytes[i]);
  codes[i] = 0;
  return 1;
}

int KeyCodesToBytes(const KeyCode *codes, unsigned char *bytes) {
  if (!codes || !bytes) return 0;
  size_t i = 0;
  for (; codes[i]; ++i) {
    KeyCode c = codes[i];
    // A function key or local action has no byte form and stops the conversion. The bytes before
    // it are already written, without a terminator, so ignore the buffer when 0 is returned.
    if (!IsWCSCode(c) && !IsCharKeyCode(c) && !IsCtrlKeyCode(c)) return 0;
    bytes[i] = static_cast<unsigned char>(c & 0xFF);
  }
  bytes[i] = 0;
  return 1;
}

int MapInputChar(int code, int *out, const WORD *table) {
  // The table is indexed by the character code itself, so it must reach up to index 255. A result
  // of 1 means that it was used.
  if (code >= 32 && code <= 255 && table) {
    if (out) *out = table[code];
    return 1;
  }
  if (out) *out = code;
  return 0;
}

int MapOutputCode(int code, int *out, const BYTE *table) {
  // This table starts at KEY_FIRST_WCS, not at 0. Otherwise the low byte is passed on, and the
  // result tells a plain character (2) from other codes (0): 577 without a table gives 65 and 0.
  if (code >= KEY_FIRST_WCS && code <= KEY_LAST_WCS && table) {
    if (out) *out = table[code - KEY_FIRST_WCS];
    return 1;
  }
  if (out) *out = code & 0xFF;
  return code >= 32 && code <= 255 ? 2 : 0;
}

namespace {
constexpr int VK_NUMLOCK_KEY = 0x90;
}

// The low bit of GetKeyState is the toggle state; the high bit would tell whether the key is held
// down.
int GetNumLockState() { return GetKeyState(VK_NUMLOCK_KEY) & 1; }

// The keyboard state of this platform layer is writable, so the toggle is set directly (no
// synthesised key press is needed).
void SetNumLockState(int on) { plat::setKeyToggled(VK_NUMLOCK_KEY, on != 0); }
