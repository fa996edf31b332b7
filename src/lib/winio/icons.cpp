// Pictures and icons of forms: the picture control (zelPicture: files and resources, animation,
// stretching, sizing itself or its parent, a shadow, a dissolve, a context menu, attachment to
// its parent's right edge), the bitmap control (zelBitMap), one icon with a caption (zelIcon),
// the icons of a file as a list (zelIconList), and the icon text file in which scripts keep
// icons as hexadecimal sections.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "util/gif.h"
#include "util/objhost.h"
#include "util/picrender.h"
#include "util/picture.h"
#include "util/strhelp.h"
#include "winio/classprocs.h"
#include "winio/icons.h"
#include "winio/kernels.h"

namespace winio {

// ---- kernels: the icon specification and the icon text file ----

IconSpec iconSpecParse(const char *text, const char *caller) {
  // The text is "source;index;caption": "a.ico;2;Open; now" gives source "a.ico", index 2 and
  // caption "Open; now", since only the first two semicolons divide it. A null text reads as an
  // empty one.
  IconSpec s;
  std::string t = text ? text : "";
  size_t a = t.find(';');
  s.source = t.substr(0, a);
  if (a != std::string::npos) {
    size_t b = t.find(';', a + 1);
    std::string index = t.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    // An empty index field, as in "a.ico;;Open", is not converted and leaves the index at its
    // initial value.
    if (!index.empty()) s.index = _zelatoi(index.c_str(), caller, __LINE__);
    if (b != std::string::npos) s.caption = t.substr(b + 1);
  }
  // "#120" names resource 120. The source keeps its '#', so users of the result must test the
  // resource flag before they treat the source as a file name, as iconOf does.
  if (!s.source.empty() && s.source[0] == '#') {
    s.resource = true;
    s.resourceId = _zelatoi(s.source.c_str() + 1, caller, __LINE__);
  }
  return s;
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // anything else counts as 0
}

// Reads the digits most significant first. Positions past the end of the line count as '0', so a
// short field is padded on the right: "1f" read as four digits gives 0x1f00.
uint32_t hexField(const std::string &line, size_t at, size_t digits) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) v = (v << 4) | static_cast<uint32_t>(hexDigit(at + i < line.size() ? line[at + i] : '0'));
  return v;
}

// Splits at LF and drops one CR before it, so both kinds of line ending are accepted. A line break
// at the very end of the text adds no empty last line.
std::vector<std::string> fileLines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

bool isHeader(const std::string &l) { return !l.empty() && l[0] == '['; }

