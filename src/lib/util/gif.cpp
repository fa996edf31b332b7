// GIF reader and picture animation.
#include "util/gif.h"

#include <algorithm>
#include <cstring>

#include "util/picrender.h"
#include "util/trace.h"

namespace {
// Diagnostic traces of the decoder are off unless its log level is raised.
int gifLogLevel = 0;
#define GIF_TRACE(...)                                        \
  do {                                                        \
    if (gifLogLevel > 0) TraceLog(TRACE_DRIVER, __VA_ARGS__); \
  } while (0)

// A hostile file may declare many large frames: the pixel bytes of one picture are bounded.
constexpr size_t maxPictureBytes = size_t(256) << 20;
// Limits the number of images separately, since tiny frames would hardly count towards
// maxPictureBytes.
constexpr size_t maxFrames = 10000;

int getc(GifReader *r) { return PicStreamGetc(r->stream); }
int getWord(GifReader *r) { return PicStreamGetWord(r->stream); }

// Takes the length byte the caller has already read and follows the chain of sub-blocks until a
// length of 0 or the end of the stream. The terminator is consumed, so the next read starts a new
// block.
void skipSubBlocks(GifReader *r, int size) {
  while (size > 0) {
    for (int i = 0; i < size; ++i)
      if (getc(r) < 0) return;
    size = getc(r);
  }
}

// Callers derive entries from a three-bit field as 2 to 256, which is what keeps the loop inside
// rgb.
bool readColourMap(GifReader *r, Picture *p, int entries, PictureColorMap **out) {
  PictureRGB rgb[256] = {};
  for (int i = 0; i < entries; ++i) {
    BYTE e[3];
    if (PicStreamRead(e, 1, 3, r->stream) != 3) return false;
    rgb[i] = PictureRGB{e[0], e[1], e[2]};
  }
  *out = PicAddColorMap(p, rgb, entries);
  return *out != nullptr;
}

// Keeps the largest depth over the global map and all local maps read so far; it sets both the
// depth of later frames and the values reported for the picture.
void noteBits(GifReader *r, int bits) {
  r->maxBits = std::max(r->maxBits, bits);
  r->maxColours = std::max(r->maxColours, 1 << bits);
}
}  // namespace

// Root codes stand for themselves: first and last are the pixel value, and prev -1 ends the chain.
// With rootSize 8 the clear code is 256, the end code 257 and the first free code 258.
void GifInitTable(GifReader *r, int rootSize) {
  r->rootSize = rootSize;
  r->clearCode = 1 << rootSize;
  r->endCode = r->clearCode + 1;
  for (int i = 0; i < GIF_TABLE_SIZE; ++i) r->table[i] = GifTableEntry{0, 0, 0, -1};
  for (int i = 0; i < r->clearCode; ++i)
    r->table[i] = GifTableEntry{1, static_cast<BYTE>(i), static_cast<BYTE>(i), -1};
  GifClearTable(r);
}

// Only inUse is reset above the roots, so stale links remain and a code must be checked for inUse
// before its chain is followed. With rootSize 8, codeSize returns to 9 and growAt to 511.
void GifClearTable(GifReader *r) {
  for (int i = r->clearCode; i < GIF_TABLE_SIZE; ++i) r->table[i].inUse = 0;
  r->nextFree = r->clearCode + 2;
  r->codeSize = r->rootSize + 1;
  r->growAt = (1 << r->codeSize) - 1;
}

// Example: assigning code 511 makes nextFree 512, which passes growAt 511, so codes become 10 bits
// wide and growAt 1023. The width must change at exactly this point, or every later code is cut
// from the wrong bits.
void GifAdvanceFree(GifReader *r) {
  ++r->nextFree;
  // The code width grows once the last code of the current width has been assigned.
  if (r->nextFree > r->growAt && r->codeSize < 12) {
    ++r->codeSize;
    r->growAt = 2 * r->growAt + 1;
  }
}

// The new string is that of prev plus one byte. Carrying over prev's first byte spares
// GifLzwDecode a walk down the chain when it needs the start of a string.
void GifAddEntry(GifReader *r, int prev, int byte) {
  if (r->nextFree >= 4096) return;  // table full: codes stay 12 bits until the next clear
  r->table[r->nextFree] = GifTableEntry{1, r->table[prev].first, static_cast<BYTE>(byte), prev};
  GifAdvanceFree(r);
}

