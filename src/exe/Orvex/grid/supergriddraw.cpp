// The grid draws every row itself: tree lines, the expander box, the node's image, the label
// and the Size, Date and Time cells, with selection, drop-target and focus-cell highlighting.
#include <algorithm>
#include <string>

#include "gridtrace.h"
#include "platform/ui/drawhelp.h"
#include "supergrid.h"

namespace {

// Paints one row per WM_DRAWITEM, working from left to right. OnDrawItem draws the image and tree
// lines first, then fills the rest of the row, writes the label over that fill and finally walks
// the other columns. The order matters, since each fill would cover whatever had been drawn in its
// area before. Texts come from the CSuperGridNode rather than from the list view's own items, and
// FitText shortens them to their cell. The geometry of the expander box comes from
// CSuperGridExpander, which the mouse code also uses, so what is drawn and what can be clicked
// agree.
int floorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Returns -1 when measuring fails, which callers can tell from the width 0 of an empty text.
int extent(HDC dc, const std::wstring &text) {
  std::string utf8 = narrow(text);
  SIZE size{};
  if (!GetTextExtentPoint32A(dc, utf8.c_str(), static_cast<int>(utf8.size()), &size)) return -1;
  return size.cx;
}

// DT_NOPREFIX keeps an ampersand in a name as a character instead of turning it into an underline.
void drawText(HDC dc, const std::wstring &text, RECT r, UINT align) {
  std::string utf8 = narrow(text);
  DrawText(dc, utf8.c_str(), -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
}

void line(HDC dc, int x0, int y0, int x1, int y1) {
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
}

void fill(HDC dc, const RECT &r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, &r, b);
  DeleteObject(b);
}

}  // namespace

COLORREF CSuperGridCtrl::GetFocusCellColor() const { return GetSysColor(COLOR_HIGHLIGHT); }

// Returns the text unchanged if it fits, otherwise a shortened copy ending in dots. OnDrawItem
// compares the result with its input to learn whether it was cut.
std::wstring CSuperGridCtrl::FitText(HDC dc, const std::wstring &text, int width, int margin) {
  if (text.empty()) return text;
  int full = extent(dc, text);
  if (full >= 0 && full + margin <= width) return text;
  int dots = std::max(0, extent(dc, L"..."));
  std::wstring cut = text;
  // Characters come off the end until the rest, the dots and the margin are narrower than the
  // cell. With width 50, margin 2 and dots 9 wide, the rest may take up to 38. One character is
  // kept however narrow the cell is.
  while (cut.size() > 1) {
    cut.pop_back();
    if (extent(dc, cut) + dots + margin < width) break;
  }
  return cut + L"...";
}

bool CSuperGridCtrl::OnMeasureItem(MEASUREITEMSTRUCT &mi) {
  if (mi.CtlType != ODT_LISTVIEW) return false;
  HDC dc = GetDC(m_hWnd);
  if (!dc) return false;
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW tm{};
  // A font 13 high with no external leading gives rows of 17. If the metrics cannot be read, the
  // height that came in stands.
  if (GetTextMetricsW(dc, &tm)) mi.itemHeight = static_cast<UINT>(tm.tmHeight + tm.tmExternalLeading + 4);
  SelectObject(dc, old);
  ReleaseDC(m_hWnd, dc);
  return true;
}

