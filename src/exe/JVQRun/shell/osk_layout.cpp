// The on-screen keyboard file, its user key table and the layout of its keys.
#include "osk_layout.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "util/keynames.h"
#include "util/trace.h"
#include "util/utf8.h"

namespace {

// Prefix of the layout trace lines.
constexpr const char *kLayout = "ZelKeyboardModel::layout";

bool startsWith(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

float number(const std::string &v) { return strtof(v.c_str(), nullptr); }
// Out-of-range numbers stop at the limits: "3000000000" gives 2147483647. Text that does not start
// with a number gives 0.
int32_t integer(const std::string &v) {
  long long n = strtoll(v.c_str(), nullptr, 10);
  return static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : n);
}

// A key takes a copy of the settings as they stand when it is read. A setting line further down
// changes the model but not the keys already made.
void initKey(ZelKeyboardKey &k, const ZelKeyboardModel *kb) {
  const ZelKeyboardSettings &s = kb->settings;
  k.spacing = s.spacing;
  k.margin = s.margin;
  k.fontSize = s.fontSize;
  k.shiftFontSize = s.shiftFontSize;
  k.keyHeight = s.keyHeight;
  k.labelPosition = s.labelPosition;
  k.shiftLabelPosition = s.shiftLabelPosition;
  k.lineJustification = s.lineJustification;
  k.shiftId = s.defaultShiftId;
  k.bgColor = s.keyBgColor;
  k.fgColor = s.keyFgColor;
  k.selBgColor = s.selKeyBgColor;
  k.selFgColor = s.selKeyFgColor;
  // A bare pointer back to the model. It holds while the list of keyboards grows, because each
  // model sits behind its own unique_ptr.
  k.keyboard = const_cast<ZelKeyboardModel *>(kb);
}

// A UTF-8 character at s[i] (up to 6 bytes); its code point, cut to 16 bits, and its length.
int utf8At(const std::string &s, size_t i, int *len) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte tells the length; a stray continuation byte (0x80 to 0xBF) counts as one
  // character.
  int n = c < 0x80 ? 1 : c >= 0xFC ? 6 : c >= 0xF8 ? 5 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // The mask keeps the lead byte's payload bits. For E2 82 AC it is 0x0F, giving 2, then 0x82,
  // then 0x20AC.
  uint32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
  int got = 1;
  for (; got < n && i + static_cast<size_t>(got) < s.size(); ++got) {
    auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(got)]);
    // A broken sequence ends before the offending byte, which is then read as the next character.
    // The length is at least 1, so row() moves on.
    if ((b & 0xC0) != 0x80) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  *len = got;
  return static_cast<int>(cp & 0xFFFF);
}

}  // namespace

// ---- keys ----

ZelKeyboardKey::ZelKeyboardKey(const ZelKeyboardKey &o)
    : spacing(o.spacing), margin(o.margin), fontSize(o.fontSize), shiftFontSize(o.shiftFontSize),
      keyHeight(o.keyHeight), labelPosition(o.labelPosition), shiftLabelPosition(o.shiftLabelPosition),
      lineJustification(o.lineJustification), remapping(o.remapping ? std::make_unique<ZelKeyboardKey>(*o.remapping) : nullptr),
      keyboard(o.keyboard), shiftId(o.shiftId), keyChar(o.keyChar), keyString(o.keyString), label(o.label),
      shiftLabel(o.shiftLabel), shiftTo(o.shiftTo), shiftKind(o.shiftKind), size(o.size), blank(o.blank),
      ctrlKey(o.ctrlKey), printScreen(o.printScreen), scanBarcode(o.scanBarcode), hideKey(o.hideKey),
      capsKey(o.capsKey), remapped(o.remapped), x(o.x), y(o.y), width(o.width), height(o.height), button(nullptr),
      bgColor(o.bgColor), fgColor(o.fgColor), selBgColor(o.selBgColor), selFgColor(o.selFgColor),
      labelMaxWidth(o.labelMaxWidth), labelVerticalOffset(o.labelVerticalOffset) {}

