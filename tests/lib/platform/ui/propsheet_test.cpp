// Property sheets and wizards headless: pages made when first shown (their callback before their
// WM_INITDIALOG, the release when the sheet goes), the PSN_ notifications of OK, Apply, Cancel,
// Next, Back and Finish in their order, what the pages' answers do to the sheet, the wizard
// buttons, and the keyboard through PSM_ISDIALOGMESSAGE.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/keys.h"
#include "platform/ui/propsheet.h"

namespace {

struct Event {
  int page;
  UINT what;  // a PSN_ code, WM_INITDIALOG, or a callback code + 1000
  LPARAM arg = 0;
  bool operator==(const Event &o) const { return page == o.page && what == o.what && arg == o.arg; }
};
std::ostream &operator<<(std::ostream &os, const Event &e) {
  return os << "{" << e.page << "," << static_cast<int>(e.what) << "," << e.arg << "}";
}

struct World {
  std::vector<Event> events;
  std::vector<LONG_PTR> answers[3][16];  // per page and notification (PSN_FIRST - code), used in turn
  LONG_PTR answer(int page, UINT code) {
    auto &q = answers[page][PSN_FIRST - code];
    if (q.empty()) return 0;
    LONG_PTR v = q.front();
    q.erase(q.begin());
    return v;
  }
};
World *g_world;

INT_PTR pageProc(HWND h, UINT m, WPARAM, LPARAM l) {
  if (m == WM_INITDIALOG) {
    int page = static_cast<int>(reinterpret_cast<PROPSHEETPAGE *>(l)->lParam);
    SetWindowLongPtr(h, DWLP_USER, page);
    g_world->events.push_back({page, WM_INITDIALOG});
    return TRUE;
  }
  if (m == WM_NOTIFY) {
    int page = static_cast<int>(GetWindowLongPtr(h, DWLP_USER));
    auto *n = reinterpret_cast<PSHNOTIFY *>(l);
    g_world->events.push_back({page, n->hdr.code, n->hdr.code == PSN_APPLY ? n->lParam : 0});
    SetWindowLongPtr(h, DWLP_MSGRESULT, g_world->answer(page, n->hdr.code));
    return TRUE;
  }
  return FALSE;
}

UINT pageCallback(HWND, UINT msg, PROPSHEETPAGE *p) {
  g_world->events.push_back({static_cast<int>(p->lParam), 1000 + msg});
  return 1;
}

std::vector<uint8_t> pageTemplate(const std::string &title, int editId) {
  plat::dlg::Template t;
  t.style = WS_POPUP | WS_CAPTION | DS_SETFONT;
  t.cx = 160, t.cy = 80;
  t.pointSize = 8;
  t.face = "Sans";
  t.title = title;
  plat::dlg::Item e;
  e.cls = plat::dlg::NameOrOrd{true, true, 0x81, {}};
  e.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER;
  e.id = static_cast<DWORD>(editId);
  e.x = 5, e.y = 5, e.cx = 100, e.cy = 12;
  t.items.push_back(e);
  return plat::dlg::writeTemplate(t);
}

class Sheets : public ::testing::Test {
 protected:
  void SetUp() override {
    g_world = &world;
    for (int i = 0; i < 3; ++i) templates.push_back(pageTemplate("Page " + std::to_string(i), 100 + i));
    WNDCLASS wc{0, DefWindowProc, 0, nullptr, "SheetTestOwner"};
    RegisterClass(&wc);
    owner = CreateWindow("SheetTestOwner", "owner", WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr);
  }
  void TearDown() override {
    plat::dlg::setModalObserver(nullptr);
    if (sheet && IsWindow(sheet)) DestroyWindow(sheet);
    DestroyWindow(owner);
    g_world = nullptr;
  }
  PROPSHEETHEADER header(DWORD flags) {
    pages.clear();
    for (int i = 0; i < 3; ++i) {
      PROPSHEETPAGE p{};
      p.dwSize = sizeof p;
      p.dwFlags = PSP_DLGINDIRECT | PSP_USECALLBACK;
      p.pResource = reinterpret_cast<const DLGTEMPLATE *>(templates[static_cast<size_t>(i)].data());
      p.pfnDlgProc = pageProc;
      p.lParam = i;
      p.pfnCallback = pageCallback;
      pages.push_back(CreatePropertySheetPage(&p));
    }
    PROPSHEETHEADER h{};
    h.dwSize = sizeof h;
    h.dwFlags = flags;
    h.hwndParent = owner;
    h.pszCaption = "Sheet";
    h.nPages = 3;
    h.phpage = pages.data();
    return h;
  }
  int current() {
    HWND page = reinterpret_cast<HWND>(SendMessage(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    return page ? static_cast<int>(GetWindowLongPtr(page, DWLP_USER)) : -1;
  }
  void press(int id) { SendMessage(sheet, WM_COMMAND, MAKELONG(static_cast<WORD>(id), BN_CLICKED), 0); }
  std::vector<Event> take() {
    auto e = world.events;
    world.events.clear();
    return e;
  }
  World world;
  std::vector<std::vector<uint8_t>> templates;
  std::vector<HPROPSHEETPAGE> pages;
  HWND owner = nullptr, sheet = nullptr;
};

TEST_F(Sheets, PagesAreMadeWhenFirstShownAndReleasedWithTheSheet) {
  PROPSHEETHEADER h = header(PSH_MODELESS);
  EXPECT_EQ(take(), (std::vector<Event>{{0, 1000 + PSPCB_ADDREF}, {1, 1000 + PSPCB_ADDREF}, {2, 1000 + PSPCB_ADDREF}}));
  sheet = reinterpret_cast<HWND>(PropertySheet(&h));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(take(), (std::vector<Event>{{0, 1000 + PSPCB_CREATE}, {0, WM_INITDIALOG}, {0, PSN_SETACTIVE}}));
  EXPECT_EQ(current(), 0);
  EXPECT_TRUE(SendMessage(sheet, PSM_SETCURSEL, 2, 0));
  EXPECT_EQ(take(),
            (std::vector<Event>{{0, PSN_KILLACTIVE}, {2, 1000 + PSPCB_CREATE}, {2, WM_INITDIALOG}, {2, PSN_SETACTIVE}}));
  // A page that refuses to be left keeps the sheet where it is.
  world.answers[2][PSN_FIRST - PSN_KILLACTIVE] = {TRUE};
  EXPECT_FALSE(SendMessage(sheet, PSM_SETCURSEL, 1, 0));
  EXPECT_EQ(current(), 2);
  take();
  DestroyWindow(sheet);
  auto gone = take();
  for (int page : {0, 1, 2})
    EXPECT_NE(std::find(gone.begin(), gone.end(), Event{page, 1000 + PSPCB_RELEASE}), gone.end()) << page;
}

TEST_F(Sheets, OkAppliesEveryMadePageAndClosesModalWithTheOwnerBack) {
  plat::dlg::setModalObserver([this](HWND s) {
    sheet = s;
    SendMessage(s, PSM_SETCURSEL, 1, 0);
    // A change enables Apply; Apply tells the pages without closing and disables it again.
    HWND apply = GetDlgItem(s, IDC_PS_APPLY);
    EXPECT_FALSE(IsWindowEnabled(apply));
    SendMessage(s, PSM_CHANGED, 0, 0);
    EXPECT_TRUE(IsWindowEnabled(apply));
    EXPECT_FALSE(IsWindowEnabled(owner));
    take();
    press(IDC_PS_APPLY);
    EXPECT_FALSE(IsWindowEnabled(apply));
    EXPECT_EQ(take(), (std::vector<Event>{{1, PSN_KILLACTIVE}, {0, PSN_APPLY, 0}, {1, PSN_APPLY, 0}}));
    // The first apply of page 0 is refused: the sheet stays and shows that page.
    world.answers[0][PSN_FIRST - PSN_APPLY] = {PSNRET_INVALID};
    press(IDOK);
    EXPECT_EQ(current(), 0);
    take();
    press(IDOK);
  });
  PROPSHEETHEADER h = header(0);
  EXPECT_EQ(PropertySheet(&h), 1);
  // The pages are released when the modal sheet goes.
  EXPECT_EQ(take(), (std::vector<Event>{{0, PSN_KILLACTIVE},
                                        {0, PSN_APPLY, 1},
                                        {1, PSN_APPLY, 1},
                                        {0, 1000 + PSPCB_RELEASE},
                                        {1, 1000 + PSPCB_RELEASE},
                                        {2, 1000 + PSPCB_RELEASE}}));
  EXPECT_TRUE(IsWindowEnabled(owner));
  sheet = nullptr;
}

TEST_F(Sheets, CancelAsksTheCurrentPageThenResetsEveryMadePage) {
  PROPSHEETHEADER h = header(PSH_MODELESS);
  sheet = reinterpret_cast<HWND>(PropertySheet(&h));
  SendMessage(sheet, PSM_SETCURSEL, 1, 0);
  take();
  world.answers[1][PSN_FIRST - PSN_QUERYCANCEL] = {TRUE};
  press(IDCANCEL);
  EXPECT_EQ(take(), (std::vector<Event>{{1, PSN_QUERYCANCEL}}));
  EXPECT_EQ(current(), 1);
  SendMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  EXPECT_EQ(take(), (std::vector<Event>{{1, PSN_QUERYCANCEL}, {0, PSN_RESET}, {1, PSN_RESET}}));
  // Closed: hidden, and no current page for the owner, who destroys it.
  EXPECT_EQ(current(), -1);
  EXPECT_FALSE(IsWindowVisible(sheet));
}

TEST_F(Sheets, WizardNextAnswersGoOnInOrderOrJumpToTheNamedPage) {
  PROPSHEETHEADER h = header(PSH_MODELESS | PSH_WIZARD);
  sheet = reinterpret_cast<HWND>(PropertySheet(&h));
  ASSERT_TRUE(sheet);
  EXPECT_FALSE(GetDlgItem(sheet, IDC_PS_APPLY));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_BACK)));
  press(IDC_PS_NEXT);
  EXPECT_EQ(current(), 1);
  press(IDC_PS_BACK);
  EXPECT_EQ(current(), 0);
  // The page names the third page by its template: the second is skipped.
  world.answers[0][PSN_FIRST - PSN_WIZNEXT] = {reinterpret_cast<LONG_PTR>(templates[2].data())};
  press(IDC_PS_NEXT);
  EXPECT_EQ(current(), 2);
  // -1 stays.
  world.answers[2][PSN_FIRST - PSN_WIZBACK] = {-1};
  press(IDC_PS_BACK);
  EXPECT_EQ(current(), 2);
  SendMessage(sheet, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
  EXPECT_TRUE(IsWindowVisible(GetDlgItem(sheet, IDC_PS_FINISH)));
  EXPECT_FALSE(IsWindowVisible(GetDlgItem(sheet, IDC_PS_NEXT)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(sheet, IDC_PS_BACK)));
  take();
  // A refused finish keeps the wizard; then it closes.
  world.answers[2][PSN_FIRST - PSN_WIZFINISH] = {TRUE};
  press(IDC_PS_FINISH);
  EXPECT_EQ(current(), 2);
  press(IDC_PS_FINISH);
  EXPECT_EQ(take(), (std::vector<Event>{{2, PSN_WIZFINISH}, {2, PSN_WIZFINISH}}));
  EXPECT_EQ(current(), -1);
}

TEST_F(Sheets, KeysReachPageControlsAndTheSheetsButtons) {
  plat::dlg::setModalObserver([](HWND s) {
    // Tab from the page's edit goes on to the sheet's buttons; Enter then presses OK.
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), 100);
    (void)s;
    plat::dlg::typeKeys({{'x', 'x'}, {VK_TAB, '\t'}, {VK_RETURN, '\r'}});
  });
  PROPSHEETHEADER h = header(0);
  EXPECT_EQ(PropertySheet(&h), 1);
  auto e = take();
  EXPECT_NE(std::find(e.begin(), e.end(), Event{0, PSN_APPLY, 1}), e.end());
  // Escape is Cancel.
  plat::dlg::setModalObserver([](HWND) { plat::dlg::typeKeys({{VK_ESCAPE, 27}}); });
  h = header(0);
  EXPECT_EQ(PropertySheet(&h), 0);
}

}  // namespace
