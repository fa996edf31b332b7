// Picture rendering: dithering and colour reduction on hand-worked cases, palette displays,
// scaling, disposal and transparency.
#include "util/picrender.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/draw/surface.h"
#include "util/printjob.h"

namespace {

// Appends a 24-bit frame built from w * h colours given row by row from the top, and keeps the
// picture's count, last index and size in step. The allocation is checked with EXPECT because
// ASSERT cannot be used in a function that returns a value.
PictureFrame *rgbFrame(Picture *p, int w, int h, const std::vector<PictureRGB> &pixels) {
  PictureFrame *f = PicNewFrame(p);
  EXPECT_TRUE(PicAllocFrameBits(f, w, h, 24));
  f->topDown = 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const PictureRGB &c = pixels[static_cast<size_t>(y * w + x)];
      // Pixels are stored blue, green, red, the reverse of the order in which the tests list them.
      BYTE *px = f->row(y) + 3 * x;
      px[0] = c.blue;
      px[1] = c.green;
      px[2] = c.red;
    }
  p->frames.push_back(f);
  p->count = static_cast<int>(p->frames.size());
  p->last = p->count - 1;
  // The picture grows to hold its largest frame, so adding a smaller one leaves its size alone.
  p->width = std::max(p->width, w);
  p->height = std::max(p->height, h);
  return f;
}

// Like rgbFrame, but with one byte per pixel that indexes map. The map is attached by pointer, so
// several frames can share one.
PictureFrame *indexedFrame(Picture *p, int w, int h, PictureColorMap *map, const std::vector<BYTE> &idx) {
  PictureFrame *f = PicNewFrame(p);
  EXPECT_TRUE(PicAllocFrameBits(f, w, h, 8));
  f->topDown = 1;
  f->colourMap = map;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f->row(y)[x] = idx[static_cast<size_t>(y * w + x)];
  p->frames.push_back(f);
  p->count = static_cast<int>(p->frames.size());
  p->last = p->count - 1;
  p->width = std::max(p->width, w);
  p->height = std::max(p->height, h);
  return f;
}

// Sets the display depth for one scope. The old depth is read by the member initializer, before
// the constructor body changes it, and the destructor restores it even when an ASSERT leaves the
// test early.
struct DisplayDepth {
  int old = plat::displayBitsPerPixel();
  explicit DisplayDepth(int bits) { plat::setDisplayBitsPerPixel(bits); }
  ~DisplayDepth() { plat::setDisplayBitsPerPixel(old); }
};

TEST(PicRender, DitherSpreadsTheErrorRightAndDown) {
  // (200,100,50) takes entry 205 (219,109,85). A quarter of each error goes down, half right:
  // the (100,100,100) beside it becomes (90,94,82) -> 73, the one below (95,97,91) -> 77.
  Picture p;
  // The error of the first pixel is (-19,-9,-35). Its quarter, rounded down, is (-5,-3,-9) and
  // goes to the pixel below; twice that, (-10,-6,-18), goes to the right. This is why green
  // becomes 94 there and not 95.
  PictureFrame *row = rgbFrame(&p, 2, 1, {{200, 100, 50}, {100, 100, 100}});
  // Output rows are padded to four bytes, so two rows of one pixel need eight bytes and the second
  // row starts at out[4].
  std::vector<BYTE> out(8, 0xEE);
  ASSERT_TRUE(PicDitherToBuffer(row, out.data()));
  EXPECT_EQ(out[0], 205);
  EXPECT_EQ(out[1], 73);
  PictureFrame *col = rgbFrame(&p, 1, 2, {{200, 100, 50}, {100, 100, 100}});
  ASSERT_TRUE(PicDitherToBuffer(col, out.data()));
  EXPECT_EQ(out[0], 205);
  EXPECT_EQ(out[4], 77);
  // PicDither changes the frame itself, so the pixel now reads as the colour of entry 205 and no
  // longer as (200,100,50).
  PicDither(&p, row);
  EXPECT_EQ(row->depth, 8);
  EXPECT_TRUE(row->dithered);
  EXPECT_EQ(row->colourMap->seq, 0);
  EXPECT_EQ(PicFramePixel(row, 0, 0), RGB(219, 109, 85));
}

