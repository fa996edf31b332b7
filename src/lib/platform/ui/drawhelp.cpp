/*
 * Builds higher-level drawing calls on plain GDI: text layout, edges, control frames, icons, font
 * enumeration, HLS colours and clipboard bitmaps. DrawText passes its string through tab
 * expansion, wrapping, prefix stripping and shortening, then measures or draws the resulting
 * lines. Edges and arrows go through line and ring, which share a process-wide pen cache, and
 * control frames build on DrawEdge. Icon handles are pointers checked against a process-wide set
 * before use. Font families come from fontconfig, not from the device context.
 */
#include "platform/ui/drawhelp.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/draw/wintext.h"

namespace {

// The underline index is a byte offset into the text after its prefixes are gone, so drawing it
// needs windowTextChar to learn how many bytes the marked character takes.
struct Line {
  std::string text;
  int underline = -1;  // index of the prefixed character, -1 none
};

int textWidth(HDC dc, const std::string &s) {
  SIZE sz{0, 0};
  if (!s.empty()) GetTextExtentPoint32A(dc, s.data(), static_cast<int>(s.size()), &sz);
  return sz.cx;
}

// Falls back to measuring a sample when the metrics fail. The result is at least 1, so successive
// lines of DrawText always move down.
int lineHeight(HDC dc) {
  TEXTMETRICW tm{};
  if (GetTextMetricsW(dc, &tm) && tm.tmHeight > 0) return tm.tmHeight;
  SIZE sz{0, 16};
  GetTextExtentPoint32A(dc, "Ag", 2, &sz);
  return std::max<LONG>(1, sz.cy);
}

// Strips "&" prefixes: "&&" becomes "&", "&x" marks x.
Line stripPrefix(const std::string &in, bool prefixes) {
  Line l;
  if (!prefixes) {
    l.text = in;
    return l;
  }
  for (size_t i = 0; i < in.size(); ++i) {
    // Skips the ampersand and lets the line below copy what follows it. "A&&B &Cut" becomes "A&B
    // Cut" with underline 4; with several marks the last one wins, and a lone "&" at the very end
    // stays as text.
    if (in[i] == '&' && i + 1 < in.size()) {
      if (in[i + 1] != '&') l.underline = static_cast<int>(l.text.size());
      ++i;
    }
    l.text += in[i];
  }
  return l;
}

// Tab stops every 8 characters (not bytes: a character of the text may take several).
std::string expandTabs(const std::string &s) {
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < s.size();) {
    size_t n = plat::windowTextChar(s, i);
    if (s[i] == '\t') {
      // At least one space is written, even on a tab stop: "ab" and a tab give six spaces to reach
      // column 8, while a tab at column 8 gives eight and reaches 16.
      do out += ' '; while (++column % 8);
    } else {
      out.append(s, i, n);
      ++column;
    }
    i += n;
  }
  return out;
}

// The text without its last character.
void dropLastChar(std::string &s) { s.resize(plat::windowTextCharBefore(s, s.size())); }

// Cuts a line to the width with "..." at its end.
std::string endEllipsis(HDC dc, const std::string &s, int width) {
  // The cut text is measured again after each dropped character, as widths vary by glyph. When
  // nothing fits, the bare dots are returned even if they are wider than the space.
  if (textWidth(dc, s) <= width) return s;
  std::string cut = s;
  while (!cut.empty()) {
    dropLastChar(cut);
    if (textWidth(dc, cut + "...") <= width) return cut + "...";
  }
  return "...";
}

// Keeps the last path part, replacing the middle with "...".
std::string pathEllipsis(HDC dc, const std::string &s, int width) {
  if (textWidth(dc, s) <= width) return s;
  size_t slash = s.find_last_of("\\/");
  if (slash == std::string::npos) return endEllipsis(dc, s, width);
  // The separator stays with the tail, so "/home/user/a.txt" may shrink to "/home/u.../a.txt". If
  // even the dots with the full tail are too wide, the tail is cut at its end as well.
  std::string head = s.substr(0, slash), tail = s.substr(slash);
  while (!head.empty()) {
    dropLastChar(head);
    if (textWidth(dc, head + "..." + tail) <= width) return head + "..." + tail;
  }
  return endEllipsis(dc, "..." + tail, width);
}

