// The suite's own bounded printf-style formatter, independent of the C library's locale, with a
// conversion of its own: "%k" and a style letter shows a key or character code by name.
// Arguments are read by conversion type: "s" and "Fs" a text pointer, "c", "d", "u", "o", "x",
// "*" and "k" an int, "l" conversions a long.
#pragma once

#include <cstdarg>

// Called with each output character when given; nothing is stored then.
typedef void (*ZelFormatOutput)(int ch, void *data);

int _zelvformat(char *buffer, int size, const char *format, va_list args, ZelFormatOutput output, void *data);
int _zelsprintf(char *buffer, int size, const char *format, ...);
int _zelvsprintf(char *buffer, int size, const char *format, va_list args);
// Stores ch at pos when fewer than size-1 characters are stored; returns the next position.
char *_zelputc(char *start, char *pos, int size, int ch);
// value in radix (2-36) with lower-case digits; signed: a negative value gets "-".
char *_zelitoa(long value, char *result, int radix, int isSigned);
