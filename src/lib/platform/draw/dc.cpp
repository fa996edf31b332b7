// Device contexts, graphics objects, the handle table, regions, palettes and rectangles.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_set>

#include "platform/draw/objects.h"
#include "platform/draw/print.h"
#include "platform/utf.h"

namespace plat::draw {

namespace {
// Tracks which graphics objects and device contexts are alive, and builds the drawing-context,
// region, palette, rectangle and printer calls on that table. Creators register what they make,
// and the calls turn a handle back into an object through the as... lookups, which give null for a
// handle that is not in the table. A context holds plain pointers to its selected brush, pen, font
// and palette, so deleting one of those first replaces it in the live contexts. This mutex guards
// the two sets and is not recursive: code holding it must not register, look up or make a stock
// object for the first time.
std::mutex tableLock;
// The set is allocated once and never freed, so a lookup made while static objects are being
// destroyed at exit still finds a valid table.
std::unordered_set<GdiObjectHandle *> &objects() {
  static auto *s = new std::unordered_set<GdiObjectHandle *>;
  return *s;
}
std::unordered_set<GdiDcHandle *> &dcs() {
  static auto *s = new std::unordered_set<GdiDcHandle *>;
  return *s;
}
std::atomic<int> displayBits{24};
std::atomic<int> displayWidth{1920};
std::atomic<int> displayHeight{1080};
std::atomic<int> realizeCount{0};
}  // namespace

void registerObject(GdiObjectHandle *obj) {
  std::lock_guard<std::mutex> g(tableLock);
  objects().insert(obj);
}
void registerDc(DcObj *dc) {
  std::lock_guard<std::mutex> g(tableLock);
  dcs().insert(dc);
}
// Tests the address for membership before anything reads through it, so a handle that has left the
// table gives null instead of a read of freed memory. The cast then gives null for a live object
// of another type, which lets SelectObject and getObject try one type after another. The lock ends
// with this call: the caller must see to it that the object is not deleted while the pointer is in
// use.
template <class T>
T *lookup(GdiObjectHandle *h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(tableLock);
  if (!objects().count(h)) return nullptr;
  return dynamic_cast<T *>(h);
}
BitmapObj *asBitmap(GdiObjectHandle *h) { return lookup<BitmapObj>(h); }
BrushObj *asBrush(GdiObjectHandle *h) { return lookup<BrushObj>(h); }
PenObj *asPen(GdiObjectHandle *h) { return lookup<PenObj>(h); }
FontObj *asFont(GdiObjectHandle *h) { return lookup<FontObj>(h); }
RegionObj *asRegion(GdiObjectHandle *h) { return lookup<RegionObj>(h); }
PaletteObj *asPalette(GdiObjectHandle *h) { return lookup<PaletteObj>(h); }
// Contexts live in a table of their own, so an object handle passed as a context gives null here.
// A spare context kept by its surface is still registered and is found too; callers that care test
// its spare flag.
DcObj *asDc(HDC h) {
  if (!h) return nullptr;
  std::lock_guard<std::mutex> g(tableLock);
  if (!dcs().count(h)) return nullptr;
  return dynamic_cast<DcObj *>(h);
}

namespace {
// The stock flag is set before the object enters the table, so DeleteObject cannot find it there
// unflagged. Registering takes the table lock, which is why the stock functions must not be called
// for the first time with that lock held.
template <class T>
T *makeStock(T *o) {
  o->stock = true;
  registerObject(o);
  return o;
}
}  // namespace

// The array order follows the stock indices from WHITE_BRUSH to NULL_BRUSH, so GetStockObject can
// pass its index straight through. An index outside 0 to 5 gives null.
BrushObj *stockBrush(int index) {
  static BrushObj *brushes[6] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    const COLORREF c[5] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                           RGB(0, 0, 0)};
    for (int i = 0; i < 5; ++i) {
      auto *b = new BrushObj;
      b->colour = c[i];
      brushes[i] = makeStock(b);
    }
    auto *n = new BrushObj;
    n->style = BS_NULL;
    brushes[5] = makeStock(n);
  });
  return (index >= 0 && index <= 5) ? brushes[index] : nullptr;
}

// Takes the stock index itself, not an array position: WHITE_PEN is subtracted to reach pens[0].
// The black pen is a PenObj left at its defaults.
PenObj *stockPen(int index) {
  static PenObj *pens[3] = {};
  static std::once_flag once;
  std::call_once(once, [] {
    auto *w = new PenObj;
    w->colour = RGB(255, 255, 255);
    pens[0] = makeStock(w);
    pens[1] = makeStock(new PenObj);
    auto *n = new PenObj;
    n->style = PS_NULL;
    pens[2] = makeStock(n);
  });
  return (index >= WHITE_PEN && index <= NULL_PEN) ? pens[index - WHITE_PEN] : nullptr;
}

FontObj *stockFont() {
  static FontObj *font = [] {
    LOGFONTW lf{};
    lf.lfHeight = 16;
    lf.lfWeight = FW_NORMAL;
    auto *f = static_cast<FontObj *>(static_cast<GdiObjectHandle *>(CreateFontIndirectW(&lf)));
    f->stock = true;
    return f;
  }();
  return font;
}

