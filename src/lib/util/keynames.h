// Key codes, key names and key text. Every keystroke, programmable key string and key-map entry
// is a 16-bit key code; a key string is an array of codes ended by 0. Key text is the 8-bit form
// of a key string, with escapes "<ESC>", "<^M>", "<27>" and key names such as "<F1>", "<c-up>".
#pragma once

#include <string>

#include "platform/types.h"

typedef char16_t KeyCode;
// A key string as an object; .c_str() gives the zero-terminated array form.
typedef std::u16string KeyString;

// Ranges of the key-code space.
constexpr int KEY_FIRST_FUNC = 256;  // F1
constexpr int KEY_LAST_FUNC = 454;
constexpr int KEY_FIRST_LOCAL = 455;  // local actions of the control
constexpr int KEY_LAST_LOCAL = 486;
constexpr int KEY_FIRST_WCS = 512;
constexpr int KEY_LAST_WCS = 1119;
constexpr int KEY_FIRST_HOST = 1120;  // PF1
constexpr int KEY_LAST_HOST = 1202;
constexpr int KEY_F20 = 1203;
constexpr int KEY_LAST_CODE = 1207;  // F24
constexpr int KEY_UNKNOWN = 65534;   // an unknown name in key text
constexpr int KEY_NONE = 65535;      // "<none>" in key text

// Some codes the rest of the system names.
constexpr int KEY_F1 = 256;
constexpr int KEY_UP = 276;
constexpr int KEY_DOWN = 277;
constexpr int KEY_RIGHT = 278;
constexpr int KEY_LEFT = 279;
constexpr int KEY_HOME = 280;
constexpr int KEY_PGDN = 295;
constexpr int KEY_PGUP = 296;
constexpr int KEY_END = 298;
constexpr int KEY_INS = 300;
constexpr int KEY_DEL = 301;
constexpr int KEY_BACKSPACE = 319;
constexpr int KEY_PF1 = 1120;
constexpr int KEY_PA1 = 1144;

bool IsCtrlKeyCode(KeyCode code);
bool IsCharKeyCode(KeyCode code);
bool IsFuncKeyCode(KeyCode code);
bool IsLocalActionCode(KeyCode code);
bool IsCtrlOrFuncKeyCode(KeyCode code);
bool IsSpecialKeyCode(KeyCode code);
bool IsWCSCode(KeyCode code);
bool IsPrintableWCSCode(KeyCode code);

// Number of codes before the terminating 0 (0 for null).
int KeyStringLength(const KeyCode *codes);

// One row of the key-name table.
struct KeyNameEntry {
  const char *name;
  KeyCode code;
  KeyCode ctrlCode;  // 0: no Ctrl form
};
// The table in its fixed order, and its row count.
const KeyNameEntry *KeyNameTable();
int KeyNameTableSize();

// Name to code; -1 for "none", -2 for an unknown, malformed or too long name. Case-insensitive.
int KeyNameToCode(const char *name);
// Code to upper-case name, cut to size-1 characters; returns buffer.
char *KeyCodeToName(int code, char *buffer, int size);
// The same into a per-thread buffer of 30 characters, overwritten by the thread's next call.
const char *KeyCodeName(int code);
std::string KeyCodeToNameStd(int code);

// Direction 2 or more: key text -> codes (returns the code count); 0 or 1: codes -> key text
// (returns the character count). Unbounded: the caller sizes both buffers; prefer WCSConvertSafe.
int WCSConvert(KeyCode *codes, char *text, int direction);
// Bounded form. Text -> codes: size is the byte size of the code buffer (at most size/2-1 codes);
// codes -> text: at most size-1 characters. Returns the count, its negative when the output was
// cut (still terminated), or -1 when text is null or size <= 0.
int WCSConvertSafe(KeyCode *codes, char *text, int size, int direction);

// Key text to codes. A decimal escape that does not fit 32 bits makes `outOfRange` true (when
// given) and the result empty.
KeyString TextToKeyString(const char *text, bool *outOfRange = nullptr);
KeyString StdTextToKeyString(const std::string &text, bool *outOfRange = nullptr);
// Codes to key text; count 0: up to the terminating 0, else at most count codes.
std::string KeyStringToText(const KeyCode *codes, int count = 0);
std::string KeyStringToText(const KeyString &codes);
std::string KeyCodeToText(int code);

// Bytes 32-255 become 512 plus the byte; others stay. Terminated by 0. 1, or 0 for a null pointer.
int KeyBytesToCodes(const unsigned char *bytes, KeyCode *codes);
// Each WCS, byte or control code is written as its low byte (terminated); 0 at the first other
// code (output then unterminated).
int KeyCodesToBytes(const KeyCode *codes, unsigned char *bytes);

// Byte character through a 256-entry input table; 1 when mapped, else out = code and 0.
int MapInputChar(int code, int *out, const WORD *table);
// WCS character through a 608-entry output table: 1; else out = low byte and 2 for a byte
// character, 0 otherwise.
int MapOutputCode(int code, int *out, const BYTE *table);

// NumLock toggle of the keyboard state.
int GetNumLockState();
void SetNumLockState(int on);
