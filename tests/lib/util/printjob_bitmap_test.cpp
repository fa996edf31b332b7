// Window backgrounds (stretched, tiled, centred), the disabled look, frames and solid fills.
#include <gtest/gtest.h>

#include "util/picture.h"
#include "util/printjob.h"
#include "util/winwrap.h"

namespace {

// A handler that leaves its messages to DefWindowProc, so the tests get a bare window that adds no
// drawing code of its own.
struct PlainWindow : plat::WindowHandler {
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override { return DefWindowProc(h, msg, w, l); }
};

// A memory context of the window's client size, and a bitmap of given colours.
struct Mem {
  // The order of these fields matters: members are initialised in declaration order, and old is
  // set by selecting bmp into dc, so both must exist before it.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  HGDIOBJ old;
  Mem(int w, int h) : bmp(CreateBitmap(w, h, 1, 32, nullptr)), old(SelectObject(dc, bmp)) {
    // The near-black fill gives the pixels a known start value. A later check for RGB(1, 1, 1)
    // then proves that a drawing call left that pixel alone.
    FillRectColor(dc, 0, 0, w, h, RGB(1, 1, 1));
  }
  ~Mem() {
    // The bitmap has to leave the context before it is deleted, because GDI does not delete a
    // bitmap that is still selected.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
};

// Returns a red bitmap with one blue pixel at its origin, so blue in a result shows where a copy
// of the bitmap begins. The caller owns the handle and deletes it.
HBITMAP checker(int w, int h) {
  HBITMAP b = CreateBitmap(w, h, 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  FillRectColor(dc, 0, 0, w, h, RGB(255, 0, 0));
  FillRectColor(dc, 0, 0, 1, 1, RGB(0, 0, 255));  // top-left pixel marks the origin
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

class Backgrounds : public ::testing::Test {
 protected:
  // The window is created with a pointer to this member, so the handler must outlive it. TearDown
  // destroys the window before the fixture's members go.
  PlainWindow handler;
  HWND hwnd = nullptr;
  void SetUp() override { hwnd = plat::createWindow(&handler, nullptr, "bg", 0, 0, 0, 10, 6, nullptr); }
  void TearDown() override { DestroyWindow(hwnd); }
};

TEST_F(Backgrounds, ModesStretchTileAndCentre) {
  RECT rc{};
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  ASSERT_EQ(rc.right, 10);
  HBITMAP small = checker(4, 2);
  {
    Mem m(10, 6);
    // The 4 by 2 tile repeats at x = 0, 4, 8 and y = 0, 2, 4, so (4, 2) and (8, 4) are tile
    // origins. (9, 5) is pixel (1, 1) of the last, cut-off tile and therefore red.
    PaintBackgroundBitmap(hwnd, m.dc, small, 1, 0);  // tiled from the top-left corner
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 4, 2), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 8, 4), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 9, 5), RGB(255, 0, 0));
  }
  {
    Mem m(10, 6);
    // Going from 4 by 2 to 10 by 6, a source pixel covers 2.5 by 3 pixels. The blue one stays near
    // the top-left corner and (5, 3) is already red.
    PaintBackgroundBitmap(hwnd, m.dc, small, 0, 0);  // stretched over the whole client area
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(m.dc, 9, 5), RGB(255, 0, 0));
    EXPECT_EQ(GetPixel(m.dc, 5, 3), RGB(255, 0, 0));
  }
  {
    Mem m(10, 6);
    // The offsets are (10 - 4) / 2 = 3 and (6 - 2) / 2 = 2, which puts the blue origin at (3, 2)
    // and leaves (0, 0) to the fill colour.
    PaintBackgroundBitmap(hwnd, m.dc, small, 2, RGB(0, 255, 0));  // centred on the colour
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(m.dc, 3, 2), RGB(0, 0, 255));
  }
  HBITMAP big = checker(30, 30);
  {
    Mem m(10, 6);
    // Plain centring would give x = (10 - 30) / 2 = -10 and push the blue corner out of view. Blue
    // at (0, 0) means the bitmap's corner stays on the window's corner.
    PaintBackgroundBitmap(hwnd, m.dc, big, 2, RGB(0, 255, 0));  // larger than the window
    EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 255));
  }
  {
    Mem m(10, 6);
    HBRUSH brush = CreateSolidBrush(RGB(7, 8, 9));
    // With no bitmap the background comes from the class brush. The brush is taken off the class
    // before it is deleted, or the class would keep a dead handle.
    w32SetClassBrush(hwnd, brush);
    PaintBackgroundBitmap(hwnd, m.dc, nullptr, 0, 0);
    EXPECT_EQ(GetPixel(m.dc, 5, 5), RGB(7, 8, 9));
    w32SetClassBrush(hwnd, nullptr);
    DeleteObject(brush);
  }
  // The result has the client size, not the 4 by 2 of its source, and is a bitmap of its own that
  // is deleted separately.
  HBITMAP fitted = FitBitmapToWindow(hwnd, small, 1, 0);
  BITMAP bm{};
  GetObjectA(fitted, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 10);
  EXPECT_EQ(bm.bmHeight, 6);
  HDC off = BeginOffscreenDC(hwnd, nullptr);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(GetDeviceCaps(off, HORZRES), 10);
  EndOffscreenDC(off);
  DeleteObject(fitted);
  DeleteObject(small);
  DeleteObject(big);
}

