// Overlay windows built from JSON definitions; children are matched by "id", so loading a
// definition again updates the windows it names in place.
#pragma once

#include "te/tecontrol/engine/overlay.h"
#include "te/tecontrol/rewrite/screens.h"

class ZelVoWindow : public voWindow {
 public:
  explicit ZelVoWindow(AppRewriteContext *context);
  ZelVoWindow(AppRewriteContext *context, const ZelJSValue &definition);
  ZelVoWindow(AppRewriteContext *context, voWindow *parent, int x, int y, int w, int h);
  ~ZelVoWindow() override;
  AppRewriteContext *context;
  ZelHookList touchHooks;
  void loadFromJSON(const ZelJSValue &definition);
};

// Largest overlay window, in cells: definitions from a file cannot size one beyond this.
constexpr int ZEL_OVERLAY_MAX_COLS = 1024;
constexpr int ZEL_OVERLAY_MAX_ROWS = 1024;
