// Lists of the product character set: the drop-down list and the list box of every code with its
// glyph (zelWCSCombo, zelWCSList), and the code-page editor (zelCPEdit), which edits a mapping
// between the 256 byte values and product codes in place.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "platform/ui/keys.h"
#include "util/strhelp.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"
#include "winio/listhelp.h"

namespace winio {

// ---- kernels ----

std::vector<std::string> wcsListItems(bool keyin) {
  std::vector<std::string> items;
  // Without keyin the list holds the 608 codes from 512 to 1119; with it, the codes from 1 to 511
  // come first.
  for (int n = keyin ? 1 : 512; n <= 1119; ++n) items.push_back("<" + std::to_string(n) + ">");
  return items;
}

// Each row reads "left=right", with the side that the user edits on the right. In product-code
// mode row 577 is "577=65"; in byte mode row 65 is "65=577".
std::vector<std::string> codePageItems(bool wcsMode) {
  std::vector<std::string> items;
  char buf[32];
  if (wcsMode)
    for (int n = 512; n <= 1119; ++n) {
      snprintf(buf, sizeof buf, "%d=%d", n, n % 256);
      items.push_back(buf);
    }
  else
    for (int b = 0; b <= 255; ++b) {
      snprintf(buf, sizeof buf, "%d=%d", b, b + 512);
      items.push_back(buf);
    }
  return items;
}

// Without an "=" it returns false and leaves both outputs untouched. A side that does not start
// with a number reads as 0.
bool codePageSides(const std::string &item, int *left, int *right) {
  size_t eq = item.find('=');
  if (eq == std::string::npos) return false;
  *left = atoi(item.substr(0, eq).c_str());
  *right = atoi(item.c_str() + eq + 1);
  return true;
}

// Keeps the left side and replaces the rest: "65=577" with "578" gives "65=578". An item without
// "=" is kept whole and gets the new side appended.
std::string codePageWith(const std::string &item, const std::string &right) {
  size_t eq = item.find('=');
  return item.substr(0, eq) + "=" + right;
}

namespace {

constexpr const char *k16to8 = "WCS_16TO8";

std::string textOfItem(HWND h, bool combo, int i) {
  UINT len = combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, get = combo ? CB_GETLBTEXT : LB_GETTEXT;
  return listItemText(h, len, get, i);
}

// ---- zelWCSCombo / zelWCSList ----

struct WcsData {
  int marked;
  int sixteenToEight;
  int keyin;
  int isList;
  ScriptTexts texts;
};

// Empties the list before filling it, which also drops the selection; a caller that wants it kept
// must save the text first and pass it to selectText afterwards.
void fillWcs(HWND h, const WcsData &d) {
  bool combo = !d.isList;
  callSystemClass(h, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  for (const std::string &item : wcsListItems(d.keyin != 0))
    callSystemClass(h, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
}

void selectText(HWND h, const WcsData &d, const std::string &text) {
  if (text.empty()) return;
  // The search matches the start of an item and begins at the top because of the -1. The closing
  // bracket makes the match exact: "<51>" cannot select "<512>".
  LRESULT i = callSystemClass(h, d.isList ? LB_SELECTSTRING : CB_SELECTSTRING, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(text.c_str()));
  if (d.isList && i >= 0) callSystemClass(h, LB_SETTOPINDEX, static_cast<WPARAM>(i), 0);
}

// The window text: a drop-down list shows its selected item as its text.
std::string shownText(HWND h, const WcsData &d) {
  LRESULT sel = callSystemClass(h, d.isList ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
  // With a selection the item's own text is the answer; the window text below serves only when
  // nothing is selected.
  if (sel >= 0) return textOfItem(h, !d.isList, static_cast<int>(sel));
  char text[64] = "";
  GetWindowText(h, text, sizeof text);
  return text;
}

void drawWcsItem(HWND h, const DRAWITEMSTRUCT &di, bool list) {
  // An item number of -1 means that there is no row to draw, as with an empty list that has the
  // focus.
  if (static_cast<int>(di.itemID) < 0) return;
  bool selected = di.itemState & ODS_SELECTED;
  RECT r = di.rcItem;
  FillRect(di.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(di.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(di.hDC, TRANSPARENT);
  // The property chooses the column order. With it the number starts at 10, the line is at 40 and
  // the glyph at 50; without it the glyph starts at 10, the line is at 45 and the number at 55.
  bool numberFirst = GetProp(di.hwndItem, k16to8) != nullptr;
  HPEN grey = CreatePen(PS_SOLID, 1, RGB(0xC0, 0xC0, 0xC0));
  HGDIOBJ oldPen = SelectObject(di.hDC, grey);
  int lineX = r.left + (numberFirst ? 40 : 45);
  MoveToEx(di.hDC, lineX, r.top, nullptr);
  LineTo(di.hDC, lineX, r.bottom);
  if (list) {
    MoveToEx(di.hDC, r.left, r.bottom - 1, nullptr);
    LineTo(di.hDC, r.right, r.bottom - 1);
  }
  // The pen must be out of the DC before it can be deleted.
  SelectObject(di.hDC, oldPen);
  DeleteObject(grey);
  std::string item = textOfItem(di.hwndItem, di.CtlType == ODT_COMBOBOX, static_cast<int>(di.itemID));
  // The window named in the draw request may give no text, so the control itself is asked for the
  // same row.
  if (item.empty()) item = textOfItem(h, !list, static_cast<int>(di.itemID));
  // The number starts after the "<", so "<577>" is read from its first digit. An item of one
  // character or less counts as 0.
  int n = item.size() > 1 ? _zelatoi(item.c_str() + 1, "LBDrawText", __LINE__) : 0;
  std::string number = std::to_string(n);
  HFONT font = CreateDefaultFont(di.hDC);
  HGDIOBJ oldFont = font ? SelectObject(di.hDC, font) : nullptr;
  RECT numberRect{r.left + (numberFirst ? 10 : 55), r.top, r.right, r.bottom};
  DrawText(di.hDC, number.c_str(), -1, &numberRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  POINT at{r.left + (numberFirst ? 50 : 10), r.top};
  // The item is itself an escaped code, so "<577>" can go unchanged to DrawWCSText, which draws
  // its glyph.
  DrawWCSText(di.hDC, &at, 0, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, item.c_str());
  if (oldFont) SelectObject(di.hDC, oldFont);
  if (font) DeleteObject(font);
}

// Serves both window classes, with list telling them apart. The window data exists only once
// WM_CREATE has allocated it, so cases that use it later test d first.
LRESULT wcsProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam, bool list) {
  auto *d = static_cast<WcsData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE: {
      DWORD add = list ? (WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS)
                       : (WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
      DWORD style = styleOf(h);
      // The low two bits hold the combo box type; they are replaced so that every such control is
      // a drop-down list, whatever type was asked for.
      if (!list) style &= ~0x3u;
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(style | add));
      break;
    }
    case WM_CREATE: {
      // The system class must have created the control first, because fillWcs below sends it list
      // messages.
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<WcsData *>(AllocWinData(h, sizeof(WcsData), nullptr));
      if (!d) return -1;
      d->isList = list ? 1 : 0;
      if (styleOf(h) & 0x8000) {
        // drawWcsItem looks for this mark on the window that it draws for; only its presence
        // counts, not its value.
        SetProp(h, k16to8, reinterpret_cast<HANDLE>(1));
        d->sixteenToEight = 1;
      }
      // Owner-draw messages go to a control's parent, while the drawing and measuring code is in
      // this procedure. Without reflection the rows could not be drawn here, so creation fails.
      if (!EnableReflect(h)) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      fillWcs(h, *d);
      // The window name given at creation chooses the first selection, for example "<577>".
      selectText(h, *d, cs && cs->lpszName ? cs->lpszName : "");
      return r;
    }
    case WM_CTLCOLORLISTBOX:
      // For a combo box, lParam is the window of its drop-down list. That window gets the same
      // mark as the control, so that its rows use the same column order; marked keeps this to the
      // first such message.
      if (d && !d->marked && !list) {
        d->marked = 1;
        if (d->sixteenToEight && lParam) SetProp(reinterpret_cast<HWND>(lParam), k16to8, reinterpret_cast<HANDLE>(1));
      }
      break;
    case WM_DRAWITEM: drawWcsItem(h, *reinterpret_cast<DRAWITEMSTRUCT *>(lParam), list); return TRUE;
    case WM_MEASUREITEM: reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)->itemHeight = static_cast<UINT>(defaultFontHeight(h)); return TRUE;
    case WM_DELETEITEM: return TRUE;
    case WM_LBUTTONDBLCLK:
      if (list) {
        // When the parent is a code-page editor, this message makes it accept the code and destroy
        // this list. Nothing after the call may therefore touch the window or its data.
        if (HWND parent = GetParent(h)) SendMessage(parent, WM_USER + 3, 0, 0);
        return 0;
      }
      break;
    case WM_USER + 0: return d ? d->keyin : 0;
    case WM_USER + 1:
      // Asking for the mode already in use changes nothing, so the list keeps its selection and
      // scroll position.
      if (d && d->keyin != (wParam ? 1 : 0)) {
        d->keyin = wParam ? 1 : 0;
        // The text is read before fillWcs empties the list. A code that the new list lacks, such
        // as "<65>" after keyin is switched off, leaves nothing selected.
        std::string text = shownText(h, *d);
        fillWcs(h, *d);
        InvalidateRect(h, nullptr, TRUE);
        selectText(h, *d, text);
      }
      return 1;
    case WM_NCDESTROY:
      DisableReflect(h);
      RemoveProp(h, k16to8);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

}  // namespace

LRESULT WCSComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) { return wcsProc(h, msg, wParam, lParam, false); }
LRESULT WCSListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) { return wcsProc(h, msg, wParam, lParam, true); }

namespace {

// ---- zelCPEdit ----

struct CPData {
  // Becomes 1 when acceptCode rewrites a row; WM_USER + 5 returns it.
  int changed;
  // Distances in pixels from a row's left edge to the lines before the glyph and value columns;
  // the editors are placed by them too.
  int glyphX, valueX;
  int editing;
  int reserved[2];
  ScriptTexts texts;
  // The open cell editor, or null when none is open; at most one exists at a time.
  HWND editor;
  // Owned by the window and shared by all row drawing; deleted at WM_NCDESTROY.
  HFONT font;
};

// The style bit decides which side is the key: with it set, rows go from product code to byte,
// otherwise from byte to product code.
bool wcsMode(HWND h) { return (styleOf(h) & 0x8000) != 0; }

// Writes the editor's value into the selected row and closes the editor. An editor without a
// value, such as an empty edit field, closes and leaves the row as it was.
void acceptCode(HWND h, CPData &d) {
  if (!d.editor) return;
  HWND ed = d.editor;
  // Cleared before the window is destroyed, so that a nested call caused by its closing finds no
  // editor and returns.
  d.editor = nullptr;
  int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
  std::string right;
  char cls[32] = "";
  GetClassName(ed, cls, sizeof cls);
  // The editor's class tells which kind was opened: a list of codes in byte mode, an edit field in
  // product-code mode.
  if (strcmp(cls, "zelWCSList") == 0) {
    LRESULT i = SendMessage(ed, LB_GETCURSEL, 0, 0);
    if (i >= 0) {
      char item[32] = "";
      SendMessage(ed, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
      // Skips the "<", and atoi stops at the ">", so "<578>" becomes "578".
      right = std::to_string(atoi(item + 1));
    }
  } else {
    char text[256] = "";
    GetWindowText(ed, text, sizeof text);
    right = text;
  }
  if (sel >= 0 && !right.empty()) {
    std::string fresh = codePageWith(textOfItem(h, false, sel), right);
    // A list box has no message that replaces an item's text, so the row is deleted and inserted
    // again at the same index. Deleting drops the selection, which is then set again.
    callSystemClass(h, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
    callSystemClass(h, LB_INSERTSTRING, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(fresh.c_str()));
    callSystemClass(h, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    d.changed = 1;
  }
  UnhookWindowProc(ed);
  DestroyWindow(ed);
  InvalidateRect(h, nullptr, TRUE);
}

// Opens an editor for the right side of the selected row. It does nothing when one is already
// open, when no row is selected or when the row has no "=".
void openCodeEditor(HWND h, CPData &d) {
  if (d.editor) return;
  int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
  if (sel < 0) return;
  int left = 0, right = 0;
  if (!codePageSides(textOfItem(h, false, sel), &left, &right)) return;
  RECT item{}, c;
  GetClientRect(h, &c);
  if (wcsMode(h)) {
    callSystemClass(h, LB_GETITEMRECT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&item));
    // The edit field covers the value column from just right of its line to the window's edge, and
    // is at least one pixel in each direction.
    d.editor = CreateWindow("EDIT", std::to_string(right).c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_NUMBER,
                            d.valueX + 10, item.top, std::max<int>(c.right - d.valueX - 10, 1),
                            std::max<int>(item.bottom - item.top, 1), h, nullptr);
    if (!d.editor) return;
    // The whole old value is selected, so that typing replaces it.
    SendMessage(d.editor, EM_SETSEL, 0, -1);
    HookWindowProc(d.editor, cellEditorProc);
    SetFocus(d.editor);
    return;
  }
  // Byte mode: the list of codes opens over the rows below, at the row's current code.
  callSystemClass(h, LB_SETTOPINDEX, static_cast<WPARAM>(std::max(sel - 1, 0)), 0);
  // The rectangle is read after the scrolling, which moves the row. With the previous row at the
  // top, most of the window is free for the list.
  callSystemClass(h, LB_GETITEMRECT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&item));
  // zelWCSList selects the item that matches its window name, so this text makes it open at the
  // current code.
  std::string code = "<" + std::to_string(right) + ">";
  int top = std::max<int>(item.top - 2, 0);
  d.editor = CreateWindow("zelWCSList", code.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER, d.glyphX, top,
                          std::max<int>(c.right - d.glyphX, 1), std::max<int>(c.bottom - top, 1), h, nullptr);
  if (!d.editor) return;
  HookWindowProc(d.editor, cellEditorProc);
  SetFocus(d.editor);
}

void drawCodeItem(HWND h, const DRAWITEMSTRUCT &di, const CPData &d) {
  if (static_cast<int>(di.itemID) < 0) return;
  bool selected = di.itemState & ODS_SELECTED;
  RECT r = di.rcItem;
  FillRect(di.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(di.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(di.hDC, TRANSPARENT);
  HPEN grey = CreatePen(PS_SOLID, 1, RGB(0xC0, 0xC0, 0xC0));
  HGDIOBJ oldPen = SelectObject(di.hDC, grey);
  MoveToEx(di.hDC, r.left, r.bottom - 1, nullptr);
  LineTo(di.hDC, r.right, r.bottom - 1);
  // The first two lines, two pixels apart, form a double line between the key and the glyph.
  for (int x : {d.glyphX, d.glyphX + 2, d.valueX}) {
    MoveToEx(di.hDC, r.left + x, r.top, nullptr);
    LineTo(di.hDC, r.left + x, r.bottom);
  }
  SelectObject(di.hDC, oldPen);
  DeleteObject(grey);
  int a = 0, b = 0;
  // A row without "=" gets only its background and lines.
  if (!codePageSides(textOfItem(h, false, static_cast<int>(di.itemID)), &a, &b)) return;
  bool wcs = wcsMode(h);
  HGDIOBJ oldFont = d.font ? SelectObject(di.hDC, d.font) : nullptr;
  // The glyph comes from whichever side holds the product code: both "577=65" in product-code mode
  // and "65=577" in byte mode give "<577>".
  std::string left = std::to_string(a), right = std::to_string(b), glyph = "<" + std::to_string(wcs ? a : b) + ">";
  RECT lr{r.left + 10, r.top, r.left + d.glyphX, r.bottom}, rr{r.left + d.valueX + (wcs ? 12 : 10), r.top, r.right, r.bottom};
  DrawText(di.hDC, left.c_str(), -1, &lr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  POINT at{r.left + d.glyphX + (wcs ? 10 : 12), r.top};
  DrawWCSText(di.hDC, &at, 0, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, glyph.c_str());
  DrawText(di.hDC, right.c_str(), -1, &rr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  if (oldFont) SelectObject(di.hDC, oldFont);
}

}  // namespace

LRESULT CPEditProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<CPData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      // Sorting is turned off because row order is the order of the mapping and acceptCode puts a
      // row back by its index. WS_CLIPCHILDREN keeps the rows from painting over an open editor.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((styleOf(h) & ~static_cast<DWORD>(LBS_SORT)) | LBS_OWNERDRAWFIXED |
                                                           LBS_HASSTRINGS | WS_CLIPCHILDREN));
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<CPData *>(AllocWinData(h, sizeof(CPData), nullptr));
      if (!d) return -1;
      // The columns are laid out once, at creation, and are ten pixels further right when the key
      // is a product code of up to four digits.
      bool wcs = wcsMode(h);
      d->glyphX = wcs ? 40 : 30;
      d->valueX = wcs ? 70 : 60;
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      ReleaseDC(h, dc);
      if (!EnableReflect(h)) return -1;
      for (const std::string &item : codePageItems(wcs))
        callSystemClass(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
      return r;
    }
    // Asks a dialog to leave all keys to this control, so that the keys that open an editor arrive
    // here.
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
    case WM_CHAR:
      if (d && opensCellEditor(msg, wParam)) {
        openCodeEditor(h, *d);
        return 0;
      }
      break;
    case WM_LBUTTONDBLCLK:
      if (d) openCodeEditor(h, *d);
      return 0;
    case WM_LBUTTONDOWN:
      // acceptCode writes to the selected row, so it must run before the system class handles the
      // click and moves the selection.
      if (d) acceptCode(h, *d);
      break;
    case WM_MEASUREITEM: reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)->itemHeight = static_cast<UINT>(defaultFontHeight(h)); return TRUE;
    case WM_DRAWITEM:
      if (d) drawCodeItem(h, *reinterpret_cast<DRAWITEMSTRUCT *>(lParam), *d);
      return TRUE;
    // The embedded list of codes sends this when one of its items is double-clicked.
    case WM_USER + 3:
      if (d) acceptCode(h, *d);
      return 1;
    case WM_USER + 5: return d ? d->changed : 0;
    case WM_NCDESTROY:
      if (d) {
        // Child windows may already be gone at this point, so the handle is checked before it is
        // used.
        if (d->editor && IsWindow(d->editor)) {
          UnhookWindowProc(d->editor);
          DestroyWindow(d->editor);
        }
        if (d->font) DeleteObject(d->font);
      }
      DisableReflect(h);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

}  // namespace winio
