// Virtual-key codes: the platform's numbers, since key maps and scripts store them.
#pragma once

constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_CLEAR = 0x0C, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
              VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B,
              VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
              VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_PRINT = 0x2A, VK_SNAPSHOT = 0x2C,
              VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
              VK_SEPARATOR = 0x6C, VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70,
              VK_F12 = 0x7B, VK_F24 = 0x87, VK_NUMLOCK = 0x90, VK_SCROLL = 0x91, VK_LSHIFT = 0xA0,
              VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4, VK_RMENU = 0xA5;

// ---- key-to-character translation ----
#include <functional>

#include "platform/types.h"

// The state of all 256 virtual keys as GetKeyState reports them (0x80 down, 1 toggled).
BOOL GetKeyboardState(BYTE *state);
// Translates a key (virtual key, scan code, keyboard state) into UTF-16 characters of the
// current layout: the count written, 0 when the key gives no character, -1 for a dead key (a
// second call for the same key then clears the pending accent). The built-in layout is the US
// keyboard (no dead keys); a keyboard source installs its own with plat::setKeyTranslator.
int ToUnicode(UINT virtualKey, UINT scanCode, const BYTE *keyState, char16_t *buffer, int size, UINT flags);
namespace plat {
using KeyTranslator = std::function<int(UINT vk, UINT scan, const BYTE *state, char16_t *buffer, int size)>;
// Replaces the layout behind ToUnicode (an empty function restores the built-in one).
void setKeyTranslator(KeyTranslator translator);
}  // namespace plat
