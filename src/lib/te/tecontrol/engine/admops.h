#pragma once
// The ADM, TVI, Wyse 50, ADDS Viewpoint and WYCOL family: block-mode terminals with embedded
// attributes, plugged into the engine through one operations record. The model is the class bit.

#include <cstdint>

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps admEmulatorOps;

extern const TEModelEntry admModelTable[];
extern const int admModelCount;

// Class bits of the models.
constexpr int ADM_A = 0x1;   // ADM1
constexpr int ADM_2 = 0x2;   // TVI912
constexpr int ADM_5 = 0x4;   // TVI925
constexpr int ADM_9 = 0x8;   // TVI950
constexpr int ADM_W = 0x10;  // Wyse 50
constexpr int ADM_D = 0x20;  // ADDS Viewpoint
constexpr int ADM_C = 0x40;  // WYCOL
constexpr int ADM_ALL = 0x7F;

// Line attribute bit of a locked row: nothing is written into it.
constexpr uint8_t ADM_LOCKED_LINE = 0x80;

int adminput(TESession *s, int byte);
// Received bytes in a block: printable runs stored at once, the rest byte by byte.
size_t admInputBlock(TESession *s, const uint8_t *bytes, size_t count);
const char *admkey(TESession *s, int keyCode);
const char *admkeyseq(TESession *s, int keyCode);
int admkeyaction(TESession *s, int keyCode);
int admreset(TESession *s, const char *terminalName);
int admmapchar(TESession *s, int value);
int admglyph(TESession *s, TECell cell);
void admputchar(TESession *s, int byte);
// Writes an attribute-start cell carrying the display (and on WYCOL colour) bits at the cursor
// and carries them over the field that follows.
void admsetattr(TESession *s, uint32_t attr);
// The WYCOL attribute of a colour code "0" to "?".
uint32_t admcolorattr(int code);
// Column of an ADDS VP column byte (decimal coded), -1 when it is none.
int admaddrvalue(int byte);
