// GIF reading (interlace, colour tables, delays, damaged data) and the animation's loop counting.
#include "util/gif.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/draw/surface.h"
#include "util/picrender.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string dataFile(const char *name) { return std::string(ZEL_TEST_DATA_DIR) + "/pictures/" + name; }

std::string writeTemp(const Bytes &b) {
  static int n = 0;
  std::string path = (std::filesystem::temp_directory_path() /
                      ("zelgif-" + std::to_string(getpid()) + "-" + std::to_string(++n) + ".gif"))
                         .string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  return path;
}

Picture *openBytes(const Bytes &b) {
  std::string path = writeTemp(b);
  Picture *p = PicOpen(path.c_str());
  std::filesystem::remove(path);
  return p;
}

// One 1x1 image whose pixel is index 0: codes clear, 0, end at 3 bits.
const Bytes onePixel = {0x02, 0x02, 0x44, 0x01, 0x00};

Bytes header(int globalEntriesLog2, const std::vector<uint32_t> &global) {
  Bytes b = {'G',
             'I',
             'F',
             '8',
             '9',
             'a',
             1,
             0,
             1,
             0,
             static_cast<uint8_t>(global.empty() ? 0 : 0x80 | (globalEntriesLog2 - 1)),
             0,
             0};
  for (uint32_t c : global) b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  return b;
}
void image(Bytes &b, const std::vector<uint32_t> &local) {
  b.insert(b.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, static_cast<uint8_t>(local.empty() ? 0 : 0x80)});
  for (uint32_t c : local) b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  b.insert(b.end(), onePixel.begin(), onePixel.end());
}

TEST(Gif, InterlacedRowsLandInTheirPlaces) {
  Picture *p = PicOpen(dataFile("interlaced.gif").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  PictureFrame *f = p->frames[0];
  EXPECT_EQ(f->topDown, 1);
  for (int r = 0; r < 10; ++r)
    EXPECT_EQ(PicFramePixel(f, 1, r), RGB(BYTE(r * 25), BYTE(255 - r * 25), BYTE((r * 60) % 256)))
        << "row " << r;
  PicFree(p);
}

TEST(Gif, ColourTablesDelaysAndTransparency) {
  // Image 1 has a local table; image 2 has none and so uses the global one. A graphic-control
  // block with delay 5 and a transparent index applies to image 2 only.
  Bytes b = header(1, {0xFF0000, 0x0000FF});
  image(b, {0x00FF00, 0xFFFFFF});
  b.insert(b.end(), {'!', 0xF9, 4, 0x09, 5, 0, 0, 0});
  image(b, {});
  b.push_back(';');
  Picture *p = openBytes(b);
  ASSERT_NE(p, nullptr) << PicLastError();
  ASSERT_EQ(p->count, 2);
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(PicFramePixel(p->frames[1], 0, 0), RGB(255, 0, 0));
  EXPECT_EQ(p->frames[0]->delay, 100);
  EXPECT_FALSE(p->frames[0]->hasTransparent);
  EXPECT_EQ(p->frames[1]->delay, 50);
  EXPECT_EQ(p->frames[1]->disposal, 2);
  EXPECT_TRUE(p->frames[1]->hasTransparent);
  EXPECT_EQ(p->frames[1]->transparent, RGB(255, 0, 0));
  PicFree(p);
}

TEST(Gif, SixteenColourFramesAreUnpackedUntilDrawn) {
  std::vector<uint32_t> table(16, 0x101010);
  table[0] = 0x00FF00;
  Bytes b = header(4, table);
  image(b, {});
  b.push_back(';');
  Picture *p = openBytes(b);
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->frames[0]->depth, 4);
  EXPECT_EQ(p->frames[0]->packed, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bmp = PicRealize(dc, p);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(p->frames[0]->packed, 1);
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(0, 255, 0));
  DeleteObject(bmp);
  DeleteDC(dc);
  PicFree(p);
}

TEST(Gif, DamagedDataKeepsTheFramesDecodedSoFar) {
  Bytes b = header(1, {0xFF0000, 0x0000FF});
  image(b, {});
  // A second image whose data stops inside its first sub-block, then the file ends.
  b.insert(b.end(), {',', 0, 0, 0, 0, 2, 0, 2, 0, 0, 0x02, 0x05, 0x44});
  Picture *p = openBytes(b);
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->count, 2);
  EXPECT_EQ(PicFramePixel(p->frames[0], 0, 0), RGB(255, 0, 0));
  PicFree(p);
  // An out-of-table code ends the image; the frame stays.
  Bytes c = header(1, {0xFF0000, 0x0000FF});
  c.insert(c.end(), {',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 0x02, 0x01, 0x3F, 0x00, ';'});
  p = openBytes(c);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 1);
  PicFree(p);
}

