// Picture rendering and colour reduction.
#include "util/picrender.h"

#include <algorithm>
#include <cstring>

#include "util/printjob.h"

namespace {

// Screen palette of the last realised colour map, process-wide as pictures share the display.
HPALETTE screenPalette = nullptr;
// The start value -1 matches no colour map: PicNextColorMapSeq counts from 1 and PicDither stores
// 0, so the first frame with a map always gets a palette built.
int screenPaletteSeq = -1;
bool paletteSelectedOnce = false;
int paletteBuilds = 0;

// Eight levels each for red and green and four for blue give 8 x 8 x 4 = 256 entries, which fills
// an 8-bit palette exactly.
const BYTE levels8[8] = {0, 36, 73, 109, 146, 182, 219, 255};
const BYTE levels4[4] = {0, 85, 170, 255};

// The cells hold 0 to 63 once each. PicReduceColors multiplies a cell by 4, so its thresholds run
// from 0 to 252.
const int ditherMatrix[64] = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
                              12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
                              3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
                              15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};

// The index is a bit set with 1 for red, 2 for green and 4 for blue. PicReduceColors builds its
// pixel values the same way, so the order of the entries must not change.
const PictureRGB map8[8] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
const PictureRGB default2[2] = {{0, 0, 0}, {255, 255, 255}};
const PictureRGB default16[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                                  {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                                  {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                  {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// Splits an index into three bits of red, three of green and two of blue, the layout PicDitherRow
// produces. Index 102 is red step 3, green step 1 and blue step 2, that is (109, 36, 170).
PictureRGB fixedEntry(int i) { return PictureRGB{levels8[i >> 5], levels8[(i >> 2) & 7], levels4[i & 3]}; }

// Depths 2 and 3 are stored in 4 bits and 5 to 7 in 8, since a DIB has no such pixel sizes. An
// 8-colour frame from PicReduceColors has depth 3 but 4-bit pixels.
int dibBits(int depth) { return depth <= 1 ? 1 : depth <= 4 ? 4 : depth <= 8 ? 8 : depth; }

// Colour index of a pixel of a frame of depth 1-8 (storage row r, column x).
int indexAt(const PictureFrame *f, int x, int r) {
  const BYTE *row = f->row(r);
  // An unpacked frame has one byte per pixel whatever its depth, and above depth 4 that is the
  // layout in either case.
  if (!f->packed || f->depth > 4) return row[x];
  if (f->depth == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  // The left pixel of a pair sits in the high nibble.
  return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
}

// Looks up a pixel's colour in storage row r, without regard to topDown; PicFramePixel does that
// conversion. Above depth 8 the pixel is read as three bytes in the order blue, green, red.
PictureRGB rgbAt(const PictureFrame *f, int x, int r) {
  if (f->depth > 8) {
    const BYTE *p = f->row(r) + 3 * x;
    return PictureRGB{p[2], p[1], p[0]};
  }
  int i = indexAt(f, x, r);
  // A pixel may carry an index past the end of a short map, so such indices give black instead of
  // reading beyond the entries.
  if (f->colourMap) return i < f->colourMap->count ? f->colourMap->entries[i] : PictureRGB{0, 0, 0};
  const PictureRGB *d = f->depth == 1 ? default2 : default16;
  int n = f->depth == 1 ? 2 : 16;
  return i < n ? d[i] : PictureRGB{0, 0, 0};
}

// Replaces a frame's pixels with new rows of the given depth.
void setRows(PictureFrame *f, std::vector<BYTE> &&data, int rowSize, int depth) {
  // Uses the frame's current height, so a caller that changes the size must store the new height
  // first, as PicScaleFrame does. The resize adds the spare zeroed row that PicAllocFrameBits also
  // provides.
  f->rowSize = rowSize;
  f->dataSize = static_cast<size_t>(rowSize) * static_cast<size_t>(f->height);
  data.resize(f->dataSize + static_cast<size_t>(rowSize), 0);
  f->data = std::move(data);
  f->depth = depth;
  f->packed = 1;
}

// A frame's colours go into a map of its own: maps are shared between frames (a GIF's global
// table), so rewriting one in place would change frames not yet converted.
PictureColorMap *ownMap(Picture *p, const PictureRGB *entries, int count, int seq) {
  PictureColorMap *m = PicAddColorMap(p, entries, count);
  // A seq of 0 or more replaces the fresh number from PicAddColorMap. Maps with equal contents can
  // then share one number, which PicRealize takes as a sign that the screen palette still fits.
  if (m && seq >= 0) m->seq = seq;
  return m;
}

// Laid out like a BITMAPINFO with room for 256 colours, so that its address can be cast and passed
// to SetDIBits.
struct DibInfo {
  BITMAPINFOHEADER header;
  RGBQUAD colours[256];
};

// Describes the frame's rows as they lie in memory, so frames of depth 4 or less must be packed
// before the pixels are handed over with this header.
void describe(const PictureFrame *f, DibInfo &info) {
  std::memset(&info, 0, sizeof info);
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = f->width;
  // A negative height tells GDI that the first row in memory is the top one.
  info.header.biHeight = f->topDown ? -f->height : f->height;
  info.header.biPlanes = 1;
  info.header.biBitCount = static_cast<WORD>(dibBits(f->depth));
  info.header.biCompression = BI_RGB;
  if (f->depth <= 8) {
    // The table size follows the depth and not the map: a depth 3 frame announces 8 colours
    // although its pixels have 4 bits. Entries the map lacks are set to black.
    int n = 1 << f->depth;
    const PictureRGB *src = f->colourMap ? f->colourMap->entries : (f->depth == 1 ? default2 : default16);
    int avail = f->colourMap ? f->colourMap->count : (f->depth == 1 ? 2 : 16);
    for (int i = 0; i < n && i < 256; ++i) {
      PictureRGB c = i < avail ? src[i] : PictureRGB{0, 0, 0};
      info.colours[i] = RGBQUAD{c.blue, c.green, c.red, 0};
    }
    info.header.biClrUsed = static_cast<DWORD>(n);
  }
}

}  // namespace

int PicPaletteBuilds() { return paletteBuilds; }

int DisplayBitsPerPixel() {
  // An information context is enough to query the device, as nothing is drawn on it.
  HDC ic = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  int bits = GetDeviceCaps(ic, BITSPIXEL);
  DeleteDC(ic);
  return bits;
}

// Turns one byte per pixel into 1-bit or 4-bit pixels in a new buffer. Null, already packed and
// deeper frames are left alone, so callers can run it unconditionally before they use the rows.
void PicPackPixels(PictureFrame *f) {
  if (!f || f->packed || f->depth > 4) return;
  int bits = f->depth == 1 ? 1 : 4;
  int rowSize = PicRowSize(f->width, bits);
  std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height), 0);
  for (int r = 0; r < f->height; ++r) {
    const BYTE *src = f->row(r);
    BYTE *dst = out.data() + static_cast<size_t>(r) * static_cast<size_t>(rowSize);
    for (int x = 0; x < f->width; ++x) {
      int v = src[x];
      if (bits == 1) {
        // The leftmost pixel goes to the highest bit. The buffer starts zeroed, so OR-ing in the
        // set pixels is sufficient.
        if (v & 1) dst[x >> 3] |= static_cast<BYTE>(0x80 >> (x & 7));
      } else {
        // Two neighbouring pixels with indices 5 and 9 end up in one byte, 0x59.
        dst[x >> 1] |= static_cast<BYTE>((x & 1) ? (v & 0x0F) : ((v & 0x0F) << 4));
      }
    }
  }
  // The depth is passed on unchanged, so a frame of depth 2 or 3 keeps its colour count although
  // its pixels now take 4 bits.
  int depth = f->depth;
  setRows(f, std::move(out), rowSize, depth);
}

// Copies the indices into bytes and leaves the colour map in place, which may therefore have fewer
// than 256 entries afterwards. Both packed and unpacked frames are accepted, as indexAt reads
// either.
void PicExpandTo8Bit(Picture *, PictureFrame *f) {
  if (!f || f->depth > 4) return;
  int rowSize = PicRowSize(f->width, 8);
  std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height), 0);
  for (int r = 0; r < f->height; ++r)
    for (int x = 0; x < f->width; ++x)
      out[static_cast<size_t>(r) * static_cast<size_t>(rowSize) + static_cast<size_t>(x)] =
          static_cast<BYTE>(indexAt(f, x, r));
  setRows(f, std::move(out), rowSize, 8);
}

