// Fonts of the host screen window: the main, APL and fallback families, the shared font entries
// with their eight variants, making a font current (cell size, runs), and auto-scaling, which
// picks the largest font at which the host screen fits the window.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ite/internal.h"
#include "platform/ui/sysui.h"
#include "util/trace.h"

namespace ite {
using namespace detail;

namespace {

// Turns logical fonts into measured GDI fonts and points the screen's display runs at them. The
// public calls that change font or scaling go through createFonts, which settles the size,
// rebuilds the family fonts, finds or builds a shared entry and hands it to TN3270_ApplyFontEntry
// to switch cell sizes and runs. Entries are reference counted: a run that takes one adds a
// reference, and the last release deletes its fonts. selectedFont follows the handle meant for the
// window's context, so that it can be deselected before deletion.
constexpr const char *DEFAULT_MAIN_FACE = "Lucida Console";
constexpr const char *DEFAULT_APL_FACE = "APL385 Unicode";
constexpr const char *DEFAULT_FALLBACK_FACE = "DroidSansFallback";
constexpr BYTE TMPF_TRUETYPE_BIT = 0x04;

// A memory context for measuring fonts, with or without a window.
struct MeasureDc {
  HDC dc = CreateCompatibleDC(nullptr);
  ~MeasureDc() {
    if (dc) DeleteDC(dc);
  }
};

// In lfQuality terms mode 1 is ANTIALIASED_QUALITY, mode 2 CLEARTYPE_QUALITY, and other modes
// leave the default.
BYTE qualityOf(int mode) { return mode == 1 ? 4 : mode == 2 ? 5 : 0; }

// A longer name is cut to fit with its terminator, and null becomes an empty name.
void setFace(char (&dst)[LF_FACESIZE], const char *src) { std::snprintf(dst, LF_FACESIZE, "%s", src ? src : ""); }

// With trueTypeA the advance of a TrueType font is that of the letter 'a', the sum of its ABC
// widths: 1 + 8 + 1 gives 10. Otherwise it is the maximum character width. The line height
// includes external leading.
void measure(HDC dc, HFONT f, bool trueTypeA, int *advance, int *lineHeight, int *maxWidth = nullptr) {
  HGDIOBJ old = SelectObject(dc, f);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  *lineHeight = tm.tmHeight + tm.tmExternalLeading;
  if (maxWidth) *maxWidth = tm.tmMaxCharWidth;
  ABC abc{};
  if (trueTypeA && (tm.tmPitchAndFamily & TMPF_TRUETYPE_BIT) && GetCharABCWidthsW(dc, 'a', 'a', &abc))
    *advance = abc.abcA + static_cast<int>(abc.abcB) + abc.abcC;
  else
    *advance = tm.tmMaxCharWidth;
  // The old object goes back in because GDI does not delete a font that is still selected into a
  // context.
  SelectObject(dc, old);
}

// Variants can share a handle, since TN3270_CreateFontVariants reuses variant 0 or fixedFont when
// creation fails. Each distinct handle is therefore deleted once, and fixedFont, a stock object,
// is passed over.
void deleteEntryFonts(HostScreen *s, FontEntry &e) {
  for (int i = 0; i < 8; ++i) {
    HFONT f = e.variants[i].font;
    if (!f || f == s->fixedFont) continue;
    bool seen = false;
    for (int k = 0; k < i; ++k) seen |= e.variants[k].font == f;
    if (seen) continue;
    if (f == s->selectedFont) {
      // A font selected into the window's context is replaced by the system font first.
      if (s->dc) SelectObject(s->dc, GetStockObject(SYSTEM_FONT));
      s->selectedFont = nullptr;
    }
    DeleteObject(f);
  }
  // Handles are cleared only after the loop, which compares each one with those before it.
  for (FontVariant &v : e.variants) v.font = nullptr;
}

}  // namespace

void TN3270_AddFontRef(HostScreen *, FontEntry *e) {
  if (e) ++e->refs;
}

// Callers must not touch the entry after releasing their reference, as the last release erases it
// from the list. Runs hold plain pointers to entries, so the list must not move the remaining
// ones.
void TN3270_ReleaseFont(HostScreen *s, FontEntry *e) {
  if (!e || --e->refs > 0) return;
  for (auto it = s->fonts.begin(); it != s->fonts.end(); ++it)
    if (&*it == e) {
      deleteEntryFonts(s, *it);
      s->fonts.erase(it);
      return;
    }
}

namespace detail {
// Reference counts are ignored here, so font pointers still held by runs must not be followed
// afterwards. Clearing the three family handles lets the getters make APL and fallback fonts
// again.
void deleteAllFonts(HostScreen *s) {
  for (FontEntry &e : s->fonts) deleteEntryFonts(s, e);
  s->fonts.clear();
  for (HFONT *f : {&s->mainFont, &s->aplFont, &s->fallbackFont}) {
    if (*f) DeleteObject(*f);
    *f = nullptr;
  }
}
}  // namespace detail

void TN3270_InitFontSpec(LOGFONTA *spec, int height, int charset) {
  if (!spec) return;
  *spec = LOGFONTA{};
  spec->lfHeight = height;
  spec->lfCharSet = static_cast<BYTE>(charset);
  setFace(spec->lfFaceName, "lucon");
}

// Storing the name changes no font by itself. createFonts uses it when the logical font it
// receives has no face name, and then stores the name it used.
void TN3270_SetFontName(HostScreen *s, const char *face) {
  if (s) s->mainFace = face ? face : "";
}
void TN3270_SetAplFontName(HostScreen *s, const char *face) {
  if (s) s->aplFace = face ? face : "";
}
void TN3270_SetFallbackFontName(HostScreen *s, const char *face) {
  if (s) s->fallbackFace = face ? face : "";
}

// Bit 0 of the index means italic and bit 2 bold, so variant 5 is bold italic. Bit 1 stands for
// underline, for which the font stays the same: variants 2 and 0 are created from equal settings.
bool TN3270_CreateFontVariants(HostScreen *s, FontVariant variants[8], const LOGFONTA *given) {
  if (!s || !variants || !given) return false;
  LOGFONTA lf = *given;  // the caller's logical font is left as it was given
  // A positive lfHeight asks for cell height and a negative one for character height; -16 becomes
  // 16, so heights are requested as cell heights.
  lf.lfHeight = std::abs(static_cast<int>(lf.lfHeight));
  lf.lfQuality = qualityOf(s->fontQuality);
  lf.lfUnderline = 0;
  MeasureDc m;
  for (int i = 0; i < 8; ++i) {
    lf.lfWeight = i >= 4 ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = static_cast<BYTE>(i & 1);
    HFONT f = CreateFontIndirectA(&lf);
    if (!f) {
      MessageBeep(MB_OK);
      // Variant 0 falls back to a fixed system font and the later ones to variant 0, which is why
      // it has to be filled first.
      f = i == 0 ? (s->fixedFont ? s->fixedFont : static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT)))
                 : variants[0].font;
    }
    variants[i].font = f;
    measure(m.dc, f, true, &variants[i].advance, &variants[i].lineHeight);
  }
  return true;
}

