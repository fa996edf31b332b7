// ASCII string helpers that ignore the locale (characters are bytes), and number parsing that
// traces overflows with the caller's name.
#pragma once

#include <cstddef>

// Decimal conversion; on overflow the saturated value, traced under TRACE_FAIL with the caller.
long _zelatol(const char *text, const char *caller, int line);
int _zelatoi(const char *text, const char *caller, int line);

int _zeltoupper(int c);
int _zeltolower(int c);
// In place when result is null, else into result (which must hold the text). Returns the text.
char *_zelstrupr(char *text, char *result = nullptr);
char *_zelstrlwr(char *text, char *result = nullptr);
int _zelisdigit(int c);
int _zelisxdigit(int c);
int _zelisblank(int c);
int _zelhexval(int c);
char *_zelstrchr(const char *text, int c);
char *_zelstrchr2(const char *text, int c);
char *_zelstrrchr(const char *text, int c);
int _zelstrhaschr(int c, const char *text);
int _zelstrprefix(const char *prefix, const char *text);
// Copies at most size-1 characters and always terminates (nothing for size 0).
char *_zelstrncpy(char *result, const char *text, size_t size);
// strlcat rules: never more than size-1 characters; returns the length it tried to create.
size_t _zelstrlcat(char *result, const char *text, size_t size);
inline int _zelmin(int a, int b) { return a < b ? a : b; }
inline int _zelmax(int a, int b) { return a > b ? a : b; }
