// The status line, and the marks drawn over the text by inversion: caret, cross-hairs, the mouse
// selection and the region selection.
#include <functional>

#include "golden.h"
#include "screen_fixture.h"

namespace ite_test {
namespace {


TEST(HostScreenStatus, PositionAndMessageTexts) {
  Screen sc;
  struct Case {
    int col, row, rows;
    const char *want;
  } cases[] = {{0, 23, 24, "001/001"}, {79, 0, 24, "024/080"}, {4, 10, 24, "014/005"}};
  for (const Case &c : cases) {
    TN3270_MoveCursor(&sc.s, c.col, c.row, 0);
    EXPECT_EQ(TN3270_StatusPositionText(&sc.s), c.want);
  }
  // A row or column of 1,000 or more shows only the first 7 characters.
  HostScreen big;
  big.screenRows = 1200;
  big.cursorRow = 0;
  big.cursorCol = 5;
  EXPECT_EQ(TN3270_StatusPositionText(&big), "1200/00");
  EXPECT_EQ(TN3270_StatusMessageText(&sc.s), "") << "neither message nor LU name";
  std::snprintf(sc.s.statusMessage, sizeof sc.s.statusMessage, "%s", std::string(50, 'm').c_str());
  std::string lu(30, 'L');
  sc.s.luName = lu.c_str();
  std::string t = TN3270_StatusMessageText(&sc.s);
  EXPECT_EQ(t, std::string(35, 'm') + " " + std::string(20, 'L'));
  sc.s.statusMessage[0] = 0;
  sc.s.luName = "LU01";
  EXPECT_EQ(TN3270_StatusMessageText(&sc.s), std::string(35, ' ') + " LU01" + std::string(16, ' '));
  // A message that fills its whole field without an ending zero is read within the field.
  std::memset(sc.s.statusMessage, 'z', sizeof sc.s.statusMessage);
  EXPECT_EQ(TN3270_StatusMessageText(&sc.s).substr(0, 35), std::string(35, 'z'));
}

TEST(HostScreenStatus, PadlockOnlyForSecurityModes4And8) {
  for (int mode : {0, 1, 4, 8, 12, -4}) {
    SCOPED_TRACE(mode);
    Screen sc;
    sc.s.securityMode = mode;
    sc.paintAll();
    RECT cr, body, shackle;
    GetClientRect(sc.w, &cr);
    RECT area{0, cr.bottom - 2 * sc.s.cellHeight, cr.right, cr.bottom};
    bool lock = TN3270_PadlockRects(&sc.s, area, &body, &shackle);
    EXPECT_EQ(lock, mode == 4 || mode == 8);
    // The padlock's body is green in the status area, whatever the mode asked for.
    int h = sc.s.cellHeight, w = sc.s.cellWidth;
    int left = std::max(2, w / 2), top = area.top + static_cast<int>(0.75 * h);
    uint32_t p = sc.pixels()->at(left + 1, top + h - 2);
    EXPECT_EQ(p == plat::pixelFromColour(RGB(0, 0xFF, 0)), lock) << std::hex << p;
    if (lock) {
      EXPECT_EQ(body.left, left);
      EXPECT_EQ(body.right, left + static_cast<int>(0.6 * h));
      EXPECT_EQ(shackle.top, top);
    }
  }
}

TEST(HostScreenStatus, StatusLineGolden) {
  Screen sc;
  sc.s.securityMode = 8;
  std::snprintf(sc.s.statusMessage, sizeof sc.s.statusMessage, "X SYSTEM");
  sc.s.luName = "LUNAME01";
  TN3270_MoveCursor(&sc.s, 79, 0, 0);
  plat::DrawRecorder rec;
  plat::windowSurface(sc.w)->setRecorder(&rec);
  TN3270_DrawStatusLine(&sc.s, nullptr);
  plat::windowSurface(sc.w)->setRecorder(nullptr);
  std::string log = opsLog(rec.ops());
  EXPECT_NE(log.find("text=024/080"), std::string::npos) << log;
  EXPECT_NE(log.find("text=X SYSTEM"), std::string::npos);
  expectTextGolden("status.ops", log);
  expectPngGolden("status.png", *sc.pixels());
}

// The engines update the line at every cursor move and keyboard lock: it is drawn again only
// when what it shows changed (position, message, padlock, colours, size), and after something
// cleared it.
TEST(HostScreenStatus, UpdateDrawsOnlyWhatChanged) {
  Screen sc;
  sc.paintAll();
  auto drawsOnUpdate = [&] {
    plat::DrawRecorder rec;
    plat::windowSurface(sc.w)->setRecorder(&rec);
    TN3270_UpdateStatusLine(&sc.s);
    plat::windowSurface(sc.w)->setRecorder(nullptr);
    return !rec.ops().empty();
  };
  EXPECT_FALSE(drawsOnUpdate());
  const struct {
    const char *what;
    std::function<void()> change;
  } changes[] = {
      {"cursor", [&] { sc.s.cursorCol = 5; }},
      {"message", [&] { std::snprintf(sc.s.statusMessage, sizeof sc.s.statusMessage, "X SYSTEM"); }},
      {"padlock", [&] { sc.s.securityMode = 8; }},
      {"colour", [&] { sc.s.hostText[2] = RGB(0xFF, 0, 0); }},
      {"cleared", [&] { sc.s.statusShown.valid = false; }},
  };
  for (const auto &k : changes) {
    SCOPED_TRACE(k.what);
    k.change();
    EXPECT_TRUE(drawsOnUpdate());
    EXPECT_FALSE(drawsOnUpdate());
  }
}

TEST(HostScreenStatus, ColourIndexModeTakesThePaletteEntriesOfRoleZero) {
  Screen sc;
  sc.s.colourIndexMode = 1;
  sc.s.palette[3] = RGB(0, 0, 0x80);
  sc.s.hostBack[0] = 3;
  sc.s.hostText[0] = -1;
  sc.paintAll();
  plat::DrawRecorder rec;
  plat::windowSurface(sc.w)->setRecorder(&rec);
  TN3270_DrawStatusLine(&sc.s, nullptr);
  plat::windowSurface(sc.w)->setRecorder(nullptr);
  RECT cr;
  GetClientRect(sc.w, &cr);
  EXPECT_EQ(sc.pixels()->at(cr.right - 2, cr.bottom - 2), plat::pixelFromColour(RGB(0, 0, 0x80)));
  bool greenText = false;
  for (const auto &op : rec.ops()) greenText |= op.kind == plat::DrawOp::Text && op.colour == RGB(0, 0xFF, 0);
  EXPECT_TRUE(greenText) << "no palette index for the text role: green";
  // The paint fills the border below the text rows with the same colour (right of them, whole
  // rows carry their own background to the window's edge).
  EXPECT_EQ(sc.pixels()->at(cr.right - 2, 24 * sc.s.cellHeight + 2), plat::pixelFromColour(RGB(0, 0, 0x80)));
}

// ---- caret ----

long differing(const plat::Pixmap &a, const plat::Pixmap &b, RECT *box) {
  long n = 0;
  RECT r{100000, 100000, -1, -1};
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      if (a.at(x, y) != b.at(x, y)) {
        ++n;
        r.left = std::min<LONG>(r.left, x);
        r.top = std::min<LONG>(r.top, y);
        r.right = std::max<LONG>(r.right, x + 1);
        r.bottom = std::max<LONG>(r.bottom, y + 1);
      }
  if (box) *box = r;
  return n;
}

TEST(HostScreenCaret, BlockAndUnderlineCaretAndBlinkStep) {
  Screen sc;
  TN3270_MoveCursor(&sc.s, 3, 20, 0);
  plat::Pixmap before = *sc.pixels();
  int ch = sc.s.cellHeight, cw = sc.s.cellWidth;
  int x = 3 * cw, y = 3 * ch;
  for (int block : {1, 0}) {
    SCOPED_TRACE(block);
    TN3270_SetCaretStyle(&sc.s, block, 0);
    TN3270_EnableCaret(&sc.s, 1);
    TN3270_ShowCaret(&sc.s);
    RECT box;
    long n = differing(before, *sc.pixels(), &box);
    int top = block ? y : y + ch - ch / 4;
    EXPECT_EQ(n, static_cast<long>(cw) * (y + ch - top));
    EXPECT_EQ(box.left, x);
    EXPECT_EQ(box.top, top);
    EXPECT_EQ(box.bottom, y + ch);
    // The blink step hides a shown caret and shows a hidden one; drawing twice removes it.
    TN3270_UpdateCaret(&sc.s);
    EXPECT_EQ(differing(before, *sc.pixels(), nullptr), 0);
    TN3270_UpdateCaret(&sc.s);
    EXPECT_EQ(differing(before, *sc.pixels(), nullptr), n);
    TN3270_EnableCaret(&sc.s, 0);
    EXPECT_EQ(differing(before, *sc.pixels(), nullptr), 0);
  }
  // A steady caret stays through the blink step.
  TN3270_SetCaretStyle(&sc.s, 1, 1);
  TN3270_EnableCaret(&sc.s, 1);
  TN3270_ShowCaret(&sc.s);
  TN3270_UpdateCaret(&sc.s);
  EXPECT_GT(differing(before, *sc.pixels(), nullptr), 0);
  // A write hides the caret while it draws and shows it again at the new cursor.
  sc.write("abc");
  RECT caret;
  TN3270_GetCaretRect(&sc.s, &caret);
  EXPECT_EQ(caret.left, 6 * cw);
  EXPECT_EQ(sc.s.caretShown, 1);
}

TEST(HostScreenCaret, CrossHairPenIsCountedAcrossWindows) {
  int users = TN3270_CrossHairPenUsers();
  {
    Screen one, two;
    HPEN a = TN3270_CreateCrossHairPen(RGB(0, 0, 0xFF), 1, PS_SOLID);
    HPEN b = TN3270_CreateCrossHairPen(RGB(0, 0, 0xFF), 1, PS_SOLID);
    EXPECT_EQ(a, b) << "one pen for the process";
    EXPECT_EQ(TN3270_CrossHairPenUsers(), users + 2);
    TN3270_DeleteCrossHairPen();  // the first control goes away
    TN3270_EnableCrossHairs(1);
    plat::Pixmap before = *two.pixels();
    TN3270_MoveCursor(&two.s, 10, 10, 0);
    auto pix = two.pixels();
    int x = 10 * two.s.cellWidth, y = (23 - 10) * two.s.cellHeight + two.s.cellHeight - 1;
    EXPECT_EQ(pix->at(x, 5), plat::pixelFromColour(RGB(0, 0, 0xFF))) << "the other control still draws";
    EXPECT_EQ(pix->at(400, y), plat::pixelFromColour(RGB(0, 0, 0xFF)));
    // Moving on erases the old lines.
    TN3270_MoveCursor(&two.s, 20, 5, 0);
    EXPECT_NE(two.pixels()->at(x, 5), plat::pixelFromColour(RGB(0, 0, 0xFF)));
    TN3270_EnableCrossHairs(0);
    TN3270_DeleteCrossHairPen();
  }
  EXPECT_EQ(TN3270_CrossHairPenUsers(), users);
}

TEST(HostScreenSelection, MouseSelectionSnapsToCellsAndInvertsOnlyTheChange) {
  Screen sc;
  int cw = sc.s.cellWidth, ch = sc.s.cellHeight;
  plat::Pixmap before = *sc.pixels();
  TN3270_EndSelection(&sc.s, 0, 0);
  EXPECT_EQ(TN3270_IsSelectionShown(&sc.s), 0) << "ending a selection never started does nothing";
  TN3270_StartSelection(&sc.s, 5 * cw + 3, 4 * ch + 2, 0);
  EXPECT_EQ(sc.s.selectionAnchor.x, 5 * cw);
  EXPECT_EQ(sc.s.selectionAnchor.y, 4 * ch);
  // Extending left of and above the anchor covers that cell to the anchor's cell inclusive.
  TN3270_ExtendSelection(&sc.s, 2 * cw + 1, 1 * ch + 1);
  RECT want{2 * cw, 1 * ch, 6 * cw, 5 * ch};
  EXPECT_TRUE(EqualRect(&sc.s.selection, &want));
  RECT box;
  EXPECT_EQ(differing(before, *sc.pixels(), &box), static_cast<long>(4 * cw) * (4 * ch));
  EXPECT_TRUE(EqualRect(&box, &want));
  TN3270_ExtendSelection(&sc.s, 8 * cw, 4 * ch);
  RECT want2{5 * cw, 4 * ch, 9 * cw, 5 * ch};
  EXPECT_EQ(differing(before, *sc.pixels(), &box), static_cast<long>(4 * cw) * ch);
  EXPECT_TRUE(EqualRect(&box, &want2));
  TN3270_EndSelection(&sc.s, 0, 0);
  EXPECT_EQ(TN3270_IsSelectionShown(&sc.s), 1);
  TN3270_ClearSelectionMark(&sc.s);
  EXPECT_EQ(differing(before, *sc.pixels(), nullptr), 0);
}

TEST(HostScreenSelection, RegionSelectionKindsGiveAtMostThreeRectangles) {
  Screen sc;
  plat::Pixmap before = *sc.pixels();
  CellRect r[3];
  EXPECT_EQ(TN3270_SelectRegion(&sc.s, 2), 3);
  EXPECT_EQ(TN3270_GetSelectionRects(&sc.s, r), 3);
  EXPECT_EQ(r[0].top, 23);
  EXPECT_EQ(r[1].top, 22);
  EXPECT_EQ(r[1].bottom, 1);
  EXPECT_EQ(r[2].top, 0);
  EXPECT_EQ(r[2].right, 79);
  RECT box;
  EXPECT_EQ(differing(before, *sc.pixels(), &box), 80L * sc.s.cellWidth * 24 * sc.s.cellHeight);
  EXPECT_EQ(TN3270_SelectRegion(&sc.s, 3), 0);
  EXPECT_EQ(differing(before, *sc.pixels(), nullptr), 0) << "kind 3 after kind 2 leaves nothing inverted";
  EXPECT_EQ(TN3270_GetSelectionRects(&sc.s, r), 0);
  ASSERT_EQ(TN3270_SetScrollbackRows(&sc.s, 5), 1);
  EXPECT_EQ(TN3270_SelectRegion(&sc.s, 1), 3);
  TN3270_GetSelectionRects(&sc.s, r);
  EXPECT_EQ(r[0].top, 28) << "kind 1 starts at the last buffer row";
  EXPECT_EQ(TN3270_SelectRegion(&sc.s, 7), 4);
  // A write removes the highlight first.
  sc.write("x");
  EXPECT_EQ(TN3270_GetSelectionRects(&sc.s, r), 0);
}


TEST(HostScreenSelection, APaintOfPartOfTheWindowKeepsTheMarksAsTheyWere) {
  Screen sc;
  for (int r = 0; r < 8; ++r) {
    TN3270_MoveCursor(&sc.s, 0, 23 - r, 0);
    sc.write(std::string(40, static_cast<char>('a' + r)));
  }
  TN3270_MoveCursor(&sc.s, -1, -1, 0);  // the status line shows where the writes left the cursor
  int cw = sc.s.cellWidth, ch = sc.s.cellHeight;
  TN3270_StartSelection(&sc.s, 2 * cw, 1 * ch, 0);
  TN3270_ExtendSelection(&sc.s, 10 * cw, 5 * ch);
  TN3270_EndSelection(&sc.s, 0, 0);
  TN3270_SelectRegion(&sc.s, 2);
  TN3270_SelectRegion(&sc.s, 3);
  TN3270_StartSelection(&sc.s, 2 * cw, 1 * ch, 0);
  TN3270_ExtendSelection(&sc.s, 10 * cw, 5 * ch);
  TN3270_EndSelection(&sc.s, 0, 0);
  plat::Pixmap marked = *sc.pixels();
  // An exposed area that cuts cells: whole cells are drawn, but only inside it.
  RECT part{3 * cw + 3, 2 * ch + 5, 6 * cw + 1, 3 * ch + 2};
  InvalidateRect(sc.w, &part, FALSE);
  UpdateWindow(sc.w);
  plat::pumpPending();
  RECT box;
  EXPECT_EQ(differing(marked, *sc.pixels(), &box), 0)
      << box.left << "," << box.top << "-" << box.right << "," << box.bottom << " cell " << cw << "x" << ch;
}

}  // namespace
}  // namespace ite_test