// Image data for 2-bit indices that the decoder reads at a fixed 3-bit code size: a clear code
// after every two pixels keeps the string table from growing.
Bytes lzwData(const std::vector<uint8_t> &pixels) {
  std::vector<int> codes = {4};
  for (size_t i = 0; i < pixels.size(); ++i) {
    if (i > 0 && i % 2 == 0) codes.push_back(4);
    codes.push_back(pixels[i]);
  }
  codes.push_back(5);
  Bytes packed;
  uint32_t bits = 0;
  int count = 0;
  for (int c : codes) {
    bits |= static_cast<uint32_t>(c) << count;
    for (count += 3; count >= 8; count -= 8, bits >>= 8) packed.push_back(static_cast<uint8_t>(bits));
  }
  if (count > 0) packed.push_back(static_cast<uint8_t>(bits));
  Bytes out = {2};
  for (size_t i = 0; i < packed.size(); i += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - i);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<long>(i), packed.begin() + static_cast<long>(i + n));
  }
  out.push_back(0);
  return out;
}

void placedImage(Bytes &b, int left, int top, int w, int h, const std::vector<uint8_t> &pixels) {
  b.insert(b.end(), {',', uint8_t(left), uint8_t(left >> 8), uint8_t(top), uint8_t(top >> 8), uint8_t(w),
                     uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0});
  const Bytes data = lzwData(pixels);
  b.insert(b.end(), data.begin(), data.end());
}

// A logical screen of sw x sh with four colours (black, red, green, blue), one placed image, then a
// 1x1 blue marker image at 0,0 that shows the placed image's data was read through to its end.
Bytes screenWithImage(int sw, int sh, int left, int top, int w, int h, const std::vector<uint8_t> &pixels) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', uint8_t(sw), uint8_t(sw >> 8), uint8_t(sh), uint8_t(sh >> 8), 0x81, 0, 0};
  for (uint32_t c : {0x000000u, 0xFF0000u, 0x00FF00u, 0x0000FFu})
    b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
  placedImage(b, left, top, w, h, pixels);
  placedImage(b, 0, 0, 1, 1, {3});
  b.push_back(';');
  return b;
}

struct ClipCase {
  const char *name;
  int sw, sh, left, top, w, h;
  std::vector<uint8_t> pixels;
  int pictureW, pictureH;                 // the picture's size: the screen
  int x, y, keptW, keptH;                 // the frame kept of the placed image
  std::vector<uint8_t> kept;              // its pixels, row by row (empty: wholly off the screen)
};

void PrintTo(const ClipCase &c, std::ostream *os) { *os << c.name; }

const COLORREF kColours[] = {RGB(0, 0, 0), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255)};

const ClipCase kClipCases[] = {
    {"inside", 4, 4, 1, 1, 2, 2, {1, 2, 3, 1}, 4, 4, 1, 1, 2, 2, {1, 2, 3, 1}},
    {"past_the_right_edge", 4, 4, 2, 0, 4, 2, {1, 2, 3, 1, 2, 3, 1, 2}, 4, 4, 2, 0, 2, 2, {1, 2, 2, 3}},
    {"past_the_bottom_edge", 4, 4, 0, 3, 2, 3, {1, 2, 3, 1, 2, 3}, 4, 4, 0, 3, 2, 1, {1, 2}},
    {"past_both_edges", 4, 4, 3, 3, 3, 3, {2, 1, 1, 1, 1, 1, 1, 1, 1}, 4, 4, 3, 3, 1, 1, {2}},
    {"wholly_right_of_the_screen", 4, 4, 10, 0, 2, 1, {1, 2}, 4, 4, 0, 0, 1, 1, {}},
    {"far_below_the_screen", 4, 4, 0, 65000, 1, 1, {1}, 4, 4, 0, 0, 1, 1, {}},
    {"no_screen_size_takes_the_first_image", 0, 0, 1, 1, 2, 2, {1, 2, 3, 1}, 3, 3, 1, 1, 2, 2, {1, 2, 3, 1}},
};

class GifClip : public ::testing::TestWithParam<ClipCase> {};

// A frame never reaches past the logical screen: what lies outside is cut off, the rest keeps its
// pixels, and the picture stays the screen's size whatever the images declare.
TEST_P(GifClip, FramesAreClippedToTheLogicalScreen) {
  const ClipCase &c = GetParam();
  Picture *p = openBytes(screenWithImage(c.sw, c.sh, c.left, c.top, c.w, c.h, c.pixels));
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->width, c.pictureW);
  EXPECT_EQ(p->height, c.pictureH);
  ASSERT_EQ(p->count, 2);
  for (const PictureFrame *f : p->frames) {
    EXPECT_LE(f->x + f->width, p->width);
    EXPECT_LE(f->y + f->height, p->height);
  }
  const PictureFrame *f = p->frames[0];
  EXPECT_EQ(f->x, c.x);
  EXPECT_EQ(f->y, c.y);
  EXPECT_EQ(f->width, c.keptW);
  EXPECT_EQ(f->height, c.keptH);
  if (c.kept.empty()) {
    EXPECT_TRUE(f->hasTransparent) << "an image off the screen shows nothing";
    EXPECT_EQ(PicFramePixel(f, 0, 0), f->transparent);
  } else {
    for (int y = 0; y < c.keptH; ++y)
      for (int x = 0; x < c.keptW; ++x)
        EXPECT_EQ(PicFramePixel(f, x, y), kColours[c.kept[static_cast<size_t>(y * c.keptW + x)]]) << x << "," << y;
  }
  EXPECT_EQ(PicFramePixel(p->frames[1], 0, 0), RGB(0, 0, 255)) << "the next image was read";
  PicFree(p);
}

