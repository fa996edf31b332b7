// The mouse of the control: the six button events bound to a function each (report to the
// program, select with the mouse, send a text template to the host), selection with the mouse,
// opening a clicked address, the hand cursor over addresses, and the template expansion.
#include <algorithm>
#include <cstdint>

#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"
#include "platform/ui/window.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/teselect.h"
#include "te/tecontrol/engine/engine.h"
#include "util/escape.h"
#include "util/keynames.h"
#include "util/trace.h"

namespace {

// Key-state flags of the mouse messages.
constexpr WPARAM kMkShift = 0x0004;
constexpr WPARAM kMkControl = 0x0008;

// Mouse-event ids of the event interface.
constexpr DISPID kMouseDown = -605;
constexpr DISPID kMouseUp = -607;
constexpr DISPID kClick = -600;
constexpr DISPID kDblClick = -601;

enum class Kind { Down, Up, DblClk };

// One row per button message: its trace name, what it is, the event index of the function
// table (presses and double clicks) or the button (releases), and the button bit of the
// standard events (1 left, 2 right, 4 middle).
struct ButtonMessage {
  UINT msg;
  const char *name;
  Kind kind;
  int index;
  int stockButton;
};
constexpr ButtonMessage kButtons[] = {
    {WM_LBUTTONDOWN, "OnLButtonDown", Kind::Down, 0, 1},
    {WM_MBUTTONDOWN, "OnMButtonDown", Kind::Down, 1, 4},
    {WM_RBUTTONDOWN, "OnRButtonDown", Kind::Down, 2, 2},
    {WM_LBUTTONDBLCLK, "OnLButtonDblClk", Kind::DblClk, 3, 1},
    {WM_MBUTTONDBLCLK, "OnMButtonDblClk", Kind::DblClk, 4, 4},
    {WM_RBUTTONDBLCLK, "OnRButtonDblClk", Kind::DblClk, 5, 2},
    {WM_LBUTTONUP, "OnLButtonUp", Kind::Up, 0, 1},
    {WM_MBUTTONUP, "OnMButtonUp", Kind::Up, 1, 4},
    {WM_RBUTTONUP, "OnRButtonUp", Kind::Up, 2, 2},
};

const ButtonMessage *findButton(UINT msg) {
  for (const auto &b : kButtons)
    if (b.msg == msg) return &b;
  return nullptr;
}

std::string narrow(std::u16string_view t) {
  std::string out;
  for (char16_t c : t) out += c < 256 ? static_cast<char>(c) : '?';
  return out;
}

// Letters of the 8-bit (Latin-1) character set.
bool isLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xAA || c == 0xB5 || c == 0xBA ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// ---- conversions of the template ----
// The flags part of a conversion follows the printf grammar: flags "-+ #0", a width, a
// precision. It is parsed here and the value formatted by hand: the template is outside text
// and never becomes a format string. Anything else in the flags part drops the conversion.
constexpr size_t kMaxFlagsPart = 17;  // "%", the part and the conversion fit a 20-byte format
constexpr int kMaxField = 256;        // widths and precisions beyond this are refused

struct FieldSpec {
  bool left = false, plus = false, space = false, alternate = false, zero = false;
  int width = 0;
  int precision = -1;
};

bool readNumber(std::string_view f, size_t &i, int &out) {
  int v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    v = v * 10 + (f[i++] - '0');
    if (v > kMaxField) return false;
  }
  out = v;
  return true;
}

bool parseSpec(std::string_view f, FieldSpec &sp) {
  if (f.size() > kMaxFlagsPart) return false;
  size_t i = 0;
  for (bool more = true; more && i < f.size();) {
    switch (f[i]) {
      case '-':
        sp.left = true;
        break;
      case '+':
        sp.plus = true;
        break;
      case ' ':
        sp.space = true;
        break;
      case '#':
        sp.alternate = true;
        break;
      case '0':
        sp.zero = true;
        break;
      default:
        more = false;
        continue;
    }
    ++i;
  }
  if (!readNumber(f, i, sp.width)) return false;
  if (i < f.size() && f[i] == '.') {
    ++i;
    if (!readNumber(f, i, sp.precision)) return false;
  }
  return i == f.size();
}

