// Pixel operations: blits with ternary raster operations, pattern fills, lines, device-independent
// bitmaps, scrolling and single pixels. Printer contexts get the same operations through cairo.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/draw/objects.h"

using namespace plat::draw;
using plat::DrawOp;
using plat::pixelFromColour;
using plat::Pixmap;

namespace plat::draw {

namespace {

// Evaluates a ternary raster operation bitwise over the 24 colour bits: the code's bit
// (P << 2 | S << 1 | D) is the result for that combination of pattern, source and destination.
inline uint32_t rop3(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
  // These codes skip the loop below and give the same result as it would. Inputs must already be
  // 24-bit values, since the shortcuts that return or combine them apply no mask of their own.
  switch (code) {
    case 0xCC:
      return s;
    case 0xF0:
      return p;
    case 0x00:
      return 0;
    case 0xFF:
      return 0xFFFFFF;
    case 0x88:
      return s & d;
    case 0xEE:
      return s | d;
    case 0x66:
      return s ^ d;
    case 0x55:
      return ~d & 0xFFFFFF;
    case 0x5A:
      return p ^ d;
    default:
      break;
  }
  // Each set bit of the code adds one combination of the three inputs. For example, 0xB8 has bits
  // 3, 4, 5 and 7 set, which reduces to the pattern where the source bit is 0 and the destination
  // where it is 1.
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(code & (1 << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  // The complements above also set the top eight bits, which must not reach a stored pixel.
  return r & 0xFFFFFF;
}

// The high four bits hold the results for P = 1 and the low four those for P = 0, so the pattern
// matters only when they differ: 0xF0 needs it, 0xCC does not.
inline bool usesPattern(uint8_t code) { return ((code >> 4) & 0x0F) != (code & 0x0F); }
// The same test for S: shifting by two lines up the S = 1 results with the S = 0 ones. 0xCC gives
// 0x33 against 0x00 and needs a source; 0xF0 gives 0x30 against 0x30 and does not.
inline bool usesSource(uint8_t code) { return ((code >> 2) & 0x33) != (code & 0x33); }

// The brush's pattern at a device pixel.
struct Pattern {
  const BrushObj *brush = nullptr;
  uint32_t fg = 0, bg = 0xFFFFFF;
  bool mono = false;
  // Coordinates are device pixels, not offsets from the filled rectangle, so neighbouring fills
  // with the same brush join without a seam.
  uint32_t at(int x, int y) const {
    if (!brush) return 0;
    uint32_t v = fg;
    if (brush->style == BS_HATCHED) {
      // Hatches repeat in cells of 8 by 8 pixels; device pixel (11, 3) falls on cell position (3,
      // 3).
      int px = x & 7, py = y & 7;
      bool on = false;
      switch (brush->hatch) {
        case HS_HORIZONTAL:
          on = py == 3;
          break;
        case HS_VERTICAL:
          on = px == 3;
          break;
        case HS_FDIAGONAL:
          on = px == py;
          break;
        case HS_BDIAGONAL:
          on = px == 7 - py;
          break;
        case HS_CROSS:
          on = px == 3 || py == 3;
          break;
        default:
          on = px == py || px == 7 - py;
          break;
      }
      v = on ? fg : bg;
    } else if (brush->pattern && brush->pattern->width > 0 && brush->pattern->height > 0) {
      const Pixmap &p = *brush->pattern;
      v = p.at(x % p.width, y % p.height);
      // A monochrome pattern carries no colours of its own: its set pixels take the context's
      // background colour, its clear ones the brush colour.
      if (p.mono) v = v ? bg : fg;
    }
    return mono ? toMono(v) : v;
  }
};

// The result only borrows the brush pointer, so it must not outlive the brush. `dest` serves just
// to decide whether pattern values are reduced to monochrome.
Pattern patternOf(const DcObj &dc, const Pixmap *dest) {
  Pattern p;
  p.brush = dc.st.brush && dc.st.brush->style != BS_NULL ? dc.st.brush : nullptr;
  if (p.brush) p.fg = pixelFromColour(p.brush->colour);
  p.bg = pixelFromColour(dc.st.bk);
  p.mono = dest && dest->mono;
  return p;
}

// Does nothing without a recorder. Callers record before they draw and before clipping, so an
// operation is listed with its full rectangle even if the clip hides it or the drawing then fails.
void recordRect(DcObj &dc, DrawOp::Kind kind, const RECT &r, COLORREF colour, DWORD rop) {
  if (plat::DrawRecorder *rec = dc.rec()) {
    DrawOp op;
    op.kind = kind;
    op.rect = r;
    op.colour = colour;
    op.rop = rop;
    rec->add(op);
  }
}

// Splits a 0xRRGGBB pixel into cairo's 0 to 1 range: 0xFF8000 becomes 1.0, about 0.502 and 0.
void cairoColour(cairo_t *cr, uint32_t pixel) {
  cairo_set_source_rgb(cr, ((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0,
                       (pixel & 0xFF) / 255.0);
}

// cairo_clip narrows the clip already set and cannot widen it again, so call this between
// cairo_save and cairo_restore; otherwise the box would limit all later drawing on the page.
void cairoClip(cairo_t *cr, const DcObj &dc) {
  RECT c = dc.clipBox();
  cairo_rectangle(cr, c.left, c.top, c.right - c.left, c.bottom - c.top);
  cairo_clip(cr);
}

// Pattern operation over a device rectangle.
bool patRect(DcObj &dc, RECT r, DWORD rop) {
  // The operation code sits in bits 16 to 23 of the DWORD: PATCOPY, 0x00F00021, gives 0xF0.
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  // The row writes below have no bounds test and rely on this intersection.
  r = intersect(r, dc.clipBox());
  if (cairo_t *cr = dc.pageCairo()) {
    if (empty(r)) return true;
    uint32_t colour = 0;
    // Only all-white, all-black and pattern copy paint on a page. A hatched or patterned brush
    // comes out as a flat fill in its brush colour.
    if (code == 0xFF)
      colour = 0xFFFFFF;
    else if (code == 0x00)
      colour = 0;
    else if (code == 0xF0 && dc.st.brush && dc.st.brush->style != BS_NULL)
      colour = pixelFromColour(dc.st.brush->colour);
    else
      return true;  // paper has no destination to combine with
    cairo_save(cr);
    cairoClip(cr, dc);
    cairoColour(cr, colour);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    cairo_restore(cr);
    return true;
  }
  Pixmap *pix = dc.pixmap();
  if (!pix) return false;
  if (empty(r)) return true;
  dc.damage(r);
  Pattern pat = patternOf(dc, pix);
  // A solid copy (the common background fill) is one value per pixel: fill rows directly.
  bool uniform = !pat.brush || (pat.brush->style != BS_HATCHED && !pat.brush->pattern);
  if (uniform && (code == 0xF0 || code == 0x00 || code == 0xFF)) {
    // These three codes ignore the destination and a uniform brush has the same value everywhere,
    // so one evaluation at the corner serves the whole rectangle.
    uint32_t v = rop3(code, pat.at(r.left, r.top), 0, 0);
    for (int y = r.top; y < r.bottom; ++y) std::fill(pix->row(y) + r.left, pix->row(y) + r.right, v);
    return true;
  }
  // The other cases depend on the position or on the pixel already there, so each pixel is
  // evaluated on its own. The source goes in as 0.
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t *row = pix->row(y);
    for (int x = r.left; x < r.right; ++x) row[x] = rop3(code, pat.at(x, y), 0, row[x]);
  }
  return true;
}

}  // namespace

// Blit from a source context (or a bare pixmap) with stretching by nearest sampling.
bool blit(DcObj &dest, RECT d, const Pixmap *src, const DcObj *srcDc, int sx, int sy, int sw, int sh,
          DWORD rop) {
  uint8_t code = static_cast<uint8_t>(rop >> 16);
  int dw = d.right - d.left, dh = d.bottom - d.top;
  // An empty destination counts as success, and is tested first so that it succeeds even without a
  // source.
  if (dw <= 0 || dh <= 0) return true;
  if (usesSource(code) && (!src || sw <= 0 || sh <= 0)) return false;
  // Codes that ignore the source need no source pixmap, so a blit with PATCOPY and a null source
  // works as a pattern fill.
  if (!usesSource(code)) return patRect(dest, d, rop);

  RECT clip = intersect(d, dest.clipBox());
  // Background of the source context, used when colour is reduced to monochrome: source pixels of
  // this colour become white and the rest black. Without a context it is white.
  uint32_t srcBk = srcDc ? pixelFromColour(srcDc->st.bk) : 0xFFFFFF;
  // For the opposite conversion, monochrome to colour: clear source pixels take the destination's
  // text colour and set ones its background colour.
  uint32_t dstText = pixelFromColour(dest.st.text), dstBk = pixelFromColour(dest.st.bk);

  if (cairo_t *cr = dest.pageCairo()) {
    // Printer page: paint the (converted) source image.
    if (empty(clip)) return true;
    // The image covers the whole destination rectangle, not just the visible part; cairoClip trims
    // it when it is painted.
    int w = dw, h = dh;
    cairo_surface_t *img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // On failure cairo returns an error surface rather than null, and that too has to be released.
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(img);
      return false;
    }
    // Cairo requires a flush before its pixel memory is touched directly and
    // cairo_surface_mark_dirty afterwards; without them it may work from stale contents.
    cairo_surface_flush(img);
    unsigned char *data = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < h; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
      // Nearest sampling: 2 source rows stretched over 4 give 0, 0, 1, 1. The product is taken in
      // 64 bits because two large sizes can overflow an int.
      int syy = sy + static_cast<int>(int64_t(y) * sh / dh);
      for (int x = 0; x < w; ++x) {
        int sxx = sx + static_cast<int>(int64_t(x) * sw / dw);
        // Samples that fall outside the source stay white, like blank paper.
        uint32_t s = 0xFFFFFF;
        if (sxx >= 0 && syy >= 0 && sxx < src->width && syy < src->height) {
          s = src->at(sxx, syy);
          if (src->mono) s = s ? dstBk : dstText;
        }
        // The page cannot be read back, so the destination is taken as white and the pattern as 0.
        // SRCAND then gives the source itself, and SRCINVERT its complement.
        row[x] = rop3(code, 0, s, 0xFFFFFF);
      }
    }
    cairo_surface_mark_dirty(img);
    cairo_save(cr);
    cairoClip(cr, dest);
    cairo_set_source_surface(cr, img, d.left, d.top);
    cairo_paint(cr);
    cairo_restore(cr);
    // Drops only this function's reference; cairo keeps its own for as long as the page needs the
    // image.
    cairo_surface_destroy(img);
    return true;
  }

  Pixmap *dst = dest.pixmap();
  if (!dst) return false;
  if (empty(clip)) return true;
  dest.damage(clip);
  Pattern pat = patternOf(dest, dst);
  bool usePat = usesPattern(code);
  // Copy the source first when it is the destination itself and the areas overlap.
  Pixmap copy;
  // The test is for the same pixmap, whether or not the areas overlap, since a stretch could
  // otherwise read pixels it has already written. `copy` is declared outside this block because
  // src points to it until the loops end.
  if (src == dst) {
    copy = *src;
    src = &copy;
  }
  for (int y = clip.top; y < clip.bottom; ++y) {
    // The offset is measured from the unclipped rectangle `d`, so clipping hides pixels without
    // shifting or rescaling the rest.
    int syy = sy + static_cast<int>(int64_t(y - d.top) * sh / dh);
    // Where the source has no pixel the destination keeps its old value, unlike the page path
    // above, which paints white.
    if (syy < 0 || syy >= src->height) continue;
    const uint32_t *srow = src->row(syy);
    uint32_t *drow = dst->row(y);
    for (int x = clip.left; x < clip.right; ++x) {
      int sxx = sx + static_cast<int>(int64_t(x - d.left) * sw / dw);
      if (sxx < 0 || sxx >= src->width) continue;
      uint32_t s = srow[sxx];
      // Conversion happens only when the two depths differ; between two monochrome or two colour
      // pixmaps the value goes through as it is.
      if (src->mono && !dst->mono)
        s = s ? dstBk : dstText;
      else if (!src->mono && dst->mono)
        s = (s == srcBk) ? 0xFFFFFF : 0;
      uint32_t p = usePat ? pat.at(x, y) : 0;
      uint32_t v = rop3(code, p, s, drow[x]);
      // A monochrome pixmap must hold only 0 and 0xFFFFFF, so any other result is reduced with
      // toMono.
      drow[x] = dst->mono ? (v ? (v == 0xFFFFFF ? v : toMono(v)) : 0) : v;
    }
  }
  return true;
}

// Device-independent bitmap rows -> pixmap rows (top row first in `out`).
bool dibToPixmap(const BITMAPINFO *info, const void *bits, UINT start, UINT lines, Pixmap &out,
                 bool allocate) {
  if (!info || !bits) return false;
  const BITMAPINFOHEADER &h = info->bmiHeader;
  // Only uncompressed, single-plane bitmaps pass. The width must be positive, while the sign of
  // the height gives the row order.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 || h.biCompression != BI_RGB ||
      h.biPlanes != 1)
    return false;
  int bc = h.biBitCount;
  if (bc != 1 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) return false;
  int width = h.biWidth;
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (h.biHeight == INT32_MIN || !validBitmapSize(width, height)) return false;
  bool topDown = h.biHeight < 0;
  // With `allocate`, rows that the caller does not supply stay white. Without it, `out` keeps its
  // size and its other rows, and must be large enough already, as the next line checks.
  if (allocate) out.resize(width, height, 0xFFFFFF);
  if (out.width < width || out.height < height) return false;
  // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 15 bytes of data and take 16.
  size_t stride = ((static_cast<size_t>(width) * static_cast<size_t>(bc) + 31) / 32) * 4;
  // A biClrUsed of zero, or one above what the depth can index, means the full table: 16 entries
  // at 4 bits.
  UINT colours = bc <= 8 ? (h.biClrUsed && h.biClrUsed <= (1u << bc) ? h.biClrUsed : (1u << bc)) : 0;
  const RGBQUAD *table = info->bmiColors;
  const BYTE *src = static_cast<const BYTE *>(bits);
  UINT end = std::min<UINT>(static_cast<UINT>(height), start + lines);
  for (UINT k = start; k < end; ++k) {
    // `bits` begins with row `start`, not row 0, so the offset counts from there.
    const BYTE *row = src + stride * (k - start);
    // In a bottom-up bitmap row 0 is the lowest: with a height of 10, k = 0 lands in pixmap row 9.
    int y = topDown ? static_cast<int>(k) : height - 1 - static_cast<int>(k);
    uint32_t *o = out.row(y);
    for (int x = 0; x < width; ++x) {
      uint32_t v = 0;
      if (bc <= 8) {
        UINT idx;
        // The leftmost pixel sits in the highest bits: at 1 bit, x = 0 is bit 7 of its byte; at 4
        // bits, an even x is the high half.
        if (bc == 1)
          idx = (row[x >> 3] >> (7 - (x & 7))) & 1;
        else if (bc == 4)
          idx = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        else
          idx = row[x];
        // An index past the table stays black instead of reading beyond its end.
        if (idx < colours) {
          const RGBQUAD &q = table[idx];
          v = (uint32_t(q.rgbRed) << 16) | (uint32_t(q.rgbGreen) << 8) | q.rgbBlue;
        }
      } else if (bc == 16) {
        // Little-endian 5-5-5 pixels with the top bit ignored.
        uint32_t w = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
        uint32_t r = (w >> 10) & 31, g = (w >> 5) & 31, b = w & 31;
        // Repeating the top bits in the low ones stretches 0..31 over the full 0..255: 31 becomes
        // 248 | 7 = 255, where a plain shift would stop at 248.
        v = (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) | ((b << 3) | (b >> 2));
      } else if (bc == 24) {
        // Bytes are stored blue, green, red. The 32-bit case below has the same order and ignores
        // its fourth byte.
        v = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
      } else {
        v = (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
      }
      o[x] = out.mono ? toMono(v) : v;
    }
  }
  return true;
}

}  // namespace plat::draw

// ---- blits and fills ----------------------------------------------------------------------------

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
  // With equal sizes on both sides the sampling steps one source pixel per destination pixel.
  return StretchBlt(dest, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
  DcObj *d = asDc(dest);
  if (!d) return FALSE;
  DcObj *s = src ? asDc(src) : nullptr;
  // A null source is allowed and suits codes that ignore the source; a handle that is not a device
  // context is an error.
  if (src && !s) return FALSE;
  // Negative sizes are refused, not mirrored. Zero sizes go on to blit, which decides on them.
  if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) return FALSE;
  RECT r = toDevice(*d, RECT{x, y, x + width, y + height});
  const Pixmap *sp = s ? s->pixmap() : nullptr;
  // Only the origin of the source context is applied. Its clip box plays no part, so reads are
  // limited just by the pixmap's bounds.
  int sx = srcX + (s ? s->st.org.x : 0), sy = srcY + (s ? s->st.org.y : 0);
  recordRect(*d, DrawOp::Blit, r, 0, rop);
  return blit(*d, r, sp, s, sx, sy, srcWidth, srcHeight, rop) ? TRUE : FALSE;
}