TEST(PicRender, ReduceColorsOrderedDitherToEightColours) {
  Picture p;
  PictureRGB e[2] = {{200, 10, 10}, {10, 200, 200}};
  PictureColorMap *map = PicAddColorMap(&p, e, 2);
  PictureFrame *f = indexedFrame(&p, 2, 1, map, {0, 1});
  // This frame uses the same map and is not reduced; its first pixel has index 1 and must keep
  // that entry's colour.
  PictureFrame *g = indexedFrame(&p, 2, 1, map, {1, 0});
  PicReduceColors(&p, f);
  // Thresholds 0 and 128: (200,10,10) at column 0 sets all three bits, (10,200,200) at column 1
  // only green and blue.
  EXPECT_EQ(f->depth, 3);
  // Two pixels share a byte, the first in the high half. Red is bit 0, green bit 1 and blue bit 2,
  // so the pixels are 7 and 2 + 4 = 6.
  EXPECT_EQ(f->row(0)[0], 0x76);
  EXPECT_EQ(f->colourMap->count, 8);
  // The shared map is left alone for the other frame.
  EXPECT_EQ(PicFramePixel(g, 0, 0), RGB(10, 200, 200));
}

TEST(PicRender, PaletteDisplaysDitherOrReduceOnceAndKeepThePalette) {
  {
    // At 8 bits the frame is dithered when it is realized. The second PicRealize must find it
    // already done, since dithering its own output again could change the pixels.
    DisplayDepth depth(8);
    Picture p;
    PictureFrame *f = rgbFrame(&p, 4, 4, std::vector<PictureRGB>(16, {30, 140, 250}));
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP b = PicRealize(dc, &p);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f->depth, 8);
    EXPECT_TRUE(f->dithered);
    std::vector<BYTE> first = f->data;
    DeleteObject(b);
    b = PicRealize(dc, &p);
    EXPECT_EQ(f->data, first) << "not dithered a second time";
    DeleteObject(b);
    DeleteDC(dc);
  }
  {
    // At 4 bits the frame is reduced to the eight colours of depth 3 instead.
    DisplayDepth depth(4);
    Picture p;
    PictureRGB grey[256];
    for (int i = 0; i < 256; ++i) grey[i] = PictureRGB{BYTE(i), BYTE(i), BYTE(i)};
    PictureFrame *f = indexedFrame(&p, 2, 2, PicAddColorMap(&p, grey, 256), {0, 255, 128, 64});
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP b = PicRealize(dc, &p);
    EXPECT_EQ(f->depth, 3);
    DeleteObject(b);
    DeleteDC(dc);
  }
  {
    Picture p;
    PictureRGB e[2] = {{1, 2, 3}, {4, 5, 6}};
    PictureColorMap *shared = PicAddColorMap(&p, e, 2);
    indexedFrame(&p, 1, 1, shared, {0});
    indexedFrame(&p, 1, 1, shared, {1});
    HDC dc = CreateCompatibleDC(nullptr);
    // The build counter runs on across tests, so only its difference counts: two frames with one
    // shared map must cost a single palette.
    int before = PicPaletteBuilds();
    for (int i = 0; i < 2; ++i) {
      p.current = i;
      DeleteObject(PicRealize(dc, &p));
    }
    EXPECT_EQ(PicPaletteBuilds() - before, 1);
    DeleteDC(dc);
  }
}

TEST(PicRender, ScaleKeepsTheAspectWithinTheBox) {
  Picture p;
  PictureRGB e[2] = {{0, 0, 0}, {255, 255, 255}};
  std::vector<BYTE> idx(100 * 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) idx[static_cast<size_t>(y * 100 + x)] = x >= 50;
  PictureFrame *f = indexedFrame(&p, 100, 50, PicAddColorMap(&p, e, 2), idx);
  // The width allows a factor of 40/100 and the height 40/50; the smaller one wins, so 100x50
  // becomes 40x20.
  PicScale(&p, 40, 40);
  EXPECT_EQ(f->width, 40);
  EXPECT_EQ(f->height, 20);
  EXPECT_EQ(p.width, 40);
  // Column 20 maps back to source column 50, the first white one, and column 19 falls just before
  // it. Both keep their exact colours, so nothing is blended at the edge.
  EXPECT_EQ(PicFramePixel(f, 19, 10), RGB(0, 0, 0));
  EXPECT_EQ(PicFramePixel(f, 20, 10), RGB(255, 255, 255));
}

// A 32-bit bitmap selected into its own memory DC and filled with one colour.
struct Canvas {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp;
  HGDIOBJ old;
  Canvas(int w, int h, COLORREF fill) {
    bmp = CreateBitmap(w, h, 1, 32, nullptr);
    old = SelectObject(dc, bmp);
    FillRectColor(dc, 0, 0, w, h, fill);
  }
  ~Canvas() {
    // The old bitmap is selected back first, because GDI does not delete a bitmap that is still
    // selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
};

TEST(PicRender, DisposalDrawsOnTheBackgroundAndTransparencyKeepsTheDestination) {
  Picture p;
  PictureFrame *f = rgbFrame(&p, 1, 1, {{0, 255, 0}});
  f->x = 1;
  f->y = 1;
  f->disposal = 2;
  // The picture is made larger than its one-pixel frame, so the background shows around the frame,
  // and smaller than the canvas, so (3,3) must stay red.
  p.width = 3;
  p.height = 3;
  p.background = RGB(0, 0, 255);
  Canvas c(4, 4, RGB(255, 0, 0));
  PicDraw(c.dc, &p, 0, 0);
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(c.dc, 1, 1), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(c.dc, 3, 3), RGB(255, 0, 0)) << "outside the picture";

