// The 3270 control's local display members (Cls, DisplayAttr), its screen text against s3270's
// reading of the same host screen, copies read back by gnumeric's SYLK importer, key strings,
// screen size, fonts and indicators.
#include <fstream>
#include <sstream>

#include "control_fixture.h"
#include "platform/ui/sysui.h"
#include "support/trace_capture.h"

namespace peer3270 {
namespace {

using Display3270 = ControlFixture;

const char *kLogin =
    "F5 C3 11 40 40 1D 60 E4 E2 C5 D9 11 40 4C 1D 40 13 11 40 D4 1D 60 11 C1 50 1D 60 D7 C1 E2 E2 11 C1 5C 1D 4C "
    "11 C1 E4 1D 60";
// A screen of words and numbers in protected fields, for the spreadsheet copy.
const char *kTable =
    "F5 C3 11 40 40 1D 60 E3 96 A3 81 93 40 40 F1 F2 F3 4B F4 F5 40 40 C1 C2 C3 11 C1 50 1D 60 F4 F2 60 40 4E F4 F2";

std::string RunCommand(const std::string &cmd) {
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
  }
  return out;
}

std::vector<std::string> Split(const std::string &text, const std::string &sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t e; (e = text.find(sep, at)) != std::string::npos; at = e + sep.size()) out.push_back(text.substr(at, e - at));
  if (at < text.size()) out.push_back(text.substr(at));
  return out;
}

void SetClipboardText(const std::string &t) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  if (!t.empty()) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, t.size() + 1);
    std::memcpy(GlobalLock(g), t.c_str(), t.size() + 1);
    GlobalUnlock(g);
    SetClipboardData(CF_TEXT, g);
  }
  CloseClipboard();
}

std::string ClipboardData(UINT format) {
  std::string out;
  if (!OpenClipboard(nullptr)) return out;
  if (HANDLE h = GetClipboardData(format)) out = static_cast<const char *>(GlobalLock(h)), GlobalUnlock(h);
  CloseClipboard();
  return out;
}

// A point or a size as a mouse or size message carries it.
LPARAM Point(int x, int y) { return static_cast<LPARAM>((static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF)); }

TEST(DisplayAttrOrders, FieldAttributesAndColoursByType) {
  struct Case {
    int type;
    std::vector<uint8_t> orders;
  } cases[] = {
      {0, {0x1D, 0x28}},
      {1, {0x1D, 0x20}},
      {2, {0x1D, 0x08}},
      {3, {0x1D, 0x00}},
      {4, {0x29, 0x03, 0xC0, 0x00, 0x42, 0x00, 0x45, 0x00}},
      {5, {0x29, 0x03, 0xC0, 0x00, 0x42, 0xF1, 0x45, 0xF1}},
      {8, {0x29, 0x03, 0xC0, 0x00, 0x42, 0xF4, 0x45, 0xF4}},
      {11, {0x29, 0x03, 0xC0, 0x00, 0x42, 0xF8, 0x45, 0xF8}},
      {12, {0x29, 0x03, 0xC0, 0x00, 0x42, 0xFF, 0x45, 0xFF}},
      {13, {0x29, 0x03, 0xC0, 0x00, 0x42, 0x00, 0x45, 0x00}},
  };
  for (const Case &k : cases) EXPECT_EQ(CEmu3270Ctrl::DisplayAttrOrders(k.type), k.orders) << k.type;
}

TEST_F(Display3270, ClsAndDisplayAttrDrawWithoutAHost) {
  EXPECT_EQ(Call("Cls").asLong(), 0);
  EXPECT_TRUE(c->Engine().started);
  EXPECT_FALSE(c->IsKeyboardLocked());  // the write control character restored the keyboard
  Call("DisplayAttr", {Variant::fromLong(0), Variant::fromLong(3), Variant::fromLong(10), Variant::fromText("HELLO")});
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(4), Variant::fromLong(1), Variant::fromText("IN")});
  // The attribute takes the given cell; the text follows it.
  EXPECT_EQ(Call("GetSelection", {Variant::fromLong(10), Variant::fromLong(3), Variant::fromLong(6), Variant::fromLong(1),
                                  Variant::fromLong(0)})
                .asText(),
            " HELLO");
  const int fa = 2 * 80 + 9;
  EXPECT_TRUE(c->IsProtectedPosition(fa + 1));
  EXPECT_FALSE(c->IsProtectedPosition(3 * 80 + 1));
  // Positions past the screen are clamped onto its last cell.
  Call("DisplayAttr", {Variant::fromLong(1), Variant::fromLong(999), Variant::fromLong(-5), Variant::fromText("")});
  EXPECT_TRUE(IsFieldAttribute(c->Engine(), 23 * 80));
  // Cls erases what was drawn.
  Call("Cls");
  EXPECT_EQ(c->GetRegionText(10, 3, 6, 1), "      ");
}

