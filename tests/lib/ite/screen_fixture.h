// A host screen bound to a headless window whose paint messages run the module's paint pass,
// with the fixed test face, and helpers to write text and read the planes back top-down.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ite/hostscreen.h"
#include "platform/draw/surface.h"
#include "platform/ui/window.h"

namespace ite_test {

using namespace ite;

// The face the tests measure and paint with: installed by the build's package list.
inline const char *testFace() { return "DejaVu Sans Mono"; }

class PaintingWindow : public plat::WindowHandler {
 public:
  HostScreen *screen = nullptr;
  int paints = 0;
  LRESULT windowProc(HWND h, UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_PAINT && screen && screen->window == h) {
      ++paints;
      if (!TN3270_OnPaint(screen, nullptr, nullptr)) {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
      }
      return 0;
    }
    return DefWindowProc(h, msg, w, l);
  }
};

struct Screen {
  PaintingWindow handler;
  HostScreen s;
  HWND w = nullptr;

  explicit Screen(int width = 800, int height = 432, int fontHeight = 16, bool withFont = true) {
    w = plat::createWindow(&handler, nullptr, "ite", WS_VISIBLE, 0, 0, width, height, nullptr);
    handler.screen = &s;
    TN3270_InitWindow(&s, w);
    if (withFont) {
      LOGFONTA lf{};
      lf.lfHeight = fontHeight;
      std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", testFace());
      TN3270_CreateFonts(&s, &lf, 0, 0, 0, 80);
    }
    // Writes start at the top-left cell (the record's own start is the bottom line, row 0).
    TN3270_SetCursor(&s, 0, s.lastRow, 0);
    paintAll();
  }
  ~Screen() {
    TN3270_DestroyWindow(&s);
    DestroyWindow(w);
  }
  void paintAll() {
    TN3270_Repaint(&s);
    plat::pumpPending();
  }
  int write(const std::string &text, int mode = 0) {
    return TN3270_PutString(&s, reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()), mode);
  }
  // Screen row counted from the top, trailing blanks cut.
  std::string row(int top) const {
    int r = s.screenRows - 1 - top;
    std::string out;
    for (int c = 0; c < s.screenCols; ++c) out += static_cast<char>(s.chars[s.cellIndex(r, c)] & 0xFF);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  std::string bufferRow(int displayRow) const {
    std::string out;
    for (int c = 0; c < s.screenCols; ++c) out += static_cast<char>(s.chars[s.cellIndex(displayRow, c)] & 0xFF);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }
  std::shared_ptr<plat::Pixmap> pixels() const { return plat::windowSurface(w)->pixmap(); }
  void checkRuns() const {
    std::string why;
    EXPECT_TRUE(TN3270_CheckRuns(&s, &why)) << why;
  }
};

}  // namespace ite_test