// Bytes enter above the bits still held and codes leave from the low end, so a code may span bytes
// and sub-blocks. With 3 bits held and a width of 9, one byte makes 11; the code takes 9 and 2
// remain. Returns -1 once the data has ended.
int GifNextCode(GifReader *r) {
  while (r->bitCount < r->codeSize) {
    if (r->blockLeft == 0) {
      if (r->dataEnded) return -1;
      int size = getc(r);
      if (size <= 0) {
        r->dataEnded = true;  // the 0 terminator, or the end of the file
        return -1;
      }
      r->blockLeft = size;
    }
    int b = getc(r);
    if (b < 0) {
      r->dataEnded = true;
      return -1;
    }
    --r->blockLeft;
    r->bitBuffer |= static_cast<uint32_t>(b) << r->bitCount;
    r->bitCount += 8;
  }
  int code = static_cast<int>(r->bitBuffer & ((1u << r->codeSize) - 1));
  r->bitBuffer >>= r->codeSize;
  r->bitCount -= r->codeSize;
  return code > GIF_TABLE_SIZE ? r->endCode : code;
}

// The chain runs from the last pixel to the first, so it is collected on the stack and written out
// backwards. Row and column follow the full image size even where nothing is stored; otherwise
// clipped or hidden images would lose their place in the data.
void GIF_Send(GifReader *r, int code) {
  BYTE stack[GIF_TABLE_SIZE];
  int n = 0;
  for (int c = code; c >= 0 && n < GIF_TABLE_SIZE; c = r->table[c].prev) stack[n++] = r->table[c].last;
  PictureFrame *f = r->frame;
  static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int i = n - 1; i >= 0; --i) {
    if (r->row >= r->imageHeight) {
      GIF_TRACE("GIF_Send: data beyond image size - ignored\n");
      return;
    }
    // Pixels past the screen's right or bottom edge were clipped off the frame.
    if (!r->frameHidden && r->column < f->width && r->row < f->height) f->row(r->row)[r->column] = stack[i];
    if (++r->column == r->imageWidth) {
      r->column = 0;
      if (!r->interlaced) {
        ++r->row;
      } else {
        // For height 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The loop
        // is needed because a low image can skip whole passes: at height 3, row 0 is followed by
        // row 2. After the last pass row stays past the end and further pixels are ignored.
        r->row += step[r->pass];
        while (r->row >= r->imageHeight && r->pass < 3) r->row = start[++r->pass];
      }
    }
  }
}

// Decodes one image into r->frame, which must already be set up with its size and position. A bad
// code ends this image only: pixels already written stay, the others keep index 0, and reading
// goes on with the next block.
void GifLzwDecode(GifReader *r) {
  int root = getc(r);
  // A root of 11 already gives 12-bit codes, the widest GifAdvanceFree allows.
  if (root < 1 || root > 11) {
    GIF_TRACE("Error index=%d\n", root);
    skipSubBlocks(r, root < 0 ? 0 : getc(r));
    return;
  }
  GifInitTable(r, root);
  r->bitBuffer = 0;
  r->bitCount = 0;
  r->blockLeft = 0;
  r->dataEnded = false;
  int prev = -1;
  for (;;) {
    int code = GifNextCode(r);
    if (code < 0) {
      GIF_TRACE("GIF: No EOF before EOI\n");
      break;
    }
    if (code == r->clearCode) {
      GifClearTable(r);
      prev = -1;
      continue;
    }
    if (code == r->endCode) break;
    if (prev < 0) {
      // Right after a clear only root codes are in use, so the first code must be one of them. It
      // adds no entry, as there is no previous string to extend.
      if (!r->table[code].inUse) {
        GIF_TRACE("Error index=%d\n", code);
        break;
      }
      GIF_Send(r, code);
      prev = code;
      continue;
    }
    if (code < r->nextFree && r->table[code].inUse) {
      GIF_Send(r, code);
      GifAddEntry(r, prev, r->table[code].first);
    } else if (code == r->nextFree && r->nextFree < 4096) {
      // The code names the entry about to be made, so that entry must be added before it is sent.
      // With rootSize 8, codes 7 and 258 mean 7, then 7 7: entry 258 is the string of 7 plus its
      // own first byte.
      GifAddEntry(r, prev, r->table[prev].first);
      GIF_Send(r, code);
    } else {
      GIF_TRACE("Error: Sending i=%d index=%d\n", code, r->nextFree);
      break;
    }
    prev = code;
  }
  // Skip what is left of the image data up to its terminator.
  if (!r->dataEnded) {
    for (int i = 0; i < r->blockLeft; ++i)
      if (getc(r) < 0) return;
    // The rest of the current sub-block is gone by now, so this read is the next length byte.
    // Taking it earlier would mistake pixel data for a length.
    skipSubBlocks(r, getc(r));
  }
}

