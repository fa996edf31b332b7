// Internal objects of the drawing layer behind the handle types of gdi.h.
#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/draw/surface.h"

namespace plat::draw {

struct BitmapObj : GdiBitmapHandle {
  std::shared_ptr<Pixmap> pix;
  bool stock = false;  // the 1x1 monochrome bitmap of a new memory context
  int selectedIn = 0;  // a bitmap is selected into at most one memory context
};

struct BrushObj : GdiBrushHandle {
  UINT style = BS_SOLID;
  COLORREF colour = 0;
  int hatch = 0;
  std::shared_ptr<Pixmap> pattern;  // pattern brush
  bool stock = false;
};

struct PenObj : GdiPenHandle {
  int style = PS_SOLID;
  int width = 1;
  COLORREF colour = 0;
  bool stock = false;
};

class FontFace;  // FreeType face of a resolved font (text.cpp)

struct FontObj : GdiFontHandle {
  LOGFONTW lf{};
  std::shared_ptr<FontFace> face;
  bool stock = false;
};

struct RegionObj : GdiRegionHandle {
  std::vector<RECT> rects;  // union of rectangles, none empty
};

struct PaletteObj : GdiPaletteHandle {
  std::vector<PALETTEENTRY> entries;
  bool stock = false;
};

// Destination of a printer context's pages (print.cpp).
class PrintTarget;

enum class DcKind { Memory, Surface, Display, Info, Printer };

struct DcObj : GdiDcHandle {
  DcKind kind = DcKind::Memory;
  Surface *surface = nullptr;            // Surface kind
  std::shared_ptr<Pixmap> surfacePix;    // Surface kind: keeps the pixels alive
  BitmapObj *bitmap = nullptr;           // Memory kind: selected bitmap
  std::shared_ptr<Pixmap> defaultPix;    // Memory kind: the 1x1 mono bitmap of a new context
  std::shared_ptr<PrintTarget> printer;  // Printer kind
  DrawRecorder *recorder = nullptr;
  // Released and kept by its surface for the next GetDC: a stale handle's release or delete
  // leaves it alone (the surface deletes it).
  bool spare = false;

  struct State {
    BrushObj *brush = nullptr;
    PenObj *pen = nullptr;
    FontObj *font = nullptr;
    PaletteObj *palette = nullptr;
    COLORREF text = 0;
    COLORREF bk = 0xFFFFFF;
    int bkMode = OPAQUE;
    int charExtra = 0;
    int mapMode = MM_TEXT;
    POINT org{0, 0};
    POINT pos{0, 0};
    std::optional<RECT> clip;  // device coordinates
  };
  State st;
  std::vector<State> saved;

  // The pixels drawn on (null for printer contexts and contexts without a bitmap).
  Pixmap *pixmap() const;
  // A cairo context on the current page of a printer (null otherwise).
  cairo_t *pageCairo() const;
  DrawRecorder *rec() const { return recorder ? recorder : (surface ? surface->recorder() : nullptr); }
  // Pixels in the device rectangle may have changed: a window surface keeps it as damage.
  void damage(const RECT &deviceRect) const {
    if (kind == DcKind::Surface && surface) surface->addDamage(deviceRect);
  }
  // Device-space clip: the clip rectangle within the drawable bounds.
  RECT clipBox() const;
  int deviceWidth() const;
  int deviceHeight() const;
};

// Handle table: every live object, so a handle is checked before use.
void registerObject(GdiObjectHandle *obj);
void registerDc(DcObj *dc);
template <class T>
T *lookup(GdiObjectHandle *h);
BitmapObj *asBitmap(GdiObjectHandle *h);
BrushObj *asBrush(GdiObjectHandle *h);
PenObj *asPen(GdiObjectHandle *h);
FontObj *asFont(GdiObjectHandle *h);
RegionObj *asRegion(GdiObjectHandle *h);
PaletteObj *asPalette(GdiObjectHandle *h);
DcObj *asDc(HDC h);

// Stock objects used as context defaults.
BrushObj *stockBrush(int index);
PenObj *stockPen(int index);
FontObj *stockFont();
BitmapObj *stockBitmap();
PaletteObj *stockPalette();

// Bitmaps: sizes are bounded so that width x height x 4 cannot overflow or exhaust memory.
bool validBitmapSize(int w, int h);
HBITMAP newBitmap(int w, int h, bool mono);

// Rectangle helpers in device space.
RECT intersect(const RECT &a, const RECT &b);
bool empty(const RECT &r);
RECT toDevice(const DcObj &dc, const RECT &r);

// Text (text.cpp): draws a run with the context's font and colours; advances in device pixels.
void drawTextRun(DcObj &dc, int x, int y, UINT options, const RECT *rect, const std::u16string &text,
                 const std::vector<int> &advances);
std::vector<int> glyphAdvances(DcObj &dc, const std::u16string &text);
cairo_font_face_t *cairoFace(FontObj &font);
void fontCairoMatrix(FontObj &font, cairo_matrix_t *m);
int fontAscent(FontObj &font);
int fontCellHeight(FontObj &font);
std::string fontFaceName(FontObj &font);

// Page hooks of printer contexts (print.cpp).
int printerStartDoc(DcObj &dc, const std::u16string &docName);
int printerStartPage(DcObj &dc);
int printerEndPage(DcObj &dc);
int printerEndDoc(DcObj &dc, bool abort);
bool printerCaps(const DcObj &dc, int index, int *value);
std::shared_ptr<PrintTarget> openPrintTarget(const std::string &printer);

std::u16string widen(const char *s, size_t n);
std::u16string widen(const char *s);
std::string narrow(const std::u16string &s);
std::string narrow(LPCWSTR s);

}  // namespace plat::draw
