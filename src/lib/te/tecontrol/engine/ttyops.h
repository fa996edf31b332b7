#pragma once
// The TTY family: a glass teletype. Printable bytes are written at the cursor, BS, HT, LF and CR
// move it, and every other control byte is handed to the window as it is.

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps ttyEmulatorOps;

extern const TEModelEntry ttyModelTable[];
extern const int ttyModelCount;

int ttyinput(TESession *s, int byte);
const char *ttykey(TESession *s, int keyCode);
const char *ttykeyseq(TESession *s, int keyCode);
int ttyreset(TESession *s, const char *terminalName);
