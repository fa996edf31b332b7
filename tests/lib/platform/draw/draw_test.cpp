// Device contexts over pixel surfaces: blits and raster operations, text runs, fonts, scrolling,
// recording, PNG output and printing to PDF.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/command_output.h"
#include "platform/draw/gdi.h"
#include "platform/draw/print.h"
#include "platform/draw/surface.h"
#include "platform/draw/wintext.h"

namespace {

struct MemDc {
  HDC dc;
  HBITMAP bmp;
  HGDIOBJ old;
  MemDc(int w, int h, bool mono = false) {
    dc = CreateCompatibleDC(nullptr);
    bmp = mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateBitmap(w, h, 1, 32, nullptr);
    old = SelectObject(dc, bmp);
  }
  ~MemDc() {
    SelectObject(dc, old);
    DeleteObject(bmp);
    DeleteDC(dc);
  }
};

// A surface whose drawing is recorded as text runs, with a DC on it.
struct RecordedDc {
  plat::Surface surface;
  plat::DrawRecorder rec;
  HDC dc;
  RecordedDc(int w, int h) : surface(w, h) {
    surface.setRecorder(&rec);
    dc = plat::surfaceDC(surface);
  }
  ~RecordedDc() { DeleteDC(dc); }
  RecordedDc(const RecordedDc &) = delete;
  RecordedDc &operator=(const RecordedDc &) = delete;
};

void fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  HBRUSH br = CreateSolidBrush(c);
  RECT rc{l, t, r, b};
  FillRect(dc, &rc, br);
  DeleteObject(br);
}