std::string padField(std::string body, const FieldSpec &sp) {
  if (static_cast<int>(body.size()) >= sp.width) return body;
  std::string fill(static_cast<size_t>(sp.width) - body.size(), ' ');
  return sp.left ? body + fill : fill + body;
}

// %d of a signed value or %X of an unsigned one, with the printf rules for flags, width and
// precision.
std::string formatNumber(int64_t value, bool hex, const FieldSpec &sp) {
  bool negative = !hex && value < 0;
  uint64_t mag = negative ? static_cast<uint64_t>(-value) : static_cast<uint64_t>(value);
  std::string digits;
  for (uint64_t v = mag; v; v /= hex ? 16 : 10)
    digits.insert(digits.begin(), "0123456789ABCDEF"[v % (hex ? 16 : 10)]);
  if (digits.empty() && sp.precision != 0) digits = "0";
  if (sp.precision > static_cast<int>(digits.size()))
    digits.insert(0, static_cast<size_t>(sp.precision) - digits.size(), '0');
  // The sign or base prefix as a literal: a string assembled from one-character texts trips a
  // false uninitialised-use warning of the compiler's string copy.
  const char *prefixText = "";
  if (hex && sp.alternate && mag)
    prefixText = "0X";
  else if (negative)
    prefixText = "-";
  else if (!hex && sp.plus)
    prefixText = "+";
  else if (!hex && sp.space)
    prefixText = " ";
  const std::string prefix(prefixText);
  if (sp.zero && !sp.left && sp.precision < 0) {
    int n = sp.width - static_cast<int>(prefix.size() + digits.size());
    if (n > 0) digits.insert(0, static_cast<size_t>(n), '0');
  }
  return padField(prefix + digits, sp);
}

std::string formatText(std::string_view text, const FieldSpec &sp) {
  if (sp.precision >= 0 && text.size() > static_cast<size_t>(sp.precision))
    text = text.substr(0, sp.precision);
  return padField(std::string(text), sp);
}

}  // namespace

// ---- MouseFunction -------------------------------------------------------------------------------

bool TeSelection::MouseFunction(LONG button, LONG function, const char16_t *text) {
  if (static_cast<ULONG>(button) > 5 || static_cast<ULONG>(function) > 2 || !text) return false;
  m_function[button] = function;
  m_text[button] = text;
  return true;
}

// ---- template ------------------------------------------------------------------------------------

std::string TeSelection::ExpandTemplate(std::string_view text, int x, int y) {
  TESession *s = c_.Session();
  std::string out;
  if (!s) return out;
  // The mouse cell, 1-based, within the window grid.
  const int C = std::min(s->vid.winCols, x / CellWidth() + 1);
  const int R = std::min(s->vid.winRows, y / CellHeight() + 1);
  const uint32_t attr = TECellAttr(TEGetCell(s, C - 1, R - 1));

  std::string flags;
  bool tooLong = false;
  auto keep = [&](char ch) {
    if (flags.size() < kMaxFlagsPart)
      flags += ch;
    else
      tooLong = true;
  };
  auto convert = [&](unsigned char letter) {
    if (tooLong) return;  // a flags part or key name beyond its buffer drops the conversion
    if (letter == '>') {
      // An unknown name reads as the "unknown" or "none" marker (-2, -1): no code, a NUL.
      KeyString codes = TextToKeyString(flags.c_str());
      bool none = codes.empty() || codes[0] >= 0xFFFE;
      out += static_cast<char>(none ? 0 : codes[0] & 0xFF);
      return;
    }
    if (letter == 'o') {
      CopySelection(0, 0, 0, 0);
      return;
    }
    FieldSpec sp;
    if (!parseSpec(flags, sp)) return;
    auto asChar = [&](int v) { return formatText(std::string(1, static_cast<char>(v & 0xFF)), sp); };
    switch (letter) {
      case 'A':
        out += asChar(static_cast<int>(attr & 0xFF));
        break;
      case 'a':
        out += formatNumber(attr & 0xFF, false, sp);
        break;
      case 'T':
        out += formatNumber(attr & TE_CODE_MASK, true, sp);
        break;
      case 't':
        out += formatNumber(attr & TE_CODE_MASK, false, sp);
        break;
      case 'B':
        out += formatNumber(attr & ~TE_CODE_MASK, true, sp);
        break;
      case 'b':
        out += formatNumber(static_cast<int32_t>(attr & ~TE_CODE_MASK), false, sp);
        break;
      case 'C':
        out += asChar(C);
        break;
      case 'c':
        out += formatNumber(C, false, sp);
        break;
      case 'R':
        out += asChar(R);
        break;
      case 'r':
        out += formatNumber(R, false, sp);
        break;
      case 'X':
        out += asChar(s->curCol + 1);
        break;
      case 'x':
        out += formatNumber(s->curCol + 1, false, sp);
        break;
      case 'Y':
        out += asChar(s->curRow + 1);
        break;
      case 'y':
        out += formatNumber(s->curRow + 1, false, sp);
        break;
      case 's':
        out += formatText(narrow(GetSelection(0, 0, 0, 0, 0)), sp);
        break;
      case 'p':
        out += formatText(ClipboardOemText(), sp);
        break;
      default:
        break;  // any other letter outputs nothing
    }
  };

  enum class State { Normal, Percent, Flags, KeyName } state = State::Normal;
  for (char ch : text) {
    auto u = static_cast<unsigned char>(ch);
    switch (state) {
      case State::Normal:
        if (ch == '%') {
          flags.clear();
          tooLong = false;
          state = State::Percent;
        } else {
          out += ch;
        }
        break;
      case State::Percent:
        if (ch == '%') {
          out += '%';
          state = State::Normal;
        } else if (isLetter(u)) {
          convert(u);
          state = State::Normal;
        } else {
          keep(ch);
          state = ch == '<' ? State::KeyName : State::Flags;
        }
        break;
      case State::Flags:
        if (isLetter(u)) {
          convert(u);
          state = State::Normal;
        } else {
          keep(ch);
        }
        break;
      case State::KeyName:
        keep(ch);
        if (ch == '>') {
          convert('>');
          state = State::Normal;
        }
        break;
    }
    if (!c_.Session()) break;  // a conversion ran the message loop and the window went
  }
  return out;
}

