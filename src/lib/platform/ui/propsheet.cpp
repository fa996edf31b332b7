/*
 * Builds a sheet window from a template made in memory, shows one page at a time inside it and, in
 * the modal case, runs its message loop. PropertySheet gathers the pages and flags, makeSheet
 * creates the window, the buttons and the first page, and sheetProc then routes clicks and PSM_*
 * messages to select, apply and press. Those consult the pages through WM_NOTIFY, whose answers
 * can veto a step. The Sheet record hangs on the window as a property and is freed in
 * WM_NCDESTROY, so destroying the window also ends the record and its pages.
 */
#include "platform/ui/propsheet.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/drawhelp.h"
#include "platform/ui/res.h"

struct PropSheetPage__ {
  PROPSHEETPAGE psp{};
  std::string title;  // kept: the caller's text may not outlive the call
  HWND hwnd = nullptr;
  bool refused = false;  // its callback or template refused the page
};

namespace {

constexpr const char *kSheetProp = "PlatPropertySheet";
constexpr int kTabHeight = 24, kMargin = 6, kButtonWidth = 75, kButtonHeight = 23;

// Owns its pages: the destructor releases them, so a handle given to a sheet must not be destroyed
// again by the caller. cur is -1 while no page is selected, and tabs holds the rectangles of the
// last paint, which the mouse click test reads.
struct Sheet {
  HWND hwnd = nullptr;
  std::vector<PropSheetPage__ *> pages;
  int cur = -1;
  bool wizard = false, modeless = false, noApply = false;
  bool closed = false;
  INT_PTR result = 0;
  RECT pageRect{};
  std::vector<RECT> tabs;
  ~Sheet() {
    for (PropSheetPage__ *p : pages) DestroyPropertySheetPage(p);
  }
};

Sheet *sheetOf(HWND h) { return static_cast<Sheet *>(GetProp(h, kSheetProp)); }

HWND button(Sheet &s, int id) { return GetDlgItem(s.hwnd, id); }

// The template bytes of a page: within its resource entry or the memory that holds it.
bool pageTemplate(const PROPSHEETPAGE &psp, const uint8_t *&data, size_t &size) {
  if (psp.dwFlags & PSP_DLGINDIRECT) {
    if (!psp.pResource) return false;
    data = reinterpret_cast<const uint8_t *>(psp.pResource);
    size = plat::dlg::boundOfTemplate(psp.pResource);
    return true;
  }
  HRSRC r = FindResource(static_cast<HMODULE>(psp.hInstance), psp.pszTemplate, MAKEINTRESOURCE(RT_DIALOG));
  if (!r) return false;
  data = r->data.data();
  size = r->data.size();
  return true;
}

// Asks one page and returns its answer. A page without a window answers 0, which the callers read
// as consent, so pages not yet shown do not hold up an OK or a Cancel.
LRESULT notify(Sheet &s, int i, UINT code, LPARAM lParam = 0) {
  HWND page = s.pages[static_cast<size_t>(i)]->hwnd;
  if (!page) return 0;
  PSHNOTIFY n{{s.hwnd, 0, code}, lParam};
  return SendMessage(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Makes the page's window at its first showing; later calls find hwnd set and return at once. A
// failure sets refused, so the callback and the template are not tried again for that page.
bool ensurePage(Sheet &s, int i) {
  PropSheetPage__ *p = s.pages[static_cast<size_t>(i)];
  if (p->hwnd) return true;
  if (p->refused) return false;
  if ((p->psp.dwFlags & PSP_USECALLBACK) && p->psp.pfnCallback &&
      !p->psp.pfnCallback(nullptr, PSPCB_CREATE, &p->psp)) {
    p->refused = true;
    return false;
  }
  const uint8_t *data = nullptr;
  size_t size = 0;
  plat::dlg::Template t;
  if (!pageTemplate(p->psp, data, size) || !plat::dlg::parseTemplate(data, size, t)) {
    p->refused = true;
    return false;
  }
  // A page is a child of the sheet whose controls join the sheet's keyboard walk.
  t.style = (t.style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE |
                         DS_CENTER | DS_ABSALIGN)) |
            WS_CHILD | DS_CONTROL;
  t.x = t.y = 0;
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  p->hwnd = plat::dlg::createDialog(p->psp.hInstance, bytes.data(), bytes.size(), s.hwnd, p->psp.pfnDlgProc,
                                    reinterpret_cast<LPARAM>(&p->psp));
  if (!p->hwnd) {
    p->refused = true;
    return false;
  }
  // Pages come before the sheet's buttons in the keyboard walk.
  SetWindowPos(p->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  MoveWindow(p->hwnd, s.pageRect.left, s.pageRect.top, s.pageRect.right - s.pageRect.left,
             s.pageRect.bottom - s.pageRect.top, FALSE);
  return true;
}

// Order matters here. The current page is asked first and may veto with a non-zero answer; the new
// page is then made before the old one is hidden, so a failed creation leaves the old page on
// show. cur is set before PSN_SETACTIVE, so a page that asks for the current page in that handler
// gets itself.
bool select(Sheet &s, int i) {
  if (i < 0 || i >= static_cast<int>(s.pages.size())) return false;
  if (i == s.cur) return true;
  if (s.cur >= 0 && notify(s, s.cur, PSN_KILLACTIVE) != 0) return false;
  if (!ensurePage(s, i)) return false;
  if (s.cur >= 0 && s.pages[static_cast<size_t>(s.cur)]->hwnd)
    ShowWindow(s.pages[static_cast<size_t>(s.cur)]->hwnd, SW_HIDE);
  s.cur = i;
  HWND page = s.pages[static_cast<size_t>(i)]->hwnd;
  ShowWindow(page, SW_SHOW);
  notify(s, i, PSN_SETACTIVE);
  if (HWND first = GetNextDlgTabItem(page, nullptr, FALSE)) SetFocus(first);
  InvalidateRect(s.hwnd, nullptr, TRUE);
  return true;
}

// Marks the end and keeps the result; the window lives on, hidden. The posted WM_NULL wakes
// GetMessage in PropertySheet, whose loop then sees closed and leaves.
void close(Sheet &s, INT_PTR result) {
  s.closed = true;
  s.result = result;
  ShowWindow(s.hwnd, SW_HIDE);
  PostMessage(s.hwnd, WM_NULL, 0, 0);
}

// PSN_APPLY to every page made so far; false when one refused (it becomes the current page).
bool apply(Sheet &s, LPARAM closing) {
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    if (!s.pages[static_cast<size_t>(i)]->hwnd) continue;
    LRESULT r = notify(s, i, PSN_APPLY, closing);
    if (!IsWindow(s.hwnd)) return false;
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
      if (r == PSNRET_INVALID) select(s, i);
      return false;
    }
  }
  if (HWND a = button(s, IDC_PS_APPLY)) EnableWindow(a, FALSE);
  return true;
}

// The page a wizard's answer names: a template pointer or a resource id of a page.
int pageNamed(Sheet &s, LRESULT r) {
  // Both kinds of name are compared as plain integers, so a text template name matches by its
  // address and not by its letters. With no match the -1 makes select return false and the page
  // stays.
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    const PROPSHEETPAGE &p = s.pages[static_cast<size_t>(i)]->psp;
    if ((p.dwFlags & PSP_DLGINDIRECT) ? reinterpret_cast<LRESULT>(p.pResource) == r
                                      : reinterpret_cast<LRESULT>(p.pszTemplate) == r)
      return i;
  }
  return -1;
}