// Follows the remappings to the last one, the key itself when there is none. applyUserTable keeps
// the chain to one step.
const ZelKeyboardKey &ZelKeyboardKey::shown() const {
  const ZelKeyboardKey *k = this;
  while (k->remapping) k = k->remapping.get();
  return *k;
}

// The code by which applyUserTable looks a key up. keyChar goes first, then a keyString of exactly
// one byte; a longer or empty string gives 0.
int ZelKeyboardKey::character() const {
  if (keyChar) return keyChar;
  if (keyString.size() == 1) return static_cast<unsigned char>(keyString[0]);
  return 0;
}

// Six digits get 0xFF as low byte: "#102030" gives 0x102030FF. With more, the last eight are the
// value as it stands. Fewer than six, or no "#", returns false and leaves the colour alone, so
// callers keep the one they had.
bool ZelKeyboardColour(const std::string &value, uint32_t &colour) {
  if (value.empty() || value[0] != '#') return false;
  size_t n = 0;
  while (1 + n < value.size() && isxdigit(static_cast<unsigned char>(value[1 + n]))) ++n;
  if (n < 6) return false;
  std::string digits = value.substr(1, n);
  if (n == 6) {
    colour = (static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16)) << 8) | 0xFF;
  } else {
    if (digits.size() > 8) digits = digits.substr(digits.size() - 8);  // the number cut to 32 bits
    colour = static_cast<uint32_t>(strtoul(digits.c_str(), nullptr, 16));
  }
  return true;
}