// The font a printer context starts with: the stock font at the printer's resolution. The stock
// font's 16 pixels are its size on a 96 dpi screen (12 points); at 300 dpi they would be under
// 4 points, and text drawn without a font of its own, and a page grid taken from the context's
// font, would come out a third of the size the user sees.
FontObj *printerFont(int dpi) {
  // This lock is separate from the table lock and is held while the font is made. Fonts are kept
  // per resolution for the life of the process, so printer contexts of equal resolution share one.
  static std::mutex lock;
  static std::map<int, FontObj *> *fonts = new std::map<int, FontObj *>;
  if (dpi <= 96) return stockFont();
  std::lock_guard<std::mutex> g(lock);
  FontObj *&f = (*fonts)[dpi];
  if (!f) {
    LOGFONTW lf{};
    // At 300 dpi this gives 16 * 300 / 96 = 50 pixels, and at 600 dpi it gives 100. The
    // multiplication comes first so that the integer division loses only the final fraction.
    lf.lfHeight = 16 * dpi / 96;
    lf.lfWeight = FW_NORMAL;
    f = static_cast<FontObj *>(static_cast<GdiObjectHandle *>(CreateFontIndirectW(&lf)));
    // The flag makes DeleteObject leave the font alone, which matters because the map goes on
    // handing out the same pointer.
    f->stock = true;
  }
  return f;
}

// Stands for "no bitmap of its own" in what SelectObject and GetCurrentObject return. It is never
// stored in a context: a memory context without a bitmap draws on its own defaultPix, so contexts
// do not share this pixel.
BitmapObj *stockBitmap() {
  static BitmapObj *bmp = [] {
    auto *b = new BitmapObj;
    b->pix = std::make_shared<Pixmap>();
    b->pix->mono = true;
    b->pix->resize(1, 1, 0);
    return makeStock(b);
  }();
  return bmp;
}

PaletteObj *stockPalette() {
  static PaletteObj *pal = [] {
    auto *p = new PaletteObj;
    // The twenty static colours of a palette display.
    const BYTE c[20][3] = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},
                           {0, 0, 128},     {128, 0, 128},   {0, 128, 128},   {192, 192, 192},
                           {192, 220, 192}, {166, 202, 240}, {255, 251, 240}, {160, 160, 164},
                           {128, 128, 128}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                           {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
    for (auto &e : c) p->entries.push_back({e[0], e[1], e[2], 0});
    return makeStock(p);
  }();
  return pal;
}

// Any result without area becomes 0,0,0,0, so rectangles that merely touch or lie apart give the
// same empty value. Edges are half-open: 0 to 10 and 10 to 20 do not overlap.
RECT intersect(const RECT &a, const RECT &b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right <= r.left || r.bottom <= r.top) r = RECT{0, 0, 0, 0};
  return r;
}
bool empty(const RECT &r) { return r.right <= r.left || r.bottom <= r.top; }
// Logical coordinates become device coordinates by adding the viewport origin. Clips are kept in
// device coordinates, so a rectangle from a caller has to pass through here before it meets one.
RECT toDevice(const DcObj &dc, const RECT &r) {
  return RECT{r.left + dc.st.org.x, r.top + dc.st.org.y, r.right + dc.st.org.x, r.bottom + dc.st.org.y};
}

// A memory context draws on its selected bitmap, or on its own 1x1 monochrome pixmap when none is
// selected. Display, information and printer contexts have no pixels here, so callers must handle
// null.
Pixmap *DcObj::pixmap() const {
  switch (kind) {
    case DcKind::Surface:
      return surfacePix.get();
    case DcKind::Memory:
      return bitmap ? bitmap->pix.get() : defaultPix.get();
    default:
      return nullptr;
  }
}

// The pixmap's size wins, then the printer's own answer, then the display size. The display size
// is read at the time of the call, so a later setDisplaySize also shows in contexts that already
// exist. A printer that gives no answer has width 0.
int DcObj::deviceWidth() const {
  if (const Pixmap *p = pixmap()) return p->width;
  int v = 0;
  if (kind == DcKind::Printer && printerCaps(*this, HORZRES, &v)) return v;
  return kind == DcKind::Display || kind == DcKind::Info ? displayWidth.load() : 0;
}
int DcObj::deviceHeight() const {
  if (const Pixmap *p = pixmap()) return p->height;
  int v = 0;
  if (kind == DcKind::Printer && printerCaps(*this, VERTRES, &v)) return v;
  return kind == DcKind::Display || kind == DcKind::Info ? displayHeight.load() : 0;
}

// The result is in device coordinates and never reaches outside the device, even when
// SelectClipRgn stored a region box larger than it.
RECT DcObj::clipBox() const {
  RECT all{0, 0, deviceWidth(), deviceHeight()};
  return st.clip ? intersect(all, *st.clip) : all;
}

