// Keyboard-map built-ins: the scripts' one key map, key names, and key-map files (settings files,
// ".dat" by default, one "key=mapping" line per mapped key of a section).
#include <cstring>
#include <string>

#include "exe/JVQRun/syslib/slcommon.h"
#include "util/escape.h"
#include "util/inifile.h"
#include "util/keymap.h"
#include "util/paths.h"
#include "util/strings.h"

namespace jvqsys {

namespace {

KeyMap *g_map = nullptr;
std::string g_text;
constexpr int kSavedSlots = KEYMAP_SLOTS - 1;  // the last slot is not saved

KeyMap *ensureMap() {
  if (!g_map) g_map = NewKeyMap();
  return g_map;
}

std::string withDat(const char *file) {
  std::string name = file ? file : "";
  if (getext(name.c_str())[0] == '\0') name += ".dat";
  return name;
}

// The mapping of a key as text and its kind: 3 unmapped, 1 a local action, 2 text, 0 outside the
// map or too long for a result of 255 characters.
int readMapping(int code, std::string &text) {
  char buf[256];
  int kind = GetKeyMapText(g_map, code, buf, sizeof buf);
  text.clear();
  switch (kind) {
    case KEYMAP_EMPTY: text = "RESET"; return 3;
    case KEYMAP_LOCAL: text = buf; return 1;
    case KEYMAP_STRING: text = buf; return 2;
    default: return 0;
  }
}

// The key side of a saved line. Keys whose character is special in a settings file (";", blank,
// "[", "=", "<" and the double quote) are written as their decimal code in angle brackets.
std::string keyText(int code) {
  static const char kSpecial[] = "; [=<\"";
  if (code >= KEY_FIRST_WCS && code <= KEY_FIRST_WCS + 255 && std::strchr(kSpecial, code - KEY_FIRST_WCS) &&
      code != KEY_FIRST_WCS)
    return "<" + std::to_string(code) + ">";
  std::string t = KeyCodeToText(code);
  return t.size() > 20 ? t.substr(0, 20) : t;
}

}  // namespace

void ResetKeyMap() {
  if (g_map) FreeKeyMap(g_map);
  g_map = nullptr;
}

const char *sl_keyname(int code) { return Keep(g_text, KeyCodeName(code)); }

int sl_keyid(const char *name) {
  int code = KeyNameToCode(name);
  if (code == -2 && name && name[0] && !name[1]) return static_cast<unsigned char>(name[0]);
  return code;
}

const char *sl_getkey(int code) {
  if (!g_map) return Keep(g_text, "");
  std::string text;
  SetAltRetval(readMapping(code, text));
  return Keep(g_text, text);
}

int sl_mapkey(int code, const char *text) { return MapKeyTextResult(ensureMap(), code, text); }

int sl_keyload(const char *file, const char *section) {
  std::string name = withDat(file);
  if (!FileExists(name.c_str())) {
    bool found = false;
    std::string p = getpathStd(name, GETPATH_USER | GETPATH_SYSTEM, &found);
    if (!found) return -1;
    name = p;
  }
  KeyMap *m = ReadKeyMapFile(name.c_str(), section);
  if (!m) return -1;
  ResetKeyMap();
  g_map = m;
  return 0;
}

int sl_keysave(const char *file, const char *section) {
  std::string name = withDat(file);
  WriteIniString(nullptr, nullptr, nullptr, nullptr);
  if (g_map) {
    for (int code = 0; code < kSavedSlots; ++code) {
      std::string text;
      int kind = readMapping(code, text);
      if (kind == 3) continue;
      if (kind == 0) {
        if (!KeyMapSlotIsSet(g_map, code)) continue;
        WriteIniString(nullptr, nullptr, nullptr, nullptr);
        return -1;
      }
      WriteIniString(section, keyText(code).c_str(), text.c_str(), name.c_str());
    }
  }
  WriteIniString(nullptr, nullptr, nullptr, nullptr);
  return 0;
}

int sl_setkey_cmd(int code, int function) {
  KeyMap *m = ensureMap();
  if (code < -1 || code > KEYMAP_SLOTS - 1) return SlFail("sl_setkey_cmd", __LINE__, 4109);
  if (function < 0 || function > 28) return SlFail("sl_setkey_cmd", __LINE__, 1277);
  if (code < 0) return 0;
  if (function == 18) {
    unmapkey(m, code);
  } else if (function < 20 || function > 24) {
    const KeyCode codes[2] = {static_cast<KeyCode>(KEY_FIRST_LOCAL + function), 0};
    MapKeyCodes(m, code, codes);
  }
  return 0;
}

int sl_setkey_reset(int all) {
  KeyMap *m = ensureMap();
  for (int code = 0; code < kSavedSlots; ++code) {
    int kind = KEYMAP_EMPTY;
    GetKeyMapString(m, code, &kind);
    bool local = kind == KEYMAP_LOCAL;
    if (all || !local) unmapkey(m, code);
  }
  return 0;
}

namespace {
const jvq::BuiltinRow kRows[] = {
    SL_ROW(sl_keyname, "Si"), SL_ROW(sl_keyid, "iS"),      SL_ROW(sl_getkey, "Si"),        SL_ROW(sl_keyload, "iSS"),
    SL_ROW(sl_mapkey, "iiS"), SL_ROW(sl_keysave, "iSS"),   SL_ROW(sl_setkey_cmd, "iii"),   SL_ROW(sl_setkey_reset, "ii"),
};
}

RowTable KeyMapRows() { return SL_TABLE(kRows); }

}  // namespace jvqsys