// The name runs from after '[' to the first ']', or to the end of the line when there is none;
// text after the bracket is ignored. For "[ab]" the bracket is at 3, so the length is 2.
bool headerNames(const std::string &l, const std::string &name) {
  if (!isHeader(l)) return false;
  size_t end = l.find(']');
  std::string n = l.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  // Compared whole, without regard to case: a name is not cut short at a NUL byte.
  return n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

// These characters would end the header line or the bracketed name early, and the section could
// not be found again. The explicit length 4 is needed to take the NUL into the set, since a plain
// literal would stop before it.
bool iconSectionNameFits(const std::string &name) {
  return !name.empty() && name.find_first_of(std::string("\r\n]\0", 4)) == std::string::npos;
}

// Builds the header, one line of 48 hexadecimal digits with the sizes, then the mask bytes
// followed by the colour bytes. iconFromFileText reads the same layout by fixed positions, so the
// two must change together. A name that does not fit gives an empty text.
std::string iconSection(const std::string &name, const IconBits &icon) {
  if (!iconSectionNameFits(name)) return {};
  std::string out = "[" + name + "]\r\n";
  char head[80];
  auto maskSize = static_cast<uint32_t>(icon.mask.size()), colourSize = static_cast<uint32_t>(icon.colour.size());
  // A 32 x 32 icon of 32 bits has 128 mask and 4096 colour bytes, so the line starts with 00001098
  // (4248 = 128 + 4096 + 24), 00000080 and 00001000. With CR, LF and the NUL it takes 51 of the 80
  // characters.
  snprintf(head, sizeof head, "%.8x%.8x%.8x%.8x%.8x%.4x%.4x\r\n", maskSize + colourSize + 24, maskSize, colourSize,
           icon.width, icon.height, icon.planes, icon.bitsPerPixel);
  out += head;
  std::vector<uint8_t> all = icon.mask;
  all.insert(all.end(), icon.colour.begin(), icon.colour.end());
  // 24 bytes a line make 48 digits, well under the 254 characters that the reader takes from a
  // line. The 4224 bytes of a 32 x 32 icon fill 176 lines.
  for (size_t i = 0; i < all.size(); i += 24) {
    char hex[3];
    for (size_t j = i; j < std::min(all.size(), i + 24); ++j) {
      snprintf(hex, sizeof hex, "%.2x", all[j]);
      out += hex;
    }
    out += "\r\n";
  }
  return out;
}

// Copies the sections before the named one, puts the new text in its place and copies the rest; a
// name that is not found gets its section at the end. Only the first section of that name is
// replaced, which is also the one iconFromFileText finds. Lines are written back with CR LF
// whatever they had before.
std::string iconFileWith(const std::string &file, const std::string &name, const std::string &section) {
  std::vector<std::string> lines = fileLines(file);
  std::string out;
  size_t i = 0;
  while (i < lines.size() && !isHeader(lines[i])) ++i;  // lines before the first section are dropped
  bool found = false;
  for (; i < lines.size(); ++i) {
    if (headerNames(lines[i], name)) {
      found = true;
      break;
    }
    out += lines[i] + "\r\n";
  }
  out += section;
  if (found) {
    // Steps over the old header first, because the loop that skips the old data stops at a header
    // and would otherwise stop right there.
    ++i;
    while (i < lines.size() && !isHeader(lines[i])) ++i;
    for (; i < lines.size(); ++i) out += lines[i] + "\r\n";
  }
  return out;
}

// Finds the first section of the name, checks its size line and decodes the data. The dimensions
// are stored in the result before they are checked, so after false the caller must not use what it
// holds.
bool iconFromFileText(const std::string &file, const std::string &name, IconBits &out) {
  if (!iconSectionNameFits(name)) return false;
  std::vector<std::string> lines = fileLines(file);
  size_t i = 0;
  while (i < lines.size() && !headerNames(lines[i], name)) ++i;
  // Covers both a name that was not found and a header that is the last line, with no size line
  // after it.
  if (i + 1 >= lines.size()) return false;
  const std::string &head = lines[i + 1];
  if (head.size() < 48) return false;
  uint32_t total = hexField(head, 0, 8), maskSize = hexField(head, 8, 8), colourSize = hexField(head, 16, 8);
  out.width = hexField(head, 24, 8);
  out.height = hexField(head, 32, 8);
  out.planes = static_cast<uint16_t>(hexField(head, 40, 4));
  out.bitsPerPixel = static_cast<uint16_t>(hexField(head, 44, 4));
  // What the header declares must agree with itself and with an icon's size before anything is
  // allocated.
  if (static_cast<uint64_t>(maskSize) + colourSize + 24 != total) return false;
  // The limit on the sides must come before the size checks below, whose products are computed in
  // 32 bits and rely on small sides.
  if (out.width == 0 || out.height == 0 || out.width > kMaxIconSide || out.height > kMaxIconSide) return false;
  if (out.planes != 1 || !(out.bitsPerPixel == 1 || out.bitsPerPixel == 4 || out.bitsPerPixel == 8 ||
                           out.bitsPerPixel == 16 || out.bitsPerPixel == 24 || out.bitsPerPixel == 32))
    return false;
  // The mask must have exactly the size its dimensions give, 4 * 32 = 128 bytes for 32 x 32. The
  // colour size has only an upper limit, here 128 * 32 + 1024 = 5120 bytes, so it may be smaller
  // than the pixels need; iconFromBits therefore checks each colour read against the real size.
  if (maskSize != iconRowBytes(out.width, 1) * out.height || colourSize > iconRowBytes(out.width, 32) * out.height + 1024)
    return false;
  std::vector<uint8_t> all;
  all.reserve(static_cast<size_t>(maskSize) + colourSize);
  // Decoding stops at the declared size, so further data in the section is ignored, and at the
  // next header, so a short section cannot take bytes from its neighbour.
  for (size_t l = i + 2; l < lines.size() && all.size() < static_cast<size_t>(maskSize) + colourSize; ++l) {
    const std::string &data = lines[l];
    if (isHeader(data)) break;
    // At most 254 characters of a line count, which is 127 bytes. A single digit left over at the
    // end of a line is dropped, not joined with the next line.
    std::string cut = data.substr(0, 254);
    for (size_t j = 0; j + 1 < cut.size() && all.size() < static_cast<size_t>(maskSize) + colourSize; j += 2)
      all.push_back(static_cast<uint8_t>(hexDigit(cut[j]) << 4 | hexDigit(cut[j + 1])));
  }
  // Fewer bytes than declared fail the whole read; nothing is filled up with zeros. The split
  // below relies on the full length.
  if (all.size() < static_cast<size_t>(maskSize) + colourSize) return false;
  out.mask.assign(all.begin(), all.begin() + maskSize);
  out.colour.assign(all.begin() + maskSize, all.end());
  return true;
}

// Rows are padded to whole groups of 32 bits: a width of 32 at 1 bit takes 4 bytes, 33 takes (33 +
// 31) / 32 * 4 = 8, and 32 at 24 bits takes 96.
uint32_t iconRowBytes(uint32_t width, int bitsPerPixel) { return (width * static_cast<uint32_t>(bitsPerPixel) + 31) / 32 * 4; }

// ---- icons of files and of the library ----

namespace {

HMODULE library() { return static_cast<HMODULE>(GetDllInstance()); }
// Icon n of the library is the group icon resource 1000 + n. iconCount and iconOf both build on
// this, and the numbers must have no gap, since counting stops at the first one missing.
constexpr int kFirstLibraryIcon = 1000;

// The length must exceed 4, so a bare ".ico" is not taken for an icon file. Case does not matter.
bool endsWithIco(const std::string &s) { return s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".ico") == 0; }

// An icon of a picture file's first frame: opaque where the frame has pixels, clear where its
// mask or see-through colour says.
HICON iconOfPicture(const char *file) {
  Picture *p = PicOpen(file);
  if (!p || p->frames.empty()) {
    if (p) PicFree(p);
    return nullptr;
  }
  PictureFrame *f = p->frames[0];
  int w = f->width, h = f->height;
  HBITMAP colour = CreateBitmap(w, h, 1, 32, nullptr), mask = CreateBitmap(w, h, 1, 32, nullptr);
  HDC cdc = CreateCompatibleDC(nullptr), mdc = CreateCompatibleDC(nullptr);
  SelectObject(cdc, colour);
  SelectObject(mdc, mask);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A pixel is clear if it has the frame's see-through colour or if the frame's mask is not
      // black there. A mask pixel that reads as CLR_INVALID counts as opaque.
      COLORREF c = PicFramePixel(f, x, y);
      bool clear = (f->hasTransparent && c == f->transparent) ||
                   (f->mask && PicFramePixel(f->mask, x, y) != RGB(0, 0, 0) && PicFramePixel(f->mask, x, y) != CLR_INVALID);
      // Windows draws an icon by AND with the mask and then XOR with the colour. White in the mask
      // with black in the colour leaves the background unchanged, so a clear pixel needs both.
      SetPixel(cdc, x, y, clear ? RGB(0, 0, 0) : c);
      SetPixel(mdc, x, y, clear ? RGB(255, 255, 255) : RGB(0, 0, 0));
    }
  // The bitmaps must not be selected into a device context when CreateIconIndirect gets them. It
  // makes its own copies, so both originals are deleted here afterwards.
  DeleteDC(cdc);
  DeleteDC(mdc);
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(colour);
  DeleteObject(mask);
  PicFree(p);
  return icon;
}

}  // namespace