std::filesystem::path tempDir(const char *name) {
  auto d = std::filesystem::temp_directory_path() /
           (std::string("zeldraw-") + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

TEST(DrawRaster, RasterOperationsCombinePatternSourceAndDestination) {
  MemDc src(4, 1), dst(4, 1);
  const COLORREF s = RGB(0xF0, 0x0F, 0x55), d = RGB(0x3C, 0xC3, 0xAA);
  struct Case {
    DWORD rop;
    COLORREF expect;
  } cases[] = {
      {SRCCOPY, s},
      {SRCAND, s & d},
      {SRCPAINT, s | d},
      {SRCINVERT, s ^ d},
      {NOTSRCCOPY, ~s & 0xFFFFFF},
      {DSTINVERT, ~d & 0xFFFFFF},
      {BLACKNESS, 0},
      {WHITENESS, 0xFFFFFF},
      {PATCOPY, RGB(1, 2, 3)},
      {PATINVERT, RGB(1, 2, 3) ^ d},
      // 0xB8: where the source is set keep the destination, else take the pattern.
      {0x00B8074A, (s & d) | (~s & RGB(1, 2, 3) & 0xFFFFFF)},
  };
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  for (const Case &c : cases) {
    fill(src.dc, 0, 0, 4, 1, s);
    fill(dst.dc, 0, 0, 4, 1, d);
    HGDIOBJ old = SelectObject(dst.dc, brush);
    ASSERT_TRUE(BitBlt(dst.dc, 1, 0, 2, 1, src.dc, 0, 0, c.rop));
    SelectObject(dst.dc, old);
    EXPECT_EQ(GetPixel(dst.dc, 1, 0), c.expect) << std::hex << c.rop;
    EXPECT_EQ(GetPixel(dst.dc, 0, 0), d) << "outside the blit";
    EXPECT_EQ(GetPixel(dst.dc, 3, 0), d) << "outside the blit";
  }
  DeleteObject(brush);
}

TEST(DrawRaster, MonochromeBlitsMapThroughTextAndBackgroundColours) {
  MemDc colour(3, 1), mono(3, 1, true);
  fill(colour.dc, 0, 0, 3, 1, RGB(9, 9, 9));
  SetPixel(colour.dc, 1, 0, RGB(255, 0, 255));
  // Colour to mono: pixels of the source background colour become white.
  SetBkColor(colour.dc, RGB(255, 0, 255));
  BitBlt(mono.dc, 0, 0, 3, 1, colour.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(mono.dc, 0, 0), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(mono.dc, 1, 0), RGB(255, 255, 255));
  // Mono to colour: 0 bits take the text colour, 1 bits the background colour.
  SetTextColor(colour.dc, RGB(10, 20, 30));
  SetBkColor(colour.dc, RGB(200, 100, 50));
  BitBlt(colour.dc, 0, 0, 3, 1, mono.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(GetPixel(colour.dc, 0, 0), RGB(10, 20, 30));
  EXPECT_EQ(GetPixel(colour.dc, 1, 0), RGB(200, 100, 50));
}

TEST(DrawRaster, LinesClipsAndOriginsPlacePixelsWhereAsked) {
  MemDc m(8, 4);
  fill(m.dc, 0, 0, 8, 4, RGB(0, 0, 0));
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HGDIOBJ old = SelectObject(m.dc, pen);
  MoveToEx(m.dc, 0, 0, nullptr);
  LineTo(m.dc, 4, 0);
  EXPECT_EQ(GetPixel(m.dc, 3, 0), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(m.dc, 4, 0), RGB(0, 0, 0)) << "the end point is not drawn";
  SelectObject(m.dc, old);
  DeleteObject(pen);
  // Fills are clipped, and logical coordinates move with the viewport origin.
  SetViewportOrgEx(m.dc, 2, 1, nullptr);
  IntersectClipRect(m.dc, 0, 0, 2, 2);
  fill(m.dc, -5, -5, 10, 10, RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(m.dc, 0, 0), RGB(0, 0, 255));  // device (2, 1)
  EXPECT_EQ(GetPixel(m.dc, 1, 1), RGB(0, 0, 255));  // device (3, 2)
  EXPECT_EQ(GetPixel(m.dc, 2, 0), RGB(0, 0, 0));    // outside the clip
  RECT box{};
  EXPECT_EQ(GetClipBox(m.dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.right, 2);
}

TEST(DrawRaster, StaleAndForeignHandlesAreRefused) {
  HBRUSH b = CreateSolidBrush(0);
  ASSERT_TRUE(DeleteObject(b));
  EXPECT_FALSE(DeleteObject(b));
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(PatBlt(dc, 0, 0, 1, 1, BLACKNESS));
  EXPECT_EQ(CreateBitmap(100000, 100000, 1, 32, nullptr), nullptr);
  EXPECT_EQ(CreateBitmap(-1, 5, 1, 32, nullptr), nullptr);
}

TEST(DrawSurface, ScrollMovesPixelsAndInvalidatesTheUncoveredRows) {
  plat::Surface s(10, 10);
  HDC dc = plat::surfaceDC(s);
  fill(dc, 0, 0, 10, 10, RGB(0, 0, 0));
  fill(dc, 0, 5, 10, 6, RGB(255, 0, 0));
  s.validate(nullptr);
  RECT unc{};
  s.scroll(0, -2, nullptr, nullptr, true, &unc);
  EXPECT_EQ(GetPixel(dc, 3, 3), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 5), RGB(0, 0, 0));
  EXPECT_EQ(unc.top, 8);
  EXPECT_EQ(unc.bottom, 10);
  RECT upd{};
  ASSERT_TRUE(s.updateRect(&upd));
  EXPECT_EQ(upd.top, 8);
  DeleteDC(dc);
}

// The pixels move in place: every direction, with a band and a clip, against the same move done
// from a copy of the pixels.
TEST(DrawSurface, ScrollInPlaceMatchesAMoveFromACopyInEveryDirection) {
  struct Case {
    int dx, dy;
    RECT band, clip;
  };
  const Case cases[] = {
      {0, -3, {0, 0, 16, 12}, {0, 0, 16, 12}},  {0, 3, {0, 0, 16, 12}, {0, 0, 16, 12}},
      {-2, 0, {0, 0, 16, 12}, {0, 0, 16, 12}},  {5, 0, {0, 0, 16, 12}, {0, 0, 16, 12}},
      {0, -1, {2, 3, 12, 10}, {2, 3, 12, 10}},  {0, 2, {2, 3, 12, 10}, {2, 3, 12, 10}},
      {3, -2, {1, 1, 15, 11}, {0, 2, 16, 9}},   {-4, 4, {0, 0, 16, 12}, {2, 0, 14, 12}},
      {0, -20, {0, 0, 16, 12}, {0, 0, 16, 12}},
  };
  for (const Case &c : cases) {
    plat::Surface s(16, 12);
    HDC dc = plat::surfaceDC(s);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) SetPixel(dc, x, y, RGB(x * 10, y * 20, (x + y) & 0xFF));
    const plat::Pixmap before = *s.pixmap();
    s.scroll(c.dx, c.dy, &c.band, &c.clip, false, nullptr);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 16; ++x) {
        const int sx = x - c.dx, sy = y - c.dy;
        const bool inClip = x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom;
        const bool fromBand = sx >= c.band.left && sx < c.band.right && sy >= c.band.top && sy < c.band.bottom;
        const uint32_t want = inClip && fromBand ? before.at(sx, sy) : before.at(x, y);
        ASSERT_EQ(s.pixmap()->at(x, y), want) << "dx " << c.dx << " dy " << c.dy << " at " << x << "," << y;
      }
    DeleteDC(dc);
  }
}

TEST(DrawText, RecordedRunKeepsCellAdvancesColoursAndFont) {
  RecordedDc r(200, 40);
  plat::DrawRecorder &rec = r.rec;
  HDC dc = r.dc;
  LOGFONTW lf{};
  lf.lfHeight = 20;
  lf.lfWidth = 10;
  lf.lfWeight = FW_BOLD;
  HFONT f = CreateFontIndirectW(&lf);
  HGDIOBJ old = SelectObject(dc, f);
  SetTextColor(dc, RGB(255, 255, 0));
  SetBkColor(dc, RGB(0, 0, 128));
  const INT adv[3] = {10, 10, 20};
  RECT rc{10, 5, 50, 25};
  ASSERT_TRUE(ExtTextOutW(dc, 10, 5, ETO_OPAQUE | ETO_CLIPPED, &rc, u"Ab\u4e2d", 3, adv));
  auto runs = rec.textRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, u"Ab\u4e2d");
  EXPECT_EQ(runs[0].advances, std::vector<int>({10, 10, 20}));
  EXPECT_EQ(runs[0].x, 10);
  EXPECT_EQ(runs[0].colour, RGB(255, 255, 0));
  EXPECT_EQ(runs[0].background, RGB(0, 0, 128));
  EXPECT_TRUE(runs[0].opaque);
  EXPECT_EQ(runs[0].face, plat::defaultMonospaceFace());
  EXPECT_EQ(runs[0].fontHeight, 20);
  EXPECT_EQ(runs[0].fontWeight, FW_BOLD);
  // The opaque rectangle is filled with the background, and nothing is drawn outside it.
  EXPECT_EQ(GetPixel(dc, 49, 24), RGB(0, 0, 128));
  EXPECT_EQ(GetPixel(dc, 50, 10), RGB(255, 255, 255));
  // Some pixels of the glyphs carry the text colour.
  int yellow = 0;
  for (int y = 5; y < 25; ++y)
    for (int x = 10; x < 20; ++x) yellow += GetPixel(dc, x, y) == RGB(255, 255, 0);
  EXPECT_GT(yellow, 5);
  SelectObject(dc, old);
  DeleteObject(f);
}

