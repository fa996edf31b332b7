/*
 * Implements four child windows of the main frame: a splitter for two panes, a menu bar, a toolbar
 * and a text log. Each object makes its window through plat::createWindow with itself as the
 * handler, and its windowProc then answers sizing, painting and mouse input from the object's
 * fields. The two bars turn clicks into WM_COMMAND messages, the menu bar for its owner and the
 * toolbar for its parent. WM_DESTROY clears the stored handle, so the destructors and most methods
 * test it before use.
 */
#include "widgets.h"

#include <algorithm>
#include <cwctype>

#include "langlib.h"
#include "nqtrace.h"
#include "orvexids.h"
#include "platform/draw/gdi.h"
#include "platform/ui/drawhelp.h"
#include "platform/ui/sysui.h"

namespace orvex {

namespace {

// The cast to short keeps the sign: while the mouse is captured it may be left of or above the
// window, and 0xFFFB must then read as -5, not 65531.
int xOf(LPARAM lParam) { return static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam))); }
int yOf(LPARAM lParam) { return static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam))); }

void fill(HDC dc, const RECT &r, int sysColour) {
  // The brush is made for this one call and must be deleted here, or each repaint would leave one
  // behind.
  HBRUSH b = CreateSolidBrush(GetSysColor(sysColour));
  FillRect(dc, &r, b);
  DeleteObject(b);
}

