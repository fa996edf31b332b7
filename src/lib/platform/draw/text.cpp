// Fonts (fontconfig finds the face file, FreeType gives metrics and glyphs) and text output
// through cairo, on pixel surfaces and on printer pages alike.
#include <cairo-ft.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/draw/objects.h"
#include "platform/draw/wintext.h"

using namespace plat::draw;
using plat::DrawOp;
using plat::pixelFromColour;
using plat::Pixmap;

namespace plat::draw {

std::atomic<bool> g_glyphCache{true};

namespace {
// FreeType faces are not safe for concurrent use, and cairo sizes them while rendering: one lock
// covers every FreeType call and every text rendering.
std::recursive_mutex &textLock() {
  static auto *m = new std::recursive_mutex;
  return *m;
}
FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}
FcConfig *fcConfig() {
  static FcConfig *cfg = [] {
    FcInit();
    // Release fontconfig's caches at exit, so leak checkers see only real leaks.
    std::atexit([] { FcFini(); });
    return FcConfigGetCurrent();
  }();
  return cfg;
}
bool sameFamily(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
}  // namespace

// One character cell as drawn with an opaque background: its pixels, or the finding that the
// glyph reaches beside the cell, into the cells of its neighbours (then runs holding it are
// drawn directly). A glyph that reaches only above or below its cell (an accented capital, a
// box-drawing stroke) keeps its pixels: they are what a run clipped to its rows shows.
struct GlyphCell {
  bool spills = false;      // ink beside the cell
  bool spillsRows = false;  // ink above or below the cell, within its columns
  std::vector<uint32_t> pixels;  // advance x cell height
};
struct GlyphKey {
  uint32_t cp;
  int advance;
  uint32_t fg, bg;
  uint32_t style;  // underline, strike-out, no antialiasing
  bool operator==(const GlyphKey &o) const {
    return cp == o.cp && advance == o.advance && fg == o.fg && bg == o.bg && style == o.style;
  }
};
struct GlyphKeyHash {
  size_t operator()(const GlyphKey &k) const {
    uint64_t h = (static_cast<uint64_t>(k.cp) << 32) ^ (static_cast<uint64_t>(k.fg) << 8) ^ k.style;
    h ^= (static_cast<uint64_t>(k.bg) << 24) ^ static_cast<uint64_t>(k.advance) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// The bytes of a face file, mapped once for all the faces opened from it: a face of its own
// for every font made (each size, weight and cell of every emulation) mapped the file again,
// and each mapping counted its pages once more in the resident memory.
struct FontFile {
  ~FontFile() {
    if (data) munmap(data, size);
  }
  void *data = nullptr;
  size_t size = 0;
};

class FontFace {
 public:
  ~FontFace() {
    if (cairo)
      cairo_font_face_destroy(cairo);  // closes the FreeType face through its user data
    else if (face)
      FT_Done_Face(face);
  }
  FT_Face face = nullptr;
  std::shared_ptr<FontFile> file;  // the bytes the FreeType face reads (null: FreeType's own)
  cairo_font_face_t *cairo = nullptr;
  std::string family;
  double emX = 16, emY = 16;  // em size in pixels, horizontally and vertically
  int ascent = 13, descent = 3, aveWidth = 8, maxWidth = 8, internalLeading = 0;
  bool fixedPitch = true;
  bool bold = false, italic = false;
  std::unordered_map<uint32_t, int> advances;
  // Cells of this face drawn so far; emptied when it grows past kMaxGlyphCells.
  std::unordered_map<GlyphKey, GlyphCell, GlyphKeyHash> cells;
  static constexpr size_t kMaxGlyphCells = 4096;
  // Drawing ahead in idle time (drawGlyphsAhead): the next printable ASCII character whose
  // glyph cairo has not loaded yet, and the first cell drawn (its advance, colours and style),
  // whose printable ASCII cells are made next, from the character in `aheadCell.cp` on.
  uint32_t aheadGlyph = 0x21;
  bool aheadCells = false;
  GlyphKey aheadCell{};

  void setSize() {
    FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(emX * 64), static_cast<FT_F26Dot6>(emY * 64), 72, 72);
  }
  int advance(uint32_t cp) {
    auto it = advances.find(cp);
    if (it != advances.end()) return it->second;
    int a = aveWidth;
    if (face) {
      setSize();
      if (FT_Load_Char(face, cp, FT_LOAD_NO_HINTING) == 0)
        a = static_cast<int>(std::lround(face->glyph->advance.x / 64.0));
    }
    advances.emplace(cp, a);
    return a;
  }
};

namespace {
// What cairo's font face holds of a FreeType face: the face, closed when cairo lets go of it
// (after the FontFace, when cairo still holds the face), and the bytes it reads, kept until then.
struct FtFaceHold {
  FT_Face face;
  std::shared_ptr<FontFile> file;
};
void destroyFtFace(void *p) {
  auto *hold = static_cast<FtFaceHold *>(p);
  FT_Done_Face(hold->face);
  delete hold;
}

// The mapping of a face file, shared while any face reads it; null when it cannot be mapped
// (FreeType then opens the file itself). Guarded by the text lock.
std::shared_ptr<FontFile> mapFontFile(const std::string &path) {
  static auto *files = new std::map<std::string, std::weak_ptr<FontFile>>;
  std::weak_ptr<FontFile> &known = (*files)[path];
  if (auto f = known.lock()) return f;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void *data = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 0)
    data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return nullptr;
  auto f = std::make_shared<FontFile>();
  f->data = data;
  f->size = static_cast<size_t>(st.st_size);
  known = f;
  return f;
}

// Faces with glyphs or cells still to draw ahead, with the font they were made for (its
// quality, underline and strike-out shape the cells). Guarded by the text lock.
struct AheadEntry {
  std::weak_ptr<FontFace> face;
  LOGFONTW lf;
};
std::vector<AheadEntry> &aheadList() {
  static auto *list = new std::vector<AheadEntry>;
  return *list;
}

// Finds the face file for a family, weight and slant; empty when fontconfig has no such family.
bool matchFace(const std::string &family, int weight, bool italic, std::string *file, int *index,
               std::string *matched, int *matchedWeight, int *matchedSlant) {
  FcPattern *pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(fcConfig(), pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res = FcResultNoMatch;
  FcPattern *m = FcFontMatch(fcConfig(), pat, &res);
  FcPatternDestroy(pat);
  if (!m) return false;
  FcChar8 *f = nullptr, *fam = nullptr;
  bool ok = FcPatternGetString(m, FC_FILE, 0, &f) == FcResultMatch &&
            FcPatternGetString(m, FC_FAMILY, 0, &fam) == FcResultMatch;
  if (ok) {
    *file = reinterpret_cast<const char *>(f);
    *matched = reinterpret_cast<const char *>(fam);
    if (FcPatternGetInteger(m, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    if (FcPatternGetInteger(m, FC_WEIGHT, 0, matchedWeight) != FcResultMatch)
      *matchedWeight = FC_WEIGHT_REGULAR;
    if (FcPatternGetInteger(m, FC_SLANT, 0, matchedSlant) != FcResultMatch) *matchedSlant = FC_SLANT_ROMAN;
    // Only a face of the asked family counts; fontconfig otherwise offers a look-alike.
    if (!sameFamily(*matched, family)) {
      ok = false;
      for (int i = 1; FcPatternGetString(m, FC_FAMILY, i, &fam) == FcResultMatch; ++i)
        if (sameFamily(reinterpret_cast<const char *>(fam), family)) ok = true;
    }
  }
  FcPatternDestroy(m);
  return ok;
}

std::shared_ptr<FontFace> openFace(const LOGFONTW &lf) {
  std::lock_guard<std::recursive_mutex> g(textLock());
  auto out = std::make_shared<FontFace>();
  std::string family = narrow(lf.lfFaceName);
  std::string file, matched;
  int index = 0, mw = 0, ms = 0;
  bool italic = lf.lfItalic != 0;
  if (family.empty() || !matchFace(family, lf.lfWeight, italic, &file, &index, &matched, &mw, &ms)) {
    if (!matchFace(plat::defaultMonospaceFace(), lf.lfWeight, italic, &file, &index, &matched, &mw, &ms))
      return out;  // no face at all: metrics stay at their defaults, glyphs are not drawn
  }
  FT_Library lib = ftLibrary();
  if (lib) out->file = mapFontFile(file);
  const bool opened =
      lib && (out->file ? FT_New_Memory_Face(lib, static_cast<const FT_Byte *>(out->file->data),
                                             static_cast<FT_Long>(out->file->size), index, &out->face)
                        : FT_New_Face(lib, file.c_str(), index, &out->face)) == 0;
  if (!opened) {
    out->face = nullptr;
    out->file.reset();
    return out;
  }
  FT_Face face = out->face;
  out->family = matched;
  out->cairo = cairo_ft_font_face_create_for_ft_face(face, 0);
  static cairo_user_data_key_t key;
  auto *hold = new FtFaceHold{face, out->file};
  if (cairo_font_face_set_user_data(out->cairo, &key, hold, destroyFtFace) != CAIRO_STATUS_SUCCESS) {
    delete hold;  // the face is closed by the FontFace, which keeps the bytes too
    cairo_font_face_destroy(out->cairo);
    out->cairo = nullptr;
  }
  // Missing bold or italic faces are synthesised.
  bool wantBold = lf.lfWeight >= FW_SEMIBOLD;
  unsigned synth = 0;
  if (wantBold && mw < FC_WEIGHT_DEMIBOLD) synth |= CAIRO_FT_SYNTHESIZE_BOLD;
  if (italic && ms == FC_SLANT_ROMAN) synth |= CAIRO_FT_SYNTHESIZE_OBLIQUE;
  if (out->cairo && synth) cairo_ft_font_face_set_synthesize(out->cairo, synth);
  out->bold = wantBold;
  out->italic = italic;

  double upem = face->units_per_EM ? face->units_per_EM : 2048;
  double asc = face->ascender, desc = -static_cast<double>(face->descender);
  if (asc + desc <= 0) {
    asc = upem * 0.8;
    desc = upem * 0.2;
  }
  // A negative height is the character (em) height, a positive one the cell height.
  if (lf.lfHeight < 0)
    out->emY = -static_cast<double>(lf.lfHeight);
  else if (lf.lfHeight > 0)
    out->emY = lf.lfHeight * upem / (asc + desc);
  else
    out->emY = 16 * upem / (asc + desc);
  double avg = 0;
  if (auto *os2 = static_cast<TT_OS2 *>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->xAvgCharWidth > 0)
    avg = os2->xAvgCharWidth;
  out->fixedPitch = FT_IS_FIXED_WIDTH(face);
  if (out->fixedPitch || avg <= 0) avg = face->max_advance_width > 0 ? face->max_advance_width : upem / 2;
  out->emX = lf.lfWidth > 0 ? lf.lfWidth * upem / avg : out->emY;
  out->ascent = static_cast<int>(std::lround(asc * out->emY / upem));
  int height = lf.lfHeight > 0 ? lf.lfHeight : static_cast<int>(std::lround((asc + desc) * out->emY / upem));
  out->descent = std::max(0, height - out->ascent);
  out->internalLeading = std::max(0, height - static_cast<int>(std::lround(out->emY)));
  out->aveWidth = lf.lfWidth > 0 ? lf.lfWidth : static_cast<int>(std::lround(avg * out->emX / upem));
  out->maxWidth = static_cast<int>(std::lround(face->max_advance_width * out->emX / upem));
  if (out->aveWidth <= 0) out->aveWidth = 1;
  if (out->cairo) aheadList().push_back(AheadEntry{out, lf});
  return out;
}

FontFace &faceOf(DcObj &dc) {
  FontObj *f = dc.st.font ? dc.st.font : stockFont();
  return *f->face;
}

uint32_t codePoint(const std::u16string &s, size_t &i) {
  uint32_t c = s[i++];
  if (c >= 0xD800 && c < 0xDC00 && i < s.size() && s[i] >= 0xDC00 && s[i] < 0xE000)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

void cairoColour(cairo_t *cr, uint32_t pixel) {
  cairo_set_source_rgb(cr, ((pixel >> 16) & 0xFF) / 255.0, ((pixel >> 8) & 0xFF) / 255.0,
                       (pixel & 0xFF) / 255.0);
}
// The glyphs of a run (and its underline and strike-out) in colour fg, pen at (x, y).
void showGlyphs(cairo_t *cr, FontObj &font, FontFace &f, int x, int y, const std::u16string &text,
                const std::vector<int> &advances, int total, uint32_t fg) {
  if (!f.face || !f.cairo || text.empty()) return;
  {
    std::vector<cairo_glyph_t> glyphs;
    double pen = x;
    size_t ai = 0;
    for (size_t i = 0; i < text.size();) {
      uint32_t cp = codePoint(text, i);
      int adv = ai < advances.size() ? advances[ai] : 0;
      for (size_t k = ai + 1; k < i && k < advances.size(); ++k) adv += advances[k];
      ai = i;
      if (cp > 0x20) {
        FT_UInt gi = FT_Get_Char_Index(f.face, cp);
        glyphs.push_back(cairo_glyph_t{gi, pen, static_cast<double>(y + f.ascent)});
      }
      pen += adv;
    }
    cairo_set_font_face(cr, f.cairo);
    cairo_matrix_t m;
    fontCairoMatrix(font, &m);
    cairo_set_font_matrix(cr, &m);
    cairo_font_options_t *fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(
        fo, font.lf.lfQuality == NONANTIALIASED_QUALITY ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, fo);
    cairo_font_options_destroy(fo);
    cairoColour(cr, fg);
    cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    double thick = std::max(1.0, std::round(f.emY / 14.0));
    if (font.lf.lfUnderline) {
      cairo_rectangle(cr, x, y + f.ascent + 1, total, thick);
      cairo_fill(cr);
    }
    if (font.lf.lfStrikeOut) {
      cairo_rectangle(cr, x, y + f.ascent - std::round(f.emY * 0.3), total, thick);
      cairo_fill(cr);
    }
  }
}

// Draws with cairo on a block of w x h pixels (RGB24), whose top left pixel stands at (left, top)
// of the drawing's coordinates.
template <class Draw>
void drawOnBlock(std::vector<uint32_t> &pixels, int w, int h, int left, int top, Draw draw) {
  cairo_surface_t *target = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char *>(pixels.data()),
                                                                CAIRO_FORMAT_RGB24, w, h, w * 4);
  cairo_t *cr = cairo_create(target);
  cairo_translate(cr, -left, -top);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
}

// Draws the cell of one character (advance wide) on its background into a scratch block with
// room around it, as a run of that one character would be drawn; a glyph that leaves ink
// beside its cell, or above or below it, is marked so.
GlyphCell renderCell(FontObj &font, FontFace &f, const std::u16string &ch, int advance, uint32_t fg, uint32_t bg) {
  GlyphCell cell;
  const int cellHeight = f.ascent + f.descent;
  const int mx = static_cast<int>(std::ceil(f.emY)), my = cellHeight / 2 + 1;
  const int w = advance + 2 * mx, h = cellHeight + 2 * my;
  std::vector<uint32_t> scratch(static_cast<size_t>(w) * static_cast<size_t>(h), bg);
  std::vector<int> advances(ch.size(), 0);
  advances[0] = advance;
  drawOnBlock(scratch, w, h, 0, 0, [&](cairo_t *cr) { showGlyphs(cr, font, f, mx, my, ch, advances, advance, fg); });
  cell.pixels.resize(static_cast<size_t>(advance) * static_cast<size_t>(cellHeight));
  for (int yy = 0; yy < h; ++yy) {
    const uint32_t *row = &scratch[static_cast<size_t>(yy) * static_cast<size_t>(w)];
    const bool inRows = yy >= my && yy < my + cellHeight;
    for (int xx = 0; xx < w; ++xx) {
      const uint32_t v = row[xx] & 0xFFFFFF;
      const bool inColumns = xx >= mx && xx < mx + advance;
      if (inRows && inColumns)
        cell.pixels[static_cast<size_t>(yy - my) * static_cast<size_t>(advance) + static_cast<size_t>(xx - mx)] = v;
      else if (v != bg && inColumns)
        cell.spillsRows = true;
      else if (v != bg)
        cell.spills = true;
    }
  }
  if (cell.spills) cell.pixels.clear();
  return cell;
}

// Draws an opaque run on a colour pixmap from cached cells: the background rectangle, then each
// character's cell, all within `clip`. False (nothing drawn) when a character's glyph spills
// beside its cell, or above or below it while the clip reaches past the run's rows, or has no
// advance of its own; the run is then drawn directly.
bool drawCachedRun(FontObj &font, FontFace &f, Pixmap &pix, int x, int y, const RECT &background,
                   const RECT &clip, const std::u16string &text, const std::vector<int> &advances, uint32_t fg,
                   uint32_t bg) {
  if (!f.face || !f.cairo || pix.mono) return false;
  const int cellHeight = f.ascent + f.descent;
  const RECT area = intersect(clip, RECT{0, 0, pix.width, pix.height});
  // What a glyph draws above or below its cell is clipped away: the cells show all of it.
  const bool rowsClipped = area.top >= y && area.bottom <= y + cellHeight;
  const uint32_t style = (font.lf.lfUnderline ? 1u : 0u) | (font.lf.lfStrikeOut ? 2u : 0u) |
                         (font.lf.lfQuality == NONANTIALIASED_QUALITY ? 4u : 0u);
  struct Placed {
    const GlyphCell *cell;
    int x, advance;
  };
  // A full cache is emptied before the run, never during it: the run holds its cells.
  if (f.cells.size() + text.size() > FontFace::kMaxGlyphCells) f.cells.clear();
  // Reused from run to run (the text lock is held): no allocation per run.
  static std::vector<Placed> placed;
  placed.resize(std::max(placed.size(), text.size()));
  size_t n = 0;
  int pen = x;
  for (size_t i = 0, ai = 0; i < text.size();) {
    const size_t start = i;
    const uint32_t cp = codePoint(text, i);
    int adv = ai < advances.size() ? advances[ai] : 0;
    for (size_t k = ai + 1; k < i && k < advances.size(); ++k) adv += advances[k];
    ai = i;
    if (adv <= 0) return false;
    const GlyphKey key{cp, adv, fg, bg, style};
    auto it = f.cells.find(key);
    if (it == f.cells.end()) {
      it = f.cells.emplace(key, renderCell(font, f, text.substr(start, i - start), adv, fg, bg)).first;
      // The first cell of a face tells the colours and advance its text is mostly drawn in:
      // idle time makes the other printable ASCII cells of that kind before they are typed.
      if (!f.aheadCells && cp < 0x80) {
        f.aheadCells = true;
        f.aheadCell = GlyphKey{0x20, adv, fg, bg, style};
        aheadList().push_back(AheadEntry{font.face, font.lf});
      }
    }
    if (it->second.spills || (it->second.spillsRows && !rowsClipped)) return false;
    placed[n++] = Placed{&it->second, pen, adv};
    pen += adv;
  }
  const RECT fill = intersect(area, background);
  for (int yy = fill.top; yy < fill.bottom; ++yy) std::fill(pix.row(yy) + fill.left, pix.row(yy) + fill.right, bg);
  const int top = std::max(area.top, y), bottom = std::min(area.bottom, y + cellHeight);
  for (size_t k = 0; k < n; ++k) {
    const int left = std::max(area.left, placed[k].x), right = std::min(area.right, placed[k].x + placed[k].advance);
    if (left >= right) continue;
    const uint32_t *src = placed[k].cell->pixels.data();
    for (int yy = top; yy < bottom; ++yy)
      std::memcpy(pix.row(yy) + left,
                  src + static_cast<size_t>(yy - y) * static_cast<size_t>(placed[k].advance) + (left - placed[k].x),
                  static_cast<size_t>(right - left) * 4);
  }
  return true;
}
}  // namespace

cairo_font_face_t *cairoFace(FontObj &font) { return font.face ? font.face->cairo : nullptr; }
void fontCairoMatrix(FontObj &font, cairo_matrix_t *m) {
  cairo_matrix_init_scale(m, font.face ? font.face->emX : 16, font.face ? font.face->emY : 16);
}
int fontAscent(FontObj &font) { return font.face ? font.face->ascent : 13; }
int fontCellHeight(FontObj &font) { return font.face ? font.face->ascent + font.face->descent : 16; }
std::string fontFaceName(FontObj &font) { return font.face ? font.face->family : std::string(); }

std::vector<int> glyphAdvances(DcObj &dc, const std::u16string &text) {
  std::lock_guard<std::recursive_mutex> g(textLock());
  FontFace &f = faceOf(dc);
  std::vector<int> out;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    int a = f.advance(codePoint(text, i)) + dc.st.charExtra;
    out.push_back(a);
    for (size_t k = start + 1; k < i; ++k) out.push_back(0);  // low surrogate
  }
  return out;
}

// Draws a run straight onto a colour or monochrome pixmap, within `clip`: on a scratch block
// that holds the run's pixels with room around them, unclipped, as a cached cell is drawn, then
// the clip's part of it copied back. cairo given a clip (or a surface of the clip's pixels alone)
// drops glyph rows it takes to lie outside the font's ascent: at some sizes the top row of tall
// glyphs (the dot of an i, the serif of an l) went missing in runs that also held a glyph which
// leaves its cell, such as an underscore.
void drawDirectRun(FontObj &font, FontFace &f, Pixmap &pix, int x, int y, const RECT &clip, const RECT &background,
                   bool opaque, const std::u16string &text, const std::vector<int> &advances, int total,
                   uint32_t fg, uint32_t bg) {
  const RECT area = intersect(clip, RECT{0, 0, pix.width, pix.height});
  if (empty(area)) return;
  const int cellHeight = f.ascent + f.descent;
  const int mx = static_cast<int>(std::ceil(f.emY)), my = cellHeight / 2 + 1;
  // The scratch block: the run's cells with room for ink around them, and the clip.
  RECT box{x - mx, y - my, x + total + mx, y + cellHeight + my};
  UnionRect(&box, &box, &area);
  const int w = box.right - box.left, h = box.bottom - box.top;
  std::vector<uint32_t> scratch(static_cast<size_t>(w) * static_cast<size_t>(h), bg);
  // What lies under the run shows where it draws nothing (transparent text, no background).
  for (int yy = area.top; yy < area.bottom; ++yy)
    std::memcpy(&scratch[static_cast<size_t>(yy - box.top) * static_cast<size_t>(w) + (area.left - box.left)],
                pix.row(yy) + area.left, static_cast<size_t>(area.right - area.left) * 4);
  drawOnBlock(scratch, w, h, box.left, box.top, [&](cairo_t *cr) {
    if (opaque) {
      cairoColour(cr, bg);
      cairo_rectangle(cr, background.left, background.top, background.right - background.left,
                      background.bottom - background.top);
      cairo_fill(cr);
    }
    showGlyphs(cr, font, f, x, y, text, advances, total, fg);
  });
  // RGB24 leaves the top byte undefined; keep pixel words clean, and monochrome bitmaps two-toned.
  for (int yy = area.top; yy < area.bottom; ++yy) {
    const uint32_t *from = &scratch[static_cast<size_t>(yy - box.top) * static_cast<size_t>(w) + (area.left - box.left)];
    uint32_t *row = pix.row(yy);
    for (int xx = area.left; xx < area.right; ++xx) {
      const uint32_t v = from[xx - area.left] & 0xFFFFFF;
      row[xx] = pix.mono ? toMono(v) : v;
    }
  }
}

void drawTextRun(DcObj &dc, int x, int y, UINT options, const RECT *rect, const std::u16string &text,
                 const std::vector<int> &advances) {
  std::lock_guard<std::recursive_mutex> g(textLock());
  FontObj &font = dc.st.font ? *dc.st.font : *stockFont();
  FontFace &f = *font.face;
  x += dc.st.org.x;
  y += dc.st.org.y;
  int total = 0;
  for (size_t i = 0; i < advances.size(); ++i) total += advances[i];
  int cellHeight = f.ascent + f.descent;
  RECT r = rect ? toDevice(dc, *rect) : RECT{x, y, x + total, y + cellHeight};
  bool opaqueRect = (options & ETO_OPAQUE) && rect;
  bool opaqueCells = !opaqueRect && dc.st.bkMode == OPAQUE;

  if (plat::DrawRecorder *rec = dc.rec()) {
    DrawOp op;
    op.kind = DrawOp::Text;
    op.x = x;
    op.y = y;
    op.rect = r;
    op.colour = dc.st.text;
    op.background = dc.st.bk;
    op.opaque = opaqueRect || opaqueCells;
    op.clipped = (options & ETO_CLIPPED) != 0;
    op.text = text;
    op.advances = advances;
    op.face = f.family;
    op.fontHeight = cellHeight;
    op.fontWeight = font.lf.lfWeight;
    op.italic = font.lf.lfItalic != 0;
    rec->add(op);
  }

  cairo_t *cr = dc.pageCairo();
  Pixmap *pix = nullptr;
  if (!cr) {
    pix = dc.pixmap();
    if (!pix || pix->width <= 0 || pix->height <= 0) return;
  }
  RECT clip = dc.clipBox();
  if (options & ETO_CLIPPED && rect) clip = intersect(clip, r);
  // Only the run's own area (with room for glyph overhang) and the opaque rectangle are touched.
  int slack = static_cast<int>(std::ceil(f.emY));
  RECT box{x - slack, y - cellHeight / 2, x + total + slack, y + cellHeight + cellHeight / 2};
  if (opaqueRect) UnionRect(&box, &box, &r);
  clip = intersect(clip, box);
  if (pix) dc.damage(clip);

  uint32_t bk = pixelFromColour(dc.st.bk), fg = pixelFromColour(dc.st.text);
  const RECT cells{x, y, x + total, y + cellHeight};
  const RECT b = opaqueRect ? r : cells;
  // The cached cells hold the glyphs on their background: only where the background covers
  // every cell do they draw what the direct way draws.
  const bool backgroundCovers =
      b.left <= cells.left && b.top <= cells.top && b.right >= cells.right && b.bottom >= cells.bottom;
  if (pix && (opaqueRect || opaqueCells) && backgroundCovers && g_glyphCache.load(std::memory_order_relaxed) &&
      drawCachedRun(font, f, *pix, x, y, b, clip, text, advances, fg, bk))
    return;

  if (pix) {
    drawDirectRun(font, f, *pix, x, y, clip, b, opaqueRect || opaqueCells, text, advances, total, fg, bk);
    return;
  }
  cairo_save(cr);
  cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
  cairo_clip(cr);
  if (opaqueRect || opaqueCells) {
    cairoColour(cr, bk);
    cairo_rectangle(cr, b.left, b.top, b.right - b.left, b.bottom - b.top);
    cairo_fill(cr);
  }
  showGlyphs(cr, font, f, x, y, text, advances, total, fg);
  cairo_restore(cr);
}

}  // namespace plat::draw

namespace plat {
bool drawGlyphsAhead(int budgetUs) {
  using namespace plat::draw;
  std::lock_guard<std::recursive_mutex> g(textLock());
  std::vector<AheadEntry> &list = aheadList();
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(std::max(0, budgetUs));
  cairo_surface_t *scratch = nullptr;
  cairo_t *cr = nullptr;
  while (!list.empty()) {
    std::shared_ptr<FontFace> f = list.front().face.lock();
    if (!f || !f->face || !f->cairo || !g_glyphCache.load(std::memory_order_relaxed)) {
      list.erase(list.begin());
      continue;
    }
    FontObj font;
    font.lf = list.front().lf;
    font.face = f;
    if (f->aheadGlyph < 0x7F) {
      // The glyph as a run draws it, so that cairo keeps it for the run (and the cell) to come.
      if (!scratch) {
        scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8 * static_cast<int>(std::ceil(f->emY)) + 8,
                                             4 * static_cast<int>(std::ceil(f->emY)) + 8);
        cr = cairo_create(scratch);
      }
      const std::u16string ch(1, static_cast<char16_t>(f->aheadGlyph));
      showGlyphs(cr, font, *f, 4, 4, ch, std::vector<int>{f->aveWidth}, f->aveWidth, 0xFFFFFF);
      ++f->aheadGlyph;
    } else if (f->aheadCells && f->aheadCell.cp < 0x7F) {
      const GlyphKey key = f->aheadCell;
      if (f->cells.size() < FontFace::kMaxGlyphCells && f->cells.find(key) == f->cells.end())
        f->cells.emplace(key, renderCell(font, *f, std::u16string(1, static_cast<char16_t>(key.cp)), key.advance,
                                         key.fg, key.bg));
      ++f->aheadCell.cp;
    } else {
      list.erase(list.begin());
      continue;
    }
    if (std::chrono::steady_clock::now() >= end) break;
  }
  if (cr) cairo_destroy(cr);
  if (scratch) cairo_surface_destroy(scratch);
  return !list.empty();
}

const char *defaultMonospaceFace() { return "DejaVu Sans Mono"; }
void setGlyphCacheEnabled(bool on) { draw::g_glyphCache.store(on); }
bool glyphCacheEnabled() { return draw::g_glyphCache.load(); }
}  // namespace plat

HFONT CreateFontIndirectW(const LOGFONTW *lf) {
  if (!lf) return nullptr;
  auto *f = new FontObj;
  f->lf = *lf;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  f->face = openFace(f->lf);
  registerObject(f);
  return f;
}

HFONT CreateFontIndirectA(const LOGFONTA *lf) {
  if (!lf) return nullptr;
  LOGFONTW w{};
  std::memcpy(&w, lf, offsetof(LOGFONTA, lfFaceName));
  size_t n = strnlen(lf->lfFaceName, LF_FACESIZE - 1);
  // Face names are 8-bit text of the Latin-1 range.
  for (size_t i = 0; i < n; ++i) w.lfFaceName[i] = static_cast<unsigned char>(lf->lfFaceName[i]);
  return CreateFontIndirectW(&w);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count,
                 const INT *advances) {
  DcObj *dc = asDc(hdc);
  if (!dc || (count && !text)) return FALSE;
  std::u16string s(text ? text : u"", count);
  std::vector<int> adv;
  if (advances)
    adv.assign(advances, advances + count);
  else
    adv = glyphAdvances(*dc, s);
  if (!dc->pixmap() && !dc->pageCairo()) return dc->kind == DcKind::Printer ? FALSE : TRUE;
  drawTextRun(*dc, x, y, options, rect, s, adv);
  return TRUE;
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT count,
                 const INT *advances) {
  if (count && !text) return FALSE;
  std::u16string s;
  if (advances) {
    // Advances are given per byte (the cells of a terminal or host screen): one byte is one
    // character, taken as Latin-1, so that every advance stays with its cell.
    for (UINT i = 0; i < count; ++i) s.push_back(static_cast<unsigned char>(text[i]));
  } else {
    s = plat::windowTextToUtf16(std::string_view(text ? text : "", count));
  }
  return ExtTextOutW(hdc, x, y, options, rect, s.c_str(), static_cast<UINT>(s.size()), advances);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count) {
  if (count < 0) return FALSE;
  return ExtTextOutW(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  if (count < 0) return FALSE;
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

COLORREF SetTextColor(HDC hdc, COLORREF colour) {
  DcObj *dc = asDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->st.text;
  dc->st.text = colour & 0xFFFFFF;
  return old;
}
COLORREF GetTextColor(HDC hdc) {
  DcObj *dc = asDc(hdc);
  return dc ? dc->st.text : CLR_INVALID;
}
COLORREF SetBkColor(HDC hdc, COLORREF colour) {
  DcObj *dc = asDc(hdc);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->st.bk;
  dc->st.bk = colour & 0xFFFFFF;
  return old;
}
COLORREF GetBkColor(HDC hdc) {
  DcObj *dc = asDc(hdc);
  return dc ? dc->st.bk : CLR_INVALID;
}
int SetBkMode(HDC hdc, int mode) {
  DcObj *dc = asDc(hdc);
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = dc->st.bkMode;
  dc->st.bkMode = mode;
  return old;
}
int GetBkMode(HDC hdc) {
  DcObj *dc = asDc(hdc);
  return dc ? dc->st.bkMode : 0;
}
int SetTextCharacterExtra(HDC hdc, int extra) {
  DcObj *dc = asDc(hdc);
  if (!dc) return static_cast<int>(0x80000000);
  int old = dc->st.charExtra;
  dc->st.charExtra = extra;
  return old;
}

BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC *out) {
  DcObj *dc = asDc(hdc);
  if (!dc || !out || last < first || last - first > 0xFFFF) return FALSE;
  std::lock_guard<std::recursive_mutex> g(textLock());
  FontFace &f = faceOf(*dc);
  for (UINT c = first; c <= last; ++c) {
    ABC &abc = out[c - first];
    int adv = f.advance(c);
    abc = ABC{0, static_cast<UINT>(adv), 0};
    if (f.face) {
      f.setSize();
      if (FT_Load_Char(f.face, c, FT_LOAD_NO_HINTING) == 0) {
        int a = static_cast<int>(std::lround(f.face->glyph->metrics.horiBearingX / 64.0));
        int b = static_cast<int>(std::lround(f.face->glyph->metrics.width / 64.0));
        abc = ABC{a, static_cast<UINT>(std::max(0, b)), adv - a - b};
      }
    }
  }
  return TRUE;
}

BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, INT *out) {
  DcObj *dc = asDc(hdc);
  if (!dc || !out || last < first || last - first > 0xFFFF) return FALSE;
  std::lock_guard<std::recursive_mutex> g(textLock());
  FontFace &f = faceOf(*dc);
  for (UINT c = first; c <= last; ++c) out[c - first] = f.advance(c);
  return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size) {
  DcObj *dc = asDc(hdc);
  if (!dc || !size || count < 0 || (count && !text)) return FALSE;
  std::vector<int> adv = glyphAdvances(*dc, std::u16string(text ? text : u"", static_cast<size_t>(count)));
  int w = 0;
  for (int a : adv) w += a;
  FontObj &font = dc->st.font ? *dc->st.font : *stockFont();
  *size = SIZE{w, fontCellHeight(font)};
  return TRUE;
}
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size) {
  if (count < 0 || (count && !text)) return FALSE;
  const std::u16string s = plat::windowTextToUtf16(std::string_view(text ? text : "", static_cast<size_t>(count)));
  return GetTextExtentPoint32W(hdc, s.c_str(), static_cast<int>(s.size()), size);
}

