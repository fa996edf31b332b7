/*
 * Implements the toolkit's standard child controls as window procedures, one per class, from
 * buttons and edits to status bars and tooltips. Each window's data is a struct derived from
 * ControlState: it is attached at WM_NCCREATE, looked up as each message comes in, and freed at
 * WM_NCDESTROY. A message changes that state and invalidates the window, the parent is told of
 * what the user did, and a later WM_PAINT draws from the state. List and combo boxes share
 * ListCore and one item-message handler driven by a table of message numbers. A dropped combo box
 * gives a copy of its items to a pop-up list, which hands the choice back when it closes. The
 * classes are registered by a static object while the program loads.
 */
#include "platform/ui/controls.h"
#include "platform/ui/tabctrl.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/draw/wintext.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listview.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/keys.h"
#include "platform/ui/treeview.h"
#include "platform/ui/window_ext.h"
#include "platform/utf.h"

namespace {

// The controls' state hangs under an atom: every message a control handles reads it, and an
// atom is found without a walk over the atom table's names.
const char *stateKey() {
  // The static makes the atom once, on the first call. MAKEINTATOM packs the atom's number into a
  // pointer, so the key may only go to functions that take atoms; reading it as a string would
  // fault.
  static const char *key = MAKEINTATOM(GlobalAddAtom("PlatControlState"));
  return key;
}
// The row height in pixels until an owner's WM_MEASUREITEM answer or a set-height message replaces
// it. Both accept only positive values, because rows are found by dividing by the height.
constexpr int kItemHeight = 16;

// In a list with strings the text is filled. In an owner-drawn list without strings the text stays
// empty, and the pointer passed as the "string" is kept in data.
struct Item {
  std::string text;
  ULONG_PTR data = 0;
};

// The virtual destructor lets detach delete any control's state through this base. It also makes
// the type polymorphic, which the dynamic_cast in MakeDragList and LBItemFromPt needs.
struct ControlState {
  virtual ~ControlState() = default;
  // Kept as given and not deleted here; null means DEFAULT_GUI_FONT when painting.
  HFONT font = nullptr;
};

// The state a thread read last: a control handles runs of messages (a text set, its repaint and
// notifications), and each would look up the same state again. Handles are never reused, and
// any attach or detach moves the epoch on, which makes every thread's entry stale.
std::atomic<uint64_t> g_stateEpoch{1};
// One entry per thread, valid only while both the handle and the epoch match. A null state may be
// cached as well, for a window looked up before its attach; the epoch step in attach then drops
// it.
struct StateCache {
  HWND h = nullptr;
  ControlState *state = nullptr;
  uint64_t epoch = 0;
};
thread_local StateCache t_stateCache;

// The epoch is read before the property. If another thread attaches or detaches in between, the
// entry is stored under the older epoch and misses at the next lookup, instead of keeping an
// outdated pointer alive.
ControlState *lookupState(HWND h) {
  uint64_t epoch = g_stateEpoch.load(std::memory_order_acquire);
  StateCache &c = t_stateCache;
  if (h && c.h == h && c.epoch == epoch) return c.state;
  auto *s = static_cast<ControlState *>(GetProp(h, stateKey()));
  c = StateCache{h, s, epoch};
  return s;
}

// The cast is unchecked: T must be the type that the window's own procedure attached. Functions
// that are handed a window of unknown class use dynamic_cast instead.
template <typename T>
T *stateOf(HWND h) {
  return static_cast<T *>(lookupState(h));
}

template <typename T>
T *attach(HWND h) {
  auto *s = new T;
  // Stored as a ControlState pointer because the property comes back untyped and must be cast to
  // exactly the type that went in. The epoch moves only after the property is set, so a lookup
  // that sees the new epoch also finds the new state.
  SetProp(h, stateKey(), static_cast<ControlState *>(s));
  g_stateEpoch.fetch_add(1, std::memory_order_acq_rel);
  return s;
}

// The property goes and the epoch moves before the delete, so no later lookup is answered with the
// freed object. The caller's own pointer dangles afterwards, which is why the procedures return at
// once from WM_NCDESTROY.
void detach(HWND h) {
  auto *s = static_cast<ControlState *>(RemoveProp(h, stateKey()));
  g_stateEpoch.fetch_add(1, std::memory_order_acq_rel);
  delete s;
}

DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }

void notify(HWND h, UINT code) { plat::detail::notifyParent(h, code); }

// The whole window text, however long: an edit holds up to its limit (30000 bytes by default),
// and every edit rewrites the text from what this returns.
std::string textOf(HWND h) {
  LRESULT len = DefWindowProc(h, WM_GETTEXTLENGTH, 0, 0);
  // One byte more than the text for the terminator: a text of 5 bytes gets a buffer of 6, and the
  // result is then cut to the 5 that were copied. An empty text still has a buffer of one byte.
  std::string buf(len > 0 ? static_cast<size_t>(len) + 1 : 1, '\0');
  int n = GetWindowText(h, buf.data(), static_cast<int>(buf.size()));
  buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buf;
}

// The painting convention of the toolkit: a device context in wParam is painted into, else the
// paint context.
struct Painter {
  HWND h;
  PAINTSTRUCT ps{};
  HDC dc;
  bool own;
  HGDIOBJ oldFont = nullptr;
  // Selects the control's font for the whole life of the object and remembers the one it
  // displaced. The device context may be null, so each painting routine tests dc before drawing.
  Painter(HWND hwnd, WPARAM wParam, HFONT font) : h(hwnd) {
    own = wParam == 0;
    dc = own ? BeginPaint(h, &ps) : reinterpret_cast<HDC>(wParam);
    if (dc) oldFont = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  }
  // The old font goes back before EndPaint gives up the device context. When the caller's context
  // was painted into, BeginPaint never ran, so ValidateRect has to clear the update region, or the
  // window would be asked to paint again.
  ~Painter() {
    if (dc && oldFont) SelectObject(dc, oldFont);
    if (own)
      EndPaint(h, &ps);
    else
      ValidateRect(h, nullptr);
  }
};

