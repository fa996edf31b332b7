// The mouse on the 5250 control in a session with the fake TN5250 host: a press moves the
// cursor to the cell, a click on a function-key label presses the key where the cursor stood,
// a double click selects the word under the pointer.
#include "control_fixture.h"
#include "ite/hostscreen.h"

namespace e5ctl {
namespace {

using Mouse5250 = ControlFixture;

// The window point inside a cell (1-based row and column of the 5250 screen).
POINT CellPoint(CEmu5250Ctrl *c, int row, int column) {
  ite::HostScreen *s = c->Screen();
  return POINT{ite::TN3270_ColToX(s, column - 1) + 1, ite::TN3270_RowToY(s, s->screenRows - row) + 1};
}
LPARAM At(POINT p) { return static_cast<LPARAM>((p.y << 16) | p.x); }

void Click(CEmu5250Ctrl *c, POINT p) {
  SendMessage(c->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(p));
  SendMessage(c->hwnd(), WM_LBUTTONUP, 0, At(p));
}

// The selected cells as (first column, last column, row), 1-based; all 0 when nothing is.
std::array<int, 3> Selected(CEmu5250Ctrl *c) {
  ite::HostScreen *s = c->Screen();
  if (!s->selectionShown || IsRectEmpty(&s->selection)) return {0, 0, 0};
  return {ite::TN3270_XToCol(s, s->selection.left) + 1, ite::TN3270_XToCol(s, s->selection.right - 1) + 1,
          s->screenRows - ite::TN3270_YToRow(s, s->selection.top)};
}

TEST_F(Mouse5250, PressMovesTheCursorAndALabelClickPressesItsKey) {
  // The sign-on screen with a line of key labels on row 10.
  std::string r = SignOnRecord();
  r.insert(r.find(" 13 06 15"), " 11 0A 02 " + Hex(Ebcdic("F3=Exit   F12=Cancel")));
  ASSERT_TRUE(StartHost({r}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("F12=Cancel")) << HostLog();
  ASSERT_TRUE(WaitFor([&] { return c->Session()->keyboardState == kKbUnlocked; }));
  ASSERT_EQ(c->Session()->RowOf(c->Session()->currentAddress), 6);
  // A press on a plain cell puts the 5250 cursor there.
  Click(c.get(), CellPoint(c.get(), 7, 30));
  EXPECT_EQ(c->Session()->RowOf(c->Session()->currentAddress), 7);
  Click(c.get(), CellPoint(c.get(), 6, 21));
  EXPECT_EQ(c->Session()->RowOf(c->Session()->currentAddress), 6);
  // A click on "F3=Exit": F3 goes to the host with the cursor where it stood before the press
  // (row 6, column 21), not on the label.
  Click(c.get(), CellPoint(c.get(), 10, 4));
  ASSERT_TRUE(WaitHostLog("REC 00 03 06 15 33")) << HostLog();
}

TEST_F(Mouse5250, DoubleClickSelectsTheWordUnderThePointer) {
  ASSERT_TRUE(StartHost({SignOnRecord()}));
  Aim();
  ASSERT_EQ(c->Connect(), 0);
  ASSERT_TRUE(WaitScreen("Password")) << HostLog();
  // "Sign On" stands at row 1 from column 2, "Password" at row 7: each word alone, nothing on a
  // blank.
  const struct {
    int row, column;
    std::array<int, 3> selected;
  } cases[] = {{1, 3, {2, 5, 1}}, {1, 2, {2, 5, 1}}, {1, 5, {2, 5, 1}}, {1, 8, {7, 8, 1}}, {7, 6, {2, 9, 7}},
               {1, 6, {0, 0, 0}}, {12, 40, {0, 0, 0}}};
  for (const auto &k : cases) {
    SCOPED_TRACE(std::to_string(k.row) + "," + std::to_string(k.column));
    ite::TN3270_ClearSelectionMark(c->Screen());
    c->Screen()->selection = RECT{};
    SendMessage(c->hwnd(), WM_LBUTTONDBLCLK, MK_LBUTTON, At(CellPoint(c.get(), k.row, k.column)));
    EXPECT_EQ(Selected(c.get()), k.selected);
  }
}

}  // namespace
}  // namespace e5ctl