INSTANTIATE_TEST_SUITE_P(Cases, GifClip, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase> &i) { return std::string(i.param.name); });

// Drawn with disposal to the background, a clipped frame paints its kept pixels and nothing
// beyond the picture's area.
TEST(GifClipDraw, AClippedFrameDrawsOnlyInsideThePicture) {
  Bytes b = screenWithImage(4, 4, 2, 2, 4, 4, std::vector<uint8_t>(16, 1));
  Picture *p = openBytes(b);
  ASSERT_NE(p, nullptr) << PicLastError();
  plat::Surface surface(8, 8);
  HDC dc = plat::surfaceDC(surface);
  FillRectColor(dc, 0, 0, 8, 8, RGB(0, 255, 0));
  PicDraw(dc, p, 0, 0);
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 4, 4), RGB(0, 255, 0)) << "the frame reached past the picture";
  EXPECT_EQ(GetPixel(dc, 5, 2), RGB(0, 255, 0)) << "the frame reached past the picture";
  DeleteDC(dc);
  PicFree(p);
}

std::vector<int> runAnimation(Picture *p, int ticks) {
  HDC dc = CreateCompatibleDC(nullptr);
  std::vector<int> shown;
  PicStartAnimation(nullptr, dc, p, 0, 0);
  shown.push_back(p->current);
  for (int i = 0; i < ticks; ++i) {
    PicNextFrame(nullptr, dc, p, 0, 0);
    shown.push_back(p->current);
  }
  DeleteDC(dc);
  return shown;
}

TEST(Gif, LoopCountsRunTheSequenceThenStayOnTheLastFrame) {
  Picture *p = PicOpen(dataFile("loop3.gif").c_str());
  ASSERT_NE(p, nullptr) << PicLastError();
  EXPECT_EQ(p->loops, 3);
  EXPECT_EQ(p->frames[0]->delay, 50);
  EXPECT_EQ(runAnimation(p, 7), (std::vector<int>{0, 1, 0, 1, 0, 1, 1, 1}));
  EXPECT_EQ(p->loopsLeft, 0);
  PicFree(p);

  p = PicOpen(dataFile("noloop.gif").c_str());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->loops, 1000);
  std::vector<int> shown = runAnimation(p, 2001);
  EXPECT_EQ(shown[1998], 0);
  EXPECT_EQ(shown[2000], 1) << "the 1000th loop ends on the last frame";
  EXPECT_EQ(shown.back(), 1);
  EXPECT_EQ(p->loopsLeft, 0);
  PicFree(p);

  Bytes one = header(1, {0xFF0000, 0x0000FF});
  image(one, {});
  one.push_back(';');
  p = openBytes(one);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->loops, 0);
  PicFree(p);
}

}  // namespace

namespace {

// A window that shows an animation: each tick of timer 44 draws the next frame on its surface.
struct AnimationWindow : plat::WindowHandler {
  Picture *picture = nullptr;
  std::vector<int> shown;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_TIMER && w == PIC_ANIMATION_TIMER) {
      PicNextFrame(h, nullptr, picture, 0, 0);
      shown.push_back(picture->current);
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
};

TEST(GifAnimation, TimerFortyFourStepsTheFramesAtTheirDelaysAndStops) {
  plat::TestClock clock;
  AnimationWindow win;
  win.picture = PicOpen(dataFile("loop3.gif").c_str());
  ASSERT_NE(win.picture, nullptr);
  HWND h = plat::createWindow(&win, nullptr, "anim", 0, 0, 0, 3, 2, nullptr);
  PicStartAnimation(h, nullptr, win.picture, 0, 0);
  auto surface = plat::windowSurface(h);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->pixmap()->at(0, 0), 0xFF0000u) << "first frame drawn";
  clock.advance(49);
  plat::pumpPending();
  EXPECT_TRUE(win.shown.empty()) << "each frame shows for its 50 ms";
  for (int i = 0; i < 20; ++i) {
    clock.advance(50);
    plat::pumpPending();
  }
  EXPECT_EQ(win.shown, (std::vector<int>{1, 0, 1, 0, 1, 1})) << "the timer stops after the last loop";
  EXPECT_EQ(surface->pixmap()->at(0, 0), 0x0000FFu) << "the last frame stays";
  DestroyWindow(h);
  PicFree(win.picture);
}

}  // namespace
