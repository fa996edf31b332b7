// Key-to-character translation of the keyboard layout: the US layout built in, or the layout a
// keyboard source installs.
#include <mutex>

#include "platform/ui/keys.h"
#include "platform/ui/window.h"

namespace {
// Guards the installed translator: setKeyTranslator writes it and ToUnicode copies it under this
// lock.
std::mutex g_lock;
plat::KeyTranslator &translator() {
  static plat::KeyTranslator t;
  return t;
}

// Characters of the US layout for the keys that give one: unshifted, shifted.
int usLayout(UINT vk, const BYTE *state, char16_t *out, int size) {
  if (size < 1) return 0;
  // In each state byte 0x80 means held down and bit 1 means toggled on. A null state counts as no
  // modifiers.
  bool shift = state && (state[VK_SHIFT] & 0x80);
  bool ctrl = state && (state[VK_CONTROL] & 0x80);
  bool alt = state && (state[VK_MENU] & 0x80);
  bool caps = state && (state[VK_CAPITAL] & 1);
  // Alt alone gives no character, while Ctrl with Alt goes on and is treated as Ctrl.
  if (alt && !ctrl) return 0;
  char16_t c = 0;
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) {
      // Ctrl with a letter gives the control codes 1 to 26, so Ctrl+C gives 'C' - 'A' + 1 = 3.
      c = static_cast<char16_t>(vk - 'A' + 1);
    } else {
      // Shift and Caps Lock cancel each other: with both on, the letter is lower case.
      bool upper = shift != caps;
      c = static_cast<char16_t>(upper ? vk : vk + 32);
    }
  } else if (ctrl) {
    return 0;
  } else if (vk >= '0' && vk <= '9') {
    static const char kShifted[] = ")!@#$%^&*(";
    // The digit is the index, so Shift+2 reads kShifted[2], which is '@'.
    c = static_cast<char16_t>(shift ? kShifted[vk - '0'] : static_cast<char>(vk));
  } else {
    struct Row {
      UINT vk;
      char plain, shifted;
    };
    static const Row kRows[] = {{0x20, ' ', ' '},   {0x0D, '\r', '\r'}, {0x09, '\t', '\t'}, {0x08, '\b', '\b'},
                                {0x1B, 0x1B, 0x1B}, {0xBA, ';', ':'},   {0xBB, '=', '+'},   {0xBC, ',', '<'},
                                {0xBD, '-', '_'},   {0xBE, '.', '>'},   {0xBF, '/', '?'},   {0xC0, '`', '~'},
                                {0xDB, '[', '{'},   {0xDC, '\\', '|'},  {0xDD, ']', '}'},   {0xDE, '\'', '"'}};
    for (const Row &r : kRows)
      if (r.vk == vk) c = static_cast<char16_t>(shift ? r.shifted : r.plain);
    // Number pad digits need Num Lock toggled on: 0x65 then gives '5'.
    if (vk >= 0x60 && vk <= 0x69 && state && (state[VK_NUMLOCK] & 1)) c = static_cast<char16_t>('0' + vk - 0x60);
  }
  if (!c) return 0;
  out[0] = c;
  return 1;
}
}  // namespace

BOOL GetKeyboardState(BYTE *state) {
  if (!state) return FALSE;
  for (int vk = 0; vk < 256; ++vk) {
    SHORT k = GetKeyState(vk);
    state[vk] = static_cast<BYTE>(((k & 0x8000) ? 0x80 : 0) | (k & 1));
  }
  return TRUE;
}

int ToUnicode(UINT vk, UINT scan, const BYTE *state, char16_t *buffer, int size, UINT) {
  if (!buffer || size <= 0) return 0;
  // The function is copied so that it runs after the lock is released. A translator that calls
  // setKeyTranslator would otherwise block on the mutex.
  plat::KeyTranslator t;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    t = translator();
  }
  if (t) return t(vk, scan, state, buffer, size);
  return usLayout(vk, state, buffer, size);
}

void plat::setKeyTranslator(KeyTranslator t) {
  std::lock_guard<std::mutex> lock(g_lock);
  translator() = std::move(t);
}