int GetTextFaceW(HDC hdc, int count, LPWSTR face) {
  DcObj *dc = asDc(hdc);
  if (!dc) return 0;
  FontObj &font = dc->st.font ? *dc->st.font : *stockFont();
  std::u16string name = widen(fontFaceName(font).c_str());
  if (!face) return static_cast<int>(name.size()) + 1;
  if (count <= 0) return 0;
  size_t n = std::min(name.size(), static_cast<size_t>(count - 1));
  std::memcpy(face, name.data(), n * sizeof(WCHAR));
  face[n] = 0;
  return static_cast<int>(n);
}

BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW *tm) {
  DcObj *dc = asDc(hdc);
  if (!dc || !tm) return FALSE;
  FontObj &font = dc->st.font ? *dc->st.font : *stockFont();
  const FontFace &f = *font.face;
  *tm = TEXTMETRICW{};
  tm->tmAscent = f.ascent;
  tm->tmDescent = f.descent;
  tm->tmHeight = f.ascent + f.descent;
  tm->tmInternalLeading = f.internalLeading;
  tm->tmAveCharWidth = f.aveWidth;
  tm->tmMaxCharWidth = std::max(f.maxWidth, f.aveWidth);
  tm->tmWeight = font.lf.lfWeight ? font.lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 0x20;
  tm->tmLastChar = 0xFFFC;
  tm->tmDefaultChar = 0x1F;
  tm->tmBreakChar = 0x20;
  tm->tmItalic = font.lf.lfItalic;
  tm->tmUnderlined = font.lf.lfUnderline;
  tm->tmStruckOut = font.lf.lfStrikeOut;
  // Bit 0 set means a variable-pitch font; 0x6 is a scalable outline font.
  tm->tmPitchAndFamily = static_cast<BYTE>((f.fixedPitch ? 0 : 1) | 0x6 | (f.fixedPitch ? FF_MODERN : 0));
  tm->tmCharSet = font.lf.lfCharSet;
  return TRUE;
}

int AddFontResourceExA(LPCSTR path, DWORD, void *) {
  if (!path) return 0;
  std::lock_guard<std::recursive_mutex> g(textLock());
  FT_Library lib = ftLibrary();
  FT_Face face = nullptr;
  if (!lib || FT_New_Face(lib, path, -1, &face) != 0) return 0;
  int faces = static_cast<int>(face->num_faces);
  FT_Done_Face(face);
  if (!FcConfigAppFontAddFile(fcConfig(), reinterpret_cast<const FcChar8 *>(path))) return 0;
  return faces;
}
int AddFontResourceExW(LPCWSTR path, DWORD flags, void *reserved) {
  return path ? AddFontResourceExA(narrow(path).c_str(), flags, reserved) : 0;
}
BOOL RemoveFontResourceExW(LPCWSTR path, DWORD, void *) {
  // fontconfig cannot drop one application font; faces already created stay usable.
  return path ? TRUE : FALSE;
}
