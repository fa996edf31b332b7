// Layout and decoration controls of forms: the splitter bar (zelSplit), the status line
// (zelStatus), the column header with draggable edges (zelTitle), the half-height caption of
// small tool windows (zelHalfHt), labels and etched lines (zelStatic) and the colour swatch whose
// lightness follows a value (zelColor).
#include <cstdlib>
#include <cstring>

#include <algorithm>

#include "platform/ui/menu.h"
#include "platform/ui/res.h"
#include "winio/classprocs.h"
#include "winio/kernels.h"

namespace winio {

// ---- kernels ----

SplitLayout splitLayout(const RECT &a, bool vertical, int offset) {
  // The rectangles share their edges, so nothing is left uncovered between them. In an area from 0
  // to 200 with offset 97 the bar spans 97 to 103, the first pane 0 to 97 and the second 103 to
  // 200. The offset is not limited here; dragOffset does that for drags.
  SplitLayout s{};
  if (vertical) {
    s.bar = RECT{a.left + offset, a.top, a.left + offset + 6, a.bottom};
    s.pane1 = RECT{a.left, a.top, s.bar.left, a.bottom};
    s.pane2 = RECT{s.bar.left + 6, a.top, a.right, a.bottom};
  } else {
    s.bar = RECT{a.left, a.top + offset, a.right, a.top + offset + 6};
    s.pane1 = RECT{a.left, a.top, a.right, s.bar.top};
    s.pane2 = RECT{a.left, s.bar.top + 6, a.right, a.bottom};
  }
  return s;
}

// The lowest index wins where edges lie close together: with edges at 20 and 22, x = 21 gives
// index 0.
int titleEdgeAt(const int *edges, int count, int x) {
  for (int i = 0; i < count; ++i)
    if (std::abs(edges[i] - x) <= 2) return i;
  return -1;
}

// Later edges shift by the same distance, so the columns after the dragged one keep their widths.
// With edges 20, 60, 100, dragging index 1 to x = 10 stops at 25; the shift is -35 and the edges
// become 20, 25, 65.
int titleDrag(int *edges, int count, int index, int x) {
  if (index < 0 || index >= count) return -1;
  // The first column is measured from 0, so its edge stops at 5.
  int low = (index > 0 ? edges[index - 1] : 0) + 5;
  x = std::max(x, low);
  int delta = x - edges[index];
  for (int i = index; i < count; ++i) edges[i] += delta;
  return x;
}

HalfHtLayout halfHtLayout(int width, int height, int captionHeight, bool vertical) {
  // An odd caption height rounds down: 19 gives a 9 by 9 box, with a strip 9 pixels thick beside
  // it, or below it when vertical.
  int h = captionHeight / 2;
  HalfHtLayout l{};
  l.closeBox = RECT{0, 0, h, h};
  if (vertical) l.strip = RECT{0, h, h, height};
  else l.strip = RECT{h, 0, width, h};
  return l;
}

// Hue and saturation are kept and the lightness of the base is replaced, so how light or dark the
// base itself is has no effect on the result.
COLORREF swatchColour(COLORREF base, int value) {
  WORD hue = 0, light = 0, sat = 0;
  ColorRGBToHLS(base, &hue, &light, &sat);
  // The HLS functions use a scale of 0 to 240, so 50 becomes 120 and 100 becomes 240. The product
  // is formed in 64 bits because a large value times 240 would overflow an int; values outside 0
  // to 100 end at the nearer limit.
  long long l = std::min<long long>(static_cast<long long>(std::max(value, 0)) * 240 / 100, 240);
  return ColorHLSToRGB(hue, static_cast<WORD>(l), sat);
}

namespace {

const char *const kSizeNS = reinterpret_cast<const char *>(32645), *const kSizeWE = reinterpret_cast<const char *>(32644);

// ---- zelSplit ----

struct SplitData {
  // One offset is kept for each direction, counted from the left or top of the area. The area is
  // in the parent's client coordinates and covers both panes and the bar, not just this window.
  int vertical;
  int xOffset, yOffset;
  // 0 when the panes still have to be moved to match the bar; the next paint then does it.
  int placed;
  RECT area;
  int dragging;
  int ghost;  // the offset where the inverted bar is drawn (-1: none)
  // Set while placeSplit moves the window, so that WM_SIZE can tell the bar's own resizing from a
  // new area given from outside.
  int resizing;
  int grab;   // where along the bar the pointer took hold of it
};

// Moves the bar alone; the panes follow in layoutPanes. With centre set, the offset of the chosen
// direction is reset to the middle and the other direction's offset is left as it was.
void placeSplit(HWND h, SplitData &d, const RECT &area, bool vertical, bool centre) {
  d.area = area;
  d.vertical = vertical ? 1 : 0;
  int w = area.right - area.left, ht = area.bottom - area.top;
  if (vertical && centre) d.xOffset = w / 2;
  if (!vertical && centre) d.yOffset = ht / 2;
  SplitLayout l = splitLayout(area, vertical, vertical ? d.xOffset : d.yOffset);
  // MoveWindow sends WM_SIZE before it returns. Without the flag, that message could take the
  // bar's own size for the area to be split.
  d.resizing = 1;
  MoveWindow(h, l.bar.left, l.bar.top, l.bar.right - l.bar.left, l.bar.bottom - l.bar.top, TRUE);
  d.resizing = 0;
  // The cursor belongs to the class, so every splitter shows the last one placed.
  SetClassLongPtr(h, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursor(nullptr, vertical ? kSizeWE : kSizeNS)));
  d.placed = 0;
}

// The panes are the two siblings that follow the bar in z order, so the order of the controls in
// the form decides which windows are resized. A missing sibling is skipped.
void layoutPanes(HWND h, SplitData &d) {
  SplitLayout l = splitLayout(d.area, d.vertical != 0, d.vertical ? d.xOffset : d.yOffset);
  HWND p1 = GetWindow(h, GW_HWNDNEXT), p2 = p1 ? GetWindow(p1, GW_HWNDNEXT) : nullptr;
  if (p1) MoveWindow(p1, l.pane1.left, l.pane1.top, l.pane1.right - l.pane1.left, l.pane1.bottom - l.pane1.top, TRUE);
  if (p2) MoveWindow(p2, l.pane2.left, l.pane2.top, l.pane2.right - l.pane2.left, l.pane2.bottom - l.pane2.top, TRUE);
  d.placed = 1;
}

// Inverting the same rectangle twice restores the pixels, so a second call with the same offset
// erases the bar. That erasing call has to come before the area or the direction changes, or a
// stale inverted strip stays on the parent.
void drawGhost(HWND h, SplitData &d, int offset) {
  HWND parent = GetParent(h);
  if (!parent) return;
  SplitLayout l = splitLayout(d.area, d.vertical != 0, offset);
  if (HDC dc = GetDC(parent)) {
    InvertRect(dc, &l.bar);
    ReleaseDC(parent, dc);
  }
}

// Turns a pointer position in the bar's client coordinates into an offset in the area. The grab
// distance is taken off so that the bar does not jump to the pointer.
int dragOffset(HWND h, const SplitData &d, LPARAM lParam) {
  POINT p = pointOf(lParam);
  ClientToScreen(h, &p);
  if (HWND parent = GetParent(h)) ScreenToClient(parent, &p);
  int along = (d.vertical ? p.x - d.area.left : p.y - d.area.top) - d.grab;
  int length = d.vertical ? d.area.right - d.area.left : d.area.bottom - d.area.top;
  // Keeps the whole bar inside the area: at a length of 200 the offset ends at 194. The inner max
  // keeps the upper limit from falling below 0, which clamp requires when the area is shorter than
  // the bar.
  return std::clamp(along, 0, std::max(length - 6, 0));
}

}  // namespace

