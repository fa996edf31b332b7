/*
 * Keeps a list of rows and columns in a ListState hung on the window as a property, and answers
 * window and LVM_ messages from it in listProc. WM_NCCREATE makes the state and WM_NCDESTROY
 * deletes it. Painting, hit testing and the rectangle queries must agree on one geometry: header
 * height, row height, top row and horizontal scroll offset. Code that adds or removes rows or
 * moves the top row calls clampTop to bring scrolling back into range, then changed to ask for a
 * repaint. Mouse and key input alters row states and is reported through notify.
 */
#include "platform/ui/listview.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/dialog.h"
#include "platform/ui/keys.h"

namespace {

constexpr int kHeaderHeight = 20;
constexpr int kRowHeight = 18;

// One line of the list. The texts may be fewer than the columns, since the vector grows just when
// a further cell is set, so readers take a missing cell as empty text.
struct Row {
  std::vector<std::string> texts{std::string()};  // column 0 first
  LPARAM param = 0;
  // LVIS_ bits; setState and selectOnly keep the focus bit on one row at most.
  UINT state = 0;
  int image = -1;
  int indent = 0;
};

struct Column {
  std::string text;
  int fmt = LVCFMT_LEFT;
  int width = 0;
};

// All that one view remembers between messages. The window owns it through the property that
// stateOf looks up.
struct ListState {
  std::vector<Row> rows;
  std::vector<Column> columns;
  DWORD exStyle = 0;
  int top = 0;      // first row in view
  int scrollX = 0;  // pixels scrolled to the left
  // Off after WM_SETREDRAW with 0, which lets a caller add many rows without a repaint request for
  // each. Turning it on again invalidates the whole view.
  bool redraw = true;
  int rowHeight = kRowHeight;
  // Set once the parent has been asked for the row height; WM_SETFONT clears it so that the
  // question is asked again.
  bool measured = false;
  HIMAGELIST images[3] = {};
  HFONT font = nullptr;
  int pressed = -1;  // row pressed with the left button, may become a drag
  POINT pressAt{};
};

const char *stateKey() {
  // The static runs the atom registration once, and each later property lookup uses the same key.
  static const char *key = MAKEINTATOM(GlobalAddAtom("PlatListViewState"));
  return key;
}
ListState *stateOf(HWND h) { return static_cast<ListState *>(GetProp(h, stateKey())); }
DWORD styleOf(HWND h) { return static_cast<DWORD>(GetWindowLongPtr(h, GWL_STYLE)); }
bool valid(const ListState *s, int i) { return i >= 0 && i < static_cast<int>(s->rows.size()); }

void changed(HWND h, ListState *s) {
  if (s->redraw) InvalidateRect(h, nullptr, TRUE);
}

// Gives the row height, first asking the parent of an owner-drawn view through WM_MEASUREITEM.
int rowHeight(HWND h, ListState *s) {
  if (!s->measured && (styleOf(h) & LVS_OWNERDRAWFIXED)) {
    // Set before the message goes out, so a parent that queries the view while handling it gets
    // the current height and does not start a second measurement.
    s->measured = true;
    if (HWND parent = GetParent(h)) {
      MEASUREITEMSTRUCT mi{};
      mi.CtlType = ODT_LISTVIEW;
      mi.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      mi.itemHeight = kRowHeight;
      SendMessage(parent, WM_MEASUREITEM, mi.CtlID, reinterpret_cast<LPARAM>(&mi));
      // Heights from 1 to 999 are taken. Others leave the earlier height in place, and 0 must
      // never get in because pageRows and hitTest divide by it.
      if (mi.itemHeight > 0 && mi.itemHeight < 1000) s->rowHeight = static_cast<int>(mi.itemHeight);
    }
  }
  return s->rowHeight;
}

// Counts the whole rows that fit under the header: a client height of 200 with 18-pixel rows gives
// (200 - 20) / 18 = 10. The result is at least 1, even in a window too small for a row.
int pageRows(HWND h, ListState *s) {
  RECT r;
  GetClientRect(h, &r);
  return std::max(1, static_cast<int>(r.bottom - r.top - kHeaderHeight) / rowHeight(h, s));
}

int totalWidth(const ListState *s) {
  int w = 0;
  for (const Column &c : s->columns) w += c.width;
  return w;
}

// Brings the top row into range and makes the scroll bar match. Call it after the row count, the
// window size, the row height or top has changed.
void clampTop(HWND h, ListState *s) {
  int n = static_cast<int>(s->rows.size());
  // The last page stays filled: with 50 rows and 10 to a page, top ends at 40 at most. A list
  // shorter than a page, or an empty one, is held at 0.
  s->top = std::clamp(s->top, 0, std::max(0, n - pageRows(h, s)));
  SetScrollRange(h, SB_VERT, 0, std::max(0, n - pageRows(h, s)), FALSE);
  SetScrollPos(h, SB_VERT, s->top, FALSE);
  ShowScrollBar(h, SB_VERT, n > pageRows(h, s));
}

// Client coordinates of a row, not clipped to the view. With top 5 and 18-pixel rows, row 7 starts
// at 20 + 2 * 18 = 56; a row above top gets a y less than the header height.
RECT rowBounds(HWND h, ListState *s, int i) {
  int rh = rowHeight(h, s);
  int y = kHeaderHeight + (i - s->top) * rh;
  return RECT{-s->scrollX, y, -s->scrollX + totalWidth(s), y + rh};
}

// Adds up the widths of the columns before the cell to find its left edge. A column index past the
// last one gives a rectangle of zero width at the right end of the row.
RECT cellBounds(HWND h, ListState *s, int i, int sub) {
  RECT r = rowBounds(h, s, i);
  int x = r.left;
  for (int c = 0; c < sub && c < static_cast<int>(s->columns.size()); ++c) x += s->columns[c].width;
  int w = sub < static_cast<int>(s->columns.size()) ? s->columns[sub].width : 0;
  return RECT{x, r.top, x + w, r.bottom};
}

// Fills the common header and sends WM_NOTIFY to the parent, or to the window given. Callers pass
// the hdr member of a larger structure; since it comes first, the receiver can cast its address
// back to that structure. Without a target the result is 0.
LRESULT notify(HWND h, NMHDR &hdr, UINT code, HWND to = nullptr) {
  hdr.hwndFrom = h;
  hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
  hdr.code = code;
  HWND target = to ? to : GetParent(h);
  if (!target) return 0;
  return SendMessage(target, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

void copyText(const std::string &text, LVITEM *it) {
  if (!it->pszText || it->cchTextMax <= 0) return;
  // The size counts the closing zero: with cchTextMax 5, "abcdef" is stored as "abcd" and a zero.
  size_t n = std::min(text.size(), static_cast<size_t>(it->cchTextMax - 1));
  std::memcpy(it->pszText, text.data(), n);
  it->pszText[n] = '\0';
}

// Adds a row from the fields that mask names and returns the index it really got, or -1 for a null
// item or one that names a further column. Further cells are filled afterwards through setRow or
// LVM_SETITEMTEXT.
int insertRow(HWND h, ListState *s, const LVITEM *it) {
  if (!it || it->iSubItem != 0) return -1;
  Row row;
  if ((it->mask & LVIF_TEXT) && it->pszText) row.texts[0] = it->pszText;
  if (it->mask & LVIF_PARAM) row.param = it->lParam;
  // Just the bits named in stateMask are taken, so a state given with a zero mask has no effect.
  if (it->mask & LVIF_STATE) row.state = it->state & it->stateMask;
  if (it->mask & LVIF_IMAGE) row.image = it->iImage;
  if (it->mask & LVIF_INDENT) row.indent = it->iIndent;
  // An index past the end appends and a negative one inserts at the front.
  int at = std::clamp(it->iItem, 0, static_cast<int>(s->rows.size()));
  s->rows.insert(s->rows.begin() + at, std::move(row));
  clampTop(h, s);
  changed(h, s);
  return at;
}

BOOL getRow(ListState *s, LVITEM *it) {
  if (!it || !valid(s, it->iItem)) return FALSE;
  const Row &r = s->rows[static_cast<size_t>(it->iItem)];
  if (it->mask & LVIF_TEXT) {
    // A negative column is turned into an index just past the texts, so it reads as empty text
    // like any missing cell.
    size_t sub = it->iSubItem < 0 ? r.texts.size() : static_cast<size_t>(it->iSubItem);
    copyText(sub < r.texts.size() ? r.texts[sub] : std::string(), it);
  }
  if (it->mask & LVIF_PARAM) it->lParam = r.param;
  if (it->mask & LVIF_STATE) it->state = r.state & it->stateMask;
  if (it->mask & LVIF_IMAGE) it->iImage = r.image;
  if (it->mask & LVIF_INDENT) it->iIndent = r.indent;
  return TRUE;
}

// Changes the masked bits and leaves the others: state 3 with mask 2 and new state 0 becomes 1.
// The index must be valid, as it is not checked here.
void setState(ListState *s, int i, UINT state, UINT mask) {
  Row &r = s->rows[static_cast<size_t>(i)];
  // The focus belongs to one row, so it is taken from every row before this one receives it.
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
    for (Row &o : s->rows) o.state &= ~LVIS_FOCUSED;
  r.state = (r.state & ~mask) | (state & mask);
}

// Changes the fields named in mask. Text can go to any column, while value, state, image and
// indent belong to the whole row and are accepted only with column 0.
BOOL setRow(HWND h, ListState *s, const LVITEM *it) {
  if (!it || !valid(s, it->iItem) || it->iSubItem < 0) return FALSE;
  Row &r = s->rows[static_cast<size_t>(it->iItem)];
  if ((it->mask & LVIF_TEXT) && it->pszText) {
    size_t sub = static_cast<size_t>(it->iSubItem);
    // Cells skipped on the way become empty: setting column 3 of a row with one text makes four
    // texts.
    if (r.texts.size() <= sub) r.texts.resize(sub + 1);
    r.texts[sub] = it->pszText;
  }
  if (it->iSubItem == 0) {
    if (it->mask & LVIF_PARAM) r.param = it->lParam;
    if (it->mask & LVIF_STATE) setState(s, it->iItem, it->state, it->stateMask);
    if (it->mask & LVIF_IMAGE) r.image = it->iImage;
    if (it->mask & LVIF_INDENT) r.indent = it->iIndent;
  }
  changed(h, s);
  return TRUE;
}

// Finds the first row after start that has every state asked for, or -1. Since start itself is
// excluded, -1 searches from row 0, and passing each result back in walks through all matches.
int nextRow(ListState *s, int start, UINT flags) {
  for (int i = std::max(0, start + 1); i < static_cast<int>(s->rows.size()); ++i) {
    UINT st = s->rows[static_cast<size_t>(i)].state;
    if ((flags & LVNI_SELECTED) && !(st & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(st & LVIS_FOCUSED)) continue;
    if ((flags & LVNI_DROPHILITED) && !(st & LVIS_DROPHILITED)) continue;
    return i;
  }
  return -1;
}

// Finds the row under a point and fills in info. With sub set, any column counts and is reported;
// without it, a point beyond column 0 counts only under LVS_EX_FULLROWSELECT, and column 0 is
// reported.
int hitTest(HWND h, ListState *s, LVHITTESTINFO *info, bool sub) {
  if (!info) return -1;
  // The results are reset to a miss first, so every early return below leaves them consistent.
  info->iItem = -1;
  info->iSubItem = 0;
  info->flags = LVHT_NOWHERE;
  if (info->pt.y < kHeaderHeight) return -1;
  // With y 60 and 18-pixel rows, (60 - 20) / 18 = 2, the second row below top. The header test
  // above keeps the dividend from being negative.
  int i = s->top + (info->pt.y - kHeaderHeight) / rowHeight(h, s);
  if (i >= static_cast<int>(s->rows.size())) {
    info->flags = LVHT_BELOW;
    return -1;
  }
  int x = -s->scrollX;
  int column = -1;
  for (size_t c = 0; c < s->columns.size(); ++c) {
    if (info->pt.x >= x && info->pt.x < x + s->columns[c].width) {
      column = static_cast<int>(c);
      break;
    }
    x += s->columns[c].width;
  }
  // The point lies right of the last column, or there are no columns.
  if (column < 0) return -1;
  if (!sub && column != 0 && !(s->exStyle & LVS_EX_FULLROWSELECT)) return -1;
  info->iItem = i;
  info->iSubItem = sub ? column : 0;
  info->flags = LVHT_ONITEMLABEL;
  return i;
}

// Scrolls by the least amount that shows the row. With 10 rows to a page and top 0, row 25 moves
// top to 25 - 10 + 1 = 16, which makes it the last full row.
void ensureVisible(HWND h, ListState *s, int i) {
  int page = pageRows(h, s);
  if (i < s->top)
    s->top = i;
  else if (i >= s->top + page)
    s->top = i - page + 1;
  clampTop(h, s);
  changed(h, s);
}

// Draws the header band, then the visible rows, either through the parent or from the stored
// texts.
void paint(HWND h, ListState *s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(h, &ps);
  if (!dc) return;
  RECT client;
  GetClientRect(h, &client);
  HGDIOBJ oldFont = SelectObject(dc, s->font ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  // Header band.
  RECT band{client.left, 0, client.right, kHeaderHeight};
  FillRect(dc, &band, GetSysColorBrush(COLOR_BTNFACE));
  // The header moves sideways with the rows, as both start from the same scroll offset.
  int x = -s->scrollX;
  for (const Column &c : s->columns) {
    RECT cell{x, 0, x + c.width, kHeaderHeight};
    DrawEdge(dc, &cell, EDGE_RAISED, BF_RECT);
    RECT text{cell.left + 4, cell.top, cell.right - 4, cell.bottom};
    UINT align = c.fmt == LVCFMT_RIGHT ? DT_RIGHT : c.fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    DrawText(dc, c.text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
    x += c.width;
  }
  bool owner = styleOf(h) & LVS_OWNERDRAWFIXED;
  HWND parent = GetParent(h);
  // One row more than fits whole, so that a row cut off by the lower edge is drawn too.
  int page = pageRows(h, s) + 1;
  for (int i = s->top; i < static_cast<int>(s->rows.size()) && i < s->top + page; ++i) {
    const Row &row = s->rows[static_cast<size_t>(i)];
    RECT r = rowBounds(h, s, i);
    // The parent draws into the same device context and finds the row's data through itemData, the
    // value stored with the row. A view without a parent draws its texts itself.
    if (owner && parent) {
      DRAWITEMSTRUCT di{};
      di.CtlType = ODT_LISTVIEW;
      di.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
      di.itemID = static_cast<UINT>(i);
      di.itemAction = ODA_DRAWENTIRE;
      di.itemState = (row.state & LVIS_SELECTED) ? ODS_SELECTED : 0;
      if (row.state & LVIS_FOCUSED) di.itemState |= ODS_FOCUS;
      di.hwndItem = h;
      di.hDC = dc;
      di.rcItem = r;
      di.itemData = static_cast<ULONG_PTR>(row.param);
      SendMessage(parent, WM_DRAWITEM, di.CtlID, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    bool selected = row.state & LVIS_SELECTED;
    if (selected) FillRect(dc, &r, GetSysColorBrush(COLOR_HIGHLIGHT));
    SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    for (size_t c = 0; c < s->columns.size(); ++c) {
      RECT cell = cellBounds(h, s, i, static_cast<int>(c));
      RECT text{cell.left + 4, cell.top, cell.right - 4, cell.bottom};
      // The const reference keeps the temporary string alive for the DrawText call when the row
      // has no text for this column.
      const std::string &t = c < row.texts.size() ? row.texts[c] : std::string();
      UINT align = s->columns[c].fmt == LVCFMT_RIGHT ? DT_RIGHT : DT_LEFT;
      DrawText(dc, t.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
    }
  }
  // The earlier font goes back before EndPaint gives up the device context.
  SelectObject(dc, oldFont);
  EndPaint(h, &ps);
}

// Makes one row both selected and focused and clears both bits on the rest. An index out of range
// just clears them.
void selectOnly(HWND h, ListState *s, int i) {
  for (Row &r : s->rows) r.state &= ~(LVIS_SELECTED | LVIS_FOCUSED);
  if (valid(s, i)) s->rows[static_cast<size_t>(i)].state |= LVIS_SELECTED | LVIS_FOCUSED;
  changed(h, s);
}

LRESULT listProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  ListState *s = stateOf(h);
  // Messages can arrive before WM_NCCREATE has made the state or after WM_NCDESTROY has removed
  // it. The cases below use s without a check and rely on this line.
  if (!s && msg != WM_NCCREATE && msg != WM_CREATE) return DefWindowProc(h, msg, wParam, lParam);
  switch (msg) {
    case WM_NCCREATE:
      SetProp(h, stateKey(), new ListState);
      return TRUE;
    case WM_NCDESTROY:
      delete s;
      RemoveProp(h, stateKey());
      return 0;
    case WM_SIZE:
      clampTop(h, s);
      return 0;
    case WM_SETFONT:
      // A new font: owner-drawn rows are measured again by the parent.
      s->font = reinterpret_cast<HFONT>(wParam);
      s->measured = false;
      clampTop(h, s);
      if (lParam) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SETREDRAW:
      s->redraw = wParam != 0;
      if (s->redraw) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_PAINT:
      paint(h, s);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(h);
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      // Header clicks end here: they are reported by column and leave selection and focus state of
      // the rows alone.
      if (pt.y < kHeaderHeight) {
        int x = -s->scrollX;
        for (size_t c = 0; c < s->columns.size(); ++c) {
          if (pt.x >= x && pt.x < x + s->columns[c].width) {
            NMHEADER nh{};
            nh.iItem = static_cast<int>(c);
            // The header's notices reach the view's own window (and whoever subclassed it).
            notify(h, nh.hdr, HDN_ITEMCLICK, h);
            break;
          }
          x += s->columns[c].width;
        }
        return 0;
      }
      LVHITTESTINFO info{};
      info.pt = pt;
      // Asks for the column as well, so a click on any cell of a row counts, with or without
      // LVS_EX_FULLROWSELECT.
      int i = hitTest(h, s, &info, true);
      // A double click is reported even when it misses the rows, with iItem -1. It returns before
      // the press is recorded, so it cannot begin a drag.
      if (msg == WM_LBUTTONDBLCLK) {
        NMITEMACTIVATE na{};
        na.iItem = i;
        na.iSubItem = info.iSubItem;
        na.ptAction = pt;
        notify(h, na.hdr, NM_DBLCLK);
        return 0;
      }
      if (i < 0) return 0;
      // Ctrl toggles the row and keeps the others. A plain press on an unselected row selects it
      // alone, while one on a selected row changes nothing yet, so that several selected rows can
      // be dragged together; WM_LBUTTONUP settles that case.
      if (wParam & MK_CONTROL) {
        // The XOR flips the selection bit, and the mask limits the change to selection and focus.
        setState(s, i, (s->rows[static_cast<size_t>(i)].state ^ LVIS_SELECTED) | LVIS_FOCUSED,
                 LVIS_SELECTED | LVIS_FOCUSED);
        changed(h, s);
      } else if (!(s->rows[static_cast<size_t>(i)].state & LVIS_SELECTED)) {
        selectOnly(h, s, i);
      }
      s->pressed = i;
      s->pressAt = pt;
      // With the capture, moves and the button release reach the view even when the pointer leaves
      // it.
      SetCapture(h);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (s->pressed < 0 || !(wParam & MK_LBUTTON)) return 0;
      // The casts to SHORT keep the sign: a captured pointer left of the view gives a negative x,
      // which would otherwise read as a large positive one.
      POINT pt{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
      // Small movements are still a click. The drag starts once either distance reaches the
      // system's drag size.
      if (std::abs(pt.x - s->pressAt.x) < GetSystemMetrics(SM_CXDRAG) &&
          std::abs(pt.y - s->pressAt.y) < GetSystemMetrics(SM_CYDRAG))
        return 0;
      int i = s->pressed;
      // Cleared before the notice, so one press gives one LVN_BEGINDRAG and the later button
      // release does not alter the selection. The capture is given up first as well, which leaves
      // the parent free to take it for the drag.
      s->pressed = -1;
      if (plat::captureWindow() == h) ReleaseCapture();
      NMLISTVIEW nl{};
      nl.iItem = i;
      // The point reported is where the button went down, not where the drag was recognised.
      nl.ptAction = s->pressAt;
      nl.lParam = valid(s, i) ? s->rows[static_cast<size_t>(i)].param : 0;
      notify(h, nl.hdr, LVN_BEGINDRAG);
      return 0;
    }
    case WM_LBUTTONUP: {
      int i = s->pressed;
      s->pressed = -1;
      if (plat::captureWindow() == h) ReleaseCapture();
      // A press on a selected row that did not become a drag selects that row alone.
      if (valid(s, i) && !(wParam & MK_CONTROL)) selectOnly(h, s, i);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN nk{};
      nk.wVKey = static_cast<WORD>(wParam);
      notify(h, nk.hdr, LVN_KEYDOWN);
      // The parent may destroy the view while handling the key notice, which deletes the state, so
      // s must not be touched before this check.
      if (!IsWindow(h)) return 0;
      // Without a focused row this is -1, and both Down and Up then lead to row 0.
      int cur = nextRow(s, -1, LVNI_FOCUSED);
      int n = static_cast<int>(s->rows.size());
      int to = -1;
      if (wParam == VK_DOWN) to = std::min(n - 1, cur + 1);
      if (wParam == VK_UP) to = std::max(0, cur - 1);
      if (wParam == VK_HOME) to = 0;
      if (wParam == VK_END) to = n - 1;
      // An empty list stops here: Down and End give -1, while Up and Home give 0 and need the test
      // of n.
      if (to >= 0 && n > 0) {
        selectOnly(h, s, to);
        ensureVisible(h, s, to);
      }
      return 0;
    }
    case WM_VSCROLL:
    case WM_MOUSEWHEEL: {
      int delta = 0;
      if (msg == WM_MOUSEWHEEL)
        delta = -static_cast<SHORT>(HIWORD(wParam)) / WHEEL_DELTA * 3;
      else if (LOWORD(wParam) == SB_LINEDOWN)
        delta = 1;
      else if (LOWORD(wParam) == SB_LINEUP)
        delta = -1;
      // The sum may leave the valid range for a moment; clampTop corrects it and moves the scroll
      // bar.
      s->top += delta;
      clampTop(h, s);
      changed(h, s);
      return 0;
    }
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(s->rows.size());
    case LVM_INSERTITEM: return insertRow(h, s, reinterpret_cast<const LVITEM *>(lParam));
    case LVM_GETITEM: return getRow(s, reinterpret_cast<LVITEM *>(lParam));
    case LVM_SETITEM: return setRow(h, s, reinterpret_cast<const LVITEM *>(lParam));
    case LVM_DELETEITEM: {
      int i = static_cast<int>(wParam);
      if (!valid(s, i)) return FALSE;
      s->rows.erase(s->rows.begin() + i);
      if (s->pressed == i) s->pressed = -1;
      clampTop(h, s);
      changed(h, s);
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      s->rows.clear();
      s->pressed = -1;
      s->top = 0;
      clampTop(h, s);
      changed(h, s);
      return TRUE;
    case LVM_GETNEXTITEM: return nextRow(s, static_cast<int>(wParam), static_cast<UINT>(lParam));
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(s->rows.begin(), s->rows.end(), [](const Row &r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_SETITEMSTATE: {
      auto *it = reinterpret_cast<const LVITEM *>(lParam);
      if (!it) return FALSE;
      int i = static_cast<int>(wParam);
      // Index -1 addresses every row. If the change sets the focus, the last row ends up with it,
      // as each setState call takes it from the others.
      if (i == -1) {
        for (int k = 0; k < static_cast<int>(s->rows.size()); ++k) setState(s, k, it->state, it->stateMask);
      } else if (valid(s, i)) {
        setState(s, i, it->state, it->stateMask);
      } else {
        return FALSE;
      }
      changed(h, s);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      int i = static_cast<int>(wParam);
      // Here lParam is the mask of state bits wanted.
      return valid(s, i) ? static_cast<LRESULT>(s->rows[static_cast<size_t>(i)].state & lParam) : 0;
    }
    case LVM_GETITEMTEXT: {
      auto *it = reinterpret_cast<LVITEM *>(lParam);
      int i = static_cast<int>(wParam);
      if (!it || !valid(s, i) || it->iSubItem < 0) return 0;
      const Row &r = s->rows[static_cast<size_t>(i)];
      size_t sub = static_cast<size_t>(it->iSubItem);
      copyText(sub < r.texts.size() ? r.texts[sub] : std::string(), it);
      return it->pszText ? static_cast<LRESULT>(std::strlen(it->pszText)) : 0;
    }
    case LVM_SETITEMTEXT: {
      auto *it = reinterpret_cast<const LVITEM *>(lParam);
      int i = static_cast<int>(wParam);
      if (!it || !valid(s, i) || it->iSubItem < 0 || !it->pszText) return FALSE;
      Row &r = s->rows[static_cast<size_t>(i)];
      size_t sub = static_cast<size_t>(it->iSubItem);
      if (r.texts.size() <= sub) r.texts.resize(sub + 1);
      r.texts[sub] = it->pszText;
      changed(h, s);
      return TRUE;
    }
    case LVM_INSERTCOLUMN: {
      auto *c = reinterpret_cast<const LVCOLUMN *>(lParam);
      if (!c) return -1;
      Column col;
      if ((c->mask & LVCF_TEXT) && c->pszText) col.text = c->pszText;
      // Keeps the alignment bits alone, so the comparisons with the LVCFMT_ values in paint work
      // when a caller sets further flags.
      if (c->mask & LVCF_FMT) col.fmt = c->fmt & 3;
      // Widths never fall below zero, so column edges run from left to right, as the hit test and
      // the cell positions expect.
      if (c->mask & LVCF_WIDTH) col.width = std::max(0, c->cx);
      int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s->columns.size()));
      s->columns.insert(s->columns.begin() + at, std::move(col));
      changed(h, s);
      return at;
    }
    case LVM_GETCOLUMN: {
      auto *c = reinterpret_cast<LVCOLUMN *>(lParam);
      size_t i = static_cast<size_t>(wParam);
      if (!c || i >= s->columns.size()) return FALSE;
      if (c->mask & LVCF_FMT) c->fmt = s->columns[i].fmt;
      if (c->mask & LVCF_WIDTH) c->cx = s->columns[i].width;
      if ((c->mask & LVCF_TEXT) && c->pszText && c->cchTextMax > 0) {
        size_t n = std::min(s->columns[i].text.size(), static_cast<size_t>(c->cchTextMax - 1));
        std::memcpy(c->pszText, s->columns[i].text.data(), n);
        c->pszText[n] = '\0';
      }
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: {
      size_t i = static_cast<size_t>(wParam);
      return i < s->columns.size() ? s->columns[i].width : 0;
    }
    // Columns are shown in the order they are stored, so the answer is 0, 1, 2 and so on, up to
    // the number of entries given in wParam.
    case LVM_GETCOLUMNORDERARRAY: {
      auto *order = reinterpret_cast<int *>(lParam);
      if (!order) return FALSE;
      for (size_t i = 0; i < s->columns.size() && i < wParam; ++i) order[i] = static_cast<int>(i);
      return TRUE;
    }
    // There is no separate header window; paint draws the band in the view itself.
    case LVM_GETHEADER: return 0;
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      DWORD old = s->exStyle;
      // A zero mask means all bits, so the new style replaces the old one whole. Otherwise only
      // the masked bits change. The earlier style is returned either way.
      DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      s->exStyle = (s->exStyle & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return old;
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return s->exStyle;
    case LVM_GETTOPINDEX: return s->top;
    case LVM_GETCOUNTPERPAGE: return pageRows(h, s);
    case LVM_ENSUREVISIBLE: {
      int i = static_cast<int>(wParam);
      if (!valid(s, i)) return FALSE;
      ensureVisible(h, s, i);
      return TRUE;
    }
    // Scrolls by pixels sideways and by whole rows up or down.
    case LVM_SCROLL: {
      // The cast through intptr_t brings back the sign of a negative dx, which travels in the
      // unsigned wParam.
      int dx = static_cast<int>(static_cast<intptr_t>(wParam)), dy = static_cast<int>(lParam);
      RECT client;
      GetClientRect(h, &client);
      // Sideways scrolling stops when the last column reaches the right edge; columns narrower
      // than the view do not scroll.
      int maxX = std::max(0, totalWidth(s) - static_cast<int>(client.right - client.left));
      s->scrollX = std::clamp(s->scrollX + dx, 0, maxX);
      int rh = rowHeight(h, s);
      // Rounds away from zero, so the smallest nonzero dy still moves a row. With 18-pixel rows,
      // 20 gives 37 / 18 = 2 rows and -20 gives -2.
      s->top += dy >= 0 ? (dy + rh - 1) / rh : -((-dy + rh - 1) / rh);
      clampTop(h, s);
      changed(h, s);
      return TRUE;
    }
    case LVM_GETITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(lParam);
      int i = static_cast<int>(wParam);
      if (!r || !valid(s, i)) return FALSE;
      // The rectangle carries the request in its left field, which has to be read before the
      // result overwrites it.
      int code = r->left;
      RECT b = rowBounds(h, s, i);
      if (code == LVIR_LABEL) b = cellBounds(h, s, i, 0);
      *r = b;
      return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
      auto *r = reinterpret_cast<RECT *>(lParam);
      int i = static_cast<int>(wParam);
      if (!r || !valid(s, i) || r->top < 0 || r->top >= static_cast<int>(s->columns.size())) return FALSE;
      // On input top holds the column and left the LVIR_ code. Column 0 with LVIR_BOUNDS means the
      // whole row; other requests get the single cell.
      int sub = r->top;
      *r = sub == 0 && r->left == LVIR_BOUNDS ? rowBounds(h, s, i) : cellBounds(h, s, i, sub);
      return TRUE;
    }
    case LVM_HITTEST: return hitTest(h, s, reinterpret_cast<LVHITTESTINFO *>(lParam), false);
    case LVM_SUBITEMHITTEST: return hitTest(h, s, reinterpret_cast<LVHITTESTINFO *>(lParam), true);
    case LVM_SETIMAGELIST: {
      size_t kind = static_cast<size_t>(wParam);
      if (kind > 2) return 0;
      HIMAGELIST old = s->images[kind];
      // Only the handle is kept, and WM_NCDESTROY does not destroy the list. The earlier handle
      // goes back to the caller.
      s->images[kind] = reinterpret_cast<HIMAGELIST>(lParam);
      changed(h, s);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST: {
      size_t kind = static_cast<size_t>(wParam);
      return kind > 2 ? 0 : reinterpret_cast<LRESULT>(s->images[kind]);
    }
    default: return DefWindowProc(h, msg, wParam, lParam);
  }
}

}  // namespace

int plat::listViewHeaderHeight() { return kHeaderHeight; }

// Registers the window class; it has to run before a view is created by class name.
void plat::registerListView() {
  WNDCLASSEX wc{};
  wc.cbSize = sizeof wc;
  // CS_DBLCLKS is what makes the system send WM_LBUTTONDBLCLK, which NM_DBLCLK depends on.
  wc.style = CS_DBLCLKS | CS_GLOBALCLASS;
  wc.lpfnWndProc = listProc;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.lpszClassName = WC_LISTVIEW;
  wc.background = GetSysColor(COLOR_WINDOW);
  RegisterClassEx(&wc);
}
