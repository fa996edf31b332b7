// A stand-in emulation family for the engine's own tests: printable bytes, CR, LF, BS, TAB, BEL
// and a few ESC commands that call the common editing operations directly, so the screen road
// can be tested without any real family.
//   ESC G r c   cursor to (r-32, c-32)          ESC a XXXXXXXX  attribute word (hex)
//   ESC J / K / k  erase below / to end / to cursor    ESC C  clear screen
//   ESC L / M   insert / delete line            ESC @  insert a space   ESC P n  delete n-32 cells
//   ESC X n     erase n-32 cells                ESC r t b  region rows t-32..b-32
//   ESC o 0|1   origin mode                     ESC s 0|1  selective erase runs
//   ESC p d     show page d                     ESC D  index (line feed)
//   ESC F c     fill the screen with c
#pragma once

#include <string>
#include <vector>

#include "te/tecontrol/engine/engine.h"

namespace standin {
// Feature bits the next reset installs.
extern int g_features;
extern const TEEmulatorOps kOps;
// A started session with the stand-in family as emulation 7 (no window: in-memory screen).
TESession *makeSession(int features = 0x412);
void feed(TESession *s, const std::string &bytes);
std::string rowText(TESession *s, int row);  // trailing spaces dropped
std::string sbText(TESession *s, int back);  // history line, 1 = newest
// The cells of screen row n (n >= 0) or history line n (-1 newest); empty when there is none.
std::vector<TECell> lineCells(TESession *s, int n);
}  // namespace standin