LRESULT SplitProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<SplitData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<SplitData *>(AllocWinData(h, sizeof(SplitData), nullptr));
      // Returning -1 from WM_CREATE makes the creation of the window fail.
      if (!d) return -1;
      auto *cs = reinterpret_cast<const CREATESTRUCT *>(lParam);
      d->ghost = -1;
      // The rectangle the control is created with is the area to split; the window itself then
      // shrinks to the bar in its middle. Style bit 0 selects a horizontal bar.
      RECT area{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
      placeSplit(h, *d, area, !(cs->style & 1), true);
      return 0;
    }
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_SIZE:
      // A size over 6 in both directions that does not come from placeSplit is read as the new
      // area, starting at the parent's origin. The offset is kept as it was.
      if (d && !d->resizing && LOWORD(lParam) > 6 && HIWORD(lParam) > 6) {
        RECT area{0, 0, LOWORD(lParam), HIWORD(lParam)};
        placeSplit(h, *d, area, d->vertical != 0, false);
      }
      return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (!d) return;
        // The panes are laid out at paint time because controls created after the bar do not exist
        // yet during its WM_CREATE.
        if (!d->placed) layoutPanes(h, *d);
        RECT c;
        GetClientRect(h, &c);
        HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(LTGRAY_BRUSH));
        Rectangle(dc, c.left, c.top, c.right, c.bottom);
        HPEN grey = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
        SelectObject(dc, GetStockObject(WHITE_PEN));
        MoveToEx(dc, 1, c.bottom - 2, nullptr);
        LineTo(dc, 1, 1);
        LineTo(dc, c.right - 2, 1);
        SelectObject(dc, grey);
        // Continues from where the white line ended, so the grey right and bottom sides complete
        // the raised frame.
        LineTo(dc, c.right - 2, c.bottom - 2);
        LineTo(dc, 1, c.bottom - 2);
        // The old pen goes back first, since a pen still selected in a device context must not be
        // deleted.
        SelectObject(dc, oldPen);
        SelectObject(dc, oldBrush);
        DeleteObject(grey);
      });
      return 0;
    case WM_LBUTTONDOWN: {
      if (!d) break;
      SetCapture(h);
      d->dragging = 1;
      d->grab = d->vertical ? pointOf(lParam).x : pointOf(lParam).y;
      RECT a = d->area;
      // ClipCursor takes screen coordinates, while the area is kept in the parent's.
      if (HWND parent = GetParent(h)) {
        POINT tl{a.left, a.top}, br{a.right, a.bottom};
        ClientToScreen(parent, &tl);
        ClientToScreen(parent, &br);
        a = RECT{tl.x, tl.y, br.x, br.y};
      }
      ClipCursor(&a);
      d->ghost = d->vertical ? d->xOffset : d->yOffset;
      drawGhost(h, *d, d->ghost);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d && d->dragging) {
        int o = dragOffset(h, *d, lParam);
        if (o != d->ghost) {
          // The erasing call needs the old offset, so it runs before the new one is stored.
          drawGhost(h, *d, d->ghost);
          d->ghost = o;
          drawGhost(h, *d, o);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->dragging) {
        // The inverted bar is removed before placeSplit moves windows and repaints beneath it.
        if (d->ghost >= 0) drawGhost(h, *d, d->ghost);
        int o = dragOffset(h, *d, lParam);
        d->dragging = 0;
        d->ghost = -1;
        ReleaseCapture();
        ClipCursor(nullptr);
        (d->vertical ? d->xOffset : d->yOffset) = o;
        placeSplit(h, *d, d->area, d->vertical != 0, false);
        layoutPanes(h, *d);
      }
      return 0;
    case WM_RBUTTONDOWN:
      if (d) {
        // A right click turns the bar to the other direction and centres it there, dropping any
        // earlier offset for that direction.
        placeSplit(h, *d, d->area, !d->vertical, true);
        layoutPanes(h, *d);
      }
      return 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelTitle ----

constexpr int kMaxColumns = 20, kClosingEdge = 30000;

// The edges are the right ends of the columns, and the last one in use is the closing edge, so
// count is one more than the number of movable edges. The texts are heap copies owned by this
// record.
struct TitleData {
  int count;
  int edges[kMaxColumns];
  char *texts[kMaxColumns];
  HWND linked;
  HCURSOR cursor;
  int dragIndex;
  int dragging;
  HFONT font;
};

// Two edges 20 and 40 become 20, 40, 30000 with a count of 3, the last column reaching to the
// window's right end. A null array gives edges of 0. Texts are left alone, even those of columns
// no longer in use.
void setColumns(TitleData &d, int n, const int *edges) {
  // One entry stays free for the closing edge, so at most 19 edges are taken.
  n = std::clamp(n, 0, kMaxColumns - 1);
  for (int i = 0; i < n; ++i) d.edges[i] = edges ? edges[i] : 0;
  d.edges[n] = kClosingEdge;
  d.count = n + 1;
}

// The entry must be null or an earlier strdup result, because it is freed here. The index is not
// checked; callers keep it within the array.
void setColumnText(TitleData &d, int n, const char *text) {
  free(d.texts[n]);
  d.texts[n] = strdup(text ? text : "");
}

void drawTitle(HWND h, HDC dc, const TitleData &d) {
  RECT c;
  GetClientRect(h, &c);
  HBRUSH grey = CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0));
  FillRect(dc, &c, grey);
  DeleteObject(grey);
  HGDIOBJ oldFont = d.font ? SelectObject(dc, d.font) : nullptr;
  HPEN dark = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(WHITE_PEN));
  SetBkColor(dc, RGB(0xC0, 0xC0, 0xC0));
  SetTextColor(dc, RGB(0, 0, 0));
  int left = 0;
  for (int i = 0; i < d.count; ++i) {
    // The closing edge lies far outside the window, so it is cut to the client width: with edges
    // 20 and 40 in a width of 200 the last cell runs from 40 to 200.
    int right = std::min<int>(d.edges[i], static_cast<int>(c.right));
    // A column with no visible width is skipped, and left does not move back, so an edge out of
    // order cannot make cells overlap.
    if (right <= left) {
      left = std::max(left, right);
      continue;
    }
    SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, left, 0, nullptr);
    LineTo(dc, right, 0);
    if (i > 0) {
      MoveToEx(dc, left, 0, nullptr);
      LineTo(dc, left, c.bottom);
    }
    SelectObject(dc, dark);
    MoveToEx(dc, right - 1, 0, nullptr);
    LineTo(dc, right - 1, c.bottom - 1);
    // LineTo leaves out its end pixel, so the line aims one pixel further to include the pixel at
    // left.
    LineTo(dc, left - 1, c.bottom - 1);
    if (d.texts[i] && *d.texts[i]) {
      RECT cell{left + 1, 1, right - 1, c.bottom - 1};
      // The opaque option fills the cell with the background colour set above, and the clip keeps
      // a long text from running into the next column.
      ExtTextOutA(dc, left + 3, 1, ETO_CLIPPED | ETO_OPAQUE, &cell, d.texts[i], static_cast<UINT>(strlen(d.texts[i])), nullptr);
    }
    left = right;
  }
  SelectObject(dc, oldPen);
  DeleteObject(dark);
  if (oldFont) SelectObject(dc, oldFont);
}

}  // namespace