// Without lf, a match on face and height is returned with the selection untouched; with lf, the
// width counts too and the matching variant becomes current. A newly built entry is added but not
// selected. No reference is taken for the caller, who must add one to keep the entry.
FontEntry *TN3270_FindFontEntry(HostScreen *s, const char *face, int height, int charset, const LOGFONTA *lf) {
  if (!s || !face) return nullptr;
  TraceLog(0x80, "newfont: [%s], height = %d\n", face, height);
  for (FontEntry &e : s->fonts) {
    if (std::strncmp(e.face, face, LF_FACESIZE) != 0 || e.height != height) continue;
    if (!lf) return &e;
    // A requested width of zero or less accepts an entry of any width.
    if (lf->lfWidth <= 0 || lf->lfWidth == e.width) {
      // Same order as the variants: bold and underlined gives 4 + 2 = 6. Only a weight of exactly
      // FW_BOLD counts as bold.
      int index = (lf->lfItalic ? 1 : 0) + 2 * (lf->lfUnderline ? 1 : 0) + 4 * (lf->lfWeight == FW_BOLD ? 1 : 0);
      s->selectedFont = e.variants[index].font;
      s->charWidth = std::max(1, e.variants[index].advance);
      s->lineHeight = std::max(1, e.variants[index].lineHeight);
      if (s->dc && s->selectedFont) SelectObject(s->dc, s->selectedFont);
      return &e;
    }
  }
  FontEntry entry;
  LOGFONTA use{};
  if (lf) {
    use = *lf;
  } else {
    use.lfHeight = height;
    use.lfWeight = FW_NORMAL;
    use.lfCharSet = static_cast<BYTE>(charset);
    use.lfQuality = qualityOf(s->fontQuality);
    setFace(use.lfFaceName, face);
  }
  if (!TN3270_CreateFontVariants(s, entry.variants, &use)) return nullptr;
  setFace(entry.face, face);
  entry.height = height;
  // The requested width is recorded, not the measured one, because later lookups compare requests.
  entry.width = lf ? lf->lfWidth : 0;
  s->fonts.push_back(entry);
  return &s->fonts.back();
}