// Decodes UTF-8 by lead byte. A byte that cannot start a sequence, or whose sequence would run
// past n, is taken alone as the code point of the same value, so malformed text still moves
// forward by one byte and the loop ends. For example C3 A9 gives (3 << 6) | 0x29 = U+00E9, while a
// lone E9 at the end of the text also gives U+00E9. Continuation bytes are masked, not checked.
std::u16string widen(const char *s, size_t n) {
  std::u16string out;
  for (size_t i = 0; i < n;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xC2 && c < 0xE0 && i + 1 < n) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < n) {
      cp = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xF0 && c < 0xF5 && i + 3 < n) {
      cp = ((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      len = 4;
    }
    // Code points above U+FFFF need a surrogate pair. U+1F600 becomes 0xF600 after the
    // subtraction, whose upper part 0x3D gives D83D and whose lower ten bits 0x200 give DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}
std::u16string widen(const char *s) { return s ? widen(s, std::strlen(s)) : std::u16string(); }

// Lone surrogates become U+FFFD rather than bytes no UTF-8 reader accepts.
std::string narrow(const std::u16string &s) { return plat::utf16ToUtf8(s); }
// Null becomes an empty string, which lets CreateDCW and CreateICW take a missing driver or device
// name.
std::string narrow(LPCWSTR s) {
  if (!s) return std::string();
  return narrow(std::u16string(s));
}

namespace {
// What a new context holds: the stock objects and the defaults.
DcObj::State newDcState() {
  DcObj::State st;
  st.brush = stockBrush(WHITE_BRUSH);
  st.pen = stockPen(BLACK_PEN);
  st.font = stockFont();
  st.palette = stockPalette();
  return st;
}

// Shared by the creators of window, memory, display and printer contexts. A memory context gets
// its 1x1 monochrome pixmap before it is registered, so pixmap() has something to return from the
// start.
DcObj *newDc(DcKind kind) {
  auto *dc = new DcObj;
  dc->kind = kind;
  dc->st = newDcState();
  if (kind == DcKind::Memory) {
    dc->defaultPix = std::make_shared<Pixmap>();
    dc->defaultPix->mono = true;
    dc->defaultPix->resize(1, 1, 0);
  }
  registerDc(dc);
  return dc;
}

// Pixel words stored in a bitmap of the given kind.
constexpr int maxBitmapSide = 32768;
constexpr int64_t maxBitmapPixels = int64_t(1) << 26;  // 256 MiB of pixels
}  // namespace

// Both sides must be positive and at most 32768, and the product is limited as well: 32768 x 2048
// is exactly 2^26 pixels and passes, 32768 x 2049 does not.
bool validBitmapSize(int w, int h) {
  return w > 0 && h > 0 && w <= maxBitmapSide && h <= maxBitmapSide &&
         int64_t(w) * int64_t(h) <= maxBitmapPixels;
}

// Returns null for a size that validBitmapSize refuses, before anything is allocated. The pixels
// start as zero, which is black.
HBITMAP newBitmap(int w, int h, bool mono) {
  if (!validBitmapSize(w, h)) return nullptr;
  auto *b = new BitmapObj;
  b->pix = std::make_shared<Pixmap>();
  b->pix->mono = mono;
  b->pix->resize(w, h, mono ? 0 : 0);
  registerObject(b);
  return b;
}

}  // namespace plat::draw

using namespace plat::draw;
using plat::DrawRecorder;
using plat::Pixmap;

namespace plat {

// Negative sides count as 0. The old pixels are not kept: the whole buffer is set to fill, even
// when the size stays the same.
void Pixmap::resize(int w, int h, uint32_t fill) {
  width = std::max(0, w);
  height = std::max(0, h);
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
}

HDC surfaceDC(Surface &surface) {
  DcObj *dc = newDc(DcKind::Surface);
  dc->surface = &surface;
  dc->surfacePix = surface.pixmap();
  return dc;
}

// A window's context is made and dropped for every paint (a key's echo paints one cell): the
// released one is kept with its surface for the next, which saves the allocations and the
// handle table's insert and erase of each paint.
HDC windowDC(Surface &surface) {
  // The kept handle is looked up again before use; if it is no longer in the table, a new context
  // is made. Clearing spare is what lets releaseWindowDC and DeleteDC accept the context again.
  if (HDC kept = surface.takeSpareDC()) {
    if (DcObj *dc = asDc(kept)) {
      dc->spare = false;
      return kept;
    }
  }
  return surfaceDC(surface);
}

bool releaseWindowDC(Surface *surface, HDC hdc) {
  DcObj *dc = asDc(hdc);
  // A context already handed back is refused, so releasing it twice cannot put it aside twice or
  // delete it while the surface still keeps it.
  if (!dc || dc->spare) return false;
  // Only a context made for this very surface, with no bitmap selected, can be kept; anything else
  // is deleted below.
  if (surface && dc->kind == DcKind::Surface && dc->surface == surface && !dc->bitmap) {
    // Nothing of this use reaches the next: the selections, colours, modes, origin, clip,
    // saved states and recorder are those of a new context (the saved states' room is kept).
    dc->st = newDcState();
    dc->saved.clear();
    dc->recorder = nullptr;
    dc->spare = true;
    if (surface->keepSpareDC(hdc)) return true;
    // When the surface does not take the context, the flag must be cleared again, since DeleteDC
    // refuses a spare one and the context would stay in the table.
    dc->spare = false;
  }
  return DeleteDC(hdc) != FALSE;
}

bool setDCRecorder(HDC hdc, DrawRecorder *rec) {
  DcObj *dc = asDc(hdc);
  if (!dc) return false;
  dc->recorder = rec;
  return true;
}

// Hands out shared ownership, so the pixels stay valid for the caller after the context or its
// bitmap is deleted. Display, information and printer contexts give null.
std::shared_ptr<Pixmap> dcPixmap(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc) return nullptr;
  if (dc->kind == DcKind::Surface) return dc->surfacePix;
  if (dc->kind == DcKind::Memory) return dc->bitmap ? dc->bitmap->pix : dc->defaultPix;
  return nullptr;
}

std::shared_ptr<Pixmap> bitmapPixmap(HBITMAP bitmap) {
  BitmapObj *b = asBitmap(bitmap);
  return b ? b->pix : nullptr;
}

// A depth outside the list is ignored and the old one stays. The depth decides what GetDeviceCaps
// reports and whether GetNearestColor searches the palette.
void setDisplayBitsPerPixel(int bits) {
  static const int allowed[] = {1, 4, 8, 16, 24, 32};
  if (std::find(std::begin(allowed), std::end(allowed), bits) != std::end(allowed)) displayBits = bits;
}
int displayBitsPerPixel() { return displayBits; }
void setDisplaySize(int width, int height) {
  if (width > 0 && height > 0) {
    displayWidth = width;
    displayHeight = height;
  }
}
int paletteRealizeCount() { return realizeCount; }

}  // namespace plat

// ---- device contexts ----------------------------------------------------------------------------

HDC CreateCompatibleDC(HDC hdc) {
  // A null context is allowed and gives a plain memory context; a handle that is not a live
  // context fails. Nothing else is taken from the argument.
  if (hdc && !asDc(hdc)) return nullptr;
  return newDc(DcKind::Memory);
}