LRESULT TitleProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<TitleData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE: {
      d = static_cast<TitleData *>(AllocWinData(h, sizeof(TitleData), nullptr));
      if (!d) return -1;
      d->cursor = LoadCursor(GetDllInstance(), "split");
      HDC dc = GetDC(h);
      d->font = CreateDefaultFont(dc);
      if (dc) ReleaseDC(h, dc);
      const int defaults[2] = {20, 40};
      setColumns(*d, 2, defaults);
      setColumnText(*d, 0, "Property");
      setColumnText(*d, 1, "Value");
      return 0;
    }
    case WM_DESTROY:
      if (d) {
        // Goes over the whole array, not just the columns in use, because setColumns can lower the
        // count while later texts stay allocated; free ignores null.
        for (char *t : d->texts) free(t);
        if (d->cursor) DestroyCursor(d->cursor);
        if (d->font) DeleteObject(d->font);
      }
      FreeWinData(h, nullptr);
      return 0;
    // drawTitle fills the whole client area, so erasing first would just add flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawTitle(h, dc, *d);
      });
      return 0;
    case WM_SETCURSOR:
      if (d && LOWORD(lParam) == HTCLIENT) {
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(h, &p);
        SetCursor(titleEdgeAt(d->edges, d->count, p.x) >= 0 && d->cursor ? d->cursor : LoadCursor(nullptr, IDC_ARROW));
        return TRUE;
      }
      break;
    case WM_LBUTTONDOWN: {
      if (!d) break;
      POINT p = pointOf(lParam);
      // The count less one leaves out the closing edge, which cannot be dragged.
      int i = titleEdgeAt(d->edges, d->count - 1, p.x);
      if (i < 0) return 0;
      d->dragIndex = i;
      d->dragging = 1;
      SetCapture(h);
      RECT c = plat::screenRect(h);
      // The pointer is held to the same limit that titleDrag applies: 5 pixels right of the
      // previous edge.
      c.left += (i > 0 ? d->edges[i - 1] : 0) + 5;
      ClipCursor(&c);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d && d->dragging) {
        // The closing edge is left out here too, so it stays at its place while the others shift.
        int edge = titleDrag(d->edges, d->count - 1, d->dragIndex, pointOf(lParam).x);
        InvalidateRect(h, nullptr, FALSE);
        UpdateWindow(h);
        // The parent gets the edge's index in the low word and its new place in the high word:
        // index 1 at 45 is sent as 1 | 45 << 16.
        if (HWND parent = GetParent(h))
          SendMessage(parent, WM_USER + 10, reinterpret_cast<WPARAM>(h),
                      static_cast<LPARAM>(static_cast<DWORD>(d->dragIndex) | (static_cast<DWORD>(edge) << 16)));
        // The linked window gets the movable edges in the form this control takes itself as
        // WM_USER + 0. The pointer leads into this window's record, so the receiver must copy the
        // edges before it returns.
        if (d->linked && IsWindow(d->linked))
          SendMessage(d->linked, WM_USER + 0, static_cast<WPARAM>(d->count - 1), reinterpret_cast<LPARAM>(d->edges));
      }
      return 0;
    case WM_LBUTTONUP:
      if (d && d->dragging) {
        d->dragging = 0;
        ReleaseCapture();
        ClipCursor(nullptr);
      }
      return 0;
    case WM_USER + 0:
      if (!d) return 0;
      // wParam counts the edges without the closing one, which setColumns adds.
      setColumns(*d, static_cast<int>(wParam), reinterpret_cast<const int *>(lParam));
      InvalidateRect(h, nullptr, FALSE);
      return 1;
    case WM_USER + 1: {
      if (!d) return 0;
      auto n = static_cast<int>(wParam);
      if (n < 0 || n >= d->count) return 0;
      setColumnText(*d, n, reinterpret_cast<const char *>(lParam));
      InvalidateRect(h, nullptr, FALSE);
      return 1;
    }
    case WM_USER + 2: {
      if (!d) return 0;
      auto n = static_cast<int>(wParam);
      if (n < 0 || n >= d->count) return 0;
      // Sets this one edge and leaves the later ones in place, unlike a drag. The value is cut to
      // 16 bits.
      d->edges[n] = LOWORD(lParam);
      InvalidateRect(h, nullptr, FALSE);
      return 1;
    }
    case WM_USER + 3:
      if (d) d->linked = reinterpret_cast<HWND>(lParam);
      return 1;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelHalfHt ----