void press(Sheet &s, int id) {
  if (s.closed) return;
  // A page's handler may destroy the sheet, and WM_NCDESTROY then frees s. The copied handle can
  // still be given to IsWindow after a notification.
  HWND self = s.hwnd;
  switch (id) {
    case IDOK:
      if (s.cur >= 0 && notify(s, s.cur, PSN_KILLACTIVE) != 0) return;
      if (IsWindow(self) && apply(s, 1) && IsWindow(self)) close(s, 1);
      return;
    case IDC_PS_APPLY:
      if (s.cur >= 0 && notify(s, s.cur, PSN_KILLACTIVE) != 0) return;
      if (IsWindow(self)) apply(s, 0);
      return;
    case IDCANCEL:
      if (s.cur >= 0 && notify(s, s.cur, PSN_QUERYCANCEL) != 0) return;
      for (int i = 0; i < static_cast<int>(s.pages.size()) && IsWindow(self); ++i) notify(s, i, PSN_RESET);
      if (IsWindow(self)) close(s, 0);
      return;
    case IDC_PS_NEXT:
    case IDC_PS_BACK: {
      if (s.cur < 0) return;
      bool next = id == IDC_PS_NEXT;
      LRESULT r = notify(s, s.cur, next ? PSN_WIZNEXT : PSN_WIZBACK);
      if (!IsWindow(self) || r == -1) return;
      // Answer 0 moves one page, -1 stays, and other values name a page. On the last of 3 pages
      // cur is 2, Next gives 3, and select turns that down as out of range.
      int to = r == 0 ? s.cur + (next ? 1 : -1) : pageNamed(s, r);
      select(s, to);
      return;
    }
    case IDC_PS_FINISH:
      if (s.cur >= 0 && notify(s, s.cur, PSN_WIZFINISH) != 0) return;
      if (IsWindow(self)) close(s, 1);
      return;
    default: return;
  }
}

