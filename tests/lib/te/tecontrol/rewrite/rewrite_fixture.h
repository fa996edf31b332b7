#pragma once
// Fixture screens of the three control kinds for match passes: a character-terminal session fed
// through its VT emulation (kind 0) and host screens of the IBM controls' shape (kinds 1 and 2),
// plus a recording procedure that hooks call.
#include <string>
#include <vector>

#include "lib/te/tecontrol/engine/vt_fixture.h"
#include "rewrite_testing.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/rewrite/keymap.h"
#include "te/tecontrol/rewrite/screens.h"

namespace rwtest {
// Arguments each call of "TEST_RECORD" received, as JSON text, with the calling screen's name.
inline std::vector<std::string> g_calls;
inline int recordProc(AppRewriteContext *, ZelScreen *caller, const json_value *args) {
  g_calls.push_back(std::string(caller ? caller->description : "-") + " " + json_to_text(args));
  return 42;
}
inline void registerRecorder() {
  app_register_proc("TEST_RECORD", recordProc);
  app_register_proc("ZEL_PROC_TERMINAL_REWRITE", app_proc_terminal_rewrite);
  g_calls.clear();
}

// A kind-0 context over a VT session of the given size.
struct TermScreen {
  explicit TermScreen(int rows = 24, int cols = 80) : vt(kEmVT100) {
    TESetScreenSize(vt.s, rows, cols, 0);
    emGotoRC(vt.s, 0, 0);
    ctx.session = vt.s;
    ctx.kind = 0;
    vt.s->rewrite = &ctx;
    registerRecorder();
  }
  ~TermScreen() {
    vt.s->rewrite = nullptr;
    app_screen_free_config(&ctx);
    delete ctx.keymap;
    json_release(ctx.variables);
  }
  // Puts text at a 1-based row and column through the emulation.
  void put(int row, int col, const std::string &text) {
    vt.feed("\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" + text);
  }
  bool load(const std::string &doc) {
    std::string p = writeFile("screens.json", doc);
    bool ok = app_screen_load_config_file(&ctx, p.c_str());
    std::remove(p.c_str());
    return ok;
  }
  std::string row(int r) { return _app_get_screen_text(&ctx, r, 0, vt.s->cols - 1, 0x10); }
  void pass() { app_screen_process(&ctx, 0, 1); }
  VtSession vt;
  AppRewriteContext ctx;
};

// A kind-1 or kind-2 context over a host screen.
struct HostScreen {
  HostScreen(int kind, int rows, int cols) {
    screen.rows = rows, screen.cols = cols;
    screen.chars.assign(static_cast<size_t>(rows * cols), ' ');
    ctx.kind = kind;
    ctx.hostScreen = &screen;
    registerRecorder();
  }
  ~HostScreen() { app_screen_free_config(&ctx); }
  // Rows counted from the top (0-based); the plane keeps them bottom-up.
  void put(int row, int col, const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i)
      screen.chars[static_cast<size_t>((screen.rows - 1 - row) * screen.cols + col) + i] =
          static_cast<uint16_t>(static_cast<unsigned char>(text[i]));
  }
  bool load(const std::string &doc) {
    std::string p = writeFile("screens.json", doc);
    bool ok = app_screen_load_config_file(&ctx, p.c_str());
    std::remove(p.c_str());
    return ok;
  }
  AppHostScreen screen;
  AppRewriteContext ctx;
};
}  // namespace rwtest