namespace {
bool ieq(const std::string &a, const char *b) {
  // Comparing the lengths first keeps the loop within b. The casts to unsigned char are needed
  // because tolower is undefined for negative values other than EOF.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
// "DISPLAY" in any letter case, as the driver or as the device with no driver, gives a screen
// context. Otherwise the device names the print target and the driver name is ignored; info makes
// no difference for a printer.
HDC createDc(const std::string &driver, const std::string &device, bool info) {
  if (ieq(driver, "DISPLAY") || (driver.empty() && ieq(device, "DISPLAY")))
    return newDc(info ? DcKind::Info : DcKind::Display);
  if (device.empty()) return nullptr;
  auto target = openPrintTarget(device);
  if (!target) return nullptr;
  DcObj *dc = newDc(DcKind::Printer);
  dc->printer = target;
  int dpi = 96;
  // If the printer does not tell its resolution, the context keeps the stock font from newDcState.
  if (printerCaps(*dc, LOGPIXELSY, &dpi)) dc->st.font = printerFont(dpi);
  return dc;
}
}  // namespace

HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void *) {
  return createDc(narrow(driver), narrow(device), false);
}
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR, const void *) {
  return createDc(driver ? driver : "", device ? device : "", false);
}
HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR, const void *) {
  return createDc(narrow(driver), narrow(device), true);
}
HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR, const void *) {
  return createDc(driver ? driver : "", device ? device : "", true);
}

// A spare context belongs to its surface and is refused. A printer context has its document ended
// the same way AbortDoc does, so a job meant to be printed needs EndDoc first. Clearing selectedIn
// lets the bitmap be deleted or selected elsewhere; the bitmap itself is not freed.
BOOL DeleteDC(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->spare) return FALSE;
  if (dc->kind == DcKind::Printer) printerEndDoc(*dc, true);
  if (dc->bitmap) dc->bitmap->selectedIn = 0;
  {
    std::lock_guard<std::mutex> g(tableLock);
    dcs().erase(dc);
  }
  delete dc;
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  DcObj *dc = asDc(hdc);
  if (!dc) return 0;
  int v = 0;
  // The printer is asked first. An index it does not answer falls through to the screen values
  // below.
  if (dc->kind == DcKind::Printer && printerCaps(*dc, index, &v)) return v;
  const Pixmap *pix = dc->pixmap();
  int bits = (pix && pix->mono) ? 1 : plat::displayBitsPerPixel();
  switch (index) {
    case TECHNOLOGY:
      return DT_RASDISPLAY;
    case HORZRES:
      return dc->deviceWidth();
    case VERTRES:
      return dc->deviceHeight();
    case HORZSIZE:
      // Millimetres at 96 dpi: width / 96 * 25.4, written with whole numbers. 1920 pixels give
      // 1920 * 254 / 960 = 508 mm.
      return dc->deviceWidth() * 254 / 960;
    case VERTSIZE:
      return dc->deviceHeight() * 254 / 960;
    case BITSPIXEL:
      return bits;
    case PLANES:
      return 1;
    case NUMCOLORS:
      // With up to 8 bits the count is a power of two, such as 256 for 8 bits; deeper modes report
      // -1.
      return bits <= 8 ? (1 << bits) : -1;
    case RASTERCAPS:
      return bits == 8 ? RC_PALETTE : 0;
    case SIZEPALETTE:
      return bits == 8 ? 256 : 0;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return 96;
    case PHYSICALWIDTH:
      return dc->deviceWidth();
    case PHYSICALHEIGHT:
      return dc->deviceHeight();
    default:
      return 0;
  }
}