// Reads "text;;name=value;;name=value" into the key. The text becomes both keyString and label
// until an option replaces one: "a;;size=1.5;;label=A" types "a", shows "A" and is 1.5 units wide.
// Options apply from left to right; those without "=", without a value or with an unknown name are
// skipped.
void ZelKeyboardDefine(ZelKeyboardKey &k, const std::string &def, const ZelKeyboardModel *kb) {
  size_t first = def.find(";;");
  std::string head = def.substr(0, first);
  k.keyString = head;
  k.label = head;
  size_t at = first;
  while (at != std::string::npos) {
    size_t start = at + 2, next = def.find(";;", start);
    std::string part = def.substr(start, next == std::string::npos ? std::string::npos : next - start);
    at = next;
    size_t eq = part.find('=');
    if (eq == std::string::npos) continue;
    std::string name = part.substr(0, eq);
    size_t v = eq + 1;
    while (v < part.size() && part[v] == ' ') ++v;
    std::string value = part.substr(v);
    if (value.empty()) continue;
    // True when the option's name begins with the known one, so "sizes" counts as "size". "label"
    // and "shiftLabel" are compared whole instead, as they also begin the names of other options.
    auto is = [&](const char *known) { return startsWith(name, known); };
    std::string kbName = kb ? kb->name : std::string();
    if (is("size")) k.size = number(value);
    else if (is("ctrlKey")) {
      k.ctrlKey = integer(value) != 0;
      k.shiftKind = 4;
      // The key shifts to its own keyboard, with that name as shift id too.
      k.shiftTo = kbName;
      k.shiftId = kbName;
    } else if (is("printScreen")) {
      k.printScreen = integer(value) != 0;
      // This code and the printScreen flag go together: a keyChar of 0xF72E (63278) sets the flag
      // further down.
      k.keyChar = 0xF72E;
    } else if (is("scanBarcode")) k.scanBarcode = integer(value) != 0;
    else if (is("keyHeight")) k.keyHeight = number(value);
    else if (is("fontSize")) k.fontSize = number(value);
    else if (is("shiftFontSize")) k.shiftFontSize = static_cast<float>(integer(value));
    else if (is("hideKey")) k.hideKey = integer(value) != 0;
    else if (is("remapped")) k.remapped = integer(value) != 0;
    else if (name == "label") k.label = value;
    else if (is("shiftTo")) {
      k.shiftKind = 4;
      k.shiftTo = value;
      // Only fills a gap: a default shift id from the settings or an earlier shiftId stays, and a
      // later shiftId replaces it.
      if (k.shiftId.empty()) k.shiftId = value;
    } else if (is("shiftLock")) {
      // A single digit picks the kind and leaves the target alone; other text means kind 1 with
      // that text as target. Since shiftTo sets kind 4, a digit lasts only if it comes after
      // shiftTo.
      if (value.size() == 1 && value[0] >= '0' && value[0] <= '9') {
        k.shiftKind = value[0] - '0';
      } else {
        k.shiftKind = 1;
        k.shiftTo = value;
      }
      if (k.shiftId.empty()) k.shiftId = k.shiftTo;
    } else if (is("shiftId")) k.shiftId = value;
    else if (name == "shiftLabel") k.shiftLabel = value;
    else if (is("shiftLabelPosition")) k.shiftLabelPosition = integer(value);
    else if (is("labelPosition")) k.labelPosition = integer(value);
    else if (is("labelMaxWidth")) k.labelMaxWidth = std::max(integer(value), 0);
    else if (is("labelVerticalOffset")) k.labelVerticalOffset = std::max(integer(value), 0);
    else if (is("keyString")) k.keyString = value;
    else if (is("blank")) k.blank = integer(value) != 0;
    else if (is("capsKey")) k.capsKey = integer(value) != 0;
    else if (is("keyChar")) {
      // A decimal code is cut to 16 bits, so 65601 gives 65. Zero or text that is no number is
      // looked up as a key name instead, and only a first code below 0x100 is taken.
      unsigned long long n = strtoull(value.c_str(), nullptr, 10);
      if (n > 0xFFFFFFFFull) {
        k.keyChar = 0;  // beyond 32 bits: no character
      } else if (n != 0) {
        k.keyChar = static_cast<uint16_t>(n & 0xFFFF);
      } else {
        bool outOfRange = false;
        KeyString codes = TextToKeyString(value.c_str(), &outOfRange);
        k.keyChar = !outOfRange && !codes.empty() && codes[0] < 0x100 ? static_cast<uint16_t>(codes[0]) : 0;
      }
      if (k.keyChar == 0xF72E) k.printScreen = true;
    } else if (is("bgColor")) ZelKeyboardColour(value, k.bgColor);
    else if (is("fgColor")) ZelKeyboardColour(value, k.fgColor);
    else if (is("selBgColor")) ZelKeyboardColour(value, k.selBgColor);
    else if (is("selFgColor")) ZelKeyboardColour(value, k.selFgColor);
  }
}

// Resolves the backslash escapes of a key text. A backslash before a character without a meaning
// of its own gives that character, as in "\]", and one at the very end is dropped.
std::string KeyboardUnescape(const std::string &t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c != '\\' || i + 1 >= t.size()) {
      if (c != '\\') out += c;
      ++i;
      continue;
    }
    char e = t[i + 1];
    switch (e) {
      case 'b': out += '\b'; i += 2; continue;
      case 'e': out += '\x1b'; i += 2; continue;
      case 'n': out += '\n'; i += 2; continue;
      case 'r': out += '\r'; i += 2; continue;
      case 't': out += '\t'; i += 2; continue;
      default: break;
    }
    // Octal takes exactly three digits, the first 0 to 3, so the value ends at 255: "\101" gives
    // 65, "A".
    if (e >= '0' && e <= '3') {
      int v = 0;
      size_t j = i + 1;
      for (int n = 0; n < 3; ++n, ++j) {
        if (j >= t.size() || t[j] < '0' || t[j] > '7') {
          // Broken off: the sequence goes with the character that broke it.
          i = std::min(j + 1, t.size());
          // Marks the sequence as broken, so nothing is added and i stays where it was just put:
          // "\08Z" gives only "Z".
          v = -1;
          break;
        }
        v = v * 8 + (t[j] - '0');
      }
      if (v >= 0) {
        out += CodepointToUtf8String(v);
        i = j;
      }
      continue;
    }
    if (e == 'x') {
      int v = 0;
      size_t j = i + 2;
      // Hex takes exactly four digits: "\x20AC" gives U+20AC, while "\x41" at the end of the text
      // gives nothing.
      for (int n = 0; n < 4; ++n, ++j) {
        if (j >= t.size() || !isxdigit(static_cast<unsigned char>(t[j]))) {
          i = std::min(j + 1, t.size());
          v = -1;
          break;
        }
        v = v * 16 + (isdigit(static_cast<unsigned char>(t[j])) ? t[j] - '0' : (tolower(t[j]) - 'a' + 10));
      }
      if (v >= 0) {
        out += CodepointToUtf8String(v);
        i = j;
      }
      continue;
    }
    out += e;
    i += 2;
  }
  return out;
}

