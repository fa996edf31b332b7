// The mouse functions of the control: the binding table and its validation, selecting with the
// mouse, opening a clicked address (with a stand-in opener), the events each button fires, the
// hand cursor over addresses and the text template sent to the host.
#include "select_fixture.h"

using seltest::SelectFixture;

namespace {

std::vector<std::string> g_opened;
bool recordOpen(const std::string &url) {
  g_opened.push_back(url);
  return true;
}

class MouseTest : public SelectFixture {
 protected:
  void SetUp() override {
    SelectFixture::SetUp();
    g_opened.clear();
    TESetUrlOpenerForTest(recordOpen);
  }
  void TearDown() override {
    TESetUrlOpenerForTest(nullptr);
    SelectFixture::TearDown();
  }
  // The events of one id with their arguments.
  std::vector<std::vector<std::string>> fired(DISPID id) const {
    std::vector<std::vector<std::string>> out;
    for (auto &e : events.events)
      if (e.first == id) out.push_back(e.second);
    return out;
  }
  static std::string packed(int pixel, int cell) { return std::to_string(pixel | ((cell + 1) << 16)); }
};

}  // namespace

TEST_F(MouseTest, TemplateConversionsExpandAtTheMousePoint) {
  put(9, 2, u"Q");  // the cell under the mouse: column 10, row 3
  s->curCol = 4;    // cursor at column 5, row 7
  s->curRow = 6;
  call(248, {L(1), L(1), L(3), L(1)});
  put(0, 0, u"s%n");  // the selection's text is data, never a format
  setClipboardText(u"clip");
  const int x = px(9), y = py(2);
  struct Case {
    std::string tmpl;
    std::string out;
  } cases[] = {
      {"%<ESC>[%c;%rR", "\x1b[10;3R"},
      {"100%%", "100%"},
      {"a%qb", "ab"},
      {"%A%a", "Q81"},
      {"%x,%y %X%Y", std::string("5,7 ") + "\x05\x07"},
      {"[%5c][%-4r][%03c][%+c][% c][%.3c]", "[   10][3   ][010][+10][ 10][010]"},
      {"%T %t %B", "51 81 FF000000"},
      {"%#T|%#5.3x", "0X51|  005"},
      {"%s|%.2s|%5s", "s%n|s%|  s%n"},
      {"%p", "clip"},
      {"%<^M>%<bogus>%<65>", std::string("\r") + '\0' + "A"},
      // Hostile or malformed flags parts drop the conversion and read nothing else.
      {"%n%5n%*c%lc%hhd", "chd"},  // "%l" and "%h" are conversions of their own
      {"%1$c|%.*c|%99999c|%1.2.3c", "|||"},
      {"%12345678901234567890c!", "!"},
      {"%<abcdefghijklmnopqrstuvwxyz>!", "!"},
      {"%<esc", ""},
      {"end%", "end"},
      {"end%-", "end"},
  };
  for (auto &k : cases) EXPECT_EQ(control->m_selection.ExpandTemplate(k.tmpl, x, y), k.out) << k.tmpl;
  EXPECT_TRUE(s->vid.selShown);  // "%s" only reads the selection
  // "%o" copies the selection to the clipboard and outputs nothing.
  EXPECT_EQ(control->m_selection.ExpandTemplate("<%o>", x, y), "<>");
  EXPECT_EQ(clipboardUnits(CF_UNICODETEXT), u"s%n");
}

TEST_F(MouseTest, TheMouseCellIsBoundedByTheWindowGrid) {
  put(s->vid.winCols - 1, 0, u"Z");
  EXPECT_EQ(control->m_selection.ExpandTemplate("%c,%r", 100000, 100000),
            std::to_string(s->vid.winCols) + "," + std::to_string(s->vid.winRows));
  // Points left of or above the window give cells before the first: nothing there to read.
  EXPECT_EQ(control->m_selection.ExpandTemplate("%a", -50, -50), "0");
}

