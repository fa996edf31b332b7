// JSON key maps: characters and keys bound to send texts, hooks and procedure calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "te/tecontrol/rewrite/screens.h"

// A named procedure with its arguments; the registry entry is found on the first call.
struct ProcCall {
  ProcCall(const std::string &name, const ZelJSValue &args) : name(name), args(args) {}
  explicit ProcCall(const ZelJSValue &object);
  std::string name;
  const ProcEntry *entry = nullptr;
  ZelJSValue args;
  int call(AppRewriteContext *context, ZelScreen *caller);
};

struct KeyBinding {
  int keyCode = 0;
  int character = 0;
  ZelJSValue value;
  std::string text;        // UTF-8
  std::u16string wide;     // the same decoded
  std::u16string wcs;      // product-character-set codes (0 when unmapped)
  std::vector<ProcCall> calls;
  std::vector<std::unique_ptr<ZelHook>> hooks;
  int run(AppRewriteContext *context);
};

struct KeyMapTable {
  explicit KeyMapTable(const char *path);
  ZelJSValue document;
  std::vector<std::unique_ptr<KeyBinding>> slots;  // 65,536, indexed by character code
  bool lookupAndRun(AppRewriteContext *context, uint32_t character);
  KeyBinding *binding(uint32_t character) const {
    return character < slots.size() ? slots[character].get() : nullptr;
  }
};

// The default bindings of the local-action keys.
void app_init_proc_names(KeyMapTable *table);
// The send-text notation: key names in angle brackets, ^X controls, \uXXXX and \x escapes.
std::string app_keymap_send_text(const std::string &notation);