// ---- layout ----

bool ZelKeyboardModel::layout(float W, float H) {
  // Key sizes are units of one common pixel size, found from the widest row, reduced until the
  // rows fit the height and then used to place each key. An unchanged view size returns at once,
  // so changed rows or settings alone do not bring a new layout. True means that the keys were
  // placed.
  if (W == lastWidth && H == lastHeight) {
    TraceLog(TRACE_KEYINPUT, "%s: %s w/h (%d/%d) same, ignoring layout request\n", kLayout, name.c_str(), static_cast<int>(W),
             static_cast<int>(H));
    return false;
  }
  lastWidth = W;
  lastHeight = H;
  float S = settings.spacing, M = settings.margin;
  TraceLog(TRACE_KEYINPUT, "%s: laying out keyboard %s in %.1f x %.1f sized view\n", kLayout, name.c_str(), W, H);
  TraceLog(TRACE_KEYINPUT, "  spacing = %.2f\n", S);
  TraceLog(TRACE_KEYINPUT, "  margin = %.2f\n", M);
  TraceLog(TRACE_KEYINPUT, "  keyHeight = %.2f\n", settings.keyHeight);
  float widest = 0;
  size_t n = 0;
  for (const auto &r : rows) {
    float u = 0;
    for (const auto &k : r) u += k->size;
    // The gaps are counted in the row with the most units, not the one with the most keys; the
    // first wins a tie.
    if (u > widest) widest = u, n = r.size();
  }
  // Guards the division below, and n - 1 as well: a positive width means at least one key.
  if (widest <= 0) return false;
  // What margins and gaps leave, shared among the units. With W 320, margin 4, spacing 2 and ten
  // keys of size 1 it is (320 - 8 - 18) / 10 = 29.4, which becomes 28 whole pixels below.
  float k = (W - 2 * M - static_cast<float>(n - 1) * S) / widest;
  TraceLog(TRACE_KEYINPUT, "  keySize = %2.2f (%d)\n", k, static_cast<int>(n));
  float kp = std::trunc(k - 0.5f);
  // Rows without keys take no room.
  float T = 0;
  // T sums the row heights in units, each taken from the row's first key, and R counts the rows
  // with keys. Four rows of height 1 at 28 pixels need 112 + 8 + 8 = 128; in a height of 100 the
  // size steps down to 21, where they need exactly 100.
  int R = 0;
  for (const auto &r : rows)
    if (!r.empty()) T += r.front()->keyHeight, ++R;
  // The key size never goes below one pixel, however little room there is.
  while (kp > 1 && T * kp + static_cast<float>(R) * S + 2 * M > H) kp -= 1;
  if (kp < 1) kp = 1;
  TraceLog(TRACE_KEYINPUT, "  Adjusted keySize = %2.2f %2.2f (%2.2f)\n", kp, T, T * kp);
  TraceLog(TRACE_KEYINPUT, "  Margin = %2.2f(%2.2f)\n", M, S);
  // An automatic height starts at the top margin; otherwise the block is centred. In the same
  // example that is (100 - (6 + 84)) / 2 = 5.
  float y = autoHeight ? M : (H - (static_cast<float>(R - 1) * S + T * kp)) / 2;
  for (auto &r : rows) {
    if (r.empty()) continue;
    float units = 0, L = 0;
    for (const auto &key : r) {
      units += key->size;
      L += key->size * kp + key->spacing;
    }
    // The sum has a gap after each key, but none follows the last.
    L -= S;
    const ZelKeyboardKey &first = *r.front();
    float m = first.margin, left;
    // The first key decides for its whole row: 0 centres it, 2 puts it at the right, any other
    // value at the left.
    switch (first.lineJustification) {
      case 0: left = ((W - 2 * M) - L) / 2 + m; break;
      case 2: left = W - L - m; break;
      default: left = m; break;
    }
    TraceLog(TRACE_KEYINPUT, "%2d Keys lineMargin = %3.2f, lineSize = %3.2f (%2.2f)\n", static_cast<int>(r.size()), left, L,
             units);
    float x = left;
    for (auto &key : r) {
      key->x = x;
      key->y = y;
      key->width = key->size * kp;
      // Each key has its own height, but the step to the next row follows the first key alone, so
      // a taller key reaches into the row below.
      key->height = key->keyHeight * kp;
      x += key->size * kp + S;
    }
    y += first.keyHeight * kp + S;
  }
  return true;
}