// A null or empty name counts the icons of the library. An .ico file counts as one icon if it
// opens and has a frame, whatever number of images it holds, and any other file counts as none.
int iconCount(const char *file) {
  std::string f = file ? file : "";
  if (f.empty()) {
    int n = 0;
    while (FindResource(library(), MAKEINTRESOURCE(static_cast<WORD>(kFirstLibraryIcon + n)), MAKEINTRESOURCE(RT_GROUP_ICON))) ++n;
    return n;
  }
  if (endsWithIco(f)) {
    Picture *p = PicOpen(f.c_str());
    int n = p ? static_cast<int>(p->frames.size() > 0 ? 1 : 0) : 0;
    if (p) PicFree(p);
    return n;
  }
  return 0;
}

// A resource number goes first, then an empty source, which means the library's icon of that
// index, then an .ico file. Whatever does not match gives null, which callers must expect.
HICON iconOf(const IconSpec &s) {
  if (s.resource) return LoadIcon(library(), MAKEINTRESOURCE(static_cast<WORD>(s.resourceId)));
  if (s.source.empty()) {
    if (s.index < 0 || s.index >= iconCount(nullptr)) return nullptr;
    return LoadIcon(library(), MAKEINTRESOURCE(static_cast<WORD>(kFirstLibraryIcon + s.index)));
  }
  // Only index 0 is valid for a file, in step with iconCount, because iconOfPicture reads the
  // first frame alone.
  if (endsWithIco(s.source) && s.index == 0) return iconOfPicture(s.source.c_str());
  return nullptr;
}

// Reads the icon's bitmaps pixel by pixel into bottom-up rows. The result has one plane and 32
// bits per pixel whatever depth the icon had. When the icon cannot be queried, the result is left
// untouched.
bool iconBitsOf(HICON icon, IconBits &out) {
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) return false;
  BITMAP bm{};
  GetObjectA(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
  out.width = static_cast<uint32_t>(bm.bmWidth);
  // An icon without a colour bitmap keeps two images one above the other in its mask bitmap, so
  // its height is half the bitmap's: 64 rows make an icon 32 high.
  out.height = static_cast<uint32_t>(ii.hbmColor ? bm.bmHeight : bm.bmHeight / 2);
  out.planes = 1;
  out.bitsPerPixel = 32;
  uint32_t maskRow = iconRowBytes(out.width, 1), colourRow = iconRowBytes(out.width, 32);
  out.mask.assign(static_cast<size_t>(maskRow) * out.height, 0);
  out.colour.assign(static_cast<size_t>(colourRow) * out.height, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  // Rows bottom-up, as device-independent bitmaps keep them.
  if (ii.hbmMask) {
    SelectObject(dc, ii.hbmMask);
    // The leftmost pixel is the highest bit of its byte. In a 32 x 32 icon the pixel x = 10, y = 0
    // goes to row 31, byte 31 * 4 + 1 = 125, bit 0x80 >> 2 = 0x20. The bytes start as 0, which
    // means opaque, so only clear pixels are written.
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x)
        if (GetPixel(dc, static_cast<int>(x), static_cast<int>(y)) != RGB(0, 0, 0))
          out.mask[(out.height - 1 - y) * maskRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  if (ii.hbmColor) {
    SelectObject(dc, ii.hbmColor);
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x) {
        COLORREF c = GetPixel(dc, static_cast<int>(x), static_cast<int>(y));
        uint8_t *p = &out.colour[(out.height - 1 - y) * colourRow + x * 4];
        // The bytes are blue, green, red and a zero. The fourth carries no transparency; that is
        // in the mask alone.
        p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c), p[3] = 0;
      }
  }
  // The device context goes first, because a bitmap that is still selected cannot be deleted.
  // GetIconInfo made these bitmaps for the caller, so they would leak if not deleted here.
  DeleteDC(dc);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  return true;
}