// Runs once per screen: bit 0 of windowState is tested here and set at the end. Without buffer
// rows nothing is done, and the bit stays clear for a later call.
void TN3270_InitFonts(HostScreen *s) {
  if (!s || (s->windowState & 1) || s->bufferRows <= 0) return;
  s->region.count = 0;
  // Set before the first entry is built, since variant creation falls back to this font.
  s->fixedFont = static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
  TN3270_InitFontSpec(&s->mainLogFont, 10, 0);
  FontEntry *e = TN3270_FindFontEntry(s, "lucon", 10, 0, nullptr);
  if (!e) return;
  TN3270_ReleaseFont(s, s->templateRun.font);
  s->templateRun = DisplayRun{};
  s->templateRun.flags = RUN_FONT;
  s->templateRun.font = e;
  TN3270_AddFontRef(s, e);
  s->fontHeight = 10;
  setFace(s->currentFace, e->face);
  putRunAtColumn0(s, s->lastBufferRow, s->templateRun);
  s->backColour = s->scrollbackBack = GetSysColor(COLOR_WINDOW);
  s->textColour = s->scrollbackText = GetSysColor(COLOR_WINDOWTEXT);
  s->borderStyle = 103;
  // The lower bound of 1 keeps cell sizes usable as divisors even if a font measures zero.
  s->cellWidth = s->charWidth = std::max(1, e->variants[0].advance);
  s->cellHeight = s->lineHeight = std::max(1, e->variants[0].lineHeight);
  TN3270_ComputeDisplaySize(s);
  TN3270_RefreshDCColors(s);
  s->selectedFont = e->variants[0].font;
  std::fill(s->chars.begin(), s->chars.end(), uint16_t{0x20});
  s->cursorCol = s->cursorRow = 0;
  s->windowState |= 3;
}