// A negative size works backwards from the given point: x = 10 with width = -4 covers columns 6 to
// 9.
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  // Negative sizes extend to the left or up, as the call allows.
  RECT r = toDevice(*dc, RECT{std::min(x, x + width), std::min(y, y + height), std::max(x, x + width),
                              std::max(y, y + height)});
  recordRect(*dc, DrawOp::PatBlt, r, dc->st.brush ? dc->st.brush->colour : 0, rop);
  return patRect(*dc, r, rop) ? TRUE : FALSE;
}

int FillRect(HDC hdc, const RECT *rect, HBRUSH brush) {
  DcObj *dc = asDc(hdc);
  BrushObj *b = asBrush(brush);
  if (!dc || !rect || !b) return 0;
  RECT r = toDevice(*dc, *rect);
  recordRect(*dc, DrawOp::Fill, r, b->colour, PATCOPY);
  // patRect takes its brush from the context, so the given one is swapped in for the call. Keep
  // early returns out from between here and the restore, or the context would be left with the
  // caller's brush.
  BrushObj *old = dc->st.brush;
  dc->st.brush = b;
  bool ok = patRect(*dc, r, PATCOPY);
  dc->st.brush = old;
  return ok ? 1 : 0;
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
  RegionObj *r = asRegion(rgn);
  if (!r || !asDc(hdc)) return FALSE;
  // Region rectangles are in device coordinates, so the origin is taken off for FillRect to add
  // again. An empty region succeeds without drawing; a failure partway leaves the earlier
  // rectangles painted.
  for (const RECT &rc : r->rects) {
    DcObj *dc = asDc(hdc);
    RECT logical{rc.left - dc->st.org.x, rc.top - dc->st.org.y, rc.right - dc->st.org.x,
                 rc.bottom - dc->st.org.y};
    if (!FillRect(hdc, &logical, brush)) return FALSE;
  }
  return TRUE;
}