// The 8-bit text calls read UTF-8 (what resources give) where it is well formed and Latin-1
// (what scripts and hosts give) otherwise; counts are bytes, and nothing past them is read.
TEST(DrawText, EightBitTextIsUtf8WhereWellFormedAndLatin1Otherwise) {
  struct Case {
    const char *bytes;
    UINT count;
    std::u16string chars;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", 5, u"caf\u00E9"},                         // UTF-8
      {"caf\xE9", 4, u"caf\u00E9"},                              // Latin-1
      {"Gr\xC3\xBC\xC3\x9F" "e", 7, u"Gr\u00FC\u00DFe"},
      {"\xE2\x82\xAC 5", 5, u"\u20AC 5"},                        // three bytes
      {"\xF0\x9F\x8D\xBA", 4, u"\U0001F37A"},                   // four bytes: a surrogate pair
      {"caf\xC3", 4, u"caf\u00C3"},                              // cut at the end of the text
      {"caf\xC3\xA9", 4, u"caf\u00C3"},                         // cut by the count: the next byte is not read
      {"x\xE2\x82", 3, u"x\u00E2\u0082"},
      {"\xC3(", 2, u"\u00C3("},                                  // not followed by a continuation
      {"\xC0\xAF", 2, u"\u00C0\u00AF"},                          // over-long form
      {"\xED\xA0\x80", 3, u"\u00ED\u00A0\u0080"},                // a surrogate
      {"\xF4\x90\x80\x80", 4, u"\u00F4\u0090\u0080\u0080"},      // past U+10FFFF
      {"\xA9\xC3\xA9\xE9", 4, u"\u00A9\u00E9\u00E9"},             // Latin-1 and UTF-8 side by side
  };
  RecordedDc r(400, 40);
  plat::DrawRecorder &rec = r.rec;
  HDC dc = r.dc;
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes, c.count)));
    rec.clear();
    ASSERT_TRUE(ExtTextOutA(dc, 0, 0, 0, nullptr, c.bytes, c.count, nullptr));
    ASSERT_TRUE(TextOutA(dc, 0, 20, c.bytes, static_cast<int>(c.count)));
    auto runs = rec.textRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].text, c.chars);
    EXPECT_EQ(runs[1].text, c.chars);
    SIZE narrow{}, wide{};
    ASSERT_TRUE(GetTextExtentPoint32A(dc, c.bytes, static_cast<int>(c.count), &narrow));
    ASSERT_TRUE(GetTextExtentPoint32W(dc, c.chars.c_str(), static_cast<int>(c.chars.size()), &wide));
    EXPECT_EQ(narrow.cx, wide.cx);
    EXPECT_EQ(narrow.cy, wide.cy);
  }
}

// Runs with an advance for every byte are cells (the terminal's and host screens'): one byte is
// one character, whatever the bytes would read as in UTF-8.
// Case folding beyond ASCII (capital and small letter of each pair, across the scripts the
// folding covers) and characters without case, then whole texts compared by their characters.
TEST(DrawText, EightBitTextComparesWithoutRegardToCaseByCharacters) {
  const std::pair<char32_t, char32_t> pairs[] = {
      {U'A', U'a'},         {0x00C4, 0x00E4}, {0x00DE, 0x00FE}, {0x0100, 0x0101}, {0x0139, 0x013A},
      {0x0178, 0x00FF},     {0x017D, 0x017E}, {0x0391, 0x03B1}, {0x03A3, 0x03C3}, {0x03C2, 0x03C3},
      {0x0386, 0x03AC},     {0x0401, 0x0451}, {0x0416, 0x0436}, {0x0462, 0x0463}, {0x0531, 0x0561},
      {0x1E9E, 0x00DF},     {0x1EA0, 0x1EA1}, {0xFF21, 0xFF41}};
  for (auto [capital, small] : pairs) {
    EXPECT_EQ(plat::windowTextFoldCase(capital), small) << std::hex << static_cast<unsigned>(capital);
    EXPECT_EQ(plat::windowTextFoldCase(small), small) << std::hex << static_cast<unsigned>(small);
  }
  for (char32_t none : {U'1', U'_', char32_t{0x00D7}, char32_t{0x00DF}, char32_t{0x20AC}, char32_t{0x4E2D}})
    EXPECT_EQ(plat::windowTextFoldCase(none), none) << std::hex << static_cast<unsigned>(none);
  const struct {
    const char *a, *b;
    int sign;
    bool prefix;  // b is the first characters of a
  } texts[] = {
      {"\xC3\x9C" "ber", "\xC3\xBC" "BER", 0, true},   // UTF-8 in both
      {"\xDC" "ber", "\xC3\xBC" "ber", 0, true},       // Latin-1 against UTF-8
      {"\xCE\xA3\xCE\xB9", "\xCF\x83\xCE\x99", 0, true},  // Greek
      {"Zebra", "\xC3\x84rger", -1, false},             // z before U+00E4
      {"ABCD", "abc", 1, true},
      {"\xE2\x82\xAC", "\xE2\x82", 1, false},           // a cut sequence is its bytes, not the start of U+20AC
  };
  for (const auto &t : texts) {
    const int r = plat::windowTextCompareNoCase(t.a, t.b);
    EXPECT_EQ((r > 0) - (r < 0), t.sign) << t.a << " / " << t.b;
    EXPECT_EQ(plat::windowTextStartsWithNoCase(t.a, t.b), t.prefix) << t.a << " / " << t.b;
  }
  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xE9";
  const size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 7, 7};
  for (size_t at = 0; at < std::size(starts); ++at) EXPECT_EQ(plat::windowTextCharStart(mixed, at), starts[at]) << at;
}

