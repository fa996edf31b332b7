// The screen-rewrite engine's entry points for the terminal engine and the control bases: the
// per-control context, loading a screens configuration and a key map, the pass after host data and
// the procedure registry. The engine itself lives in te/tecontrol/rewrite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "te/tecontrol/engine/session.h"

class ZelScreens;
class ZelScreen;
struct KeyMapTable;
struct json_value;

// The screen of an IBM host control as the engine reads it (kinds 1 and 2): characters as Unicode,
// display rows stored bottom-up (row 0 of the plane is the bottom screen line).
struct AppHostScreen {
  int cols = 0, rows = 0;
  int curCol = 0, curRow = 0;  // 0-based, top row 0
  int cellWidth = 0, cellHeight = 0;
  std::vector<uint16_t> chars;  // rows * cols, bottom-up
};

struct AppRewriteContext {
  AppRewriteContext *linked = nullptr;  // a second context that shows the rewritten screen
  TESession *session = nullptr;         // kind 0
  AppHostScreen *hostScreen = nullptr;  // kinds 1 and 2
  int kind = 0;                         // 0 character terminal, 1 3270, 2 5250
  ZelScreens *screens = nullptr;        // owned
  json_value *variables = nullptr;      // owned; none reads as the null value
  int force = 0;
  uint64_t dataMark = 0;  // milliseconds of the engine clock; 0 = no mark
  KeyMapTable *keymap = nullptr;  // owned
  void *hostRecord = nullptr;     // kinds 1 and 2: the IBM control's host screen record (not owned)
  void *owner = nullptr;          // the control that owns this context (not owned)
};
// The per-control record of the control base.
using AppContext = AppRewriteContext;

// Procedures that hooks call by name: (context, calling screen or none, arguments).
typedef int (*AppRewriteProc)(AppRewriteContext *context, ZelScreen *caller, const json_value *args);

int app_register_proc(const char *name, AppRewriteProc proc);
bool app_screen_load_config_file(AppRewriteContext *context, const char *path);
bool app_screen_free_config(AppRewriteContext *context);
bool app_load_keymap_file(AppRewriteContext *context, const char *path);
bool app_screen_process(AppRewriteContext *context, int received, int force);
bool app_screen_run_barcode(AppRewriteContext *context, const char *type, const char *barcode);
// Frees the configuration, the key map and the variables, then the context itself.
void app_context_free(AppRewriteContext *context);
// The built-in rewrite procedure, "ZEL_PROC_TERMINAL_REWRITE".
int app_proc_terminal_rewrite(AppRewriteContext *context, ZelScreen *caller, const json_value *args);

// Screen reading through the context.
void app_get_screen_size(AppRewriteContext *context, int *cols, int *rows);
void app_get_cursor_pos(AppRewriteContext *context, int *col, int *row);
uint32_t app_get_char_at(AppRewriteContext *context, int col, int row);
void app_get_cell_size(AppRewriteContext *context, int *width, int *height);
std::string _app_get_screen_text(AppRewriteContext *context, int row, int firstCol, int lastCol, int flags);
std::string app_get_screen_text_range(AppRewriteContext *context, int startCol, int startRow, int endCol,
                                      int endRow, int flags, const std::string &separator);
std::string app_expand_named_values(const std::string &text);

// The engine's clock (milliseconds, 64 bits); tests may replace it.
uint64_t app_tick_count();
void app_set_clock_for_test(uint64_t (*clock)());