void PicExpandToRGB(Picture *, PictureFrame *f) {
  if (!f || f->depth > 8) return;
  int rowSize = PicRowSize(f->width, 24);
  std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height), 0);
  for (int r = 0; r < f->height; ++r)
    for (int x = 0; x < f->width; ++x) {
      PictureRGB c = rgbAt(f, x, r);
      BYTE *p =
          out.data() + static_cast<size_t>(r) * static_cast<size_t>(rowSize) + 3 * static_cast<size_t>(x);
      p[0] = c.blue;
      p[1] = c.green;
      p[2] = c.red;
    }
  // The old rows and the map are needed by rgbAt until the last pixel is converted, so both are
  // replaced after the loop.
  setRows(f, std::move(out), rowSize, 24);
  f->colourMap = nullptr;
}

// Maps one row to palette indices and passes on the error. The components in `row` must lie within
// 0 to 255, since the index is cut straight from their bits; clamping after each step keeps that
// true for the following pixels.
void PicDitherRow(const PictureFrame *f, int *row, int *next, BYTE *out) {
  for (int x = 0; x < f->width; ++x) {
    int *c = row + 3 * x;
    int r = c[0], g = c[1], b = c[2];
    // Red and green use their top three bits, blue is rounded to one of four steps. (100, 50, 200)
    // gives 96 | 4 | 2 = 102, which fixedEntry turns into (109, 36, 170).
    int idx = (r & 0xE0) | ((g >> 3) & 0x1C) | (b / 85 + (b % 85 > 43 ? 1 : 0));
    out[x] = static_cast<BYTE>(idx);
    PictureRGB pv = fixedEntry(idx);
    const int pal[3] = {pv.red, pv.green, pv.blue};
    for (int k = 0; k < 3; ++k) {
      int e = c[k] - pal[k];
      // Three quarters of the error are passed on, one below and two to the right. A red error of
      // 100 - 109 = -9 shifts to -3, so the pixel below gets -3 and the right one -6.
      int q = e >> 2;  // arithmetic shift, as the error may be negative
      if (next) next[3 * x + k] = std::clamp(next[3 * x + k] + q, 0, 255);
      if (x + 1 < f->width) row[3 * (x + 1) + k] = std::clamp(row[3 * (x + 1) + k] + 2 * q, 0, 255);
    }
  }
}