// The reverse of iconBitsOf: draws the rows into two bitmaps and makes an icon of them, which the
// caller owns. A width or height of zero gives null.
HICON iconFromBits(const IconBits &b) {
  int w = static_cast<int>(b.width), h = static_cast<int>(b.height);
  if (w <= 0 || h <= 0) return nullptr;
  HBITMAP colour = CreateBitmap(w, h, 1, 32, nullptr), mask = CreateBitmap(w, h, 1, 32, nullptr);
  HDC cdc = CreateCompatibleDC(nullptr), mdc = CreateCompatibleDC(nullptr);
  SelectObject(cdc, colour);
  SelectObject(mdc, mask);
  uint32_t maskRow = iconRowBytes(b.width, 1), colourRow = iconRowBytes(b.width, b.bitsPerPixel);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Row 0 of the data is the bottom of the icon, so the top line y = 0 reads row h - 1.
      size_t r = static_cast<size_t>(h - 1 - y);
      // Where the mask is too short to reach a pixel, the pixel counts as opaque.
      bool clear = b.mask.size() > r * maskRow + x / 8 && (b.mask[r * maskRow + x / 8] & (0x80 >> (x % 8)));
      SetPixel(mdc, x, y, clear ? RGB(255, 255, 255) : RGB(0, 0, 0));
      COLORREF c = 0;
      size_t at = r * colourRow;
      if (b.bitsPerPixel == 32 || b.bitsPerPixel == 24) {
        // At 24 bits the pixel x = 5 starts 15 bytes into its row, at 32 bits 20 bytes. The check
        // on px + 2 covers all three colour bytes, and a pixel beyond the data stays black.
        size_t px = at + static_cast<size_t>(x) * (b.bitsPerPixel / 8);
        if (px + 2 < b.colour.size()) c = RGB(b.colour[px + 2], b.colour[px + 1], b.colour[px]);
      } else if (b.bitsPerPixel == 1) {
        size_t px = at + static_cast<size_t>(x) / 8;
        if (px < b.colour.size() && (b.colour[px] & (0x80 >> (x % 8)))) c = RGB(255, 255, 255);
      }
      SetPixel(cdc, x, y, c);
    }
  DeleteDC(cdc);
  DeleteDC(mdc);
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(colour);
  DeleteObject(mask);
  return icon;
}

}  // namespace winio

// ---- the icon text file ----

extern "C" int IconToTextFile(const char *file, const char *textFile, const char *name, int index) {
  using namespace winio;
  // Returns 0 when the file was written and 1 on every failure.
  if (!textFile || !name || !iconSectionNameFits(name)) return 1;
  // The specification is filled in directly instead of parsed, so a ';' or '#' in the file name is
  // taken literally.
  IconSpec spec;
  spec.source = file ? file : "";
  spec.index = index;
  HICON icon = iconOf(spec);
  if (!icon) return 1;
  IconBits bits;
  bool ok = iconBitsOf(icon, bits);
  DestroyIcon(icon);
  if (!ok) return 1;
  std::string old;
  {
    std::ifstream in(textFile, std::ios::binary);
    // The text file must already exist, even if empty; it is not created here.
    if (!in) return 1;
    std::stringstream all;
    all << in.rdbuf();
    old = all.str();
  }
  std::string fresh = iconFileWith(old, name, iconSection(name, bits));
  // The new file is written beside the old one, flushed to the disk and renamed over it, so a
  // failure at any step leaves the old file as it was.
  std::string path = textFile;
  size_t slash = path.rfind('/');
  // The temporary file must be in the same directory, because rename cannot move a file to another
  // file system. For "/icons.txt" the part before the slash is empty and the result is still a
  // path in the root. mkstemp writes the final name into the string, which the rename and the
  // clean-up then use.
  std::string tmp = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/.~tapXXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return 1;
  // A write that stores fewer bytes than asked counts as failed. The flush must come before the
  // rename, or a crash could leave the new name on incomplete data.
  bool written = write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && fsync(fd) == 0;
  close(fd);
  if (!written || rename(tmp.c_str(), textFile) != 0) {
    unlink(tmp.c_str());
    return 1;
  }
  return 0;
}