// Splits the text into lines in two passes: first at line breaks (or with the breaks removed for a
// single line), then, with word break on, by filling each line with words up to the width. Words
// are measured together with the line so far, not summed one by one.
std::vector<std::string> wrap(HDC dc, const std::string &text, int width, bool wordBreak, bool singleLine) {
  std::vector<std::string> paragraphs;
  if (singleLine) {
    std::string one;
    for (char c : text)
      if (c != '\r' && c != '\n') one += c;
    paragraphs.push_back(one);
  } else {
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\r' || c == '\n') {
        paragraphs.push_back(cur);
        cur.clear();
        // A CR LF pair is one break, while a lone CR or LF also counts: "a", CR LF, "b" gives two
        // lines, and two LFs between them give an empty line in the middle.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      } else {
        cur += c;
      }
    }
    paragraphs.push_back(cur);
  }
  if (!wordBreak || singleLine) return paragraphs;
  std::vector<std::string> lines;
  for (auto &p : paragraphs) {
    std::string line;
    size_t i = 0;
    // The word loop does not run for an empty paragraph, so its blank line has to be added here.
    if (p.empty()) lines.push_back("");
    while (i < p.size()) {
      size_t j = p.find(' ', i);
      std::string word = p.substr(i, j == std::string::npos ? std::string::npos : j - i);
      std::string trial = line.empty() ? word : line + " " + word;
      // The test for a non-empty line lets a word wider than the whole width stand alone on its
      // line; words are not split.
      if (!line.empty() && textWidth(dc, trial) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = trial;
      }
      if (j == std::string::npos) break;
      i = j + 1;
    }
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

HPEN penOf(COLORREF c) { return CreatePen(PS_SOLID, 1, c); }

// Edges and arrows are drawn in a handful of colours (the system's 3-D colours, the text colour),
// many lines a paint: a pen made and deleted for every line cost more than the line itself. The
// first pens asked for are made once and kept for the process; past them a line gets a pen of its
// own as before.
HPEN linePen(COLORREF c, bool &kept) {
  static std::mutex mu;
  static COLORREF colours[16];
  static HPEN pens[16];
  static size_t count = 0;
  // Held across both search and creation, so two threads asking for the same new colour cannot
  // store it twice.
  std::lock_guard<std::mutex> lock(mu);
  for (size_t i = 0; i < count; ++i)
    if (colours[i] == c) {
      kept = true;
      return pens[i];
    }
  HPEN p = penOf(c);
  // Tells the caller who owns the pen: a kept one must not be deleted, as others share it. A pen
  // that could not be made is not stored, and the seventeenth colour onwards belongs to the
  // caller.
  kept = p && count < sizeof pens / sizeof pens[0];
  if (kept) {
    colours[count] = c;
    pens[count++] = p;
  }
  return p;
}

void line(HDC dc, int x0, int y0, int x1, int y1, COLORREF c) {
  bool kept = false;
  HPEN p = linePen(c, kept);
  HGDIOBJ old = SelectObject(dc, p);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The old pen goes back first, since a pen must not be deleted while it is selected.
  SelectObject(dc, old);
  if (!kept) DeleteObject(p);
}

// The far end is exclusive, as with LineTo: from x 3 to 7 the pixels 3 to 6 are set.
void hline(HDC dc, int x0, int x1, int y, COLORREF c) { line(dc, x0, y, x1, y, c); }
void vline(HDC dc, int x, int y0, int y1, COLORREF c) { line(dc, x, y0, x, y1, c); }

void fill(HDC dc, const RECT &r, COLORREF c) {
  HBRUSH b = CreateSolidBrush(c);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

// One ring of an edge: top-left colour and bottom-right colour.
void ring(HDC dc, RECT &r, COLORREF tl, COLORREF br, UINT flags) {
  // Each colour's pen is selected once for both of its sides.
  bool keptTl = false, keptBr = false;
  HPEN top = (flags & (BF_TOP | BF_LEFT)) ? linePen(tl, keptTl) : nullptr;
  HPEN bottom = (flags & (BF_BOTTOM | BF_RIGHT)) ? linePen(br, keptBr) : nullptr;
  HGDIOBJ old = nullptr;
  if (top) {
    old = SelectObject(dc, top);
    if (flags & BF_TOP) MoveToEx(dc, r.left, r.top, nullptr), LineTo(dc, r.right, r.top);
    if (flags & BF_LEFT) MoveToEx(dc, r.left, r.top, nullptr), LineTo(dc, r.left, r.bottom);
  }
  // Drawn after the top and left sides, so the shared top-right and bottom-left corner pixels end
  // up in the bottom-right colour.
  if (bottom) {
    HGDIOBJ was = SelectObject(dc, bottom);
    // When the top pen was selected first, the object returned here is that pen, not the caller's;
    // only the first one returned may be restored.
    if (!old) old = was;
    if (flags & BF_BOTTOM) MoveToEx(dc, r.left, r.bottom - 1, nullptr), LineTo(dc, r.right, r.bottom - 1);
    if (flags & BF_RIGHT) MoveToEx(dc, r.right - 1, r.top, nullptr), LineTo(dc, r.right - 1, r.bottom);
  }
  if (old) SelectObject(dc, old);
  if (top && !keptTl) DeleteObject(top);
  if (bottom && !keptBr && bottom != top) DeleteObject(bottom);
  // Shrinks the rectangle on the drawn sides only, so that a second ring nests inside the first:
  // 0,0,10,10 with all four sides becomes 1,1,9,9.
  if (flags & BF_LEFT) ++r.left;
  if (flags & BF_TOP) ++r.top;
  if (flags & BF_RIGHT) --r.right;
  if (flags & BF_BOTTOM) --r.bottom;
}

// Both bitmaps are the icon's own copies. A null colour bitmap means a monochrome icon, whose mask
// is twice the icon's height.
struct Icon {
  HBITMAP mask = nullptr, color = nullptr;
  int width = 0, height = 0;
  DWORD hotX = 0, hotY = 0;
  BOOL isIcon = TRUE;
};
std::mutex g_iconMu;
// The live icons. A handle is looked up here by address before it is dereferenced, so one that has
// been destroyed is refused.
std::set<Icon *> g_icons;

HBITMAP copyBitmap(HBITMAP src) {
  BITMAP bm{};
  if (!src || !GetObjectA(src, sizeof bm, &bm)) return nullptr;
  HDC screen = CreateCompatibleDC(nullptr);
  HDC from = CreateCompatibleDC(nullptr);
  // One-bit sources stay one-bit, which masks rely on; all other depths become 32-bit.
  HBITMAP out = bm.bmBitsPixel == 1 ? CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 1, nullptr)
                                     : CreateBitmap(bm.bmWidth, bm.bmHeight, 1, 32, nullptr);
  HGDIOBJ o1 = SelectObject(screen, out), o2 = SelectObject(from, src);
  BitBlt(screen, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY);
  // The copy must leave the memory context before it is handed out, as a bitmap can be selected
  // into only one context at a time. The caller owns it.
  SelectObject(screen, o1);
  SelectObject(from, o2);
  DeleteDC(screen);
  DeleteDC(from);
  return out;
}

FcConfig *fc() {
  static FcConfig *c = [] {
    FcInit();
    // Release fontconfig's configuration at exit, so leak checkers see only real leaks (a
    // second release by the drawing layer finds nothing left to free).
    std::atexit([] { FcFini(); });
    return FcConfigGetCurrent();
  }();
  return c;
}

}  // namespace

