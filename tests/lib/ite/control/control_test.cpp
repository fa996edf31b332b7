// The IBM control base's members, waits, indicators, caret watcher, screen search, field lookups
// and URL marks, through the recording host control.
#include "host_fixture.h"
#include "platform/ui/menu.h"
#include "ite/control/search.h"
#include "te/tecontrol/control/teinterface.h"
#include "platform/ui/sysui.h"
#include "support/wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace itetest;
using plat::ctl::Variant;

namespace {

// A host control that refuses two of its own members the way the IBM controls do.
class StrictHost : public RecordingHost {
 protected:
  HRESULT invokeHostMember(const plat::ctl::DispMember &m, WORD flags, std::span<Variant> args,
                           Variant &result) override {
    (void)args, (void)result;
    if (std::string_view(m.name) == "NotAnEmulator" && (flags & DISPATCH_PROPERTYPUT)) ThrowSetNotSupported();
    if (std::string_view(m.name) == "NumColumns" && (flags & DISPATCH_PROPERTYPUT) && args[0].asLong() <= 0)
      ThrowInvalidPropertyValue();
    return DISP_E_MEMBERNOTFOUND;
  }
};

HRESULT invoke(IDispatch *d, const char16_t *name, WORD flags, std::vector<Variant> args, Variant *out = nullptr) {
  DISPID id = 0;
  HRESULT hr = d->GetIDsOfNames(name, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> raw;
  for (auto &a : args) raw.push_back(*a.get());
  DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
  Variant r;
  hr = d->Invoke(id, flags, &p, r.get());
  if (out) *out = r;
  return hr;
}

}  // namespace

using IteControl = HostFixture;

TEST_F(IteControl, CursorTypeNumLockAndSize) {
  c->SetCursorType(0x41);
  EXPECT_EQ(c->calls.back(), "caret 1 1");
  EXPECT_EQ(c->Screen()->caretSteady, 1);
  c->calls.clear();
  c->SetCursorType(7);  // only the flags change
  EXPECT_TRUE(c->calls.empty());
  EXPECT_EQ(c->Screen()->caretSteady, 0);
  EXPECT_EQ(c->Screen()->caretBlock, 0);
  c->Screen()->caretBlock = 1;
  EXPECT_EQ(c->GetCursorType(), 1);
  c->Screen()->caretBlock = 0;
  EXPECT_EQ(c->GetCursorType(), 3);

  c->SetNumColumns(80);  // the current width: nothing
  EXPECT_TRUE(c->calls.empty());
  c->SetNumColumns(132);
  c->SetNumLines(27);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"size 24x132", "size 27x80"}));

  c->SetNumLockOn(1);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
  EXPECT_EQ(c->events.back(), "ENumLockOn");
  c->SetNumLockOn(0);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);
  EXPECT_EQ(c->events.back(), "ENumLockOff");
}

TEST_F(IteControl, FocusSetsNumLockAndRestoresIt) {
  c->m_numLockOn = 1;
  plat::setKeyToggled(VK_CAPITAL, true);
  SendMessage(c->hwnd(), WM_SETFOCUS, 0, 0);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
  EXPECT_NE(std::find(c->events.begin(), c->events.end(), "ECapsLockOn"), c->events.end());
  EXPECT_EQ(c->events.back(), "ENumLockOn");
  SendMessage(c->hwnd(), WM_KILLFOCUS, 0, 0);
  EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 0);  // as found when the focus came
  plat::setKeyToggled(VK_CAPITAL, false);
}

TEST_F(IteControl, AddFont) {
  EXPECT_EQ(c->AddFont("Lucida Console,3", 0), 7);
  EXPECT_EQ(c->calls.back(), "font Lucida Console 0 0 b i");
  c->calls.clear();
  EXPECT_EQ(c->AddFont("Lucida Console,3", 0), 0);  // the same main face again: nothing
  EXPECT_TRUE(c->calls.empty());
  c->AddFont("Lucida Console,3", 1);
  c->AddFont("Lucida Console,3", 1);
  EXPECT_EQ(c->calls.size(), 2u);
  c->AddFont("Mono;2,1", 0);
  EXPECT_EQ(c->calls.back(), "font Mono 0 2 b");
  c->AddFont(",2", 2);
  EXPECT_EQ(c->calls.back(), "font ,2 2 0");  // a comma is cut only from a longer text
  EXPECT_EQ(c->AddFont("", 2), -1);
}