TEST_F(Display3270, DisplayAttrAddressesPast4096) {
  Put("NotAnEmulator", Variant::fromBool(true));
  Call("Cls");
  c->SetScreenSize(80, 132);
  EXPECT_EQ(c->Engine().size, 10560);
  EXPECT_EQ(c->Screen()->screenRows, 80);
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(70), Variant::fromLong(5), Variant::fromText("FAR")});
  EXPECT_EQ(c->GetRegionText(5, 70, 4, 1), " FAR");
  EXPECT_TRUE(IsFieldAttribute(c->Engine(), 69 * 132 + 4));
}

TEST_F(Display3270, ScreenTextEqualsS3270sReading) {
  if (system("command -v s3270 >/dev/null 2>&1") != 0) GTEST_SKIP() << "s3270 is not installed";
  TempDir dir;
  const std::string recs = dir / "login.hex";
  std::ofstream(recs) << kLogin << "\n";
  const std::string out = RunCommand("python3 " + std::string(ZEL_SOURCE_DIR) + "/tests/peers/s3270_replay.py " + recs +
                              " 3279-2 2>&1");
  std::vector<std::string> theirs;
  std::istringstream lines(out);
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("data: ", 0) == 0) theirs.push_back(l.substr(6));
    if (theirs.size() == 24) break;
  }
  ASSERT_EQ(theirs.size(), 24u) << out;
  FakeHost host(dir, {kLogin});
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("USER") != std::string::npos; }));
  const std::string ours = Call("GetSelection", {Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromLong(-1),
                                                 Variant::fromLong(-1), Variant::fromLong(0)})
                               .asText();
  EXPECT_EQ(ours.substr(ours.size() - 2), "\r\n");  // every row ends in CR LF
  EXPECT_EQ(Split(ours, "\r\n"), theirs);
  // One row: no line end.
  EXPECT_EQ(c->GetRegionText(1, 1, 5, 1), " USER");
  // Rectangles past the screen are clamped.
  EXPECT_EQ(c->GetRegionText(78, 24, 50, 9), "   ");
  EXPECT_EQ(c->GetRegionText(-4, -4, 2, 1), " U");
}

// The CSV gnumeric's SYLK importer makes of a document.
std::string Ssconvert(const TempDir &dir, const std::string &sylk) {
  std::ofstream(dir / "copy.slk", std::ios::binary) << sylk;
  RunCommand("ssconvert --import-type=Gnumeric_sylk:sylk '" + (dir / "copy.slk") + "' '" + (dir / "copy.csv") + "' 2>&1");
  std::ifstream in(dir / "copy.csv");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(Display3270, CopiesOfTheHostScreenAsTextAndSylk) {
  TempDir dir;
  FakeHost host(dir, {kTable});
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("Total") != std::string::npos; }));
  // Rows 1 and 2, columns 1 to 24, as text and as SYLK of the words.
  Call("CopySelectionWithOptions", {Variant::fromLong(1), Variant::fromLong(1), Variant::fromLong(24),
                                    Variant::fromLong(2), Variant::fromLong(4)});
  EXPECT_EQ(ClipboardData(CF_TEXT), " Total  123.45  ABC     \r\n 42- +42                \r\n");
  const std::string sylk = ClipboardData(CF_SYLK);
  EXPECT_EQ(sylk,
            "ID;PWXL;N;E\r\nP;PGeneral\r\nP;P0\r\nP;P0.00\r\nC;Y1;X1;K\"Total\"\r\nF;P2;FF2G;Y1;X2\r\nC;K123.45\r\n"
            "C;Y1;X3;K\"ABC\"\r\nF;P2;FF2G;Y2;X1\r\nC;K42\r\nF;P2;FF2G;Y2;X2\r\nC;K42\r\nE");
  if (system("command -v ssconvert >/dev/null 2>&1") == 0) {
    EXPECT_EQ(Ssconvert(dir, sylk), "Total,123.45,ABC\n42,42,\n");
  }
  // CopySelection of the whole screen: text only.
  Call("CopySelection", {Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromLong(-1), Variant::fromLong(-1)});
  EXPECT_EQ(ClipboardData(CF_TEXT).substr(0, 25), " Total  123.45  ABC      ");
  EXPECT_EQ(Split(ClipboardData(CF_TEXT), "\r\n").size(), 24u);
}