int DrawText(HDC dc, const char *text, int count, RECT *rect, UINT format) {
  if (!dc || !text || !rect) return 0;
  // A count is an upper limit: a null character inside it ends the text earlier. A negative count
  // means the text is null-terminated.
  std::string s = count < 0 ? std::string(text) : std::string(text, strnlen(text, static_cast<size_t>(count)));
  if (format & DT_EXPANDTABS) s = expandTabs(s);
  int width = rect->right - rect->left;
  bool single = (format & DT_SINGLELINE) != 0;
  auto raw = wrap(dc, s, width, (format & DT_WORDBREAK) != 0, single);
  int lh = lineHeight(dc);
  std::vector<Line> lines;
  int maxW = 0;
  for (auto &r : raw) {
    Line l = stripPrefix(r, !(format & DT_NOPREFIX));
    if (format & DT_PATH_ELLIPSIS)
      l.text = pathEllipsis(dc, l.text, width);
    else if (format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS))
      l.text = endEllipsis(dc, l.text, width);
    maxW = std::max(maxW, textWidth(dc, l.text));
    lines.push_back(l);
  }
  int total = lh * static_cast<int>(lines.size());
  // Only measures: left and top stay, right and bottom move to fit. Three lines of 16 return 48.
  // Returning here also means that DT_MODIFYSTRING has no effect together with this flag.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + maxW;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  // Vertical placement works for single-line text only: a 16-pixel line in a 30-pixel rectangle
  // starts 7 down. With both flags set, bottom wins.
  if (single && (format & DT_VCENTER)) y = rect->top + (rect->bottom - rect->top - lh) / 2;
  if (single && (format & DT_BOTTOM)) y = rect->bottom - lh;
  // The saved state brings the caller's clip region back after the intersection below.
  int saved = SaveDC(dc);
  if (!(format & DT_NOCLIP)) IntersectClipRect(dc, rect->left, rect->top, rect->right, rect->bottom);
  for (auto &l : lines) {
    int w = textWidth(dc, l.text);
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (width - w) / 2;
    if (format & DT_RIGHT) x = rect->right - w;
    TextOutA(dc, x, y, l.text.data(), static_cast<int>(l.text.size()));
    // The offset was taken before any shortening, so it may now lie past the end of the text; then
    // no underline is drawn.
    if (l.underline >= 0 && l.underline < static_cast<int>(l.text.size())) {
      int ux = x + textWidth(dc, l.text.substr(0, static_cast<size_t>(l.underline)));
      const size_t at = static_cast<size_t>(l.underline);
      int uw = textWidth(dc, l.text.substr(at, plat::windowTextChar(l.text, at)));
      hline(dc, ux, ux + uw, y + lh - 1, GetTextColor(dc));
    }
    y += lh;
  }
  RestoreDC(dc, saved);
  // Writes through the const pointer, so a caller setting this flag must pass a writable buffer.
  // The count must be negative because strlen below needs a terminated string.
  if ((format & DT_MODIFYSTRING) && count < 0 && lines.size() == 1) {
    // No longer than the caller's text, and never ending inside a character.
    std::string shown = lines[0].text;
    const size_t room = strlen(text);
    while (shown.size() > room) dropLastChar(shown);
    strcpy(const_cast<char *>(text), shown.c_str());
  }
  return total;
}