TEST_F(IteControl, MouseFunctionsClicksAndPopup) {
  c->SetCursorPos(10, 3);  // column 10, row 3: cell (9, 2)
  EXPECT_EQ(c->calls, (std::vector<std::string>{"down 72,32", "record 0 72,32", "up 72,32"}));
  Variant r;
  ASSERT_EQ(invoke(c, u"SelectedRow", DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 2);
  ASSERT_EQ(invoke(c, u"SelectedColumn", DISPATCH_METHOD, {}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 9);
  c->calls.clear();
  c->MouseFunction(0, 2, "<pf3>");
  c->MouseFunction(3, 1, "x");  // no such button: nothing changes
  c->ClickAtCell(0, 0, 0);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"keystring 0", "record 0 0,0"}));
  // Right button with function 0: default handling, or the menu once the pop-up switch is on.
  c->calls.clear();
  c->MouseFunction(2, 0, "");
  c->ClickAtCell(1, 1, 1);
  EXPECT_TRUE(c->calls.empty());
  c->LoadKeyboard("", "");
  c->popupChoice = 7023;
  c->ClickAtCell(1, 1, 1);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"popup", "paste"}));
}

TEST_F(IteControl, WaitsFireAndTimeOut) {
  // 4: text present after a key entry.
  c->m_waitFor = 4, c->m_waitMet = 0;
  c->m_waitRow = 2, c->m_waitCol = 5, c->m_waitEndRow = 2, c->m_waitEndCol = 5, c->m_waitText = "READY";
  c->QueueKey('a');
  EXPECT_EQ(c->m_waitMet, 0);
  put(2, 5, "READY");
  c->QueueKey('a');
  EXPECT_EQ(c->m_waitMet, 4);
  EXPECT_EQ(c->WaitForString(0, 2, 5, "READY", 2, 5), 1);
  c->m_waitFor = c->m_waitMet = 0;
  EXPECT_EQ(c->WaitForString(50, 3, 5, "READY", 3, 5), 0);

  // 16: SetCursorPos into the rectangle, posted while the wait runs.
  PostMessage(c->hwnd(), WM_NULL, 0, 0);
  c->m_waitFor = 16, c->m_waitMet = 0, c->m_waitRow = 1, c->m_waitCol = 1, c->m_waitEndRow = 5, c->m_waitEndCol = 5;
  c->SetCursorPos(3, 4);
  EXPECT_EQ(c->m_waitMet, 16);
  c->m_waitMet = 0;
  c->SetCursorPos(30, 4);
  EXPECT_EQ(c->m_waitMet, 0);

  // 64: the awaited key is sent; 96: the keyboard unlocks.
  c->m_waitFor = 64, c->m_waitKey = 1125, c->m_waitMet = 0;
  c->QueueKey(1124);
  EXPECT_EQ(c->m_waitMet, 0);
  c->QueueKey(1125);
  EXPECT_EQ(c->m_waitMet, 64);
  c->KeyboardLock(1);
  c->m_waitFor = 96, c->m_waitMet = 0;
  EXPECT_FALSE(c->WaitForCondition(30));
  c->m_waitFor = 96, c->m_waitMet = 0;
  struct Unlocker : plat::WindowHandler {
    RecordingHost *c;
    LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
      if (msg == WM_USER + 50) c->KeyboardUnlock();
      return DefWindowProc(h, msg, w, l);
    }
  } unlocker;
  unlocker.c = c;
  HWND uw = plat::createWindow(&unlocker, nullptr, "unlock", 0, 0, 0, 1, 1, nullptr);
  PostMessage(uw, WM_USER + 50, 0, 0);
  EXPECT_TRUE(c->WaitForCondition(10000));
  DestroyWindow(uw);
}