TEST(DrawText, EightBitRunsWithAdvancesKeepOneCharacterPerByte) {
  RecordedDc r(200, 40);
  const INT adv[4] = {9, 9, 9, 9};
  ASSERT_TRUE(ExtTextOutA(r.dc, 0, 0, ETO_OPAQUE, nullptr, "\xC3\xA9\xE2\x82", 4, adv));
  auto runs = r.rec.textRuns();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].text, u"\u00C3\u00A9\u00E2\u0082");
  EXPECT_EQ(runs[0].advances, std::vector<int>({9, 9, 9, 9}));
}

// The pixels: "caf\u00E9" drawn from UTF-8 and from Latin-1 bytes are the pixels of the same
// characters drawn from UTF-16.
TEST(DrawText, NonAsciiEightBitTextDrawsTheCharactersItHolds) {
  const std::u16string want = u"caf\u00E9 Gr\u00FC\u00DFe";
  auto draw = [](auto &&out) {
    MemDc m(160, 24);
    fill(m.dc, 0, 0, 160, 24, RGB(255, 255, 255));
    SetBkMode(m.dc, TRANSPARENT);
    out(m.dc);
    std::vector<COLORREF> px;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 160; ++x) px.push_back(GetPixel(m.dc, x, y));
    return px;
  };
  const auto reference =
      draw([&](HDC dc) { TextOutW(dc, 2, 2, want.c_str(), static_cast<int>(want.size())); });
  const std::string utf8 = "caf\xC3\xA9 Gr\xC3\xBC\xC3\x9F" "e", latin1 = "caf\xE9 Gr\xFC\xDF" "e";
  EXPECT_EQ(draw([&](HDC dc) { TextOutA(dc, 2, 2, utf8.data(), static_cast<int>(utf8.size())); }), reference);
  EXPECT_EQ(draw([&](HDC dc) { TextOutA(dc, 2, 2, latin1.data(), static_cast<int>(latin1.size())); }), reference);
  // Not every drawing is the same: the UTF-8 bytes one by one are other characters.
  const std::u16string bytewise = u"caf\u00C3\u00A9 Gr\u00C3\u00BC\u00C3\u009Fe";
  EXPECT_NE(draw([&](HDC dc) { TextOutW(dc, 2, 2, bytewise.c_str(), static_cast<int>(bytewise.size())); }),
            reference);
}

// Opaque runs drawn from the glyph cell cache give exactly the pixels of drawing them directly:
// across weights, slants, underline and strike-out, antialiasing off, colours, wide and
// combined characters, clipping, an opaque rectangle larger than the cells, and over whatever
// the bitmap held before. Each run is drawn twice, so the second takes its cells from the cache.
// A font of the cell size and style the glyph-cache tables ask for.
HFONT cellFont(LONG height, LONG width, LONG weight, BYTE underline, BYTE quality, BYTE italic = 0, BYTE strike = 0) {
  LOGFONTW lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfWeight = weight;
  lf.lfItalic = italic;
  lf.lfUnderline = underline;
  lf.lfStrikeOut = strike;
  lf.lfQuality = quality;
  return CreateFontIndirectW(&lf);
}