bool GifReadScreenDesc(GifReader *r, Picture *p) {
  BYTE sig[6];
  if (PicStreamRead(sig, 1, 6, r->stream) != 6) return false;
  int w = getWord(r), h = getWord(r), packed = getc(r);
  int bg = getc(r), aspect = getc(r);
  if (w < 0 || h < 0 || packed < 0 || bg < 0 || aspect < 0) return false;
  r->screenWidth = std::min(w, PIC_MAX_SIDE);
  r->screenHeight = std::min(h, PIC_MAX_SIDE);
  // The product is formed in 64 bits so that it cannot overflow before the comparison.
  if (int64_t(r->screenWidth) * r->screenHeight > PIC_MAX_PIXELS) {
    PicSetError("GIF screen of %dx%d refused", w, h);
    return false;
  }
  r->maxWidth = r->screenWidth;
  r->maxHeight = r->screenHeight;
  if (packed & 0x80) {
    // The low three bits hold the depth less one: 7 means 8 bits and 256 entries.
    int bits = (packed & 7) + 1;
    if (!readColourMap(r, p, 1 << bits, &r->globalMap)) return false;
    noteBits(r, bits);
  }
  r->currentMap = r->globalMap;
  return true;
}

// Stores values for the next image and reports no error; if the stream ends here, the loop in
// GIF_Read_Header notices at its next read.
void GifReadExtension(GifReader *r) {
  int label = getc(r);
  int size = getc(r);
  if (label < 0 || size < 0) return;
  if (label == 0xF9 && size == 4) {
    int packed = getc(r);
    int delay = getWord(r);
    int index = getc(r);
    if (packed >= 0) {
      // Example: packed 0x09 gives disposal 2, no user input and the transparent flag set.
      r->disposal = (packed >> 2) & 7;
      r->userInput = (packed >> 1) & 1;
      r->transparentFlag = packed & 1;
    }
    // The file counts hundredths of a second and the timer milliseconds, so 5 becomes 50. A 0 is
    // kept here and raised to 10 in restartTimer.
    r->delay = delay >= 0 ? 10 * delay : 10;
    r->transparentIndex = index >= 0 ? index : 0;
    size = getc(r);
  } else if (label == 0xFF && size == 11) {
    BYTE app[11];
    if (PicStreamRead(app, 1, 11, r->stream) != 11) return;
    size = getc(r);
    if (std::memcmp(app, "NETSCAPE", 8) == 0 && size == 3) {
      getc(r);
      int loops = getWord(r);
      if (loops >= 0) {
        r->loopCount = loops;
        r->haveLoopCount = true;
      }
      size = getc(r);
    }
  }
  skipSubBlocks(r, size);
}