// Returns the new depth of the stack, counting from 1, which RestoreDC accepts as its argument.
// The selected bitmap and the recorder are held outside st, so they are not part of what is saved.
int SaveDC(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc) return 0;
  dc->saved.push_back(dc->st);
  return static_cast<int>(dc->saved.size());
}
BOOL RestoreDC(HDC hdc, int saved) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  int n = static_cast<int>(dc->saved.size());
  // A negative number counts back from the newest state and a positive one is what SaveDC
  // returned. With three states saved, -1 gives index 2 and 2 gives index 1; 0 gives -1 and fails.
  int index = saved < 0 ? n + saved : saved - 1;
  if (index < 0 || index >= n) return FALSE;
  dc->st = dc->saved[static_cast<size_t>(index)];
  // The restored state and those saved after it are dropped. Restoring number 2 of three leaves
  // only the first.
  dc->saved.resize(static_cast<size_t>(index));
  return TRUE;
}
int SetMapMode(HDC hdc, int mode) {
  DcObj *dc = asDc(hdc);
  if (!dc) return 0;
  // Only the text mapping (one logical unit = one pixel) is used by the system.
  int old = dc->st.mapMode;
  // Any other mode is refused with 0 and changes nothing.
  if (mode != MM_TEXT) return 0;
  dc->st.mapMode = mode;
  return old;
}
int GetMapMode(HDC hdc) {
  DcObj *dc = asDc(hdc);
  return dc ? dc->st.mapMode : 0;
}
// Moves the origin for later coordinates only. A clip already set is in device coordinates and
// stays where it is on the device.
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  DcObj *dc = asDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->st.org;
  dc->st.org = POINT{x, y};
  return TRUE;
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT org) {
  DcObj *dc = asDc(hdc);
  if (!dc || !org) return FALSE;
  *org = dc->st.org;
  return TRUE;
}
int GetClipBox(HDC hdc, LPRECT rect) {
  DcObj *dc = asDc(hdc);
  if (!dc || !rect) return ERROR;
  RECT r = dc->clipBox();
  *rect = RECT{r.left - dc->st.org.x, r.top - dc->st.org.y, r.right - dc->st.org.x, r.bottom - dc->st.org.y};
  return empty(r) ? NULLREGION : SIMPLEREGION;
}
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  DcObj *dc = asDc(hdc);
  if (!dc) return ERROR;
  RECT r = toDevice(*dc, RECT{left, top, right, bottom});
  // The first clip starts from the device bounds, later ones only shrink the current clip. On a
  // 40x100 device with origin 10,10, the rectangle 0,0,50,20 becomes 10,10,60,30 and is cut to
  // 10,10,40,30.
  dc->st.clip = dc->st.clip ? intersect(*dc->st.clip, r) : intersect(dc->clipBox(), r);
  return empty(*dc->st.clip) ? NULLREGION : SIMPLEREGION;
}
int SelectClipRgn(HDC hdc, HRGN rgn) {
  DcObj *dc = asDc(hdc);
  if (!dc) return ERROR;
  // A null region removes the clip, so the whole device is open again. An empty region is
  // different: its box is 0,0,0,0, which clips everything away.
  if (!rgn) {
    dc->st.clip.reset();
    return SIMPLEREGION;
  }
  RegionObj *r = asRegion(rgn);
  if (!r) return ERROR;
  RECT box{};
  GetRgnBox(rgn, &box);
  // Region coordinates are device coordinates; the clip keeps the region's bounding box.
  dc->st.clip = box;
  return r->rects.empty() ? NULLREGION : (r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

// ---- objects ------------------------------------------------------------------------------------

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  DcObj *dc = asDc(hdc);
  if (!dc) return nullptr;
  // A zero side does not fail but gives a 1x1 monochrome bitmap; negative sides are refused by
  // newBitmap.
  if (width == 0 || height == 0) return newBitmap(1, 1, true);
  const Pixmap *pix = dc->pixmap();
  // A fresh memory context holds a monochrome pixmap, so a bitmap made from it is monochrome too.
  // To get a colour bitmap, pass the window's context or select a colour bitmap first.
  bool mono = dc->kind == DcKind::Memory && pix && pix->mono;
  return newBitmap(width, height, mono);
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits) {
  if (planes != 1) return nullptr;
  if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
  HBITMAP h = newBitmap(width, height, bitsPerPixel == 1);
  if (!h || !bits) return h;
  Pixmap &p = *asBitmap(h)->pix;
  const BYTE *src = static_cast<const BYTE *>(bits);
  // Device-dependent rows are padded to 16-bit words.
  size_t stride = ((static_cast<size_t>(width) * bitsPerPixel + 15) / 16) * 2;
  for (int y = 0; y < height; ++y) {
    // Rows run from top to bottom. A 24-bit row of 3 pixels has 9 bytes and a stride of (72 + 15)
    // / 16 * 2 = 10.
    const BYTE *row = src + stride * static_cast<size_t>(y);
    uint32_t *out = p.row(y);
    for (int x = 0; x < width; ++x) {
      // In a monochrome row the leftmost pixel is the highest bit: x = 10 is read from byte 1 with
      // mask 0x80 >> 2 = 0x20. Colour rows hold blue, green, red, and the fourth byte of a 32-bit
      // pixel is ignored.
      if (bitsPerPixel == 1)
        out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 0xFFFFFF : 0;
      else if (bitsPerPixel == 24)
        out[x] = (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
      else
        out[x] = (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 1]) << 8) | row[4 * x];
    }
  }
  return h;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto *b = new BrushObj;
  b->colour = colour & 0xFFFFFF;
  registerObject(b);
  return b;
}
HBRUSH CreateHatchBrush(int hatch, COLORREF colour) {
  if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) return nullptr;
  auto *b = new BrushObj;
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->colour = colour & 0xFFFFFF;
  registerObject(b);
  return b;
}
HBRUSH CreatePatternBrush(HBITMAP bitmap) {
  BitmapObj *bm = asBitmap(bitmap);
  if (!bm) return nullptr;
  auto *b = new BrushObj;
  b->style = 3;  // BS_PATTERN
  // The brush gets its own copy of the pixels, so later drawing on the bitmap, or deleting it,
  // does not change the brush.
  b->pattern = std::make_shared<Pixmap>(*bm->pix);
  registerObject(b);
  return b;
}
HPEN CreatePen(int style, int width, COLORREF colour) {
  auto *p = new PenObj;
  p->style = style;
  // Widths of zero and below are stored as 1.
  p->width = std::max(1, width);
  p->colour = colour & 0xFFFFFF;
  registerObject(p);
  return p;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto *r = new RegionObj;
  // The corners may come in any order and are sorted here. A rectangle without area still gives a
  // valid handle, to a region with no rectangles, which can serve as the destination of
  // CombineRgn.
  RECT rc{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (!empty(rc)) r->rects.push_back(rc);
  registerObject(r);
  return r;
}
HRGN CreateRectRgnIndirect(const RECT *rect) {
  if (!rect) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

namespace {
// Pieces of a minus b.
void subtractInto(const RECT &a, const RECT &b, std::vector<RECT> &out) {
  RECT i = intersect(a, b);
  if (empty(i)) {
    out.push_back(a);
    return;
  }
  // The strips above and below take the full width of a, those at the sides only the height of the
  // overlap, so the pieces never overlap. Cutting 4,4,6,6 from 0,0,10,10 leaves 0,0,10,4, then
  // 0,6,10,10, then 0,4,4,6 and 6,4,10,6: 96 of 100 pixels.
  if (a.top < i.top) out.push_back(RECT{a.left, a.top, a.right, i.top});
  if (i.bottom < a.bottom) out.push_back(RECT{a.left, i.bottom, a.right, a.bottom});
  if (a.left < i.left) out.push_back(RECT{a.left, i.top, i.left, i.bottom});
  if (i.right < a.right) out.push_back(RECT{i.right, i.top, a.right, i.bottom});
}
std::vector<RECT> minus(const std::vector<RECT> &a, const std::vector<RECT> &b) {
  std::vector<RECT> cur = a;
  for (const RECT &r : b) {
    std::vector<RECT> next;
    // Each rectangle of b is cut from the pieces the earlier ones left, so the result lies outside
    // all of b.
    for (const RECT &c : cur) subtractInto(c, r, next);
    cur.swap(next);
  }
  return cur;
}
}  // namespace

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  RegionObj *d = asRegion(dest);
  RegionObj *a = asRegion(src1);
  RegionObj *b = mode == RGN_COPY ? nullptr : asRegion(src2);
  if (!d || !a || (mode != RGN_COPY && !b)) return ERROR;
  // The result is built apart from the inputs and moved into place at the end, so dest may be the
  // same region as src1 or src2.
  std::vector<RECT> out;
  switch (mode) {
    case RGN_COPY:
      out = a->rects;
      break;
    case RGN_AND:
      for (const RECT &x : a->rects)
        for (const RECT &y : b->rects) {
          RECT i = intersect(x, y);
          if (!empty(i)) out.push_back(i);
        }
      break;
    case RGN_OR:
      out = a->rects;
      // Only the parts of b outside a are added, which keeps the rectangles of a region from
      // overlapping. They are not merged, so two that touch stay two.
      for (const RECT &r : minus(b->rects, a->rects)) out.push_back(r);
      break;
    case RGN_DIFF:
      out = minus(a->rects, b->rects);
      break;
    case RGN_XOR:
      out = minus(a->rects, b->rects);
      for (const RECT &r : minus(b->rects, a->rects)) out.push_back(r);
      break;
    default:
      return ERROR;
  }
  d->rects = std::move(out);
  return d->rects.empty() ? NULLREGION : (d->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION);
}

int GetRgnBox(HRGN rgn, LPRECT rect) {
  RegionObj *r = asRegion(rgn);
  if (!r || !rect) return ERROR;
  if (r->rects.empty()) {
    *rect = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  RECT box = r->rects[0];
  for (const RECT &x : r->rects) {
    box.left = std::min(box.left, x.left);
    box.top = std::min(box.top, x.top);
    box.right = std::max(box.right, x.right);
    box.bottom = std::max(box.bottom, x.bottom);
  }
  *rect = box;
  return r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}
// The right and bottom edges are outside, so a point on the border of two adjoining rectangles
// belongs to just one.
BOOL PtInRegion(HRGN rgn, int x, int y) {
  RegionObj *r = asRegion(rgn);
  if (!r) return FALSE;
  for (const RECT &rc : r->rects)
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return TRUE;
  return FALSE;
}

HPALETTE CreatePalette(const LOGPALETTE *palette) {
  // The limit of 256 is checked before the entries are copied; the caller's structure is not
  // needed afterwards.
  if (!palette || palette->palNumEntries == 0 || palette->palNumEntries > 256) return nullptr;
  auto *p = new PaletteObj;
  p->entries.assign(palette->palPalEntry, palette->palPalEntry + palette->palNumEntries);
  registerObject(p);
  return p;
}
// Returns the palette selected before, so null means failure. The recorded operation carries the
// number of entries in x and the foreground choice in opaque.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background) {
  DcObj *dc = asDc(hdc);
  PaletteObj *p = asPalette(palette);
  if (!dc || !p) return nullptr;
  PaletteObj *old = dc->st.palette;
  dc->st.palette = p;
  if (DrawRecorder *rec = dc->rec()) {
    plat::DrawOp op;
    op.kind = plat::DrawOp::SelectPalette;
    op.opaque = background == FALSE;  // foreground selection
    op.x = static_cast<int>(p->entries.size());
    rec->add(op);
  }
  return old;
}
UINT RealizePalette(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc) return static_cast<UINT>(GDI_ERROR);
  // The stock palette needs no realizing: it returns 0 and is neither counted nor recorded. An
  // invalid context returns GDI_ERROR instead.
  if (dc->st.palette == stockPalette()) return 0;
  ++realizeCount;
  if (DrawRecorder *rec = dc->rec()) {
    plat::DrawOp op;
    op.kind = plat::DrawOp::RealizePalette;
    op.x = static_cast<int>(dc->st.palette->entries.size());
    rec->add(op);
  }
  return static_cast<UINT>(dc->st.palette->entries.size());
}
COLORREF GetNearestColor(HDC hdc, COLORREF colour) {
  DcObj *dc = asDc(hdc);
  if (!dc) return CLR_INVALID;
  const Pixmap *pix = dc->pixmap();
  if (pix && pix->mono) return plat::colourFromPixel(plat::toMono(plat::pixelFromColour(colour)));
  if (plat::displayBitsPerPixel() > 8) return colour & 0xFFFFFF;
  // On a palette display the colour is the nearest entry of the selected palette.
  const auto &e = dc->st.palette->entries;
  // A negative best means no entry has been compared yet. The distance is the sum of squared
  // differences, and on a tie the earlier entry stays. With the stock palette, 200,200,200 is 3 *
  // 64 = 192 from 192,192,192 and 528 from 192,220,192, so the grey is chosen.
  long best = -1;
  COLORREF out = 0;
  for (const PALETTEENTRY &p : e) {
    long dr = long(p.peRed) - GetRValue(colour), dg = long(p.peGreen) - GetGValue(colour),
         db = long(p.peBlue) - GetBValue(colour);
    long d = dr * dr + dg * dg + db * db;
    if (best < 0 || d < best) {
      best = d;
      out = RGB(p.peRed, p.peGreen, p.peBlue);
    }
  }
  return out;
}