void TN3270_ApplyFontEntry(HostScreen *s, FontEntry *e, uint32_t flagBits, int repaint) {
  if (!s || !e) return;
  TN3270_HideCaret(s);
  HDC dc = TN3270_GetDC(s);
  if (!dc) return;
  int cw = 1;
  // The cell takes the widest variant, so that bold or italic text has the same column grid as
  // plain text.
  for (const FontVariant &v : e->variants) cw = std::max(cw, v.advance);
  RECT cr = clientRect(s);
  if (s->cellHeight > 0 && mayDraw(s)) {
    // Uses the old cell height, so it has to come before the new sizes are set. With a client
    // height of 400 and 16-pixel cells it wipes 368 to 400.
    RECT status{0, cr.bottom - 2 * s->cellHeight, cr.right, cr.bottom};
    HBRUSH b = CreateSolidBrush(static_cast<COLORREF>(s->hostBack[0]));
    FillRect(dc, &status, b);
    DeleteObject(b);
    s->statusShown.valid = false;  // cleared: the next update draws the line again
  }
  s->cellWidth = cw;
  s->cellHeight = std::max(1, e->variants[0].lineHeight);
  // The new reference comes before the release: if the template already holds this entry with one
  // reference, the count goes 1, 2, 1 instead of reaching zero and deleting the fonts about to be
  // used.
  TN3270_AddFontRef(s, e);
  TN3270_ReleaseFont(s, s->templateRun.font);
  s->templateRun.column = 0;
  s->templateRun.flags = (flagBits & ~RUN_COLOUR) | RUN_FONT;
  s->templateRun.font = e;
  s->selectedFont = e->variants[0].font;
  s->charWidth = std::max(1, e->variants[0].advance);
  s->lineHeight = std::max(1, e->variants[0].lineHeight);
  SelectObject(dc, s->selectedFont);
  // Every font run of the old current face, or of this entry's face, takes the entry; runs of
  // other faces keep theirs.
  char oldFace[LF_FACESIZE];
  // currentFace still names the previous face here; createFonts updates it only after this call
  // returns.
  setFace(oldFace, s->currentFace);
  for (RowRuns &rr : s->runs)
    for (DisplayRun &r : rr) {
      if (!(r.flags & RUN_FONT) || !r.font || r.font == e) continue;
      if (std::strncmp(r.font->face, e->face, LF_FACESIZE) == 0 ||
          std::strncmp(r.font->face, oldFace, LF_FACESIZE) == 0) {
        // Moving the last run off an old entry deletes that entry, so the run is pointed at the
        // new one first.
        FontEntry *old = r.font;
        TN3270_AddFontRef(s, e);
        r.font = e;
        TN3270_ReleaseFont(s, old);
      }
    }
  int at = runIndexAt(s, s->lastBufferRow, 0);
  if (at < 0) putRunAtColumn0(s, s->lastBufferRow, s->templateRun);
  const CellRect &g = s->scrollRegion;
  // The region's bottom is exclusive: with bottom 24 the template goes to row 23. The guards skip
  // a region that starts at or past the last row or has no rows above its bottom.
  if (g.top < s->lastRow) putRunAtColumn0(s, g.top, s->templateRun);
  if (g.bottom > 0) putRunAtColumn0(s, g.bottom - 1, s->templateRun);
  TN3270_ComputeDisplaySize(s);
  if (s->window && IsZoomed(s->window)) {
    // A maximised window takes the size that holds the display's cells plus its frame.
    int w = (s->displayCols + 1) * s->cellWidth + 2 * GetSystemMetrics(SM_CXFRAME);
    // One extra cell is added each way before the frame: 80 columns of 10 pixels with a 4-pixel
    // frame ask for 81 * 10 + 8 = 818 pixels, then the screen size caps it.
    int h = (s->displayRows + 1) * s->cellHeight + 2 * GetSystemMetrics(SM_CYFRAME);
    w = std::min(w, GetSystemMetrics(SM_CXSCREEN));
    h = std::min(h, GetSystemMetrics(SM_CYSCREEN));
    RECT wr;
    if (GetWindowRect(s->window, &wr)) {
      POINT at{wr.left, wr.top};
      // MoveWindow places a child window in its parent's client coordinates, while GetWindowRect
      // answers screen coordinates.
      if (HWND parent = GetParent(s->window)) ScreenToClient(parent, &at);
      MoveWindow(s->window, at.x, at.y, w, h, FALSE);
    }
  }
  TN3270_UpdateScrollBars(s);
  if (repaint && mayDraw(s)) {
    RECT r;
    TN3270_GetClientRect(s, s->window, &r);
    s->paintingEnabled = 0;
    InvalidateRect(s->window, &r, FALSE);
    UpdateWindow(s->window);
  }
  TN3270_ReleaseDC(s);
  TN3270_ShowCaret(s);
}