void TeSelection::SendTemplate(int event, int x, int y) {
  std::string decoded = EscapeString(narrow(m_text[event]).c_str(), 0);
  std::string bytes = ExpandTemplate(decoded, x, y);
  if (!bytes.empty() && c_.Session()) c_.SendBytes(bytes.data(), static_cast<int>(bytes.size()), false, true);
}

// ---- events --------------------------------------------------------------------------------------

void TeSelection::FireReport(DISPID id, int button, WPARAM keys, int x, int y) {
  // The low 16 bits carry the pixel position, the high 16 bits the 1-based column and row.
  uint32_t col = static_cast<uint32_t>(x / CellWidth() + 1),
           row = static_cast<uint32_t>(y / CellHeight() + 1);
  plat::ctl::Variant a[] = {
      plat::ctl::Variant::fromShort(static_cast<SHORT>(button)),
      plat::ctl::Variant::fromShort(static_cast<SHORT>(keys)),
      plat::ctl::Variant::fromLong(static_cast<LONG>((static_cast<uint32_t>(x) & 0xFFFF) | col << 16)),
      plat::ctl::Variant::fromLong(static_cast<LONG>((static_cast<uint32_t>(y) & 0xFFFF) | row << 16)),
  };
  c_.fireEvent(id, a);
}

// The standard control handling of a button message: the standard MouseDown, MouseUp, Click
// and DblClick events with the standard arguments (button bit, shift state, client pixels).
void TeSelection::FireStock(UINT msg, WPARAM keys, int x, int y) {
  const ButtonMessage *b = findButton(msg);
  if (!b) return;
  if (b->kind == Kind::DblClk) {
    c_.fireEvent(kDblClick);
    return;
  }
  int shift =
      ((keys & kMkShift) ? 1 : 0) | ((keys & kMkControl) ? 2 : 0) | (GetKeyState(VK_MENU) < 0 ? 4 : 0);
  plat::ctl::Variant a[] = {
      plat::ctl::Variant::fromShort(static_cast<SHORT>(b->stockButton)),
      plat::ctl::Variant::fromShort(static_cast<SHORT>(shift)),
      plat::ctl::Variant::fromLong(x),
      plat::ctl::Variant::fromLong(y),
  };
  c_.fireEvent(b->kind == Kind::Down ? kMouseDown : kMouseUp, a);
  if (b->kind == Kind::Up && b->stockButton == 1) c_.fireEvent(kClick);
}

// ---- mouse messages ------------------------------------------------------------------------------