TEST_F(IteControl, AttributeWaitFromEachSource) {
  HostScreen *s = c->Screen();
  int drow = s->screenRows - 3, col = 4;  // row 3, column 5
  s->chars[s->cellIndex(drow, col)] = 0x1C5;
  s->attrs[s->cellIndex(drow, col)] = ATTR_URL | ATTR_BOLD;
  c->m_hostColours[2] = 0x00FF0000;
  TN3270_SetCellAttributes(s, drow, col, 1, 0x00FFFFFF, 0x00FF0000);
  // Source 3 answers through the host's presentation space: a field attribute only.
  struct Case {
    int plane, data, mask, want;
  } cases[] = {
      {1, 0xC5, 0xFF, 1}, {1, 0xC6, 0xFF, 0}, {2, 2 * 16 + 2, 0xFF, 1}, {2, 0, 0xFF, 0},
      {3, 0, 0xFF, 1},    {4, 0x42, 0x7F, 1}, {4, 0x40, 0x40, 1},       {4, 0x01, 0xFF, 0}, {9, 0, 0, 0},
  };
  for (auto &t : cases) {
    c->m_waitFor = 112, c->m_waitMet = 0, c->m_waitRow = 3, c->m_waitCol = 5;
    c->m_waitPlane = t.plane, c->m_waitData = t.data, c->m_waitMask = t.mask;
    EXPECT_EQ(c->CheckAttributeWait(), t.want) << "plane " << t.plane << " data " << t.data;
    EXPECT_EQ(c->m_waitMet, t.want ? 112 : 0);
  }
  c->m_waitFor = 112, c->m_waitRow = 25;
  EXPECT_EQ(c->CheckAttributeWait(), -2);
  c->m_waitFor = 4;
  EXPECT_EQ(c->CheckAttributeWait(), 0);
  EXPECT_EQ(c->WaitForAttrib(3, 5, 0xC5, 0xFF, 1, 0, false), 1);
  EXPECT_EQ(c->WaitForAttrib(3, 5, 0xC6, 0xFF, 1, 40, false), 0);
}

TEST_F(IteControl, ErrorsReachTheAutomationCaller) {
  auto *strict = new StrictHost;
  ASSERT_TRUE(strict->createControlWindow(0, 0, 100, 100));
  EXPECT_EQ(invoke(strict, u"NotAnEmulator", DISPATCH_PROPERTYPUT, {Variant::fromLong(1)}),
            static_cast<HRESULT>(0x800A017F));
  EXPECT_EQ(invoke(strict, u"NumColumns", DISPATCH_PROPERTYPUT, {Variant::fromLong(0)}),
            static_cast<HRESULT>(0x800A017C));
  EXPECT_EQ(invoke(strict, u"UseAlt", DISPATCH_PROPERTYPUT, {Variant::fromLong(1)}), S_OK);
  EXPECT_EQ(strict->m_useAlt, 1);
  strict->Release();
}