BOOL DrawEdge(HDC dc, RECT *rect, UINT edge, UINT flags) {
  if (!dc || !rect) return FALSE;
  // Works on a copy; the caller's rectangle changes only with BF_ADJUST. A raised edge draws two
  // rings, so 0,0,20,10 with all sides comes back as 2,2,18,8, the space left for content.
  RECT r = *rect;
  COLORREF light = GetSysColor(COLOR_3DLIGHT), hi = GetSysColor(COLOR_BTNHIGHLIGHT),
           shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
  if (flags & BF_MONO) {
    ring(dc, r, dark, dark, flags);
  } else if (flags & BF_FLAT) {
    ring(dc, r, shadow, shadow, flags);
  } else {
    if (edge & BDR_RAISEDOUTER) ring(dc, r, light, dark, flags);
    else if (edge & BDR_SUNKENOUTER) ring(dc, r, shadow, hi, flags);
    if (edge & BDR_RAISEDINNER) ring(dc, r, hi, shadow, flags);
    else if (edge & BDR_SUNKENINNER) ring(dc, r, dark, light, flags);
  }
  // By now r has shrunk past the rings, so the fill does not cover them.
  if (flags & BF_MIDDLE) fill(dc, r, GetSysColor(COLOR_BTNFACE));
  if (flags & BF_ADJUST) *rect = r;
  return TRUE;
}

// Inverting is its own undo: a second call with the same rectangle restores the pixels, provided
// nothing was painted there in between. The pattern is counted from the rectangle's own corner, so
// both calls hit the same pixels.
BOOL DrawFocusRect(HDC dc, const RECT *rect) {
  if (!dc || !rect) return FALSE;
  // Every other pixel of the outline is inverted.
  for (int x = rect->left; x < rect->right; ++x) {
    if ((x - rect->left) % 2) continue;
    for (int y : {static_cast<int>(rect->top), static_cast<int>(rect->bottom) - 1})
      SetPixel(dc, x, y, GetPixel(dc, x, y) ^ 0xFFFFFF);
  }
  // Leaves out the first and last rows, which the loop above has done; inverting a corner twice
  // would erase it.
  for (int y = rect->top + 1; y < rect->bottom - 1; ++y) {
    if ((y - rect->top) % 2) continue;
    for (int x : {static_cast<int>(rect->left), static_cast<int>(rect->right) - 1})
      SetPixel(dc, x, y, GetPixel(dc, x, y) ^ 0xFFFFFF);
  }
  return TRUE;
}

int FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
  if (!dc || !rect || !brush) return 0;
  RECT t{rect->left, rect->top, rect->right, rect->top + 1}, b{rect->left, rect->bottom - 1, rect->right, rect->bottom},
      l{rect->left, rect->top, rect->left + 1, rect->bottom}, r{rect->right - 1, rect->top, rect->right, rect->bottom};
  FillRect(dc, &t, brush);
  FillRect(dc, &b, brush);
  FillRect(dc, &l, brush);
  FillRect(dc, &r, brush);
  return 1;
}