// A false result makes GIF_Read_Header give up the whole file, unlike a fault in the compressed
// data, which only cuts the image short.
bool GifReadImageDesc(GifReader *r, Picture *p) {
  int left = getWord(r), top = getWord(r), w = getWord(r), h = getWord(r), packed = getc(r);
  if (left < 0 || top < 0 || w < 0 || h < 0 || packed < 0) return false;
  PictureColorMap *map = r->globalMap;
  if (packed & 0x80) {
    int bits = (packed & 7) + 1;
    if (!readColourMap(r, p, 1 << bits, &map)) return false;
    noteBits(r, bits);
  }
  if (w == 0 || h == 0 || r->frames.size() >= maxFrames) {
    PicSetError("GIF image of %dx%d refused", w, h);
    return false;
  }
  // The decoding work is bounded by the image's full size; what is kept by the screen's.
  if (int64_t(w) * h > PIC_MAX_PIXELS) {
    PicSetError("GIF image of %dx%d refused", w, h);
    return false;
  }
  if (r->screenWidth == 0 || r->screenHeight == 0) {
    r->screenWidth = std::min(left + w, PIC_MAX_SIDE);
    r->screenHeight = std::min(top + h, PIC_MAX_SIDE);
  }
  // Positions are unsigned, so clipping to the screen trims the right and bottom only. An image
  // wholly off the screen keeps its place in the animation as one transparent pixel at 0,0.
  const bool hidden = left >= r->screenWidth || top >= r->screenHeight;
  const int keptW = hidden ? 1 : std::min(w, r->screenWidth - left);
  const int keptH = hidden ? 1 : std::min(h, r->screenHeight - top);
  r->maxWidth = std::max(r->maxWidth, hidden ? 1 : left + keptW);
  r->maxHeight = std::max(r->maxHeight, hidden ? 1 : top + keptH);
  // Uses the deepest map met so far, not this image's own: after an 8-bit global map, an image
  // with a 2-bit local map still gets depth 8.
  int depth = std::max(1, r->maxBits);
  // One byte a pixel: rows of the frame width for depths up to 4 (packed later), else padded.
  int rowSize = depth <= 4 ? keptW : (keptW + 3) & ~3;
  size_t bytes = static_cast<size_t>(rowSize) * static_cast<size_t>(keptH);
  size_t total = bytes;
  for (PictureFrame *g : r->frames) total += g->dataSize;
  if (total > maxPictureBytes) {
    PicSetError("GIF frames exceed %zu bytes", maxPictureBytes);
    return false;
  }
  PictureFrame *f = PicNewFrame(p);
  f->width = keptW;
  f->height = keptH;
  f->depth = depth;
  f->packed = depth <= 4 ? 0 : 1;
  f->rowSize = rowSize;
  f->dataSize = bytes;
  f->data.assign(bytes + static_cast<size_t>(rowSize), 0);
  f->topDown = 1;
  f->x = hidden ? 0 : left;
  f->y = hidden ? 0 : top;
  f->colourMap = map;
  f->delay = r->delay;
  f->disposal = r->disposal;
  if (hidden) {
    // The pixel (index 0) is the transparent colour: drawing the frame shows nothing.
    const PictureRGB c = map && map->count > 0 ? map->entries[0] : PictureRGB{0, 0, 0};
    f->hasTransparent = 1;
    f->transparent = RGB(c.red, c.green, c.blue);
  } else if (r->transparentFlag && map && r->transparentIndex < map->count) {
    const PictureRGB &c = map->entries[r->transparentIndex];
    f->hasTransparent = 1;
    f->transparent = RGB(c.red, c.green, c.blue);
  }
  r->frame = f;
  // The decoder gets the unclipped size, because the compressed data covers every pixel of the
  // image.
  r->imageWidth = w;
  r->imageHeight = h;
  r->frameHidden = hidden;
  r->interlaced = (packed & 0x40) ? 1 : 0;
  r->pass = 0;
  r->row = 0;
  r->column = 0;
  GifLzwDecode(r);
  r->frames.push_back(f);
  // Graphic-control values apply to one image.
  r->delay = 100;
  r->transparentFlag = 0;
  r->transparentIndex = 0;
  r->disposal = 0;
  r->userInput = 0;
  return true;
}

// Reads blocks until ";" or the end of the stream and skips unknown bytes between them. A file
// that stops early still succeeds if it yielded at least one frame. Returns the frame count, or 0
// on failure.
int GIF_Read_Header(GifReader *r, Picture *p) {
  r->maxWidth = r->maxHeight = r->maxColours = r->maxBits = 0;
  r->delay = 100;
  r->transparentFlag = r->disposal = r->userInput = 0;
  if (!GifReadScreenDesc(r, p)) {
    PicSetError("GIF screen descriptor truncated");
    return 0;
  }
  for (;;) {
    int c = getc(r);
    if (c < 0 || c == ';') break;
    if (c == '!') {
      GifReadExtension(r);
    } else if (c == ',') {
      if (!GifReadImageDesc(r, p)) return 0;
    }
  }
  if (r->frames.empty()) {
    TraceLog(TRACE_DRIVER, "GIF_Read_Header: Unexpected EOF\n");
    PicSetError("GIF has no image");
    return 0;
  }
  p->width = r->maxWidth;
  p->height = r->maxHeight;
  p->bits = std::max(1, r->maxBits);
  p->colours = std::max(2, r->maxColours);
  p->count = static_cast<int>(r->frames.size());
  return p->count;
}