bool PicDitherToBuffer(const PictureFrame *f, BYTE *buffer) {
  if (!f || f->depth != 24 || !buffer) return false;
  int outRow = PicRowSize(f->width, 8);
  // Two rows of integers are enough, as the error never travels further than the next row. The
  // frame's own pixels stay untouched.
  std::vector<int> cur(3 * static_cast<size_t>(f->width)), nxt(3 * static_cast<size_t>(f->width));
  auto load = [&](std::vector<int> &v, int r) {
    for (int x = 0; x < f->width; ++x) {
      const BYTE *p = f->row(r) + 3 * x;
      v[3 * static_cast<size_t>(x)] = p[2];
      v[3 * static_cast<size_t>(x) + 1] = p[1];
      v[3 * static_cast<size_t>(x) + 2] = p[0];
    }
  };
  if (f->height > 0) load(cur, 0);
  for (int r = 0; r < f->height; ++r) {
    bool more = r + 1 < f->height;
    if (more) load(nxt, r + 1);
    BYTE *out = buffer + static_cast<size_t>(r) * static_cast<size_t>(outRow);
    // Clears the padding after the last pixel, which PicDitherRow does not write.
    std::memset(out, 0, static_cast<size_t>(outRow));
    PicDitherRow(f, cur.data(), more ? nxt.data() : nullptr, out);
    // The next row, already holding the error from this one, becomes the current row. The other
    // buffer is overwritten by the following load.
    std::swap(cur, nxt);
  }
  return true;
}

