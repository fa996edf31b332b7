// The mouse on the 3270 control in a session with the fake host: a click on a function-key label
// of the host's screen presses that key.
#include "control_fixture.h"
#include "ite/hostscreen.h"

namespace peer3270 {
namespace {

using Mouse3270 = ControlFixture;

// The window point of a cell (0-based row from the top, column).
POINT CellPoint(CEmu3270Ctrl *c, int row, int column) {
  ite::HostScreen *s = c->Screen();
  return POINT{ite::TN3270_ColToX(s, column) + 1, ite::TN3270_RowToY(s, s->screenRows - 1 - row) + 1};
}

LPARAM At(POINT p) { return static_cast<LPARAM>((p.y << 16) | p.x); }

void Click(CEmu3270Ctrl *c, POINT down, POINT up) {
  SendMessage(c->hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, At(down));
  SendMessage(c->hwnd(), WM_LBUTTONUP, 0, At(up));
}

TEST_F(Mouse3270, ClickOnAFunctionKeyLabelPressesTheKey) {
  TempDir dir;
  // "F3=Exit" in a protected field at 0, an input field at 12 with the cursor in it.
  FakeHost host(dir, {"F5 C3 11 40 40 1D 60 C6 F3 7E C5 A7 89 A3 11 40 4C 1D 40 13 11 40 D4 1D 60"}, {});
  ASSERT_GT(host.Port(), 0);
  ConnectTo(host.Port());
  ASSERT_TRUE(PumpUntil([&] { return ScreenRow(0).find("F3=Exit") != std::string::npos; }));
  // A drag that starts on the label and ends elsewhere selects; it presses nothing.
  Click(c, CellPoint(c, 0, 2), CellPoint(c, 0, 9));
  // With UseUrl off a click is only a click.
  Put("UseUrl", Variant::fromLong(0));
  Click(c, CellPoint(c, 0, 2), CellPoint(c, 0, 2));
  plat::pumpPending();
  EXPECT_TRUE(host.Records().empty());
  Put("UseUrl", Variant::fromLong(1));
  // A press moves the cursor: a click into the input field puts it back at 13 and sends nothing.
  Click(c, CellPoint(c, 0, 13), CellPoint(c, 0, 13));
  plat::pumpPending();
  EXPECT_TRUE(host.Records().empty());
  Click(c, CellPoint(c, 0, 2), CellPoint(c, 0, 2));
  // PF3 with the cursor where it stood before the press (13), not on the label: no field was
  // modified.
  ASSERT_TRUE(PumpUntil([&] { return host.Records().size() == 1; }));
  EXPECT_EQ(host.Records()[0], "F3 40 4D");
}

}  // namespace
}  // namespace peer3270