TEST(BitmapLooks, DisabledLookEmbossesTheShapeInHighlightAndShadow) {
  // A 3x3 white bitmap with a black centre pixel, drawn disabled on grey.
  HBITMAP b = CreateBitmap(3, 3, 1, 32, nullptr);
  HDC bdc = CreateCompatibleDC(nullptr);
  HGDIOBJ bold = SelectObject(bdc, b);
  FillRectColor(bdc, 0, 0, 3, 3, RGB(255, 255, 255));
  SetPixel(bdc, 1, 1, RGB(0, 0, 0));
  // A bitmap can be selected into one context at a time, so bdc gives it up before it is passed on
  // for drawing.
  SelectObject(bdc, bold);
  DeleteDC(bdc);
  Mem m(5, 5);
  FillRectColor(m.dc, 0, 0, 5, 5, RGB(192, 192, 192));
  // The black pixel at (1, 1) turns into a shadow in place and a highlight at (2, 2), while the
  // white pixels let the grey show through.
  w32DrawBitmapDisabled(m.dc, b, 0, 0, FALSE, 0);
  EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(128, 128, 128)) << "shadow at the shape";
  EXPECT_EQ(GetPixel(m.dc, 2, 2), RGB(255, 255, 255)) << "highlight one pixel right and down";
  EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(192, 192, 192)) << "background kept";
  DeleteObject(b);
}

TEST(BitmapLooks, FramesAndSolidFillsKeepTheContextColours) {
  Mem m(6, 6);
  // An unusual background colour is set first, so that a drawing helper that changes it and does
  // not put it back is caught by the last check.
  SetBkColor(m.dc, RGB(50, 60, 70));
  // A 6 by 6 frame has its edges at coordinates 0 and 5. The first colour goes to the left and
  // top, the second to the right and bottom, and the inside stays untouched.
  w32Draw3DFrame(m.dc, 0, 0, 6, 6, RGB(255, 255, 255), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(m.dc, 0, 3), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(m.dc, 3, 0), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(m.dc, 5, 3), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(m.dc, 3, 5), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(m.dc, 2, 2), RGB(1, 1, 1));
  Draw3DFrameInner(m.dc, 0, 0, 6, 6, RGB(9, 9, 9), RGB(8, 8, 8));
  EXPECT_EQ(GetPixel(m.dc, 5, 0), RGB(9, 9, 9)) << "the dark right edge starts one pixel down";
  // Right and bottom are exclusive, so this rectangle covers pixels 1 and 2 in both directions:
  // (2, 2) is filled and (3, 3) is not.
  RECT r{1, 1, 3, 3};
  w32FillRectSolid(m.dc, &r, RGB(0, 200, 0));
  EXPECT_EQ(GetPixel(m.dc, 2, 2), RGB(0, 200, 0));
  EXPECT_EQ(GetPixel(m.dc, 3, 3), RGB(1, 1, 1));
  EXPECT_EQ(GetBkColor(m.dc), RGB(50, 60, 70)) << "background colour restored";
}

}  // namespace
