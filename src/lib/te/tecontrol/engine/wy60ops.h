#pragma once
// The Wyse 60 family (24-line and 25-line models), plugged into the engine through one
// operations record.

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps wy60EmulatorOps;

extern const TEModelEntry wy60ModelTable[];
extern const int wy60ModelCount;

int wy60input(TESession *s, int byte);
// Received bytes in a block: printable runs stored at once, the rest byte by byte.
size_t wy60InputBlock(TESession *s, const uint8_t *bytes, size_t count);
const char *wy60key(TESession *s, int keyCode);
const char *wy60keyseq(TESession *s, int keyCode);
int wy60keyaction(TESession *s, int keyCode);
int wy60reset(TESession *s, const char *terminalName);

int wy60mapchar(TESession *s, int value);
int wy60glyph(TESession *s, TECell cell);
