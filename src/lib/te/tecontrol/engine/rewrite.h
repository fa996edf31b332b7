// The services the screen-rewrite engine gives the terminal engine and the control base, in the
// form they take while no rewrite configuration can be loaded in this build: registering a
// procedure works, loading refuses with the engine's traces, and a pass never runs.
#pragma once

#include <string>

#include "te/tecontrol/engine/session.h"

struct AppRewriteContext {
  TESession *session = nullptr;
  int kind = 0;  // 0 character terminal, 1 and 2 the IBM host controls
  int force = 0;
  void *screens = nullptr;  // the screens configuration (none in this build)
  void *keymap = nullptr;   // the key-map value (none in this build)
  DWORD dataMark = 0;
};

typedef int (*AppRewriteProc)(AppRewriteContext *context, void *hook, const void *json);

int app_register_proc(const char *name, AppRewriteProc proc);
bool app_screen_load_config_file(AppRewriteContext *context, const char *path);
bool app_screen_free_config(AppRewriteContext *context);
bool app_load_keymap_file(AppRewriteContext *context, const char *path);
bool app_screen_process(AppRewriteContext *context, int received, int force);