// ---- the file ----

ZelKeyboardFile::ZelKeyboardFile(const std::string &fileName, const ZelUserKeyTable *table) {
  // A file that cannot be opened leaves the list of keyboards empty. The user table comes second
  // because it works on finished keys.
  parseFile(fileName);
  applyUserTable(table);
}

int ZelKeyboardFile::parseFile(const std::string &fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    TraceLog(TRACE_KEYINPUT | TRACE_FAIL, "%s: Could not open file [%s]\n", "ZelKeyboardFile::parseFile", fileName.c_str());
    return -1;
  }
  std::stringstream all;
  all << in.rdbuf();
  parseText(all.str());
  return 0;
}

void ZelKeyboardFile::parseText(const std::string &text) {
  // Lines are read at most 2047 bytes at a time: a longer one is read as several.
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    size_t len = std::min<size_t>(end - start, 2047);
    // False when the line was cut. The rest is then handled as a line of its own, judged by its
    // own first byte: a row of 3000 bytes becomes two rows, of 2047 and 953 bytes.
    bool whole = start + len == end;
    line(text.substr(start, len));
    start = whole ? (nl == std::string::npos ? text.size() : nl + 1) : start + len;
  }
}

// The first byte decides: "#" is a comment, "+" starts a keyboard, "-" is a setting and anything
// else a row of keys. Rows before the first keyboard are dropped.
void ZelKeyboardFile::line(const std::string &l) {
  if (l.empty() || l[0] == '#' || l[0] == '\r' || l[0] == '\n') return;
  if (l[0] == '+') {
    ZelKeyboardSettings &s = current_;
    // A new keyboard goes back to the colours set before the first one; sizes, spacing and label
    // positions carry over from the keyboard above.
    s.bgColor = s.defaults[0], s.keyBgColor = s.defaults[1], s.keyFgColor = s.defaults[2], s.selKeyBgColor = s.defaults[3],
    s.selKeyFgColor = s.defaults[4];
    s.keyboardWidth = s.orientation = s.layout = 0;
    auto kb = std::make_unique<ZelKeyboardModel>();
    for (char c : l.substr(1))
      if (c != '\r' && c != '\n') kb->name += c;
    kb->settings = s;
    kb->autoHeight = s.keyboardHeight == 0;
    keyboards.push_back(std::move(kb));
    return;
  }
  if (l[0] == '-') {
    setting(l.substr(1));
    return;
  }
  // A UTF-8 byte order mark takes three bytes from 0xEF on; stepping over it keeps a setting on
  // the file's first line.
  if (static_cast<unsigned char>(l[0]) == 0xEF && l.size() > 3 && l[3] == '-') {
    setting(l.substr(4));
    return;
  }
  if (!keyboards.empty()) row(l);
}