TEST_F(Display3270, KeyStringsExpand) {
  SetClipboardText("");
  struct Case {
    const char *text;
    std::vector<int> codes;
  } empty[] = {
      {"a%%b", {'a', '%', 'b'}},
      {"%p", {}},
      {"x%<enter>", {'x', 13}},
      {"%s%n%d", {}},  // other letters insert nothing, and nothing reaches a printf format
      {"%<averyveryverylongname>k", {'k'}},
  };
  for (const Case &k : empty) EXPECT_EQ(c->ExpandSendString(k.text), k.codes) << k.text;
  SetClipboardText("ab");
  struct Case2 {
    const char *text;
    std::string chars;
  } withText[] = {
      {"%p", "ab"}, {"%5p", "   ab"}, {"%-5p|", "ab   |"}, {"%.1p", "a"}, {"%05p", "   ab"},
  };
  for (const Case2 &k : withText) {
    const std::vector<int> codes = c->ExpandSendString(k.text);
    EXPECT_EQ(std::string(codes.begin(), codes.end()), k.chars) << k.text;
  }
  // A width past the screen is capped: no key string types without end.
  EXPECT_EQ(c->ExpandSendString("%99999999p").size(), 10560u);
  // "%o" copies the selection and inserts nothing.
  Call("Cls");
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(1), Variant::fromLong(1), Variant::fromText("SEL")});
  ite::TN3270_StartSelection(c->Screen(), 1, 1, 0);
  ite::TN3270_ExtendSelection(c->Screen(), c->Screen()->cellWidth * 4 - 1, c->Screen()->cellHeight - 1);
  ite::TN3270_EndSelection(c->Screen(), c->Screen()->cellWidth * 4 - 1, c->Screen()->cellHeight - 1);
  EXPECT_TRUE(c->ExpandSendString("%o").empty());
  EXPECT_NE(ClipboardData(CF_TEXT).find("SEL"), std::string::npos) << ClipboardData(CF_TEXT);
}

TEST_F(Display3270, DoubleClickSelectsTheWordAndButtonDownMovesTheCursor) {
  Call("Cls");
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(5), Variant::fromLong(1), Variant::fromText("ONE TWOS THREE")});
  ite::HostScreen *s = c->Screen();
  auto x = [&](int col) { return ite::TN3270_ColToX(s, col) + 1; };
  const int y = ite::TN3270_RowToY(s, s->screenRows - 5) + 1;  // row 5 from the top
  c->OnMouseDblClkCell(0, x(7), y);                            // in "TWOS"
  const Variant sel = Call("GetSelection", {Variant::fromLong(0), Variant::fromLong(0), Variant::fromLong(0),
                                            Variant::fromLong(0), Variant::fromLong(0)});
  EXPECT_EQ(sel.asText(), "TWOS");
  // A blank cell selects nothing: the selection stays as it was.
  c->OnMouseDblClkCell(0, x(9), y);
  EXPECT_EQ(c->GetRegionText(0, 0, 0, 0), "TWOS");
  // Button down on a cell puts the cursor there; outside the screen it moves nothing.
  c->OnMouseDownCell(0, x(3), y);
  c->OnMouseUpCell(0, x(3), y);
  EXPECT_EQ(c->Engine().cursorAddress, 4 * 80 + 3);
  c->OnMouseDownCell(0, x(200), y);
  EXPECT_EQ(c->Engine().cursorAddress, 4 * 80 + 3);
}

