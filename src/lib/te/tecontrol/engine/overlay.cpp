// Overlay windows laid over the screen by the screen-rewrite engine.
#include "te/tecontrol/engine/overlay.h"

#include <algorithm>

#include "te/tecontrol/engine/engine.h"
#include "util/unicode.h"
#include "util/utf8.h"

voWindow::voWindow() {
  width = TE_MAX_COLS;
  height = TE_MAX_ROWS;
  cells.assign(static_cast<size_t>(width) * height, 0);
}

voWindow::voWindow(voWindow *p, int x0, int y0, int w, int h) { create(p, x0, y0, w, h); }

voWindow::~voWindow() { destroyChildren(); }

// The parent takes ownership and later deletes the window, so one with a parent must come from new
// and be freed through that parent.
void voWindow::create(voWindow *p, int x0, int y0, int w, int h) {
  parent = p;
  fg = 7, bg = 1, visible = 1, border = 0;
  setRect(x0, y0, w, h);
  if (p) p->children.push_back(this);
}

// Width and height keep their values while the cells go, so setRect must run before this window's
// cells are used again.
void voWindow::destroyChildren() {
  for (voWindow *c : children) delete c;
  children.clear();
  cells.clear();
}

// The position is relative to the parent and may be negative, since blitToParent clips. Sizes are
// limited to 0 to 4096, and any earlier content is lost.
void voWindow::setRect(int x0, int y0, int w, int h) {
  x = x0, y = y0;
  width = std::clamp(w, 0, 1 << 12);
  height = std::clamp(h, 0, 1 << 12);
  cells.assign(static_cast<size_t>(width) * height, 0);
}

TECell voWindow::getCell(int col, int row) const {
  if (col < 0 || row < 0 || col >= width || row >= height) return 0;
  return cells[static_cast<size_t>(row) * width + col];
}

void voWindow::putCell(int col, int row, uint32_t attr, uint32_t unicode) {
  if (col < 0 || row < 0 || col >= width || row >= height) return;
  uint32_t cp = unicode & TE_UNI_MASK;
  // Where the table has a code for the character, it replaces the code bits of attr; otherwise
  // those bits stay as passed in.
  if (cp && cp < 0x10000) {
    WCSCode *u2w = GetUnicodeToWCSTable();
    if (u2w && u2w[cp]) attr = (attr & ~TE_CODE_MASK) | (u2w[cp] & TE_CHAR_MASK) | TE_FROM_UNICODE;
  }
  // TE_UNI_OVERLAY keeps even a blank cell nonzero, which is what makes it cover the screen cell
  // below.
  cells[static_cast<size_t>(row) * width + col] = TEMakeCell(attr, unicode | TE_UNI_OVERLAY);
}

void voWindow::clearCells() { std::fill(cells.begin(), cells.end(), 0); }

// The colours share the top byte, background in the high nibble: fg 7 on bg 1 gives 0x17000000.
TECell voWindow::makeAttr(int f, int b) const {
  return TEMakeCell(static_cast<uint32_t>(((b & 0xF) << 4) | (f & 0xF)) << 24, TE_UNI_OVERLAY);
}

// Without the flag every cell is still written as a space, which gives the window a solid
// background.
void voWindow::drawBorder(int x0, int y0, int w, int h, int flag, TECell attr) {
  uint32_t a = TECellAttr(attr);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      uint32_t ch = ' ';
      if (flag) {
        bool top = r == 0, bottom = r == h - 1, left = c == 0, right = c == w - 1;
        if (top)
          ch = left ? 0x250C : right ? 0x2510 : 0x2500;
        else if (bottom)
          ch = left ? 0x2514 : right ? 0x2518 : 0x2500;
        else if (left || right)
          ch = 0x2502;
      }
      putCell(x0 + c, y0 + r, a, ch);
    }
}