// Next and Finish swap by visibility. Flags 0x5 (back and finish) enable Back, hide Next and make
// an enabled Finish the default; 0x8 alone shows Finish greyed.
void setWizardButtons(Sheet &s, LPARAM flags) {
  EnableWindow(button(s, IDC_PS_BACK), (flags & PSWIZB_BACK) != 0);
  bool finish = (flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
  ShowWindow(button(s, IDC_PS_NEXT), finish ? SW_HIDE : SW_SHOW);
  ShowWindow(button(s, IDC_PS_FINISH), finish ? SW_SHOW : SW_HIDE);
  EnableWindow(button(s, IDC_PS_NEXT), (flags & PSWIZB_NEXT) != 0);
  EnableWindow(button(s, IDC_PS_FINISH), (flags & PSWIZB_FINISH) != 0);
  SendMessage(s.hwnd, DM_SETDEFID, finish ? IDC_PS_FINISH : IDC_PS_NEXT, 0);
}

std::string pageTitle(const PropSheetPage__ &p) {
  if (!p.title.empty()) return p.title;
  const uint8_t *data;
  size_t size;
  plat::dlg::Template t;
  if (pageTemplate(p.psp, data, size) && plat::dlg::parseTemplate(data, size, t)) return t.title;
  return "";
}

// Painting also rebuilds the rectangles that WM_LBUTTONDOWN tests, so a tab can be clicked only
// after it was drawn. A wizard leaves them empty, yet still goes through BeginPaint and EndPaint,
// since the update region must be validated or WM_PAINT keeps coming.
void paintTabs(Sheet &s) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(s.hwnd, &ps);
  if (dc && !s.wizard) {
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    s.tabs.clear();
    int x = kMargin;
    for (size_t i = 0; i < s.pages.size(); ++i) {
      std::string t = pageTitle(*s.pages[i]);
      SIZE sz{0, 0};
      GetTextExtentPoint32A(dc, t.c_str(), static_cast<int>(t.size()), &sz);
      // The current tab stands 2 pixels higher: its top is 6 / 2 = 3 and the others' 5, while the
      // shared bottom is 6 + 24 - 4 = 26.
      RECT r{x, kMargin / 2 + (static_cast<int>(i) == s.cur ? 0 : 2), x + sz.cx + 16, kMargin + kTabHeight - 4};
      DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
      RECT text = r;
      DrawText(dc, t.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
      s.tabs.push_back(r);
      x = r.right + 1;
    }
    RECT frame = s.pageRect;
    InflateRect(&frame, 2, 2);
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
    SelectObject(dc, old);
  }
  EndPaint(s.hwnd, &ps);
}

// The property is set after createDialog returns, so messages during creation find no Sheet and
// get the default handling.
INT_PTR sheetProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  Sheet *s = sheetOf(h);
  if (!s) return FALSE;
  auto answer = [&](LONG_PTR v) {
    SetWindowLongPtr(h, DWLP_MSGRESULT, v);
    return TRUE;
  };
  switch (m) {
    case WM_COMMAND: {
      const int id = LOWORD(w);
      if (id != IDOK && id != IDCANCEL && id != IDC_PS_APPLY && id != IDC_PS_BACK && id != IDC_PS_NEXT &&
          id != IDC_PS_FINISH) {
        // Not the sheet's own: a page's push button pressed by its mnemonic comes to the
        // sheet, and belongs to the current page.
        if (s->cur >= 0 && s->pages[static_cast<size_t>(s->cur)]->hwnd)
          SendMessage(s->pages[static_cast<size_t>(s->cur)]->hwnd, WM_COMMAND, w, l);
        return TRUE;
      }
      if (HIWORD(w) == BN_CLICKED) press(*s, id);
      return TRUE;
    }
    case WM_PAINT: paintTabs(*s); return TRUE;
    case WM_LBUTTONDOWN: {
      POINT pt{static_cast<SHORT>(LOWORD(l)), static_cast<SHORT>(HIWORD(l))};
      for (size_t i = 0; i < s->tabs.size(); ++i)
        if (PtInRect(&s->tabs[i], pt)) select(*s, static_cast<int>(i));
      return TRUE;
    }
    case PSM_SETCURSEL: {
      int i = static_cast<int>(w);
      if (l)
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k] == reinterpret_cast<PropSheetPage__ *>(l)) i = static_cast<int>(k);
      return answer(select(*s, i));
    }
    case PSM_SETCURSELID: return answer(select(*s, pageNamed(*s, l)));
    case PSM_CHANGED:
      if (HWND a = button(*s, IDC_PS_APPLY)) EnableWindow(a, TRUE);
      return answer(0);
    case PSM_UNCHANGED: return answer(0);
    case PSM_APPLY: return answer(apply(*s, 0));
    case PSM_SETWIZBUTTONS: setWizardButtons(*s, l); return answer(0);
    case PSM_PRESSBUTTON: {
      static const int kIds[] = {IDC_PS_BACK, IDC_PS_NEXT, IDC_PS_FINISH, IDOK, IDC_PS_APPLY, IDCANCEL};
      if (w < sizeof kIds / sizeof kIds[0]) press(*s, kIds[w]);
      return answer(0);
    }
    case PSM_ISDIALOGMESSAGE: return answer(IsDialogMessage(h, reinterpret_cast<MSG *>(l)));
    case PSM_GETCURRENTPAGEHWND:
      return answer(reinterpret_cast<LONG_PTR>(
          s->closed || s->cur < 0 ? nullptr : s->pages[static_cast<size_t>(s->cur)]->hwnd));
    case PSM_SETTITLE: SetWindowText(h, reinterpret_cast<const char *>(l)); return answer(0);
    case PSM_SETFINISHTEXT:
      SetWindowText(button(*s, IDC_PS_FINISH), reinterpret_cast<const char *>(l));
      setWizardButtons(*s, PSWIZB_BACK | PSWIZB_FINISH);
      return answer(0);
    case PSM_CANCELTOCLOSE: SetWindowText(button(*s, IDCANCEL), "Close"); return answer(0);
    case PSM_ADDPAGE:
      if (!l) return answer(FALSE);
      // The sheet owns the page from here. Its window waits for the first select, and pageRect
      // keeps the size makeSheet gave it, even for a larger page.
      s->pages.push_back(reinterpret_cast<PropSheetPage__ *>(l));
      InvalidateRect(h, nullptr, TRUE);
      return answer(TRUE);
    case PSM_REMOVEPAGE: {
      size_t i = static_cast<size_t>(w);
      if (l)
        for (size_t k = 0; k < s->pages.size(); ++k)
          if (s->pages[k] == reinterpret_cast<PropSheetPage__ *>(l)) i = k;
      if (i >= s->pages.size()) return answer(FALSE);
      PropSheetPage__ *gone = s->pages[i];
      if (static_cast<int>(i) == s->cur) {
        // With cur at -1 select neither asks nor hides the page being removed, so it cannot veto.
        // The neighbour is chosen while the old indexes still hold: removing page 0 selects 1, and
        // after the erase cur drops to 0.
        s->cur = -1;
        if (s->pages.size() > 1) select(*s, i == 0 ? 1 : static_cast<int>(i) - 1);
      }
      s->pages.erase(s->pages.begin() + static_cast<long>(i));
      if (s->cur > static_cast<int>(i)) --s->cur;
      DestroyPropertySheetPage(gone);
      InvalidateRect(h, nullptr, TRUE);
      return answer(TRUE);
    }
    case WM_NCDESTROY: delete static_cast<Sheet *>(RemoveProp(h, kSheetProp)); return FALSE;
    default: return FALSE;
  }
}