// The members CIteControl answers, reached through the shared "Norvane.TE.1" interface, with
// their defaults.
TEST_F(IteControl, SharedInterfaceMembers) {
  Variant r;
  ASSERT_EQ(invoke(c, u"CursorType", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 3);
  ASSERT_EQ(invoke(c, u"UseAlt", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  ASSERT_EQ(invoke(c, u"NumLockOn", DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  ASSERT_EQ(invoke(c, u"SendKey", DISPATCH_METHOD, {Variant::fromText("<pf1>ab")}, &r), S_OK);
  EXPECT_EQ(r.asLong(), 0);
  ASSERT_EQ(invoke(c, u"Xmit", DISPATCH_METHOD, {Variant::fromText("<pf1>")}, &r), S_OK);
  ASSERT_EQ(invoke(c, u"NextField", DISPATCH_METHOD, {}), S_OK);
  ASSERT_EQ(invoke(c, u"PrevField", DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(c->sent, (std::vector<int>{256, 'a', 'b', 1120, 9, 305}));
  ASSERT_EQ(invoke(c, u"SetPropInt", DISPATCH_METHOD, {Variant::fromLong(1), Variant::fromLong(2)}), S_OK);
  DISPID id = 0;
  EXPECT_EQ(c->GetIDsOfNames(u"SendKey", &id), S_OK);
  EXPECT_EQ(TEControlMemberTable().byId(id)->name, std::string("SendKey"));
}

TEST_F(IteControl, CaretWatcherPostsMoves) {
  ASSERT_TRUE(c->WatcherRunning());
  auto moves = [&] { return std::count(c->events.begin(), c->events.end(), "ERowColChanged"); };
  ASSERT_TRUE(pumpUntil([&] { return moves() >= 1; }));
  c->PublishCaret(5, 7);
  ASSERT_TRUE(pumpUntil([&] { return moves() >= 2; }));
  EXPECT_EQ(moves(), 2);  // one for the start, one for the move: a still caret posts nothing
  c->destroyControlWindow();
  EXPECT_FALSE(c->WatcherRunning());  // stopped and joined with the window
}

TEST_F(IteControl, IndicatorsAndAttention) {
  ctlSetIndicator(c->Screen(), 1, 1);
  ctlSetIndicator(c->Screen(), 2, 1);
  ctlSetIndicator(c->Screen(), 3, 0);
  ctlSetIndicator(c->Screen(), 9, 1);
  ctlSetIndicator(nullptr, 1, 1);
  EXPECT_EQ(c->events, (std::vector<std::string>{"ESystemOn", "ETerminalOn", "EInsertOff"}) ) << ::testing::PrintToString(c->events);
  ctlSendAttention(c->Screen());  // no connection: nothing
  // The macro module's entry points reach the control through the base's one context record.
  AppContext *app = c->m_rewrite;
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->hostRecord, c->Screen());
  put(3, 3, "OK");
  EXPECT_TRUE(ctlMatchString(app, 3, 3, "OK"));
  EXPECT_FALSE(ctlMatchString(app, 3, 4, "OK"));
  ctlQueueKey(app, 'q');
  EXPECT_EQ(c->sent, std::vector<int>{'q'});
  ctlQueueKey(nullptr, 'r');
  EXPECT_FALSE(ctlMatchString(nullptr, 1, 1, ""));
}

TEST_F(IteControl, MatchStringRanges) {
  put(1, 1, "TOPLEFT");
  put(24, 75, "BOTTOM");
  put(12, 40, "MID");
  // Whole screen: finds a text that ends in the last column.
  EXPECT_TRUE(c->MatchString(0, 0, "BOTTOM", 0, 0));
  EXPECT_TRUE(c->MatchString(0, 0, "TOPLEFT", 0, 0));
  EXPECT_FALSE(c->MatchString(0, 0, "ABSENT", 0, 0));
  // The full rectangle searches every row.
  EXPECT_TRUE(c->MatchString(1, 1, "BOTTOM", 24, 80));
  // Exactly at a cell.
  EXPECT_TRUE(c->MatchString(12, 40, "MID", 12, 40));
  EXPECT_FALSE(c->MatchString(12, 41, "MID", 12, 41));
  EXPECT_TRUE(c->MatchString(12, 30, "MID", 12, 40));
  EXPECT_FALSE(c->MatchString(12, 30, "MID", 12, 39));
  EXPECT_TRUE(c->MatchString(10, 40, "MID", 13, 40));
  EXPECT_TRUE(c->MatchString(5, 5, "", 5, 5));  // an empty text matches at once
  // Only the low byte of a cell is compared.
  c->Screen()->chars[c->Screen()->cellIndex(0, 0)] = 0x141;
  EXPECT_TRUE(c->MatchString(24, 1, "A", 24, 1));
  // Off-screen ranges find nothing and read nothing outside the buffer.
  EXPECT_FALSE(c->MatchString(30, 90, "X", 40, 200));
  EXPECT_FALSE(c->MatchString(-5, -5, "X", -1, -1));
  EXPECT_FALSE(c->MatchString(24, 79, "BOTTOMX", 24, 80));
}

TEST(FieldLookups, AttributesStartsAndScans) {
  constexpr int N = 24 * 80;
  std::vector<uint8_t> chars(N, 0x40), marks(N, 0);
  PresentationSpace ps{chars.data(), marks.data(), N};
  EXPECT_EQ(GetFieldAttribute(ps, 100), 0);  // unformatted
  EXPECT_EQ(FindFieldStart(ps, 100), 0);
  EXPECT_FALSE(ps.isFieldAttribute(FindFieldStart(ps, 100)));
  chars[N - 1] = 0xE0, marks[N - 1] = 1;
  EXPECT_EQ(FindFieldStart(ps, 0), N - 1);  // wraps
  EXPECT_EQ(GetFieldAttribute(ps, 0), 0xE0);
  chars[0] = 0xC1, marks[0] = 1;
  EXPECT_EQ(FindFieldStart(ps, 50), 0);
  EXPECT_TRUE(ps.isFieldAttribute(FindFieldStart(ps, 50)));
  EXPECT_EQ(GetFieldAttribute(ps, 50), 0xC1);
  EXPECT_EQ(GetFieldAttribute(ps, 0), 0xC1);
  chars[10] = 0xF0;  // attribute-looking byte without the field mark
  EXPECT_EQ(GetFieldAttribute(ps, 20), 0xC1);
  EXPECT_EQ(ScanForAttribute(ps, 5, 0xC0, 100, 0xC0, 1), -1);
  marks[10] = 1;
  EXPECT_EQ(ScanForAttribute(ps, 5, 0xF0, 100, 0xFF, 1), 10);
  EXPECT_EQ(ScanForAttribute(ps, 20, 0xC0, 100, 0xC0, -1), 10);
  EXPECT_EQ(ScanForAttribute(ps, 20, 0xC0, 0, 0xC0, -1), -1);
  EXPECT_EQ(ScanForAttribute(ps, 20, 0xC0, 5, 0xC0, -1), -1);
  EXPECT_EQ(GetFieldAttribute(ps, N + 5), 0);
}

TEST_F(IteControl, UrlMarksOnTheHostScreen) {
  put(2, 10, "see http://example.org/x now");
  put(5, 77, "www.");  // wraps onto the next row
  put(6, 1, "wrap.example ");
  Te32_URLFormatter f(c->Screen());
  POINT first{}, end{};
  EXPECT_EQ(URLFormatter::ScanScreen(&f, &first, &end), 1);
  HostScreen *s = c->Screen();
  auto url = [&](int row, int col) { return (s->attrs[s->cellIndex(s->screenRows - row, col - 1)] & ATTR_URL) != 0; };
  EXPECT_FALSE(url(2, 13));
  EXPECT_TRUE(url(2, 14));
  EXPECT_TRUE(url(2, 33));
  EXPECT_FALSE(url(2, 34));
  EXPECT_TRUE(url(5, 77));
  EXPECT_TRUE(url(6, 1));
  EXPECT_EQ(f.cellAt(200, 0), 0u);
  EXPECT_EQ(URLFormatter::ScanScreen(&f, &first, &end), 0);  // nothing changed
}

// Double clicks, the pointer over URL marks and a click on a URL mark, on a screen with 8 x 16
// cells so that window points map to cells.
struct IteMouse : HostFixture {
  void SetUp() override {
    HostFixture::SetUp();
    if (HasFatalFailure()) return;
    c->Screen()->cellWidth = 8;
    c->Screen()->cellHeight = 16;
    c->Screen()->view = CellRect{0, 23, 79, 0};  // the whole 24 x 80 screen in view
  }
  // The window point in the middle of a 1-based top-down row and column.
  static POINT at(int row, int col) { return POINT{(col - 1) * 8 + 3, (row - 1) * 16 + 5}; }
  void mark() {
    POINT first{}, end{};
    URLFormatter::ScanScreen(c->UrlFormatter(), &first, &end);
  }
};

TEST_F(IteMouse, DoubleClicksTakeTheirOwnFunctions) {
  auto lp = [](int x, int y) { return static_cast<LPARAM>((y << 16) | x); };
  // MouseFunction changes only single clicks: every double click stays the cell action.
  c->MouseFunction(0, 2, "<pf3>");
  SendMessage(c->hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, lp(8, 16));
  SendMessage(c->hwnd(), WM_MBUTTONDBLCLK, MK_MBUTTON, lp(16, 32));
  SendMessage(c->hwnd(), WM_RBUTTONDBLCLK, MK_RBUTTON, lp(24, 48));
  EXPECT_EQ(c->calls, (std::vector<std::string>{"dbl 8,16", "dbl 16,32", "dbl 24,48"}));
  c->calls.clear();
  c->m_mouseFunction[3] = 2;
  c->m_mouseFunction[4] = 0;
  c->m_mouseFunction[5] = 2;
  SendMessage(c->hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, lp(1, 1));
  SendMessage(c->hwnd(), WM_MBUTTONDBLCLK, MK_MBUTTON, lp(1, 1));
  SendMessage(c->hwnd(), WM_RBUTTONDBLCLK, MK_RBUTTON, lp(1, 1));
  EXPECT_EQ(c->calls, (std::vector<std::string>{"keystring 3", "keystring 5"}));
}

TEST_F(IteMouse, PointerIsTheHandOverUrlMarksOnly) {
  put(3, 5, "go http://example.org/ok now");
  mark();
  HostScreen *s = c->Screen();
  s->handPointer = LoadCursor(nullptr, IDC_HAND);
  s->arrowPointer = LoadCursor(nullptr, IDC_ARROW);
  RECT wr{};
  GetWindowRect(c->hwnd(), &wr);
  auto pointerAt = [&](int row, int col) {
    POINT p = at(row, col);
    plat::setCursorPos(wr.left + p.x, wr.top + p.y);
    SetCursor(nullptr);
    LRESULT r = SendMessage(c->hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(c->hwnd()), 1);
    EXPECT_EQ(r, 1);
    return GetCursor();
  };
  EXPECT_EQ(pointerAt(3, 8), s->handPointer);
  EXPECT_EQ(pointerAt(3, 27), s->handPointer);
  EXPECT_EQ(pointerAt(3, 5), s->arrowPointer);
  EXPECT_EQ(pointerAt(3, 29), s->arrowPointer);
  EXPECT_EQ(pointerAt(10, 8), s->arrowPointer);
  // With UseUrl off the control leaves the pointer to the default handling.
  c->m_useUrl = 0;
  SetCursor(nullptr);
  SendMessage(c->hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(c->hwnd()), 1);
  EXPECT_NE(GetCursor(), s->handPointer);
}

// A stand-in desktop opener first on PATH: each run writes its arguments, one per line, to a
// file of its own in the log directory.
class FakeOpener {
 public:
  FakeOpener() {
    char tmpl[] = "/tmp/iteurlXXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/log");
    std::string script = dir_ + "/xdg-open";
    FILE *f = std::fopen(script.c_str(), "w");
    std::fprintf(f, "#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done > \"%s/run.$$\"\nmv \"%s/run.$$\" \"%s/log/run.$$\"\n",
                 dir_.c_str(), dir_.c_str(), dir_.c_str());
    std::fclose(f);
    chmod(script.c_str(), 0700);
    const char *old = getenv("PATH");
    oldPath_ = old ? old : "";
    setenv("PATH", (dir_ + ":" + oldPath_).c_str(), 1);
  }
  ~FakeOpener() {
    setenv("PATH", oldPath_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  // The arguments of the next run once it is recorded (empty when none came within the bound).
  std::vector<std::string> nextRun(int ms = 20000) {
    std::vector<std::string> out;
    zeltest::waitUntil(
        [&] {
          for (const auto &e : std::filesystem::directory_iterator(dir_ + "/log")) {
            {
              std::ifstream in(e.path());
              for (std::string line; std::getline(in, line);) out.push_back(line);
            }
            std::filesystem::remove(e.path());
            return true;
          }
          return false;
        },
        ms);
    return out;
  }
  std::string dir_, oldPath_;
};

TEST_F(IteMouse, ClickOnUrlMarkOpensOnlyWebAddressesWithoutShell) {
  FakeOpener opener;
  // The address carries shell syntax: it must reach the opener as one argument, unrun.
  put(2, 1, "see http://example.org/a;touch${IFS}" + opener.dir_ + "/pwned|$(id)` here");
  put(4, 73, "https://");  // a marked address that wraps onto the next row
  put(5, 1, "example.net/next here");
  put(7, 1, "F3=Exit  www.example.com");
  mark();
  POINT p = at(2, 10);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), 0);
  EXPECT_EQ(opener.nextRun(), (std::vector<std::string>{"http://example.org/a;touch${IFS}" + opener.dir_ + "/pwned|$(id)`"}));
  EXPECT_FALSE(std::filesystem::exists(opener.dir_ + "/pwned"));

  p = at(5, 3);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), 0);
  EXPECT_EQ(opener.nextRun(), (std::vector<std::string>{"https://example.net/next"}));

  // A function-key label answers its virtual key and opens nothing; so does a plain cell, and
  // any click with UseUrl off.
  p = at(7, 2);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), VK_F1 + 2);
  p = at(2, 2);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), 0);
  c->m_useUrl = 0;
  p = at(2, 10);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), 0);
  c->m_useUrl = 1;
  // The next run recorded is the one of this click: none of the three above started the opener.
  p = at(7, 12);
  EXPECT_EQ(c->ExecuteUrlClick(p.x, p.y), 0);
  EXPECT_EQ(opener.nextRun(), (std::vector<std::string>{"http://www.example.com"}));
  EXPECT_EQ(opener.nextRun(2000), std::vector<std::string>{});
}