TEST(DrawText, CachedGlyphCellsDrawWhatDirectDrawingDraws) {
  struct Font {
    const char *what;
    LONG height, width, weight;
    BYTE italic, underline, strike, quality;
  } fonts[] = {
      {"regular", 16, 8, FW_NORMAL, 0, 0, 0, 0},
      {"bold", 16, 8, FW_BOLD, 0, 0, 0, 0},
      {"italic", 20, 10, FW_NORMAL, 1, 0, 0, 0},
      {"underlined and struck", 16, 8, FW_NORMAL, 0, 1, 1, 0},
      {"not antialiased", 24, 12, FW_NORMAL, 0, 0, 0, NONANTIALIASED_QUALITY},
      {"double width", 32, 16, FW_BOLD, 0, 1, 0, 0},
      {"narrow 132-column cell", 15, 6, FW_NORMAL, 0, 0, 0, 0},
      {"80-column cell", 15, 10, FW_NORMAL, 0, 0, 0, 2},
  };
  struct Run {
    const char16_t *text;
    COLORREF fg, bg;
    bool opaqueRect, clipped;
    bool cells = false;  // opaque and clipped to the run's cells, as a terminal draws a row
  } runs[] = {
      {u"plain text, digits 0123456789 and (brackets) {}[]|_~", RGB(0, 0, 0), RGB(255, 255, 255), false, false},
      {u"Wg@# yellow on blue", RGB(255, 255, 0), RGB(0, 0, 128), true, true},
      {u"\u2500\u2502\u250c\u2510\u2588\u2591 box \u00e9\u00fc\u00df", RGB(0, 205, 0), RGB(0, 0, 0), true, false},
      {u"\u4e2d\u6587 wide", RGB(205, 0, 205), RGB(229, 229, 229), false, false},
      {u"e\u0301 combined", RGB(255, 255, 255), RGB(205, 0, 0), true, true},
      {u"grey on grey", RGB(127, 127, 127), RGB(128, 128, 128), false, false},
      // Glyphs that reach above or below their cells (accented capitals, box strokes), clipped
      // to the cells, beside glyphs that stay inside theirs.
      {u"\u00c0\u00c1\u00d1 \u00d3\u00db\u00c9 Aq\u00c5gy", RGB(0, 0, 0), RGB(255, 255, 255), true, true, true},
      {u"\u250c\u2500\u2510\u2502\u2588\u2502\u2514\u2518 \u00c7\u00c2", RGB(192, 192, 192), RGB(0, 0, 128), true, true, true},
      {u"x86_64-linux lib_dir", RGB(192, 192, 192), RGB(0, 0, 0), true, true, true},
  };
  MemDc cached(420, 60), direct(420, 60);
  for (const Font &fo : fonts) {
    HFONT f = cellFont(fo.height, fo.width, fo.weight, fo.underline, fo.quality, fo.italic, fo.strike);
    for (const Run &run : runs) {
      std::u16string text(run.text);
      std::vector<INT> adv(text.size(), fo.width);
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0x4e00) adv[i] = 2 * fo.width;  // a wide character takes two cells
        if (text[i] == 0x0301) adv[i] = 0;             // a combining mark takes none
      }
      for (int pass = 0; pass < 2; ++pass) {
        for (MemDc *m : {&cached, &direct}) {
          plat::setGlyphCacheEnabled(m == &cached);
          // Something under the run, so that a pixel the run leaves alone shows too.
          fill(m->dc, 0, 0, 420, 60, RGB(255, 255, 255));
          fill(m->dc, 0, 20, 420, 24, RGB(200, 30, 30));
          HGDIOBJ old = SelectObject(m->dc, f);
          SetTextColor(m->dc, run.fg);
          SetBkColor(m->dc, run.bg);
          SetBkMode(m->dc, OPAQUE);
          RECT rc{3, 8, 3 + (pass ? 200 : 410), 8 + fo.height + 6};
          if (run.cells) {
            LONG total = 0;
            for (INT a : adv) total += a;
            rc = RECT{5, 10, 5 + (pass ? std::min<LONG>(total, 60) : total), 10 + fo.height};
          }
          UINT options = (run.opaqueRect ? ETO_OPAQUE : 0) | (run.clipped ? ETO_CLIPPED : 0);
          ExtTextOutW(m->dc, 5, 10, options, run.opaqueRect || run.clipped ? &rc : nullptr,
                      reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<UINT>(text.size()), adv.data());
          SelectObject(m->dc, old);
        }
        plat::setGlyphCacheEnabled(true);
        auto a = plat::dcPixmap(cached.dc), b = plat::dcPixmap(direct.dc);
        ASSERT_TRUE(a && b);
        int differ = 0, firstX = -1, firstY = -1;
        for (int y = 0; y < a->height; ++y)
          for (int x = 0; x < a->width; ++x)
            if (a->at(x, y) != b->at(x, y) && differ++ == 0) firstX = x, firstY = y;
        EXPECT_EQ(differ, 0) << fo.what << " font, run \"" << std::string(text.begin(), text.end()).substr(0, 12)
                             << "\", pass " << pass << ": first difference at " << firstX << "," << firstY;
      }
    }
    DeleteObject(f);
  }
}

// A run clipped to a rectangle changes no pixel outside it, drawn from cached cells or directly,
// whatever its glyphs reach: accents above the cells, descenders and cedillas below a clip
// that cuts the cells short, strokes that leave the cell.
TEST(DrawText, ClippedRunChangesNothingOutsideItsClip) {
  struct Case {
    const char16_t *text;
    LONG top, bottom;  // the clip's rows; the run's cells are rows 10 to 26
  } cases[] = {
      {u"\u00c0", 10, 26},
      {u"\u00c0\u00c1\u00d1 \u00d3\u00db\u00c5 A", 10, 26},
      {u"a\u00c9b\u2502\u250c\u2500", 10, 26},
      {u"gjpqy \u00c7\u00e7 \u00c0", 12, 20},
  };
  MemDc m(120, 40);
  HFONT f = cellFont(16, 8, FW_NORMAL, 0, 0);
  for (const Case &c : cases)
    for (bool cache : {true, false}) {
      plat::setGlyphCacheEnabled(cache);
      fill(m.dc, 0, 0, 120, 40, RGB(255, 255, 255));
      HGDIOBJ old = SelectObject(m.dc, f);
      SetTextColor(m.dc, RGB(0, 0, 0));
      SetBkColor(m.dc, RGB(0, 0, 128));
      SetBkMode(m.dc, OPAQUE);
      const std::u16string text(c.text);
      std::vector<INT> adv(text.size(), 8);
      RECT rc{5, c.top, 5 + 8 * static_cast<LONG>(text.size()), c.bottom};
      ExtTextOutW(m.dc, 5, 10, ETO_OPAQUE | ETO_CLIPPED, &rc, reinterpret_cast<LPCWSTR>(text.c_str()),
                  static_cast<UINT>(text.size()), adv.data());
      SelectObject(m.dc, old);
      plat::setGlyphCacheEnabled(true);
      auto p = plat::dcPixmap(m.dc);
      ASSERT_TRUE(p);
      int outside = 0, inside = 0;
      for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x) {
          const bool in = x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
          (in ? inside : outside) += p->at(x, y) != 0xFFFFFF;
        }
      EXPECT_EQ(outside, 0) << "cache " << cache << ", " << text.size() << " characters, rows " << c.top << "-"
                            << c.bottom;
      EXPECT_EQ(inside, (rc.right - rc.left) * (rc.bottom - rc.top));  // the background covers it
    }
  DeleteObject(f);
}