constexpr UINT kCloseCommand = 32000;

struct HalfHtData {
  // Bit 1 puts the strip below the box instead of beside it, bit 2 closes on a single click, and
  // bit 16 keeps the window at the left of its parent.
  DWORD flags;
  HalfHtLayout layout;
  int active;
  // Set during the SetWindowPos call in attachLeft, whose WM_MOVE would otherwise lead straight
  // back into it.
  int placing;
};

void layoutHalfHt(HWND h, HalfHtData &d) {
  RECT c;
  GetClientRect(h, &c);
  d.layout = halfHtLayout(c.right, c.bottom, GetSystemMetrics(SM_CYCAPTION), (d.flags & 1) != 0);
}

// Keeps the window just left of its parent's client area, at its own top.
void attachLeft(HWND h, HalfHtData &d) {
  if (!(d.flags & 16) || d.placing) return;
  HWND parent = GetParent(h);
  if (!parent) parent = GetWindow(h, GW_OWNER);
  if (!parent) return;
  RECT pr = plat::screenRect(parent), me = plat::screenRect(h);
  POINT at{pr.left - (me.right - me.left), me.top};
  if (HWND up = GetParent(h)) ScreenToClient(up, &at);
  d.placing = 1;
  SetWindowPos(h, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  d.placing = 0;
}

void drawHalfHt(HWND h, HDC dc, const HalfHtData &d) {
  bool active = d.active || GetFocus() == h;
  HBRUSH strip = CreateSolidBrush(GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
  FillRect(dc, &d.layout.strip, strip);
  DeleteObject(strip);
  char text[256] = "";
  GetWindowText(h, text, sizeof text);
  int hgt = d.layout.closeBox.bottom;
  if (*text && hgt > 0) {
    LOGFONTA lf{};
    // A negative height asks for the character height itself, without the internal leading, so the
    // text fits the thin strip.
    lf.lfHeight = -hgt;
    lf.lfWeight = FW_NORMAL;
    // The angles are in tenths of a degree: 900 turns the text a quarter so that it reads upwards.
    if (d.flags & 1) lf.lfEscapement = lf.lfOrientation = 900;
    strncpy(lf.lfFaceName, "Arial", LF_FACESIZE - 1);
    HFONT font = CreateFontIndirectA(&lf);
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT r = d.layout.strip;
    DrawText(dc, text, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    if (font) {
      SelectObject(dc, old);
      DeleteObject(font);
    }
  }
  RECT box = d.layout.closeBox;
  FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  int w = box.right - box.left, mid = box.top + (box.bottom - box.top) / 2;
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  // The dash covers the middle three fifths of the box: for a width of 10 it runs from 2 to 8.
  MoveToEx(dc, box.left + w / 5, mid, nullptr);
  LineTo(dc, box.left + 4 * w / 5, mid);
  // Draws the line that divides the box from the strip, on the side where the two meet.
  if (d.flags & 1) {
    MoveToEx(dc, box.left, box.bottom - 1, nullptr);
    LineTo(dc, box.right, box.bottom - 1);
  } else {
    MoveToEx(dc, box.right - 1, box.top, nullptr);
    LineTo(dc, box.right - 1, box.bottom);
  }
  SelectObject(dc, oldPen);
}

// Goes through WM_SYSCOMMAND, which HalfHtProc turns into WM_CLOSE, so the click, the double click
// and the menu share one path with the system's own close command.
void closeNow(HWND h) { SendMessage(h, WM_SYSCOMMAND, SC_CLOSE, 0); }

}  // namespace

LRESULT HalfHtProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<HalfHtData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE:
      d = static_cast<HalfHtData *>(AllocWinData(h, sizeof(HalfHtData), nullptr));
      if (!d) return -1;
      d->flags = styleOf(h) & 0x13;
      layoutHalfHt(h, *d);
      attachLeft(h, *d);
      return 0;
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_SIZE:
      if (d) layoutHalfHt(h, *d);
      return 0;
    case WM_MOVE:
      if (d) attachLeft(h, *d);
      return 0;
    case WM_USER + 100:
    case WM_USER + 101:
      if (d) attachLeft(h, *d);
      return 1;
    case WM_ACTIVATE:
      if (d) {
        d->active = LOWORD(wParam) != 0;
        InvalidateRect(h, nullptr, FALSE);
      }
      return 0;
    case WM_SETFOCUS:
    // drawHalfHt asks for the focus when it picks its colours, so a change of focus needs a
    // repaint.
    case WM_KILLFOCUS: InvalidateRect(h, nullptr, FALSE); return 0;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (d) drawHalfHt(h, dc, *d);
      });
      return 0;
    case WM_NCHITTEST: {
      POINT p = pointOf(lParam);
      ScreenToClient(h, &p);
      RECT c;
      GetClientRect(h, &c);
      if (!PtInRect(&c, p)) return HTNOWHERE;
      // Reporting the strip as a caption lets the system move the window when it is dragged. The
      // box stays client area, so its clicks arrive here as ordinary button messages.
      return d && PtInRect(&d->layout.strip, p) ? HTCAPTION : HTCLIENT;
    }
    case WM_SYSCOMMAND:
      // The system uses the low four bits of wParam internally, so they are masked off before
      // comparing.
      if ((wParam & 0xFFF0) == SC_CLOSE) {
        SendMessage(h, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_LBUTTONDOWN:
      if (d && PtInRect(&d->layout.closeBox, pointOf(lParam))) {
        if (d->flags & 2) {
          closeNow(h);
          return 0;
        }
        HMENU menu = CreatePopupMenu();
        AppendMenu(menu, MF_STRING, kCloseCommand, "&Close");
        POINT at{d->layout.closeBox.left, d->layout.closeBox.bottom};
        ClientToScreen(h, &at);
        // No return flag is passed, so the choice arrives later as WM_COMMAND with kCloseCommand.
        TrackPopupMenu(menu, 0, at.x, at.y, 0, h, nullptr);
        DestroyMenu(menu);
      }
      return 0;
    case WM_LBUTTONDBLCLK:
      if (d && PtInRect(&d->layout.closeBox, pointOf(lParam))) closeNow(h);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kCloseCommand) closeNow(h);
      return 0;
    case WM_RBUTTONDOWN:
      if (d) {
        // Flips between the two directions. The layout has to be computed again at once, since
        // both painting and hit testing read it. Right clicks on the strip do not come here,
        // because it counts as caption.
        d->flags ^= 1;
        layoutHalfHt(h, *d);
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

namespace {

// ---- zelColor ----

struct SwatchData {
  int value;
  // The shown colour is kept ready for painting and must be computed again whenever the value
  // changes.
  COLORREF base, shown;
  ScriptTexts texts;
};

}  // namespace

LRESULT ColorProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto *d = static_cast<SwatchData *>(GetWinData(h, nullptr));
  switch (msg) {
    case WM_CREATE:
      d = static_cast<SwatchData *>(AllocWinData(h, sizeof(SwatchData), nullptr));
      if (!d) return -1;
      // 100 gives full lightness, so the swatch starts white; at 50 this base shows as pure blue.
      d->value = 100;
      d->base = RGB(0, 0, 255);
      d->shown = swatchColour(d->base, d->value);
      return 0;
    case WM_DESTROY: FreeWinData(h, nullptr); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTCHARS;
    case WM_PAINT:
      paintWith(h, wParam, [&](HDC dc) {
        if (!d) return;
        RECT c;
        GetClientRect(h, &c);
        HBRUSH b = CreateSolidBrush(d->shown);
        FillRect(dc, &c, b);
        DeleteObject(b);
      });
      return 0;
    case WM_USER + 0:
      if (d && d->value != static_cast<int>(wParam)) {
        // The value is stored as given and limited just for the colour: after setting 150 the
        // swatch looks as at 100, while WM_USER + 1 returns 150.
        d->value = static_cast<int>(wParam);
        d->shown = swatchColour(d->base, d->value);
        InvalidateRect(h, nullptr, FALSE);
      }
      return 1;
    case WM_USER + 1: return d ? d->value : 0;
    default: break;
  }
  return DefWindowProc(h, msg, wParam, lParam);
}

// ---- zelStatic ----

namespace {
constexpr DWORD kHorizontalLine = 16, kVerticalLine = 17, kDoubleBar = 30;

// Draws a raised bar 3 pixels wide, light on its left and top and dark on its right and bottom.
// Two of them side by side fill the 6 pixels that StaticProc gives a double bar.
void bar3(HDC dc, int x, int bottom) {
  RECT r{x, 0, x + 3, bottom};
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  HPEN dark = CreatePen(PS_SOLID, 1, RGB(0x66, 0x66, 0x66));
  HGDIOBJ old = SelectObject(dc, GetStockObject(WHITE_PEN));
  MoveToEx(dc, x, bottom - 1, nullptr);
  LineTo(dc, x, 0);
  LineTo(dc, x + 3, 0);
  SelectObject(dc, dark);
  MoveToEx(dc, x + 2, 1, nullptr);
  LineTo(dc, x + 2, bottom - 1);
  LineTo(dc, x, bottom - 1);
  SelectObject(dc, old);
  DeleteObject(dark);
}

void drawLine(HWND h, HDC dc, DWORD type) {
  RECT c;
  GetClientRect(h, &c);
  HPEN grey = CreatePen(PS_SOLID, 1, RGB(0x80, 0x80, 0x80));
  HGDIOBJ old = SelectObject(dc, grey);
  // A grey line with a white one next to it looks etched; together they fill the 2 pixels set at
  // creation.
  if (type == kHorizontalLine) {
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, c.right, 0);
    SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, 0, 1, nullptr);
    LineTo(dc, c.right, 1);
  } else if (type == kVerticalLine) {
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 0, c.bottom);
    SelectObject(dc, GetStockObject(WHITE_PEN));
    MoveToEx(dc, 1, 0, nullptr);
    LineTo(dc, 1, c.bottom);
  } else {
    bar3(dc, 0, c.bottom);
    bar3(dc, 3, c.bottom);
  }
  SelectObject(dc, old);
  DeleteObject(grey);
}
}  // namespace

