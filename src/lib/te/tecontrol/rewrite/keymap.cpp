// Loading JSON key maps and running their bindings.
#include "te/tecontrol/rewrite/keymap.h"

#include <cstdlib>

#include "util/keynames.h"
#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace {
// Builds a table of bindings indexed by character from a JSON key map and runs them on request.
// The KeyMapTable constructor places the defaults first and then walks the document, so an entry
// for the same character replaces a default. Each member name is resolved to a character and a key
// code, and its value becomes a send text, one hook or a list of hooks. app_load_keymap_file swaps
// the table held by the context, and lookupAndRun finds and runs a binding in it.
int codeToChar(int code) {
  WCSCode *w2u = GetWCSToUnicodeTable();
  if (code >= 1 && code < WCS_UNICODE_COUNT && w2u && w2u[code]) return w2u[code];
  // Codes 0 to 255 without a table entry stand for themselves; others without one give 0.
  return code < 256 && code >= 0 ? code : 0;
}

int charToCode(int ch) {
  if (ch < 1 || ch > 0xFFFF) return 0;
  WCSCode *u2w = GetUnicodeToWCSTable();
  return u2w ? u2w[ch] : 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // a non-hexadecimal digit counts as 0
}

void sendKeyCode(AppRewriteContext *, int) {
  // Key input of the controls does not consult the map; a binding's text has nowhere to go yet.
}
}  // namespace

ProcCall::ProcCall(const ZelJSValue &o) : name(o.get("proc").asString()) {
  args = o.get("arguments");
  // "args" is read only when "arguments" is absent or null.
  if (args.isNull()) args = o.get("args");
}

int ProcCall::call(AppRewriteContext *context, ZelScreen *caller) {
  // A lookup that finds nothing leaves entry null, so the next call tries again.
  if (!entry) entry = app_find_proc(name);
  return app_call_proc(entry, context, caller, args);
}

std::string app_keymap_send_text(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      size_t close = s.find('>', i + 1);
      if (close != std::string::npos) {
        KeyString codes = StdTextToKeyString(s.substr(i, close - i + 1));
        for (KeyCode k : codes) {
          // Codes without a character are dropped from the text. A "<" with no ">" after it is
          // kept as it stands.
          int ch = codeToChar(k);
          if (ch) out += CodepointToUtf8String(ch);
        }
        i = close;
        continue;
      }
      out += c;
    } else if (c == '^' && i + 1 < s.size()) {
      // The low five bits make the control character: "^C" is 0x43 & 0x1F, which is 3. A "^" at
      // the very end stays literal.
      out += static_cast<char>(s[++i] & 0x1F);
    } else if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'u' && i + 5 < s.size()) {
        int v = 0;
        for (int k = 0; k < 4; ++k) v = v * 16 + hexDigit(s[i + 2 + k]);
        if (v) out += CodepointToUtf8String(v);
        // This lands on the last digit, and the loop's own increment steps past it.
        i += 5;
      } else {
        out += s[++i];
      }
    } else {
      out += c;
    }
  }
  return out;
}

void app_init_proc_names(KeyMapTable *t) {
  static const struct {
    int code;
    const char *name;
  } kDefaults[] = {{463, "ZEL_PROC_NEXT_SESSION"}, {484, "ZEL_PROC_PREV_SESSION"},  {456, "ZEL_PROC_SHOW_MENU"},
                   {480, "ZEL_PROC_SHOW_CONFIG"},  {485, "ZEL_PROC_COPY_SELECTED"}, {486, "ZEL_PROC_PASTE"},
                   {469, "ZEL_PROC_SCR_LINE_UP"},  {470, "ZEL_PROC_SCR_LINE_DOWN"}};
  for (auto &d : kDefaults) {
    auto b = std::make_unique<KeyBinding>();
    b->keyCode = d.code;
    b->character = codeToChar(d.code);
    b->calls.emplace_back(d.name, ZelJSValue());
    int slot = b->character;
    t->slots[static_cast<size_t>(slot)] = std::move(b);
  }
}