// Each brush is made at first use and then shared by all callers, so a caller must not delete it.
// An index outside 0 to 31 gives null.
HBRUSH GetSysColorBrush(int index) {
  static std::mutex mu;
  static HBRUSH brushes[32] = {};
  if (index < 0 || index >= 32) return nullptr;
  std::lock_guard<std::mutex> lock(mu);
  if (!brushes[index]) brushes[index] = CreateSolidBrush(GetSysColor(index));
  return brushes[index];
}

BOOL DrawFrameControl(HDC dc, RECT *rect, UINT kind, UINT state) {
  if (!dc || !rect) return FALSE;
  RECT r = *rect;
  COLORREF text = (state & DFCS_INACTIVE) ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(COLOR_BTNTEXT);
  switch (kind) {
    case DFC_BUTTON: {
      // The low byte selects the kind of button; the pushed, checked and inactive flags lie above
      // it.
      UINT type = state & 0xFF;
      if (type == DFCS_BUTTONPUSH) {
        fill(dc, r, GetSysColor(COLOR_BTNFACE));
        DrawEdge(dc, &r, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
        return TRUE;
      }
      // Check boxes and radio buttons are square, with the shorter side as their size, at the left
      // edge and centred vertically: a rectangle 10 wide and 20 high gives a box of 10 that starts
      // 5 down.
      int side = std::min(r.right - r.left, r.bottom - r.top);
      RECT box{r.left, r.top + (r.bottom - r.top - side) / 2, r.left + side, 0};
      box.bottom = box.top + side;
      if (type == DFCS_BUTTONRADIO) {
        HBRUSH b = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        HPEN p = penOf(GetSysColor(COLOR_BTNSHADOW));
        HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, p);
        Ellipse(dc, box.left, box.top, box.right, box.bottom);
        SelectObject(dc, ob);
        SelectObject(dc, op);
        DeleteObject(b);
        DeleteObject(p);
        if (state & DFCS_CHECKED) {
          HBRUSH dot = CreateSolidBrush(text);
          HPEN np = penOf(text);
          ob = SelectObject(dc, dot);
          op = SelectObject(dc, np);
          // The dot is inset by a third on each side: in a box of 13 it spans 4 to 9.
          int in = side / 3;
          Ellipse(dc, box.left + in, box.top + in, box.right - in, box.bottom - in);
          SelectObject(dc, ob);
          SelectObject(dc, op);
          DeleteObject(dot);
          DeleteObject(np);
        }
        return TRUE;
      }
      fill(dc, box, GetSysColor(COLOR_WINDOW));
      RECT e = box;
      DrawEdge(dc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
      if (state & DFCS_CHECKED) {
        // A tick of two strokes.
        int s = e.right - e.left;
        HPEN p = CreatePen(PS_SOLID, std::max(1, s / 6), text);
        HGDIOBJ op = SelectObject(dc, p);
        // The points scale with the box. For an inner square of 10 at the origin the tick runs
        // from 2,5 to 4,8 and up to 9,2.
        MoveToEx(dc, e.left + s / 5, e.top + s / 2, nullptr);
        LineTo(dc, e.left + s * 2 / 5, e.bottom - s / 4);
        LineTo(dc, e.right - s / 6, e.top + s / 5);
        SelectObject(dc, op);
        DeleteObject(p);
      }
      return TRUE;
    }
    case DFC_SCROLL: {
      fill(dc, r, GetSysColor(COLOR_BTNFACE));
      RECT e = r;
      DrawEdge(dc, &e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
      UINT dir = state & 0xFF;
      if (dir == DFCS_SCROLLCOMBOBOX) dir = DFCS_SCROLLDOWN;
      int cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
      int n = std::max<int>(2, std::min(e.right - e.left, e.bottom - e.top) / 4);
      // Builds the arrow from lines that widen by two pixels from the tip: with n = 4 they are 1,
      // 3, 5 and 7 long. The sign of i in the position decides which way the tip points.
      for (int i = 0; i < n; ++i) {
        switch (dir) {
          case DFCS_SCROLLUP: hline(dc, cx - i, cx + i + 1, cy - n / 2 + i, text); break;
          case DFCS_SCROLLDOWN: hline(dc, cx - i, cx + i + 1, cy + n / 2 - i, text); break;
          case DFCS_SCROLLLEFT: vline(dc, cx - n / 2 + i, cy - i, cy + i + 1, text); break;
          default: vline(dc, cx + n / 2 - i, cy - i, cy + i + 1, text); break;
        }
      }
      return TRUE;
    }
    case DFC_CAPTION: {
      fill(dc, r, GetSysColor(COLOR_BTNFACE));
      RECT e = r;
      DrawEdge(dc, &e, (state & DFCS_PUSHED) ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
      HPEN p = CreatePen(PS_SOLID, 2, text);
      HGDIOBJ op = SelectObject(dc, p);
      int m = std::max<int>(2, (e.right - e.left) / 4);
      MoveToEx(dc, e.left + m, e.top + m, nullptr);
      LineTo(dc, e.right - m, e.bottom - m);
      MoveToEx(dc, e.right - m, e.top + m, nullptr);
      LineTo(dc, e.left + m, e.bottom - m);
      SelectObject(dc, op);
      DeleteObject(p);
      return TRUE;
    }
    case DFC_MENU:
      if ((state & 0xFF) == DFCS_MENUCHECK) {
        RECT box = r;
        return DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_FLAT);
      }
      return FALSE;
    default: return FALSE;
  }
}

// ---- icons ----

bool plat::isIcon(const void *handle) {
  std::lock_guard<std::mutex> lock(g_iconMu);
  return g_icons.count(static_cast<Icon *>(const_cast<void *>(handle))) != 0;
}

HICON CreateIconIndirect(const ICONINFO *info) {
  if (!info || !info->hbmMask) return nullptr;
  BITMAP bm{};
  if (!GetObjectA(info->hbmMask, sizeof bm, &bm)) return nullptr;
  auto *ic = new Icon;
  // The icon takes copies, so the caller still owns the bitmaps it passed in and may delete them
  // at once.
  ic->mask = copyBitmap(info->hbmMask);
  ic->color = info->hbmColor ? copyBitmap(info->hbmColor) : nullptr;
  ic->width = bm.bmWidth;
  // Without a colour bitmap the mask holds two halves, one above the other, so a 32 by 64 mask
  // makes a 32 by 32 icon.
  ic->height = info->hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  ic->hotX = info->xHotspot;
  ic->hotY = info->yHotspot;
  ic->isIcon = info->fIcon;
  std::lock_guard<std::mutex> lock(g_iconMu);
  g_icons.insert(ic);
  return ic;
}

// The bitmaps handed out are fresh copies that the caller must delete; the icon keeps its own.
BOOL GetIconInfo(HICON icon, ICONINFO *out) {
  if (!out || !plat::isIcon(icon)) return FALSE;
  auto *ic = static_cast<Icon *>(icon);
  *out = ICONINFO{ic->isIcon, ic->hotX, ic->hotY, copyBitmap(ic->mask), ic->color ? copyBitmap(ic->color) : nullptr};
  return TRUE;
}

BOOL DestroyIcon(HICON icon) {
  auto *ic = static_cast<Icon *>(icon);
  {
    std::lock_guard<std::mutex> lock(g_iconMu);
    // Erasing under the lock decides who destroys the icon: a second call with the same handle
    // finds nothing and returns before touching the memory.
    if (!g_icons.erase(ic)) return FALSE;
  }
  if (ic->mask) DeleteObject(ic->mask);
  if (ic->color) DeleteObject(ic->color);
  delete ic;
  return TRUE;
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH, UINT flags) {
  if (!dc || !plat::isIcon(icon)) return FALSE;
  auto *ic = static_cast<Icon *>(icon);
  // A size of zero or less means the icon's own size, which DrawIcon relies on.
  if (width <= 0) width = ic->width;
  if (height <= 0) height = ic->height;
  HDC mem = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(mem, ic->mask);
  // Mask with AND keeps what lies behind the transparent pixels; the colour image is then XORed in.
  if (flags & DI_MASK) StretchBlt(dc, x, y, width, height, mem, 0, 0, ic->width, ic->height, SRCAND);
  // With the mask applied, opaque pixels are already black, so XOR yields the icon's colour;
  // transparent ones need black in the colour image to leave the background unchanged. Without the
  // mask there is nothing cleared to XOR into, so the image is copied whole.
  if ((flags & DI_IMAGE) && ic->color) {
    SelectObject(mem, ic->color);
    StretchBlt(dc, x, y, width, height, mem, 0, 0, ic->width, ic->height, (flags & DI_MASK) ? SRCINVERT : SRCCOPY);
  }
  SelectObject(mem, old);
  DeleteDC(mem);
  return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) { return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL); }

// ---- fonts ----

int EnumFontFamiliesEx(HDC, const LOGFONTA *filter, FONTENUMPROCA proc, LPARAM lParam, DWORD) {
  if (!proc) return 0;
  // Family name -> whether every face of it has one advance for all glyphs (fontconfig's
  // monospace, dual-width or character-cell spacing).
  std::map<std::string, bool> names;
  FcPattern *pat = FcPatternCreate();
  FcObjectSet *os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, static_cast<char *>(nullptr));
  FcFontSet *set = FcFontList(fc(), pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8 *family = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &family) != FcResultMatch || !family) continue;
      int spacing = FC_PROPORTIONAL;
      if (FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing) != FcResultMatch) spacing = FC_PROPORTIONAL;
      // The family string belongs to the font set, so the map copies it before the set is
      // destroyed. A family starts as fixed and one proportional face makes it variable for good;
      // a face without spacing data counts as proportional.
      auto [it, fresh] = names.emplace(reinterpret_cast<const char *>(family), true);
      it->second = it->second && spacing >= FC_DUAL;
      (void)fresh;
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  int r = 1;
  for (const auto &[n, fixed] : names) {
    if (filter && filter->lfFaceName[0] && strcasecmp(filter->lfFaceName, n.c_str()) != 0) continue;
    // Skipped rather than cut, as a shortened name would not find the font again. The limit leaves
    // room for the terminating null.
    if (n.size() >= LF_FACESIZE) continue;
    LOGFONTA lf{};
    lf.lfHeight = 16;
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = ANSI_CHARSET;
    lf.lfPitchAndFamily = fixed ? FIXED_PITCH | FF_MODERN : VARIABLE_PITCH;
    memcpy(lf.lfFaceName, n.c_str(), n.size() + 1);
    TEXTMETRICW tm{};
    tm.tmHeight = 16;
    tm.tmWeight = FW_NORMAL;
    // The metrics' pitch bit is set for a variable pitch, as the platform has it.
    tm.tmPitchAndFamily = fixed ? FF_MODERN : VARIABLE_PITCH;
    // A callback result of 0 stops the walk and is returned. When no family matches the filter,
    // the result is the initial 1.
    r = proc(&lf, &tm, TRUETYPE_FONTTYPE, lParam);
    if (!r) break;
  }
  return r;
}