void fillRect(HDC dc, const RECT &r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// Handles the font and enable messages for the controls that call it ahead of their own switch.
// When it returns true, out is the answer and the caller must return it; when false, out has not
// been set.
bool commonMessage(ControlState *s, HWND h, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT &out) {
  switch (msg) {
    case WM_SETFONT:
      if (s) s->font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      out = 0;
      return true;
    case WM_GETFONT:
      out = reinterpret_cast<LRESULT>(s ? s->font : nullptr);
      return true;
    case WM_ENABLE:
      InvalidateRect(h, nullptr, TRUE);
      out = 0;
      return true;
    default: return false;
  }
}

// ---- BUTTON ----

struct ButtonState : ControlState {
  // The low two bits hold unchecked, checked or indeterminate, the values BM_GETCHECK returns.
  UINT check = BST_UNCHECKED;
  bool pushed = false;
  bool focus = false;
  // True from a mouse press on the button until its release, while the button holds the capture.
  // In that time pushed follows the pointer in and out, so pushed alone cannot tell that a press
  // is under way.
  bool tracking = false;
};

DWORD buttonType(HWND h) { return styleOf(h) & BS_TYPEMASK; }

// Changes the check state of the automatic types before the notice, so a parent that asks
// BM_GETCHECK in its BN_CLICKED handler reads the new value. Other types change nothing
// themselves. The notice comes last because a handler may destroy the button, and its state with
// it.
void clickButton(HWND h, ButtonState *s) {
  DWORD t = buttonType(h);
  if (t == BS_AUTOCHECKBOX) s->check = s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  // Cycles unchecked, checked, indeterminate: from 2 the sum 3 % 3 leads back to 0.
  if (t == BS_AUTO3STATE) s->check = (s->check + 1) % 3;
  // The class name is compared as well as the style, because the low style bits mean something
  // else in other classes. The siblings are cleared by BM_SETCHECK, which sends the parent no
  // BN_CLICKED, so it hears only of the button clicked.
  if (t == BS_AUTORADIOBUTTON) {
    // The group's other automatic radio buttons are cleared; another group keeps its choice.
    for (HWND sib : plat::dlg::groupOf(h))
      if (sib != h && (styleOf(sib) & BS_TYPEMASK) == BS_AUTORADIOBUTTON &&
          strcasecmp(plat::detail::windowClassName(sib).c_str(), "BUTTON") == 0)
        SendMessage(sib, BM_SETCHECK, BST_UNCHECKED, 0);
    s->check = BST_CHECKED;
  }
  InvalidateRect(h, nullptr, TRUE);
  notify(h, BN_CLICKED);
}

void paintButton(HWND h, ButtonState *s, WPARAM wParam) {
  Painter p(h, wParam, s->font);
  if (!p.dc) return;
  RECT r;
  GetClientRect(h, &r);
  DWORD t = buttonType(h);
  bool enabled = IsWindowEnabled(h);
  // The parent draws the whole face. The record lies on this stack frame, so it is valid only
  // until SendMessage returns; the early return still lets the Painter restore the font.
  if (t == BS_OWNERDRAW) {
    DRAWITEMSTRUCT di{ODT_BUTTON, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE,
                      (s->pushed ? ODS_SELECTED : 0u) | (s->focus ? ODS_FOCUS : 0u) | (enabled ? 0u : ODS_DISABLED),
                      h, p.dc, r, 0};
    SendMessage(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&di));
    return;
  }
  std::string text = textOf(h);
  SetBkMode(p.dc, TRANSPARENT);
  SetTextColor(p.dc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
  fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
  if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) {
    RECT e = r;
    // A default button has a black frame one pixel wide, and the face moves in by that pixel so it
    // does not cover the frame.
    if (t == BS_DEFPUSHBUTTON) {
      FrameRect(p.dc, &e, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      InflateRect(&e, -1, -1);
    }
    DrawFrameControl(p.dc, &e, DFC_BUTTON, DFCS_BUTTONPUSH | ((s->pushed || (s->check & BST_PUSHED)) ? DFCS_PUSHED : 0));
    // The label shifts one pixel right and down together with the pressed face.
    if (s->pushed) OffsetRect(&e, 1, 1);
    DrawText(p.dc, text.c_str(), -1, &e, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (s->focus) {
      RECT f = r;
      InflateRect(&f, -4, -4);
      DrawFocusRect(p.dc, &f);
    }
  } else if (t == BS_GROUPBOX) {
    // The frame starts 7 pixels down so that the caption can sit across its top edge. A caption 40
    // pixels wide clears the edge from x = 8 to 52 and is then written from x = 10, which leaves a
    // small gap on both sides.
    RECT frame = r;
    frame.top += 7;
    DrawEdge(p.dc, &frame, EDGE_ETCHED, BF_RECT);
    SIZE sz{0, 0};
    GetTextExtentPoint32A(p.dc, text.c_str(), static_cast<int>(text.size()), &sz);
    RECT label{8, 0, 8 + sz.cx + 4, sz.cy};
    fillRect(p.dc, label, GetSysColor(COLOR_BTNFACE));
    label.left += 2;
    DrawText(p.dc, text.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE);
  } else {
    bool radio = t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON;
    // The box is 13 pixels square and centred vertically: in a control 21 pixels high it starts
    // (21 - 13) / 2 = 4 pixels down and ends at 17.
    int side = 13;
    RECT box{r.left, r.top + (r.bottom - r.top - side) / 2, r.left + side, 0};
    box.bottom = box.top + side;
    UINT st = (radio ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK) | (s->check ? DFCS_CHECKED : 0u) |
              (enabled ? 0u : DFCS_INACTIVE);
    DrawFrameControl(p.dc, &box, DFC_BUTTON, st);
    RECT label{box.right + 4, r.top, r.right, r.bottom};
    DrawText(p.dc, text.c_str(), -1, &label, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    if (s->focus) {
      // DT_CALCRECT shrinks the rectangle to the text but leaves it at the top, so it is moved to
      // where the centred label was drawn, with one pixel around it. For a label 21 high and text
      // 13 high the top becomes 4 - 1 = 3 and the bottom 13 + 3 + 2 = 18, around text lying from 4
      // to 17.
      RECT calc = label;
      DrawText(p.dc, text.c_str(), -1, &calc, DT_CALCRECT | DT_SINGLELINE);
      calc.top = label.top + (label.bottom - label.top - (calc.bottom - calc.top)) / 2 - 1;
      calc.bottom += calc.top - label.top + 2;
      InflateRect(&calc, 1, 0);
      DrawFocusRect(p.dc, &calc);
    }
  }
}

LRESULT buttonProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<ButtonState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  switch (msg) {
    // The state exists only from here to WM_NCDESTROY, hence the null tests on s in the other
    // cases.
    case WM_NCCREATE: attach<ButtonState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_PAINT: if (s) paintButton(h, s, wParam); return 0;
    // Claims the background as erased. The painting code fills the client area itself, and erasing
    // first would only add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE:
      // What the dialog manager needs to know: which button is a push button (Enter presses it),
      // the default one, radio buttons (arrows move within their group), group boxes as labels.
      switch (buttonType(h)) {
        case BS_PUSHBUTTON: return 0x2000 | 0x20;
        case BS_DEFPUSHBUTTON: return 0x2000 | 0x10;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return 0x2000 | 0x40;
        case BS_GROUPBOX: return 0x100;
        default: return 0x2000;
      }
    case BM_GETCHECK: return s ? (s->check & 3) : 0;
    case BM_SETCHECK:
      if (s) {
        // Only the two check bits are taken from wParam. Nothing is notified, as the program made
        // the change.
        s->check = (s->check & ~3u) | (static_cast<UINT>(wParam) & 3);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case BM_GETSTATE:
      return s ? static_cast<LRESULT>((s->check & 3) | (s->pushed ? BST_PUSHED : 0) | (s->focus ? BST_FOCUS : 0)) : 0;
    // Changes only the pressed look. No tracking starts and no click follows.
    case BM_SETSTATE:
      if (s) {
        s->pushed = wParam != 0;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case BM_SETSTYLE: {
      DWORD style = styleOf(h);
      // Replaces the low 16 bits, which belong to the button class, and keeps the high ones, such
      // as WS_VISIBLE and WS_CHILD.
      SetWindowLongPtr(h, GWL_STYLE, (style & ~0xFFFFu) | (static_cast<DWORD>(wParam) & 0xFFFF));
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    // Runs a full press and release at client point (0, 0), so focus, capture and the check state
    // change just as with the mouse. On a disabled button the press is refused, and the release
    // then finds no tracking and does nothing.
    case BM_CLICK:
      SendMessage(h, WM_LBUTTONDOWN, MK_LBUTTON, 0);
      SendMessage(h, WM_LBUTTONUP, 0, 0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      if (!s || !IsWindowEnabled(h) || buttonType(h) == BS_GROUPBOX) return 0;
      SetFocus(h);
      // With the capture the release arrives here even when the pointer has left the button;
      // without it tracking would stay set.
      SetCapture(h);
      s->tracking = true;
      s->pushed = true;
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      if (s && s->tracking) {
        RECT r;
        GetClientRect(h, &r);
        // While captured, the pointer may be left of or above the window, so each half is read as
        // signed: 0xFFFB is -5, where an unsigned reading would give 65531.
        POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        bool in = PtInRect(&r, pt);
        if (in != s->pushed) {
          s->pushed = in;
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!s || !s->tracking) return 0;
      // All of the press state is put back before clickButton, since the parent's handler may
      // destroy the button. A release outside the button cancels the click.
      s->tracking = false;
      ReleaseCapture();
      RECT r;
      GetClientRect(h, &r);
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      s->pushed = false;
      InvalidateRect(h, nullptr, TRUE);
      if (PtInRect(&r, pt)) clickButton(h, s);
      return 0;
    }
    case WM_KEYDOWN:
      // Space only shows the button pressed; the click comes with the key's release. Auto-repeat
      // sets the same flag again and does no more.
      if (s && wParam == VK_SPACE && IsWindowEnabled(h)) {
        s->pushed = true;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_KEYUP:
      // The test of pushed drops a release whose press went to another window, for instance when
      // the focus moved here in between.
      if (s && wParam == VK_SPACE && s->pushed) {
        s->pushed = false;
        clickButton(h, s);
      }
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      if (s) {
        s->focus = msg == WM_SETFOCUS;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_SETTEXT: {
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- EDIT ----

struct EditState : ControlState {
  // Counted in bytes, like the positions below, and not in characters.
  size_t limit = 30000;
  // selEnd is where the caret stands, and selStart is the fixed end. selStart may be the larger of
  // the two, so code that needs the range takes the minimum and maximum.
  size_t selStart = 0, selEnd = 0;
  bool modified = false;
  bool focus = false;
  char16_t highSurrogate = 0;  // the first half of a typed character above U+FFFF
};

// Applies a user edit: digit checks, case, the limit; tells the parent. False when refused.
bool editReplace(HWND h, EditState *s, const std::string &insert, bool fromUser) {
  // Every user edit and EM_REPLACESEL comes through here: the insert replaces the selection, and
  // an empty insert deletes it. The insert is filtered before it is measured against the limit, so
  // characters that are dropped use up no room.
  DWORD style = styleOf(h);
  std::string ins = insert;
  // One character that is not a digit refuses the whole insert and leaves the text as it was. An
  // empty insert passes, so deleting works in a number field.
  if (style & ES_NUMBER)
    for (char c : ins)
      if (c < '0' || c > '9') {
        MessageBeep(0);
        return false;
      }
  // A single-line edit drops line breaks instead of refusing the text: "a\r\nb" goes in as "ab".
  if (!(style & ES_MULTILINE)) {
    std::string one;
    for (char c : ins)
      if (c != '\r' && c != '\n') one += c;
    ins = one;
  }
  if (style & ES_UPPERCASE)
    for (char &c : ins) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (style & ES_LOWERCASE)
    for (char &c : ins) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  std::string text = textOf(h);
  size_t a = std::min(s->selStart, s->selEnd), b = std::max(s->selStart, s->selEnd);
  // The stored positions may lie beyond the present text, for example after a combo box has
  // written a shorter one straight into its edit, and substr throws when its start is past the
  // end.
  a = std::min(a, text.size());
  b = std::min(b, text.size());
  // What remains after the selection is removed counts against the limit: limit 10, text 8 and a
  // selection of 3 leave 5 bytes, so there is room for 5. The comparison comes first because the
  // difference is unsigned and would wrap when the text is already longer than the limit.
  size_t room = s->limit > text.size() - (b - a) ? s->limit - (text.size() - (b - a)) : 0;
  bool cut = ins.size() > room;
  // Cut between characters: a character of several bytes goes in whole or not at all.
  if (cut) {
    // Adds whole characters while they fit. With room for 5 bytes and an insert of three
    // characters of 2 bytes, keep goes 2, 4 and stops, since 6 would not fit. A length of 0 ends
    // the loop too.
    size_t keep = 0;
    for (size_t n; (n = plat::windowTextChar(ins, keep)) && keep + n <= room;) keep += n;
    ins.resize(keep);
  }
  // When nothing fits, the text and the selection stay untouched and the parent hears only
  // EN_MAXTEXT. An insert that fits in part goes in, and the same notice follows the change.
  if (cut && ins.empty() && !insert.empty()) {
    notify(h, EN_MAXTEXT);
    return false;
  }
  text = text.substr(0, a) + ins + text.substr(b);
  // Written through DefWindowProc, because a WM_SETTEXT sent to the window would come back to
  // editProc, which resets the caret and the modified flag.
  DefWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  s->selStart = s->selEnd = a + ins.size();
  s->modified = true;
  InvalidateRect(h, nullptr, TRUE);
  if (fromUser || true) {
    // EN_UPDATE comes before EN_CHANGE, and both after the text is stored, so a handler that reads
    // the edit gets the new text.
    notify(h, EN_UPDATE);
    notify(h, EN_CHANGE);
  }
  if (cut) notify(h, EN_MAXTEXT);
  return true;
}

void paintEdit(HWND h, EditState *s, WPARAM wParam) {
  Painter p(h, wParam, s->font);
  if (!p.dc) return;
  RECT r;
  GetClientRect(h, &r);
  bool enabled = IsWindowEnabled(h);
  DWORD style = styleOf(h);
  fillRect(p.dc, r, enabled && !(style & ES_READONLY) ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
  std::string text = textOf(h);
  // The stars take the place of the bytes one for one, so the byte position of the caret still
  // fits the string that is drawn.
  if (style & ES_PASSWORD) text.assign(text.size(), '*');
  SetBkMode(p.dc, TRANSPARENT);
  SetTextColor(p.dc, enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
  RECT t = r;
  InflateRect(&t, -2, -1);
  // DT_NOPREFIX keeps an ampersand in the text as an ampersand instead of underlining the next
  // letter.
  UINT fmt = DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : (DT_SINGLELINE | DT_VCENTER));
  if (style & ES_CENTER) fmt |= DT_CENTER;
  if (style & ES_RIGHT) fmt |= DT_RIGHT;
  DrawText(p.dc, text.c_str(), -1, &t, fmt);
  if (s->focus && !(style & ES_MULTILINE)) {
    // The caret after the selection end.
    size_t at = std::min(s->selEnd, text.size());
    SIZE sz{0, 0};
    GetTextExtentPoint32A(p.dc, text.c_str(), static_cast<int>(at), &sz);
    RECT caret{t.left + sz.cx, t.top + 1, t.left + sz.cx + 1, t.bottom - 1};
    fillRect(p.dc, caret, GetSysColor(COLOR_WINDOWTEXT));
  }
}

LRESULT editProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<EditState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  switch (msg) {
    case WM_NCCREATE: attach<EditState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_PAINT: if (s) paintEdit(h, s, wParam); return 0;
    case WM_ERASEBKGND: return 1;
    // Text set by the program is no user edit: it clears the modified flag and puts the caret at
    // the start. The parent still gets both notices, so a handler that sets the text again
    // re-enters this case.
    case WM_SETTEXT: {
      if (!s) return FALSE;
      std::string t = lParam ? reinterpret_cast<const char *>(lParam) : "";
      if (t.size() > s->limit) t.resize(s->limit);
      DefWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
      s->selStart = s->selEnd = 0;
      s->modified = false;
      InvalidateRect(h, nullptr, TRUE);
      notify(h, EN_UPDATE);
      notify(h, EN_CHANGE);
      return TRUE;
    }
    case EM_LIMITTEXT:
      // 0 asks for the largest limit. A lower limit does not shorten the text already there; it
      // only holds for what is put in later.
      if (s) s->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<size_t>(wParam);
      return 0;
    case EM_GETLIMITTEXT: return s ? static_cast<LRESULT>(s->limit) : 0;
    case EM_SETSEL: {
      if (!s) return 0;
      const std::string t = textOf(h);
      size_t len = t.size();
      long a = static_cast<long>(wParam), b = static_cast<long>(lParam);
      // A negative start drops the selection and leaves the caret where it is. A negative end
      // means the end of the text, so the pair 0 and -1 selects everything.
      if (a < 0) {
        s->selStart = s->selEnd;
      } else {
        s->selStart = std::min(static_cast<size_t>(a), len);
        s->selEnd = b < 0 ? len : std::min(static_cast<size_t>(b), len);
        // The positions are bytes, and one may fall inside a character of several: the
        // selection then takes in the whole character, and a caret goes before it.
        const bool forward = s->selStart <= s->selEnd;
        // Take "a", a character of two bytes at 1 and 2, then "b" at 3. Positions 0 and 2 give
        // hiStart 1, so hi becomes 1 + 2 = 3 and the character is selected whole; 2 and 3 move lo
        // back to 1. A caret asked for at 2 goes to 1.
        size_t lo = std::min(s->selStart, s->selEnd), hi = std::max(s->selStart, s->selEnd);
        const size_t hiStart = plat::windowTextCharStart(t, hi);
        if (lo == hi)
          hi = hiStart;
        else if (hiStart != hi)
          hi = hiStart + plat::windowTextChar(t, hiStart);
        lo = plat::windowTextCharStart(t, lo);
        // Puts the direction back, so the caret stays at the end that the caller named second.
        s->selStart = forward ? lo : hi;
        s->selEnd = forward ? hi : lo;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case EM_GETSEL: {
      if (!s) return 0;
      DWORD a = static_cast<DWORD>(std::min(s->selStart, s->selEnd)),
            b = static_cast<DWORD>(std::max(s->selStart, s->selEnd));
      if (wParam) *reinterpret_cast<DWORD *>(wParam) = a;
      if (lParam) *reinterpret_cast<DWORD *>(lParam) = b;
      // The packed result has only 16 bits for each position. Beyond 65535 the values written
      // through the pointers are the ones to use.
      return MAKELONG(static_cast<WORD>(a), static_cast<WORD>(b));
    }
    case EM_REPLACESEL:
      // ES_READONLY is not tested here: it stops typing and the Delete key, while the program may
      // still change the text.
      if (s) editReplace(h, s, lParam ? reinterpret_cast<const char *>(lParam) : "", false);
      return 0;
    case EM_GETLINECOUNT: {
      std::string t = textOf(h);
      // Counts line feeds, so "a\r\nb" has 2 lines and an empty text has 1. Lines made by word
      // wrap are not counted.
      return 1 + std::count(t.begin(), t.end(), '\n');
    }
    case EM_GETMODIFY: return s && s->modified;
    case EM_SETMODIFY: if (s) s->modified = wParam != 0; return 0;
    case EM_SETREADONLY: {
      DWORD st = styleOf(h);
      SetWindowLongPtr(h, GWL_STYLE, wParam ? (st | ES_READONLY) : (st & ~ES_READONLY));
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case WM_GETDLGCODE: {
      // Arrows, characters and a selection on focus; a multi-line edit that takes Enter keeps it.
      const MSG *m = reinterpret_cast<const MSG *>(lParam);
      bool wantsReturn = (styleOf(h) & (ES_MULTILINE | ES_WANTRETURN)) == (ES_MULTILINE | ES_WANTRETURN);
      return 0x89 | (wantsReturn && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN ? 0x4 : 0);
    }
    case WM_CHAR: {
      if (!s || (styleOf(h) & ES_READONLY) || !IsWindowEnabled(h)) return 0;
      // The characters typed are UTF-16 units: those of Latin-1 go in as their byte, as the
      // text of scripts is; the others in UTF-8, the form in which resources give them. (A
      // value past 0xFFFF is a sign-extended byte, as some senders pass a char.)
      const auto unit = static_cast<char16_t>(wParam);
      // Nothing is inserted yet: the first half of a surrogate pair waits until its second half
      // comes with the next message.
      if (wParam <= 0xFFFF && unit >= 0xD800 && unit <= 0xDBFF) {
        s->highSurrogate = unit;
        return 0;
      }
      // Whatever comes next uses up the stored half, so it cannot join a second half that arrives
      // later. U+1F600 comes as 0xD83D and 0xDE00; together they convert to one character of 4
      // bytes and go in as a single edit.
      const char16_t high = std::exchange(s->highSurrogate, 0);
      if (wParam <= 0xFFFF && unit > 0xFF) {
        if (unit >= 0xDC00 && unit <= 0xDFFF && !high) return 0;  // half a character
        std::u16string one;
        if (unit >= 0xDC00 && unit <= 0xDFFF) one += high;
        one += unit;
        editReplace(h, s, plat::utf16ToUtf8(one), true);
        return 0;
      }
      // A Latin-1 unit becomes its single byte: 0xE9 stays 0xE9, and the sign-extended 0xFFFFFFE9
      // is narrowed to the same byte.
      char c = static_cast<char>(wParam);
      // With no selection the start moves back over one character, and the empty replacement then
      // deletes it. With a selection only the selection goes.
      if (c == '\b') {
        std::string t = textOf(h);
        // The whole character before the caret, however many bytes it takes.
        if (s->selStart == s->selEnd && s->selStart > 0) s->selStart = plat::windowTextCharBefore(t, s->selStart);
        editReplace(h, s, "", true);
        return 0;
      }
      // A multi-line edit stores Enter as carriage return and line feed. A single-line edit takes
      // no notice of it.
      if (c == '\r') {
        if (styleOf(h) & ES_MULTILINE) editReplace(h, s, "\r\n", true);
        return 0;
      }
      // The remaining control characters, such as those sent by Ctrl with a letter, are dropped; a
      // tab goes in as text.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return 0;
      editReplace(h, s, std::string(1, c), true);
      return 0;
    }
    case WM_KEYDOWN: {
      if (!s) return 0;
      const std::string t = textOf(h);
      size_t len = t.size();
      // The caret moves and deletes by characters; one may take several bytes (UTF-8).
      switch (wParam) {
        // The arrows move from selEnd and then collapse the selection there. The length of the
        // step depends on the character, so adding or subtracting 1 could leave the caret inside
        // one.
        case VK_LEFT: if (s->selEnd > 0) s->selEnd = plat::windowTextCharBefore(t, s->selEnd); s->selStart = s->selEnd; break;
        case VK_RIGHT: if (s->selEnd < len) s->selEnd += plat::windowTextChar(t, s->selEnd); s->selStart = s->selEnd; break;
        case VK_HOME: s->selStart = s->selEnd = 0; break;
        case VK_END: s->selStart = s->selEnd = len; break;
        case VK_DELETE:
          if (!(styleOf(h) & ES_READONLY)) {
            // Works as Backspace does, but forwards: a lone caret first selects the character
            // after it, and the empty replacement removes it.
            if (s->selStart == s->selEnd && s->selEnd < len) s->selEnd += plat::windowTextChar(t, s->selEnd);
            editReplace(h, s, "", true);
          }
          break;
        // Other keys leave without a repaint; their characters, if they make any, arrive as
        // WM_CHAR.
        default: return 0;
      }
      InvalidateRect(h, nullptr, FALSE);
      return 0;
    }
    case WM_LBUTTONDOWN: SetFocus(h); return 0;
    case WM_SETFOCUS:
      if (s) {
        s->focus = true;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, EN_SETFOCUS);
      }
      return 0;
    case WM_KILLFOCUS:
      if (s) {
        s->focus = false;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, EN_KILLFOCUS);
      }
      return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- list items shared by LISTBOX and COMBOBOX ----

struct ListCore {
  std::vector<Item> items;
  // -1 means no selection. Inserting and deleting items adjust it, so it goes on naming the same
  // item.
  int sel = -1;
  // The first row drawn. Hit tests and item rectangles count from it.
  int top = 0;
  int itemHeight = kItemHeight;
  // Set once the owner has been asked for the row height, so it is asked only one time.
  bool measured = false;
};

bool ownerDraw(DWORD style) { return (style & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) != 0; }

// Without strings, the lParam of an add message is the item's data and must not be read as text.
bool hasStrings(DWORD style) { return !ownerDraw(style) || (style & LBS_HASSTRINGS); }

// The item styles of a combo box in the list box's bits: owner drawing is the same bit, the
// strings flag is not (CBS_HASSTRINGS is LBS_HASSTRINGS of the list).
DWORD comboItemStyle(DWORD style) {
  return (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE)) | ((style & CBS_HASSTRINGS) ? LBS_HASSTRINGS : 0);
}

// Exact or prefix search, from the item after start, wrapping around: by characters, without
// regard to case (an item in UTF-8 and a text in Latin-1 that hold the same letters match).
LRESULT findItem(const ListCore &c, WPARAM start, const char *text, bool exact) {
  if (!text) return LB_ERR;
  int n = static_cast<int>(c.items.size());
  if (n == 0) return LB_ERR;
  int from = static_cast<int>(static_cast<intptr_t>(start));
  // A start outside the list counts as -1, which begins the search at item 0.
  if (from < -1 || from >= n) from = -1;
  // Each item is looked at once, and the start item last: with 3 items and from = 1 the order is
  // 2, 0, 1.
  for (int k = 1; k <= n; ++k) {
    int i = (from + k) % n;
    const std::string &t = c.items[static_cast<size_t>(i)].text;
    if (exact ? plat::windowTextCompareNoCase(t, text) == 0 : plat::windowTextStartsWithNoCase(t, text)) return i;
  }
  return LB_ERR;
}

// Returns the index at which the item landed. A negative or too large position appends; for a
// sorted list of strings the position is not used, as the order decides it.
LRESULT insertItem(ListCore &c, int at, const char *text, ULONG_PTR data, bool sorted, bool strings) {
  Item it;
  if (strings)
    it.text = text ? text : "";
  else
    it.data = reinterpret_cast<ULONG_PTR>(text);
  if (!strings) it.text.clear();
  (void)data;
  int n = static_cast<int>(c.items.size());
  if (n >= 0x7FFF0000) return LB_ERRSPACE;
  // A linear search for the first greater item. It relies on the list being in order already,
  // which an insert at a given position can break, because that path does not sort.
  if (sorted && strings) {
    at = 0;
    // By characters without regard to case, as the search finds them; equal ones keep their order.
    while (at < n && plat::windowTextCompareNoCase(c.items[static_cast<size_t>(at)].text, it.text) <= 0) ++at;
  } else if (at < 0 || at > n) {
    at = n;
  }
  c.items.insert(c.items.begin() + at, it);
  // Keeps the selection on its item: with item 2 selected, an insert at 1 makes it 3. The value -1
  // is below every position and stays as it is.
  if (c.sel >= at) ++c.sel;
  return at;
}

void measureItems(HWND owner, HWND h, ListCore &c, UINT type) {
  if (c.measured) return;
  // Set before the message goes out, so an owner that adds an item while answering is not asked
  // again. The record starts with the present height, which stands if the owner leaves it alone.
  c.measured = true;
  MEASUREITEMSTRUCT mi{type, static_cast<UINT>(GetDlgCtrlID(h)), 0, 0, static_cast<UINT>(c.itemHeight), 0};
  if (owner) SendMessage(owner, WM_MEASUREITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&mi));
  if (mi.itemHeight > 0) c.itemHeight = static_cast<int>(mi.itemHeight);
}

// Gives the owner of an owner-drawn list the chance to free what the item's data points to. The
// item has already left the list at this point, so a copy is passed.
void deleteNotice(HWND owner, HWND h, const Item &it, UINT index, UINT type, DWORD style) {
  if (!ownerDraw(style) || !owner) return;
  DELETEITEMSTRUCT di{type, static_cast<UINT>(GetDlgCtrlID(h)), index, h, it.data};
  SendMessage(owner, WM_DELETEITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&di));
}

// Draws from the top row down until the area is full; the last row may run past the bottom edge.
// Owner-drawn rows go to the owner one by one, with no text or highlight drawn here.
void paintItems(HWND h, HWND owner, HDC dc, ListCore &c, DWORD style, UINT type, RECT area, bool focus) {
  fillRect(dc, area, GetSysColor(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  int y = area.top;
  for (int i = c.top; i < static_cast<int>(c.items.size()) && y < area.bottom; ++i, y += c.itemHeight) {
    RECT ir{area.left, y, area.right, y + c.itemHeight};
    bool selected = i == c.sel;
    if (ownerDraw(style)) {
      DRAWITEMSTRUCT di{type, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(i), ODA_DRAWENTIRE,
                        (selected ? ODS_SELECTED : 0u) | (selected && focus ? ODS_FOCUS : 0u), h, dc, ir,
                        c.items[static_cast<size_t>(i)].data};
      if (owner) SendMessage(owner, WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&di));
      continue;
    }
    if (selected) fillRect(dc, ir, GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
    RECT tr = ir;
    tr.left += 2;
    const std::string &t = c.items[static_cast<size_t>(i)].text;
    DrawText(dc, t.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (selected && focus) DrawFocusRect(dc, &ir);
  }
}

// Messages common to both families, with the message numbers of one.
struct ListMsgs {
  UINT add, insert, del, reset, setCur, getCur, getText, getTextLen, count, find, findExact, select, getData,
      setData, setHeight, getHeight;
  LRESULT err, errSpace;
};
// The values are matched to the fields by position, so this table, the one for combo boxes and the
// order of the members must change together.
constexpr ListMsgs kLb{LB_ADDSTRING,   LB_INSERTSTRING,  LB_DELETESTRING,    LB_RESETCONTENT,  LB_SETCURSEL,
                       LB_GETCURSEL,   LB_GETTEXT,       LB_GETTEXTLEN,      LB_GETCOUNT,      LB_FINDSTRING,
                       LB_FINDSTRINGEXACT, LB_SELECTSTRING, LB_GETITEMDATA,  LB_SETITEMDATA,   LB_SETITEMHEIGHT,
                       LB_GETITEMHEIGHT, LB_ERR,         LB_ERRSPACE};
constexpr ListMsgs kCb{CB_ADDSTRING,   CB_INSERTSTRING,  CB_DELETESTRING,    CB_RESETCONTENT,  CB_SETCURSEL,
                       CB_GETCURSEL,   CB_GETLBTEXT,     CB_GETLBTEXTLEN,    CB_GETCOUNT,      CB_FINDSTRING,
                       CB_FINDSTRINGEXACT, CB_SELECTSTRING, CB_GETITEMDATA,  CB_SETITEMDATA,   CB_SETITEMHEIGHT,
                       CB_GETITEMHEIGHT, CB_ERR,         CB_ERRSPACE};

// Handles the item messages; true when `msg` was one. `changed` tells that the items changed.
bool listMessage(const ListMsgs &m, HWND h, HWND owner, ListCore &c, DWORD style, bool sorted, UINT type, UINT msg,
                 WPARAM wParam, LPARAM lParam, LRESULT &out) {
  int n = static_cast<int>(c.items.size());
  // Going through a signed type of pointer size turns a WPARAM made from -1 back into -1, so the
  // range tests below work.
  int idx = static_cast<int>(static_cast<intptr_t>(wParam));
  bool strings = hasStrings(style);
  if (msg == m.add || msg == m.insert) {
    // A position equal to the count appends, and so does a negative one; only a position past the
    // end is an error.
    if (msg == m.insert && idx > n) {
      out = m.err;  // past the end is refused
      return true;
    }
    // Done before the item goes in, so the owner has set the row height by the time the first item
    // is drawn.
    if (ownerDraw(style)) measureItems(owner, h, c, type);
    out = insertItem(c, msg == m.add ? -1 : idx, reinterpret_cast<const char *>(lParam), 0, msg == m.add && sorted,
                     strings);
    if (out >= 0 && !strings) c.items[static_cast<size_t>(out)].data = static_cast<ULONG_PTR>(lParam);
    InvalidateRect(h, nullptr, TRUE);
    return true;
  }
  if (msg == m.del) {
    if (idx < 0 || idx >= n) {
      out = m.err;
      return true;
    }
    // Copied before the erase, because the owner's notice below still needs the item's data.
    Item it = c.items[static_cast<size_t>(idx)];
    c.items.erase(c.items.begin() + idx);
    // Deleting the selected item leaves no selection, and deleting an earlier one moves it down:
    // with item 3 selected, deleting 1 makes it 2.
    if (c.sel == idx) c.sel = -1;
    else if (c.sel > idx) --c.sel;
    deleteNotice(owner, h, it, static_cast<UINT>(idx), type, style);
    out = n - 1;
    InvalidateRect(h, nullptr, TRUE);
    return true;
  }
  if (msg == m.reset) {
    // The items are moved out and the list is emptied before the owner hears of any of them, so a
    // handler that asks for the count during WM_DELETEITEM gets 0.
    auto old = std::move(c.items);
    c.items.clear();
    c.sel = -1;
    c.top = 0;
    for (size_t i = 0; i < old.size(); ++i) deleteNotice(owner, h, old[i], static_cast<UINT>(i), type, style);
    out = 0;
    InvalidateRect(h, nullptr, TRUE);
    return true;
  }
  if (msg == m.setCur) {
    // -1 clears the selection and answers with the error value, although that is a valid request;
    // an index out of range clears it as well. The parent is not told, because the program made
    // the change.
    if (idx < -1 || idx >= n) {
      c.sel = -1;
      out = m.err;
    } else {
      c.sel = idx;
      out = idx < 0 ? m.err : idx;
    }
    InvalidateRect(h, nullptr, TRUE);
    return true;
  }
  if (msg == m.getCur) {
    out = c.sel < 0 ? m.err : c.sel;
    return true;
  }
  if (msg == m.getText || msg == m.getTextLen) {
    if (idx < 0 || idx >= n) {
      out = m.err;
      return true;
    }
    const Item &it = c.items[static_cast<size_t>(idx)];
    // An item without text is its data: one pointer-sized value is copied and its size is given as
    // the length.
    if (!strings) {
      if (msg == m.getText && lParam) memcpy(reinterpret_cast<void *>(lParam), &it.data, sizeof it.data);
      out = sizeof it.data;
      return true;
    }
    // The message carries no buffer size, so the caller must have room for the length plus the
    // terminator, which the length message lets it find out.
    if (msg == m.getText && lParam) memcpy(reinterpret_cast<char *>(lParam), it.text.c_str(), it.text.size() + 1);
    out = static_cast<LRESULT>(it.text.size());
    return true;
  }
  if (msg == m.count) {
    out = n;
    return true;
  }
  if (msg == m.find || msg == m.findExact || msg == m.select) {
    out = findItem(c, wParam, reinterpret_cast<const char *>(lParam), msg == m.findExact);
    // Selecting uses the prefix search and moves the selection only on a match; a failed search
    // leaves the old one in place.
    if (msg == m.select && out >= 0) {
      c.sel = static_cast<int>(out);
      InvalidateRect(h, nullptr, TRUE);
    }
    return true;
  }
  if (msg == m.getData || msg == m.setData) {
    if (idx < 0 || idx >= n) {
      out = m.err;
      return true;
    }
    if (msg == m.getData)
      out = static_cast<LRESULT>(c.items[static_cast<size_t>(idx)].data);
    else
      c.items[static_cast<size_t>(idx)].data = static_cast<ULONG_PTR>(lParam), out = TRUE;
    return true;
  }
  if (msg == m.setHeight) {
    // One height serves the whole list, so the item index in wParam is not read. Values outside 1
    // to 255 are ignored, which keeps the divisor for hit tests above zero.
    if (lParam > 0 && lParam < 256) c.itemHeight = static_cast<int>(lParam);
    out = 0;
    return true;
  }
  if (msg == m.getHeight) {
    out = c.itemHeight;
    return true;
  }
  return false;
}

// ---- LISTBOX ----

struct ListState : ControlState {
  ListCore core;
  bool focus = false;
  HWND combo = nullptr;  // the combo box this list drops down for
  // Switched on by MakeDragList; dragging is true only while a drag that the parent allowed is
  // under way and the list holds the capture.
  bool drag = false;
  bool dragging = false;
};

// Selects a row and scrolls just far enough to show it. Selecting the same row again does nothing
// and sends no notice.
void listSelect(HWND h, ListState *s, int i, bool fromUser) {
  if (i == s->core.sel) return;
  s->core.sel = i;
  RECT r;
  GetClientRect(h, &r);
  // Counts whole rows only, but at least one. A client height of 50 with rows of 16 shows 3; going
  // to row 5 from top 0 sets the top to 5 - 3 + 1 = 3, so rows 3 to 5 are in view.
  int visible = std::max(1, static_cast<int>((r.bottom - r.top) / s->core.itemHeight));
  if (i >= 0 && i < s->core.top) s->core.top = i;
  if (i >= s->core.top + visible) s->core.top = i - visible + 1;
  InvalidateRect(h, nullptr, TRUE);
  if (fromUser && (styleOf(h) & LBS_NOTIFY)) notify(h, LBN_SELCHANGE);
}

int itemAt(HWND, ListState *s, LPARAM lParam) {
  int y = static_cast<SHORT>(HIWORD(lParam));
  // With top 2 and rows of 16, y = 40 gives 2 + 2 = 4. The test of y below is needed because -5 /
  // 16 is 0 in C++, which would make a point above the list hit its top row.
  int i = s->core.top + y / std::max(1, s->core.itemHeight);
  return (y >= 0 && i < static_cast<int>(s->core.items.size())) ? i : -1;
}

UINT dragListMessage() { return RegisterWindowMessage(DRAGLISTMSGSTRING); }

// Tells the parent about a stage of the drag, with the point in screen coordinates. The answer is
// returned because on DL_BEGINDRAG it decides whether the drag starts.
LRESULT dragNotice(HWND h, UINT code, LPARAM lParam) {
  POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
  ClientToScreen(h, &pt);
  DRAGLISTINFO di{code, h, pt};
  return SendMessage(GetParent(h), dragListMessage(), static_cast<WPARAM>(GetDlgCtrlID(h)),
                     reinterpret_cast<LPARAM>(&di));
}

// Declared early because the list and the combo box call each other: the drop-down list reports
// its choice through this function.
LRESULT comboListClick(HWND list, ListState *s, int i);

LRESULT listProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<ListState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  // Past this block s is never null. WM_NCCREATE attaches the state, and messages before that or
  // after WM_NCDESTROY get the default handling.
  if (!s) {
    if (msg == WM_NCCREATE) {
      attach<ListState>(h);
      return TRUE;
    }
    return DefWindowProc(h, msg, wParam, lParam);
  }
  DWORD style = styleOf(h);
  HWND owner = GetParent(h);
  if (listMessage(kLb, h, owner, s->core, style, (style & LBS_SORT) != 0, ODT_LISTBOX, msg, wParam, lParam, out))
    return out;
  switch (msg) {
    case WM_NCDESTROY: detach(h); return 0;
    case WM_PAINT: {
      Painter p(h, wParam, s->font);
      if (p.dc) {
        RECT r;
        GetClientRect(h, &r);
        paintItems(h, owner, p.dc, s->core, style, ODT_LISTBOX, r, s->focus);
      }
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case LB_GETTOPINDEX: return s->core.top;
    case LB_SETTOPINDEX:
      // The maximum with 1 lets an empty list accept index 0, so a caller may reset the top
      // without looking at the count.
      if (static_cast<intptr_t>(wParam) < 0 || static_cast<size_t>(wParam) >= std::max<size_t>(1, s->core.items.size()))
        return LB_ERR;
      s->core.top = static_cast<int>(wParam);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case LB_GETITEMRECT: {
      int i = static_cast<int>(static_cast<intptr_t>(wParam));
      if (i < 0 || i >= static_cast<int>(s->core.items.size()) || !lParam) return LB_ERR;
      RECT r;
      GetClientRect(h, &r);
      // Worked out from the top row, so a row scrolled out above has negative coordinates: with
      // top 3 and rows of 16, item 1 lies from -32 to -16.
      auto *out = reinterpret_cast<RECT *>(lParam);
      *out = RECT{0, (i - s->core.top) * s->core.itemHeight, r.right, (i - s->core.top + 1) * s->core.itemHeight};
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      int i = itemAt(h, s, lParam);
      // A point on no item returns the last index with 1 in the high word; an empty list gives
      // index 0. On an item the high word is 0 for indexes below 65536.
      return i < 0 ? MAKELONG(static_cast<WORD>(std::max<size_t>(1, s->core.items.size()) - 1), 1) : i;
    }
    case LB_GETSEL: return static_cast<int>(static_cast<intptr_t>(wParam)) == s->core.sel;
    case WM_GETDLGCODE: return 0x1;  // arrows
    case WM_LBUTTONDOWN: {
      if (!IsWindowEnabled(h)) return 0;
      // A drop-down list leaves the focus with its combo box, which therefore keeps receiving the
      // keys.
      if (!s->combo) SetFocus(h);
      int i = itemAt(h, s, lParam);
      if (s->drag && i >= 0) {
        // The row is selected before the parent is asked, so its DL_BEGINDRAG handler can read the
        // dragged item as the current selection.
        listSelect(h, s, i, true);
        if (dragNotice(h, DL_BEGINDRAG, lParam)) {
          s->dragging = true;
          SetCapture(h);
        }
        return 0;
      }
      // Closing the combo box destroys this list and frees s, so the result is returned at once
      // and nothing here is touched afterwards. A click on no row passes -1, which closes with the
      // selection unchanged.
      if (s->combo) return comboListClick(h, s, i);
      if (i >= 0) listSelect(h, s, i, true);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging) dragNotice(h, DL_DRAGGING, lParam);
      return 0;
    case WM_LBUTTONUP:
      if (s->dragging) {
        // The drag is over before the parent hears of the drop, because its handler will probably
        // rearrange this list.
        s->dragging = false;
        ReleaseCapture();
        dragNotice(h, DL_DROPPED, lParam);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (style & LBS_NOTIFY) notify(h, LBN_DBLCLK);
      return 0;
    case WM_KEYDOWN: {
      if (s->dragging && wParam == VK_ESCAPE) {
        // Escape ends a drag where it began.
        s->dragging = false;
        ReleaseCapture();
        // A key message carries no position, so the pointer is asked for. It is turned into client
        // coordinates because dragNotice converts them to the screen again.
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(h, &pt);
        dragNotice(h, DL_CANCELDRAG, MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
        return 0;
      }
      int n = static_cast<int>(s->core.items.size());
      if (n == 0) return 0;
      int i = s->core.sel;
      switch (wParam) {
        // With no selection (-1) both arrows choose item 0: up by the maximum with 0, down because
        // -1 + 1 = 0.
        case VK_UP: i = std::max(0, i - 1); break;
        case VK_DOWN: i = std::min(n - 1, i + 1); break;
        case VK_HOME: i = 0; break;
        case VK_END: i = n - 1; break;
        case VK_RETURN:
          if (s->combo) return comboListClick(h, s, s->core.sel);
          return 0;
        case VK_ESCAPE:
          // -2 tells comboListClick to close without accepting, as distinct from -1, which means
          // no row was hit.
          if (s->combo) return comboListClick(h, s, -2);
          return 0;
        default: return 0;
      }
      listSelect(h, s, i, true);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->focus = msg == WM_SETFOCUS;
      InvalidateRect(h, nullptr, FALSE);
      if (style & LBS_NOTIFY) notify(h, msg == WM_SETFOCUS ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- COMBOBOX ----

struct ComboState : ControlState {
  // The combo box owns its items for good. The drop-down list works on a copy, and only the
  // selection comes back from it.
  ListCore core;
  int dropHeight = 0;  // the height given at creation: that of the dropped list
  // Null for a CBS_DROPDOWNLIST box, which shows the chosen item itself and cannot be typed in.
  HWND edit = nullptr;
  HWND list = nullptr;  // the drop-down list while dropped
  bool focus = false;
};

DWORD comboType(HWND h) { return styleOf(h) & 3; }

// Writes through DefWindowProc past the edit's own procedure, so no EN_CHANGE is sent and the
// parent does not take a new selection for typing. With no selection the field becomes empty.
void comboShowSelection(HWND h, ComboState *s) {
  std::string t = s->core.sel >= 0 ? s->core.items[static_cast<size_t>(s->core.sel)].text : std::string();
  if (s->edit)
    DefWindowProc(s->edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str())), InvalidateRect(s->edit, nullptr, TRUE);
  DefWindowProc(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
  InvalidateRect(h, nullptr, TRUE);
}

void comboClose(HWND h, ComboState *s, bool accept) {
  if (!s->list) return;
  HWND list = s->list;
  // Cleared first, so that messages caused by destroying the list or releasing the capture find
  // the box already closed and do not come in here again. The selection is read before the
  // destroy, as it is freed with the window.
  s->list = nullptr;
  auto *ls = stateOf<ListState>(list);
  int sel = ls ? ls->core.sel : -1;
  DestroyWindow(list);
  ReleaseCapture();
  // A changed choice is reported before the end of the selection, and CBN_CLOSEUP is last. When
  // the user took the item that was already selected, CBN_SELCHANGE is left out.
  if (accept && sel != s->core.sel) {
    s->core.sel = sel;
    comboShowSelection(h, s);
    notify(h, CBN_SELCHANGE);
  }
  notify(h, accept ? CBN_SELENDOK : CBN_SELENDCANCEL);
  notify(h, CBN_CLOSEUP);
}

void comboDrop(HWND h, ComboState *s) {
  if (s->list || comboType(h) == CBS_SIMPLE) return;
  // Sent before the items are counted and copied, so the parent can fill the list in its
  // CBN_DROPDOWN handler.
  notify(h, CBN_DROPDOWN);
  RECT r = plat::screenRect(h);
  // Shows 1 to 8 rows, and no more than the height given at creation allows. With a drop height of
  // 120, a box 22 high and rows of 16, (120 - 22) / 16 = 6 rows fit; the window is then 6 * 16 + 2
  // = 98 pixels high, the 2 being for its border.
  int n = std::max<int>(1, std::min<int>(8, static_cast<int>(s->core.items.size())));
  if (s->dropHeight > r.bottom - r.top)
    n = std::max(1, std::min(n, (s->dropHeight - (r.bottom - r.top)) / s->core.itemHeight));
  // The list is a pop-up of its own (an override-redirect window on X11) under the combo box.
  HWND list = CreateWindowEx(WS_EX_TOOLWINDOW, "ComboLBox", "", WS_POPUP | WS_BORDER, r.left, r.bottom,
                             r.right - r.left, n * s->core.itemHeight + 2, nullptr, nullptr);
  if (!list) return;
  SetWindowOwner(list, h);
  // The list's state is there already, since WM_NCCREATE ran inside CreateWindowEx. The combo link
  // and the items are set before the window is shown, so its first paint has them.
  auto *ls = stateOf<ListState>(list);
  ls->combo = h;
  ls->core = s->core;
  // The copied row height holds for the pop-up too, so no owner is asked to measure again.
  ls->core.measured = true;
  s->list = list;
  ShowWindow(list, SW_SHOW);
  // With the capture, clicks outside the list reach listProc as well, which closes it.
  SetCapture(list);
}

// Takes a row index to choose it, -1 to close with the selection as it is, or -2 to cancel. The
// choice is put into the list's own state, where comboClose reads it; after that call ls has been
// freed with its window.
LRESULT comboListClick(HWND, ListState *ls, int i) {
  HWND combo = ls->combo;
  auto *cs = stateOf<ComboState>(combo);
  if (!cs) return 0;
  if (i >= 0) ls->core.sel = i;
  comboClose(combo, cs, i != -2);
  return 0;
}

void paintCombo(HWND h, ComboState *s, WPARAM wParam) {
  Painter p(h, wParam, s->font);
  if (!p.dc) return;
  RECT r;
  GetClientRect(h, &r);
  DWORD style = styleOf(h);
  // The field is as high as a row plus 4 pixels, and never higher than the window. For a simple
  // combo box the list takes the space below it.
  int fieldH = std::min<int>(r.bottom - r.top, s->core.itemHeight + 4);
  RECT field{0, 0, r.right, fieldH};
  fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
  RECT e = field;
  DrawEdge(p.dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  fillRect(p.dc, e, GetSysColor(COLOR_WINDOW));
  if (comboType(h) != CBS_SIMPLE) {
    RECT btn{e.right - 16, e.top, e.right, e.bottom};
    // The arrow stays pressed while the list is open, and s->list is what tells.
    DrawFrameControl(p.dc, &btn, DFC_SCROLL, DFCS_SCROLLCOMBOBOX | (s->list ? DFCS_PUSHED : 0u));
    e.right = btn.left;
  }
  // Only this type draws the chosen item here. In the others the edit child covers the field and
  // paints the text.
  if (comboType(h) == CBS_DROPDOWNLIST) {
    bool sel = s->core.sel >= 0;
    RECT tr = e;
    if (ownerDraw(style) && sel) {
      DRAWITEMSTRUCT di{ODT_COMBOBOX, static_cast<UINT>(GetDlgCtrlID(h)), static_cast<UINT>(s->core.sel),
                        ODA_DRAWENTIRE, s->focus ? (ODS_SELECTED | ODS_FOCUS) : 0u, h, p.dc, tr,
                        s->core.items[static_cast<size_t>(s->core.sel)].data};
      SendMessage(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&di));
    } else if (sel) {
      if (s->focus) fillRect(p.dc, tr, GetSysColor(COLOR_HIGHLIGHT));
      SetBkMode(p.dc, TRANSPARENT);
      SetTextColor(p.dc, s->focus ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT));
      tr.left += 2;
      const std::string &t = s->core.items[static_cast<size_t>(s->core.sel)].text;
      DrawText(p.dc, t.c_str(), -1, &tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  }
  if (comboType(h) == CBS_SIMPLE) {
    RECT lr{0, fieldH, r.right, r.bottom};
    RECT le = lr;
    DrawEdge(p.dc, &le, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    // A simple combo box has no list window: its rows are painted straight into the box, and the
    // click test in WM_LBUTTONDOWN uses the same layout.
    paintItems(h, GetParent(h), p.dc, s->core, comboItemStyle(style), ODT_COMBOBOX, le, false);
  }
}

LRESULT comboEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam);
WNDPROC g_editProc = editProc;

LRESULT comboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<ComboState>(h);
  LRESULT out;
  // Passed to the edit first, because commonMessage takes the message and returns before the
  // switch is reached.
  if (s && msg == WM_SETFONT && s->edit) SendMessage(s->edit, WM_SETFONT, wParam, lParam);
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  if (!s) {
    if (msg == WM_NCCREATE) {
      attach<ComboState>(h);
      return TRUE;
    }
    return DefWindowProc(h, msg, wParam, lParam);
  }
  DWORD style = styleOf(h);
  if (listMessage(kCb, h, GetParent(h), s->core, comboItemStyle(style), (style & CBS_SORT) != 0, ODT_COMBOBOX, msg,
                  wParam, lParam, out)) {
    // These messages can change or remove the selection, so the field's text is brought into line.
    // The parent gets no CBN_SELCHANGE, since the program caused it.
    if (msg == CB_SETCURSEL || msg == CB_SELECTSTRING || msg == CB_RESETCONTENT ||
        (msg == CB_DELETESTRING && s->core.sel < 0))
      comboShowSelection(h, s);
    return out;
  }
  switch (msg) {
    case WM_CREATE: {
      RECT r;
      GetClientRect(h, &r);
      if (comboType(h) != CBS_SIMPLE) {
        // A drop-down combo box is as high as its field; the height it was made with is its list's.
        s->dropHeight = r.bottom;
        RECT wr;
        GetWindowRect(h, &wr);
        MoveWindow(h, wr.left, wr.top, wr.right - wr.left, s->core.itemHeight + 6, FALSE);
        GetClientRect(h, &r);
      }
      if (comboType(h) != CBS_DROPDOWNLIST) {
        // The 18 pixels are kept for the arrow button and the edge. In a client area 100 wide, w
        // is 82 and the edit goes from x = 2 to 80.
        int w = comboType(h) == CBS_SIMPLE ? r.right : r.right - 18;
        s->edit = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 2, 2, std::max(0, w - 4),
                               s->core.itemHeight, h, nullptr);
        if (s->edit) {
          SetWindowLongPtr(s->edit, GWLP_ID, kComboEditId);
          // The child was made as an EDIT, so it has its EditState already, and comboEditProc can
          // pass on to editProc whatever it does not take.
          SetWindowLongPtr(s->edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(comboEditProc));
        }
      }
      return 0;
    }
    case WM_NCDESTROY: detach(h); return 0;
    case WM_DESTROY:
      // The drop-down is a pop-up and no child of the box, so it does not go away with the
      // children. It is destroyed directly, without the notices comboClose would send.
      if (s->list) DestroyWindow(s->list), s->list = nullptr;
      return 0;
    case WM_PAINT: paintCombo(h, s, wParam); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT:
      // Both the edit and the box keep the text. The edit announces the change in the usual way,
      // while the selected item stays as it was.
      if (s->edit) SendMessage(s->edit, WM_SETTEXT, 0, lParam);
      return DefWindowProc(h, msg, wParam, lParam);
    case WM_GETTEXT:
      // Typing changes only the edit's text, so the edit is asked whenever there is one; the box's
      // own copy may be older.
      if (s->edit) return SendMessage(s->edit, WM_GETTEXT, wParam, lParam);
      return DefWindowProc(h, msg, wParam, lParam);
    case WM_GETTEXTLENGTH:
      if (s->edit) return SendMessage(s->edit, WM_GETTEXTLENGTH, wParam, lParam);
      return DefWindowProc(h, msg, wParam, lParam);
    case CB_LIMITTEXT:
      if (s->edit) SendMessage(s->edit, EM_LIMITTEXT, wParam, 0);
      return TRUE;
    case CB_SHOWDROPDOWN:
      if (wParam)
        comboDrop(h, s);
      else
        comboClose(h, s, false);
      return TRUE;
    case CB_GETDROPPEDSTATE: return s->list != nullptr;
    case WM_COMMAND:
      // The edit child's changes become the combo box's own.
      if (reinterpret_cast<HWND>(lParam) == s->edit && s->edit) {
        // The edit reports to this box as its parent. Its codes are translated and sent on as
        // combo box codes; the others stop here.
        UINT code = HIWORD(wParam);
        if (code == EN_CHANGE) notify(h, CBN_EDITCHANGE);
        if (code == EN_UPDATE) notify(h, CBN_EDITUPDATE);
        if (code == EN_SETFOCUS) notify(h, CBN_SETFOCUS);
        if (code == EN_KILLFOCUS) notify(h, CBN_KILLFOCUS);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      if (!IsWindowEnabled(h)) return 0;
      if (comboType(h) == CBS_SIMPLE) {
        RECT r;
        GetClientRect(h, &r);
        // The same measures as in painting: the field of a row plus 4, then 2 pixels of edge. With
        // rows of 16, a click at y = 58 gives 58 - 20 - 2 = 36, and 36 / 16 = 2, the third row
        // shown.
        int fieldH = s->core.itemHeight + 4;
        int y = static_cast<SHORT>(HIWORD(lParam)) - fieldH - 2;
        int i = y < 0 ? -1 : s->core.top + y / s->core.itemHeight;
        if (i >= 0 && i < static_cast<int>(s->core.items.size()) && i != s->core.sel) {
          s->core.sel = i;
          comboShowSelection(h, s);
          notify(h, CBN_SELCHANGE);
        }
        return 0;
      }
      SetFocus(s->edit ? s->edit : h);
      if (s->list)
        comboClose(h, s, false);
      else
        comboDrop(h, s);
      return 0;
    }
    case WM_KEYDOWN: {
      int n = static_cast<int>(s->core.items.size());
      int i = s->core.sel;
      // VK_F1 + 3 is F4. It opens the list, or closes it and accepts the item selected there,
      // while a click on the box closes it as a cancel.
      if (wParam == (VK_F1 + 3)) {
        s->list ? comboClose(h, s, true) : comboDrop(h, s);
        return 0;
      }
      if (n == 0) return 0;
      if (wParam == VK_UP) i = std::max(0, i - 1);
      else if (wParam == VK_DOWN) i = std::min(n - 1, i + 1);
      else return 0;
      if (i != s->core.sel) {
        s->core.sel = i;
        comboShowSelection(h, s);
        notify(h, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_SETFOCUS:
      s->focus = true;
      InvalidateRect(h, nullptr, FALSE);
      // With an edit child the focus notices come from the edit's own, translated in WM_COMMAND;
      // sending them here too would double them.
      if (!s->edit) notify(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focus = false;
      InvalidateRect(h, nullptr, FALSE);
      if (!s->edit) notify(h, CBN_KILLFOCUS);
      return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// Up, Down and F4 typed in the edit go to the combo box, where they change the selection or open
// the list. All else behaves as in a plain edit.
LRESULT comboEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN || wParam == (VK_F1 + 3)))
    return SendMessage(GetParent(h), msg, wParam, lParam);
  return g_editProc(h, msg, wParam, lParam);
}

// ---- STATIC ----

struct StaticState : ControlState {
  // An icon or a bitmap, as the style says. The handle is borrowed: it is given back when replaced
  // and not deleted here.
  void *image = nullptr;
};

LRESULT staticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<StaticState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  switch (msg) {
    case WM_NCCREATE: attach<StaticState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_GETDLGCODE: return 0x100;  // a label: its mnemonic moves to the next control
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      if (!s) return 0;
      Painter p(h, wParam, s->font);
      if (!p.dc) return 0;
      RECT r;
      GetClientRect(h, &r);
      // The type bits name one kind of static and exclude one another, while flags such as
      // SS_NOPREFIX and SS_SUNKEN lie outside the mask and are tested one by one.
      DWORD style = styleOf(h), type = style & SS_TYPEMASK;
      switch (type) {
        case SS_BLACKRECT: fillRect(p.dc, r, 0x000000); break;
        case SS_GRAYRECT: fillRect(p.dc, r, GetSysColor(COLOR_BTNSHADOW)); break;
        case SS_WHITERECT: fillRect(p.dc, r, 0xFFFFFF); break;
        case SS_BLACKFRAME: FrameRect(p.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))); break;
        case SS_ETCHEDFRAME: DrawEdge(p.dc, &r, EDGE_ETCHED, BF_RECT); break;
        case SS_OWNERDRAW: {
          DRAWITEMSTRUCT di{ODT_STATIC, static_cast<UINT>(GetDlgCtrlID(h)), 0, ODA_DRAWENTIRE, 0, h, p.dc, r, 0};
          SendMessage(GetParent(h), WM_DRAWITEM, static_cast<WPARAM>(GetDlgCtrlID(h)), reinterpret_cast<LPARAM>(&di));
          break;
        }
        case SS_ICON:
          fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
          if (s->image) DrawIcon(p.dc, 0, 0, s->image);
          break;
        case SS_BITMAP:
          fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
          if (s->image) {
            // The bitmap is copied at its own size by way of a memory context. It is selected out
            // again before that context is deleted, so it is left free for its owner to use or
            // delete.
            HDC mem = CreateCompatibleDC(p.dc);
            HGDIOBJ old = SelectObject(mem, static_cast<HBITMAP>(static_cast<GdiObjectHandle *>(s->image)));
            BITMAP bm{};
            GetObjectA(static_cast<HGDIOBJ>(static_cast<GdiObjectHandle *>(s->image)), sizeof bm, &bm);
            BitBlt(p.dc, 0, 0, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
            SelectObject(mem, old);
            DeleteDC(mem);
          }
          break;
        default: {
          fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
          std::string text = textOf(h);
          SetBkMode(p.dc, TRANSPARENT);
          SetTextColor(p.dc, IsWindowEnabled(h) ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
          UINT fmt = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
          // These two types keep the text on one line; the others wrap it at the control's width.
          if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) fmt |= DT_SINGLELINE;
          else fmt |= DT_WORDBREAK;
          if (style & SS_NOPREFIX) fmt |= DT_NOPREFIX;
          DrawText(p.dc, text.c_str(), -1, &r, fmt);
        }
      }
      // Drawn last, so the edge lies over whatever the type has painted.
      if (style & SS_SUNKEN) DrawEdge(p.dc, &r, BDR_SUNKENOUTER, BF_RECT);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT res = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return res;
    }
    case STM_SETICON:
    case STM_SETIMAGE: {
      if (!s) return 0;
      void *old = s->image;
      // STM_SETICON carries its handle in wParam, STM_SETIMAGE in lParam. The previous handle is
      // returned, so the caller can delete it if it owns it.
      s->image = reinterpret_cast<void *>(msg == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      InvalidateRect(h, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON:
    case STM_GETIMAGE: return s ? reinterpret_cast<LRESULT>(s->image) : 0;
    // Without SS_NOTIFY the static lets the mouse through, so clicks go to the window behind it.
    case WM_NCHITTEST: return (styleOf(h) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      if (styleOf(h) & SS_NOTIFY) notify(h, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (styleOf(h) & SS_NOTIFY) notify(h, STN_DBLCLK);
      return 0;
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- SCROLLBAR ----

struct ScrollState : ControlState {
  int min = 0, max = 100, pos = 0;
};

LRESULT scrollProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<ScrollState>(h);
  switch (msg) {
    case WM_NCCREATE: attach<ScrollState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_ERASEBKGND: return 1;
    case SBM_SETPOS: {
      if (!s) return 0;
      int old = s->pos;
      // std::clamp is undefined when the upper bound is below the lower one, so a reversed range
      // is treated as having the single value min. The old position is returned.
      s->pos = std::clamp(static_cast<int>(static_cast<intptr_t>(wParam)), s->min, std::max(s->min, s->max));
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return old;
    }
    case SBM_GETPOS: return s ? s->pos : 0;
    case SBM_SETRANGE:
      if (!s) return 0;
      s->min = static_cast<int>(static_cast<intptr_t>(wParam));
      s->max = static_cast<int>(lParam);
      s->pos = std::clamp(s->pos, s->min, std::max(s->min, s->max));
      InvalidateRect(h, nullptr, TRUE);
      return s->pos;
    case SBM_GETRANGE:
      if (s && wParam) *reinterpret_cast<int *>(wParam) = s->min;
      if (s && lParam) *reinterpret_cast<int *>(lParam) = s->max;
      return 0;
    case WM_PAINT: {
      if (!s) return 0;
      Painter p(h, wParam, nullptr);
      if (!p.dc) return 0;
      RECT r;
      GetClientRect(h, &r);
      bool vert = styleOf(h) & SBS_VERT;
      fillRect(p.dc, r, GetSysColor(COLOR_SCROLLBAR));
      int len = vert ? r.bottom : r.right, thick = vert ? r.right : r.bottom;
      // The arrows are squares as wide as the bar is thick, one at either end.
      RECT a = vert ? RECT{0, 0, thick, thick} : RECT{0, 0, thick, thick};
      RECT b = vert ? RECT{0, len - thick, thick, len} : RECT{len - thick, 0, len, thick};
      DrawFrameControl(p.dc, &a, DFC_SCROLL, vert ? DFCS_SCROLLUP : DFCS_SCROLLLEFT);
      DrawFrameControl(p.dc, &b, DFC_SCROLL, vert ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT);
      // The thumb's travel is the length without the two arrows and the thumb itself. A bar 200
      // long and 16 thick leaves 152; position 50 of 0 to 100 puts the thumb at 16 + 76 = 92, and
      // position 100 at 168, so that it ends at 184, where the second arrow begins.
      int track = std::max(0, len - 3 * thick);
      // At least 1, so an empty range does not divide by zero. The product below is taken in 64
      // bits because a wide range could overflow an int.
      int range = std::max(1, s->max - s->min);
      int at = thick + static_cast<int>(static_cast<int64_t>(track) * (s->pos - s->min) / range);
      RECT thumb = vert ? RECT{0, at, thick, at + thick} : RECT{at, 0, at + thick, thick};
      DrawFrameControl(p.dc, &thumb, DFC_BUTTON, DFCS_BUTTONPUSH);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      if (!s || !IsWindowEnabled(h)) return 0;
      RECT r;
      GetClientRect(h, &r);
      bool vert = styleOf(h) & SBS_VERT;
      int at = vert ? static_cast<SHORT>(HIWORD(lParam)) : static_cast<SHORT>(LOWORD(lParam));
      int len = vert ? r.bottom : r.right, thick = vert ? r.right : r.bottom;
      // The ends are the arrows; SB_PAGEUP stands for the part between until the comparison with
      // the thumb settles the direction. With the thumb at 92, a click at 50 pages up and one at
      // 150 pages down.
      WPARAM code = at < thick ? SB_LINEUP : at >= len - thick ? SB_LINEDOWN : SB_PAGEUP;
      if (code == SB_PAGEUP) {
        int track = std::max(0, len - 3 * thick);
        int thumb = thick + static_cast<int>(static_cast<int64_t>(track) * (s->pos - s->min) / std::max(1, s->max - s->min));
        code = at < thumb ? SB_PAGEUP : SB_PAGEDOWN;
      }
      // The bar does not move by itself: the parent works out the new position and sends
      // SBM_SETPOS. SB_ENDSCROLL follows each step, as there is no dragging or repeating.
      SendMessage(GetParent(h), vert ? WM_VSCROLL : WM_HSCROLL, code, reinterpret_cast<LPARAM>(h));
      SendMessage(GetParent(h), vert ? WM_VSCROLL : WM_HSCROLL, SB_ENDSCROLL, reinterpret_cast<LPARAM>(h));
      return 0;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- status bar ----

struct StatusState : ControlState {
  // Each pane's right edge, with -1 for the end of the bar. This vector and the three after it
  // have one entry per pane and must keep equal lengths, because painting uses one index for them.
  std::vector<int> parts{-1};
  std::vector<std::string> texts{""};
  std::vector<HICON> icons{nullptr};
  std::vector<std::string> tips{""};
  bool simple = false;
  std::string simpleText;
};

LRESULT statusProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<StatusState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  switch (msg) {
    case WM_NCCREATE: attach<StatusState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_ERASEBKGND: return 1;
    case SB_SETPARTS: {
      // Between 1 and 256 panes. The upper bound also limits how much is read from the caller's
      // array.
      if (!s || wParam < 1 || wParam > 256 || !lParam) return FALSE;
      const int *edges = reinterpret_cast<const int *>(lParam);
      s->parts.assign(edges, edges + wParam);
      // Panes that remain keep their text, icon and tip; added ones start empty.
      s->texts.resize(wParam);
      s->icons.resize(wParam);
      s->tips.resize(wParam);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_SETICON:
      if (!s || wParam >= s->icons.size()) return FALSE;
      // The same icon again draws nothing new: an owner that sets it at every turn of its loop
      // does not repaint the bar each time.
      if (s->icons[wParam] != reinterpret_cast<HICON>(lParam)) {
        s->icons[wParam] = reinterpret_cast<HICON>(lParam);
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    case SB_GETICON: return s && wParam < s->icons.size() ? reinterpret_cast<LRESULT>(s->icons[wParam]) : 0;
    case SB_SETTIPTEXTA:
      if (!s || wParam >= s->tips.size()) return FALSE;
      s->tips[wParam] = lParam ? reinterpret_cast<const char *>(lParam) : "";
      return TRUE;
    case SB_GETTIPTEXTA: {
      // The pane number and the buffer size share wParam. The buffer is emptied before the pane is
      // checked, so an unknown pane gives an empty string; otherwise at most size - 1 bytes and
      // the terminator are written.
      size_t pane = LOWORD(wParam), size = HIWORD(wParam);
      char *out = reinterpret_cast<char *>(lParam);
      if (!s || !out || !size) return 0;
      *out = 0;
      if (pane >= s->tips.size()) return 0;
      size_t n = std::min(s->tips[pane].size(), size - 1);
      memcpy(out, s->tips[pane].data(), n);
      out[n] = 0;
      return 0;
    }
    case SB_GETPARTS: {
      if (!s) return 0;
      // Copies no more edges than the caller has room for, but returns the full number of panes,
      // so a caller can ask with a null pointer first.
      if (lParam)
        for (size_t i = 0; i < s->parts.size() && i < wParam; ++i) reinterpret_cast<int *>(lParam)[i] = s->parts[i];
      return static_cast<LRESULT>(s->parts.size());
    }
    case SB_SETTEXTA:
    case WM_SETTEXT: {
      if (!s) return FALSE;
      // The low byte names the pane; the drawing style in the bits above it is not used.
      // WM_SETTEXT means pane 0.
      size_t part = msg == WM_SETTEXT ? 0 : (wParam & 0xFF);
      const char *t = lParam ? reinterpret_cast<const char *>(lParam) : "";
      if (part == SB_SIMPLEID)
        s->simpleText = t;
      else if (part < s->texts.size())
        s->texts[part] = t;
      else
        return FALSE;
      // The text of pane 0 is also kept as the window text, so both ways of reading it agree.
      if (part == 0 && msg == SB_SETTEXTA) DefWindowProc(h, WM_SETTEXT, 0, lParam);
      if (msg == WM_SETTEXT) DefWindowProc(h, WM_SETTEXT, 0, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      if (!s || ((wParam & 0xFF) != SB_SIMPLEID && wParam >= s->texts.size())) return 0;
      // The simple pane's text is read by its own id.
      const std::string &t = (wParam & 0xFF) == SB_SIMPLEID ? s->simpleText : s->texts[wParam];
      if (msg == SB_GETTEXTA && lParam) memcpy(reinterpret_cast<char *>(lParam), t.c_str(), t.size() + 1);
      return static_cast<LRESULT>(t.size());
    }
    case SB_SIMPLE:
      if (s) s->simple = wParam != 0, InvalidateRect(h, nullptr, TRUE);
      return 0;
    case SB_ISSIMPLE: return s && s->simple;
    case WM_PAINT: {
      if (!s) return 0;
      Painter p(h, wParam, s->font);
      if (!p.dc) return 0;
      RECT r;
      GetClientRect(h, &r);
      fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
      SetBkMode(p.dc, TRANSPARENT);
      SetTextColor(p.dc, GetSysColor(COLOR_BTNTEXT));
      // Simple mode shows one text across the bar. The panes keep their contents and come back
      // when the mode is switched off.
      if (s->simple) {
        RECT t = r;
        InflateRect(&t, -4, 0);
        DrawText(p.dc, s->simpleText.c_str(), -1, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        return 0;
      }
      int left = 0;
      for (size_t i = 0; i < s->parts.size(); ++i) {
        // The edges are positions from the left of the bar, not widths. In a bar 300 wide, edges
        // 100, 200 and -1 give the panes 0 to 100, 102 to 200 and 202 to 300, with 2 pixels
        // between them.
        int right = s->parts[i] < 0 ? r.right : std::min<int>(s->parts[i], r.right);
        RECT pr{left, r.top + 2, right, r.bottom};
        RECT e = pr;
        DrawEdge(p.dc, &e, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
        InflateRect(&e, -2, 0);
        if (HICON icon = s->icons[i]) {
          // The icon is a square of up to 16 pixels, made smaller in a low bar, and the text
          // begins 2 pixels after it.
          int side = std::max<int>(0, std::min<int>(16, e.bottom - e.top));
          DrawIconEx(p.dc, e.left, e.top + (e.bottom - e.top - side) / 2, icon, side, side, 0, nullptr, DI_NORMAL);
          e.left += side + 2;
        }
        DrawText(p.dc, s->texts[i].c_str(), -1, &e, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        left = right + 2;
      }
      return 0;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

// ---- tooltip window ----

struct TooltipState : ControlState {
  struct Tool {
    HWND window;    // the tool itself, or the window whose client area holds its rectangle
    HWND owner;     // the hwnd it was added with
    bool byWindow;  // TTF_IDISHWND
    UINT_PTR id;    // the caller's id of a rectangle tool
    UINT flags;
    RECT rect;
    std::string text;
    // The point is in client coordinates of the window. A tool that is a whole window needs no
    // test of the rectangle.
    bool covers(HWND w, POINT pt) const { return window == w && (byWindow || PtInRect(&rect, pt)); }
  };
  std::vector<Tool> tools;
  bool active = true;
  // A window tool is named by its window, a rectangle tool by its window and id.
  Tool *find(const TOOLINFO *ti) {
    // The pointer returned goes into the vector, so it holds only until a tool is added or
    // removed.
    if (!ti) return nullptr;
    bool byWindow = (ti->uFlags & TTF_IDISHWND) != 0;
    for (auto &t : tools)
      if (byWindow ? t.byWindow && t.window == reinterpret_cast<HWND>(ti->uId)
                   : !t.byWindow && t.window == ti->hwnd && t.id == ti->uId)
        return &t;
    return nullptr;
  }
  // The tool added last wins where tools overlap.
  const Tool *at(HWND w, POINT pt) const {
    const Tool *found = nullptr;
    for (const auto &t : tools)
      if (t.covers(w, pt)) found = &t;
    return found;
  }
};

// Centred below the tool, or above it when the screen ends first.
POINT centredTipPosition(const TooltipState::Tool &tool, int width, int height) {
  RECT r = tool.byWindow ? plat::screenRect(tool.window) : tool.rect;
  // A rectangle tool is kept in client coordinates, so both corners are converted before they are
  // compared with the screen.
  if (!tool.byWindow) {
    POINT a{r.left, r.top}, b{r.right, r.bottom};
    ClientToScreen(tool.window, &a);
    ClientToScreen(tool.window, &b);
    r = RECT{a.x, a.y, b.x, b.y};
  }
  // A tool from x = 100 to 200 with a tip 60 wide gives 150 - 30 = 120. The tip keeps 2 pixels of
  // distance, below or above.
  POINT at{(r.left + r.right) / 2 - width / 2, r.bottom + 2};
  if (at.y + height > GetSystemMetrics(SM_CYSCREEN)) at.y = r.top - height - 2;
  return at;
}

// Runs on the messages the program relays; no timer is involved. A move over a tool with text
// shows the tip at once, while a move elsewhere or any other message, such as a click or a key,
// hides it.
void showTip(HWND h, TooltipState *s, const MSG *m) {
  if (!s->active || !m) return;
  if (m->message != WM_MOUSEMOVE) {
    ShowWindow(h, SW_HIDE);
    return;
  }
  POINT client{static_cast<short>(LOWORD(m->lParam)), static_cast<short>(HIWORD(m->lParam))};
  const TooltipState::Tool *tool = s->at(m->hwnd, client);
  if (!tool || tool->text.empty()) {
    ShowWindow(h, SW_HIDE);
    return;
  }
  // Set only when it differs, because setting the text repaints the tip and this runs at every
  // mouse move.
  if (textOf(h) != tool->text) SetWindowText(h, tool->text.c_str());
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  // Text wider than 400 pixels wraps. It is measured with the font that painting falls back to,
  // and the 8 and 4 pixels added below are the margins painting leaves, 4 at each side and 2 at
  // top and bottom.
  RECT r{0, 0, 400, 0};
  DrawText(dc, tool->text.c_str(), -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  int width = r.right + 8, height = r.bottom + 4;
  // Right of the pointer and below it, so the arrow does not cover the text. The message's pt is
  // already in screen coordinates.
  POINT at{m->pt.x + 12, m->pt.y + 20};
  if (tool->flags & TTF_CENTERTIP) at = centredTipPosition(*tool, width, height);
  // Shown and moved without activation, so the window the user is typing in keeps the focus.
  SetWindowPos(h, HWND_TOP, at.x, at.y, width, height, SWP_NOACTIVATE);
  if (!IsWindowVisible(h)) ShowWindow(h, SW_SHOWNOACTIVATE);
}

// ---- progress bar ----
struct ProgressState : ControlState {
  int low = 0, high = 100, pos = 0, step = 10;
};

LRESULT progressProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<ProgressState>(h);
  LRESULT out;
  if (s && commonMessage(s, h, msg, wParam, lParam, out)) return out;
  // Used by every message that moves the bar: it holds the position within the range, repaints
  // only when it changed, and returns the old one. It reads s without a test, so callers check s
  // first.
  auto setPos = [&](int pos) -> LRESULT {
    int old = s->pos;
    s->pos = std::clamp(pos, s->low, std::max(s->low, s->high));
    if (s->pos != old) InvalidateRect(h, nullptr, TRUE);
    return old;
  };
  switch (msg) {
    case WM_NCCREATE: attach<ProgressState>(h); return TRUE;
    case WM_NCDESTROY: detach(h); return 0;
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE32: {
      if (!s) return 0;
      // The old limits are returned packed into 16 bits each; PBM_GETRANGE with a record gives
      // them in full.
      LRESULT old = MAKELONG(static_cast<WORD>(s->low), static_cast<WORD>(s->high));
      s->low = static_cast<int>(wParam);
      s->high = static_cast<int>(lParam);
      // Brings the position into the new range: 80 becomes 50 when the upper limit drops to 50.
      setPos(s->pos);
      return old;
    }
    case PBM_GETRANGE:
      if (!s) return 0;
      if (lParam) *reinterpret_cast<PBRANGE *>(lParam) = PBRANGE{s->low, s->high};
      return wParam ? s->low : s->high;
    case PBM_SETPOS: return s ? setPos(static_cast<int>(wParam)) : 0;
    case PBM_DELTAPOS: return s ? setPos(s->pos + static_cast<int>(wParam)) : 0;
    case PBM_SETSTEP: {
      if (!s) return 0;
      int old = s->step;
      s->step = static_cast<int>(wParam);
      return old;
    }
    // Stops at the upper limit and does not start again: from 95 a step of 10 ends at 100.
    case PBM_STEPIT: return s ? setPos(s->pos + s->step) : 0;
    case PBM_GETPOS: return s ? s->pos : 0;
    case WM_PAINT: {
      Painter p(h, wParam, nullptr);
      if (!p.dc || !s) return 0;
      RECT r;
      GetClientRect(h, &r);
      fillRect(p.dc, r, GetSysColor(COLOR_BTNFACE));
      // At least 1, so an empty range does not divide by zero. With limits 0 and 100, position 25
      // in a bar 200 wide fills 50 pixels.
      long span = std::max(1, s->high - s->low);
      RECT bar = r;
      bar.right = r.left + static_cast<LONG>(static_cast<long long>(r.right - r.left) * (s->pos - s->low) / span);
      fillRect(p.dc, bar, GetSysColor(COLOR_HIGHLIGHT));
      FrameRect(p.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      return 0;
    }
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

LRESULT tooltipProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *s = stateOf<TooltipState>(h);
  // Only a cast. For messages whose lParam is something else, ti is not followed.
  auto *ti = reinterpret_cast<TOOLINFO *>(lParam);
  switch (msg) {
    case WM_NCCREATE: attach<TooltipState>(h); return DefWindowProc(h, msg, wParam, lParam);
    case WM_NCDESTROY: detach(h); return 0;
    case TTM_ACTIVATE:
      if (s) s->active = wParam != 0;
      // Switching off hides a tip on show at once; after switching on, the next relayed mouse move
      // brings one up.
      if (!wParam) ShowWindow(h, SW_HIDE);
      return 0;
    case TTM_ADDTOOLA:
      if (!s || !ti) return FALSE;
      // A window that is a tool already takes the new text.
      if (auto *t = s->find(ti)) {
        t->text = ti->lpszText ? ti->lpszText : "";
        return TRUE;
      }
      {
        bool byWindow = (ti->uFlags & TTF_IDISHWND) != 0;
        // For a window tool, uId holds the window's handle, so that is the window stored and the
        // id stays 0. The hwnd it came with is kept apart for TTM_HITTESTA. The text is copied, so
        // the caller's string may go.
        s->tools.push_back({byWindow ? reinterpret_cast<HWND>(ti->uId) : ti->hwnd, ti->hwnd, byWindow,
                            byWindow ? 0 : ti->uId, ti->uFlags, ti->rect, ti->lpszText ? ti->lpszText : ""});
      }
      return TRUE;
    case TTM_DELTOOLA:
      if (s)
        if (auto *t = s->find(ti)) s->tools.erase(s->tools.begin() + (t - s->tools.data()));
      return 0;
    case TTM_UPDATETIPTEXTA:
      if (s)
        if (auto *t = s->find(ti)) t->text = ti->lpszText ? ti->lpszText : "";
      return 0;
    case TTM_NEWTOOLRECTA:
      if (s)
        if (auto *t = s->find(ti)) t->rect = ti->rect;
      return 0;
    case TTM_SETTOOLINFOA:
      // The tool stays what it is named by (window, or window and id); the rest is taken.
      if (s)
        if (auto *t = s->find(ti)) {
          // The new flags are taken except for TTF_IDISHWND, which must go on agreeing with
          // byWindow, since find and covers rely on the latter.
          t->flags = (ti->uFlags & ~TTF_IDISHWND) | (t->byWindow ? TTF_IDISHWND : 0);
          t->rect = ti->rect;
          t->text = ti->lpszText ? ti->lpszText : "";
        }
      return 0;
    case TTM_HITTESTA: {
      auto *hit = reinterpret_cast<TTHITTESTINFO *>(lParam);
      const TooltipState::Tool *t = s && hit ? s->at(hit->hwnd, hit->pt) : nullptr;
      if (!t) return FALSE;
      hit->ti.uFlags = t->flags;
      hit->ti.hwnd = t->owner;
      // Turns the stored form back into what the caller gave in uId: the window's handle for a
      // window tool, the id for a rectangle.
      hit->ti.uId = t->byWindow ? reinterpret_cast<UINT_PTR>(t->window) : t->id;
      hit->ti.rect = t->rect;
      return TRUE;
    }
    case TTM_GETTEXTA:
      // The text goes to the caller's lpszText, which holds wParam bytes (80 when 0).
      if (s && ti && ti->lpszText) {
        // The room includes the terminator, so the default of 80 gives at most 79 bytes of text.
        // An unknown tool gives an empty string.
        size_t room = wParam ? wParam : 80;
        auto *t = s->find(ti);
        std::string text = t ? t->text : std::string();
        size_t n = std::min(room - 1, text.size());
        memcpy(ti->lpszText, text.data(), n);
        ti->lpszText[n] = 0;
      }
      return 0;
    case TTM_GETTOOLCOUNT: return s ? static_cast<LRESULT>(s->tools.size()) : 0;
    case TTM_RELAYEVENT:
      if (s) showTip(h, s, reinterpret_cast<const MSG *>(lParam));
      return 0;
    case WM_ERASEBKGND: return 1;
    // The mouse passes through the tip to the window under it, so moves keep reaching the tool
    // while the tip is over it.
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_PAINT: {
      Painter p(h, wParam, nullptr);
      if (!p.dc) return 0;
      RECT r;
      GetClientRect(h, &r);
      fillRect(p.dc, r, 0x80FFFF);
      FrameRect(p.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
      std::string t = textOf(h);
      SetBkMode(p.dc, TRANSPARENT);
      SetTextColor(p.dc, 0);
      RECT tr = r;
      InflateRect(&tr, -4, -2);
      DrawText(p.dc, t.c_str(), -1, &tr, DT_LEFT | DT_NOPREFIX | DT_WORDBREAK);
      return 0;
    }
    case WM_SETTEXT: {
      LRESULT res = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return res;
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

void registerOne(const char *name, WNDPROC proc, UINT style, COLORREF bg) {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  // CS_GLOBALCLASS makes the class available to every module, not only to the one that registers
  // it.
  wc.style = style | CS_GLOBALCLASS;
  wc.lpfnWndProc = proc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  wc.background = bg;
  RegisterClassEx(&wc);
}

// The constructor runs during static initialisation, so the classes are there before main creates
// a window. What registration calls must therefore work at that early time too.
struct AutoRegister {
  AutoRegister() { plat::registerStandardControls(); }
} g_autoRegister;

}  // namespace

void plat::registerStandardControls() {
  COLORREF face = GetSysColor(COLOR_BTNFACE), window = GetSysColor(COLOR_WINDOW);
  registerOne("BUTTON", buttonProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, face);
  registerOne("EDIT", editProc, CS_DBLCLKS, window);
  registerOne("LISTBOX", listProc, CS_DBLCLKS, window);
  // Shares the list box's procedure and state type; a window of this class acts as a drop-down
  // once comboDrop has set its combo link.
  registerOne("ComboLBox", listProc, CS_DBLCLKS | CS_SAVEBITS, window);
  registerOne("COMBOBOX", comboProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, window);
  registerOne("STATIC", staticProc, CS_DBLCLKS, face);
  registerOne("SCROLLBAR", scrollProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, face);
  registerOne("msctls_statusbar32", statusProc, CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, face);
  registerOne(PROGRESS_CLASS, progressProc, CS_HREDRAW | CS_VREDRAW, face);
  registerOne(TOOLTIPS_CLASS, tooltipProc, CS_SAVEBITS, 0x80FFFF);
  registerTreeView();
  registerListView();
  plat::registerTabControl();
}

// Lets the items of a list box be dragged, with the parent hearing of it through the registered
// message. It returns FALSE for any other control, for a window without state, and for the
// drop-down list of a combo box, whose clicks mean a choice.
BOOL MakeDragList(HWND listBox) {
  // A list box or a superclass of it: the state tells.
  auto *s = dynamic_cast<ListState *>(static_cast<ControlState *>(GetProp(listBox, stateKey())));
  if (!s || s->combo) return FALSE;
  s->drag = true;
  dragListMessage();
  return TRUE;
}

int LBItemFromPt(HWND listBox, POINT screenPt, BOOL) {
  // Cast to ControlState first, because attach stored that type; the dynamic_cast then gives null
  // when the control is no list.
  auto *s = dynamic_cast<ListState *>(static_cast<ControlState *>(GetProp(listBox, stateKey())));
  if (!s) return -1;
  POINT pt = screenPt;
  ScreenToClient(listBox, &pt);
  RECT r;
  GetClientRect(listBox, &r);
  // itemAt looks only at the height, so a point beside the list has to be turned away here.
  if (!PtInRect(&r, pt)) return -1;
  return itemAt(listBox, s, MAKELONG(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
}