KeyMapTable::KeyMapTable(const char *path) {
  document.parseFile(path);
  // The slots need their full size before the defaults are placed, since app_init_proc_names
  // indexes them without a check.
  slots.resize(0x10000);
  app_init_proc_names(this);
  document.forEach([&](const std::string &name, const ZelJSValue &v) {
    auto b = std::make_unique<KeyBinding>();
    b->value = v;
    long ch = 0;
    int code = 0;
    if (!name.empty() && name[0] == '<') {
      KeyString codes = StdTextToKeyString(name);
      int k = codes.empty() ? 0 : codes[0];
      if (k >= KEY_UNKNOWN) k = 0;
      code = k;
      ch = codeToChar(k);
    } else if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
      // A leading digit means a decimal character code, so "65" binds "A" and "5" binds character
      // 5, not the digit.
      ch = std::strtol(name.c_str(), nullptr, 10);
      code = charToCode(static_cast<int>(ch));
    } else if (name.size() >= 6 && name[0] == '\\' && name[1] == 'u') {
      ch = std::strtol(name.c_str() + 2, nullptr, 16);
      code = charToCode(static_cast<int>(ch));
    } else {
      std::u16string w = MultiByteToWString(app_keymap_send_text(name));
      // Only the first UTF-16 unit of the decoded name selects the slot.
      ch = w.empty() ? 0 : w[0];
      code = charToCode(static_cast<int>(ch));
    }
    // Out-of-range characters fall to 0, which keeps the slot index below inside the table.
    if (ch < 0 || ch > 0xFFFF) ch = 0;
    if (code < 0 || code > 1280) code = 0;
    b->character = static_cast<int>(ch);
    b->keyCode = code;
    if (v.isString()) {
      b->text = app_keymap_send_text(v.asString());
    } else if (v.isObject()) {
      auto h = std::make_unique<ZelHook>(v, ZelJSValue());
      if (h->valid) b->hooks.push_back(std::move(h));
    } else if (v.isArray()) {
      for (int i = 0; i < v.size(); ++i) {
        auto h = std::make_unique<ZelHook>(v.at(i), ZelJSValue());
        if (h->valid) b->hooks.push_back(std::move(h));
      }
    }
    b->wide = MultiByteToWString(b->text);
    for (char16_t w : b->wide) b->wcs.push_back(static_cast<char16_t>(charToCode(w)));
    // std::move is only a cast, so b->character can still be read for the index. A binding already
    // in the slot is freed, so the later member wins.
    slots[static_cast<size_t>(b->character)] = std::move(b);
  });
}

int KeyBinding::run(AppRewriteContext *context) {
  for (auto &h : hooks) h->call(context, nullptr, ZelJSValue());
  for (ProcCall &c : calls) c.call(context, nullptr);
  if (hooks.empty() && calls.empty())
    for (char16_t code : wcs) sendKeyCode(context, code);
  return 0;
}

bool KeyMapTable::lookupAndRun(AppRewriteContext *context, uint32_t character) {
  KeyBinding *b = binding(character);
  if (!b) return false;
  b->run(context);
  // True means that a binding exists for the character; the result of run() is not passed on.
  return true;
}

bool app_load_keymap_file(AppRewriteContext *context, const char *path) {
  if (!context) return false;
  // The old table goes before the new file is read, so a failed load leaves the context with no
  // key map.
  delete context->keymap;
  context->keymap = nullptr;
  ZelJSValue probe;
  // The constructor cannot report a failed parse, so the file is parsed once here as a test and
  // again by KeyMapTable.
  if (!probe.parseFile(path)) {
    TraceLog(TRACE_MACRO, "%s: Could not load [%s]\n", "app_load_keymap_file", path ? path : "");
    TraceLog(TRACE_MACRO, "%s: %s\n", "app_load_keymap_file", json_error());
    return false;
  }
  context->keymap = new KeyMapTable(path);
  return true;
}
