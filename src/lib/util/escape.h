// Escaped text: control characters written as "^M", "\r", "\033", "\x1b" and read back; and the
// display of single character or key codes for traces and key lists.
#pragma once

#include <string>

// Reads one escape (or plain character) at *cursor: 1 with the value and the cursor moved past
// it, 0 on an error (a lone "^", a bad backslash escape, "$" while the dollar switch is on).
int ParseEscapeChar(int *out, const char **cursor);

// When on, "$" ends an escaped text (an error for ParseEscapeChar). Off by default.
void SetEscapeDollarSwitch(bool on);
bool GetEscapeDollarSwitch();

// Reads an escaped text. Mode 0: a quoted text up to its matching quote, or up to the first
// blank; mode 1: the same, with ranges "x-y" expanded; mode 2: the whole text, no quotes or
// ranges. `consumed` (when given) counts the characters read, closing quote or blank included.
// Errors give an empty result and a consumed length of 0.
std::string ParseEscapedString(const char *text, int *consumed, int mode);
std::string ParseEscapedText(const char *text, int mode);
// Length byte, the bytes and a terminating zero into buffer, which must hold 257 bytes (a length
// byte cannot count more than 255, so longer results are cut there). The length byte is one less
// in mode 1. Returns the position after the consumed text, or null for an absent or empty text
// (and in modes 1 and 2 for an empty result).
const char *ParseEscapedToPString(const char *text, unsigned char *buffer, int mode);

// Mode 0 reads text as escapes; mode 1 writes bytes below 0x20 as "^" and a character; mode 2
// also writes the double quote, "$", the single quote, the backslash and the caret in escaped
// form, so that the result reads back to the same bytes.
std::string EscapeString(const char *text, int mode);
std::string EscapeStdString(const std::string &text, int mode);
std::string EscapeCharString(int ch, int mode);
char *EscapeToBuffer(char *buffer, int size, const char *text, int mode);

// Shows a code: style 2 "%02x ", 3 control names ("<CR>"), 4 caret form or key name, 5 key name;
// styles 3 and 4 put "+" before codes from 128 up. Other styles give an empty text.
const char *CharToDisplay(int code, int style, char *buffer, int size);
std::string CharToDisplayString(int code, int style);
// The same into a per-thread 30-character buffer, overwritten by the thread's next call.
const char *CharToDisplayStatic(int code, int style);
