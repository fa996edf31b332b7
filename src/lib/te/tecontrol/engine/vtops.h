#pragma once
// The VT family: VT52 to VT420, ANSI, SCO ANSI, AT386, LINUX and MAC, plugged into the engine
// through one operations record.

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps vtEmulatorOps;

// Terminal table of the family, searched in order.
extern const TEModelEntry vtModelTable[];
extern const int vtModelCount;

int vtinput(TESession *s, int byte);
// Feeds a block of received bytes; the same as vtinput for each byte, without the per-byte call.
int vtinputblock(TESession *s, const uint8_t *bytes, size_t count);
// The same, stopping after the byte that set `inputBreak`; returns the bytes taken (at least one).
size_t vtinputbulk(TESession *s, const uint8_t *bytes, size_t count);
const char *vtkey(TESession *s, int keyCode);
int vtkeyaction(TESession *s, int keyCode);
int vtreset(TESession *s, const char *terminalName);

// The national character set (0..13) that resets and the designator "B" select; -1 when out of
// range or the session runs another family.
int vtSetCharSet(TESession *s, int charSet);

// Character hooks (received byte to cell value; cell to glyph).
int vtmapchar(TESession *s, int value);
int Vt100GetWCSChar(TESession *s, TECell cell);
int vtglyph(TESession *s, TECell cell);
