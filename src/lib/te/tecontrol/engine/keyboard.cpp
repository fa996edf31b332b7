// Keyboard messages to internal key codes, and the PC scan-code queue.
#include "te/tecontrol/engine/keyboard.h"

#include <cctype>

#include "platform/ui/keys.h"
#include "te/tecontrol/engine/engine.h"

namespace {
// GetKeyState puts the held state in the high bit; the low bit is only the toggle state, so it is
// masked out.
bool down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

struct VkRow {
  int vk, plain, ctrl;
};
// Keys whose code depends on Ctrl alone.
constexpr VkRow kVkRows[] = {
    {96, 281, 281},  {97, 282, 282},  {98, 283, 283},  {99, 284, 284},  {100, 285, 285}, {101, 286, 286},
    {102, 287, 287}, {103, 288, 288}, {104, 289, 289}, {105, 290, 290}, {12, 324, 325},  {19, 275, 275},
    {33, 296, 306},  {34, 295, 307},  {35, 298, 299},  {36, 280, 297},  {37, 279, 303},  {38, 276, 320},
    {39, 278, 302},  {40, 277, 321},  {42, 304, 304},  {45, 300, 322},  {46, 301, 323},  {106, 314, 313},
    {107, 315, 312}, {109, 291, 311}, {110, 293, 293}, {111, 316, 327}, {145, 318, 318}};
}  // namespace

// Function keys keep their order within four ranges, and Ctrl+Shift is tested first because either
// single test would also match it: vk 114 gives 258 plain, 331 with Shift, 351 with Ctrl and 391
// with both. A key without a mapping returns 0.
int TEMapVirtualKey(TESession *s, int vk) {
  bool ctrl = down(VK_CONTROL), shift = down(VK_SHIFT);
  if (vk >= 112 && vk <= 123) {
    int n = vk - 112;
    if (ctrl && shift) return 389 + n;
    if (ctrl) return 349 + n;
    if (shift) return 329 + n;
    return 256 + n;
  }
  if (vk == 9) return ctrl ? 326 : shift ? 305 : 9;
  if (vk == 144) {
    // The session may be null here. A nonzero numLockSettle keeps a further Num Lock message from
    // forcing the toggle again.
    if (s && s->vid.NumLockOn && s->vid.numLockSettle == 0) {
      plat::setKeyToggled(VK_NUMLOCK, true);
      s->vid.numLockSettle = 3;
    }
    return 317;
  }
  for (const VkRow &r : kVkRows)
    if (r.vk == vk) return ctrl ? r.ctrl : r.plain;
  return 0;
}

// Ctrl+Shift letters share codes 409 to 434 with the Alt letters of TEMapAltKey: C gives 411
// whether it arrives as a letter or as character 3.
int TEMapCharKey(int ch, int scan) {
  bool ctrl = down(VK_CONTROL), shift = down(VK_SHIFT);
  if (ctrl && shift && isalpha(ch & 0xFF)) return 409 + (tolower(ch & 0xFF) - 'a');
  // Ctrl with a letter arrives as its control character.
  if (ctrl && shift && ch >= 1 && ch <= 26) return 409 + (ch - 1);
  switch (scan) {
    case 28:
      return ctrl ? 309 : 13;
    case 284:
      return ctrl ? 328 : 294;
    case 1:
      return ctrl ? 310 : 27;
    case 14:
      return ctrl ? 308 : 319;
    // Tab, keypad * and keypad / get their codes from TEMapVirtualKey, so returning their
    // characters too would report the key twice.
    case 15:
    case 55:
    case 309:
      return 0;
    default:
      break;
  }
  if (scan >= 71 && scan <= 83) return 0;
  return ch;
}

int TEMapAltKey(int ch, LPARAM flags) {
  int scan = static_cast<int>((flags >> 16) & 0x1FF) & 0xFF;
  bool letterRow =
      (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
  if (letterRow && isalpha(ch & 0xFF)) return 409 + (tolower(ch & 0xFF) - 'a');
  if (ch >= '1' && ch <= '9') return 435 + (ch - '1');
  if (ch == '0') return 444;
  if (ch == '-') return 445;
  if (ch == '=') return 446;
  // 112 to 123 are both the F1 to F12 virtual keys and characters from 'p' on, so the scan code
  // decides: 112 from F1 gives 369, while 'p' from its letter key has already returned 424.
  if (ch >= 112 && ch <= 123 && !letterRow) return 369 + (ch - 112);
  return 0;
}

// A release code is the press code plus 128, so Ctrl is 29 down and 157 up. Masking to 8 bits
// makes left and right Ctrl or Alt share one bit.
void TEQueueScanCode(TESession *s, int code) {
  int &m = s->vid.modifiers;
  int k = code & 0xFF;
  switch (k) {
    case 29:
      m |= TE_MOD_CTRL;
      break;
    case 42:
      m |= TE_MOD_LSHIFT;
      break;
    case 54:
      m |= TE_MOD_RSHIFT;
      break;
    case 56:
      m |= TE_MOD_ALT;
      break;
    case 157:
      m &= ~TE_MOD_CTRL;
      break;
    case 170:
      m &= ~TE_MOD_LSHIFT;
      break;
    case 182:
      m &= ~TE_MOD_RSHIFT;
      break;
    case 184:
      m &= ~TE_MOD_ALT;
      break;
    case 58:
      m ^= TE_MOD_CAPS;
      break;
    default:
      if (!(k & 0x80)) m |= TE_MOD_KEYSEEN;
      break;
  }
  bool modifier =
      k == 29 || k == 42 || k == 54 || k == 56 || k == 157 || k == 170 || k == 182 || k == 184 || k == 58;
  // Codes before the first real key press (stray breaks after a focus change) are dropped.
  if (!modifier && !(m & TE_MOD_KEYSEEN)) return;
  if (!s->vid.keyQueue.buffer) IntRingInit(&s->vid.keyQueue, 4096);
  // Bit 0x100 marks an extended key, queued as a 224 prefix before the code: 0x148 becomes 224,
  // 72.
  if (code & 0x100) IntRingPut(224, &s->vid.keyQueue);
  IntRingPut(k, &s->vid.keyQueue);
}

// Clearing the modifiers also clears TE_MOD_KEYSEEN, so non-modifier releases are dropped again
// until a key is pressed.
void TESetLocalMode(TESession *s, int mode) {
  if (s->vid.localMode == TE_LOCAL_SCANCODE && mode != TE_LOCAL_SCANCODE) s->vid.keyPressed = 0;
  s->vid.localMode = mode;
  s->vid.modifiers = 0;
}

// Bit 0x80 overrides the mode kept in the lower bits without losing it. A flag of -1 leaves the
// bit alone and just reapplies the current state.
void TESetKeyboardMode(TESession *s, int flag) {
  if (flag != -1) {
    if (flag)
      s->kbdMode |= 0x80;
    else
      s->kbdMode &= ~0x80;
  }
  TESetLocalMode(s, (s->kbdMode & 0x80) ? TE_LOCAL_SCANCODE : s->kbdMode);
}

// Unlike TESetLocalMode, this keeps the modifiers and keyPressed.
void TERestoreLocalMode(TESession *s) { s->vid.localMode = s->kbdMode & ~0x80; }