// ---- HLS ----

void ColorRGBToHLS(COLORREF rgb, WORD *hue, WORD *luminance, WORD *saturation) {
  int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
  int mx = std::max({r, g, b}), mn = std::min({r, g, b});
  // Hue, luminance and saturation all use a scale to 240, with half the divisor added for
  // rounding. Pure red gives luminance 120, saturation 240 and hue 0.
  int l = ((mx + mn) * 240 + 255) / 510;
  int h = 0, s = 0;
  if (mx != mn) {
    int d = mx - mn;
    // Neither divisor can be zero here: the largest and smallest components differ, so their sum
    // lies strictly between 0 and 510.
    s = (l <= 120) ? (d * 240 + (mx + mn) / 2) / (mx + mn) : (d * 240 + (510 - mx - mn) / 2) / (510 - mx - mn);
    // Each component's distance from the largest, scaled to 0..40, a sixth of the hue circle. Red
    // sits at 0, green at 80 and blue at 160; magenta first comes out as -40 and wraps to 200.
    int rd = ((mx - r) * 40 + d / 2) / d, gd = ((mx - g) * 40 + d / 2) / d, bd = ((mx - b) * 40 + d / 2) / d;
    if (r == mx) h = bd - gd;
    else if (g == mx) h = 80 + rd - bd;
    else h = 160 + gd - rd;
    if (h < 0) h += 240;
    if (h >= 240) h -= 240;
  } else {
    h = 160;  // undefined hue, as the platform reports it for greys
  }
  if (hue) *hue = static_cast<WORD>(h);
  if (luminance) *luminance = static_cast<WORD>(l);
  if (saturation) *saturation = static_cast<WORD>(s);
}

