// Off-screen pixel surfaces, the window surface a window owner hands to the drawing layer, the
// recording backend and the display settings of the drawing layer.
#pragma once

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"

namespace plat {

// A block of pixels, one 32-bit word each: 0x00RRGGBB (the top byte is unused). Row 0 is the top.
// A monochrome pixmap holds only black (0) and white (0xFFFFFF).
struct Pixmap {
  int width = 0;
  int height = 0;
  bool mono = false;
  std::vector<uint32_t> pixels;

  void resize(int w, int h, uint32_t fill = 0xFFFFFF);
  uint32_t *row(int y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width); }
  const uint32_t *row(int y) const {
    return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
  }
  uint32_t at(int x, int y) const { return row(y)[x]; }
};

// Pixel word <-> COLORREF.
inline uint32_t pixelFromColour(COLORREF c) {
  return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
         GetBValue(c);
}
inline COLORREF colourFromPixel(uint32_t p) {
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}
// A pixel of a monochrome bitmap: white where the colour is bright enough, else black.
inline uint32_t toMono(uint32_t pixel) {
  uint32_t lum = ((pixel >> 16) & 0xFF) * 30 + ((pixel >> 8) & 0xFF) * 59 + (pixel & 0xFF) * 11;
  return lum >= 12750 ? 0xFFFFFF : 0;
}

// One drawing operation as the recording backend keeps it.
struct DrawOp {
  enum Kind { Fill, Text, Blit, PatBlt, Line, Scroll, Invert, SelectPalette, RealizePalette, Pixel };
  Kind kind = Fill;
  RECT rect{};                // area touched (Fill, Blit, PatBlt, Invert, Scroll, Text opaque rect)
  int x = 0, y = 0;           // Text origin; Line start; Scroll dx, dy in x, y
  int x2 = 0, y2 = 0;         // Line end
  COLORREF colour = 0;        // fill / text / pen colour
  COLORREF background = 0;    // text background colour
  bool opaque = false;        // Text: ETO_OPAQUE or an opaque background mode
  bool clipped = false;       // Text: ETO_CLIPPED
  DWORD rop = 0;              // Blit, PatBlt
  std::u16string text;        // Text
  std::vector<int> advances;  // Text: the advance of each character as drawn
  std::string face;           // Text: the face of the selected font
  int fontHeight = 0;         // Text: the font's cell height in pixels
  int fontWeight = 0;
  bool italic = false;
};

// Collects the operations drawn on every device context it is attached to.
class DrawRecorder {
 public:
  void add(const DrawOp &op);
  std::vector<DrawOp> ops() const;
  // The text runs only, in drawing order.
  std::vector<DrawOp> textRuns() const;
  void clear();

 private:
  mutable std::mutex lock_;
  std::vector<DrawOp> ops_;
};

// The drawable area of a window: its pixels, the part that needs painting and its caret. The
// window owner (the window layer) owns one per window and resizes it with the client area; the
// drawing layer reaches it through the device contexts made by surfaceDC.
class Surface {
 public:
  Surface(int width = 0, int height = 0);
  ~Surface();
  Surface(const Surface &) = delete;
  Surface &operator=(const Surface &) = delete;

  void resize(int width, int height);
  int width() const { return pixmap_->width; }
  int height() const { return pixmap_->height; }
  std::shared_ptr<Pixmap> pixmap() const { return pixmap_; }

  // Update region kept as its bounding rectangle (enough for painting whole cells).
  void invalidate(const RECT *rect);  // null: the whole surface
  void validate(const RECT *rect);    // null: everything
  bool updateRect(RECT *out) const;   // false when nothing needs painting

  // Moves the pixels of `scroll` (null: all) by (dx, dy) within `clip` (null: the surface), marks
  // the uncovered part invalid when `invalidateUncovered` and returns it in *uncovered.
  void scroll(int dx, int dy, const RECT *scroll, const RECT *clip, bool invalidateUncovered,
              RECT *uncovered);

