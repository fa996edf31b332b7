/*
 * Builds and queries tables that override what individual keys send. Loading runs from the
 * scheme's listing through a callback to ReadKeyMapEntry, which turns the key side into a slot
 * number and passes the value text on to MapKeyText. Setting and clearing go through setWCS, which
 * keeps ownership of the heap strings in one place. The queries distinguish an unset slot (null)
 * from one that holds an empty string.
 */
#include "util/keymap.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/inifile.h"
#include "util/paths.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

bool inMap(int code) { return code >= 0 && code < KEYMAP_SLOTS; }

// The first code alone decides, so an empty string, whose first code is 0, counts as
// KEYMAP_STRING.
int kindOf(const KeyCode *s) { return IsLocalActionCode(s[0]) ? KEYMAP_LOCAL : KEYMAP_STRING; }

void readEntry(const char *key, const char *value, void *data) {
  ReadKeyMapEntry(key, value, static_cast<KeyMap *>(data));
}

}  // namespace

// Zeroed memory leaves the slots null, that is unset. Release the map with FreeKeyMap, because
// filled slots are allocations of their own.
KeyMap *NewKeyMap() { return static_cast<KeyMap *>(std::calloc(1, sizeof(KeyMap))); }

void FreeKeyMap(KeyMap *map) {
  if (!map) return;
  for (auto &s : map->slot) setWCS(&s, nullptr);
  std::free(map);
}

int setWCS(KeyCode **slot, const KeyCode *codes) {
  if (!slot) return 0;
  // The copy is made before the old string is freed, so codes may point into the slot's current
  // string.
  KeyCode *copy = nullptr;
  if (codes) {
    size_t n = static_cast<size_t>(KeyStringLength(codes));
    copy = static_cast<KeyCode *>(std::malloc((n + 2) * sizeof(KeyCode)));
    if (!copy) {
      std::free(*slot);
      *slot = nullptr;
      TraceLog(TRACE_FAIL, "%s:%d error %d", "setWCS", __LINE__, 100);
      OutError(100);
      return 0;
    }
    std::memcpy(copy, codes, n * sizeof(KeyCode));
    copy[n] = 0;
    copy[n + 1] = 0;
  }
  std::free(*slot);
  *slot = copy;
  return copy ? 1 : 0;
}

int MapKeyCodes(KeyMap *map, int code, const KeyCode *codes) {
  if (!map || !inMap(code)) return -1;
  setWCS(&map->slot[code], nullptr);
  // Null codes are stored as an empty string: the slot is set but yields nothing, whereas setWCS
  // given null leaves it unset.
  static const KeyCode empty[1] = {0};
  return setWCS(&map->slot[code], codes ? codes : empty) ? 1 : -1;
}

int MapKeyText(KeyMap *map, int code, const char *text) {
  if (!map || !inMap(code)) return -1;
  // The slot is emptied before the text is converted, so a text with an oversized number, such as
  // "<2147483648>", returns -1 and leaves the slot unset instead of keeping its former string.
  setWCS(&map->slot[code], nullptr);
  bool outOfRange = false;
  KeyString codes = TextToKeyString(text, &outOfRange);
  if (outOfRange) return -1;
  return setWCS(&map->slot[code], codes.c_str()) ? 1 : -1;
}

int MapKeyTextResult(KeyMap *map, int code, const char *text) {
  return MapKeyText(map, code, text) == 1 ? 0 : -1;
}

int unmapkey(KeyMap *map, int code) {
  if (code >= KEYMAP_SLOTS || code < 0) {
    TraceLog(TRACE_FAIL, "%s:%d error %d", "unmapkey", __LINE__, 1);
    return OutError(1);
  }
  if (map) setWCS(&map->slot[code], nullptr);
  return 0;
}

void SetKeyMapChar(int code, int charCode, KeyMap *map) {
  if (!map || !inMap(code)) return;
  const KeyCode one[2] = {static_cast<KeyCode>(charCode), 0};
  setWCS(&map->slot[code], one);
}

void SetKeyMapChar(KeyMap *map, int code, int charCode) { SetKeyMapChar(code, charCode, map); }