// Fonts made from one face file, in sizes and cells of their own, read one mapping of it: the
// file's pages count once in the resident memory, however many fonts the emulations make.
TEST(DrawText, FontsOfOneFaceFileMapItOnce) {
  auto mappingsOf = [](const std::string &file) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line))
      if (line.size() > file.size() && line.compare(line.size() - file.size(), file.size(), file) == 0) ++n;
    return n;
  };
  std::vector<HFONT> fonts;
  for (LONG h : {13, 16, 20, 26, 32}) fonts.push_back(cellFont(h, h / 2, FW_NORMAL, 0, 0));
  // The regular face of the default family, whatever its folder.
  std::string file;
  {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
      if (line.find("DejaVuSansMono.ttf") != std::string::npos) file = line.substr(line.find('/'));
  }
  ASSERT_FALSE(file.empty()) << "the default monospace face is not mapped";
  EXPECT_EQ(mappingsOf(file), 1);
  for (HFONT f : fonts) DeleteObject(f);
}

// Idle time makes the printable ASCII cells of a font ahead, in the colours and advance of the
// first cell it drew: runs that then take those cells draw what direct drawing draws, for fonts
// whose style (underline, antialiasing off, synthesised weight) is part of the cell.
TEST(DrawText, CellsDrawnAheadInIdleTimeDrawWhatDirectDrawingDraws) {
  struct Font {
    const char *what;
    LONG height, width, weight;
    BYTE underline, quality;
    COLORREF fg, bg;
  } fonts[] = {
      {"regular", 15, 10, FW_NORMAL, 0, 0, RGB(192, 192, 192), RGB(0, 0, 0)},
      {"bold and underlined", 16, 8, FW_BOLD, 1, 0, RGB(0, 0, 0), RGB(255, 255, 255)},
      {"not antialiased", 24, 12, FW_NORMAL, 0, NONANTIALIASED_QUALITY, RGB(255, 255, 0), RGB(0, 0, 128)},
  };
  std::u16string ascii;
  for (char16_t c = 0x20; c < 0x7F; ++c) ascii.push_back(c);
  const int width = 0x5F * 12 + 20;
  MemDc cached(width, 40), direct(width, 40);
  for (const Font &fo : fonts) {
    HFONT f = cellFont(fo.height, fo.width, fo.weight, fo.underline, fo.quality);
    auto draw = [&](MemDc &m, const std::u16string &text, bool cache) {
      plat::setGlyphCacheEnabled(cache);
      fill(m.dc, 0, 0, width, 40, RGB(200, 30, 30));
      HGDIOBJ old = SelectObject(m.dc, f);
      SetTextColor(m.dc, fo.fg);
      SetBkColor(m.dc, fo.bg);
      SetBkMode(m.dc, OPAQUE);
      std::vector<INT> adv(text.size(), fo.width);
      RECT rc{5, 10, 5 + static_cast<LONG>(text.size()) * fo.width, 10 + fo.height};
      ExtTextOutW(m.dc, 5, 10, ETO_OPAQUE | ETO_CLIPPED, &rc, reinterpret_cast<LPCWSTR>(text.c_str()),
                  static_cast<UINT>(text.size()), adv.data());
      SelectObject(m.dc, old);
      plat::setGlyphCacheEnabled(true);
    };
    // The first cell, then idle time until nothing is left (bounded: a few hundred glyphs and
    // cells at most, whatever other fonts the process made before).
    draw(cached, u"x", true);
    int slices = 0;
    while (plat::drawGlyphsAhead(1000) && slices < 100000) ++slices;
    EXPECT_FALSE(plat::drawGlyphsAhead(1000)) << fo.what << " font: work left after " << slices << " slices";
    draw(cached, ascii, true);
    draw(direct, ascii, false);
    auto a = plat::dcPixmap(cached.dc), b = plat::dcPixmap(direct.dc);
    ASSERT_TRUE(a && b);
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < a->height; ++y)
      for (int x = 0; x < a->width; ++x)
        if (a->at(x, y) != b->at(x, y) && differ++ == 0) firstX = x, firstY = y;
    EXPECT_EQ(differ, 0) << fo.what << " font: first difference at " << firstX << "," << firstY;
    DeleteObject(f);
  }
}

