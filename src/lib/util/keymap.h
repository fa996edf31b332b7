// Key maps: what a key sends or performs instead of the emulation's default. A map has one slot
// per key code 0-1119; a slot is empty or owns a key string (possibly empty, which maps the key to
// nothing). Maps are read from named schemes (sections) of a keyboard file, keyboard.dat by
// default, whose entry lines are "<key text> = <key text>".
#pragma once

#include "util/keynames.h"

constexpr int KEYMAP_SLOTS = 1120;

// Slot kinds reported by the read operations.
constexpr int KEYMAP_OUTSIDE = 1;    // the code is outside the map
constexpr int KEYMAP_EMPTY = 2;      // empty slot (or no map for GetKeyMapText)
constexpr int KEYMAP_LOCAL = 4;      // the string begins with a local-action code
constexpr int KEYMAP_STRING = 8;     // any other string
constexpr int KEYMAP_TOO_LONG = 16;  // the string does not fit the caller's buffer

struct KeyMap {
  // Each set slot owns a heap copy of its codes followed by two 0 codes.
  KeyCode *slot[KEYMAP_SLOTS];
};

KeyMap *NewKeyMap();
void FreeKeyMap(KeyMap *map);
// The scheme of the file (".dat" added when the name has no extension); null when the file does
// not exist. A missing or empty scheme gives an empty map.
KeyMap *ReadKeyMapFile(const char *file, const char *scheme);
// One entry: the key side must be the key text of exactly one non-zero code below 1120.
void ReadKeyMapEntry(const char *keyText, const char *valueText, KeyMap *map);

// 1 stored, -1 when the code is outside the map or the copy was not stored.
int MapKeyText(KeyMap *map, int code, const char *text);
// 0 stored, -1 otherwise.
int MapKeyTextResult(KeyMap *map, int code, const char *text);
int MapKeyCodes(KeyMap *map, int code, const KeyCode *codes);
// Replaces the slot's string by a copy of codes (null empties the slot); 1 when a copy is stored.
int setWCS(KeyCode **slot, const KeyCode *codes);
// Empties the slot; a code outside the map is reported as error 1 through the error output.
int unmapkey(KeyMap *map, int code);
void SetKeyMapChar(int code, int charCode, KeyMap *map);
void SetKeyMapChar(KeyMap *map, int code, int charCode);

KeyString GetKeyMapString(const KeyMap *map, int code, int *kind);
// Copies the codes with their 0 when fewer than count; the buffer is emptied first.
int GetKeyMapCodes(const KeyMap *map, int code, KeyCode *buffer, int count);
// The slot as key text, at most size-1 characters.
int GetKeyMapText(const KeyMap *map, int code, char *text, int size);
int GetKeyMapLength(const KeyMap *map, int code);
bool KeyMapSlotIsSet(const KeyMap *map, int slot);
bool KeyMapSlotIsSet(int slot, const KeyMap *map);
bool KeyMapSlotStartsWith(const KeyMap *map, int slot, int code);
bool KeyMapSlotStartsWith(int slot, int code, const KeyMap *map);
// The first slot from start upwards whose string begins with code, or -1.
int FindKeyMapSlot(const KeyMap *map, int code, int start);
int FindKeyMapSlotFrom(int code, int start, const KeyMap *map);