// Makes the picture ready to play from frame 0. A loop count of 0, or none at all, becomes 1000
// passes; a single image gets 0, so no timer is started for it.
int GifLoadFrames(GifReader *r, Picture *p) {
  if (!GIF_Read_Header(r, p)) return 0;
  p->frames = r->frames;
  p->current = 0;
  p->restart = 0;
  p->last = p->count - 1;
  if (p->count > 1)
    p->loops = (r->haveLoopCount && r->loopCount != 0) ? r->loopCount : 1000;
  else
    p->loops = 0;
  p->loopsLeft = p->loops;
  return 1;
}

// Closes the stream on success and failure alike, so the caller must not use it afterwards. The
// reader is put on the heap because its code table alone takes tens of kilobytes.
int PicReadGIF(PicStream *s, Picture *p) {
  auto r = std::make_unique<GifReader>();
  r->stream = s;
  int ok = GifLoadFrames(r.get(), p);
  PicStreamClose(s);
  return ok;
}

// ---- animation ----------------------------------------------------------------------------------

namespace {
// Releases only a device context obtained here; one passed in still belongs to the caller.
void drawCurrent(HWND hwnd, HDC hdc, Picture *p, int x, int y) {
  HDC dc = hdc ? hdc : GetDC(hwnd);
  if (!dc) return;
  PicDraw(dc, p, x, y);
  if (!hdc) ReleaseDC(hwnd, dc);
}
// Setting a timer with the same window and id replaces the running one, which gives each frame its
// own delay.
void restartTimer(HWND hwnd, Picture *p) {
  UINT delay = static_cast<UINT>(std::max(10, p->frames[static_cast<size_t>(p->current)]->delay));
  SetTimer(hwnd, PIC_ANIMATION_TIMER, delay, nullptr);
}
}  // namespace

// Rewinds a picture that has loops; one without keeps its current frame and is just drawn.
void PicStartAnimation(HWND hwnd, HDC hdc, Picture *p, int x, int y) {
  if (!p || p->count == 0) return;
  if (p->loops) {
    p->loopsLeft = p->loops;
    p->current = 0;
  }
  drawCurrent(hwnd, hdc, p, x, y);
  if (p->count > 1 && p->loopsLeft) restartTimer(hwnd, p);
}

// Advances one frame and sets the timer for the next. With three frames and two loops left, the
// first wrap goes to frame 0 with one loop left; the second leaves none, so the last frame is
// drawn again and the timer stops.
void PicNextFrame(HWND hwnd, HDC hdc, Picture *p, int x, int y) {
  if (!p || p->count == 0) return;
  if (++p->current > p->last) {
    p->current = p->restart;
    if (p->loopsLeft > 0) --p->loopsLeft;
    if (p->loopsLeft == 0) p->current = p->last;
  }
  drawCurrent(hwnd, hdc, p, x, y);
  if (p->loopsLeft == 0)
    KillTimer(hwnd, PIC_ANIMATION_TIMER);
  else if (p->count > 1)
    restartTimer(hwnd, p);
}

// Does not draw. The restarted timer gives the chosen frame its full delay, and the next step
// moves on from it.
void PicSetFrame(HWND hwnd, Picture *p, int frame) {
  if (!p || frame == -1 || frame < 0 || frame >= p->count) return;
  p->current = frame;
  if (p->count > 1 && p->loopsLeft) restartTimer(hwnd, p);
}

void PicShowFrame(HWND hwnd, HDC hdc, Picture *p, int frame, int x, int y) {
  // Stops the animation before the checks, so this happens even when the frame is out of range or
  // already current and nothing is drawn.
  KillTimer(hwnd, PIC_ANIMATION_TIMER);
  if (!p || frame < 0 || frame >= p->count || frame == p->current) return;
  p->current = frame;
  drawCurrent(hwnd, hdc, p, x, y);
}