namespace {
// One channel as a function of hue: it rises from m1 to m2 up to 40, stays there until 120, falls
// back by 160 and then rests at m1. Callers shift the hue by 80 either way, hence the wrap first.
int hueToRgb(int m1, int m2, int h) {
  if (h < 0) h += 240;
  if (h > 240) h -= 240;
  if (h < 40) return m1 + ((m2 - m1) * h + 20) / 40;
  if (h < 120) return m2;
  if (h < 160) return m1 + ((m2 - m1) * (160 - h) + 20) / 40;
  return m1;
}
}  // namespace

COLORREF ColorHLSToRGB(WORD hue, WORD luminance, WORD saturation) {
  int h = std::min<int>(hue, 240), l = std::min<int>(luminance, 240), s = std::min<int>(saturation, 240);
  if (s == 0) {
    BYTE v = static_cast<BYTE>((l * 255 + 120) / 240);
    return RGB(v, v, v);
  }
  // m2 is the highest and m1 the lowest channel level on the 240 scale. Hue 0, luminance 120,
  // saturation 240 gives 240 and 0; the three shifted hues then yield RGB 255, 0, 0.
  int m2 = l <= 120 ? (l * (240 + s) + 120) / 240 : l + s - (l * s + 120) / 240;
  int m1 = 2 * l - m2;
  auto cv = [](int v) { return static_cast<BYTE>(std::clamp((v * 255 + 120) / 240, 0, 255)); };
  return RGB(cv(hueToRgb(m1, m2, h + 80)), cv(hueToRgb(m1, m2, h)), cv(hueToRgb(m1, m2, h - 80)));
}