// The name ends at the first blank and the value is the rest of the line, inner blanks included. A
// line without a value or with an unknown name changes nothing.
void ZelKeyboardFile::setting(const std::string &text) {
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return;
  std::string name = text.substr(0, blank);
  size_t v = blank;
  while (v < text.size() && text[v] == ' ') ++v;
  std::string value = text.substr(v);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
  if (value.empty()) return;
  ZelKeyboardSettings &s = current_;
  if (name == "spacing") s.spacing = number(value);
  else if (name == "margin") s.margin = number(value);
  else if (name == "fontSize") s.fontSize = number(value);
  else if (name == "shiftFontSize") s.shiftFontSize = number(value);
  else if (name == "keyHeight") s.keyHeight = number(value);
  else if (name == "keyboardHeight") s.keyboardHeight = integer(value);
  else if (name == "keyboardWidth") s.keyboardWidth = integer(value);
  else if (name == "orientation") s.orientation = integer(value);
  else if (name == "layout") s.layout = integer(value);
  else if (name == "labelPosition") s.labelPosition = integer(value);
  else if (name == "shiftLabelPosition") s.shiftLabelPosition = integer(value);
  else if (name == "lineJustification") s.lineJustification = integer(value);
  else if (name == "bgColor") ZelKeyboardColour(value, s.bgColor);
  else if (name == "keyBgColor") ZelKeyboardColour(value, s.keyBgColor);
  else if (name == "keyFgColor") ZelKeyboardColour(value, s.keyFgColor);
  else if (name == "selKeyBgColor") ZelKeyboardColour(value, s.selKeyBgColor);
  else if (name == "selKeyFgColor") ZelKeyboardColour(value, s.selKeyFgColor);
  else return;
  // Before the first keyboard the colours become the defaults for all that follow, in the order in
  // which line() reads them back. Afterwards a setting belongs to the latest keyboard.
  if (keyboards.empty()) {
    uint32_t c[5] = {s.bgColor, s.keyBgColor, s.keyFgColor, s.selKeyBgColor, s.selKeyFgColor};
    std::copy(c, c + 5, s.defaults);
  } else {
    ZelKeyboardModel &kb = *keyboards.back();
    kb.settings = s;
    kb.autoHeight = s.keyboardHeight == 0;
  }
}

// Needs a keyboard in the list, which line() checks. A bracketed definition or a single character
// makes one key, and a blank counts: "q w" is three keys.
void ZelKeyboardFile::row(const std::string &text) {
  ZelKeyboardModel &kb = *keyboards.back();
  kb.rows.emplace_back();
  auto &keys = kb.rows.back();
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c == '[') {
      size_t j = i + 1;
      std::string def;
      bool closed = false;
      while (j < text.size()) {
        // An escaped pair is copied whole, so "\]" does not close the definition; the backslash
        // stays in the text.
        if (text[j] == '\\' && j + 1 < text.size()) {
          def += text[j];
          def += text[j + 1];
          j += 2;
          continue;
        }
        if (text[j] == ']') {
          closed = true;
          break;
        }
        def += text[j++];
      }
      if (!closed) return;  // the keys read before stay in the row
      auto key = std::make_unique<ZelKeyboardKey>();
      initKey(*key, &kb);
      ZelKeyboardDefine(*key, def, &kb);
      keys.push_back(std::move(key));
      i = j + 1;
      continue;
    }
    int len = 1;
    int code = utf8At(text, i, &len);
    auto key = std::make_unique<ZelKeyboardKey>();
    initKey(*key, &kb);
    // A plain character is held in keyChar alone; string and label stay empty.
    key->keyChar = static_cast<uint16_t>(code);
    key->keyString.clear();
    key->label.clear();
    keys.push_back(std::move(key));
    i += static_cast<size_t>(len);
  }
}