TEST_F(MouseTest, RightClickWithTheSendFunctionSendsTheExpandedTemplate) {
  attachHost();
  call(192, {L(2), L(2), T(u"%<ESC>[%c;%rR")});
  ASSERT_EQ(control->m_selection.MouseFunctionOf(2), 2);
  mouse(WM_RBUTTONDOWN, px(9), py(2));
  mouse(WM_RBUTTONUP, px(9), py(2));
  EXPECT_EQ(sent(), "\x1b[10;3R");
  // Escapes of the stored text are decoded before the expansion.
  call(192, {L(5), L(2), T(u"\\r^A%%")});
  mouse(WM_RBUTTONDBLCLK, px(0), py(0));
  EXPECT_EQ(sent(), "\r\x01%");
  // The press fired no event, the release only the standard one; the double click the
  // standard DblClick.
  EXPECT_EQ(fired(-605).size(), 0u);
  EXPECT_EQ(fired(-607).size(), 1u);
  EXPECT_EQ(fired(-601).size(), 1u);
}

TEST_F(MouseTest, MouseFunctionRefusesBadButtonsFunctionsAndNullTexts) {
  struct Case {
    LONG button, function;
    bool nullText;
    bool taken;
  } cases[] = {
      {6, 2, false, false}, {-1, 2, false, false}, {0, 3, false, false}, {0, -1, false, false},
      {1, 2, true, false},  {5, 0, false, true},   {0, 2, false, true},
  };
  for (auto &k : cases) {
    int before[6];
    for (int e = 0; e < 6; ++e) before[e] = control->m_selection.MouseFunctionOf(e);
    plat::ctl::Variant text;
    if (k.nullText) {
      text.get()->vt = VT_BSTR;
      text.get()->bstrVal = nullptr;
    } else {
      text = T(u"x");
    }
    call(192, {L(k.button), L(k.function), text});
    EXPECT_EQ(lastHr, S_OK);
    for (int e = 0; e < 6; ++e) {
      int want = (k.taken && e == k.button) ? k.function : before[e];
      EXPECT_EQ(control->m_selection.MouseFunctionOf(e), want)
          << k.button << "/" << k.function << " event " << e;
    }
  }
}

TEST_F(MouseTest, DefaultTableHasSelectOnPressesAndReportOnDoubleClicks) {
  int expected[6] = {1, 1, 1, 0, 0, 0};
  for (int e = 0; e < 6; ++e) EXPECT_EQ(control->m_selection.MouseFunctionOf(e), expected[e]);
}

TEST_F(MouseTest, ClickWithoutMovementOpensTheAddressAndADragOnlySelects) {
  put(2, 1, u"see http://example.com/a here www.example.org");
  control->m_selection.ScanUrls();
  // Press and release on one pixel over the address.
  mouse(WM_LBUTTONDOWN, px(12), py(1));
  EXPECT_TRUE(control->m_selection.Selecting());
  mouse(WM_LBUTTONUP, px(12), py(1));
  EXPECT_FALSE(control->m_selection.Selecting());
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "http://example.com/a");
  // A "www." address opens as an http address.
  mouse(WM_LBUTTONDOWN, px(34), py(1));
  mouse(WM_LBUTTONUP, px(34), py(1));
  ASSERT_EQ(g_opened.size(), 2u);
  EXPECT_EQ(g_opened[1], "http://www.example.org");
  // Press, drag, release: a selection and nothing opened.
  mouse(WM_LBUTTONDOWN, px(12), py(1));
  mouse(WM_MOUSEMOVE, px(20), py(3), 1);
  mouse(WM_LBUTTONUP, px(20), py(3));
  EXPECT_EQ(g_opened.size(), 2u);
  RECT cells;
  TEGetSelectionCells(&cells, s);
  EXPECT_EQ(cells.left, 12);
  EXPECT_EQ(cells.top, 1);
  EXPECT_EQ(cells.right, 20);
  EXPECT_EQ(cells.bottom, 3);
  EXPECT_EQ(control->m_selection.LastPoint().x, px(20));
  // The anchor cell is what SelectedRow and SelectedColumn report.
  EXPECT_EQ(call(266).asLong(), 1);
  EXPECT_EQ(call(267).asLong(), 12);
  // A click on plain text opens nothing, nor does one on an address with a byte beyond ASCII.
  put(0, 8, u"https://b\u00e9d.example/");
  control->m_selection.ScanUrls();
  for (int col : {0, 10}) {
    mouse(WM_LBUTTONDOWN, px(col), py(col ? 8 : 1));
    mouse(WM_LBUTTONUP, px(col), py(col ? 8 : 1));
  }
  EXPECT_EQ(g_opened.size(), 2u);
}