void TeSelection::ButtonDown(int event, WPARAM keys, int x, int y) {
  TESession *s = c_.Session();
  switch (m_function[event]) {
    case 1:
      if (!s) return;
      // The middle button of a display with a primary selection pastes it, as on every X
      // terminal; selecting stays with the other buttons.
      if (event == 1) {
        std::u16string primary;
        if (plat::primarySelection(primary)) {
          PasteText(primary);
          return;
        }
      }
      if (c_.hwnd()) SetFocus(c_.hwnd());
      if (!(s = c_.Session())) return;
      m_lastX = m_anchorX = static_cast<SHORT>(x);
      m_lastY = m_anchorY = static_cast<SHORT>(y);
      TESelectStart(s, x, y, (keys & kMkShift) ? 1 : 0);
      m_selecting = true;
      break;
    case 2:
      SendTemplate(event, x, y);
      break;
    default:
      FireReport(kMouseDown, event, keys, x, y);
      break;
  }
}

void TeSelection::SelectionEnd(int x, int y) {
  TESession *s = c_.Session();
  if (m_selecting && s) {
    if (x == m_anchorX && y == m_anchorY && c_.m_useUrl) {
      // A click without movement opens the address under it, or presses the clicked key label.
      ScanPendingUrls();
      if (Tecontrol_URLFormatter *f = Formatter()) {
        int vk = GenericExecuteURL(f, x, y);
        s = c_.Session();
        if (vk && s) {
          int key = TEMapVirtualKey(s, vk);
          if (key) c_.QueueCharacter(key);
        }
      }
    }
    m_lastX = static_cast<SHORT>(x);
    m_lastY = static_cast<SHORT>(y);
    if ((s = c_.Session())) TESelectEnd(s, x, y);
    OfferPrimary();
  }
  m_selecting = false;
}

void TeSelection::ButtonUp(int button, WPARAM keys, int x, int y) {
  if (m_function[button] == 1)
    SelectionEnd(x, y);
  else if (button != 2 || m_function[button] == 0)
    FireReport(kMouseUp, button, keys, x, y);
}

LRESULT TeSelection::OnSetCursor(bool &handled) {
  TESession *s = c_.Session();
  if (!c_.m_useUrl || !s || !c_.hwnd()) {
    handled = false;
    return 0;
  }
  POINT p{0, 0};
  GetCursorPos(&p);
  ScreenToClient(c_.hwnd(), &p);
  ScanPendingUrls();
  Tecontrol_URLFormatter *f = Formatter();
  HCURSOR wanted = f && f->urlAtPixel(p.x, p.y) ? s->handCursor : s->arrowCursor;
  if (wanted && GetCursor() != wanted) SetCursor(wanted);
  handled = true;
  return 1;
}

LRESULT TeSelection::onMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool &handled) {
  handled = false;
  if (msg == WM_SETCURSOR) return OnSetCursor(handled);
  // Client points are signed 16-bit values: outside the window while the mouse is captured.
  int x = static_cast<SHORT>(static_cast<DWORD>(lParam) & 0xFFFF);
  int y = static_cast<SHORT>((static_cast<DWORD>(lParam) >> 16) & 0xFFFF);
  if (msg == WM_MOUSEMOVE) {
    TESession *s = c_.Session();
    if (m_selecting && s) {
      if (s->handCursor && GetCursor() == s->handCursor) SetCursor(s->arrowCursor);
      m_lastX = static_cast<SHORT>(x);
      m_lastY = static_cast<SHORT>(y);
      TESelectExtend(s, x, y);
    }
    return 0;  // and the standard handling
  }
  const ButtonMessage *b = findButton(msg);
  if (!b) return 0;
  TraceLog(0x400, "CTecontrolCtrl::%s Flags=%d x=%d y=%d\n", b->name, static_cast<int>(wParam), x, y);
  // The standard handling is done here (the standard events), so nothing more is left to do.
  handled = true;
  if (b->kind == Kind::Up) {
    ButtonUp(b->index, wParam, x, y);
    if (b->index != 2 || m_function[2] == 2) FireStock(msg, wParam, x, y);
    return 0;
  }
  ButtonDown(b->index, wParam, x, y);
  // The right button press alone stays away from the standard handling.
  if (b->index != 2) FireStock(msg, wParam, x, y);
  return 0;
}
