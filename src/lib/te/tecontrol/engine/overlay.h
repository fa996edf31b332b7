// Overlay windows that the screen-rewrite engine lays over the emulated screen: a tree of text
// boxes whose non-zero cells are drawn instead of the screen cells, leaving the buffer untouched.
#pragma once

#include <string>
#include <vector>

#include "te/tecontrol/engine/session.h"

struct voWindow {
  int x = 0, y = 0, width = 0, height = 0;
  int fg = 7, bg = 1;
  int border = 0, centre = 0, wrap = 0;
  int visible = 1;
  std::string text, title, name;
  voWindow *parent = nullptr;
  std::vector<TECell> cells;
  std::vector<voWindow *> children;  // owned, in creation order

  voWindow();  // the root: 0, 0, 132 x 250, no parent
  voWindow(voWindow *parent, int x, int y, int width, int height);
  virtual ~voWindow();
  voWindow(const voWindow &) = delete;
  voWindow &operator=(const voWindow &) = delete;
  virtual voWindow *findChild(const std::string &name);

  void create(voWindow *parent, int x, int y, int width, int height);
  void destroyChildren();
  void setRect(int x, int y, int width, int height);
  TECell getCell(int col, int row) const;
  void putCell(int col, int row, uint32_t attr, uint32_t unicode);
  void clearCells();
  TECell makeAttr(int fg, int bg) const;
  void drawBorder(int x, int y, int width, int height, int borderFlag, TECell attr);
  std::string putText(int col, int row, int width, int wrap, int centre, int draw, const std::string &text);
  std::string putTextLine(int row, int wrap, int centre, const std::string &text);
  void render();
  void blitToParent();
  voWindow *hitTest(int col, int row);
};

// Makes the session's overlay root when there is none and returns it.
voWindow *TEOverlayRoot(TESession *s);