// The control's own pop-up menu without a display: the installed chooser picks the item.
struct MenuHost : RecordingHost {
  int TrackPopupMenu(int x, int y) override { return CIteControl::TrackPopupMenu(x, y); }
};

TEST(ItePopupMenu, HeadlessChooserPicksTheCommand) {
  auto *c = new MenuHost;
  ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
  RECT wr{};
  GetWindowRect(c->hwnd(), &wr);
  c->MouseFunction(2, 0, "x");
  c->LoadKeyboard("", "");  // the pop-up switch on
  std::vector<std::string> seen;
  POINT where{};
  UINT choice = ID_EDIT_COPY_CMD;
  plat::setMenuChooser([&](HMENU menu, POINT at) {
    seen.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
      char text[64] = {};
      GetMenuString(menu, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
      seen.push_back(std::string(text) + " " + std::to_string(GetMenuItemID(menu, i)));
    }
    where = at;
    return choice;
  });
  c->ClickAtCell(1, 2, 3);  // 8 x 16 cells: the point (16, 48)
  EXPECT_EQ(seen, (std::vector<std::string>{"Copy 7022", "Paste 7023"}));
  EXPECT_EQ(where.x, wr.left + 16);
  EXPECT_EQ(where.y, wr.top + 48);
  choice = ID_EDIT_PASTE_CMD;
  c->ClickAtCell(1, 0, 0);
  choice = 0;  // dismissed
  c->ClickAtCell(1, 0, 0);
  choice = 4711;  // not a command of the menu: nothing is done
  c->ClickAtCell(1, 0, 0);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"copy", "paste"}));
  // Without a chooser and without a display nothing is chosen.
  plat::setMenuChooser(nullptr);
  c->calls.clear();
  c->ClickAtCell(1, 0, 0);
  EXPECT_TRUE(c->calls.empty());
  c->Release();
}