// Finds the object's type by trying the lookups in turn and returns what was selected before, so
// the caller can put it back. Bitmaps go only into memory contexts, and into one context at a
// time.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  DcObj *dc = asDc(hdc);
  if (!dc || !object) return nullptr;
  if (BitmapObj *b = asBitmap(object)) {
    if (dc->kind != DcKind::Memory) return nullptr;
    BitmapObj *old = dc->bitmap;
    // The initial 1x1 bitmap of a context is one shared stock object.
    if (b->stock) {
      // Selecting the stock bitmap is how a caller takes its own bitmap out again; until then
      // DeleteObject refuses to delete it.
      if (old) old->selectedIn = 0;
      dc->bitmap = nullptr;
      return old ? static_cast<HGDIOBJ>(old) : stockBitmap();
    }
    if (b->selectedIn && dc->bitmap != b) return nullptr;  // already in another context
    // The old bitmap is cleared before the new one is marked because both may be the same. In the
    // other order, reselecting a bitmap would leave it marked as free while still in use.
    if (old) old->selectedIn = 0;
    dc->bitmap = b;
    b->selectedIn = 1;
    return old ? static_cast<HGDIOBJ>(old) : stockBitmap();
  }
  if (BrushObj *b = asBrush(object)) {
    BrushObj *old = dc->st.brush;
    dc->st.brush = b;
    return old;
  }
  if (PenObj *p = asPen(object)) {
    PenObj *old = dc->st.pen;
    dc->st.pen = p;
    return old;
  }
  if (FontObj *f = asFont(object)) {
    FontObj *old = dc->st.font;
    dc->st.font = f;
    return old;
  }
  if (RegionObj *r = asRegion(object)) {
    // For a region the return value is the kind of region as a number, not a handle to an earlier
    // object.
    return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, r)));
  }
  return nullptr;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  DcObj *dc = asDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->st.pen;
    case OBJ_BRUSH:
      return dc->st.brush;
    case OBJ_FONT:
      return dc->st.font;
    case OBJ_PAL:
      return dc->st.palette;
    case OBJ_BITMAP:
      return dc->bitmap ? static_cast<HGDIOBJ>(dc->bitmap) : stockBitmap();
    default:
      return nullptr;
  }
}