TEST_F(Display3270, GetSelectionAnswersTheSameTextWhateverItsType) {
  // The type argument names no format of its own: plain text for every value.
  Call("Cls");
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(2), Variant::fromLong(3), Variant::fromText("AB CD")});
  struct Rect {
    int x, y, w, h;
    std::string text;  // empty: compare with type 0 only
  } rects[] = {
      {3, 2, 6, 1, " AB CD"},
      {3, 1, 6, 2, "      \r\n AB CD\r\n"},
      {-1, -1, -1, -1, ""},
  };
  for (const Rect &r : rects) {
    auto get = [&](int type) {
      return Call("GetSelection", {Variant::fromLong(r.x), Variant::fromLong(r.y), Variant::fromLong(r.w),
                                   Variant::fromLong(r.h), Variant::fromLong(type)})
          .asText();
    };
    const std::string plain = get(0);
    if (!r.text.empty()) {
      EXPECT_EQ(plain, r.text) << r.x << "," << r.y;
    }
    for (int type : {1, 2, 4, 8, 0x10, -1, 12345}) EXPECT_EQ(get(type), plain) << "type " << type;
  }
}

TEST_F(Display3270, FocusSizeAndSystemColourMessages) {
  zeltest::TraceCapture trace("emu3270-focus", 1024);
  ite::HostScreen *s = c->Screen();
  Call("Cls");
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(1), Variant::fromLong(1), Variant::fromText("MARKED")});
  auto select = [&] {
    ite::TN3270_StartSelection(s, 1, 1, 0);
    ite::TN3270_ExtendSelection(s, s->cellWidth * 7 - 1, s->cellHeight - 1);
    ite::TN3270_EndSelection(s, s->cellWidth * 7 - 1, s->cellHeight - 1);
  };
  // Losing the focus turns the caret off and puts the arrow back over the window.
  SetCursor(s->handPointer);
  SendMessage(c->hwnd(), WM_KILLFOCUS, 0, 0);
  EXPECT_FALSE(c->HasFocus());
  EXPECT_EQ(s->caretEnabled, 0);
  EXPECT_EQ(s->caretShown, 0);
  EXPECT_EQ(GetCursor(), s->arrowPointer);
  // Gaining it turns the caret on and shows it, and takes the selection's mark away; the
  // selection itself is still there to be read.
  select();
  ASSERT_TRUE(ite::TN3270_IsSelectionShown(s));
  SendMessage(c->hwnd(), WM_SETFOCUS, 0, 0);
  EXPECT_TRUE(c->HasFocus());
  EXPECT_EQ(s->caretEnabled, 1);
  EXPECT_EQ(s->caretShown, 1);
  EXPECT_FALSE(ite::TN3270_IsSelectionShown(s));
  EXPECT_EQ(c->GetRegionText(0, 0, 0, 0), " MARKED");
  const std::string traced = trace.text();
  EXPECT_NE(traced.find("CEmu3270Ctrl::OnSetFocus()"), std::string::npos) << traced;
  EXPECT_NE(traced.find("CEmu3270Ctrl::OnKillFocus()"), std::string::npos) << traced;
  // Dragging with the left button: the hand goes, the selection follows the pointer.
  SetCursor(s->handPointer);
  ite::TN3270_StartSelection(s, 1, 1, 0);
  SendMessage(c->hwnd(), WM_MOUSEMOVE, MK_LBUTTON, Point(s->cellWidth * 3 - 1, s->cellHeight - 1));
  EXPECT_EQ(GetCursor(), s->arrowPointer);
  ite::TN3270_EndSelection(s, s->cellWidth * 3 - 1, s->cellHeight - 1);
  EXPECT_EQ(c->GetRegionText(0, 0, 0, 0), " MA");
  // A new size takes the mark away and lays the view out for the window's new size.
  Put("AutoScale", Variant::fromLong(0));
  select();
  ASSERT_TRUE(ite::TN3270_IsSelectionShown(s));
  MoveWindow(c->hwnd(), 0, 0, s->cellWidth * 20, s->cellHeight * 10, TRUE);
  SendMessage(c->hwnd(), WM_SIZE, 0, Point(s->cellWidth * 20, s->cellHeight * 10));
  EXPECT_FALSE(ite::TN3270_IsSelectionShown(s));
  EXPECT_LT(s->windowCols, 79);
  MoveWindow(c->hwnd(), 0, 0, 800, 480, TRUE);
  SendMessage(c->hwnd(), WM_SIZE, 0, Point(800, 480));
  EXPECT_EQ(s->windowCols, 79);
  // System colours: followed only while no custom colours are in use.
  ite::TN3270_UseCustomColors(s, 1);
  ite::TN3270_SetTextColor(s, 0x00123456);
  ite::TN3270_SetBkColor(s, 0x00654321);
  SendMessage(c->hwnd(), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(s->textColour, 0x00123456u);
  EXPECT_EQ(s->backColour, 0x00654321u);
  s->customColours = 0;
  SendMessage(c->hwnd(), WM_SYSCOLORCHANGE, 0, 0);
  EXPECT_EQ(s->textColour, GetSysColor(COLOR_WINDOWTEXT));
  EXPECT_EQ(s->backColour, GetSysColor(COLOR_WINDOW));
}