void PicDither(Picture *p, PictureFrame *f) {
  if (!f || f->depth != 24) return;
  int rowSize = PicRowSize(f->width, 8);
  std::vector<BYTE> out(
      static_cast<size_t>(rowSize) * static_cast<size_t>(f->height) + static_cast<size_t>(rowSize), 0);
  PicDitherToBuffer(f, out.data());
  setRows(f, std::move(out), rowSize, 8);
  PictureRGB fixed[256];
  for (int i = 0; i < 256; ++i) fixed[i] = fixedEntry(i);
  // Sequence 0 marks the fixed palette. Once PicRealize has built it, further dithered frames
  // match and reuse the screen palette.
  f->colourMap = ownMap(p, fixed, 256, 0);
  f->dithered = 1;
}

// Reduces to eight colours by ordered dithering: each component is compared with a threshold that
// depends on the pixel's position. Frames below depth 4 are left as they are.
void PicReduceColors(Picture *p, PictureFrame *f) {
  if (!f || f->depth < 4) return;
  int rowSize = PicRowSize(f->width, 4);
  std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(f->height), 0);
  for (int r = 0; r < f->height; ++r) {
    BYTE *dst = out.data() + static_cast<size_t>(r) * static_cast<size_t>(rowSize);
    for (int x = 0; x < f->width; ++x) {
      PictureRGB c = rgbAt(f, x, r);
      // A component of 128 exceeds the thresholds 0 to 124, which are 32 of the 64 cells, so half
      // the pixels light up. 0 exceeds none and 255 exceeds all 64.
      int t = 4 * ditherMatrix[(r & 7) * 8 + (x & 7)];
      int v = (c.red > t ? 1 : 0) | (c.green > t ? 2 : 0) | (c.blue > t ? 4 : 0);
      dst[x >> 1] |= static_cast<BYTE>((x & 1) ? v : (v << 4));
    }
  }
  setRows(f, std::move(out), rowSize, 3);
  f->colourMap = ownMap(p, map8, 8, -1);
}

// Converts a frame without touching the screen palette or reducing its colours. The caller owns
// the bitmap returned.
HBITMAP PicFrameToBitmap(HDC hdc, PictureFrame *f) {
  if (!f) return nullptr;
  PicPackPixels(f);
  DibInfo info;
  describe(f, info);
  HBITMAP b = CreateCompatibleBitmap(hdc, f->width, f->height);
  if (!b) return nullptr;
  SetDIBits(hdc, b, 0, static_cast<UINT>(f->height), f->data.data(), reinterpret_cast<BITMAPINFO *>(&info),
            DIB_RGB_COLORS);
  return b;
}

