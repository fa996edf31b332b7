#include "te/tecontrol/control/tescript.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/com/classreg.h"
#include "platform/utf.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "util/keynames.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/trace.h"
#include "util/utf8.h"
#include "util/winwrap.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {

// A setter's refusal: traced with the setter's name and line, then reported through the error
// output (the control keeps it as the last error text). Returns the error number.
int reportSetterError(const char *setter, int line, int error) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", setter, line, error);
  OutError(error);
  return error;
}

// 8-bit text to UTF-16: UTF-8 sequences decode; a byte that starts no valid sequence stands for
// its Latin-1 character, so no byte of the text is lost.
std::u16string wideFromEightBit(const std::string &t) {
  std::u16string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t cp = c;
    bool ok = len > 0 && i + static_cast<size_t>(len) <= t.size();
    if (ok && len > 1) {
      cp = c & (0x7Fu >> len);
      for (int k = 1; k < len && ok; ++k) {
        unsigned char cc = static_cast<unsigned char>(t[i + k]);
        if ((cc & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (cc & 0x3F);
      }
      static const char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out += static_cast<char16_t>(c);
      ++i;
      continue;
    }
    plat::appendUtf16(out, cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// The code point at text[i], combining a surrogate pair (i then moves past its second unit).
char32_t codePointAt(std::u16string_view text, size_t &i) {
  char32_t u = text[i];
  if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
    u = 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    ++i;
  }
  return u;
}

// The look-ups of GetExe and GetPath work in 100-byte buffers: a key, value or path that does not
// fit gives an empty result rather than a cut one.
constexpr size_t kLookupBuffer = 100;
bool fitsLookup(const std::string &s) { return s.size() < kLookupBuffer; }

const char *const kOpenCommand = "\\shell\\open\\command";

// The program of an open command: a quoted path up to and including its closing quote (it may
// hold blanks), otherwise the text up to the first blank.
std::string programOf(const std::string &command) {
  if (!command.empty() && command[0] == '"') {
    size_t end = command.find('"', 1);
    return end == std::string::npos ? command : command.substr(0, end + 1);
  }
  return command.substr(0, command.find(' '));
}

}  // namespace

// ---- dispatch -----------------------------------------------------------------------------------

HRESULT TeScriptMethods::invoke(const DispMember &m, WORD, std::span<Variant> args, Variant &result) {
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  auto num = [&](size_t i) -> LONG { return i < args.size() ? args[i].asLong() : 0; };
  auto text = [&](size_t i) { return i < args.size() ? args[i].asText() : std::string(); };
  auto wide = [&](size_t i) { return i < args.size() ? args[i].asText16() : std::u16string(); };
  switch (m.id) {
    case 168: result = Variant::fromLong(SetFGColor(num(0), num(1))); return S_OK;
    case 169: result = Variant::fromLong(SetBGColor(num(0), num(1))); return S_OK;
    case 170: result = Variant::fromLong(SetTextAttribute(num(0), num(1))); return S_OK;
    case 171: result = Variant::fromLong(GetTextAttribute(num(0))); return S_OK;
    case 172: result = Variant::fromBool(SetBackgroundImage(text(0), num(1))); return S_OK;
    case 173: result = Variant::fromLong(Cls()); return S_OK;
    case 174: result = Variant::fromLong(Capture(num(0), text(1))); return S_OK;
    case 177: Display(wide(0)); return S_OK;
    case 183: DisplayNL(wide(0)); return S_OK;
    case 185: Redraw(); return S_OK;
    case 190: {  // Xmit: a null text is refused
      const VARIANT *v = args.empty() ? nullptr : args[0].get();
      bool null = !v || v->vt != VT_BSTR || !v->bstrVal;
      result = Variant::fromLong(null ? -1 : Xmit(wide(0)));
      return S_OK;
    }
    case 205: result = Variant::fromLong(MdmStat()); return S_OK;
    case 211: result = Variant::fromLong(GetRGBEntry(num(0))); return S_OK;
    case 212: SetRGBEntry(num(0), num(1)); return S_OK;
    case 217: result = Variant::fromLong(GetCaretRow()); return S_OK;
    case 218: result = Variant::fromLong(GetCaretCol()); return S_OK;
    case 227: Flush(); return S_OK;
    case 228: Break(); return S_OK;
    case 230: RevDim(num(0)); return S_OK;
    case 235: result = Variant::fromText(GetExe(text(0))); return S_OK;
    case 236: result = Variant::fromText(GetPath(text(0), text(1))); return S_OK;
    case 246:  // CreateNoConnection
    case 247:  // ReplayCapture
      return S_OK;
    case 249: result = Variant::fromLong(SendKey(wide(0))); return S_OK;
    case 257: SetScreenOffset(num(0), num(1)); return S_OK;
    case 278: InterruptProcess(); return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- display ------------------------------------------------------------------------------------

void TeScriptMethods::displayUnit(char32_t cp) {
  TESession *s = c_.Session();
  if (!s) return;
  if ((s->vid.MBMode & 0xF) == 1 && cp >= 0x80) {
    // The session decodes UTF-8: the character goes as the host would send it.
    char bytes[5];
    int n = CodepointToUtf8(static_cast<int32_t>(cp), bytes);
    for (int k = 0; k < n && c_.Session(); ++k) TEDisplayChar(s, static_cast<unsigned char>(bytes[k]));
  } else {
    TEDisplayChar(s, cp <= 0xFF ? static_cast<int>(cp) : '?');
  }
}

void TeScriptMethods::Display(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (!c_.Session()) return;
    displayUnit(codePointAt(text, i));
    if (TESession *s = c_.Session()) vidPlaceCaret(s);
  }
}

void TeScriptMethods::DisplayText(const std::string &text) { Display(wideFromEightBit(text)); }

void TeScriptMethods::DisplayNL(std::u16string_view text) {
  Display(text);
  TESession *s = c_.Session();
  if (!s) return;
  TEDisplayChar(s, '\r');
  TEDisplayChar(s, '\n');
  vidPlaceCaret(s);
}

LONG TeScriptMethods::Cls() {
  if (TESession *s = c_.Session()) emClearScreen(s);
  return 0;
}

void TeScriptMethods::Redraw() {
  TESession *s = c_.Session();
  if (!s) return;
  // Pens and the remembered drawing colours are made anew from the palette as it is now.
  vidCreateColorPen(s, vidDrawValue(s, static_cast<uint32_t>(s->curAttr)));
  s->vid.lastDrawAttr = ~0ull;
  s->vid.lastPhysValue = 0xFFFFFFFFu;
  s->vid.lastColorByte = -1;
  vidRedrawScreen(s);
  vidPlaceCaret(s);
}

LONG TeScriptMethods::GetCaretRow() {
  TESession *s = c_.Session();
  return s ? s->curRow + 1 : 0;
}

LONG TeScriptMethods::GetCaretCol() {
  TESession *s = c_.Session();
  return s ? s->curCol + 1 : 0;
}

void TeScriptMethods::SetScreenOffset(LONG type, LONG offset) {
  TESession *s = c_.Session();
  if (!s) return;
  TEVideo &v = s->vid;
  switch (type) {
    case 0: v.offTop = offset; break;
    case 1: v.offLeft = offset; break;
    case 2: v.offBottom = offset; break;
    case 3: v.offRight = offset; break;
    case 4:
      v.offTop = v.offBottom = 0;
      v.centreV = static_cast<uint8_t>(offset & 0xFF);
      break;
    case 5:
      v.offLeft = v.offRight = 0;
      v.centreH = static_cast<uint8_t>(offset & 0xFF);
      break;
    default: break;
  }
}

LONG TeScriptMethods::GetRGBEntry(LONG entry) {
  TESession *s = c_.Session();
  if (!s || entry < 0 || entry > 15) return 0;
  return static_cast<LONG>(s->palette[entry]);
}

void TeScriptMethods::SetRGBEntry(LONG entry, LONG rgb) {
  TESession *s = c_.Session();
  if (s && entry >= 0 && entry <= 15) vidSetColorEntry(s, static_cast<int>(entry), static_cast<COLORREF>(rgb));
  Redraw();
}

// ---- colours and attributes ---------------------------------------------------------------------

int TeScriptMethods::SetColorEntry(int entry, int fg, int bg) {
  if (entry < 0 || entry > 16) return reportSetterError("sl_color", 47, 4107);
  if (entry == 5) entry = 4;  // entry 5 is the bold class again
  if (bg >= 10 && bg <= 16) return reportSetterError("sl_color", 59, 910);
  TESession *s = c_.Session();
  if (!s) return 0;
  // Settings are palette index + 1; one outside 1..16 (above 16, or none given) means none.
  int fgIndex = fg >= 1 && fg <= 16 ? fg - 1 : -1;
  int bgIndex = bg >= 1 && bg <= 16 ? bg - 1 : -1;
  TEColorEntry &e = s->colorTable[entry];
  e.fgIndex = fgIndex;
  e.bgIndex = bgIndex;
  e.fg = fgIndex + 1;
  e.bg = bgIndex + 1;
  int colorByte = -1;
  if (fgIndex >= 0) {
    // An entry without a background of its own is drawn on the normal background (its
    // index would otherwise turn into palette entry 15 through the nibble arithmetic).
    int back = bgIndex;
    if (back < 0) {
      const TEColorEntry &normal = s->colorTable[0];
      if (normal.bgIndex >= 0)
        back = normal.bgIndex;
      else if (normal.bg >= 1 && normal.bg <= 16)
        back = normal.bg - 1;
      else if ((s->classTable[0].colors & TE_COLOR_MASK) != TE_NO_COLOR)
        back = static_cast<int>((s->classTable[0].colors >> 28) & 0xF);
      else
        back = 0;
    }
    colorByte = ((back & 0xF) << 4) | fgIndex;
  }
  TESetAttrColor(s, TEColorEntryAttr[entry], 0, colorByte, 1);
  return 0;
}

LONG TeScriptMethods::SetFGColor(LONG type, LONG value) {
  TESession *s = c_.Session();
  if (!s) return -1;
  if (value == 0) {
    if (type == 0) return -1;
    value = s->colorTable[0].fg;
  }
  int entry = type < 0 || type > 15 ? -1 : ColorEntryOf(static_cast<int>(type));
  int bg = entry >= 0 ? s->colorTable[entry == 5 ? 4 : entry].bg : 0;
  return SetColorEntry(entry, static_cast<int>(value), bg) ? -1 : 0;
}

LONG TeScriptMethods::SetBGColor(LONG type, LONG value) {
  TESession *s = c_.Session();
  if (!s) return -1;
  if (value == 0) {
    if (type == 0) return -1;
    value = s->colorTable[0].bg;
  }
  int entry = type < 0 || type > 15 ? -1 : ColorEntryOf(static_cast<int>(type));
  int fg = entry >= 0 ? s->colorTable[entry == 5 ? 4 : entry].fg : 0;
  if (SetColorEntry(entry, fg, static_cast<int>(value))) return -1;
  if (entry == 0 && value >= 1 && value <= 16) {
    // The window background follows the normal entry's background.
    COLORREF colour = s->palette[value - 1];
    HBRUSH brush = CreateSolidBrush(colour);
    if (brush) {
      if (s->vid.bgBrush) DeleteObject(s->vid.bgBrush);
      s->vid.bgBrush = brush;
      s->vid.bgBrushRGB = colour;
      if (c_.hwnd()) {
        w32SetClassBrushObj(c_.hwnd(), brush);
        plat::setWindowBackground(c_.hwnd(), colour);
      }
    }
    if (s->vid.bgPicture) vidPrepareBackground(s);
  }
  return 0;
}

LONG TeScriptMethods::SetTextAttribute(LONG type, LONG value) {
  TESession *s = c_.Session();
  if (!s) return -1;
  LONG r = -1;
  if (type >= 0 && type <= 15) {
    TESetTextAttribute(s, TEColorEntryAttr[ColorEntryOf(static_cast<int>(type))], 0, static_cast<int>(value), 1);
    r = 0;
  }
  // The current drawing attribute is made anew from the erase cell either way.
  emSetAttr(s, emEraseCell(s));
  return r;
}

LONG TeScriptMethods::GetTextAttribute(LONG type) {
  TESession *s = c_.Session();
  if (!s || type < 0 || type > 15) return -1;
  return static_cast<LONG>(TEGetTextAttribute(s, TEColorEntryAttr[ColorEntryOf(static_cast<int>(type))]));
}

BOOL TeScriptMethods::SetBackgroundImage(const std::string &file, LONG method) {
  TESession *s = c_.Session();
  if (!s) return FALSE;
  int r = vidSetBackgroundImage(s, file.c_str(), static_cast<int>(method));
  Redraw();
  // A picture that could not be loaded is not reported as shown.
  return r == 0 ? TRUE : FALSE;
}

void TeScriptMethods::RevDim(LONG on) {
  if (TESession *s = c_.Session()) s->protectedAttr = static_cast<uint32_t>(on) & 0xFF;
}

// ---- sending ------------------------------------------------------------------------------------

LONG TeScriptMethods::Xmit(std::u16string_view text) {
  int n = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  return c_.SendWide(text.data(), n, false);
}

LONG TeScriptMethods::SendKey(std::u16string_view text) {
  // Key names and escapes are ASCII: runs of Latin-1 characters are parsed as key text; a
  // character beyond Latin-1 is queued as the Unicode character it is.
  std::string run;
  auto flush = [&] {
    if (run.empty()) return;
    KeyString codes = StdTextToKeyString(run);
    for (char16_t k : codes) {
      if (!k) break;
      c_.QueueCharacter(k);
    }
    run.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = codePointAt(text, i);
    if (cp <= 0xFF) {
      run += static_cast<char>(cp);
    } else {
      flush();
      c_.QueueCharacter(static_cast<int>(0x80000000u | static_cast<uint32_t>(cp)));
    }
  }
  flush();
  return 0;
}

void TeScriptMethods::Break() {
  if (c_.m_pMainConn) c_.m_pMainConn->Break();
}

void TeScriptMethods::InterruptProcess() {
  if (c_.m_pMainConn) c_.m_pMainConn->SendIP();
}

void TeScriptMethods::Flush() {
  if (c_.m_pMainConn) c_.m_pMainConn->FlushInput();
}

LONG TeScriptMethods::MdmStat() {
  if (!c_.m_pMainConn || !c_.m_pMainConn->m_pConnection) return -1;
  LONG status = 0;
  if (FAILED(c_.m_pMainConn->m_pConnection->GetStatus(&status))) return -1;
  return status;
}

// ---- capture ------------------------------------------------------------------------------------

LONG TeScriptMethods::Capture(LONG type, const std::string &file) {
  TraceLog(TRACE_CAPTURE, "CTecontrolCtrl::Capture with nType = %d, pszFile = %s\n", static_cast<int>(type),
           file.c_str());
  if (type == 11) return writeScreenText(file);
  c_.m_props.SlCapture(static_cast<int>(type), file);
  if (type == 7 || type == 8 || type == 9)
    c_.FireECapture(type == 7, c_.storedValue(24).asLong(), c_.storedValue(26).asText());
  return 0;
}

// Scroll-back lines oldest to newest (the ring's order from the line after the newest), then the
// screen rows, each line as the bytes of its characters and a line end. A cell's character is
// written as the byte the host would send for it, or its UTF-8 form when the code page has none:
// the cell's low byte alone is not the character for codes beyond the first 256.
int TeScriptMethods::writeScreenText(const std::string &file) {
  TESession *s = c_.Session();
  if (!s || file.empty()) return -1;
  FILE *f = std::fopen(file.c_str(), "w+");
  if (!f) return -1;
  std::string line;
  char bytes[8];
  bool ok = true;
  auto put = [&](auto cellAt, int count) {
    line.clear();
    for (int i = 0; i < count; ++i) {
      int n = TECellBytes(s, cellAt(i), bytes);
      line.append(bytes, static_cast<size_t>(std::clamp(n, 0, 4)));
    }
    line += '\n';
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size()) ok = false;
  };
  // Only the lines the store holds are read: slots never filled have no content.
  std::vector<TECell> cells(static_cast<size_t>(std::max(0, s->sbLineLen)));
  for (int k = s->sbCount; k >= 1; --k) {
    const int n = scrReadLine(s, -k, cells.data(), static_cast<int>(cells.size()));
    if (n > 0) put([&cells](int i) { return cells[i]; }, n);
  }
  for (int r = 0; r < s->rows; ++r) put([s, r](int i) { return TEGetCell(s, i, r); }, s->cols);
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

// ---- look-ups -----------------------------------------------------------------------------------

std::string TeScriptMethods::GetExe(const std::string &t) {
  using plat::com::ClassRegistry;
  if (t.empty()) return {};
  const std::string command = t + kOpenCommand;
  if (!fitsLookup(command)) return {};
  if (ClassRegistry::keyExists(command)) {
    auto v = ClassRegistry::getValue(command);
    if (!v) return t;
    if (!fitsLookup(*v)) return {};
    return programOf(*v);
  }
  if (!ClassRegistry::keyExists(t)) return {};
  auto cls = ClassRegistry::getValue(t);
  if (!cls || cls->empty() || !fitsLookup(*cls)) return {};
  const std::string classCommand = *cls + kOpenCommand;
  if (!fitsLookup(classCommand)) return {};
  auto v = ClassRegistry::getValue(classCommand);
  if (!v || v->empty() || !fitsLookup(*v)) return {};
  return programOf(*v);
}

std::string TeScriptMethods::GetPath(const std::string &file, const std::string &places) {
  if (file.empty() || !fitsLookup(file)) return {};
  for (char p : places) {
    int flag = 0;
    switch (p) {
      case 'P': case 'p': flag = GETPATH_PATH; break;
      case 'S': case 's': flag = GETPATH_SYSTEM; break;
      case 'U': case 'u': flag = GETPATH_USER; break;
      default: return {};
    }
    bool found = false;
    std::string path = getpathStd(file, flag, &found);
    if (found) return fitsLookup(path) ? path : std::string();
  }
  return {};
}

// ---- speech-runtime callbacks -------------------------------------------------------------------

int CTecontrolCtrl::AS_ScreenCB(const std::u16string &text, int x, int y) {
  std::string shown = speechNarrow(text.c_str());
  TraceLog(TRACE_MACRO, "%s: Looking for [%s] at xloc = %d, yloc = %d ", "CTecontrolCtrl::AS_ScreenCB", shown.c_str(),
           x, y);
  TESession *s = Session();
  bool found = s && x >= 0 && y >= 0 && y < s->rows;
  for (size_t i = 0; found && i < text.size(); ++i) {
    long long col = static_cast<long long>(x) + static_cast<long long>(i);
    if (col >= s->cols || TEGetUnicodeChar(s, static_cast<int>(col), y) != static_cast<int>(text[i])) found = false;
  }
  TraceLog(TRACE_MACRO, "%s", found ? "  (Found)\n" : "  (Not Found)\n");
  return found ? 1 : 0;
}

int CTecontrolCtrl::AS_PressKey(int key) {
  TraceLog(TRACE_MACRO, "%s: Sending key %d\n", "CTecontrolCtrl::AS_PressKey", key);
  int mapped = m_session ? TEMapVirtualKey(m_session, key) : 0;
  QueueCharacter(mapped ? mapped : key);
  DrainKeyQueue();
  return 1;
}

int CTecontrolCtrl::AS_SetText(const std::u16string &text) {
  std::string shown = speechNarrow(text.c_str());
  TraceLog(TRACE_MACRO, "%s: Sending text [%s]\n", "CTecontrolCtrl::AS_SetText", shown.c_str());
  SendWide(text.data(), static_cast<int>(std::min<size_t>(text.size(), INT_MAX)), false);
  return 1;
}

std::u16string CTecontrolCtrl::AS_GetDataAtLocation(int x, int y, int length) {
  TraceLog(TRACE_MACRO, "%s: Getting data from at xloc = %d, yloc = %d, length = %d ",
           "CTecontrolCtrl::AS_GetDataAtLocation", x, y, length);
  TESession *s = Session();
  if (!s || x < 0 || y < 0 || length < 0 || y >= s->rows ||
      static_cast<long long>(x) + static_cast<long long>(length) > s->cols)
    return {};
  std::u16string out;
  for (int i = 0; i < length; ++i) {
    int u = TEGetUnicodeChar(s, x + i, y);
    // A cell that was never written reads as a blank, not as a text end.
    out += u > 0 && u <= 0xFFFF ? static_cast<char16_t>(u) : u' ';
  }
  std::string shown = speechNarrow(out.c_str());
  TraceLog(TRACE_MACRO, " [%s]\n", shown.c_str());
  return out;
}