// Starts at the space each cell may take and shrinks until the font fits it. A client area of 800
// x 600 with 80 columns and 24 rows allows 10 x 25; if the font requested at 25 measures 27 with
// its leading, 24 is tried next, and so on. Both results are at least 1.
void TN3270_FitFontSize(HostScreen *s, int width, int height, const char *face, int charset, int *widthOut,
                        int *heightOut) {
  if (!s) return;
  int rows = std::max(1, s->screenRows);
  int rowLimit = std::max(1, height / rows);
  int h = rowLimit;
  bool limited = s->fitColumns > 0;
  int colLimit = limited ? std::max(1, width / s->fitColumns) : 0;
  int w = limited ? colLimit : 1;
  LOGFONTA lf{};
  lf.lfCharSet = static_cast<BYTE>(charset);
  lf.lfQuality = qualityOf(s->fontQuality);
  setFace(lf.lfFaceName, face);
  MeasureDc m;
  // Each pass lowers the width or the height by one, so the search ends within their sum.
  for (int pass = 0; pass < 4096; ++pass) {
    lf.lfHeight = h;
    lf.lfWidth = w;
    lf.lfWeight = FW_BOLD;
    lf.lfItalic = 1;
    // Bold italic and plain are both measured, because either style can be the one that exceeds
    // the cell.
    HFONT bold = CreateFontIndirectA(&lf);
    lf.lfWeight = FW_NORMAL;
    lf.lfItalic = 0;
    HFONT plain = CreateFontIndirectA(&lf);
    int a1 = 0, h1 = 0, m1 = 0, a2 = 0, h2 = 0, m2 = 0;
    // A font that could not be created keeps zero measurements and so does not force a smaller
    // size.
    if (bold) measure(m.dc, bold, false, &a1, &h1, &m1);
    if (plain) measure(m.dc, plain, false, &a2, &h2, &m2);
    if (bold) DeleteObject(bold);
    if (plain) DeleteObject(plain);
    bool reducedWidth = false;
    // Width and height can both shrink in one pass; the search stops on a pass that lowers
    // neither.
    if (limited && w >= 2 && (m1 > colLimit || m2 > colLimit)) {
      --w;
      reducedWidth = true;
    }
    if (h >= 2 && (h1 > rowLimit || h2 > rowLimit))
      --h;
    else if (!reducedWidth)
      break;
  }
  if (widthOut) *widthOut = w;
  if (heightOut) *heightOut = h;
}

// Face names written as one word ("DroidSansFallback") are installed under their spaced family
// name ("Droid Sans Fallback"); a name that is not installed is tried in that form too.
static std::string spacedFace(const std::string &face) {
  std::string out;
  for (size_t i = 0; i < face.size(); ++i) {
    // A space goes only between a lower-case letter and a following capital, so "APL385 Unicode"
    // comes back unchanged.
    if (i > 0 && std::isupper(static_cast<unsigned char>(face[i])) &&
        std::islower(static_cast<unsigned char>(face[i - 1])))
      out += ' ';
    out += face[i];
  }
  return out;
}

// Windows creates a font even when the face is not installed and substitutes another on selection.
// Asking the context for the face it really uses is what exposes the substitution; letter case is
// ignored.
static bool faceInUse(HFONT f, const char *want) {
  MeasureDc m;
  HGDIOBJ old = SelectObject(m.dc, f);
  WCHAR got[LF_FACESIZE] = {};
  GetTextFaceW(m.dc, LF_FACESIZE, got);
  SelectObject(m.dc, old);
  std::string a;
  for (int i = 0; i < LF_FACESIZE && got[i]; ++i) a += static_cast<char>(std::tolower(got[i] & 0x7F));
  std::string b;
  for (const char *p = want; *p; ++p) b += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return a == b;
}

// Fills an empty face with the default and writes name, height and quality back into lf, so
// callers that need their logical font unchanged pass a copy. The caller owns the returned handle.
static HFONT makeFont(HostScreen *s, LOGFONTA &lf, std::string &face, const char *def) {
  if (face.empty()) face = def;
  setFace(lf.lfFaceName, face.c_str());
  lf.lfHeight = std::abs(static_cast<int>(lf.lfHeight));
  lf.lfQuality = qualityOf(s->fontQuality);
  HFONT f = CreateFontIndirectA(&lf);
  std::string spaced = spacedFace(face);
  if (f && spaced != face && !faceInUse(f, face.c_str())) {
    LOGFONTA alt = lf;
    setFace(alt.lfFaceName, spaced.c_str());
    if (HFONT g = CreateFontIndirectA(&alt)) {
      // The spaced form is kept only if Windows really supplies it; otherwise the first font
      // stays, substitute or not. Whichever font loses is deleted here.
      if (faceInUse(g, spaced.c_str())) {
        DeleteObject(f);
        return g;
      }
      DeleteObject(g);
    }
  }
  return f;
}