// Makes a bitmap of the current frame and converts the frame itself on the way, so a later call
// finds it already reduced. The caller must delete the bitmap.
HBITMAP PicRealize(HDC hdc, Picture *p) {
  if (!p || p->count == 0 || p->current < 0 || p->current >= p->count) return nullptr;
  PictureFrame *f = p->frames[static_cast<size_t>(p->current)];
  PicPackPixels(f);
  int bits = DisplayBitsPerPixel();
  if (bits == 8 && !f->dithered && f->depth > 4) {
    // PicDither accepts 24-bit frames alone, so palette frames are expanded first.
    if (f->depth <= 8) PicExpandToRGB(p, f);
    PicDither(p, f);
  }
  // Covers displays with fewer bits than the frame still has, for example a 24-bit or 8-bit frame
  // on a 4-bit display.
  if (bits <= 8 && bits < f->depth) PicReduceColors(p, f);
  // The palette is rebuilt when the map's number differs from the last one used. That makes the
  // number stand for the map's contents: changing entries under the same number would leave the
  // old palette in use.
  if (f->depth <= 8 && f->colourMap && f->colourMap->seq != screenPaletteSeq) {
    int n = 1 << f->depth;
    std::vector<BYTE> raw(sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * 256, 0);
    auto *lp = reinterpret_cast<LOGPALETTE *>(raw.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(n);
    for (int i = 0; i < n; ++i) {
      PictureRGB c = i < f->colourMap->count ? f->colourMap->entries[i] : PictureRGB{0, 0, 0};
      lp->palPalEntry[i] = PALETTEENTRY{c.red, c.green, c.blue, 0};
    }
    if (screenPalette) DeleteObject(screenPalette);
    screenPalette = CreatePalette(lp);
    screenPaletteSeq = f->colourMap->seq;
    ++paletteBuilds;
  }
  DibInfo info;
  describe(f, info);
  HBITMAP b = CreateCompatibleBitmap(hdc, f->width, f->height);
  if (!b) return nullptr;
  if (f->depth <= 8 && screenPalette) {
    // The first selection passes FALSE and may take the foreground palette; later ones pass TRUE
    // and are treated as background. RealizePalette must follow the selection and precede the
    // colour conversion in SetDIBits.
    SelectPalette(hdc, screenPalette, paletteSelectedOnce ? TRUE : FALSE);
    paletteSelectedOnce = true;
    RealizePalette(hdc);
  }
  SetDIBits(hdc, b, 0, static_cast<UINT>(f->height), f->data.data(), reinterpret_cast<BITMAPINFO *>(&info),
            DIB_RGB_COLORS);
  return b;
}

// Draws in two steps: AND with the mask, then XOR with the image. Mask bits of 1 keep the
// destination, bits of 0 clear it to black so that the XOR puts the image's own colour there.
void PicDrawTransparent(HDC hdc, HBITMAP bitmap, int x, int y, int width, int height, PictureFrame *mask) {
  if (!mask) return;
  PicPackPixels(mask);
  DibInfo info;
  describe(mask, info);
  HBITMAP m = CreateBitmap(mask->width, mask->height, 1, 1, nullptr);
  SetDIBits(hdc, m, 0, static_cast<UINT>(mask->height), mask->data.data(),
            reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
  HDC mem = CreateCompatibleDC(hdc);
  // When a monochrome bitmap is copied to a colour device, 1 bits take the background colour and 0
  // bits the text colour. White and black are therefore required for the AND.
  COLORREF oldBk = SetBkColor(hdc, RGB(255, 255, 255));
  COLORREF oldText = SetTextColor(hdc, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(mem, m);
  BitBlt(hdc, x, y, width, height, mem, 0, 0, SRCAND);
  SelectObject(mem, bitmap);
  BitBlt(hdc, x, y, width, height, mem, 0, 0, SRCINVERT);
  // The bitmaps must be out of the memory context before they are deleted, here or by the caller.
  SelectObject(mem, old);
  SetBkColor(hdc, oldBk);
  SetTextColor(hdc, oldText);
  DeleteDC(mem);
  DeleteObject(m);
}

void PicDraw(HDC hdc, Picture *p, int x, int y) {
  if (!p || p->count == 0 || p->current < 0 || p->current >= p->count) return;
  // PicRealize converts this same frame object in place, so the pointer and its position stay
  // usable after the call.
  PictureFrame *f = p->frames[static_cast<size_t>(p->current)];
  HBITMAP b = PicRealize(hdc, p);
  if (!b) return;
  if (f->disposal == 2 || f->disposal == 3) {
    // Draw on the background over the whole picture area, then copy the area in one go.
    HDC mem = CreateCompatibleDC(hdc);
    // A bitmap needs at least one pixel in each direction, hence the lower bound of 1.
    HBITMAP area = CreateCompatibleBitmap(hdc, std::max(1, p->width), std::max(1, p->height));
    HGDIOBJ old = SelectObject(mem, area);
    FillRectColor(mem, 0, 0, p->width, p->height, p->background);
    if (f->hasTransparent)
      w32DrawTransparentBitmap(mem, b, f->x, f->y, f->transparent);
    else
      w32DrawBitmap(nullptr, mem, b, f->x, f->y, SRCCOPY);
    BitBlt(hdc, x, y, p->width, p->height, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteObject(area);
    DeleteDC(mem);
  } else if (f->mask) {
    PicDrawTransparent(hdc, b, x + f->x, y + f->y, f->width, f->height, f->mask);
  } else if (f->hasTransparent) {
    if (p->drawFlags & 1)
      w32DrawBitmapDisabled(hdc, b, x + f->x, y + f->y, TRUE, f->transparent);
    else
      w32DrawTransparentBitmap(hdc, b, x + f->x, y + f->y, f->transparent);
  } else {
    if (p->drawFlags & 1)
      w32DrawBitmapDisabled(hdc, b, x + f->x, y + f->y, FALSE, 0);
    else
      w32DrawBitmap(nullptr, hdc, b, x + f->x, y + f->y, SRCCOPY);
  }
  DeleteObject(b);
}

COLORREF PicFramePixel(const PictureFrame *f, int x, int y) {
  if (!f || x < 0 || y < 0 || x >= f->width || y >= f->height) return CLR_INVALID;
  // The caller counts rows from the top. In a bottom-up frame of height 10, y = 0 is storage row
  // 9.
  int r = f->topDown ? y : f->height - 1 - y;
  PictureRGB c = rgbAt(f, x, r);
  return RGB(c.red, c.green, c.blue);
}

void PicSetTransparentFromPixel(Picture *p, int x, int y) {
  if (!p) return;
  // The same position is sampled in each frame, so the frames can get different colours. Frames
  // that already have one, or do not reach the position, are skipped.
  for (PictureFrame *f : p->frames) {
    if (f->hasTransparent) continue;
    PicPackPixels(f);
    COLORREF c = PicFramePixel(f, x, y);
    if (c == CLR_INVALID) continue;
    f->transparent = c;
    f->hasTransparent = 1;
  }
}

// Shrinks a frame to fit W x H with its proportions kept, and never enlarges it. The result has
// 8-bit pixels; a 24-bit frame is dithered first, because the sampling below copies single index
// bytes.
void PicScaleFrame(Picture *p, PictureFrame *f, int W, int H) {
  if (!f || W <= 0 || H <= 0) return;
  if (f->width <= W && f->height <= H) return;
  if (f->depth <= 4) {
    PicPackPixels(f);
    PicExpandTo8Bit(p, f);
  } else if (f->depth == 24) {
    PicDither(p, f);
  }
  int w = f->width, h = f->height, nw, nh;
  if (h > w) {
    nh = H;
    while (nh > 1 && static_cast<int64_t>(nh) * w / h > W) --nh;
    nw = static_cast<int>(static_cast<int64_t>(nh) * w / h);
  } else {
    // Starts from the full width and narrows until the height fits. For 300 x 200 into 100 x 50, a
    // width of 100 would need 66 rows; the loop stops at 76, which gives 50 rows.
    nw = W;
    while (nw > 1 && static_cast<int64_t>(nw) * h / w > H) --nw;
    nh = static_cast<int>(static_cast<int64_t>(nw) * h / w);
  }
  // A very flat or narrow picture can round to zero: 1000 x 1 scaled to width 100 gives 0 rows,
  // raised here to 1.
  nw = std::max(1, nw);
  nh = std::max(1, nh);
  int rowSize = PicRowSize(nw, 8);
  std::vector<BYTE> out(static_cast<size_t>(rowSize) * static_cast<size_t>(nh), 0);
  for (int i = 0; i < nh; ++i)
    for (int j = 0; j < nw; ++j)
      out[static_cast<size_t>(i) * static_cast<size_t>(rowSize) + static_cast<size_t>(j)] =
          f->row(static_cast<int>(static_cast<int64_t>(i) * h / nh))[static_cast<int64_t>(j) * w / nw];
  // The size changes after sampling, which needs the old one, and before setRows, which computes
  // the data size from the new height.
  f->width = nw;
  f->height = nh;
  setRows(f, std::move(out), rowSize, 8);
  if (p) {
    p->width = nw;
    p->height = nh;
  }
}

void PicScale(Picture *p, int W, int H) {
  if (!p) return;
  for (PictureFrame *f : p->frames) PicScaleFrame(p, f, W, H);
}
