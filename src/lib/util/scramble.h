// The scrambled form in which short secret texts are kept in scripts and settings: printable,
// without blank, quotes, "$", backslash or caret. It hides a text from casual reading; it is no
// cipher, and nothing that needs protection should rely on it.
#pragma once

constexpr int SCRAMBLE_MAX_TEXT = 384;  // longest text scrambled
constexpr int SCRAMBLE_MAX_FORM = 512;  // longest scrambled form read back (that of 384 bytes)

// Returns the length of the scrambled form (result must hold 4*ceil(length/3)+1 characters).
int ScrambleText(const char *text, char *result, int length);
// Returns the length of the text, or -1 when the form's length is not a multiple of 4.
int UnscrambleText(const char *scrambled, char *result, int length);
int EncodeSixBit(const unsigned char *bytes, char *result, int length);
int DecodeSixBit(const char *chars, unsigned char *result, int length);
void ScrambleMixKey(const unsigned char *text, unsigned char *result, int length);
void ScrambleSubstitute(char *text, int length, int direction);
// The 8-byte key. Every module that reads or writes scrambled texts must use the same key; the
// built-in default is used unless a caller sets another (for instance from its settings).
void ScrambleSetKey(const unsigned char key[8]);
void ScrambleResetKey();