// False hands the message on to the list view's own procedure; true means the row needs no further
// drawing, even where nothing was painted.
bool CSuperGridCtrl::OnDrawItem(const DRAWITEMSTRUCT &di) {
  try {
    if (di.CtlType != ODT_LISTVIEW) return false;
    if (di.itemAction != ODA_DRAWENTIRE) return true;
    if (!smallImages_) smallImages_ = ListView_GetImageList(m_hWnd, LVSIL_SMALL);
    if (!smallImages_) return false;
    int row = static_cast<int>(di.itemID);
    LVITEM it{};
    it.mask = LVIF_IMAGE | LVIF_PARAM | LVIF_STATE | LVIF_INDENT;
    it.iItem = row;
    it.stateMask = 0xFFFF;
    if (!ListView_GetItem(m_hWnd, &it)) return true;
    auto *n = reinterpret_cast<CSuperGridNode *>(di.itemData);
    if (!n) return true;
    HDC dc = di.hDC;
    const int W = iconWidth_, H = iconHeight_;
    const int indent = it.iIndent;
    RECT label{}, clip{};
    ListView_GetItemRect(m_hWnd, row, &label, LVIR_LABEL);
    GetClipBox(dc, &clip);
    bool selected = di.itemState & ODS_SELECTED;
    COLORREF back = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW);
    COLORREF fore = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);

    int image = GetNodeImage(n);
    // The list view's stored image is brought into line with the node's, and the write is skipped
    // when they already match.
    if (image != -1 && image != it.iImage) {
      LVITEM set{};
      set.mask = LVIF_IMAGE;
      set.iItem = row;
      set.iImage = image;
      ListView_SetItem(m_hWnd, &set);
    }
    RECT r;
    ListView_GetItemRect(m_hWnd, row, &r, LVIR_BOUNDS);
    int col0 = ListView_GetColumnWidth(m_hWnd, 0);
    int indentWidth = (indent + 1) * W;
    int imageWidth = W;
    // Works out how much of the image fits in column 0. At indent 2 with 16-pixel icons the image
    // ends at 48: a column 40 wide leaves 8 pixels of it, and one 30 wide gives -2, so neither
    // image nor tree lines are drawn.
    if (r.left + indentWidth > col0 - 2) imageWidth = W - (r.left + indentWidth - col0);
    // Centres the image in the row: a row from 0 to 20 with a 16-pixel image gives 2.
    int imageY = r.bottom - H - (r.bottom - H - r.top) / 2;
    if (imageWidth >= 0) {
      if (imageWidth > 0) {
        // The image is clipped at column 0's right edge.
        HRGN region = CreateRectRgn(r.left + indent * W, imageY, r.left + indent * W + imageWidth, imageY + H);
        SelectClipRgn(dc, region);
        ImageList_Draw(smallImages_, image, dc, r.left + indent * W, imageY, 0);
        SelectClipRgn(dc, nullptr);
        DeleteObject(region);
      }
      DrawTreeLines(dc, n, row, r);
    }

    RECT area{std::min(static_cast<int>(di.rcItem.left) + indentWidth + 2, col0), di.rcItem.top, di.rcItem.right,
              di.rcItem.bottom};
    fill(dc, area, back);
    // The background has by now covered the row to its right end. Narrowing the area here confines
    // the node's own colour and the focus box to the label.
    area.right = std::min(area.right, label.right);
    if (n->item.GetColor() != kNoColour) fill(dc, area, n->item.GetColor());
    if (selected && focusColumn_ == 0) {
      fill(dc, area, GetFocusCellColor());
      DrawFocusRect(dc, &area);
    }

    // Bits 12 to 15 hold a one-based state image number, with 0 for none. A state of 0x2000 gives
    // 2, which is picture 1 in the list.
    UINT stateImage = (it.state & LVIS_STATEIMAGEMASK) >> 12;
    if (stateImage != 0) {
      HIMAGELIST states = ListView_GetImageList(m_hWnd, LVSIL_STATE);
      int sw = states ? plat::fromHandle(states)->width() : 0;
      if (states && r.left + (indent + 1) * W + sw < col0)
        ImageList_Draw(states, static_cast<int>(stateImage) - 1, dc, r.left + indent * W + sw, imageY, 0);
    }

    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, fore);
    RECT textRect{area.left + 2, area.top, area.right - 2, area.bottom};
    drawText(dc, FitText(dc, n->item.GetText(), area.right - area.left, 2), textRect, DT_LEFT);

    int x = r.left + col0;
    for (int column = 1;; ++column) {
      LVCOLUMN c{};
      c.mask = LVCF_FMT | LVCF_WIDTH;
      if (!SendMessage(m_hWnd, LVM_GETCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&c))) break;
      RECT cell{x, r.top, x + c.cx, r.bottom};
      // x moves on before the visibility test, so a skipped column still shifts those after it.
      x += c.cx;
      if (c.cx > 0 && cell.right > clip.left && cell.left < clip.right) {
        // Sub-items are counted from 0 and start at column 1, as column 0 is the label.
        int sub = column - 1;
        if (n->item.GetSubItemColor(sub) != kNoColour) fill(dc, cell, n->item.GetSubItemColor(sub));
        int offset = 0;
        if (n->item.GetSubItemImage(sub) != -1) {
          if (subItemImages_) ImageList_Draw(subItemImages_, n->item.GetSubItemImage(sub), dc, cell.left, imageY, 0);
          offset = W + 2;
        }
        const std::wstring &text = n->item.GetSubItemText(sub);
        std::wstring shown = FitText(dc, text, c.cx - offset, 6);
        RECT tr{cell.left + offset + 6, cell.top, cell.right - 6, cell.bottom};
        UINT align = DT_LEFT;
        // A shortened text is set to the left whatever the column's format, so that its beginning
        // stays in view.
        if (shown == text) align = c.fmt == LVCFMT_RIGHT ? DT_RIGHT : c.fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        // The focus fill has to come before the text, which it would otherwise cover.
        if (selected && !dragging_) DrawFocusCell(dc, row, column, offset);
        SetTextColor(dc, fore);
        drawText(dc, shown, tr, align);
      }
      if (selected) DrawDropDownButton(dc, n, row, column);
    }
    return true;
  } catch (...) {
    // The exception ends here instead of passing out through the window procedure; the row stays
    // as far as it was painted.
    gridTraceException(L"OnDrawItem");
    return true;
  }
}

