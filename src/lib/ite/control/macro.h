// Macro recording and playback of the IBM host controls: ".bvmacro" files of "T", "E", "h", "k",
// "c" ... lines written while the user works, and a player that sends the keys and clicks back,
// waiting on each recorded screen hash (or an awaited text) before it goes on. Plain functions
// over the control's context record; the control is reached only through the ctl entry points.
#pragma once

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "te/tecontrol/engine/rewrite.h"

namespace ite {

// A hash longer than this is no screen hash of these controls: an "h" line holding one is refused.
constexpr size_t MACRO_HASH_MAX = 38;
// Lines the player reads (a longer line of a file is read as several lines).
constexpr int MACRO_LINE_MAX = 1024;

struct MacroTextWait {
  int row = 0, column = 0;
  std::string text;
};

struct MacroState {
  FILE *stream = nullptr;
  bool haveText = false;
  std::string text;  // a macro given as text, and its read cursor
  size_t cursor = 0;
  std::string path;
  int emulation = 0;
  bool recording = false, playing = false, waiting = false, hashFirst = false;
  // A run of keys typed into a non-display field was replaced by one credential marker.
  bool secretMarked = false;
  std::string awaitedHash;
  std::optional<MacroTextWait> awaitedText;
  std::string received, sent;  // dialog capture
  bool collecting = false;
  std::string program;
};

// The macro fields of a context record (made on first use, freed by app_macro_free).
MacroState *app_macro_state(AppContext *app);
void app_macro_free(AppContext *app);

void app_macro_set_directory(const std::string &directory);
const std::string &app_macro_directory();
std::string app_macro_new_file_name();
// The name as it opens (unchanged, else under the macro directory); empty when neither opens.
std::string app_macro_resolve_path(const std::string &name);

std::string app_macro_begin_recording(AppContext *app, const char *name, const char *host, const char *emulation);
// A key while recording; secret is true while the cursor stands in a non-display field, where
// typed text is replaced by one "p" marker and never written.
void app_macro_add_key(AppContext *app, int key, bool secret = false);
void app_macro_add_cursor(AppContext *app, int column, int row);
void app_macro_add_screenhash(AppContext *app, const std::string &hash);
void app_macro_stop_recording(AppContext *app);
void app_macro_add_password(AppContext *app);
void app_macro_add_username(AppContext *app);
void app_macro_add_secure(AppContext *app, const std::string &text);
void app_macro_add_pause(AppContext *app, int seconds);
void app_macro_add_eor(AppContext *app);
void app_macro_add_data(AppContext *app, const uint8_t *bytes, size_t length);
void app_macro_add_send_data(AppContext *app, const uint8_t *bytes, size_t length);

void app_macro_playback(AppContext *app, const char *nameOrText);
void app_macro_playback_continue_with_hash(AppContext *app, const char *hash);
void app_macro_continue(AppContext *app);
void app_macro_end_playback(AppContext *app);
void app_macro_playback_pause(AppContext *app);
void app_macro_playback_resume(AppContext *app);
// One line into buffer (its end bytes kept); false at the end of the macro.
bool app_macro_fgets(AppContext *app, char *buffer, int size);

std::optional<std::map<std::string, std::string>> app_macro_load_info(AppContext *app, const std::string &name);
int app_macro_delete(AppContext *app, const std::string &name);
// Rewrites the file with new "T", "L" and "K" lines; written to a temporary file that is synced
// and renamed over the old one, so a failure leaves the old macro whole. 0 on success.
int app_macro_set_info(AppContext *app, const char *title, const char *keyLabel, const char *key,
                       const std::string &name);

// "name|title" entries of every "*.bvmacro" file of the directory, joined by "|".
std::string app_macro_list(AppContext *app, const std::string &directory);

// Hooks of the credential and dialog engine; the IBM host controls give no text and run nothing.
std::string app_macro_get_password(AppContext *app);
std::string app_macro_get_username(AppContext *app);
std::string app_macro_get_secure(AppContext *app, const std::string &key);
int app_macro_run_dialog(AppContext *app, const std::string &program);

}  // namespace ite