HWND makeSheet(const PROPSHEETHEADER &hdr, std::unique_ptr<Sheet> s) {
  // The page area fits the largest page.
  SIZE area{0, 0};
  for (PropSheetPage__ *p : s->pages) {
    const uint8_t *data;
    size_t size;
    SIZE sz;
    if (pageTemplate(p->psp, data, size) && plat::dlg::templatePixelSize(data, size, sz)) {
      area.cx = std::max(area.cx, sz.cx);
      area.cy = std::max(area.cy, sz.cy);
    }
  }
  int top = s->wizard ? kMargin : kMargin + kTabHeight;
  s->pageRect = RECT{kMargin, top, kMargin + area.cx, top + area.cy};
  // Wide enough for four buttons at least: 4 * (75 + 6) + 6 = 330. With pages 200 high under tabs,
  // the page ends at 30 + 200 = 230 and the height is 230 + 12 + 23 = 265.
  int width = std::max<int>(area.cx + 2 * kMargin, 4 * (kButtonWidth + kMargin) + kMargin);
  int height = s->pageRect.bottom + 2 * kMargin + kButtonHeight;

  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.title = hdr.pszCaption ? hdr.pszCaption : "";
  std::vector<uint8_t> bytes = plat::dlg::writeTemplate(t);
  HWND h = plat::dlg::createDialog(hdr.hInstance, bytes.data(), bytes.size(), hdr.hwndParent, sheetProc, 0);
  if (!h) return nullptr;
  // Until here a failure frees the record and its pages through the unique_ptr; from now on the
  // window owns it by way of the property.
  Sheet *sheet = s.release();
  sheet->hwnd = h;
  SetProp(h, kSheetProp, sheet);
  RECT owner = hdr.hwndParent ? plat::screenRect(hdr.hwndParent)
                              : RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  MoveWindow(h, owner.left + (owner.right - owner.left - width) / 2, owner.top + (owner.bottom - owner.top - height) / 2,
             width, height, FALSE);

  struct Btn {
    int id;
    const char *text;
  };
  std::vector<Btn> btns;
  if (sheet->wizard)
    btns = {{IDC_PS_BACK, "< &Back"}, {IDC_PS_NEXT, "&Next >"}, {IDC_PS_FINISH, "Finish"}, {IDCANCEL, "Cancel"}};
  else if (sheet->noApply)
    btns = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
  else
    btns = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}, {IDC_PS_APPLY, "&Apply"}};
  // Right-aligns a row of three: at width 330 it starts at 330 - 6 - 243 + 6 = 87, and the last
  // button ends at 249 + 75 = 324, one margin from the edge.
  int x = width - kMargin - static_cast<int>(btns.size()) * (kButtonWidth + kMargin) + kMargin;
  int y = height - kMargin - kButtonHeight;
  for (const Btn &b : btns) {
    // Next and Finish share their place: one of them shows.
    if (b.id == IDC_PS_FINISH) x -= kButtonWidth + kMargin;
    HWND c = CreateWindow("BUTTON", b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, kButtonWidth,
                          kButtonHeight, h, nullptr);
    SetWindowLongPtr(c, GWLP_ID, b.id);
    x += kButtonWidth + kMargin;
  }
  if (HWND a = button(*sheet, IDC_PS_APPLY)) EnableWindow(a, FALSE);
  // Set before the first select, so that a page sending PSM_SETWIZBUTTONS from its PSN_SETACTIVE
  // handler overrides this default.
  if (sheet->wizard)
    setWizardButtons(*sheet, PSWIZB_NEXT);
  else
    SendMessage(h, DM_SETDEFID, IDOK, 0);

  int start = static_cast<int>(hdr.nStartPage);
  if (start < 0 || start >= static_cast<int>(sheet->pages.size())) start = 0;
  if (!select(*sheet, start)) {
    // The start page would not open: the first that does.
    for (int i = 0; i < static_cast<int>(sheet->pages.size()) && sheet->cur < 0; ++i) select(*sheet, i);
  }
  return h;
}

}  // namespace

