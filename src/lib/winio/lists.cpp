// List controls of forms: the font family list with its outline-font mark (zelFontList), the
// two-column name/value list whose rows are reordered by dragging (zelFieldListbox), and the
// editable combo box that keeps a most-recent-first history and completes typed text from it
// (zelHCombo).
#include <strings.h>

#include <cstdio>
#include <cstring>

#include <algorithm>

#include "platform/ui/keys.h"
#include "platform/ui/res.h"
#include "util/printjob.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"
#include "winio/listhelp.h"

namespace winio {

// ---- kernels ----

void historyAdd(std::vector<std::string> &items, const std::string &text, int maxItems) {
  // Every entry equal to the text without regard to case goes first, so the new spelling replaces
  // the old one: {"Foo", "bar"} plus "FOO" becomes {"FOO", "bar"}.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [&](const std::string &s) { return strcasecmp(s.c_str(), text.c_str()) == 0; }),
              items.end());
  items.insert(items.begin(), text);
  // A negative maxItems means no limit, and 0 empties the list, the new entry included.
  if (maxItems >= 0 && static_cast<int>(items.size()) > maxItems) items.resize(static_cast<size_t>(maxItems));
}

// The first entry that begins with the typed text, case ignored, decides alone: if its case
// differs, the answer is -1 even when a later entry would match exactly. With {"Paris", "parma"},
// "Pa" gives 0 and "pa" gives -1.
int historyComplete(const std::vector<std::string> &items, const std::string &typed) {
  // Zero characters compare equal with any entry, so empty text has to be turned away first.
  if (typed.empty()) return -1;
  for (size_t i = 0; i < items.size(); ++i)
    if (strncasecmp(items[i].c_str(), typed.c_str(), typed.size()) == 0)
      return items[i].compare(0, typed.size(), typed) == 0 ? static_cast<int>(i) : -1;
  return -1;
}