// Each colour bit is complemented in place, so a second call on the same rectangle brings the old
// pixels back.
BOOL InvertRect(HDC hdc, const RECT *rect) {
  DcObj *dc = asDc(hdc);
  if (!dc || !rect) return FALSE;
  RECT r = toDevice(*dc, *rect);
  recordRect(*dc, DrawOp::Invert, r, 0, DSTINVERT);
  return patRect(*dc, r, DSTINVERT) ? TRUE : FALSE;
}

// ---- device-independent bitmaps -------------------------------------------------------------------

int SetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, const void *bits, const BITMAPINFO *info,
              UINT usage) {
  BitmapObj *b = asBitmap(bitmap);
  if (!b || usage != DIB_RGB_COLORS || !info) return 0;
  int height = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  if (info->bmiHeader.biWidth != b->pix->width || height != b->pix->height) {
    // Rows of another size are converted and copied at the top-left corner.
    Pixmap tmp;
    // Set before the conversion so that `tmp` has the bitmap's depth and its rows can be copied
    // byte for byte.
    tmp.mono = b->pix->mono;
    if (!dibToPixmap(info, bits, start, lines, tmp, true)) return 0;
    for (int y = 0; y < std::min(tmp.height, b->pix->height); ++y)
      std::memcpy(b->pix->row(y), tmp.row(y),
                  sizeof(uint32_t) * static_cast<size_t>(std::min(tmp.width, b->pix->width)));
    return static_cast<int>(std::min<UINT>(lines, static_cast<UINT>(height)));
  }
  if (!dibToPixmap(info, bits, start, lines, *b->pix, false)) return 0;
  // Counts the rows really present: height 10, start 8 and 5 lines give 2. The inner minimum keeps
  // the unsigned subtraction from wrapping when start lies beyond the height.
  return static_cast<int>(
      std::min<UINT>(lines, static_cast<UINT>(height) - std::min<UINT>(start, static_cast<UINT>(height))));
}