TEST_F(Display3270, ButtonDownLowersTheHideCount) {
  Call("Cls");
  ite::HostScreen *s = c->Screen();
  emu3270::Host3270 &h = c->Engine();
  const int x = ite::TN3270_ColToX(s, 4) + 1, y = ite::TN3270_RowToY(s, s->screenRows - 3) + 1;
  // An update that never ended: the window does not draw.
  emu3270::BeginScreenUpdate(h);
  emu3270::BeginScreenUpdate(h);
  ASSERT_EQ(s->windowState & 2, 0);
  c->OnMouseDownCell(0, ite::TN3270_ColToX(s, 200), y);  // outside the screen: nothing moves
  EXPECT_EQ(h.freezeCount, 2);
  c->OnMouseDownCell(0, x, y);
  EXPECT_EQ(h.freezeCount, 1);
  EXPECT_EQ(s->windowState & 2, 0);
  c->OnMouseDownCell(0, x, y);
  EXPECT_EQ(h.freezeCount, 0);
  EXPECT_EQ(s->windowState & 2, 2);
  EXPECT_EQ(h.cursorAddress, 2 * 80 + 4);
  c->OnMouseDownCell(0, x, y);  // never below 0
  EXPECT_EQ(h.freezeCount, 0);
  // The window draws again: the next screen reaches the cells.
  Call("DisplayAttr", {Variant::fromLong(2), Variant::fromLong(1), Variant::fromLong(1), Variant::fromText("BACK")});
  EXPECT_EQ(c->GetRegionText(1, 1, 5, 1), " BACK");
}

TEST_F(Display3270, ScreenSizeFontsAndIndicators) {
  // Outside NotAnEmulator mode a size request waits for the next model sizing.
  Put("NumLines", Variant::fromLong(30));
  EXPECT_EQ(c->Screen()->screenRows, 24);
  Put("NotAnEmulator", Variant::fromBool(true));
  Put("NumLines", Variant::fromLong(32));  // in NotAnEmulator mode at once
  EXPECT_EQ(c->Screen()->screenRows, 32);
  EXPECT_EQ(c->Engine().rows, 32);
  c->SetScreenSize(30, 100);
  EXPECT_EQ(c->Engine().rows, 30);
  EXPECT_EQ(c->Engine().cols, 100);
  EXPECT_EQ(c->Screen()->screenCols, 100);
  Put("FontSmoothing", Variant::fromLong(1));
  EXPECT_EQ(c->ApplyFont("DejaVu Sans Mono", 0, 0, true, true), 0);
  const LOGFONTA &f = c->GetFontSettings();
  EXPECT_STREQ(f.lfFaceName, "DejaVu Sans Mono");
  EXPECT_EQ(f.lfHeight, 15);
  EXPECT_EQ(f.lfWidth, 6);
  EXPECT_EQ(f.lfWeight, 400);
  EXPECT_EQ(f.lfItalic, 0);
  EXPECT_EQ(f.lfQuality, 4);
  EXPECT_EQ(f.lfOutPrecision, 1);
  EXPECT_EQ(f.lfClipPrecision, 2);
  events.events.clear();
  c->OnIndicatorChange(4, true);
  c->OnIndicatorChange(4, false);
  c->OnIndicatorChange(3, true);
  c->OnIndicatorChange(9, true);
  std::vector<DISPID> ids;
  for (auto &e : events.events) ids.push_back(e.first);
  EXPECT_EQ(ids, (std::vector<DISPID>{7, 8, 11}));
}

}  // namespace
}  // namespace peer3270
