// The key mapper of an IBM host control: the keyboard input and emulator output code-page tables,
// the loaded keyboard map and the fixed ring of mapped keys waiting to be sent.
#pragma once

#include <string>

#include "util/keymap.h"
#include "util/runtime.h"

namespace ite {

class CIteControl;

// Key codes of the shared key-code space that this layer handles by name.
namespace key {
constexpr int Tab = 9, Enter = 13, Esc = 27, F1 = 256, F12 = 267, Pause = 275, Up = 276, Down = 277, Right = 278,
              Left = 279, Home = 280, Kp0 = 281, KpMinus = 291, KpComma = 292, KpDot = 293, KpEnter = 294,
              PgDn = 295, PgUp = 296, End = 298, Ins = 300, Del = 301, CtrlRight = 302, CtrlLeft = 303,
              CPrint = 304, BackTab = 305, NumLock = 317, ScrLock = 318, Backspace = 319, CtrlUp = 320,
              CtrlDown = 321, Five = 324, CtrlTab = 326, ShiftF1 = 329, CtrlF1 = 349, AltF1 = 369,
              CtrlShiftF1 = 389, AltA = 409, Alt1 = 435, Alt0 = 444, AltMinus = 445, AltEquals = 446,
              LtCtrl = 447, RtCtrl = 448, AltCtrl = 449, ARtCtrl = 450, SLtCtrl = 451, SRtCtrl = 452,
              Print = 461, NextSess = 463, Command = 483, Copy = 485, Paste = 486, Pf1 = 1120, Pf12 = 1131,
              FirstAid = 1120, LastAid = 1178, ErrorReset = 1175;
constexpr int CharFlag = 0x4000;  // a character of 128 or above from a character message
}  // namespace key

// Result kinds of GetMapping.
constexpr int MAP_DROP = 0;

constexpr int KEY_RING_SIZE = 4096;
constexpr int MAPPED_CODES_MAX = 1023;
// AddKeyMapping reads names and values of at most this many bytes; a longer one stops the read.
constexpr size_t KEY_MAPPING_LINE_MAX = 1023;

class CKeyboard {
 public:
  explicit CKeyboard(CIteControl *owner);
  ~CKeyboard();
  CKeyboard(const CKeyboard &) = delete;
  CKeyboard &operator=(const CKeyboard &) = delete;

  int LoadKeyboard(const char *file, const char *scheme);
  int SetKbdCP(const char *file, const char *codePage);
  int SetEmOutCP(const char *file, const char *codePage);
  // Applies "name=value" lines; answers the definitions applied, or -1 when a line was refused
  // (a name that is not exactly one key, or a name or value over 1,023 bytes). Earlier lines stay.
  int AddKeyMapping(const char *text);
  // True when the key passes: *code and *kind (2 unmapped, 4 local action, 8 string) are set.
  bool GetMapping(int key, int *code, int *kind);
  static bool IsAidKeyCode(int code) { return code >= key::FirstAid && code <= key::LastAid; }
  // The next code to send, -1 when the ring is empty.
  int NextKey();
  // False (nothing stored) when the ring is full.
  bool PutKey(int code);
  int RingCount() const { return m_count; }
  bool HasCtrlMapping(int which) const;
  const KeyCode *MappedCodes() const { return m_mapped; }
  KeyMap *Map() const { return m_map; }
  void SetMap(KeyMap *map);  // takes ownership

 private:
  std::string m_kbdCPName, m_outCPName;
  void *m_inputTable = nullptr;   // 256 x WCS
  void *m_outputTable = nullptr;  // 608 bytes
  KeyMap *m_map = nullptr;
  CIteControl *m_owner;
  KeyCode m_mapped[MAPPED_CODES_MAX + 1] = {};
  IntRing m_ring{};
  int m_count = 0;
};

}  // namespace ite