int GetDIBits(HDC, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT usage) {
  BitmapObj *b = asBitmap(bitmap);
  if (!b || !info || usage != DIB_RGB_COLORS) return 0;
  BITMAPINFOHEADER &h = info->bmiHeader;
  const Pixmap &p = *b->pix;
  // Without a buffer the call is a query: it fills in the header, from which the caller can size
  // the buffer for a second call.
  if (!bits) {
    h.biWidth = p.width;
    h.biHeight = p.height;
    h.biPlanes = 1;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so this is the exact size.
    h.biSizeImage = static_cast<DWORD>(p.width * p.height * 4);
    return 1;
  }
  if (h.biBitCount != 24 && h.biBitCount != 32) return 0;
  // No scaling or cropping: the size must match the bitmap, and the sign of the height picks the
  // row order.
  if (h.biWidth != p.width || (h.biHeight != p.height && h.biHeight != -p.height)) return 0;
  bool topDown = h.biHeight < 0;
  size_t stride = ((static_cast<size_t>(p.width) * h.biBitCount + 31) / 32) * 4;
  BYTE *out = static_cast<BYTE *>(bits);
  UINT end = std::min<UINT>(static_cast<UINT>(p.height), start + lines);
  for (UINT k = start; k < end; ++k) {
    int y = topDown ? static_cast<int>(k) : p.height - 1 - static_cast<int>(k);
    BYTE *row = out + stride * (k - start);
    // Clears the padding at the row's end and, at 32 bits, the fourth byte of each pixel, which
    // the loop does not write.
    std::memset(row, 0, stride);
    for (int x = 0; x < p.width; ++x) {
      uint32_t v = p.at(x, y);
      BYTE *px = row + x * (h.biBitCount / 8);
      px[0] = static_cast<BYTE>(v);
      px[1] = static_cast<BYTE>(v >> 8);
      px[2] = static_cast<BYTE>(v >> 16);
    }
  }
  // A start at or past the height copies nothing and returns 0.
  return static_cast<int>(end > start ? end - start : 0);
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                       const BITMAPINFO *info, UINT usage) {
  if (!header) return nullptr;
  // The bitmap itself has no row order, so its size uses the absolute height; SetDIBits reads the
  // sign from `info`.
  int height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  HBITMAP b =
      hdc ? CreateCompatibleBitmap(hdc, header->biWidth, height) : newBitmap(header->biWidth, height, false);
  if (!b) return nullptr;
  if ((init & CBM_INIT) && bits && info) SetDIBits(hdc, b, 0, static_cast<UINT>(height), bits, info, usage);
  return b;
}