// ---- clipboard bitmaps ----

bool plat::setClipboardBitmap(HBITMAP bitmap) {
  BITMAP bm{};
  if (!bitmap || !GetObjectA(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
  // Four bytes a pixel keep every row a multiple of four bytes, so no row padding is counted: 10
  // by 10 needs 400 bytes after the header.
  size_t pixels = static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight) * 4;
  HGLOBAL mem = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + pixels);
  auto *p = static_cast<uint8_t *>(GlobalLock(mem));
  if (!p) {
    GlobalFree(mem);
    return false;
  }
  auto *hdr = reinterpret_cast<BITMAPINFOHEADER *>(p);
  *hdr = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), bm.bmWidth, bm.bmHeight, 1, 32, BI_RGB, static_cast<DWORD>(pixels),
                          0, 0, 0, 0};
  HDC dc = CreateCompatibleDC(nullptr);
  int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), p + sizeof *hdr,
                        reinterpret_cast<BITMAPINFO *>(hdr), DIB_RGB_COLORS);
  DeleteDC(dc);
  GlobalUnlock(mem);
  // On success the clipboard owns the block and it must not be freed here; only a failure leaves
  // it with this function. Opening the clipboard beforehand is the caller's part.
  if (lines <= 0 || !SetClipboardData(CF_DIB, mem)) {
    GlobalFree(mem);
    return false;
  }
  return true;
}

HBITMAP plat::clipboardBitmap() {
  // The block stays the clipboard's: it is locked and unlocked here but not freed. The returned
  // bitmap is a new one that the caller owns.
  HANDLE mem = GetClipboardData(CF_DIB);
  if (!mem) return nullptr;
  SIZE_T size = GlobalSize(mem);
  auto *p = static_cast<const uint8_t *>(GlobalLock(mem));
  if (!p || size < sizeof(BITMAPINFOHEADER)) {
    GlobalUnlock(mem);
    return nullptr;
  }
  BITMAPINFOHEADER hdr;
  memcpy(&hdr, p, sizeof hdr);
  HBITMAP out = nullptr;
  // Computed in 64 bits, since 50000 by 50000 pixels already need 10,000,000,000 bytes. The size
  // is compared with the block before SetDIBits reads the pixels.
  uint64_t need = static_cast<uint64_t>(std::abs(hdr.biWidth)) * static_cast<uint64_t>(std::abs(hdr.biHeight)) * 4;
  // Accepts 32-bit images with the plain header only. The height may be negative, which marks rows
  // stored top-down; its absolute value gives the row count, while SetDIBits sees the sign in the
  // original header.
  if (hdr.biSize == sizeof hdr && hdr.biBitCount == 32 && hdr.biWidth > 0 && hdr.biHeight != 0 &&
      need <= size - sizeof hdr) {
    HDC dc = CreateCompatibleDC(nullptr);
    // A colour bitmap (one compatible with a fresh memory context would be monochrome).
    out = CreateBitmap(hdr.biWidth, std::abs(hdr.biHeight), 1, 32, nullptr);
    SetDIBits(dc, out, 0, static_cast<UINT>(std::abs(hdr.biHeight)), p + sizeof hdr,
              reinterpret_cast<const BITMAPINFO *>(p), DIB_RGB_COLORS);
    DeleteDC(dc);
  }
  GlobalUnlock(mem);
  return out;
}