namespace {

void fillItemBackground(const DRAWITEMSTRUCT &di) {
  bool selected = di.itemState & ODS_SELECTED;
  RECT r = di.rcItem;
  FillRect(di.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  SetTextColor(di.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(di.hDC, TRANSPARENT);
}

// ---- zelFontList ----

struct FontListData {
  int reserved[2];  // the script texts start at 8, as the property rows say
  ScriptTexts texts;
  HFONT font;
  HBITMAP mark;
};

// Called once for each enumerated font. Stores "face;1" for a TrueType font and "face;0" for
// others, the form WM_DRAWITEM takes apart again; returning 1 keeps the enumeration going.
int addFamily(const LOGFONTA *lf, const TEXTMETRICW *, DWORD type, LPARAM lParam) {
  char item[LF_FACESIZE + 8];
  snprintf(item, sizeof item, "%s;%d", lf->lfFaceName, (type & TRUETYPE_FONTTYPE) ? 1 : 0);
  callSystemClass(reinterpret_cast<HWND>(lParam), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  return 1;
}

}  // namespace

LRESULT FontListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<FontListData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(styleOf(h) | LBS_SORT | LBS_NOTIFY | LBS_OWNERDRAWFIXED |
                                                           LBS_HASSTRINGS | WS_CLIPCHILDREN));
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<FontListData *>(AllocWinData(h, sizeof(FontListData), nullptr));
      if (!d) return -1;
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      d->mark = LoadBitmap(static_cast<HMODULE>(GetDllInstance()), "truetype");
      if (!EnableReflect(h)) {
        ReleaseDC(h, dc);
        return -1;
      }
      LOGFONTA all{};
      all.lfCharSet = DEFAULT_CHARSET;
      EnumFontFamiliesEx(dc, &all, addFamily, reinterpret_cast<LPARAM>(h), 0);
      ReleaseDC(h, dc);
      return r;
    }
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)->itemHeight =
          static_cast<UINT>(defaultFontHeight(h) + ((styleOf(h) & 0x200) ? GetSystemMetrics(SM_CYHSCROLL) : 0));
      return TRUE;
    case WM_DRAWITEM: {
      auto &di = *reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
      // An item number of -1, as sent for an empty list, has no text to draw.
      if (static_cast<int>(di.itemID) < 0 || !d) return TRUE;
      fillItemBackground(di);
      std::string item = listItemText(h, LB_GETTEXTLEN, LB_GETTEXT, static_cast<int>(di.itemID));
      // addFamily puts the mark last, so the last semicolon is the one that counts: "A;B;1" gives
      // the face "A;B" and the mark "1".
      size_t semi = item.rfind(';');
      std::string face = item.substr(0, semi);
      bool outline = semi != std::string::npos && item.substr(semi + 1) == "1";
      if (outline && d->mark) w32DrawTransparentBitmap(di.hDC, d->mark, di.rcItem.left, di.rcItem.top, RGB(0, 0, 255));
      HGDIOBJ old = d->font ? SelectObject(di.hDC, d->font) : nullptr;
      RECT r = di.rcItem;
      r.left += 20;
      DrawText(di.hDC, face.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (old) SelectObject(di.hDC, old);
      return TRUE;
    }
    case WM_DESTROY:
      // d is null when creation ended before the data was allocated. The font and bitmap must be
      // deleted before FreeWinData, which gives up the block that holds their handles.
      if (d) {
        if (d->font) DeleteObject(d->font);
        if (d->mark) DeleteObject(d->mark);
      }
      DisableReflect(h);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

namespace {

// ---- zelFieldListbox ----

struct FieldData {
  int grid;
  int editOnDoubleClick;  // no message sets it: a double click is told to the parent
  // The x coordinate, in the client area, where the value column begins.
  int split;
  int splitting;
  int pad[3];
  ScriptTexts texts;
  HCURSOR splitCursor, moveCursor;
  HWND editor;
  HFONT font;
};

// The drag in progress (one at a time in the process).
struct DragState {
  // dragged is the row's present index and follows every move; start keeps its first index so that
  // a cancelled drag can put it back. Both are -1 between drags.
  int dragged = -1, start = -1;
} g_drag;

// The index to is where the row ends up, counted after its removal. With rows A B C D, moving 1 to
// 3 deletes B, leaving A C D, and inserts it at 3, giving A C D B. A negative index, meaning no
// row, changes nothing.
void moveRow(HWND h, int from, int to) {
  if (from == to || from < 0 || to < 0) return;
  std::string t = listItemText(h, LB_GETTEXTLEN, LB_GETTEXT, from);
  callSystemClass(h, LB_DELETESTRING, static_cast<WPARAM>(from), 0);
  callSystemClass(h, LB_INSERTSTRING, static_cast<WPARAM>(to), reinterpret_cast<LPARAM>(t.c_str()));
  callSystemClass(h, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
}

// Writes the edit's text into the selected row and closes the edit. Rows are stored as
// "name;value" and the name ends at the first semicolon, so "size;10" with "12" typed becomes
// "size;12". A row without a semicolon is taken as a bare name and gains one.
void acceptField(HWND h, FieldData &d) {
  if (!d.editor) return;
  HWND ed = d.editor;
  // Cleared before the window is destroyed, so a call made during the destruction finds no editor
  // and returns at once.
  d.editor = nullptr;
  int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
  if (sel >= 0) {
    char value[256] = "";
    GetWindowText(ed, value, sizeof value);
    std::string row = listItemText(h, LB_GETTEXTLEN, LB_GETTEXT, sel);
    size_t semi = row.find(';');
    std::string fresh = (semi == std::string::npos ? row : row.substr(0, semi)) + ";" + value;
    if (fresh != row) {
      // A list box has no message for changing an item's text, so the row is deleted and inserted
      // again at the same index, and the selection lost with it is restored.
      callSystemClass(h, LB_DELETESTRING, static_cast<WPARAM>(sel), 0);
      callSystemClass(h, LB_INSERTSTRING, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(fresh.c_str()));
      callSystemClass(h, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    }
  }
  DestroyWindow(ed);
}

// Reorders the rows while the mouse is still moving, so the user sees the result before letting
// go. The parent gets code 0 when a drag begins and 1 when it is dropped; a cancelled drag sends
// no second code.
LRESULT dragNotice(HWND h, FieldData &d, const DRAGLISTINFO &di) {
  // TRUE lets the list scroll when the point lies above or below it; item is -1 when no row is
  // under the point.
  int item = LBItemFromPt(h, di.ptCursor, TRUE);
  switch (di.uNotification) {
    case DL_BEGINDRAG:
      g_drag.dragged = g_drag.start = item;
      NotifyParent(h, 0);
      return TRUE;
    case DL_DRAGGING:
      if (item >= 0) {
        if (d.moveCursor) SetCursor(d.moveCursor);
        if (item != g_drag.dragged) {
          moveRow(h, g_drag.dragged, item);
          g_drag.dragged = item;
        }
      }
      // Zero is none of the cursor codes of a drag list, so the cursor set above stays.
      return 0;
    case DL_DROPPED:
      if (item >= 0 && item != g_drag.dragged) moveRow(h, g_drag.dragged, item);
      NotifyParent(h, 1);
      g_drag = DragState{};
      return 0;
    case DL_CANCELDRAG:
      // One move is enough to undo many, since the other rows keep their relative order: B taken
      // from 1 over 2 to 3 in A B C D gives A C D B, and moving 3 to 1 gives A B C D again.
      if (g_drag.dragged != g_drag.start) moveRow(h, g_drag.dragged, g_drag.start);
      g_drag = DragState{};
      return 0;
    default: return 0;
  }
}

}  // namespace

LRESULT FieldListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  static const UINT dragMsg = RegisterWindowMessage(DRAGLISTMSGSTRING);
  auto *d = static_cast<FieldData *>(GetWinData(h, nullptr));
  if (msg == dragMsg && lParam && d) return dragNotice(h, *d, *reinterpret_cast<const DRAGLISTINFO *>(lParam));
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      // Without LBS_SORT removed, added rows would be sorted and the user's order lost.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((styleOf(h) & ~static_cast<DWORD>(LBS_SORT)) | LBS_NOTIFY |
                                                           LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | WS_CLIPCHILDREN));
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<FieldData *>(AllocWinData(h, sizeof(FieldData), nullptr));
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      d->split = (cs ? cs->cx : 0) / 2;
      d->splitCursor = LoadCursor(GetDllInstance(), "split");
      d->moveCursor = LoadCursor(GetDllInstance(), "automove");
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      ReleaseDC(h, dc);
      if (!EnableReflect(h)) return -1;
      MakeDragList(h);
      return r;
    }
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT *>(lParam)->itemHeight = static_cast<UINT>(defaultFontHeight(h));
      return TRUE;
    case WM_DRAWITEM: {
      auto &di = *reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
      if (static_cast<int>(di.itemID) < 0 || !d) return TRUE;
      fillItemBackground(di);
      if (d->grid) {
        HPEN grey = CreatePen(PS_SOLID, 1, RGB(0xC0, 0xC0, 0xC0));
        HGDIOBJ old = SelectObject(di.hDC, grey);
        MoveToEx(di.hDC, di.rcItem.left, di.rcItem.bottom - 1, nullptr);
        LineTo(di.hDC, di.rcItem.right, di.rcItem.bottom - 1);
        MoveToEx(di.hDC, d->split, di.rcItem.top, nullptr);
        LineTo(di.hDC, d->split, di.rcItem.bottom);
        SelectObject(di.hDC, old);
        DeleteObject(grey);
      }
      std::string row = listItemText(h, LB_GETTEXTLEN, LB_GETTEXT, static_cast<int>(di.itemID));
      size_t semi = row.find(';');
      std::string name = row.substr(0, semi), value = semi == std::string::npos ? "" : row.substr(semi + 1);
      HGDIOBJ oldFont = d->font ? SelectObject(di.hDC, d->font) : nullptr;
      RECT n{di.rcItem.left + 2, di.rcItem.top, d->split, di.rcItem.bottom};
      RECT v{d->split + 2, di.rcItem.top, di.rcItem.right, di.rcItem.bottom};
      DrawText(di.hDC, name.c_str(), -1, &n, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      DrawText(di.hDC, value.c_str(), -1, &v, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      if (oldFont) SelectObject(di.hDC, oldFont);
      return TRUE;
    }
    case WM_LBUTTONDBLCLK:
      if (d && d->editOnDoubleClick) {
        int sel = static_cast<int>(callSystemClass(h, LB_GETCURSEL, 0, 0));
        RECT item{};
        if (sel >= 0 && callSystemClass(h, LB_GETITEMRECT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&item)) > 0) {
          std::string row = listItemText(h, LB_GETTEXTLEN, LB_GETTEXT, sel);
          size_t semi = row.find(';');
          d->editor = CreateWindow("EDIT", semi == std::string::npos ? "" : row.c_str() + semi + 1,
                                   WS_CHILD | WS_VISIBLE | WS_BORDER, d->split, item.top, item.right - d->split,
                                   item.bottom - item.top, h, nullptr);
          if (d->editor) {
            if (d->font) SendMessage(d->editor, WM_SETFONT, reinterpret_cast<WPARAM>(d->font), FALSE);
            SendMessage(d->editor, EM_SETSEL, 0, -1);
            SetFocus(d->editor);
          }
        }
        return 0;
      }
      NotifyParent(h, 2);
      return 0;
    case WM_LBUTTONDOWN:
      if (!d) break;
      // Has to run before the list sees the click: acceptField writes to the selected row, and the
      // click may select another.
      acceptField(h, *d);
      // The same one-pixel tolerance as cursorOnSplit. The click is not passed on, so dragging the
      // split neither selects a row nor starts a row drag.
      if (d->grid && std::abs(pointOf(lParam).x - d->split) <= 1) {
        beginSplitDrag(h, d->splitting);
        return 0;
      }
      break;
    case WM_MOUSEMOVE:
      if (d && d->splitting) {
        d->split = pointOf(lParam).x;
        InvalidateRect(h, nullptr, FALSE);
        UpdateWindow(h);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (d && endSplitDrag(d->splitting)) return 0;
      break;
    case WM_SETCURSOR:
      if (d && d->grid && LOWORD(lParam) == HTCLIENT) {
        SetCursor(cursorOnSplit(h, d->split) && d->splitCursor ? d->splitCursor : LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
      }
      break;
    case WM_USER + 0: return d ? d->grid : 0;
    case WM_USER + 1:
      if (d && d->grid != (wParam ? 1 : 0)) {
        d->grid = wParam ? 1 : 0;
        InvalidateRect(h, nullptr, TRUE);
      }
      return 1;
    case WM_DESTROY:
      if (d) {
        if (d->editor && IsWindow(d->editor)) DestroyWindow(d->editor);
        if (d->font) DeleteObject(d->font);
        if (d->splitCursor) DestroyCursor(d->splitCursor);
        if (d->moveCursor) DestroyCursor(d->moveCursor);
      }
      DisableReflect(h);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

namespace {

// ---- zelHCombo ----

struct HistoryData {
  int autoAddEnter;
  int autoAddValue;
  int autoComplete;
  int maxItems;
  int pad;
  ScriptTexts texts;
  HWND edit;
};

std::vector<std::string> comboItems(HWND h) {
  std::vector<std::string> items;
  for (int i = 0, n = static_cast<int>(callSystemClass(h, CB_GETCOUNT, 0, 0)); i < n; ++i)
    items.push_back(listItemText(h, CB_GETLBTEXTLEN, CB_GETLBTEXT, i));
  return items;
}

void addHistory(HWND h, const HistoryData &d, const char *text) {
  if (!text) return;
  std::string t = text;
  // The field keeps what it shows: the list's deletions below (the old copy of the entry, the
  // entries past MaxItems) must not empty the text the user has just entered.
  char shown[512] = "";
  callSystemClass(h, WM_GETTEXT, sizeof shown, reinterpret_cast<LPARAM>(shown));
  // Remove the same entry (without regard to case), put the text first, keep at most MaxItems.
  LRESULT same = callSystemClass(h, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(t.c_str()));
  if (same >= 0) callSystemClass(h, CB_DELETESTRING, static_cast<WPARAM>(same), 0);
  callSystemClass(h, CB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
  // The excess is taken from the end: with maxItems 10 and 11 entries, index 10 is deleted. With 0
  // even the entry just inserted goes.
  while (callSystemClass(h, CB_GETCOUNT, 0, 0) > std::max(d.maxItems, 0))
    callSystemClass(h, CB_DELETESTRING, static_cast<WPARAM>(std::max(d.maxItems, 0)), 0);
  char now[512] = "";
  callSystemClass(h, WM_GETTEXT, sizeof now, reinterpret_cast<LPARAM>(now));
  // Goes to the system class directly: sent to the window, the text would come back through
  // HComboProc and, with autoAddValue set, call addHistory again.
  if (std::strcmp(now, shown) != 0) callSystemClass(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(shown));
}

HWND comboOfEdit(HWND e) { return GetParent(e); }

LRESULT historyEditProc(HWND e, UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND combo = comboOfEdit(e);
  auto *d = static_cast<HistoryData *>(GetWinData(e, nullptr));
  if (msg == WM_KEYUP && wParam == VK_RETURN && d && d->autoAddEnter) {
    char text[512] = "";
    GetWindowText(e, text, sizeof text);
    if (*text) addHistory(combo, *d, text);
  }
  LRESULT r = CallHookedProc(e, msg, wParam, lParam);
  // Runs after the hooked procedure, when the typed character is in the edit. Backspace is left
  // out, or the part just deleted would be completed again at once.
  if (msg == WM_CHAR && wParam != '\b' && d && d->autoComplete && IsWindow(e)) {
    char typed[512] = "";
    GetWindowText(e, typed, sizeof typed);
    int i = historyComplete(comboItems(combo), typed);
    if (i >= 0) {
      std::string item = listItemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, i);
      size_t n = strlen(typed);
      SendMessage(e, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(item.c_str()));
      // Selects the completed part, so the next key replaces it: "Par" completed to "Paris"
      // selects 3 to 5, the "is", and typing "m" then leaves "Parm".
      SendMessage(e, EM_SETSEL, n, static_cast<LPARAM>(item.size()));
    }
  }
  if (msg == WM_NCDESTROY) {
    UnhookWindowProc(e);
    FreeWinData(e, nullptr);
  }
  return r;
}

// May be called any number of times; d.edit stops a second hook. Both WM_CREATE and
// WM_CTLCOLOREDIT call it, so an edit that is not found at creation is hooked when it is first
// drawn.
void hookEdit(HWND h, HistoryData &d) {
  if (d.edit) return;
  HWND e = GetDlgItem(h, kComboEditId);
  if (!e) return;
  d.edit = e;
  HookWindowProc(e, historyEditProc);
  CopyWinData(e, h, nullptr);
}

}  // namespace

LRESULT HComboProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<HistoryData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_NCCREATE:
      // The low two bits hold the combo box type in Win32. CBS_DROPDOWN replaces whatever the form
      // asked for, since history and completion need an edit field.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((styleOf(h) & ~0x3u) | CBS_DROPDOWN | CBS_HASSTRINGS | WS_VSCROLL));
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      d = static_cast<HistoryData *>(AllocWinData(h, sizeof(HistoryData), nullptr));
      if (!d) return -1;
      d->autoComplete = 1;
      d->maxItems = 10;
      hookEdit(h, *d);
      return r;
    }
    case WM_CTLCOLOREDIT:
      if (d) hookEdit(h, *d);
      break;
    case WM_SETTEXT:
      // Runs before the new text is set; the system class sets it after the break. Empty text is
      // not recorded.
      if (d && d->autoAddValue && lParam && *reinterpret_cast<const char *>(lParam))
        addHistory(h, *d, reinterpret_cast<const char *>(lParam));
      break;
    case WM_USER + 100:
      if (d) addHistory(h, *d, reinterpret_cast<const char *>(lParam));
      return 1;
    case WM_USER + 101: return d ? d->autoAddEnter : 0;
    case WM_USER + 102:
      if (d) d->autoAddEnter = wParam ? 1 : 0;
      return 1;
    case WM_USER + 103: return d ? d->autoAddValue : 0;
    case WM_USER + 104:
      if (d) d->autoAddValue = wParam ? 1 : 0;
      return 1;
    case WM_USER + 105: return d ? d->maxItems : 0;
    case WM_USER + 106:
      // A lower limit trims nothing by itself; the surplus goes at the next addHistory.
      if (d) d->maxItems = std::max(static_cast<int>(wParam), 0);
      return 1;
    case WM_USER + 107: return d ? d->autoComplete : 0;
    case WM_USER + 108:
      if (d) d->autoComplete = wParam ? 1 : 0;
      return 1;
    case WM_DESTROY:
      // A window gets WM_DESTROY before its children do, so the edit still exists and is unhooked
      // here, before the data that its procedure uses is freed.
      if (d && d->edit && IsWindow(d->edit)) {
        UnhookWindowProc(d->edit);
        FreeWinData(d->edit, nullptr);
      }
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

}  // namespace winio