void ZelKeyboardFile::applyUserTable(const ZelUserKeyTable *table) {
  // Without entries the keys keep what the file says, its remapped options included. With entries
  // each key is set anew, and one not found loses its flag.
  if (!table || table->empty()) return;
  for (auto &kb : keyboards)
    for (auto &r : kb->rows)
      for (auto &key : r) {
        const std::string *def = table->find(key->character());
        if (!def) {
          key->remapped = false;
          key->remapping.reset();
          continue;
        }
        key->remapped = true;
        // The remapping starts as a copy of the key, so size, colours and position stay unless the
        // definition names them. The copy drops any earlier remapping, which keeps shown() to one
        // step.
        auto copy = std::make_unique<ZelKeyboardKey>(*key);
        copy->remapping.reset();
        std::string inner = *def;
        // The brackets are optional: "[x;;size=2]" and "x;;size=2" mean the same. Whatever follows
        // the last "]" is cut off.
        if (!inner.empty() && inner.front() == '[') inner.erase(0, 1);
        size_t close = inner.rfind(']');
        if (close != std::string::npos) inner.erase(close);
        ZelKeyboardDefine(*copy, inner, kb.get());
        key->remapping = std::move(copy);
      }
}

// The match is exact, and the first of several keyboards with one name is found. The file object
// still owns the result.
ZelKeyboardModel *ZelKeyboardFile::find(const char *name) const {
  if (!name) return nullptr;
  for (const auto &kb : keyboards)
    if (kb->name == name) return kb.get();
  return nullptr;
}

// ---- the user key table ----

bool ZelUserKeyTable::parse(const std::string &text) {
  // Earlier entries go even when the new text has no user section and the result is false.
  entries_.clear();
  std::stringstream in(text);
  bool inUser = false, found = false;
  for (std::string l; std::getline(in, l);) {
    // What goes beyond 1023 bytes is dropped, unlike in the keyboard file, where it is read as a
    // further line.
    if (l.size() > 1023) l.resize(1023);
    if (l.empty() || l[0] == '\r' || l[0] == '\n') continue;
    if (l[0] == '[') {
      // The next heading of whatever name ends the user section, so a second one is not read.
      if (inUser) break;
      size_t end = l.find(']');
      std::string name = l.substr(1, end == std::string::npos ? std::string::npos : end - 1);
      if (startsWith(name, "user")) inUser = found = true;
      continue;
    }
    if (!inUser) continue;
    size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    std::string def = l.substr(eq + 1);
    while (!def.empty() && (def.back() == '\r' || def.back() == '\n')) def.pop_back();
    // The code is the decimal number before "=": "97=[A]" maps 97 to "[A]". A repeated code keeps
    // its last definition.
    entries_[static_cast<uint16_t>(strtol(l.c_str(), nullptr, 10) & 0xFFFF)] = def;
  }
  return found;
}

const std::string *ZelUserKeyTable::find(int code) const {
  auto it = entries_.find(static_cast<uint16_t>(code & 0xFFFF));
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {
// Guards both the table and the flag below.
std::mutex g_tableMu;
bool g_tableTried = false;
std::unique_ptr<ZelUserKeyTable> g_table;
}  // namespace

const ZelUserKeyTable *ZelUserKeyTableLoad(const std::string &path) {
  std::lock_guard<std::mutex> lock(g_tableMu);
  // One table serves the whole program: once it is loaded, the path of a later call is not looked
  // at.
  if (g_table) return g_table.get();
  if (g_tableTried || path.empty()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;  // nothing changes: a later file may find it
  // Set once a file has been opened, so one without a user section is not read again; the calls
  // then return null until ZelUserKeyTableForget.
  g_tableTried = true;
  std::stringstream all;
  all << in.rdbuf();
  auto t = std::make_unique<ZelUserKeyTable>();
  if (t->parse(all.str())) g_table = std::move(t);
  return g_table.get();
}

void ZelUserKeyTableForget() {
  std::lock_guard<std::mutex> lock(g_tableMu);
  // Destroys the table, so pointers handed out by ZelUserKeyTableLoad end here. Clearing the flag
  // lets the next load read a file again.
  g_table.reset();
  g_tableTried = false;
}