// Stock objects report success but stay alive, and a selected bitmap is refused. Other objects may
// still be selected: the contexts are switched to stock objects before the memory is freed.
BOOL DeleteObject(HGDIOBJ object) {
  if (!object) return FALSE;
  {
    std::lock_guard<std::mutex> g(tableLock);
    if (!objects().count(object)) return FALSE;
  }
  if (auto *b = asBrush(object); b && b->stock) return TRUE;
  if (auto *p = asPen(object); p && p->stock) return TRUE;
  if (auto *f = asFont(object); f && f->stock) return TRUE;
  if (auto *p = asPalette(object); p && p->stock) return TRUE;
  if (auto *b = asBitmap(object); b && b->stock) return TRUE;
  if (auto *b = asBitmap(object); b && b->selectedIn) return FALSE;  // still selected
  // The stock objects are fetched before the table lock, as making them takes it.
  BrushObj *brush = stockBrush(WHITE_BRUSH);
  PenObj *pen = stockPen(BLACK_PEN);
  FontObj *font = stockFont();
  PaletteObj *palette = stockPalette();
  std::lock_guard<std::mutex> g(tableLock);
  // Contexts still holding the object fall back to the stock objects.
  auto release = [&](DcObj::State &s) {
    if (s.brush == object) s.brush = brush;
    if (s.pen == object) s.pen = pen;
    if (s.font == object) s.font = font;
    if (s.palette == object) s.palette = palette;
  };
  for (GdiDcHandle *h : dcs()) {
    auto *dc = static_cast<DcObj *>(h);
    release(dc->st);
    // The saved states hold pointers too; without this, a later RestoreDC would bring back a
    // pointer to the deleted object.
    for (auto &s : dc->saved) release(s);
  }
  objects().erase(object);
  delete object;
  return TRUE;
}

HGDIOBJ GetStockObject(int index) {
  if (index >= WHITE_BRUSH && index <= NULL_BRUSH) return stockBrush(index);
  if (index >= WHITE_PEN && index <= NULL_PEN) return stockPen(index);
  if (index == DC_BRUSH) return stockBrush(WHITE_BRUSH);
  if (index == DC_PEN) return stockPen(BLACK_PEN);
  if (index == DEFAULT_PALETTE) return stockPalette();
  // All font indices share the one stock font. DEFAULT_PALETTE lies inside this range of numbers,
  // so it is handled apart.
  if (index >= OEM_FIXED_FONT && index <= DEFAULT_GUI_FONT && index != DEFAULT_PALETTE) return stockFont();
  return nullptr;
}