TEST_F(MouseTest, ShiftPressExtendsTheShownSelection) {
  mouse(WM_LBUTTONDOWN, px(2), py(2));
  mouse(WM_MOUSEMOVE, px(4), py(2), 1);
  mouse(WM_LBUTTONUP, px(4), py(2));
  mouse(WM_LBUTTONDOWN, px(6), py(5), 0x0004);
  mouse(WM_LBUTTONUP, px(6), py(5));
  RECT cells;
  TEGetSelectionCells(&cells, s);
  EXPECT_EQ(cells.left, 2);
  EXPECT_EQ(cells.top, 2);
  EXPECT_EQ(cells.right, 6);
  EXPECT_EQ(cells.bottom, 5);
}

TEST_F(MouseTest, ClickOnAnAddressOpensNothingWhileUseUrlIsOff) {
  put(0, 0, u"https://example.net/");
  control->m_selection.ScanUrls();
  control->m_useUrl = 0;
  mouse(WM_LBUTTONDOWN, px(3), py(0));
  mouse(WM_LBUTTONUP, px(3), py(0));
  EXPECT_TRUE(g_opened.empty());
  control->m_useUrl = 1;
  mouse(WM_LBUTTONDOWN, px(3), py(0));
  mouse(WM_LBUTTONUP, px(3), py(0));
  EXPECT_EQ(g_opened, std::vector<std::string>{"https://example.net/"});
}

TEST_F(MouseTest, RightButtonWithReportFiresOnlyTheControlsOwnEvents) {
  call(192, {L(2), L(0), T(u"")});
  int x = px(7), y = py(4);
  mouse(WM_RBUTTONDOWN, x, y, 0x0002 | 0x0004);
  mouse(WM_RBUTTONUP, x, y, 0x0004);
  auto downs = fired(-605), ups = fired(-607);
  ASSERT_EQ(downs.size(), 1u);
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(downs[0], (std::vector<std::string>{"2", "6", packed(x, 7), packed(y, 4)}));
  EXPECT_EQ(ups[0], (std::vector<std::string>{"2", "4", packed(x, 7), packed(y, 4)}));
  EXPECT_EQ(fired(-600).size(), 0u);
  EXPECT_FALSE(control->m_selection.Selecting());
}

TEST_F(MouseTest, LeftAndMiddleButtonsAlsoReachTheStandardEvents) {
  struct Case {
    UINT down, up;
    int event;
    int function;
    std::vector<std::vector<std::string>> downs, ups;
    size_t clicks;
  };
  int x = px(3), y = py(1);
  std::string sx = std::to_string(x), sy = std::to_string(y);
  Case cases[] = {
      // Selecting: only the standard events, with button bits and shift state.
      {WM_LBUTTONDOWN, WM_LBUTTONUP, 0, 1, {{"1", "1", sx, sy}}, {{"1", "0", sx, sy}}, 1},
      {WM_MBUTTONDOWN, WM_MBUTTONUP, 1, 1, {{"4", "1", sx, sy}}, {{"4", "0", sx, sy}}, 0},
      // Reporting: the control's own event first, then the standard one.
      {WM_LBUTTONDOWN,
       WM_LBUTTONUP,
       0,
       0,
       {{"0", "4", packed(x, 3), packed(y, 1)}, {"1", "1", sx, sy}},
       {{"0", "0", packed(x, 3), packed(y, 1)}, {"1", "0", sx, sy}},
       1},
  };
  for (auto &k : cases) {
    events.events.clear();
    call(192, {L(k.event), L(k.function), T(u"")});
    mouse(k.down, x, y, 0x0004);
    mouse(k.up, x, y, 0);
    EXPECT_EQ(fired(-605), k.downs) << k.down << "/" << k.function;
    EXPECT_EQ(fired(-607), k.ups) << k.down << "/" << k.function;
    EXPECT_EQ(fired(-600).size(), k.clicks);
  }
  // Double clicks with the default report function: the control's event and DblClick.
  events.events.clear();
  mouse(WM_LBUTTONDBLCLK, x, y);
  EXPECT_EQ(fired(-605), (std::vector<std::vector<std::string>>{{"3", "0", packed(x, 3), packed(y, 1)}}));
  EXPECT_EQ(fired(-601).size(), 1u);
}