void drawLabel(HDC dc, const RECT &r, const std::string &text, bool enabled) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
  // DrawText takes a rectangle it may write to, so it gets a copy. DT_NOPREFIX shows an ampersand
  // in a label as it is.
  RECT t = r;
  DrawText(dc, text.c_str(), -1, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace

// ---- splitter ----

OrvexSplitter::~OrvexSplitter() {
  // The parent may have destroyed the child window already, hence the test before destroying it.
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

HWND OrvexSplitter::Create(HWND parent, const RECT &r) {
  hwnd_ = plat::createWindow(this, nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, parent);
  // Gives the first WM_SIZE that follows a size to measure the bar's share against.
  if (hwnd_) lastExtent_ = extent();
  return hwnd_;
}

// The length along which the bar moves: the client width for a vertical bar, the height for a
// horizontal one, and 0 without a window.
int OrvexSplitter::extent() const {
  RECT r{};
  if (!hwnd_ || !GetClientRect(hwnd_, &r)) return 0;
  return vertical_ ? r.right - r.left : r.bottom - r.top;
}

// Index 0 is the left or upper pane, 1 the right or lower one; other values are ignored. The
// splitter stores the bare handle and does not own the pane.
void OrvexSplitter::SetSplitterPane(int index, HWND pane) {
  if (index != 0 && index != 1) return;
  panes_[index] = pane;
  UpdateLayout();
}

bool OrvexSplitter::SetSplitterPos(int pos) {
  if (!hwnd_) return false;
  // The bar must fit wholly inside the client area: with an extent of 300 the largest position is
  // 300 less the bar's width. The lower bound of 0 keeps the range valid for clamp when the window
  // is narrower than the bar.
  int limit = std::max(0, extent() - kBarWidth);
  pos_ = std::clamp(pos, 0, limit);
  UpdateLayout();
  return true;
}

void OrvexSplitter::UpdateLayout() {
  if (!hwnd_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  // A negative pos_ means that no position has been set, and the panes then share the area at its
  // middle.
  int pos = pos_ < 0 ? extent() / 2 : pos_;
  RECT a = r, b = r;
  if (vertical_) {
    a.right = pos;
    b.left = pos + kBarWidth;
  } else {
    a.bottom = pos;
    b.top = pos + kBarWidth;
  }
  // Panes belong to others and may be gone, so each is tested first. Sizes are held at 0 or more,
  // since the bar may not fit into a very small window.
  if (panes_[0] && IsWindow(panes_[0]))
    MoveWindow(panes_[0], a.left, a.top, std::max(0, a.right - a.left), std::max(0, a.bottom - a.top), TRUE);
  if (panes_[1] && IsWindow(panes_[1]))
    MoveWindow(panes_[1], b.left, b.top, std::max(0, b.right - b.left), std::max(0, b.bottom - b.top), TRUE);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

bool OrvexSplitter::onBar(int x, int y) const {
  // Half-open range: the pixel at pos_ belongs to the bar, the one at pos_ + kBarWidth already to
  // the second pane.
  int at = vertical_ ? x : y;
  return pos_ >= 0 && at >= pos_ && at < pos_ + kBarWidth;
}

LRESULT OrvexSplitter::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE: {
      // Proportional: the bar keeps its share of the client area.
      int now = extent();
      if (pos_ >= 0 && lastExtent_ > 0 && now > 0 && now != lastExtent_)
        pos_ = static_cast<int>(static_cast<long long>(pos_) * now / lastExtent_);
      // A size of 0 is not remembered, so the bar's share survives it. With pos_ 200 of 800,
      // shrinking to 0 and growing to 400 gives 200 * 400 / 800 = 100.
      if (now > 0) lastExtent_ = now;
      UpdateLayout();
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{};
      GetClientRect(hwnd, &r);
      if (pos_ >= 0) {
        if (vertical_) {
          r.left = pos_;
          r.right = pos_ + kBarWidth;
        } else {
          r.top = pos_;
          r.bottom = pos_ + kBarWidth;
        }
        fill(dc, r, COLOR_BTNFACE);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR:
      return TRUE;
    case WM_LBUTTONDOWN:
      if (onBar(xOf(lParam), yOf(lParam))) {
        dragging_ = true;
        // Capture keeps mouse moves and the release coming here even when the pointer is over a
        // pane or outside the window; without it a drag could get stuck.
        SetCapture(hwnd);
      }
      return 0;
    case WM_MOUSEMOVE:
      // SetSplitterPos limits the position, so a pointer beyond the edge leaves the bar at the
      // edge.
      if (dragging_) SetSplitterPos(vertical_ ? xOf(lParam) : yOf(lParam));
      return 0;
    case WM_LBUTTONUP:
      if (dragging_) {
        dragging_ = false;
        ReleaseCapture();
      }
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- command bar ----

OrvexCommandBar::~OrvexCommandBar() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

HWND OrvexCommandBar::Create(HWND parent, HWND owner) {
  owner_ = owner;
  hwnd_ = plat::createWindow(this, nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 100, kHeight,
                             parent);
  return hwnd_;
}

// The menu is stored, not owned: nothing here destroys it, so it must outlive its use by the bar.
void OrvexCommandBar::AttachMenu(HMENU menu) {
  menu_ = menu;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

// Computes the items' places afresh from the menu, so painting, hit testing and popups agree even
// after its texts have changed. The result is empty without a menu or a window.
std::vector<RECT> OrvexCommandBar::itemRects() const {
  std::vector<RECT> out;
  if (!menu_ || !hwnd_) return out;
  HDC dc = GetDC(hwnd_);
  int x = 2;
  int n = GetMenuItemCount(menu_);
  for (int i = 0; i < n; ++i) {
    char text[128] = {};
    GetMenuString(menu_, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    std::string shown;
    for (const char *p = text; *p; ++p)
      if (*p != '&') shown += *p;
    SIZE size{0, 0};
    if (dc) GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    // The 16 extra pixels are room around the text. A first text 30 wide gives an item from 2 up
    // to, not including, 48, and the next item starts at 48.
    int w = static_cast<int>(size.cx) + 16;
    out.push_back(RECT{x, 0, x + w, kHeight});
    x += w;
  }
  if (dc) ReleaseDC(hwnd_, dc);
  return out;
}

int OrvexCommandBar::ItemAt(int x) const {
  std::vector<RECT> rects = itemRects();
  for (size_t i = 0; i < rects.size(); ++i)
    if (x >= rects[i].left && x < rects[i].right) return static_cast<int>(i);
  // TrackPopup accepts -1 and does nothing, so a click beside the items needs no test of its own.
  return -1;
}

// Shows the popup under its item and waits for the choice. It returns the command, or 0 when
// nothing was chosen, the index is out of range or the item has no popup.
UINT OrvexCommandBar::TrackPopup(int index) {
  if (!menu_ || index < 0 || index >= GetMenuItemCount(menu_)) return 0;
  HMENU popup = GetSubMenu(menu_, index);
  if (!popup) return 0;
  std::vector<RECT> rects = itemRects();
  // The point is in the bar's client coordinates, at the item's left and the bar's lower edge, and
  // must be converted because TrackPopupMenu expects screen coordinates.
  POINT at{index < static_cast<int>(rects.size()) ? rects[static_cast<size_t>(index)].left : 0, kHeight};
  ClientToScreen(hwnd_, &at);
  UINT command = static_cast<UINT>(
      TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, at.x, at.y, 0, owner_, nullptr));
  // With TPM_RETURNCMD the menu hands back the choice instead of notifying the owner, so the
  // WM_COMMAND is sent here.
  if (command && owner_ && IsWindow(owner_)) SendMessage(owner_, WM_COMMAND, command, 0);
  return command;
}

LRESULT OrvexCommandBar::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{};
      GetClientRect(hwnd, &r);
      fill(dc, r, COLOR_BTNFACE);
      // An absent menu yields no rectangles, so the loop below does not touch menu_ then.
      std::vector<RECT> rects = itemRects();
      for (size_t i = 0; i < rects.size(); ++i) {
        char text[128] = {};
        GetMenuString(menu_, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
        std::string shown;
        for (const char *p = text; *p; ++p)
          if (*p != '&') shown += *p;
        UINT state = GetMenuState(menu_, static_cast<UINT>(i), MF_BYPOSITION);
        drawLabel(dc, rects[i], shown, !(state & MF_GRAYED));
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN:
      TrackPopup(ItemAt(xOf(lParam)));
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- toolbar ----

OrvexToolBar::~OrvexToolBar() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

HWND OrvexToolBar::Create(HWND parent, std::vector<Button> buttons) {
  buttons_ = std::move(buttons);
  hwnd_ = plat::createWindow(this, nullptr, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 100, kHeight,
                             parent);
  // The id lets others find the toolbar among the parent's children by number.
  if (hwnd_) SetWindowLongPtr(hwnd_, GWLP_ID, ID_TOOLBAR);
  return hwnd_;
}

void OrvexToolBar::SetLabel(UINT command, const std::string &label) {
  for (Button &b : buttons_)
    if (b.command == command) b.label = label;
  if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
}

// Adds up the widths of the entries before this one; command 0 marks a separator, which has its
// own width. The two pixels taken off the width leave a gap between neighbours.
RECT OrvexToolBar::buttonRect(size_t index) const {
  int x = 2;
  for (size_t i = 0; i < index && i < buttons_.size(); ++i)
    x += buttons_[i].command ? kButtonWidth : kSeparatorWidth;
  int w = index < buttons_.size() && buttons_[index].command ? kButtonWidth : kSeparatorWidth;
  return RECT{x, 2, x + w - 2, kHeight - 2};
}

// Separators and the gaps between buttons count as no button and give -1.
int OrvexToolBar::buttonAt(int x, int y) const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    RECT r = buttonRect(i);
    if (buttons_[i].command && x >= r.left && x < r.right && y >= r.top && y < r.bottom)
      return static_cast<int>(i);
  }
  return -1;
}

LRESULT OrvexToolBar::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // The state messages find a button by its command, while TB_SETCMDID and TB_GETITEMRECT take
    // its index. FALSE for an unknown command is what makes SetToggleEnabled in the main frame
    // trace a failure.
    case TB_ENABLEBUTTON:
      for (Button &b : buttons_)
        if (b.command && b.command == wParam) {
          b.enabled = LOWORD(static_cast<DWORD_PTR>(lParam)) != 0;
          InvalidateRect(hwnd, nullptr, TRUE);
          return TRUE;
        }
      return FALSE;
    case TB_ISBUTTONENABLED:
      for (const Button &b : buttons_)
        if (b.command && b.command == wParam) return b.enabled;
      return FALSE;
    case TB_BUTTONCOUNT:
      return static_cast<LRESULT>(buttons_.size());
    case TB_SETCMDID:
      // A separator cannot be given a command, since command 0 is the mark that makes it one.
      if (wParam >= buttons_.size() || buttons_[wParam].command == 0) return FALSE;
      buttons_[wParam].command = static_cast<UINT>(lParam);
      return TRUE;
    case TB_GETITEMRECT:
      if (wParam >= buttons_.size() || !lParam) return FALSE;
      *reinterpret_cast<RECT *>(lParam) = buttonRect(wParam);
      return TRUE;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      RECT r{};
      GetClientRect(hwnd, &r);
      fill(dc, r, COLOR_BTNFACE);
      for (size_t i = 0; i < buttons_.size(); ++i) {
        if (!buttons_[i].command) continue;
        RECT b = buttonRect(i);
        DrawEdge(
            dc, &b,
            static_cast<int>(i) == pressed_ ? static_cast<UINT>(EDGE_SUNKEN) : static_cast<UINT>(EDGE_RAISED),
            BF_RECT);
        drawLabel(dc, b, buttons_[i].label, buttons_[i].enabled);
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      int i = buttonAt(xOf(lParam), yOf(lParam));
      if (i >= 0 && buttons_[static_cast<size_t>(i)].enabled) {
        pressed_ = i;
        // With the capture the release arrives here wherever it happens, so pressed_ does not stay
        // set after the pointer has left the toolbar.
        SetCapture(hwnd);
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (pressed_ < 0) return 0;
      // The pressed state is cleared before the command is sent, because the handler may open a
      // dialog and the button should not stay sunken meanwhile.
      int was = pressed_;
      pressed_ = -1;
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      // The command goes out only if the button is released over the one that was pressed, so
      // dragging off it cancels the click. It is also dropped if the button was disabled in
      // between.
      if (buttonAt(xOf(lParam), yOf(lParam)) == was && buttons_[static_cast<size_t>(was)].enabled)
        SendMessage(GetParent(hwnd), WM_COMMAND, buttons_[static_cast<size_t>(was)].command,
                    reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_DESTROY:
      hwnd_ = nullptr;
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// ---- output window ----

std::wstring trimSpace(const std::wstring &text) {
  // The range from a up to, not including, b shrinks from both sides; for text of nothing but
  // blanks the two meet and the result is empty.
  size_t a = 0, b = text.size();
  while (a < b && std::iswspace(static_cast<wint_t>(text[a]))) ++a;
  while (b > a && std::iswspace(static_cast<wint_t>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

std::wstring outputLineText(const std::wstring &text) {
  std::wstring out;
  for (wchar_t c : trimSpace(text)) {
    if (c == L'\n') out += L'\r';
    out += c;
  }
  // Trimming has removed line ends at the edges, so the line closes with this single CR LF. A
  // blank text still gives an empty line.
  out += L"\r\n";
  return out;
}

NqDlgOutputWindow::~NqDlgOutputWindow() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
}

HWND NqDlgOutputWindow::Create(HWND parent) {
  // Made without WS_VISIBLE, so the log stays hidden until it is shown by someone else.
  hwnd_ = plat::createWindow(this, nullptr, "", WS_CHILD | WS_CLIPCHILDREN, 0, 0, 100, 100, parent);
  if (!hwnd_) return nullptr;
  edit_ = CreateWindowEx(
      0, "EDIT", "",
      WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_HSCROLL | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN,
      0, 0, 100, 100, hwnd_, nullptr);
  if (edit_) {
    SetWindowLongPtr(edit_, GWLP_ID, ID_OUTPUT_EDIT);
    // The log keeps its own bound (kMaxChars); the control's limit must not cut texts before.
    SendMessage(edit_, EM_LIMITTEXT, 0, 0);
  }
  Layout();
  return hwnd_;
}

// Adds text at the end of the log and makes room for it first. It returns false when the edit
// control is gone.
bool NqDlgOutputWindow::Append(const std::wstring &text) {
  // Every LF of the run at the very end that does not follow a CR gets one.
  size_t end = text.size();
  while (end > 0 && text[end - 1] == L'\n') --end;
  std::wstring copy = text.substr(0, end);
  for (size_t i = end; i < text.size(); ++i) {
    // For "a" followed by two LFs, end is 1 and both LFs get a CR. For "a" CR LF the CR is found
    // before the LF, and the text stays as it was.
    wchar_t before = i > 0 ? text[i - 1] : L'\0';
    if (before != L'\r') copy += L'\r';
    copy += L'\n';
  }
  if (!edit_ || !IsWindow(edit_)) return false;
  std::string add = orvexNarrow(copy);
  LRESULT len = SendMessage(edit_, WM_GETTEXTLENGTH, 0, 0);
  size_t have = len > 0 ? static_cast<size_t>(len) : 0;
  if (have + add.size() > static_cast<size_t>(kMaxChars)) {
    // The oldest text goes first, as much as the new text is long (all of it when the new text
    // alone is longer than the log).
    size_t drop = std::min(have, add.size());
    // Selecting the first drop characters and replacing them with nothing deletes them. With 100
    // characters in a full log and 10 new ones, 10 go and the log is back at 100.
    SendMessage(edit_, EM_SETSEL, 0, static_cast<LPARAM>(drop));
    SendMessage(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(""));
    // The length is asked for again, so the insertion point below rests on what the control really
    // holds after the deletion.
    len = SendMessage(edit_, WM_GETTEXTLENGTH, 0, 0);
    have = len > 0 ? static_cast<size_t>(len) : 0;
  }
  // An empty selection at the very end turns the replacement into an append; without it the text
  // would land wherever the user last clicked or selected.
  SendMessage(edit_, EM_SETSEL, static_cast<WPARAM>(have), static_cast<LPARAM>(have));
  SendMessage(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(add.c_str()));
  return true;
}

void NqDlgOutputWindow::Clear() {
  if (edit_ && IsWindow(edit_)) SetWindowText(edit_, "");
}

void NqDlgOutputWindow::Layout() {
  if (!hwnd_ || !edit_) return;
  RECT r{};
  GetClientRect(hwnd_, &r);
  int w = std::max(0, static_cast<int>(r.right - r.left));
  // The edit control fills the window except for margin_ pixels left free below it; a window lower
  // than the margin gives height 0.
  int h = std::max(0, static_cast<int>(r.bottom - r.top) - margin_);
  if (!MoveWindow(edit_, r.left, r.top, w, h, TRUE))
    traceText(kRouteDiagnostic, L"Edit control not resized.\n");
}

LRESULT NqDlgOutputWindow::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_SIZE:
      Layout();
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      // The edit control is a child and goes down with this window, so its handle is dropped too,
      // and Append, Clear and Layout then do nothing to it.
      edit_ = nullptr;
      return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

}  // namespace orvex