TEST(DrawText, MetricsFollowTheRequestedCellAndCharacterSize) {
  HDC dc = CreateCompatibleDC(nullptr);
  struct Case {
    LONG height, width;
  } cases[] = {{16, 8}, {24, 12}, {-20, 0}};
  for (const Case &c : cases) {
    LOGFONTW lf{};
    lf.lfHeight = c.height;
    lf.lfWidth = c.width;
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    TEXTMETRICW tm{};
    ASSERT_TRUE(GetTextMetricsW(dc, &tm));
    if (c.height > 0) {
      EXPECT_EQ(tm.tmHeight, c.height);
    } else {
      EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, -c.height);
    }
    if (c.width > 0) {
      EXPECT_EQ(tm.tmAveCharWidth, c.width);
    }
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, u"MMMM", 4, &sz));
    EXPECT_NEAR(sz.cx, 4 * tm.tmAveCharWidth, 4);
    EXPECT_EQ(tm.tmPitchAndFamily & 1, 0) << "monospace face";
    WCHAR face[32];
    GetTextFaceW(dc, 32, face);
    EXPECT_EQ(std::u16string(face), u"DejaVu Sans Mono");
    SelectObject(dc, old);
    DeleteObject(f);
  }
  DeleteDC(dc);
}

TEST(DrawText, ProductFontFileLoadsThroughTheFontPath) {
  // A face file added at run time is found by its family name.
  const char *file = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no serif face file";
  EXPECT_GE(AddFontResourceExA(file, FR_PRIVATE, nullptr), 1);
  EXPECT_EQ(AddFontResourceExA("/nonexistent.ttf", FR_PRIVATE, nullptr), 0);
  LOGFONTA lf{};
  lf.lfHeight = 18;
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "DejaVu Serif");
  HFONT f = CreateFontIndirectA(&lf);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, f);
  WCHAR face[32];
  GetTextFaceW(dc, 32, face);
  EXPECT_EQ(std::u16string(face), u"DejaVu Serif");
  DeleteDC(dc);
  DeleteObject(f);
}

TEST(DrawPng, DrawnTextIsWrittenAsAPicture) {
  // Terminal-style rows: plain, bold, italic and underlined text in cells of 12 x 24 pixels.
  plat::Surface s(340, 112);
  HDC dc = plat::surfaceDC(s);
  fill(dc, 0, 0, 340, 112, RGB(0, 0, 0));
  struct Row {
    const char16_t *text;
    LONG weight;
    BYTE italic, underline;
    COLORREF fg, bg;
  } rows[] = {
      {u"Hello, terminal! \u2500\u2502\u253c", FW_NORMAL, 0, 0, RGB(0, 255, 0), RGB(0, 0, 96)},
      {u"Bold row 0123456789", FW_BOLD, 0, 0, RGB(255, 255, 0), RGB(0, 0, 0)},
      {u"Italic row, cell by cell", FW_NORMAL, 1, 0, RGB(255, 255, 255), RGB(96, 0, 0)},
      {u"Underlined $ ls -la", FW_NORMAL, 0, 1, RGB(0, 255, 255), RGB(0, 0, 0)},
  };
  int y = 8;
  for (const Row &r : rows) {
    LOGFONTW lf{};
    lf.lfHeight = 24;
    lf.lfWidth = 12;
    lf.lfWeight = r.weight;
    lf.lfItalic = r.italic;
    lf.lfUnderline = r.underline;
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(dc, f);
    SetTextColor(dc, r.fg);
    SetBkColor(dc, r.bg);
    std::u16string t(r.text);
    std::vector<INT> adv(t.size(), 13);
    ExtTextOutW(dc, 8, y, 0, nullptr, t.c_str(), static_cast<UINT>(t.size()), adv.data());
    SelectObject(dc, old);
    DeleteObject(f);
    y += 25;
  }
  EXPECT_EQ(GetPixel(dc, 9, 9), RGB(0, 0, 96)) << "cell background of an opaque run";
  auto dir = tempDir("png");
  std::string path = (dir / "text.png").string();
  ASSERT_TRUE(plat::writePng(dc, path));
  std::ifstream in(path, std::ios::binary);
  char sig[8] = {};
  in.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  EXPECT_FALSE(plat::writePng(dc, (dir / "no" / "such" / "dir.png").string()));
  if (const char *keep = std::getenv("ZEL_KEEP_PNG"))
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
  DeleteDC(dc);
  std::filesystem::remove_all(dir);
}

TEST(DrawPrint, DrawnJobOnAFilePrinterGivesAPdfWithTheText) {
  auto dir = tempDir("pdf");
  plat::addFilePrinter("TestPdf", dir.string());
  HDC dc = CreateDCW(u"WINSPOOL", u"TestPdf", nullptr, nullptr);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 300);
  DOCINFOW di{sizeof(DOCINFOW), u"Test", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(dc, &di), 0);
  ASSERT_GT(StartPage(dc), 0);
  LOGFONTW lf{};
  lf.lfHeight = 50;
  HFONT f = CreateFontIndirectW(&lf);
  SelectObject(dc, f);
  TextOutW(dc, 100, 100, u"first page line", 15);
  EndPage(dc);
  StartPage(dc);
  TextOutW(dc, 100, 100, u"second page", 11);
  EndPage(dc);
  ASSERT_GT(EndDoc(dc), 0);
  DeleteDC(dc);
  DeleteObject(f);
  auto outs = plat::filePrinterOutputs("TestPdf");
  ASSERT_EQ(outs.size(), 1u);
  std::string text = commandOutput("pdftotext -layout '" + outs[0] + "' - 2>&1");
  EXPECT_NE(text.find("first page line"), std::string::npos) << text;
  EXPECT_NE(text.find("\f"), std::string::npos);
  EXPECT_NE(text.find("second page"), std::string::npos) << text;
  plat::removeFilePrinter("TestPdf");
  std::filesystem::remove_all(dir);
}

