/*
 * Draws the small shell icons from filled, outlined rectangles, so no image data is loaded. A
 * caller takes the shared list from systemSmallIcons as a handle; drawing then reaches
 * ShellIcons::draw, which picks a picture by its plat::shell index and builds it from calls to
 * box. Later boxes cover earlier ones, so the order of the calls is part of each picture. The list
 * holds no state, and each call to box puts back the brush and pen it found in the device context.
 */
#include "platform/ui/shellicons.h"

#include "platform/shellfolder.h"

namespace {

void box(HDC dc, int l, int t, int r, int b, COLORREF fillColour, COLORREF edge) {
  HBRUSH brush = CreateSolidBrush(fillColour);
  HPEN pen = CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  Rectangle(dc, l, t, r, b);
  // The old pen and brush go back first, so that neither new object is still selected when it is
  // deleted.
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(pen);
  DeleteObject(brush);
}

// Plain drawn pictures: recognisable at a glance, no picture files to find at run time.
class ShellIcons final : public plat::ImageList {
 public:
  int count() const override { return plat::shell::kIconCount; }
  int width() const override { return 16; }
  int height() const override { return 16; }
  // Offsets stay within 1 to 15 of the 16 x 16 cell. The background is not cleared, so whatever
  // lay between the boxes stays visible.
  void draw(HDC dc, int index, int x, int y) const override {
    const COLORREF edge = 0x404040;
    switch (index) {
      case plat::shell::kIconFile:
        box(dc, x + 3, y + 1, x + 13, y + 15, 0xFFFFFF, edge);
        // Four grey text lines, one unit high and three apart: l = 3 gives y + 13 to y + 14, still
        // above the page's bottom at y + 15. Edge and fill are the same grey, so no dark outline
        // shows.
        for (int l = 0; l < 4; ++l) box(dc, x + 5, y + 4 + 3 * l, x + 11, y + 5 + 3 * l, 0xA0A0A0, 0xA0A0A0);
        break;
      case plat::shell::kIconFolder:
        // COLORREF keeps red in the low byte: 0x40C0F0 is red F0, green C0, blue 40, an amber. The
        // tab is drawn first and the body overlaps its lower edge.
        box(dc, x + 1, y + 3, x + 7, y + 5, 0x40C0F0, edge);
        box(dc, x + 1, y + 4, x + 15, y + 14, 0x40C0F0, edge);
        break;
      case plat::shell::kIconFolderOpen:
        box(dc, x + 1, y + 3, x + 7, y + 5, 0x40C0F0, edge);
        box(dc, x + 1, y + 4, x + 13, y + 14, 0x3090C0, edge);
        // The lighter front flap must come last: it is shifted right and down over the darker
        // back.
        box(dc, x + 3, y + 7, x + 15, y + 14, 0x80E0FF, edge);
        break;
      case plat::shell::kIconDesktop:
        box(dc, x + 1, y + 2, x + 15, y + 12, 0xC08040, edge);
        box(dc, x + 5, y + 12, x + 11, y + 15, 0x808080, edge);
        break;
      case plat::shell::kIconHome:
        box(dc, x + 3, y + 7, x + 13, y + 15, 0xE0E0E0, edge);
        box(dc, x + 1, y + 4, x + 15, y + 8, 0x2020C0, edge);
        box(dc, x + 7, y + 10, x + 10, y + 15, 0x204080, edge);
        break;
      case plat::shell::kIconComputer:
        box(dc, x + 1, y + 1, x + 15, y + 11, 0xE0E0E0, edge);
        box(dc, x + 3, y + 3, x + 13, y + 9, 0x804000, edge);
        box(dc, x + 3, y + 12, x + 13, y + 15, 0xC0C0C0, edge);
        break;
      case plat::shell::kIconDrive:
        box(dc, x + 1, y + 5, x + 15, y + 12, 0xC0C0C0, edge);
        box(dc, x + 11, y + 8, x + 13, y + 10, 0x00C000, 0x00C000);
        break;
      // An index without a picture draws nothing.
      default: break;
    }
  }
};

}  // namespace

HIMAGELIST plat::systemSmallIcons() {
  // Built on the first call; later calls return a handle to the same object, which callers must
  // not destroy.
  static const ShellIcons icons;
  return plat::toHandle(&icons);
}
