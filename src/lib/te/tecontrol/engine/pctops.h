#pragma once
// The PCTERM family: the PC-keyboard personality of the Wyse family. The host gets PC scan codes
// from the keyboard and drives the screen with a Wyse-style command set, interpreted from one
// table of command rows per parser state.

#include "te/tecontrol/engine/session.h"

extern const TEEmulatorOps pctEmulatorOps;

extern const TEModelEntry pctModelTable[];
extern const int pctModelCount;

// One command row: the byte, the handler and the argument given to it. A table ends with a row
// whose character is 0.
struct PctCommand {
  int character;
  void (*handler)(TESession *s, int argument);
  int argument;
};

// The command tables of parser states 0 to 4.
const PctCommand *pctStateTable(int state);

int pctinput(TESession *s, int byte);
// Received bytes in a block: printable runs stored at once, the rest byte by byte.
size_t pctInputBlock(TESession *s, const uint8_t *bytes, size_t count);
const char *pctkey(TESession *s, int keyCode);
int pctkeyaction(TESession *s, int keyCode);
int pctreset(TESession *s, const char *terminalName);
int pctmapchar(TESession *s, int value);
int pctglyph(TESession *s, TECell cell);
void pctputchar(TESession *s, int byte);