LRESULT StaticProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The low five bits of the style are the type. Types 0, 1 and 2 are text placed left, centred
  // and right, and bit 0x40 has such text drawn by DrawWCSText instead of the system class.
  DWORD style = styleOf(h), type = style & 0x1F;
  bool line = type == kHorizontalLine || type == kVerticalLine || type == kDoubleBar;
  bool wcs = (style & 0x40) && type <= 2;
  switch (msg) {
    case WM_CREATE: {
      LRESULT r = callSystemClass(h, msg, wParam, lParam);
      if (r == -1) return r;
      RECT c;
      GetClientRect(h, &c);
      // Lines and bars keep their length, but their thickness is fixed to what drawLine paints,
      // whatever size the form gave them.
      if (type == kHorizontalLine) SetClientSize(h, c.right, 2);
      else if (type == kVerticalLine) SetClientSize(h, 2, c.bottom);
      else if (type == kDoubleBar) SetClientSize(h, 6, c.bottom);
      return r;
    }
    case WM_ERASEBKGND:
      if (line) return 1;
      if (wcs) {
        RECT c;
        GetClientRect(h, &c);
        FillRect(reinterpret_cast<HDC>(wParam), &c, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
      }
      break;
    case WM_PAINT:
      if (line) {
        paintWith(h, wParam, [&](HDC dc) { drawLine(h, dc, type); });
        return 0;
      }
      if (wcs) {
        paintWith(h, wParam, [&](HDC dc) {
          char text[512] = "";
          GetWindowText(h, text, sizeof text);
          RECT c;
          GetClientRect(h, &c);
          SetBkMode(dc, TRANSPARENT);
          SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
          // The font is selected before measuring, so the width belongs to the font that is then
          // drawn with.
          HFONT font = CreateDefaultFont(dc);
          HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
          // Centred and right-aligned text is placed from its measured width.
          int width = measureWCSText(dc, 0, text);
          POINT at{0, 0};
          // A text 60 wide in a client width of 200 starts at 70 when centred and at 140 when
          // right-aligned.
          if (type == 1) at.x = (c.right - width) / 2;
          else if (type == 2) at.x = c.right - width;
          DrawWCSText(dc, &at, 0, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP, text);
          if (font) {
            SelectObject(dc, old);
            DeleteObject(font);
          }
        });
        return 0;
      }
      break;
    case WM_SETTEXT:
      if (wcs) {
        // The system class stores the new text, which the paint code reads back with
        // GetWindowText; the repaint then replaces the old drawing.
        LRESULT r = callSystemClass(h, msg, wParam, lParam);
        InvalidateRect(h, nullptr, TRUE);
        return r;
      }
      break;
    // The system's static control can report itself as transparent to the mouse, and the button
    // messages below would then not arrive.
    case WM_NCHITTEST: return HTCLIENT;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); break;
    case WM_LBUTTONUP: NotifyParent(h, 4); break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

// ---- zelStatus ----

LRESULT StatusProc(HWND h, UINT msg, WPARAM wParam, LPARAM lParam) {
  constexpr DWORD kSizeGrip = 0x100;
  switch (msg) {
    // The bit is added before the system class handles WM_NCCREATE, so it is already in the style
    // when that class sets itself up.
    case WM_NCCREATE: SetWindowLongPtr(h, GWL_STYLE, static_cast<LONG_PTR>(styleOf(h) | kSizeGrip)); break;
    case WM_LBUTTONDOWN: NotifyParent(h, 3); break;
    case WM_LBUTTONUP: NotifyParent(h, 4); break;
    // The mouse cases tell the parent first and then still pass the message on to the system
    // class.
    case WM_LBUTTONDBLCLK: NotifyParent(h, 2); break;
    default: break;
  }
  return callSystemClass(h, msg, wParam, lParam);
}

}  // namespace winio
