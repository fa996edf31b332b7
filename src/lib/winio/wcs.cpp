// Drawing text of the product character set: escaped codes ("<577>", "<ESC>", "<^A>" or plain
// characters) drawn with the terminal fonts for their glyphs and key names for the key codes.
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <mutex>

#include "util/codepage.h"
#include "util/keynames.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

// Makes one piece for each converted code. Fonts 0 to 2 select the glyph fonts and 3 the font for
// key names. Null text gives no pieces.
std::vector<WcsPiece> wcsPieces(const char *escaped, const WcsOutputTables &tables) {
  std::vector<WcsPiece> out;
  if (!escaped) return out;
  // At most 256 codes, as the drawer's buffer holds.
  std::string text(escaped, strnlen(escaped, 4096));
  KeyCode codes[257] = {};
  int n = WCSConvertSafe(codes, text.data(), sizeof codes, 2);
  // A negative count is used by its size, then capped so that the loop stays inside codes: -300
  // becomes 300, then 256.
  if (n < 0) n = -n;
  n = std::min(n, 256);
  for (int i = 0; i < n; ++i) {
    int c = codes[i];
    // Codes 544 to 638 are printable ASCII plus 512, so 577 % 256 gives 65, the same "A" as plain
    // code 65.
    if ((c >= 32 && c <= 126) || (c >= 544 && c <= 638)) {
      out.push_back(WcsPiece{std::string(1, static_cast<char>(c % 256)), 0});
    } else if (c >= 1 && c <= 31) {
      // Adding 64 turns a control code into its caret letter: 1 becomes "^A".
      out.push_back(WcsPiece{std::string("^") + static_cast<char>(c + 64), 3});
    } else if (c < 256) {
      out.push_back(WcsPiece{"?", 0});
    } else if (c >= 512 && c <= 1119) {
      WcsPiece p{"?", 0};
      // The first font with a nonzero entry for the code wins; with none, the "?" stays.
      for (int f = 0; f < 3; ++f)
        if (tables.font[f] && tables.font[f][c - 512]) {
          p = WcsPiece{std::string(1, static_cast<char>(tables.font[f][c - 512])), f};
          break;
        }
      out.push_back(p);
    } else if (c >= 455 && c <= 486) {
      out.push_back(WcsPiece{"Fn" + std::to_string(c - 455), 3});
    } else if ((c >= 256 && c <= 452) || (c >= 1120 && c <= 1207)) {
      std::string name = KeyCodeToNameStd(c);
      if (name.size() > 33) name.resize(33);
      out.push_back(WcsPiece{name.empty() ? std::string("?") : name, 3});
    } else {
      out.push_back(WcsPiece{"?", 0});
    }
  }
  return out;
}

namespace {

WcsOutputTables stdTables() {
  static std::once_flag once;
  std::call_once(once, [] { LoadStdWCSTables(); });
  return WcsOutputTables{{GetStdWCSTable(1), GetStdWCSTable(2), GetStdWCSTable(3)}};
}

// The fonts of one drawing, made when first needed and deleted at its end.
class WcsFonts {
 public:
  WcsFonts(HDC dc, int flags) : dc_(dc), flags_(flags) {}
  ~WcsFonts() {
    for (HFONT f : fonts_)
      if (f) DeleteObject(f);
  }
  WcsFonts(const WcsFonts &) = delete;
  WcsFonts &operator=(const WcsFonts &) = delete;
  // Kind 3 shares its face with kind 0 but is a separate font, since only key names take the
  // caller's flags. A failed creation leaves the slot null and is tried again at the next call.
  HFONT get(int kind) {
    static const char *const faces[4] = {"WexoCS1", "WexoCS2", "WexoCS3", "WexoCS1"};
    if (!fonts_[kind]) fonts_[kind] = MakeFontCharset(dc_, faces[kind], 8, kind == 3 ? flags_ : 0, DEFAULT_CHARSET);
    return fonts_[kind];
  }

 private:
  HDC dc_;
  int flags_;
  HFONT fonts_[4] = {};
};

// Measuring and drawing share this loop, so both advance by the same widths.
int walk(HDC dc, POINT *point, int flags, UINT format, const char *text, bool draw) {
  if (!dc || !text) return 0;
  std::vector<WcsPiece> pieces = wcsPieces(text, stdTables());
  WcsFonts fonts(dc, flags);
  HGDIOBJ oldFont = GetCurrentObject(dc, OBJ_FONT);
  int x = point ? point->x : 0, y = point ? point->y : 0, start = x;
  for (const WcsPiece &p : pieces) {
    if (HFONT f = fonts.get(p.font)) SelectObject(dc, f);
    RECT r{x, y, x, y};
    // DT_CALCRECT only measures here; the width found places this piece and the next one.
    DrawText(dc, p.text.c_str(), static_cast<int>(p.text.size()), &r, (format & ~DT_CALCRECT) | DT_CALCRECT);
    int w = r.right - r.left;
    if (draw) {
      RECT at{x, y, x + w, r.bottom};
      DrawText(dc, p.text.c_str(), static_cast<int>(p.text.size()), &at, format & ~DT_CALCRECT);
    }
    x += w;
  }
  // The old font goes back before fonts is destroyed, because a font still selected into a DC must
  // not be deleted.
  if (oldFont) SelectObject(dc, oldFont);
  if (point && draw) point->x = x;
  return x - start;
}

}  // namespace

int measureWCSText(HDC dc, int flags, const char *text) { return walk(dc, nullptr, flags, DT_SINGLELINE | DT_NOPREFIX, text, false); }

}  // namespace winio

extern "C" int DrawWCSText(HDC dc, POINT *point, int flags, UINT format, const char *text) {
  return winio::walk(dc, point, flags, format, text, true);
}