TEST(DrawPrint, LandscapePrinterContextTurnsThePage) {
  auto dir = tempDir("landscape");
  plat::addFilePrinter("TestTurn", dir.string());
  HDC up = plat::createPrinterDC("TestTurn", false);
  HDC turned = plat::createPrinterDC("TestTurn", true);
  ASSERT_NE(up, nullptr);
  ASSERT_NE(turned, nullptr);
  EXPECT_GT(GetDeviceCaps(up, VERTRES), GetDeviceCaps(up, HORZRES));
  EXPECT_EQ(GetDeviceCaps(turned, HORZRES), GetDeviceCaps(up, VERTRES));
  EXPECT_EQ(GetDeviceCaps(turned, VERTRES), GetDeviceCaps(up, HORZRES));
  DOCINFOW di{sizeof(DOCINFOW), u"Turned", nullptr, nullptr, 0};
  ASSERT_GT(StartDocW(turned, &di), 0);
  ASSERT_GT(StartPage(turned), 0);
  EndPage(turned);
  ASSERT_GT(EndDoc(turned), 0);
  auto outs = plat::filePrinterOutputs("TestTurn");
  ASSERT_EQ(outs.size(), 1u);
  std::string info = commandOutput("pdfinfo '" + outs[0] + "' 2>&1");
  EXPECT_NE(info.find("841.92 x 595.2"), std::string::npos) << info;
  EXPECT_EQ(plat::createPrinterDC("NoSuchPrinter-xyz", true), nullptr);
  DeleteDC(up);
  DeleteDC(turned);
  plat::removeFilePrinter("TestTurn");
  std::filesystem::remove_all(dir);
}

TEST(DrawPrint, RawJobBytesReachTheFilePrinterUnchanged) {
  auto dir = tempDir("raw");
  plat::addFilePrinter("TestRaw", dir.string());
  HANDLE_PRINTER p = nullptr;
  ASSERT_TRUE(OpenPrinterA("TestRaw", &p, nullptr));
  char name[] = "raw";
  DOC_INFO_1A di{name, nullptr, nullptr};
  ASSERT_NE(StartDocPrinterA(p, 1, &di), 0u);
  const char bytes[] = "\x1b%-12345X\x00\xff\x0c";
  DWORD written = 0;
  ASSERT_TRUE(WritePrinter(p, bytes, sizeof bytes - 1, &written));
  EXPECT_EQ(written, sizeof bytes - 1);
  ASSERT_TRUE(EndDocPrinter(p));
  ASSERT_TRUE(ClosePrinter(p));
  auto outs = plat::filePrinterOutputs("TestRaw");
  ASSERT_EQ(outs.size(), 1u);
  std::ifstream in(outs[0], std::ios::binary);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, std::string(bytes, sizeof bytes - 1));
  HANDLE_PRINTER bad = nullptr;
  EXPECT_FALSE(OpenPrinterA("NoSuchPrinter-xyz", &bad, nullptr));
  plat::removeFilePrinter("TestRaw");
  std::filesystem::remove_all(dir);
}

}  // namespace

// A glyph that leaves its cell (an underscore reaches below it and beside it) sends its run the
// direct way; the other glyphs of that run draw as they draw without it, their top rows included
// (the dot of an i, the serif of an l), at the cell sizes the terminal uses.
TEST(DrawText, GlyphsOfARunWithAGlyphLeavingItsCellDrawAsTheyDrawAlone) {
  const struct {
    LONG height, width;
  } sizes[] = {{15, 10}, {13, 7}, {15, 6}, {16, 8}, {18, 12}, {20, 10}, {24, 12}, {30, 20}};
  for (const auto &size : sizes)
    for (bool cache : {true, false}) {
      plat::setGlyphCacheEnabled(cache);
      MemDc m(8 * size.width, 2 * size.height + 20);
      fill(m.dc, 0, 0, 8 * size.width, 2 * size.height + 20, RGB(0, 0, 0));
      HFONT f = cellFont(size.height, size.width, FW_NORMAL, 0, 2);
      HGDIOBJ old = SelectObject(m.dc, f);
      SetTextColor(m.dc, RGB(255, 255, 255));
      SetBkColor(m.dc, RGB(0, 0, 0));
      SetBkMode(m.dc, OPAQUE);
      const std::u16string texts[] = {u"il  _", u"il   "};
      for (int k = 0; k < 2; ++k) {
        std::vector<INT> adv(texts[k].size(), size.width);
        const int top = 5 + k * (size.height + 10);
        RECT cells{0, top, static_cast<LONG>(texts[k].size()) * size.width, top + size.height};
        ExtTextOutW(m.dc, 0, top, ETO_OPAQUE | ETO_CLIPPED, &cells, reinterpret_cast<LPCWSTR>(texts[k].c_str()),
                    static_cast<UINT>(texts[k].size()), adv.data());
      }
      SelectObject(m.dc, old);
      DeleteObject(f);
      plat::setGlyphCacheEnabled(true);
      auto p = plat::dcPixmap(m.dc);
      ASSERT_TRUE(p);
      // The first two cells, i and l, far from the underscore's reach.
      int differ = 0, firstY = -1, ink = 0;
      for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < 2 * size.width; ++x) {
          const uint32_t a = p->at(x, 5 + y), b = p->at(x, 5 + size.height + 10 + y);
          ink += b != 0;
          if (a != b && differ++ == 0) firstY = y;
        }
      EXPECT_GT(ink, 0);
      EXPECT_EQ(differ, 0) << size.width << "x" << size.height << " cells, cache " << cache
                           << ": first difference on the cells' row " << firstY;
    }
}