namespace {
// With a null out the result is the size needed; otherwise at most size bytes are copied and that
// number is returned, so a short buffer gets only the start of the structure. Regions and unknown
// handles give 0.
int getObject(HGDIOBJ object, int size, void *out, bool wide) {
  if (BitmapObj *b = asBitmap(object)) {
    BITMAP bm{};
    bm.bmWidth = b->pix->width;
    bm.bmHeight = b->pix->height;
    bm.bmPlanes = 1;
    bm.bmBitsPixel = b->pix->mono ? 1 : 32;
    // Monochrome rows are rounded up to 16-bit words as in CreateBitmap: 10 pixels take 2 bytes.
    // Colour rows take 4 bytes per pixel, 40 for the same width.
    bm.bmWidthBytes = b->pix->mono ? ((b->pix->width + 15) / 16) * 2 : b->pix->width * 4;
    if (!out) return sizeof(BITMAP);
    int n = std::min<int>(size, sizeof(BITMAP));
    // The lower limit of 0 matters because a negative size turned into size_t would be a huge
    // copy.
    std::memcpy(out, &bm, static_cast<size_t>(std::max(0, n)));
    return n;
  }
  if (FontObj *f = asFont(object)) {
    if (wide) {
      if (!out) return sizeof(LOGFONTW);
      int n = std::min<int>(size, sizeof(LOGFONTW));
      std::memcpy(out, &f->lf, static_cast<size_t>(std::max(0, n)));
      return n;
    }
    LOGFONTA a{};
    // The two font structures have the same layout up to the face name, so that part is copied as
    // it is and only the name is converted.
    std::memcpy(&a, &f->lf, offsetof(LOGFONTA, lfFaceName));
    std::string face = narrow(f->lf.lfFaceName);
    // Copying one byte less than the field holds leaves the last byte at the zero set by the
    // initializer, so a long name is cut but still terminated.
    std::strncpy(a.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    if (!out) return sizeof(LOGFONTA);
    int n = std::min<int>(size, sizeof(LOGFONTA));
    std::memcpy(out, &a, static_cast<size_t>(std::max(0, n)));
    return n;
  }
  if (BrushObj *b = asBrush(object)) {
    LOGBRUSH lb{b->style, b->colour, static_cast<ULONG_PTR>(b->hatch)};
    if (!out) return sizeof(LOGBRUSH);
    int n = std::min<int>(size, sizeof(LOGBRUSH));
    std::memcpy(out, &lb, static_cast<size_t>(std::max(0, n)));
    return n;
  }
  if (PenObj *p = asPen(object)) {
    LOGPEN lp{static_cast<UINT>(p->style), POINT{p->width, 0}, p->colour};
    if (!out) return sizeof(LOGPEN);
    int n = std::min<int>(size, sizeof(LOGPEN));
    std::memcpy(out, &lp, static_cast<size_t>(std::max(0, n)));
    return n;
  }
  if (PaletteObj *p = asPalette(object)) {
    // For a palette only the number of entries is given, as a 16-bit value, not the entries
    // themselves.
    WORD count = static_cast<WORD>(p->entries.size());
    if (out && size >= 2) std::memcpy(out, &count, 2);
    return 2;
  }
  return 0;
}
}  // namespace

int GetObjectA(HGDIOBJ object, int size, void *out) { return getObject(object, size, out, false); }
int GetObjectW(HGDIOBJ object, int size, void *out) { return getObject(object, size, out, true); }

// ---- rectangles ---------------------------------------------------------------------------------

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}
BOOL SetRectEmpty(LPRECT rect) { return SetRect(rect, 0, 0, 0, 0); }
BOOL IsRectEmpty(const RECT *rect) { return !rect || empty(*rect); }
// Compares the edges exactly, so two empty rectangles with different coordinates are not equal.
BOOL EqualRect(const RECT *a, const RECT *b) {
  if (!a || !b) return FALSE;
  return a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}
BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  *out = intersect(*a, *b);
  return !empty(*out);
}
BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle is left out of the union. Otherwise 0,0,0,0 joined with 50,50,60,60 would
  // stretch the result to the origin.
  if (empty(*a)) {
    *out = empty(*b) ? RECT{0, 0, 0, 0} : *b;
  } else if (empty(*b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !empty(*out);
}
BOOL SubtractRect(LPRECT out, const RECT *a, const RECT *b) {
  if (!out || !a || !b) return FALSE;
  // The result is a rectangle only when b covers a whole side of a; otherwise a is unchanged.
  RECT r = *a;
  RECT i = intersect(*a, *b);
  if (!empty(i)) {
    // With a = 0,0,10,10, taking away 0,0,10,4 leaves 0,4,10,10, but 0,3,10,6 would leave two
    // pieces, so a stays whole. When b covers a completely, top moves to bottom and the result is
    // empty.
    if (i.left == a->left && i.right == a->right) {
      if (i.top == a->top)
        r.top = i.bottom;
      else if (i.bottom == a->bottom)
        r.bottom = i.top;
    } else if (i.top == a->top && i.bottom == a->bottom) {
      if (i.left == a->left)
        r.left = i.right;
      else if (i.right == a->right)
        r.right = i.left;
    }
  }
  if (empty(r)) r = RECT{0, 0, 0, 0};
  *out = r;
  return !empty(r);
}
BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}
// Each side moves by the full amount, so the width changes by 2 * dx. Negative values shrink, and
// the edges are not kept from crossing.
BOOL InflateRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return TRUE;
}
BOOL PtInRect(const RECT *rect, POINT pt) {
  return rect && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top && pt.y < rect->bottom;
}

// ---- printer contexts ---------------------------------------------------------------------------

int StartDocW(HDC hdc, const DOCINFOW *doc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  // A missing structure or name gives the document an empty title. As with the other page and
  // document calls here, a context that is not a printer's gives SP_ERROR.
  return printerStartDoc(*dc, doc && doc->lpszDocName ? std::u16string(doc->lpszDocName) : u"");
}
int StartDocA(HDC hdc, const DOCINFOA *doc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  return printerStartDoc(*dc, widen(doc ? doc->lpszDocName : nullptr));
}
int EndDoc(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  return printerEndDoc(*dc, false);
}
// Differs from EndDoc only in the flag passed to printerEndDoc, the same one DeleteDC uses for a
// printer context.
int AbortDoc(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  return printerEndDoc(*dc, true);
}
int StartPage(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  return printerStartPage(*dc);
}
int EndPage(HDC hdc) {
  DcObj *dc = asDc(hdc);
  if (!dc || dc->kind != DcKind::Printer) return SP_ERROR;
  return printerEndPage(*dc);
}