void ReadKeyMapEntry(const char *keyText, const char *valueText, KeyMap *map) {
  if (!keyText || !map) return;
  KeyCode codes[5] = {};
  // The size is in bytes. A result other than 1 rejects the entry: "<F1>" gives the single code
  // 256, while "ab" gives two codes and is ignored.
  int n = WCSConvertSafe(codes, const_cast<char *>(keyText), static_cast<int>(sizeof codes), 2);
  if (n != 1 || codes[0] == 0) return;
  // A repeated key replaces the earlier entry. Codes from 1120 up, such as "<PF1>", are refused by
  // the range check in MapKeyText.
  MapKeyText(map, codes[0], valueText ? valueText : "");
}

KeyMap *ReadKeyMapFile(const char *file, const char *scheme) {
  if (!file) return nullptr;
  std::string name = file;
  if (getext(file)[0] == '\0') name += ".dat";
  if (!FileExists(name.c_str())) return nullptr;
  KeyMap *map = NewKeyMap();
  if (!map) return nullptr;
  // Read the keyboard file as it is on disk now, not a copy cached earlier.
  WriteIniString(nullptr, nullptr, nullptr, GetIniFile());
  WriteIniString(nullptr, nullptr, nullptr, nullptr);
  std::string listing;
  if (scheme && GetIniSection(scheme, name.c_str(), listing))
    ForEachIniEntry(listing.c_str(), readEntry, map);
  return map;
}

KeyString GetKeyMapString(const KeyMap *map, int code, int *kind) {
  int k = KEYMAP_EMPTY;
  KeyString result;
  if (!inMap(code)) {
    k = KEYMAP_OUTSIDE;
  } else if (map && map->slot[code]) {
    result = map->slot[code];
    k = kindOf(map->slot[code]);
  }
  if (kind) *kind = k;
  return result;
}

int GetKeyMapCodes(const KeyMap *map, int code, KeyCode *buffer, int count) {
  if (buffer && count > 0) buffer[0] = 0;
  if (!inMap(code)) return KEYMAP_OUTSIDE;
  if (!map || !map->slot[code]) return KEYMAP_EMPTY;
  const KeyCode *s = map->slot[code];
  int n = KeyStringLength(s);
  // count includes the terminator, so a string of three codes needs a count of 4.
  if (!buffer || n >= count) return KEYMAP_TOO_LONG;
  std::memcpy(buffer, s, static_cast<size_t>(n + 1) * sizeof(KeyCode));
  return kindOf(s);
}

int GetKeyMapText(const KeyMap *map, int code, char *text, int size) {
  if (!map) return KEYMAP_EMPTY;
  if (text && size > 0) text[0] = '\0';
  if (!inMap(code)) return KEYMAP_OUTSIDE;
  const KeyCode *s = map->slot[code];
  if (!s) return KEYMAP_EMPTY;
  if (KeyStringLength(s) >= 256 || !text || size <= 0) return KEYMAP_TOO_LONG;
  int n = WCSConvertSafe(const_cast<KeyCode *>(s), text, size, 0);
  if (n < 0 && s[0] != 0) return KEYMAP_TOO_LONG;
  return kindOf(s);
}

int GetKeyMapLength(const KeyMap *map, int code) {
  if (!map || !inMap(code) || !map->slot[code]) return 0;
  return KeyStringLength(map->slot[code]);
}

bool KeyMapSlotIsSet(const KeyMap *map, int slot) { return map && inMap(slot) && map->slot[slot]; }
bool KeyMapSlotIsSet(int slot, const KeyMap *map) { return KeyMapSlotIsSet(map, slot); }

bool KeyMapSlotStartsWith(const KeyMap *map, int slot, int code) {
  return KeyMapSlotIsSet(map, slot) && map->slot[slot][0] == code;
}
bool KeyMapSlotStartsWith(int slot, int code, const KeyMap *map) {
  return KeyMapSlotStartsWith(map, slot, code);
}

int FindKeyMapSlot(const KeyMap *map, int code, int start) {
  // To walk through the matches, pass the last result plus 1; after slot 1119 that is 1120, which
  // ends the search here with -1.
  if (!map || !inMap(start)) return -1;
  for (int i = start; i < KEYMAP_SLOTS; ++i)
    if (map->slot[i] && map->slot[i][0] == code) return i;
  return -1;
}

int FindKeyMapSlotFrom(int code, int start, const KeyMap *map) { return FindKeyMapSlot(map, code, start); }