  Picture q;
  PictureFrame *t = rgbFrame(&q, 2, 1, {{255, 0, 255}, {0, 255, 0}});
  // The colour of pixel (0,0) becomes the transparent one, so the blue canvas must show through
  // there and the green pixel beside it is drawn.
  PicSetTransparentFromPixel(&q, 0, 0);
  EXPECT_TRUE(t->hasTransparent);
  EXPECT_EQ(t->transparent, RGB(255, 0, 255));
  Canvas d(2, 1, RGB(0, 0, 255));
  PicDraw(d.dc, &q, 0, 0);
  EXPECT_EQ(GetPixel(d.dc, 0, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(d.dc, 1, 0), RGB(0, 255, 0));
}

TEST(PicRender, IconMaskLeavesTheBackgroundWhereTheMaskIsSet) {
  Picture *p = PicOpen((std::string(ZEL_TEST_DATA_DIR) + "/pictures/icon.ico").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  // Make the top-left pixel transparent through the mask (and black in the image, as icons are).
  PictureFrame *m = p->frames[0]->mask;
  // Mask rows are stored bottom-up, so the last row is the top one, and the high bit of its first
  // byte is the leftmost pixel.
  m->row(m->height - 1)[0] |= 0x80;
  Canvas c(16, 16, RGB(9, 9, 9));
  PicDraw(c.dc, p, 0, 0);
  // The mask is clear here, so the background is removed and the image colour appears unchanged.
  EXPECT_EQ(GetPixel(c.dc, 8, 8), RGB(0, 0, 255));
  // The image pixel is red (255,0,0): XOR turns the 9 in red into 246 and leaves green and blue at
  // 9.
  EXPECT_EQ(GetPixel(c.dc, 0, 0), RGB(9 ^ 255, 9, 9)) << "AND keeps the background, XOR adds the image";
  PicFree(p);
}

TEST(PicRender, LoadBitmapGivesTheFirstFrameAsAScreenBitmap) {
  HBITMAP b = PicLoadBitmap((std::string(ZEL_TEST_DATA_DIR) + "/pictures/rgb24.pcx").c_str());
  ASSERT_NE(b, nullptr);
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 4);
  EXPECT_EQ(bm.bmHeight, 2);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  EXPECT_EQ(GetPixel(dc, 1, 0), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0, 255, 0));
  // The bitmap belongs to the caller and has to leave the DC before both are deleted.
  SelectObject(dc, old);
  DeleteDC(dc);
  DeleteObject(b);
  EXPECT_EQ(PicLoadBitmap("/nonexistent/picture.bmp"), nullptr);
}

}  // namespace

namespace {

TEST(PicRender, PicturesOfEveryFormatDrawOnAWindowSurface) {
  // The pictures side by side on a window-like surface, as a control shows them.
  plat::Surface s(80, 20);
  HDC dc = plat::surfaceDC(s);
  FillRectColor(dc, 0, 0, 80, 20, RGB(40, 40, 40));
  const char *files[] = {"icon.ico", "interlaced.gif", "rgb.jpg", "rgb24.pcx", "pal8.pcx"};
  int x = 0;
  for (const char *name : files) {
    Picture *p = PicOpen((std::string(ZEL_TEST_DATA_DIR) + "/pictures/" + name).c_str());
    ASSERT_NE(p, nullptr) << name << ": " << PicLastError();
    PicDraw(dc, p, x, 0);
    // The width is read before the picture is freed. With a gap of 2 the 16-pixel icon puts the
    // GIF at 18.
    x += p->width + 2;
    PicFree(p);
  }
  EXPECT_EQ(GetPixel(dc, 8, 8), RGB(0, 0, 255)) << "icon body";
  EXPECT_EQ(GetPixel(dc, 18, 0), RGB(0, 255, 0)) << "first row of the GIF";
  // The sum adds the GIF, the JPEG and their gaps to 18, which puts the PCX at 42 and its pixel
  // (1,0) at 43.
  EXPECT_EQ(GetPixel(dc, 18 + 4 + 2 + 16 + 2 + 1, 0), RGB(0, 0, 255)) << "PCX pixel (1,0)";
  // Setting ZEL_KEEP_PNG to a path saves the surface as an image for a look by eye.
  if (const char *keep = std::getenv("ZEL_KEEP_PNG")) plat::writePng(dc, keep);
  DeleteDC(dc);
}

}  // namespace