// Returns null if the file cannot be read, the section is missing or its data fails the checks of
// iconFromFileText. Otherwise the icon is newly created and the caller must destroy it.
extern "C" HICON IconFromTextFile(const char *textFile, const char *name) {
  using namespace winio;
  if (!textFile || !name) return nullptr;
  std::ifstream in(textFile, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream all;
  all << in.rdbuf();
  IconBits bits;
  if (!iconFromFileText(all.str(), name, bits)) return nullptr;
  return iconFromBits(bits);
}

namespace winio {

namespace {

// ---- zelIcon ----

int defaultFontHeightOf(HWND h) {
  HDC dc = GetDC(h);
  HFONT f = CreateDefaultFont(dc);
  HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The old font goes back first, since a font that is still selected must not be deleted.
  if (old) SelectObject(dc, old);
  if (f) DeleteObject(f);
  ReleaseDC(h, dc);
  return tm.tmHeight;
}

// Centres the icon at the top of the area and puts the caption below it: with an area 100 wide and
// an icon 32 wide, the icon starts 34 from the left. The caption keeps its place when there is no
// icon. The font is the one the caller has selected.
void drawIconSpec(HDC dc, const RECT &area, const IconSpec &s, bool caption, COLORREF ink) {
  HICON icon = iconOf(s);
  int iw = GetSystemMetrics(SM_CXICON), ih = GetSystemMetrics(SM_CYICON);
  if (icon) {
    DrawIconEx(dc, area.left + (area.right - area.left - iw) / 2, area.top, icon, iw, ih, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
  }
  if (caption && !s.caption.empty()) {
    RECT r{area.left, area.top + ih, area.right, area.bottom};
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, ink);
    DrawText(dc, s.caption.c_str(), -1, &r, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  }
}

}  // namespace

// The window text is the icon specification. It is parsed and the icon is loaded again at each
// paint, so no picture is kept between messages and a new text only needs a repaint.
LRESULT IconProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      if (!AllocWinData(h, sizeof(ScriptTexts), nullptr)) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      // Only a control created with width 0 sizes itself, to one icon plus one line of the default
      // font if there is a caption: 32 + 16 = 48 high for a 16-pixel font. Any other width is left
      // as given.
      if (cs && !cs->cx) {
        IconSpec s = iconSpecParse(cs->lpszName, "IconPaint");
        SetClientSize(h, GetSystemMetrics(SM_CXICON),
                      GetSystemMetrics(SM_CYICON) + (s.caption.empty() ? 0 : defaultFontHeightOf(h)));
      }
      return 0;
    }
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        RECT c;
        GetClientRect(h, &c);
        FillRect(dc, &c, GetSysColorBrush(COLOR_BTNFACE));
        char text[512] = "";
        GetWindowText(h, text, sizeof text);
        HFONT f = CreateDefaultFont(dc);
        HGDIOBJ old = f ? SelectObject(dc, f) : nullptr;
        drawIconSpec(dc, c, iconSpecParse(text, "IconPaint"), true, GetSysColor(COLOR_BTNTEXT));
        if (old) SelectObject(dc, old);
        if (f) DeleteObject(f);
      });
      return 0;
    // Reporting every point as client area lets the button messages handled below reach the
    // control.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_SETTEXT: {
      // The default procedure stores the text first, because painting reads it back from the
      // window.
      LRESULT r = DefWindowProc(h, msg, wParam, lParam);
      InvalidateRect(h, nullptr, TRUE);
      return r;
    }
    case WM_LBUTTONDOWN: NotifyParent(h, 3); return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelIconList ----

