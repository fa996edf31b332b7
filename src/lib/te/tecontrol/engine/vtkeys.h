#pragma once
// Key sequences of the VT family models as data, and the lookup that applies the modes.

#include <cstddef>
#include <cstdint>

// Internal key codes the VT tables name.
enum : int {
  kVtKeyF1 = 256,  // F1..F19 are 256..274; 275 stands for F20 on the DEC models
  kVtKeyF20 = 275,
  kVtKeyUp = 276,
  kVtKeyDown = 277,
  kVtKeyRight = 278,
  kVtKeyLeft = 279,
  kVtKeyHome = 280,
  kVtKeyKp0 = 281,  // ..kp9 290
  kVtKeyKpMinus = 291,
  kVtKeyKpComma = 292,
  kVtKeyKpPeriod = 293,
  kVtKeyKpEnter = 294,
  kVtKeyPgDn = 295,
  kVtKeyPgUp = 296,
  kVtKeyCtrlHome = 297,
  kVtKeyEnd = 298,
  kVtKeyCtrlEnd = 299,
  kVtKeyInsert = 300,
  kVtKeyDelete = 301,
  kVtKeyCtrlRight = 302,
  kVtKeyCtrlLeft = 303,
  kVtKeyShiftTab = 305,
  kVtKeyCtrlPgUp = 306,
  kVtKeyCtrlPgDn = 307,
  kVtKeyCtrlBackspace = 308,
  kVtKeyCtrlEnter = 309,
  kVtKeyCtrlEsc = 310,
  kVtKeyCtrlKpMinus = 311,
  kVtKeyCtrlKpPlus = 312,
  kVtKeyKpStar = 314,
  kVtKeyKpPlus = 315,
  kVtKeyKpSlash = 316,
  kVtKeyBackspace = 319,
  kVtKeyKp5 = 324,
  kVtKeyShiftF1 = 329,
  kVtKeyCtrlF1 = 349,
  kVtKeyAltF1 = 369,
  kVtKeyCtrlShiftF1 = 389,
  kVtKeyAltA = 409,
  kVtKeyAlt1 = 435,  // Alt+1..Alt+9 435..443, Alt+0 444, Alt+- 445, Alt+= 446
};

constexpr int kVtKeyStrings = 48;  // programmable key strings of a session

// Class bits of the VT models (one per model; MAC carries the VT420 bit as well).
enum : unsigned {
  kVtVT320 = 0x1,
  kVtVT320_7 = 0x2,
  kVtVT220 = 0x4,
  kVtVT220_7 = 0x8,
  kVtVT100 = 0x10,
  kVtVT52 = 0x20,
  kVtANSI = 0x40,
  kVtSCOANSI = 0x80,
  kVtAT386 = 0x100,
  kVtVT420 = 0x200,
  kVtLINUX = 0x400,
  kVtMAC = 0x800,
  kVtScoModels = kVtSCOANSI | kVtAT386,  // 0x180
  kVtMultinational = 0x60f,              // VT220..VT420, LINUX, MAC
  kVtDcsModels = 0x74f,                  // models that accept device-control strings
};

struct VtKeyModes {
  unsigned classBits = 0;
  bool cursorKeys = false;  // DECCKM
  bool keypadApp = false;   // DECKPAM / DECNKM
  bool send8bit = false;    // S8C1T
  bool backspaceIsDelete = true;
  // The session's programmable key strings (kVtKeyStrings entries, null or empty = unset).
  const char *const *programmed = nullptr;
};

// Bytes of a key on the model, or null when the model has no sequence for it (the engine's
// default key table then applies). The result points into `buf` or at a programmed string.
const char *vtKeySequence(const VtKeyModes &modes, int key, char (&buf)[16]);