// Made on first use after createFonts has dropped the old one. While aplLogFont has no height, or
// creation fails, the selected font serves instead. The handle stays with the screen and callers
// must not delete it.
HFONT TN3270_GetAplFont(HostScreen *s) {
  if (!s) return nullptr;
  if (!s->aplFont && s->aplLogFont.lfHeight) s->aplFont = makeFont(s, s->aplLogFont, s->aplFace, DEFAULT_APL_FACE);
  return s->aplFont ? s->aplFont : s->selectedFont;
}

// createFonts normally makes this font at once; creation here covers a handle that is null, as
// after deleteAllFonts.
HFONT TN3270_GetFallbackFont(HostScreen *s) {
  if (!s) return nullptr;
  if (!s->fallbackFont && s->fallbackLogFont.lfHeight)
    s->fallbackFont = makeFont(s, s->fallbackLogFont, s->fallbackFace, DEFAULT_FALLBACK_FACE);
  return s->fallbackFont ? s->fallbackFont : s->selectedFont;
}

// 1 made, 0 unchanged, -1 failed; the public call answers 1 or 0.
static int createFonts(HostScreen *s, LOGFONTA *lf, int charset, int repaint, int autoScale, int fitColumns) {
  if (!s || !lf) return -1;
  int oldAuto = s->autoScale, oldFit = s->fitColumns;
  s->autoScale = autoScale;
  // Zero or a negative count keeps the earlier setting.
  s->fitColumns = fitColumns > 0 ? std::min(fitColumns, BUFFER_COLUMNS) : s->fitColumns;
  // Undoes only the two scaling settings; other changes made before a failure remain.
  auto restore = [&](int r) {
    s->autoScale = oldAuto;
    s->fitColumns = oldFit;
    return r;
  };
  // The face must be known before fitting, because the fit measures that very font.
  if (!lf->lfFaceName[0]) setFace(lf->lfFaceName, (s->mainFace.empty() ? DEFAULT_MAIN_FACE : s->mainFace.c_str()));
  if (autoScale) {
    RECT r;
    if (!TN3270_GetClientRect(s, s->window, &r)) return restore(-1);
    int w = 0, h = 0;
    TN3270_FitFontSize(s, r.right - r.left, r.bottom - r.top, lf->lfFaceName, lf->lfCharSet, &w, &h);
    // Leaves before any font is deleted, so an unchanged size costs no rebuild.
    if (w == lf->lfWidth && h == lf->lfHeight) return restore(0);
    lf->lfWidth = w;
    lf->lfHeight = h;
  }
  s->aplLogFont = *lf;
  if (s->aplFace.empty()) s->aplFace = DEFAULT_APL_FACE;
  setFace(s->aplLogFont.lfFaceName, s->aplFace.c_str());
  // 1 is DEFAULT_CHARSET, which keeps a specific character set from steering Windows away from the
  // named face.
  s->aplLogFont.lfCharSet = 1;
  if (s->aplFont) DeleteObject(s->aplFont);
  s->aplFont = nullptr;
  if (autoScale) {
    RECT r;
    TN3270_GetClientRect(s, s->window, &r);
    int w = 0, h = 0;
    // The APL face is fitted on its own, since its metrics can differ from the main face at equal
    // size; the fallback font takes the main size.
    TN3270_FitFontSize(s, r.right - r.left, r.bottom - r.top, s->aplFace.c_str(), 1, &w, &h);
    s->aplLogFont.lfWidth = w;
    s->aplLogFont.lfHeight = h;
  }
  s->fallbackLogFont = *lf;
  if (s->fallbackFace.empty()) s->fallbackFace = DEFAULT_FALLBACK_FACE;
  setFace(s->fallbackLogFont.lfFaceName, s->fallbackFace.c_str());
  s->fallbackLogFont.lfCharSet = 1;
  if (s->fallbackFont) DeleteObject(s->fallbackFont);
  s->fallbackFont = makeFont(s, s->fallbackLogFont, s->fallbackFace, DEFAULT_FALLBACK_FACE);
  s->mainFace = lf->lfFaceName;
  lf->lfCharSet = 1;
  if (s->mainFont) DeleteObject(s->mainFont);
  // makeFont writes into its argument, and lf is still needed unaltered for the entry lookup.
  LOGFONTA mainLf = *lf;
  s->mainFont = makeFont(s, mainLf, s->mainFace, DEFAULT_MAIN_FACE);
  FontEntry *e = TN3270_FindFontEntry(s, lf->lfFaceName, lf->lfHeight, charset, lf);
  if (!e) return restore(-1);
  s->fontHeight = lf->lfHeight;
  // Repaint is off here; the one repaint follows below, once mainLogFont and currentFace are up to
  // date.
  TN3270_ApplyFontEntry(s, e, static_cast<uint32_t>(charset), 0);
  s->mainLogFont = *lf;
  setFace(s->currentFace, s->mainLogFont.lfFaceName);
  if (repaint && mayDraw(s)) {
    RECT r;
    TN3270_GetClientRect(s, s->window, &r);
    s->paintingEnabled = 0;
    InvalidateRect(s->window, &r, TRUE);
    UpdateWindow(s->window);
  }
  return 1;
}