void fillIcons(HWND h, const char *text) {
  // Fills the list with one string per icon, "source;index", which WM_DRAWITEM later parses again
  // to find the icon. For the library the source is empty and the items read ";0", ";1" and so on.
  IconSpec s = iconSpecParse(text, "LBFillIcons");
  int n = iconCount(s.source.c_str());
  callSystemClass(h, WM_SETREDRAW, FALSE, 0);
  callSystemClass(h, LB_RESETCONTENT, 0, 0);
  for (int i = 0; i < n; ++i) {
    char item[300];
    snprintf(item, sizeof item, "%s;%d", s.source.c_str(), i);
    callSystemClass(h, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  // Only a text with a semicolon selects an item; a plain file name fills the list and leaves it
  // without a selection.
  if (text && strchr(text, ';')) callSystemClass(h, LB_SETCURSEL, static_cast<WPARAM>(s.index), 0);
  callSystemClass(h, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(h, nullptr, TRUE);
}

}  // namespace

LRESULT IconListProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      SetWindowLongPtr(h, GWL_EXSTYLE, GetWindowLongPtr(h, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
      // Sorting has to go because an item's position must equal its icon index; as text, ";10"
      // would come before ";2". An owner-drawn list keeps its strings only with LBS_HASSTRINGS,
      // and drawing needs them. Style bit 0x200 chooses the horizontal scroll bar instead of the
      // vertical one.
      SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>((styleOf(h) & ~static_cast<DWORD>(LBS_SORT)) | LBS_OWNERDRAWFIXED |
                                                           LBS_HASSTRINGS | ((styleOf(h) & 0x200) ? WS_HSCROLL : WS_VSCROLL)));
      break;
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      // Windows sends WM_MEASUREITEM and WM_DRAWITEM to the parent of a list box, so the cases
      // below depend on their being reflected to the control.
      if (!AllocWinData(h, sizeof(ScriptTexts), nullptr) || !EnableReflect(h)) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      // With style bit 0x8000 the window text does not fill the list, and the items' captions are
      // drawn under their icons.
      if (!(styleOf(h) & 0x8000)) fillIcons(h, cs ? cs->lpszName : nullptr);
      return r;
    }
    case WM_SETTEXT:
      if (!(styleOf(h) & 0x8000)) {
        // The text is used up here and does not reach the system class, so it does not become the
        // window text.
        fillIcons(h, reinterpret_cast<const char *>(lParam));
        return TRUE;
      }
      break;
    case WM_MEASUREITEM: {
      auto *mi = reinterpret_cast<MEASUREITEMSTRUCT *>(lParam);
      DWORD style = styleOf(h);
      // The 12 leaves 6 above and below the icon. With icons 32 high an item has 44 pixels; a
      // 16-pixel caption font makes it 60, and a 17-pixel scroll bar 77.
      int ht = GetSystemMetrics(SM_CYICON) + 12;
      if (style & 0x8000) ht += defaultFontHeightOf(h);
      if (style & 0x200) ht += GetSystemMetrics(SM_CYHSCROLL);
      mi->itemHeight = static_cast<UINT>(ht);
      mi->itemWidth = static_cast<UINT>(GetSystemMetrics(SM_CXICON) + 12);
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto &di = *reinterpret_cast<DRAWITEMSTRUCT *>(lParam);
      // The item number is -1 when an empty list is asked to show its focus; there is no string to
      // fetch then.
      if (static_cast<int>(di.itemID) < 0) return TRUE;
      bool selected = di.itemState & ODS_SELECTED;
      RECT r = di.rcItem;
      FillRect(di.hDC, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
      // A dotted line, every second pixel, separates the item from the next.
      for (int x = r.left; x < r.right; x += 2) SetPixel(di.hDC, x, r.bottom - 1, RGB(0, 0, 0));
      LRESULT n = callSystemClass(h, LB_GETTEXTLEN, di.itemID, 0);
      // The length excludes the terminating NUL, hence the extra byte. An error comes back
      // negative and is treated as length 0.
      std::string item(static_cast<size_t>(std::max<LRESULT>(n, 0)) + 1, '\0');
      callSystemClass(h, LB_GETTEXT, di.itemID, reinterpret_cast<LPARAM>(item.data()));
      IconSpec s = iconSpecParse(item.c_str(), "LBDrawIcon");
      HICON icon = iconOf(s);
      if (icon) {
        // Zero for width and height without DI_DEFAULTSIZE draws the icon in its own size.
        DrawIconEx(di.hDC, r.left + 6, r.top + 6, icon, 0, 0, 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
      }
      if ((styleOf(h) & 0x8000) && !s.caption.empty()) {
        SetBkMode(di.hDC, TRANSPARENT);
        SetTextColor(di.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT t{r.left + 6, r.top + 6 + GetSystemMetrics(SM_CYICON) + 9, r.right, r.bottom};
        DrawText(di.hDC, s.caption.c_str(), -1, &t, DT_SINGLELINE | DT_NOPREFIX);
      }
      return TRUE;
    }
    case WM_DESTROY:
      DisableReflect(h);
      FreeWinData(h, nullptr);
      break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

namespace {

// ---- zelBitMap ----

struct BitmapData {
  // Owned by the control: deleted when it is replaced or the window is destroyed, so whoever
  // passes it in must not delete it.
  HBITMAP bitmap;
};

}  // namespace

LRESULT BitMapProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Null until WM_CREATE has allocated the data, and messages do arrive before that, so the cases
  // below test it.
  auto *d = static_cast<BitmapData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<BitmapData *>(AllocWinData(h, sizeof(BitmapData), nullptr));
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      d->bitmap = cs ? static_cast<HBITMAP>(cs->lpCreateParams) : nullptr;
      // Style bit 2 keeps the size the window was created with.
      if (!(styleOf(h) & 2)) SizeToBitmap(h, d->bitmap);
      return 0;
    }
    case WM_DESTROY:
      if (d && d->bitmap) DeleteObject(d->bitmap);
      FreeWinData(h, nullptr);
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d && d->bitmap) DrawBitmapAt(dc, d->bitmap, 0, 0);
      });
      return 0;
    // Replaces the bitmap with the handle in lParam or, if that is 0, in wParam; both 0 leave the
    // control empty. The old bitmap is deleted first, so the handle passed must not be the one
    // already shown.
    case WM_USER + 0:
      if (d) {
        if (d->bitmap) DeleteObject(d->bitmap);
        d->bitmap = reinterpret_cast<HBITMAP>(lParam ? lParam : static_cast<LPARAM>(wParam));
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
      }
      return 1;
    default:
      if (AutoMoveProc(h, msg, wParam, lParam)) return 0;
      break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelPicture ----

constexpr const char *kAttachProp = "zelRTATTACH";

struct PictureData {
  // 1 from creation on; WM_USER + 5 changes it, and painting starts the animation only while it is
  // set.
  int animate;
  // Menu resource shown on a right click; 0 means no menu.
  int menuId;
  int rightGap;  // distance of the right edge from the parent's right edge (attached pictures)
  int reserved;
  ScriptTexts texts;
  // Owned by the control; null when no name was given or the file could not be opened.
  Picture *picture;
};

// The part of the client area that the picture may use. With style bit 0x40 it leaves room for the
// frame and the shadow: a child of 100 x 80 gives (1, 1) to (96, 76), that is 95 x 75, and a
// pop-up loses 18 each way instead of 5.
RECT pictureArea(HWND h) {
  RECT c;
  GetClientRect(h, &c);
  if (styleOf(h) & 0x40) {
    bool popup = !(styleOf(h) & WS_CHILD);
    c.left += 1, c.top += 1;
    c.right -= popup ? 17 : 4;
    c.bottom -= popup ? 17 : 4;
  }
  return c;
}

void loadPicture(HWND h, PictureData &d, const char *name) {
  // The timer stops before the picture is freed, so no tick is set to run while there is nothing
  // to animate.
  KillTimer(h, PIC_ANIMATION_TIMER);
  if (d.picture) PicFree(d.picture);
  d.picture = nullptr;
  if (!name || !*name) return;
  d.picture = PicOpen(name);
  if (!d.picture) return;
  DWORD style = styleOf(h);
  // The see-through colour is taken from the top left pixel before any scaling, so it comes from
  // the picture as loaded.
  if (style & 0x20) PicSetTransparentFromPixel(d.picture, 0, 0);
  RECT a = pictureArea(h);
  if (style & 0x10) PicScale(d.picture, a.right - a.left, a.bottom - a.top);
  // The reverse of pictureArea: 5 extra pixels for a child, 18 for a pop-up. Both must change
  // together, or the picture no longer fits the window sized for it.
  int extraW = 0, extraH = 0;
  if (style & 0x40) {
    bool popup = !(style & WS_CHILD);
    extraW = 1 + (popup ? 17 : 4);
    extraH = extraW;
  }
  // Either of style bits 1 and 2 keeps the control's own size. Bit 8 works separately and fits the
  // parent to the picture, then centres it.
  if (!(style & 0x3)) SetClientSize(h, d.picture->width + extraW, d.picture->height + extraH);
  if ((style & 0x8) && GetParent(h)) {
    HWND parent = GetParent(h);
    SetClientSize(parent, d.picture->width + extraW, d.picture->height + extraH);
    MoveToMiddle(parent, nullptr);
  }
}

// Keeps an attached picture at its distance from the parent's right edge. The parent's own
// procedure runs first, so the picture is placed after the parent has handled its new size. With a
// client width of 400, a gap of 10 and a picture 50 wide, the left edge goes to 340; height and
// vertical position stay.
LRESULT attachedParentProc(HWND parent, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = CallHookedProc(parent, msg, wParam, lParam);
  if (msg == WM_SIZE)
    if (auto pic = static_cast<HWND>(GetProp(parent, kAttachProp)))
      if (auto *d = static_cast<PictureData *>(GetWinData(pic, nullptr))) {
        RECT pc, me;
        GetClientRect(parent, &pc);
        GetWindowRect(pic, &me);
        POINT tl{me.left, me.top};
        ScreenToClient(parent, &tl);
        SetWindowPos(pic, nullptr, pc.right - d->rightGap - (me.right - me.left), tl.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      }
  return r;
}

void drawShadow(HWND h, HDC dc) {
  RECT c;
  GetClientRect(h, &c);
  bool popup = !(styleOf(h) & WS_CHILD);
  // One more than this strip, 4 or 17, is what pictureArea takes off at the right and bottom, so
  // these numbers belong together.
  int strip = popup ? 16 : 3;
  // A checkered darkening of what lies behind, as the pop-up shadow does.
  RECT bottom{strip, c.bottom - strip - 1, c.right, c.bottom}, right{c.right - strip - 1, strip, c.right, c.bottom};
  for (const RECT &r : {bottom, right})
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left + ((y & 1) ? 1 : 0); x < r.right; x += 2) SetPixel(dc, x, y, RGB(0, 0, 0));
  RECT frame{0, 0, c.right - strip - 1, c.bottom - strip - 1};
  FrameRect(dc, &frame, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

}  // namespace

LRESULT PictureProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<PictureData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<PictureData *>(AllocWinData(h, sizeof(PictureData), nullptr));
      if (!d) return -1;
      d->animate = 1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      if ((styleOf(h) & 0x100) && GetParent(h)) {
        HWND parent = GetParent(h);
        RECT pc;
        GetClientRect(parent, &pc);
        // Measured from the rectangle the control was created with, before loadPicture can resize
        // it or the parent. In a parent 400 wide, x = 340 and width 50 give a gap of 10.
        d->rightGap = static_cast<int>(pc.right) - (cs ? cs->x + cs->cx : 0);
        HookWindowProc(parent, attachedParentProc);
        SetProp(parent, kAttachProp, h);
      }
      loadPicture(h, *d, cs ? cs->lpszName : nullptr);
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        KillTimer(h, PIC_ANIMATION_TIMER);
        if (d->picture) PicFree(d->picture);
        // Undoes what WM_CREATE set up; otherwise the parent would go on looking up a window that
        // no longer exists.
        if (styleOf(h) & 0x100)
          if (HWND parent = GetParent(h)) {
            RemoveProp(parent, kAttachProp);
            UnhookWindowProc(parent);
          }
      }
      FreeWinData(h, nullptr);
      return 0;
    case WM_SETTEXT:
      if (d) {
        loadPicture(h, *d, reinterpret_cast<const char *>(lParam));
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    case WM_ERASEBKGND: {
      RECT c;
      GetClientRect(h, &c);
      RECT a = pictureArea(h);
      // Skipping the fill where the picture will cover everything avoids flicker. A stretched
      // picture covers its area at any size; an unstretched one must be at least as large as the
      // area.
      bool covered = d && d->picture &&
                     ((styleOf(h) & 1) || (d->picture->width >= a.right - a.left && d->picture->height >= a.bottom - a.top));
      if (!covered) FillRect(reinterpret_cast<HDC>(wParam), &c, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (!d) return;
        DWORD style = styleOf(h);
        if (style & 0x40) drawShadow(h, dc);
        if (!d->picture) return;
        RECT a = pictureArea(h);
        // The dissolve bit 0x80 is tested first, so it takes precedence over stretching with bit
        // 1.
        if (style & 0x80) {
          HBITMAP b = PicRealize(dc, d->picture);
          FxDissolve(h, dc, GetSysColor(COLOR_BTNFACE), b);
        } else if (style & 1) {
          HBITMAP b = PicRealize(dc, d->picture);
          HDC mem = CreateCompatibleDC(dc);
          HGDIOBJ old = SelectObject(mem, b);
          StretchBlt(dc, a.left, a.top, a.right - a.left, a.bottom - a.top, mem, 0, 0, d->picture->width,
                     d->picture->height, SRCCOPY);
          // The bitmap is taken out of the memory context before that is deleted.
          SelectObject(mem, old);
          DeleteDC(mem);
        } else {
          PicDraw(dc, d->picture, a.left, a.top);
        }
        if (d->animate && d->picture->count > 1) PicStartAnimation(h, dc, d->picture, a.left, a.top);
      });
      return 0;
    case WM_TIMER:
      if (wParam == PIC_ANIMATION_TIMER && d && d->picture) {
        RECT a = pictureArea(h);
        PicNextFrame(h, nullptr, d->picture, a.left, a.top);
        return 0;
      }
      break;
    case WM_NCHITTEST:
      // With this bit the mouse goes to the window of the same thread that lies underneath, so the
      // click and menu cases below get no mouse input.
      if (styleOf(h) & 0x200) return HTTRANSPARENT;
      return HTCLIENT;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); return 0;
    case WM_LBUTTONUP: NotifyParent(h, 4); return 0;
    case WM_RBUTTONUP:
      if (d && d->menuId) {
        auto menu = static_cast<HMENU>(ObjResLoadMenu(nullptr, reinterpret_cast<const char *>(static_cast<uintptr_t>(d->menuId))));
        if (menu) {
          // TrackPopupMenu needs a pop-up menu and screen coordinates, hence the first submenu and
          // the conversion. Destroying the loaded menu destroys the submenu with it.
          if (HMENU sub = GetSubMenu(menu, 0)) {
            POINT p = pointOf(lParam);
            ClientToScreen(h, &p);
            TrackPopupMenu(sub, TPM_RIGHTBUTTON, p.x, p.y, 0, h, nullptr);
          }
          DestroyMenu(menu);
        }
      }
      return 0;
    case WM_INITMENU: ObjSystemCallback(h, 1, static_cast<intptr_t>(wParam)); return 0;
    case WM_COMMAND:
      // Choices from the context menu come here because the control owns it. They are passed on
      // with the control's handle in lParam, so the parent can tell where they came from.
      if (HWND parent = GetParent(h)) return SendMessage(parent, WM_COMMAND, wParam, reinterpret_cast<LPARAM>(h));
      return 0;
    case WM_USER + 0:  // start again from the first frame
      if (d && d->picture) {
        PicSetFrame(h, d->picture, 0);
        RECT a = pictureArea(h);
        PicStartAnimation(h, nullptr, d->picture, a.left, a.top);
      }
      return 1;
    // Stops at the frame now shown, while WM_USER + 3 goes back to the first one.
    case WM_USER + 1: KillTimer(h, PIC_ANIMATION_TIMER); return 1;
    case WM_USER + 2:
      // Goes on from the current frame, with the first tick after 100 ms; a picture with a single
      // frame needs no timer.
      if (d && d->picture && d->picture->count > 1) SetTimer(h, PIC_ANIMATION_TIMER, 100, nullptr);
      return 1;
    case WM_USER + 3:
      if (d && d->picture) {
        RECT a = pictureArea(h);
        PicShowFrame(h, nullptr, d->picture, 0, a.left, a.top);
      }
      KillTimer(h, PIC_ANIMATION_TIMER);
      return 1;
    case WM_USER + 4: return d ? d->animate : 0;
    case WM_USER + 5:
      // Any nonzero wParam counts as 1, and an unchanged state does nothing, so a repeated "on"
      // does not throw a running animation back to its first frame.
      if (d && d->animate != (wParam ? 1 : 0)) {
        d->animate = wParam ? 1 : 0;
        SendMessage(h, d->animate ? WM_USER + 0 : WM_USER + 3, 0, 0);
      }
      return 1;
    case WM_USER + 6: return d ? d->menuId : 0;
    case WM_USER + 7: {
      if (!d) return 0;
      // Returns the previous menu number, so a caller can restore it later.
      int old = d->menuId;
      d->menuId = static_cast<int>(wParam);
      return old;
    }
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

}  // namespace winio