// Lays out one line and returns the text left for the next. With wrapping and w = 8, "hello world"
// stops at i = 8 with lastSpace = 5, so "hello" is drawn, the space is dropped and "world" is
// returned. Without a space the line is cut at w; a newline ends it early and is consumed.
std::string voWindow::putText(int col, int row, int w, int wrapFlag, int centreFlag, int draw,
                              const std::string &textIn) {
  std::u16string wide = MultiByteToWString(textIn);
  size_t n = wide.size();
  size_t i = 0, lastSpace = std::u16string::npos;
  bool newline = false;
  for (; i < n && static_cast<int>(i) < w; ++i) {
    if (wide[i] == u'\n') {
      newline = true;
      break;
    }
    if (wrapFlag && wide[i] == u' ') lastSpace = i;
  }
  size_t lineEnd = i, restStart = i;
  if (newline) {
    restStart = i + 1;
  } else if (i < n && static_cast<int>(i) >= w && lastSpace != std::u16string::npos && wrapFlag) {
    lineEnd = lastSpace;
    restStart = lastSpace + 1;
  }
  int start = col;
  // An odd leftover column goes to the right: 5 characters in a width of 10 start 2 columns in.
  if (centreFlag) start = col + (w - static_cast<int>(lineEnd)) / 2;
  if (draw) {
    TECell attr = makeAttr(fg, bg);
    for (size_t k = 0; k < lineEnd; ++k) putCell(start + static_cast<int>(k), row, TECellAttr(attr), wide[k]);
  }
  // The rest, back in UTF-8.
  std::string rest;
  for (size_t k = restStart; k < n; ++k) rest += CodepointToUtf8String(wide[k]);
  return rest;
}

std::string voWindow::putTextLine(int row, int wrapFlag, int centreFlag, const std::string &t) {
  if (border) return putText(1, row, width - 2, wrapFlag, centreFlag, 1, t);
  return putText(0, row, width, wrapFlag, centreFlag, 1, t);
}

// Order matters: the border fill overwrites the whole window, so text follows it, and the title
// goes last over row 0. The root has no parent, so it draws nothing itself and only collects its
// children.
void voWindow::render() {
  if (!visible) return;
  clearCells();
  if (parent) {
    drawBorder(0, 0, width, height, border, makeAttr(fg, bg));
    std::string rest = text;
    int row = border ? 1 : 0;
    // The row limit also ends the loop when the width is too small for putText to consume
    // anything.
    int lastRow = border ? height - 1 : height;
    while (!rest.empty() && row < lastRow) rest = putTextLine(row++, wrap, centre, rest);
    if (!title.empty()) putText(0, 0, width, 0, 1, 1, title);
  }
  // Each child finishes its own subtree before being copied up, and later children cover earlier
  // ones.
  for (voWindow *c : children) {
    c->render();
    c->blitToParent();
  }
}

void voWindow::blitToParent() {
  if (!parent || !visible || height <= 0) return;
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) {
      int pc = x + c, pr = y + r;
      if (pc < 0 || pr < 0 || pc >= parent->width || pr >= parent->height) continue;
      parent->cells[static_cast<size_t>(pr) * parent->width + pc] = getCell(c, r);
    }
}

// Searches depth first, so with duplicate names a match inside an earlier child wins over a later
// sibling.
voWindow *voWindow::findChild(const std::string &n) {
  for (voWindow *c : children) {
    if (c->name == n) return c;
    if (voWindow *d = c->findChild(n)) return d;
  }
  return nullptr;
}

// Walks backwards so the window drawn last is found first. Coordinates become relative to the
// child: point 12, 6 over a child at 10, 5 is tested inside it as 2, 1. The deepest hit wins, and
// null means no visible child is there.
voWindow *voWindow::hitTest(int col, int row) {
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    voWindow *c = *it;
    if (!c->visible) continue;
    if (col >= c->x && col < c->x + c->width && row >= c->y && row < c->y + c->height) {
      voWindow *d = c->hitTest(col - c->x, row - c->y);
      return d ? d : c;
    }
  }
  return nullptr;
}

voWindow *TEOverlayRoot(TESession *s) {
  if (!s->overlay) {
    vidPaintDamage(s);  // overlays draw at once, over up-to-date pixels
    s->overlay = new voWindow();
  }
  return s->overlay;
}

TECell TEGetOverlayCell(TESession *s, int col, int row) {
  return s->overlay ? s->overlay->getCell(col, row) : 0;
}

void TEPutOverlayCell(TESession *s, int col, int row, TECell cell) {
  // The flag bits are stripped because putCell adds its own. A later render clears the root, so
  // cells put here last only until then.
  if (s->overlay) s->overlay->putCell(col, row, TECellAttr(cell), TECellUnicode(cell) & TE_UNI_MASK);
}

void vidRefreshOverlay(TESession *s) {
  if (s->overlay) vidRedrawScreen(s);
}

// Deleting the root frees the whole tree, so window pointers held elsewhere become invalid. The
// null lets TEOverlayRoot build a new one.
void TEFreeOverlay(TESession *s) {
  delete s->overlay;
  s->overlay = nullptr;
}