// Copies the record and the title text. The template name or pointer stays the caller's and is
// read again when the page is made, so it must outlive this call. The ADDREF callback is paired
// with RELEASE in DestroyPropertySheetPage.
HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE *page) {
  if (!page) return nullptr;
  auto *p = new PropSheetPage__;
  p->psp = *page;
  if ((page->dwFlags & PSP_USETITLE) && page->pszTitle) p->title = page->pszTitle;
  p->psp.pszTitle = nullptr;
  if ((p->psp.dwFlags & PSP_USECALLBACK) && p->psp.pfnCallback) p->psp.pfnCallback(nullptr, PSPCB_ADDREF, &p->psp);
  return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!page) return FALSE;
  // The window goes first, since its dialog procedure was given a pointer to psp and may use it
  // until the window is gone.
  if (page->hwnd && IsWindow(page->hwnd)) DestroyWindow(page->hwnd);
  if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback)
    page->psp.pfnCallback(nullptr, PSPCB_RELEASE, &page->psp);
  delete page;
  return TRUE;
}

INT_PTR PropertySheet(const PROPSHEETHEADER *hdr) {
  if (!hdr) return -1;
  auto s = std::make_unique<Sheet>();
  s->wizard = (hdr->dwFlags & PSH_WIZARD) != 0;
  s->modeless = (hdr->dwFlags & PSH_MODELESS) != 0;
  s->noApply = (hdr->dwFlags & PSH_NOAPPLYNOW) != 0;
  for (UINT i = 0; i < hdr->nPages; ++i) {
    HPROPSHEETPAGE p = (hdr->dwFlags & PSH_PROPSHEETPAGE) ? (hdr->ppsp ? CreatePropertySheetPage(&hdr->ppsp[i]) : nullptr)
                                                          : (hdr->phpage ? hdr->phpage[i] : nullptr);
    if (p) s->pages.push_back(p);
  }
  // Climbs from a child control to its top-level window, as disabling a child alone would leave
  // the rest of the owner usable.
  HWND top = hdr->hwndParent;
  while (top && (GetWindowLongPtr(top, GWL_STYLE) & WS_CHILD)) top = GetParent(top);
  PROPSHEETHEADER h = *hdr;
  h.hwndParent = top;
  plat::dlg::ModalRun run;
  run.owner = top;
  run.focusBefore = GetFocus();
  run.activeBefore = GetActiveWindow();
  HWND sheet = makeSheet(h, std::move(s));
  if (!sheet) return -1;
  if (h.dwFlags & PSH_MODELESS) {
    ShowWindow(sheet, SW_SHOW);
    return reinterpret_cast<INT_PTR>(sheet);
  }
  run.ownerWasDisabled = top ? EnableWindow(top, FALSE) != FALSE : false;
  ShowWindow(sheet, SW_SHOW);
  plat::dlg::beginModal(sheet, run);
  plat::dlg::observeModal(sheet);
  bool quit = false;
  WPARAM quitCode = 0;
  Sheet *st;
  // The record is looked up anew at each turn, as a dispatched message may destroy the window and
  // free it.
  while (IsWindow(sheet) && (st = sheetOf(sheet)) && !st->closed) {
    MSG m;
    if (!GetMessage(&m, nullptr, 0, 0)) {
      quit = true;
      quitCode = m.wParam;
      break;
    }
    if (!SendMessage(sheet, PSM_ISDIALOGMESSAGE, 0, reinterpret_cast<LPARAM>(&m))) {
      TranslateMessage(&m);
      DispatchMessage(&m);
    }
  }
  INT_PTR result = IsWindow(sheet) && (st = sheetOf(sheet)) && st->closed ? st->result : -1;
  plat::dlg::endModal(sheet, run);
  if (IsWindow(sheet)) DestroyWindow(sheet);
  // GetMessage consumed the WM_QUIT, so it is posted again for the caller's own loop.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return result;
}
