// Keyboard mapping: virtual keys, typed characters and Alt keys to internal key codes, and the
// scan-code queue of the PC scan-code terminal.
#pragma once

#include "te/tecontrol/engine/session.h"

// Modifier state bits.
constexpr int TE_MOD_RSHIFT = 1, TE_MOD_LSHIFT = 2, TE_MOD_CTRL = 4, TE_MOD_ALT = 8, TE_MOD_CAPS = 0x40,
              TE_MOD_KEYSEEN = 0x100;
constexpr int TE_LOCAL_SCANCODE = 4;

int TEMapVirtualKey(TESession *s, int virtualKey);
int TEMapCharKey(int ch, int scanCode);
int TEMapAltKey(int ch, LPARAM flags);
void TEQueueScanCode(TESession *s, int scanCode);
void TESetLocalMode(TESession *s, int mode);
void TESetKeyboardMode(TESession *s, int flag);
void TERestoreLocalMode(TESession *s);