TEST_F(MouseTest, ButtonMessagesAreTracedWithTheirFlagsAndPoint) {
  tetest::TraceCapture trace(0x400);
  mouse(WM_MBUTTONDOWN, 17, 29, 0x0010);
  mouse(WM_MBUTTONUP, 17, 29);
  mouse(WM_RBUTTONDBLCLK, 5, 6, 0x0002);
  std::string text = trace.text();
  EXPECT_NE(text.find("CTecontrolCtrl::OnMButtonDown Flags=16 x=17 y=29\n"), std::string::npos) << text;
  EXPECT_NE(text.find("CTecontrolCtrl::OnMButtonUp Flags=0 x=17 y=29\n"), std::string::npos);
  EXPECT_NE(text.find("CTecontrolCtrl::OnRButtonDblClk Flags=2 x=5 y=6\n"), std::string::npos);
}

TEST_F(MouseTest, CursorIsTheHandOverAnAddressWhileUseUrlIsOn) {
  put(0, 0, u"http://a.example/");
  control->m_selection.ScanUrls();
  RECT rc;
  GetWindowRect(control->hwnd(), &rc);
  auto over = [&](int col, int row) {
    POINT p{px(col), py(row)};
    plat::setCursorPos(p.x + rc.left, p.y + rc.top);
    return SendMessage(control->hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(control->hwnd()), 1);
  };
  EXPECT_EQ(over(3, 0), 1);
  EXPECT_EQ(GetCursor(), s->handCursor);
  EXPECT_EQ(over(3, 5), 1);
  EXPECT_EQ(GetCursor(), s->arrowCursor);
  // Selecting over an address shows the arrow.
  over(3, 0);
  mouse(WM_LBUTTONDOWN, px(3), py(0));
  mouse(WM_MOUSEMOVE, px(4), py(0), 1);
  EXPECT_EQ(GetCursor(), s->arrowCursor);
  mouse(WM_LBUTTONUP, px(4), py(0));
  // With UseUrl off the standard handling answers: the hand never shows.
  control->m_useUrl = 0;
  SetCursor(s->arrowCursor);
  over(3, 0);
  EXPECT_NE(GetCursor(), s->handCursor);
}

// The address scan of host output waits until the output's paint went to the display: a
// click or the cursor's shape that comes first runs the scan before it looks, and otherwise
// the window's idle time marks the addresses soon after.
TEST_F(MouseTest, AddressesOfHostOutputAreMarkedBeforeAClickOrTheCursorLooksAndInIdleTime) {
  attachHost();
  auto marked = [&](int col, int row) { return (TECellAttr(TEGetCell(s, col, row)) & TE_URL) != 0; };
  // The host's text at the start of a row, through the data road.
  auto host = [&](int row, const char *text) {
    s->curCol = 0;
    s->curRow = row;
    ASSERT_GT(pump.hostSends(text), 0);
    control->GotDataEx(0, 0, 4096);
  };
  RECT rc;
  GetWindowRect(control->hwnd(), &rc);
  auto over = [&](int col, int row) {
    plat::setCursorPos(px(col) + rc.left, py(row) + rc.top);
    return SendMessage(control->hwnd(), WM_SETCURSOR, reinterpret_cast<WPARAM>(control->hwnd()), 1);
  };
  host(1, "see http://example.com/a here");
  EXPECT_FALSE(marked(10, 1)) << "the scan ran before the output's paint";
  mouse(WM_LBUTTONDOWN, px(10), py(1));
  mouse(WM_LBUTTONUP, px(10), py(1));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], "http://example.com/a");
  host(5, "http://b.example/");
  EXPECT_EQ(over(3, 5), 1);
  EXPECT_EQ(GetCursor(), s->handCursor);
  host(8, "www.c.example x");
  EXPECT_FALSE(marked(0, 8));
  for (int i = 0; i < 500 && !marked(0, 8); ++i) {
    plat::pumpPending();
    plat::waitForWork(20);
  }
  EXPECT_TRUE(marked(0, 8) && marked(12, 8) && !marked(13, 8));
}

TEST_F(MouseTest, ClickOnAFunctionKeyLabelPressesTheKey) {
  attachHost();
  put(0, 0, u"F10 Exit");
  control->m_selection.ScanUrls();
  mouse(WM_LBUTTONDOWN, px(1), py(0));
  mouse(WM_LBUTTONUP, px(1), py(0));
  EXPECT_TRUE(g_opened.empty());
  control->DrainKeyQueue();
  const char *seq = emKeyString(s, TEMapVirtualKey(s, 121));
  EXPECT_EQ(sent(), seq ? std::string(seq) : std::string());
}
