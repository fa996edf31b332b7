#pragma once
// The IBM 3101 and 3151 family: ASCII display stations with a formatted-screen model (field
// attribute cells, protected fields, a message marker), an alternate host cursor and block-mode
// transmission.

#include <cstdint>
#include <string>

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps ibmEmulatorOps;

extern const TEModelEntry ibmModelTable[];
extern const int ibmModelCount;

constexpr int IBM_3101 = 1, IBM_3151 = 2, IBM_3151_25 = 4;
constexpr int IBM_NO_MARKER = 99;
// ibmAttr value meaning: written characters take their field's attribute.
constexpr uint32_t IBM_FIELD_ATTR = 0x40000;

// Send kinds of ibmsend.
constexpr int IBM_SEND_PAGE = 0, IBM_SEND_MESSAGE = 1, IBM_SEND_LINE = 2;

struct IbmModes {
  int cmd = 0;             // the sequence whose bytes are being collected
  uint8_t params[6] = {};  // collected bytes
  int paramCount = 0;
  uint32_t ibmAttr = 0;  // drawing attribute (IBM_FIELD_ATTR: the field's)
  int setG0 = 0, setG1 = 1, activeSet = 0;
  int altCursor = 0, altRow = -1, altCol = 0, savedRow = 0, savedCol = 0;
  int skipRestore = 0;
  int formatted = 0;
  int msgRow = IBM_NO_MARKER, msgCol = 0;
  int keyboardLocked = 0, statusLineOn = 0, dleSeen = 0;
  int bangs = 0;  // "!" bytes of ESC SP r
};

IbmModes *ibmModes(TESession *s);

int ibminput(TESession *s, int byte);
// The block input: runs of printable bytes stored at once where ibmputchar would write them one by
// one, every other byte through ibminput.
size_t ibmInputBlock(TESession *s, const uint8_t *bytes, size_t count);
const char *ibmkey(TESession *s, int keyCode);
const char *ibmkeyseq(TESession *s, int keyCode);
int ibmkeyaction(TESession *s, int keyCode);
int ibmreset(TESession *s, const char *terminalName);
int ibmmapchar(TESession *s, int value);
int ibmglyph(TESession *s, TECell cell);

void ibmputchar(TESession *s, int byte);
void ibmsend(TESession *s, int kind);
int ibmstatusbyte(TESession *s);
void ibmfindfield(TESession *s, int mode);
void ibmtab(TESession *s, int forward);
void ibmsavecursor(TESession *s, int swapIn);
// The display and protection bits of attribute bytes: the 3101's one byte, or the 3151's first
// byte with an optional second (protection) byte.
uint32_t ibmattrbits(TESession *s, const uint8_t *bytes, int count);