// Converts the whole bitmap first, then blits the wanted part. For a bottom-up bitmap of 100 rows,
// srcY = 10 and srcHeight = 20 begin at row 70 of the converted pixmap.
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void *bits, const BITMAPINFO *info, UINT usage, DWORD rop) {
  DcObj *dc = asDc(hdc);
  if (!dc || usage != DIB_RGB_COLORS) return 0;
  Pixmap tmp;
  if (!info || !dibToPixmap(info, bits, 0, static_cast<UINT>(std::abs(info->bmiHeader.biHeight)), tmp, true))
    return 0;
  if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0) return 0;
  // Source y counts from the bottom for bottom-up bitmaps.
  int sy = info->bmiHeader.biHeight > 0 ? tmp.height - srcY - srcHeight : srcY;
  RECT r = toDevice(*dc, RECT{x, y, x + width, y + height});
  recordRect(*dc, DrawOp::Blit, r, 0, rop);
  // With no source context, white counts as the background when drawing on a monochrome
  // destination.
  return blit(*dc, r, &tmp, nullptr, srcX, sy, srcWidth, srcHeight, rop) ? height : 0;
}

// ---- lines ----------------------------------------------------------------------------------------

namespace {
// Draws the pen as a square around the point. Width 3 reaches one pixel to each side; width 2 has
// half = 0 and so covers the point and its right and lower neighbours.
void plot(DcObj &dc, Pixmap &pix, const RECT &clip, int x, int y, uint32_t colour, int width) {
  int half = (width - 1) / 2;
  for (int yy = y - half; yy < y - half + width; ++yy)
    for (int xx = x - half; xx < x - half + width; ++xx)
      if (xx >= clip.left && xx < clip.right && yy >= clip.top && yy < clip.bottom)
        pix.row(yy)[xx] = pix.mono ? (colour ? 0xFFFFFF : 0) : colour;
  (void)dc;
}

// Bresenham line from (x0, y0) towards (x1, y1); the end point itself is not drawn.
void rasterLine(DcObj &dc, int x0, int y0, int x1, int y1) {
  Pixmap *pix = dc.pixmap();
  PenObj *pen = dc.st.pen;
  if (!pix || !pen || pen->style == PS_NULL) return;
  uint32_t colour = pixelFromColour(pen->colour);
  if (pix->mono) colour = plat::toMono(colour);
  RECT clip = dc.clipBox();
  // Widens the damaged area beyond the end points by enough to hold the pen squares that plot
  // draws.
  const int reach = pen->width + 1;
  dc.damage(intersect(RECT{std::min(x0, x1) - reach, std::min(y0, y1) - reach, std::max(x0, x1) + reach,
                           std::max(y0, y1) + reach},
                      clip));
  // Solid one-pixel rules across or down (every edge of a 3-D frame) are spans: the same pixels
  // as the walk below, without its clip test per pixel.
  if (pen->style == PS_SOLID && pen->width == 1 && (x0 == x1 || y0 == y1)) {
    uint32_t value = pix->mono ? (colour ? 0xFFFFFF : 0) : colour;
    if (y0 == y1) {
      if (y0 < clip.top || y0 >= clip.bottom) return;
      // The start is included and the end left out in both directions: from 2 to 5 fills 2, 3, 4,
      // and from 5 to 2 fills 3, 4, 5. A line of zero length fills nothing.
      int from = std::max<int>(x0 < x1 ? x0 : x1 + 1, clip.left), to = std::min<int>(x0 < x1 ? x1 : x0 + 1, clip.right);
      uint32_t *row = pix->row(y0);
      for (int x = from; x < to; ++x) row[x] = value;
    } else {
      if (x0 < clip.left || x0 >= clip.right) return;
      int from = std::max<int>(y0 < y1 ? y0 : y1 + 1, clip.top), to = std::min<int>(y0 < y1 ? y1 : y0 + 1, clip.bottom);
      for (int y = from; y < to; ++y) pix->row(y)[x0] = value;
    }
    return;
  }
  // dy is kept negative so that one error term serves all directions. From (0, 0) to (4, 2), err
  // starts at 2 and the walk plots (0, 0), (1, 1), (2, 1), (3, 2).
  int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  int step = 0;
  while (!(x0 == x1 && y0 == y1)) {
    // Dots alternate single pixels; the remaining styles draw five pixels and skip three. The
    // count restarts with each line.
    bool on = pen->style == PS_SOLID || (pen->style == PS_DOT ? (step % 2 == 0) : (step % 8 < 5));
    if (on) plot(dc, *pix, clip, x0, y0, colour, pen->width);
    ++step;
    // Both tests use this one value, taken before err changes, so a single pass can step in x and
    // y together for a diagonal move.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void cairoLine(DcObj &dc, cairo_t *cr, double x0, double y0, double x1, double y1) {
  PenObj *pen = dc.st.pen;
  if (!pen || pen->style == PS_NULL) return;
  cairo_save(cr);
  cairoClip(cr, dc);
  cairoColour(cr, pixelFromColour(pen->colour));
  cairo_set_line_width(cr, pen->width);
  // Cairo coordinates lie on pixel edges. The half-pixel shift puts the line on pixel centres, so
  // a one-pixel pen fills one row instead of straddling two.
  cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
  cairo_stroke(cr);
  cairo_restore(cr);
}
}  // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->st.pos;
  // The position is kept in logical coordinates; LineTo adds the origin when it draws, so a change
  // of origin in between moves the start point too.
  dc->st.pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  int x0 = dc->st.pos.x + dc->st.org.x, y0 = dc->st.pos.y + dc->st.org.y;
  int x1 = x + dc->st.org.x, y1 = y + dc->st.org.y;
  if (plat::DrawRecorder *rec = dc->rec()) {
    DrawOp op;
    op.kind = DrawOp::Line;
    op.x = x0;
    op.y = y0;
    op.x2 = x1;
    op.y2 = y1;
    op.colour = dc->st.pen ? dc->st.pen->colour : 0;
    rec->add(op);
  }
  if (cairo_t *cr = dc->pageCairo())
    cairoLine(*dc, cr, x0, y0, x1, y1);
  else
    rasterLine(*dc, x0, y0, x1, y1);
  // The position moves on even when the pen draws nothing. On a pixmap the end pixel is left out,
  // so the next chained line draws it and a joint is not painted twice.
  dc->st.pos = POINT{x, y};
  return TRUE;
}

BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  if (rx <= 0 || ry <= 0) return FALSE;
  // Counter-clockwise from the start radial to the end radial (screen y grows downwards).
  double a0 = std::atan2(-(yStart - cy), xStart - cx);
  double a1 = std::atan2(-(yEnd - cy), xEnd - cx);
  // Makes the sweep positive: a start at 90 degrees and an end at 0 sweep 270 degrees. Equal
  // radials give the whole ellipse.
  if (a1 <= a0) a1 += 2 * M_PI;
  // About one segment per pixel of arc length, at least 8: a half circle of radius 100 takes 314.
  int steps = std::max(8, static_cast<int>((a1 - a0) * std::max(rx, ry)));
  POINT saved = dc->st.pos;
  auto at = [&](double a) {
    return POINT{static_cast<LONG>(std::lround(cx + rx * std::cos(a))),
                 static_cast<LONG>(std::lround(cy - ry * std::sin(a)))};
  };
  POINT p = at(a0);
  dc->st.pos = p;
  for (int i = 1; i <= steps; ++i) {
    POINT q = at(a0 + (a1 - a0) * i / steps);
    LineTo(hdc, q.x, q.y);
  }
  // LineTo moved the position with every segment; the arc as a whole leaves it where it was.
  dc->st.pos = saved;
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  if (dc->st.brush && dc->st.brush->style != BS_NULL) {
    // The right and bottom edges are exclusive and the outline is one pixel in from them, so the
    // fill leaves out a one-pixel border on all sides.
    RECT inner{left + 1, top + 1, right - 1, bottom - 1};
    FillRect(hdc, &inner, dc->st.brush);
  }
  POINT saved = dc->st.pos;
  // Four chained lines close the frame: each omits its end pixel and the next starts on it. For
  // (0, 0, 10, 5) the outline runs along columns 0 and 9 and rows 0 and 4.
  MoveToEx(hdc, left, top, nullptr);
  LineTo(hdc, right - 1, top);
  LineTo(hdc, right - 1, bottom - 1);
  LineTo(hdc, left, bottom - 1);
  LineTo(hdc, left, top);
  dc->st.pos = saved;
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour) {
  DcObj *dc = asDc(hdc);
  if (!dc) return CLR_INVALID;
  x += dc->st.org.x;
  y += dc->st.org.y;
  RECT c = dc->clipBox();
  if (x < c.left || y < c.top || x >= c.right || y >= c.bottom) return CLR_INVALID;
  // The bounds test above already stands in for cairoClip. A page cannot be read back, so the
  // requested colour is returned.
  if (cairo_t *cr = dc->pageCairo()) {
    cairoColour(cr, pixelFromColour(colour));
    cairo_rectangle(cr, x, y, 1, 1);
    cairo_fill(cr);
    return colour & 0xFFFFFF;
  }
  Pixmap *pix = dc->pixmap();
  if (!pix) return CLR_INVALID;
  uint32_t v = pixelFromColour(colour);
  dc->damage(RECT{x, y, x + 1, y + 1});
  pix->row(y)[x] = pix->mono ? plat::toMono(v) : v;
  // Reads the stored pixel, so on a monochrome bitmap the caller gets the reduced colour and not
  // the one asked for.
  return plat::colourFromPixel(pix->row(y)[x]);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  DcObj *dc = asDc(hdc);
  if (!dc) return CLR_INVALID;
  Pixmap *pix = dc->pixmap();
  x += dc->st.org.x;
  y += dc->st.org.y;
  // Tests the pixmap's bounds rather than the clip box, so clipped pixels can still be read.
  if (!pix || x < 0 || y < 0 || x >= pix->width || y >= pix->height) return CLR_INVALID;
  return plat::colourFromPixel(pix->at(x, y));
}

BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN updateRgn, LPRECT update) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  Pixmap *pix = dc->pixmap();
  if (!pix) return FALSE;
  RECT all{0, 0, pix->width, pix->height};
  RECT s = scroll ? intersect(toDevice(*dc, *scroll), all) : all;
  RECT c = clip ? intersect(toDevice(*dc, *clip), all) : all;
  c = intersect(c, dc->clipBox());
  if (plat::DrawRecorder *rec = dc->rec()) {
    DrawOp op;
    op.kind = DrawOp::Scroll;
    op.rect = s;
    op.x = dx;
    op.y = dy;
    rec->add(op);
  }
  // Destination of the moved pixels, within the clip.
  RECT moved = intersect(RECT{s.left + dx, s.top + dy, s.right + dx, s.bottom + dy}, c);
  // Both areas change: the old place is uncovered and the new one is overwritten.
  dc->damage(intersect(s, c));
  dc->damage(moved);
  if (!empty(moved)) {
    // In place: rows are visited away from the direction of travel, so each source row is read
    // before anything lands on it; memmove covers a horizontal overlap within one row.
    const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(moved.right - moved.left);
    // With dy = -2, row y reads row y + 2, which is written later, so the walk goes down from the
    // top. With dy = 3 it reads y - 3 and must start at the bottom.
    const bool upward = dy <= 0;
    for (int i = 0; i < moved.bottom - moved.top; ++i) {
      const int y = upward ? moved.top + i : moved.bottom - 1 - i;
      // `moved` lies within the shifted scroll area, so stepping back by dx and dy always lands
      // inside the pixmap and needs no bounds test.
      std::memmove(pix->row(y) + moved.left, pix->row(y - dy) + (moved.left - dx), bytes);
    }
  }
  // Uncovered part: the scrolled area within the clip less what was moved in.
  RECT area = intersect(s, c);
  // Scrolling 100 rows by dy = -10 moves content into rows 0 to 89 and leaves rows 90 to 99 to be
  // redrawn.
  RECT unc{};
  SubtractRect(&unc, &area, &moved);
  // When nothing was moved in, as with a scroll longer than the area, all of it needs redrawing.
  if (empty(moved)) unc = area;
  if (update) {
    *update = unc;
    // The caller's rectangle goes back to logical coordinates, while the region below keeps device
    // ones, the form FillRgn expects.
    OffsetRect(update, -dc->st.org.x, -dc->st.org.y);
  }
  if (RegionObj *r = asRegion(updateRgn)) {
    // The old contents are replaced, so the region ends up empty when nothing was uncovered.
    r->rects.clear();
    if (!empty(unc)) r->rects.push_back(unc);
  }
  return TRUE;
}