// Answers 0 both when the fitted size is unchanged and on failure. lf may come back altered: face
// name filled in, character set 1, and the fitted size under auto-scaling.
int TN3270_CreateFonts(HostScreen *s, LOGFONTA *lf, int charset, int repaint, int autoScale, int fitColumns) {
  return createFonts(s, lf, charset, repaint, autoScale, fitColumns) > 0 ? 1 : 0;
}

int TN3270_SetAutoScale(HostScreen *s, int repaint, int on, int fitColumns) {
  if (!s) return 0;
  // Asking for the state already in force succeeds without refitting, even with another
  // fitColumns. Switching off keeps the current font.
  if ((on != 0) == (s->autoScale != 0)) return 1;
  s->autoScale = on;
  if (!on) return 1;
  LOGFONTA lf = s->mainLogFont;
  int r = createFonts(s, &lf, lf.lfCharSet, repaint, 1, fitColumns > 0 ? fitColumns : s->fitColumns);
  // An unchanged size (0) counts as success. autoScale was set before the call, so the value
  // createFonts restores in that case is already the new one.
  if (r < 0) return 0;
  if (mayDraw(s)) {
    InvalidateRect(s->window, nullptr, TRUE);
    UpdateWindow(s->window);
  }
  return 1;
}

int TN3270_ApplyFontSettings(HostScreen *s, const LOGFONTA *given, int charset, int repaint, int autoScale,
                             int fitColumns) {
  if (!s || !given) return 0;
  LOGFONTA f = *given;
  f.lfQuality = qualityOf(s->fontQuality);
  LOGFONTA savedMain = s->mainLogFont;
  char savedFace[LF_FACESIZE];
  setFace(savedFace, s->currentFace);
  // The runs of the old main face move to the new entry when it is made current.
  if (savedMain.lfFaceName[0]) setFace(s->currentFace, savedMain.lfFaceName);
  s->mainLogFont = f;
  // Fitted sizes are at least 1, so -1 cannot equal them and createFonts does not stop at its
  // unchanged test.
  if (autoScale) s->mainLogFont.lfHeight = s->mainLogFont.lfWidth = -1;
  // createFonts works directly on mainLogFont and may alter it before failing, hence the saved
  // copy put back below.
  int r = createFonts(s, &s->mainLogFont, charset, repaint, autoScale, fitColumns);
  if (r <= 0) {
    s->mainLogFont = savedMain;
    setFace(s->currentFace, savedFace);
    return 0;
  }
  return 1;
}

HFONT TN3270_GetCellFont(HostScreen *s, int row, int column) {
  if (!s) return nullptr;
  const DisplayRun *r = TN3270_FindRun(s, row, column);
  if (!r || !r->font) return nullptr;
  int a = s->attrs[s->cellIndex(row, column)];
  // Rearranges the cell's attribute bits into variant order: bit 2 selects italic, bit 0
  // underline, bit 1 bold. A value of 6 gives 1 + 0 + 4 = 5, bold italic. The handle belongs to
  // the entry and lasts only as long as it does.
  int index = ((a >> 2) & 1) + 2 * (a & 1) + 4 * ((a >> 1) & 1);
  return r->font->variants[index].font;
}

}  // namespace ite