// Lines run through the middle of the icon-wide step left of each node's image. With 16-pixel
// icons and indent 2, x is 24 and the image starts at 32.
void CSuperGridCtrl::DrawTreeLines(HDC dc, const CSuperGridNode *n, int row, const RECT &r) {
  const int W = iconWidth_, H = iconHeight_;
  HGDIOBJ old = SelectObject(dc, treeLinePen_);
  CSuperGridExpander own(W, H, n->indent, r);
  int cy = own.cy;
  int col0 = ListView_GetColumnWidth(m_hWnd, 0);
  // The parent level: a stub to the node, a line down while a later sibling follows.
  if (n->parent) {
    int x = r.left + n->indent * W - floorDiv(W, 2);
    // The last child's line stops at the row's middle and forms a corner; for other children it
    // runs on to the next row.
    bool last = n->parent->children.back() == n;
    line(dc, x, r.top, x, last ? cy : r.bottom);
    line(dc, x, cy, std::min(x + floorDiv(W, 2), col0), cy);
    // Higher levels: an ancestor with a later sibling carries its line through this row.
    for (const CSuperGridNode *a = n->parent; a && a->parent; a = a->parent) {
      if (a->parent->children.back() == a) continue;
      int ax = r.left + a->indent * W - floorDiv(W, 2);
      line(dc, ax, r.top, ax, r.bottom);
    }
  }
  (void)row;
  if (HasChildren(n)) {
    HGDIOBJ oldBrush = SelectObject(dc, cellEraseBrush_);
    // Erasing the box after the lines are drawn removes the parts that cross it.
    FillRect(dc, &own.box, cellEraseBrush_);
    SelectObject(dc, cellFramePen_);
    // LineTo leaves out its end point, so each edge stops one pixel short and the next edge begins
    // with that corner.
    line(dc, own.box.left, own.box.top, own.box.right - 1, own.box.top);
    line(dc, own.box.right - 1, own.box.top, own.box.right - 1, own.box.bottom - 1);
    line(dc, own.box.right - 1, own.box.bottom - 1, own.box.left, own.box.bottom - 1);
    line(dc, own.box.left, own.box.bottom - 1, own.box.left, own.box.top);
    SelectObject(dc, plusMinusPen_);
    line(dc, own.cx - 2, cy, own.cx + 3, cy);
    if (n->IsCollapsed()) {
      line(dc, own.cx, cy - 2, own.cx, cy + 3);
    } else {
      // An expanded node gets a short line from under its image to the row's bottom. It stands one
      // icon width right of the box's centre, where a child one level deeper has its own line.
      SelectObject(dc, treeLinePen_);
      int below = r.top + (r.bottom - r.top - H) / 2 + H;
      line(dc, own.cx + W, below, own.cx + W, r.bottom);
    }
    SelectObject(dc, oldBrush);
  }
  // old is the pen from before the first SelectObject, so restoring it undoes the later pen
  // changes as well.
  SelectObject(dc, old);
}

// offset keeps the fill clear of the picture at the cell's left edge.
void CSuperGridCtrl::DrawFocusCell(HDC dc, int row, int column, int offset) {
  if (column != focusColumn_) return;
  RECT cell;
  if (!ListView_GetSubItemRect(m_hWnd, row, column, LVIR_BOUNDS, &cell)) return;
  cell.left += offset;
  fill(dc, cell, GetFocusCellColor());
  DrawFocusRect(dc, &cell);
}

// Of the control kinds, 1 gets a button, as wide as a vertical scroll bar and flush with the
// cell's right edge: with a 17-pixel bar and an edge at 200 it starts at 183.
void CSuperGridCtrl::DrawDropDownButton(HDC dc, const CSuperGridNode *n, int row, int column) {
  int kind = 0;
  if (!n->item.GetSubItemControl(column - 1, kind) || kind != 1) return;
  RECT cell;
  if (!ListView_GetSubItemRect(m_hWnd, row, column, LVIR_BOUNDS, &cell)) return;
  cell.left = cell.right - GetSystemMetrics(SM_CXVSCROLL);
  DrawFrameControl(dc, &cell, DFC_SCROLL, DFCS_SCROLLDOWN);
}