  // Caret: a solid block drawn inverted over the pixels on request (drawCaret); the window layer
  // forwards CreateCaret, SetCaretPos, ShowCaret, HideCaret and DestroyCaret here.
  struct Caret {
    bool exists = false;
    int width = 0, height = 0;
    int x = 0, y = 0;
    int hideCount = 1;  // shown when 0
    UINT blinkTime = 530;
  };
  void createCaret(int width, int height);
  void destroyCaret();
  void setCaretPos(int x, int y);
  void showCaret();
  void hideCaret();
  const Caret &caret() const { return caret_; }
  bool caretVisible() const { return caret_.exists && caret_.hideCount == 0; }

  // Damage: the bounding rectangle of the pixels that drawing (or the caret) may have changed
  // since the display last took it, so a display composes and compares only that part.
  void addDamage(const RECT &rect);
  bool takeDamage(RECT *out);  // false when nothing changed; clears it
  // Counts the damage added to any surface: a display with nothing new since its last look
  // has nothing to compose.
  static uint64_t damageGeneration() { return damageGen_.load(std::memory_order_relaxed); }

  // Operations on device contexts of this surface are recorded here when set (not owned).
  void setRecorder(DrawRecorder *rec) { recorder_ = rec; }
  DrawRecorder *recorder() const { return recorder_; }

  // A released window context kept for the next (see windowDC): taken by one caller at a time.
  HDC takeSpareDC() { return spareDC_.exchange(nullptr); }
  bool keepSpareDC(HDC dc) {
    HDC none = nullptr;
    return spareDC_.compare_exchange_strong(none, dc);
  }

 private:
  std::shared_ptr<Pixmap> pixmap_;
  void damageCaret();  // the caret's cells when it is shown

  RECT update_{};
  bool dirty_ = false;
  RECT damage_{};
  static inline std::atomic<uint64_t> damageGen_{0};
  Caret caret_;
  DrawRecorder *recorder_ = nullptr;
  std::atomic<HDC> spareDC_{nullptr};
};

// A device context drawing into the surface (a window's GetDC/BeginPaint context). The surface
// must outlive it; free it with DeleteDC (ReleaseDC of the window layer).
HDC surfaceDC(Surface &surface);
// A window's context (GetDC): the surface's kept one when it has it, else a new one; either
// is in a new context's state. releaseWindowDC keeps a context of the surface, put back in that
// state, for the next call, and deletes any other (false when it is no context).
HDC windowDC(Surface &surface);
bool releaseWindowDC(Surface *surface, HDC dc);
// Attaches a recorder to one device context (null detaches).
bool setDCRecorder(HDC hdc, DrawRecorder *rec);
// Pixels behind a device context (its surface, selected bitmap or current page); null if none.
std::shared_ptr<Pixmap> dcPixmap(HDC hdc);
std::shared_ptr<Pixmap> bitmapPixmap(HBITMAP bitmap);

// Display settings of the drawing layer. The depth is what display contexts report as BITSPIXEL
// (1, 4, 8, 16, 24 or 32; default 24), so the palette and dithering paths of 8-bit and 16-colour
// displays can be run anywhere. Screen size is what display contexts report as HORZRES/VERTRES.
void setDisplayBitsPerPixel(int bits);
int displayBitsPerPixel();
void setDisplaySize(int width, int height);
// Number of RealizePalette calls that changed the palette of a context since start (tests).
int paletteRealizeCount();

// PNG output (libpng, 8-bit RGB). False when the file cannot be written.
bool writePng(const Pixmap &pixmap, const std::string &path);
bool writePng(HDC hdc, const std::string &path);
bool writePng(HBITMAP bitmap, const std::string &path);

// Text drawn with an opaque background on pixel surfaces takes each character cell from a cache
// (rendered once per font, character, advance and colours, then copied); the pixels are those
// of drawing the run directly. Off: every run is drawn directly (tests compare the two).
void setGlyphCacheEnabled(bool on);
bool glyphCacheEnabled();
// Idle time's share of that cache: loads the glyphs of printable ASCII for every font made, and
// once a font drew its first cell, makes the printable ASCII cells in that cell's colours and
// advance, so that a typed key's echo is copied rather than rendered. Works for about
// `budgetUs` microseconds (at least one glyph or cell); true while work is left.
bool drawGlyphsAhead(int budgetUs);

// The default monospace face, used when a font asks for no face or a face that is not installed.
const char *defaultMonospaceFace();

}  // namespace plat
