/*
 * Turns window messages, automation calls and macro playback into key codes for a terminal control
 * and carries them to the host. A key goes from message handler through a translator to QueueKey,
 * which records it, maps it and puts it in the keyboard object; SendMappedKeys then sends it, or
 * parks it in m_pendingKeys while the keyboard is locked. Mouse clicks, waits and member dispatch
 * work on the same screen record and wait fields. A watcher thread posts caret moves back to the
 * window. OnCreate makes the keyboard object, so key work before it or after OnDestroy stops at
 * null checks.
 */
#include "ite/control/itecontrol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "ite/control/macro.h"
#include "platform/ui/keys.h"
#include "platform/ui/menu.h"
#include "platform/ui/sysui.h"
#include "util/escape.h"
#include "util/keynames.h"
#include "util/paths.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace ite {

namespace {
// An automation error raised by a member; the dispatch answer carries its code.
struct ControlError {
  HRESULT code;
};
// The casts are needed because the literals have the top bit set and HRESULT is signed. The low
// words are 383 and 380.
constexpr HRESULT kSetNotSupported = static_cast<HRESULT>(0x800A017F);
constexpr HRESULT kInvalidPropertyValue = static_cast<HRESULT>(0x800A017C);
// A mark carried in the repeat argument. Real messages cannot produce it, since onMessage masks
// the repeat count to 16 bits.
constexpr UINT kSyntheticRepeat = 0x80000000u;
}  // namespace

CIteControl::CIteControl()
    : m_screen(std::make_unique<HostScreen>()), m_rewriteScreen(std::make_unique<AppHostScreen>()) {
  // ownerOf casts this pointer back to CIteControl; while it is unset, the entry points that take
  // a HostScreen find no control and do nothing.
  m_screen->owner = this;
  // The one context record of the base: the host screen and this control are found through it.
  if (m_rewrite) {
    m_rewrite->hostRecord = m_screen.get();
    m_rewrite->hostScreen = m_rewriteScreen.get();
    m_rewrite->owner = this;
  }
}

// Destroying a std::thread that is still joinable ends the process, so the watcher is stopped here
// as well as in OnDestroy. The second stop returns at once.
CIteControl::~CIteControl() {
  StopWatcher();
  if (m_keyMacro) std::fclose(m_keyMacro);
  app_macro_free(m_rewrite);
}

// ---- window life ---------------------------------------------------------------------------------

int CIteControl::OnCreate() {
  // When the base fails, nothing below is built: the keyboard and the URL formatter stay null and
  // no thread runs.
  if (CTeControlBase::OnCreate() == -1) return -1;
  m_keyboard = std::make_unique<CKeyboard>(this);
  m_bSawKeyDown = m_useAlt = m_numLockOn = m_backspaceIsDelete = 0;
  // Started here and not in the constructor, because the thread is handed the window handle to
  // post to.
  StartWatcher();
  m_urlFormatter = std::make_unique<Te32_URLFormatter>(m_screen.get());
  return 0;
}

// StopWatcher joins the thread, so once this returns no further caret message is posted to the
// dying window. With the keyboard gone, QueueKey can still record a key but sends nothing.
void CIteControl::OnDestroy() {
  m_keyboard.reset();
  StopWatcher();
  m_urlFormatter.reset();
}

void CIteControl::OnSetFocus(HWND old) {
  ReportCapsLock();
  // Read before ApplyNumLock, which may switch Num Lock on. OnKillFocus puts this saved state
  // back, so the order decides what other windows get.
  m_savedNumLock = KeyToggled(VK_NUMLOCK) ? 1 : 0;
  ApplyNumLock();
  CTeControlBase::OnSetFocus(old);
}

void CIteControl::OnKillFocus(HWND next) {
  plat::setKeyToggled(VK_NUMLOCK, m_savedNumLock != 0);
  CTeControlBase::OnKillFocus(next);
}

void CIteControl::StartWatcher() {
  // Assigning to a std::thread that is still joinable ends the process, so a second start is
  // ignored.
  if (m_watcher.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_watchLock);
    // Cleared before the thread starts; a flag left over from an earlier stop would make the new
    // loop return at its first wait.
    m_watchStop = false;
  }
  // The handle is copied into the lambda, so the thread does not ask the control for it later.
  m_watcher = std::thread([this, w = hwnd()] { WatcherLoop(w); });
}

// The flag is set under the lock so that the wait cannot miss it. The lock is given up before
// join: the thread must take it again to wake, and holding it here would deadlock.
void CIteControl::StopWatcher() {
  if (!m_watcher.joinable()) return;
  {
    std::lock_guard<std::mutex> g(m_watchLock);
    m_watchStop = true;
  }
  m_watchWake.notify_all();
  m_watcher.join();
}

// Polls the caret position and posts one message per period in which it differs, so a burst of
// moves costs one message and a caret that moves away and back costs none. Row and column are
// loaded separately, so a reading may mix old and new; the next tick compares again and posts if
// the settled pair differs.
void CIteControl::WatcherLoop(HWND window) {
  int row = m_caretRow.load(std::memory_order_relaxed), col = m_caretCol.load(std::memory_order_relaxed);
  // Posted without any move, so that OnCaretMoved runs once for the starting position.
  PostMessage(window, WM_ITE_CARET_MOVED, 0, 0);
  // Held for the whole loop except inside wait_for, which releases it while sleeping and so lets
  // StopWatcher set the flag.
  std::unique_lock<std::mutex> g(m_watchLock);
  for (;;) {
    // Sleeps the 500 ms period, waking early only to stop.
    if (m_watchWake.wait_for(g, std::chrono::milliseconds(500), [this] { return m_watchStop; })) return;
    int r = m_caretRow.load(std::memory_order_relaxed), c = m_caretCol.load(std::memory_order_relaxed);
    if (r != row || c != col) {
      row = r;
      col = c;
      PostMessage(window, WM_ITE_CARET_MOVED, 0, 0);
    }
  }
}

// ---- modifier state ----------------------------------------------------------------------------

bool CIteControl::KeyDownState(int vk) { return !IsPasting() && (GetKeyState(vk) & 0x8000) != 0; }
// Bit 0 of GetKeyState is the toggle state and bit 15 the held state. Both helpers answer false
// during a paste, so TranslateChar then gives 13 for Enter and not 309, even with Ctrl held.
bool CIteControl::KeyToggled(int vk) { return !IsPasting() && (GetKeyState(vk) & 1) != 0; }

void CIteControl::ApplyNumLock() {
  // Works in one direction: a set option forces Num Lock on, a cleared one leaves the key as it
  // is. The event below reports the state read back.
  if (m_numLockOn) plat::setKeyToggled(VK_NUMLOCK, true);
  if (KeyToggled(VK_NUMLOCK))
    FireENumLockOn();
  else
    FireENumLockOff();
}

void CIteControl::ReportCapsLock() {
  if (KeyToggled(VK_CAPITAL))
    FireECapsLockOn();
  else
    FireECapsLockOff();
}

// ---- key messages ------------------------------------------------------------------------------
// Keyboard traces say that a key event happened and of which kind, never which character or
// code: a trace file must not hold what the user typed.

void CIteControl::OnKeyDown(UINT vk, UINT repeat, UINT flags) {
  (void)repeat;
  TraceLog(TRACE_KEYMAP, "CIteControl::OnKeyDown(%s)\n", IsCharKeyCode(static_cast<KeyCode>(vk)) ? "key" : "function");
  // Set again below when the key-down has produced a code. The character message that Windows
  // sends for the same key is then swallowed by InternalOnChar.
  m_bSawKeyDown = 0;
  // The shift puts the flags back where they sit in lParam, so the translator can test bit 24
  // (extended key) and bit 29 (Alt held).
  int code = TranslateKeyDown(vk, flags << 16);
  if (code) {
    TraceLog(TRACE_KEYMAP, "CIteControl::OnKeyDown, got transkeydown, m_bSawkeydown = TRUE\n");
    m_bSawKeyDown = 1;
    QueueKey(code);
  }
}

void CIteControl::OnKeyUp(UINT vk, UINT repeat, UINT flags) {
  (void)repeat, (void)flags;
  TraceLog(TRACE_KEYMAP, "CIteControl::OnKeyUp\n");
  if (vk == VK_SNAPSHOT) {  // no key-down comes for Print Screen
    m_bSawKeyDown = 1;
    // No flags are passed, so the extended and Alt bits read as clear in the translator.
    QueueKey(TranslateKeyDown(vk, 0));
  }
}

void CIteControl::InternalOnChar(UINT ch, UINT repeat, UINT flags) {
  TraceLog(TRACE_KEYMAP, "CIteControl::InternalOnChar\n");
  // Characters from SendString carry the synthetic mark and skip this test; otherwise a flag left
  // by a real key press would eat the first character of the text.
  if (repeat != kSyntheticRepeat && m_bSawKeyDown) {
    TraceLog(TRACE_KEYMAP, "CIteControl::OnInternalOnChar, m_bSawKeyDown = TRUE, returning\n");
    // Cleared after one character, so one key-down swallows at most one.
    m_bSawKeyDown = 0;
    return;
  }
  // Nine bits are kept: the scan code and, in bit 8, the extended-key flag. The Enter of the
  // number pad thus arrives as 28 + 256 = 284.
  int code = TranslateChar(ch, flags & 0x1FF);
  if (code) QueueKey(code);
}

// Windows sends this message for keys pressed with Alt and also for F10 alone. The order of the
// tests matters: with UseAlt on, an Alt function key that translates is sent to the host, and
// Alt+F4 reaches the exit event only if that did not happen.
void CIteControl::OnSysKeyDown(UINT vk, UINT repeat, UINT flags) {
  (void)repeat;
  TraceLog(TRACE_KEYMAP, "CIteControl::OnSysKeyDown\n");
  m_bSawKeyDown = 1;
  // Bit 13 here is bit 29 of lParam, the Alt bit.
  bool alt = (flags & 0x2000) != 0;
  bool fkey = vk >= VK_F1 && vk <= VK_F12;
  if (m_useAlt && fkey && alt) {
    int code = TranslateAltKey(vk, flags << 16);
    if (code) {
      QueueKey(code);
      return;
    }
  }
  // F10 without Alt is handled as an ordinary function key, since no WM_KEYDOWN comes for it.
  if (vk == VK_F1 + 9 && !alt) {
    int code = TranslateKeyDown(vk, flags << 16);
    if (code) QueueKey(code);
    return;
  }
  if (!alt) return;
  if (vk == VK_F1 + 3) FireEExit();
}

void CIteControl::OnSysChar(UINT ch, UINT repeat, UINT flags) {
  (void)repeat;
  // Needs a key-down seen before it, the opposite of InternalOnChar, where the same flag
  // suppresses the character.
  if (!m_bSawKeyDown) return;
  if (!m_useAlt && ch >= 'a' && ch <= 'z') return;  // the system's menu mnemonics
  int code = TranslateAltKey(ch, flags << 16);
  if (code) QueueKey(code);
}

int CIteControl::TranslateKeyDown(UINT vk, UINT flags) {
  const bool c = KeyDownState(VK_CONTROL), s = KeyDownState(VK_SHIFT);
  // Lets a Ctrl key act as a key of its own, ahead of the table below. The right key is tried
  // first and must also show the extended bit; for both keys Shift wins over Alt.
  if (c && m_keyboard && m_keyboard->HasCtrlMapping(0)) {
    const bool a = (flags & (1u << 29)) != 0;
    if ((flags & (1u << 24)) && KeyDownState(VK_RCONTROL) && m_keyboard->HasCtrlMapping(VK_RCONTROL))
      return s ? key::SRtCtrl : a ? key::ARtCtrl : key::RtCtrl;
    if (KeyDownState(VK_LCONTROL) && m_keyboard->HasCtrlMapping(VK_LCONTROL))
      return s ? key::SLtCtrl : a ? key::AltCtrl : key::LtCtrl;
  }
  // Where a key has several codes Ctrl is tested first, so Ctrl+Shift+Tab gives 326 and not 305.
  // Enter, Escape and Backspace are not in this table: they fall through to 0 and are translated
  // from their character message by scan code.
  switch (vk) {
    case VK_TAB: return c ? 326 : s ? 305 : 9;
    case VK_CLEAR: return c ? 325 : 324;
    case VK_PAUSE: return 275;
    // Reports the new state and answers 0, so Caps Lock never enters the key queue from here.
    case VK_CAPITAL: ReportCapsLock(); return 0;
    case VK_PRIOR: return c ? 306 : 296;
    case VK_NEXT: return c ? 307 : 295;
    case VK_END: return c ? 299 : 298;
    case VK_HOME: return c ? 297 : 280;
    case VK_LEFT: return c ? 303 : 279;
    case VK_UP: return c ? 320 : 276;
    case VK_RIGHT: return c ? 302 : 278;
    case VK_DOWN: return c ? 321 : 277;
    case VK_PRINT:
    case VK_SNAPSHOT: return 304;
    case VK_INSERT: return c ? 322 : 300;
    case VK_DELETE: return c ? 323 : 301;
    case VK_MULTIPLY: return c ? 313 : 314;
    case VK_ADD: return c ? 312 : 315;
    case VK_SUBTRACT: return c ? 311 : 291;
    case VK_DECIMAL: return 293;
    case VK_DIVIDE: return c ? 327 : 316;
    case VK_NUMLOCK: ApplyNumLock(); return 317;
    case VK_SCROLL: return 318;
    default: break;
  }
  // Number pad digits map to 281 to 290; digit 7 gives 288.
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return 281 + static_cast<int>(vk - VK_NUMPAD0);
  if (vk >= VK_F1 && vk <= VK_F12) {
    // Each modifier state has its own block of twelve codes. F3 has n = 2 and gives 258 plain, 331
    // with Shift, 351 with Ctrl and 391 with both.
    int n = static_cast<int>(vk - VK_F1);
    if (c && s) return 389 + n;
    if (c) return 349 + n;
    if (s) return 329 + n;
    return 256 + n;
  }
  return 0;
}

// Keys are told apart by scan code because the character alone is ambiguous: Ctrl+M and Enter both
// produce character 13. A scan code of 0, as SendString passes, matches no case, so the character
// itself decides.
int CIteControl::TranslateChar(UINT ch, UINT scan) {
  const bool c = KeyDownState(VK_CONTROL);
  switch (scan) {
    case 28: return c ? 309 : 13;
    case 1: return c ? 310 : 27;
    case 14: return c ? 308 : 319;
    case 284: return c ? 328 : 294;
    // Tab and the number pad's multiply and divide keys (309 is 53 + 256) already have codes from
    // TranslateKeyDown; 0 keeps them from being queued twice.
    case 15:
    case 55:
    case 309: return 0;
    default: break;
  }
  // The number pad block, also covered by the key-down translation.
  if (scan >= 71 && scan <= 83) return 0;
  // Special keys use numbers from 256 up, for example 276 for Up. The flag keeps a character with
  // such a number from being taken for that key.
  return ch < 128 ? static_cast<int>(ch) : static_cast<int>(ch | key::CharFlag);
}

int CIteControl::TranslateAltKey(UINT ch, UINT flags) {
  UINT scan = (flags >> 16) & 0x1FF;
  // The scan code has to confirm a letter, because VK_F1 to VK_F11 have the same numbers as 'p' to
  // 'z'. Value 0x70 with scan 0x19 is the P key and gives AltA + 15; with scan 0x3B it is F1 and
  // falls through to AltF1.
  bool letterRow = (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) || (scan >= 0x2C && scan <= 0x32);
  if (letterRow && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')))
    return key::AltA + static_cast<int>((ch | 0x20) - 'a');
  if (ch >= '1' && ch <= '9') return key::Alt1 + static_cast<int>(ch - '1');
  if (ch == '0') return key::Alt0;
  if (ch == '-') return key::AltMinus;
  if (ch == '=') return key::AltEquals;
  if (ch >= VK_F1 && ch <= VK_F12) return key::AltF1 + static_cast<int>(ch - VK_F1);
  return 0;
}

void CIteControl::ExtendSelectionByKey(int k) {
  HostScreen *s = m_screen.get();
  int cw = 0, ch = 0;
  GetCellSize(&cw, &ch);
  // Without a visible selection, one is started at the cursor cell, and the arrow then moves its
  // end from there. The selecting field is put back around both helper calls, so a keyboard
  // extension leaves it as it was.
  if (!s->selectionShown) {
    int saved = s->selecting;
    twStartSelection(s, twColToX(s, s->cursorCol), twRowToY(s, s->cursorRow), 0);
    s->selecting = saved;
  }
  int x = s->selectionPoint.x, y = s->selectionPoint.y;
  if (k == key::CtrlUp) y -= ch;
  if (k == key::CtrlDown) y += ch;
  if (k == key::CtrlRight) x += cw;
  if (k == key::CtrlLeft) x -= cw;
  // The limit is the left edge of the last cell: with 80 columns of 8 pixels x stays within 0 to
  // 632. A key at the border therefore leaves the point where it is.
  x = std::max(0, std::min(x, cw * (s->screenCols - 1)));
  y = std::max(0, std::min(y, ch * (s->screenRows - 1)));
  int saved = s->selecting;
  s->selecting = 1;
  twExtendSelection(s, x, y);
  s->selecting = saved;
  s->selectionShown = true;
}

// ---- the key road ------------------------------------------------------------------------------

void CIteControl::AddToKeyMacro(int k) {
  if (!m_keyMacro) return;
  if (IsNonDisplayInput() && k != key::Enter) return;  // secret text stays out of the script
  KeyCode one[2] = {static_cast<KeyCode>(k), 0};
  std::string text = KeyStringToText(one, 1);
  // A key whose text would bring the line to the limit is left out whole, so the text of a named
  // key is never cut in the middle.
  if (m_keyMacroText.size() + text.size() < KEYMACRO_TEXT_MAX) m_keyMacroText += text;
  m_keyMacroPending = true;
  // One script line is written per Enter and flushed at once, so finished lines are on disk even
  // while recording goes on.
  if (k == key::Enter) {
    // The typed text goes inside a script string literal: escaped so that no quote, backslash
    // or dollar can end the literal or run as script.
    std::fprintf(m_keyMacro, "te.xmit(\"%s\");\n", EscapeString(m_keyMacroText.c_str(), 2).c_str());
    std::fflush(m_keyMacro);
    m_keyMacroText.clear();
    m_keyMacroPending = false;
  }
}

// Both recorders get the key before mapping. A replay comes in through QueueKey again and is
// mapped then; recording the mapped code would map it twice.
void CIteControl::QueueKey(int k) {
  AddToKeyMacro(k);
  if (MacroState *macro = app_macro_state(m_rewrite); macro && macro->recording) {
    // The screen hash goes in once, ahead of the first recorded key, so it describes the screen on
    // which the typing began.
    if (macro->hashFirst) {
      macro->hashFirst = false;
      app_macro_add_screenhash(m_rewrite, GetScreenHash());
    }
    app_macro_add_key(m_rewrite, k, IsNonDisplayInput());
  }
  if (!m_keyboard) return;
  int code = 0, kind = 0;
  if (m_keyboard->GetMapping(k, &code, &kind)) {
    if (kind == KEYMAP_EMPTY) {
      // These four codes move the selection and are not sent to the host.
      if (code == key::CtrlRight || code == key::CtrlLeft || code == key::CtrlUp || code == key::CtrlDown)
        ExtendSelectionByKey(code);
      else if (!m_keyboard->PutKey(code))
        MessageBeep(0);
    } else if (kind == KEYMAP_LOCAL) {
      // Three tries in order: a local action, a command named by the mapped codes, then the plain
      // code into the key queue. DoLocalKey answers -1 for a code it does not handle.
      if (DoLocalKey(code) == -1 && !HandleCommandKey(m_keyboard->MappedCodes()) && !m_keyboard->PutKey(code))
        MessageBeep(0);
    } else if (kind == KEYMAP_STRING) {
      // Stops at the first key refused; the keys already accepted stay queued and are still sent.
      for (const KeyCode *p = m_keyboard->MappedCodes(); *p; ++p)
        if (!m_keyboard->PutKey(*p)) {
          MessageBeep(0);
          break;
        }
    }
  }
  SendMappedKeys();
  // Checked after sending, since the key may just have put the awaited text on the screen.
  if (m_waitFor == 4 && MatchString(m_waitRow, m_waitCol, m_waitText, m_waitEndRow, m_waitEndCol)) SignalWait(4);
}

// Empties the keyboard object's queue whether or not the host keyboard is locked: keys are sent
// directly or moved on to m_pendingKeys, where ProcessKeyQueue finds them later.
void CIteControl::SendMappedKeys() {
  if (!m_keyboard) return;
  for (int code; (code = m_keyboard->NextKey()) != -1;) {
    // ErrorReset passes even when locked, and so overtakes the keys already waiting.
    if (!IsKeyboardLocked() || code == key::ErrorReset) {
      if (m_waitFor == 64 && m_waitKey == code) SignalWait(64);
      SendKeyCode(code);
    } else {
      // The queue refuses a key when full instead of overwriting: the user hears it.
      if (static_cast<int>(m_pendingKeys.size()) < PENDING_KEYS_MAX)
        m_pendingKeys.push_back(code);
      else
        MessageBeep(0);
      // Called for a key that was parked as well as for one that was refused.
      OnKeyRejected();
    }
  }
}

// Sends the parked keys in the order typed. MacroKeysDrained is called even if nothing was
// waiting, but not while the keyboard is locked.
void CIteControl::ProcessKeyQueue() {
  if (IsKeyboardLocked()) return;
  while (!m_pendingKeys.empty()) {
    int code = m_pendingKeys.front();
    // Removed before sending, so a nested call made during SendKeyCode would not send the same key
    // again.
    m_pendingKeys.pop_front();
    SendKeyCode(code);
  }
  MacroKeysDrained();
}

int CIteControl::DoLocalKey(int k) {
  switch (k) {
    case key::Print: NotImplemented("PrintScreen"); return 1;
    case key::NextSess: FireENextSession(); return 1;
    case key::Copy: CopySelection(); return 1;
    case key::Paste: Paste(); return 1;
    default: return -1;
  }
}

void CIteControl::KeyboardLock(int) {
  m_keyboardLocked = 1;
  FireEKeyboardLock();
}

void CIteControl::KeyboardUnlock() {
  // Must come before SendMappedKeys, which would otherwise park the keys again. Keys already in
  // m_pendingKeys are not sent here but by ProcessKeyQueue.
  m_keyboardLocked = 0;
  FireEKeyboardUnlock();
  SendMappedKeys();
  SignalWait(96);
}

// ---- automation ----------------------------------------------------------------------------------

int CIteControl::LoadKeyboard(const std::string &file, const std::string &scheme) {
  CTeControlBase::LoadKeyboard(file, scheme);
  if (!m_keyboard) return -1;
  // With no file name, a scheme containing "=" is taken as mapping text itself: it is merged into
  // the current map, or becomes the map when there is none. Any other scheme is passed on as a
  // name along with the file.
  if (file.empty() && !scheme.empty() && scheme.find('=') != std::string::npos) {
    KeyMap *map = m_keyboard->Map() ? MergeKeyMapFromString(m_keyboard->Map(), scheme) : KeyMapFromString(scheme);
    if (!map) return -1;
    // Merging may answer the map already in use; SetMap is called just for a different one.
    if (map != m_keyboard->Map()) m_keyboard->SetMap(map);
    return 0;
  }
  std::string path = file;
  if (path.empty()) path = plat::com::utf16ToUtf8(GetModuleFolder()) + "/keyboard.dat";
  return m_keyboard->LoadKeyboard(path.c_str(), scheme.c_str());
}

int CIteControl::SendKey(const std::string &text) {
  for (KeyCode c : TextToKeyString(text.c_str())) {
    int k = c;
    if (k >= key::Pf1 && k <= key::Pf12) k -= 864;  // let the map see a function key
    QueueKey(k);
  }
  return 0;
}

// Differs from SendKey in leaving the Pf codes as they are, so they are looked up in the key map
// under their own numbers.
int CIteControl::Xmit(const std::string &text) {
  for (KeyCode c : TextToKeyString(text.c_str())) QueueKey(c);
  return 0;
}

int CIteControl::SendString(int row, int column, const std::string &text) {
  SetCursorPos(column, row);
  // The unsigned type keeps bytes from 128 up positive, so that they reach TranslateChar as 128 to
  // 255 and get the character flag.
  for (unsigned char c : text) InternalOnChar(c, kSyntheticRepeat, 0);
  return 0;
}

std::string CIteControl::KeyMacroRec(const std::string &path) {
  if (m_keyMacro) KeyMacroEnd();  // a script still open is closed first
  // A "#" in the path asks for a unique name. If none can be made, the path is used as given.
  std::string name = path.find('#') != std::string::npos ? MakeUniqueFile(path.c_str()) : path;
  if (name.empty()) name = path;
  // Private to the user: the script holds what was typed.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The mode given to open counts just for a newly created file, so fchmod sets it on an existing
  // one too. O_NOFOLLOW makes the open fail when the name is a symbolic link.
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    m_keyMacro = ::fdopen(fd, "w");
    // fdopen takes over the descriptor when it succeeds; on failure it must be closed here or it
    // would leak.
    if (!m_keyMacro) ::close(fd);
  }
  m_keyMacroText.clear();
  m_keyMacroPending = true;
  if (m_keyMacro) std::fprintf(m_keyMacro, "// %s - This is a Key Macro Script File \n\n\n", name.c_str());
  FireEKeyMacro(1);
  return name;
}

void CIteControl::KeyMacroEnd() {
  if (m_keyMacro) {
    // Writes what was typed since the last Enter, even if that is empty, so an unfinished line is
    // kept.
    std::fprintf(m_keyMacro, "te.xmit(\"%s\");\n", EscapeString(m_keyMacroText.c_str(), 2).c_str());
    std::fclose(m_keyMacro);
    m_keyMacro = nullptr;
    m_keyMacroText.clear();
    m_keyMacroPending = false;
  }
  FireEKeyMacro(0);
}

int CIteControl::GetCursorType() { return m_screen->caretBlock == 1 ? 1 : 3; }

void CIteControl::SetCursorType(int v) {
  m_screen->caretSteady = (v & 0x40) ? 1 : 0;
  m_screen->caretBlock = 0;
  int style, arg;
  // Bit 0x40 was taken off above as the steady flag, leaving the type. Value 0x41 means steady
  // with type 1.
  switch (v & ~0x40) {
    case 0: style = 1, arg = 0; break;
    case 1: style = 1, arg = 1; break;
    case 2: style = 0, arg = 0; break;
    case 3: style = 0, arg = 1; break;
    default: return;
  }
  SetCaretStyle(style, arg);
  setModified();
}

void CIteControl::SetNumColumns(int v) {
  // The current row count is sent along unchanged, rows first. Setting the same width again sends
  // no request.
  if (v != m_screen->screenCols) RequestScreenSize(m_screen->screenRows, v);
}

void CIteControl::SetNumLines(int v) {
  if (v != m_screen->screenRows) RequestScreenSize(v, m_screen->screenCols);
}

// Unlike ApplyNumLock this sets the key in both directions, and the event follows the value asked
// for, not the state read back.
void CIteControl::SetNumLockOn(int v) {
  m_numLockOn = v;
  plat::setKeyToggled(VK_NUMLOCK, v != 0);
  if (v)
    FireENumLockOn();
  else
    FireENumLockOff();
  setModified();
}

int CIteControl::AddFont(const std::string &spec, int kind) {
  // For kind 0 the specification is remembered and a repeat of it returns at once, without
  // applying the font again.
  if (kind == 0 && spec == m_lastFont) return 0;
  if (kind == 0) m_lastFont = spec;
  if (spec.empty()) return -1;
  std::string face = spec;
  int styleDigit = 0, flag = 0;
  // The comma suffix is taken off first, then the semicolon one, so they must come in the order
  // ";flag,style". "Courier;1,3" gives face "Courier", flag 1 and both style switches on. The size
  // test keeps at least one character of the face.
  if (face.size() > 2 && face[face.size() - 2] == ',' && std::isdigit(static_cast<unsigned char>(face.back()))) {
    styleDigit = face.back() - '0';
    face.resize(face.size() - 2);
  }
  if (face.size() > 2 && face[face.size() - 2] == ';' && std::isdigit(static_cast<unsigned char>(face.back()))) {
    flag = face.back() - '0';
    face.resize(face.size() - 2);
  }
  return ApplyFont(face, kind, flag, styleDigit == 1 || styleDigit == 3, styleDigit == 2 || styleDigit == 3);
}

void CIteControl::SetCursorPos(int column, int row) {
  TraceLog(TRACE_INFO, "%s(x:%d,y:%d)\n", "CIteControl::SetCursorPos", column, row);
  // Column and row count from 1 here and from 0 in ClickAtCell. The cursor moves by way of a
  // simulated left click, so the function assigned to the left button applies.
  ClickAtCell(0, column - 1, row - 1);
  if (m_waitFor && row >= m_waitRow && row <= m_waitEndRow && column >= m_waitCol && column <= m_waitEndCol)
    SignalWait(16);
}

// Function 1 passes the click to the screen cell, 2 sends the stored keys. Calls with a button or
// function outside 0 to 2 are ignored. Slots 3 to 5 of both arrays belong to double clicks and are
// not set here.
void CIteControl::MouseFunction(int button, int function, const std::string &keys) {
  if (button < 0 || button > 2 || function < 0 || function > 2) return;
  m_mouseFunction[button] = function;
  m_mouseKeys[button] = keys;
}

// Clicks the top left pixel of a cell by calling the real button handlers, so assigned functions
// and recording apply as for the user. Here 1 is the right button and 2 the middle one, while
// m_mouseFunction holds the middle button at 1 and the right at 2; any other number clicks the
// left.
void CIteControl::ClickAtCell(int button, int column, int row) {
  int cw = 0, ch = 0;
  GetCellSize(&cw, &ch);
  int x = column * cw, y = row * ch;
  if (button == 1) {
    OnRButtonDown(MK_RBUTTON, x, y);
    OnRButtonUp(0, x, y);
  } else if (button == 2) {
    OnMButtonDown(MK_MBUTTON, x, y);
    OnMButtonUp(0, x, y);
  } else {
    OnLButtonDown(MK_LBUTTON, x, y);
    OnLButtonUp(0, x, y);
  }
}

void CIteControl::OnLButtonDown(UINT flags, int x, int y) {
  m_pressX = x;
  m_pressY = y;
  // Kept from the left button alone; SelectedRow and SelectedColumn are worked out from this
  // point.
  m_lastClickX = x;
  m_lastClickY = y;
  if (m_mouseFunction[0] == 1) OnMouseDownCell(flags, x, y);
  else if (m_mouseFunction[0] == 2) SendKeyString(0);
  RecordMouseClick(0, x, y);
}
void CIteControl::OnLButtonUp(UINT flags, int x, int y) {
  if (m_mouseFunction[0] == 1) OnMouseUpCell(flags, x, y);
}
void CIteControl::OnMButtonDown(UINT flags, int x, int y) {
  m_pressX = x;
  m_pressY = y;
  if (m_mouseFunction[1] == 1) OnMouseDownCell(flags, x, y);
  else if (m_mouseFunction[1] == 2) SendKeyString(1);
}
void CIteControl::OnMButtonUp(UINT flags, int x, int y) {
  if (m_mouseFunction[1] == 1) OnMouseUpCell(flags, x, y);
}
void CIteControl::OnRButtonDown(UINT flags, int x, int y) {
  m_pressX = x;
  m_pressY = y;
  if (m_mouseFunction[2] == 1) OnMouseDownCell(flags, x, y);
  else if (m_mouseFunction[2] == 2) SendKeyString(2);
  else if (m_keyPassThrough) {
    // Reached when the button has neither function. A dismissed menu answers 0, which matches
    // neither command.
    int cmd = TrackPopupMenu(x, y);
    if (cmd == ID_EDIT_COPY_CMD) CopySelection();
    else if (cmd == ID_EDIT_PASTE_CMD) Paste();
  }
}
void CIteControl::OnRButtonUp(UINT flags, int x, int y) {
  if (m_mouseFunction[2] == 1) OnMouseUpCell(flags, x, y);
}

int CIteControl::TrackPopupMenu(int x, int y) {
  if (!hwnd()) return 0;
  RECT r{};
  GetWindowRect(hwnd(), &r);
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, ID_EDIT_COPY_CMD, "Copy");
  AppendMenu(menu, MF_STRING, ID_EDIT_PASTE_CMD, "Paste");
  // The command comes back here rather than as WM_COMMAND: the caller acts on it at once.
  const int chosen = ::TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, r.left + x, r.top + y, 0,
                                      hwnd(), nullptr);
  DestroyMenu(menu);
  return chosen;
}

void CIteControl::OnButtonDblClk(int button, UINT flags, int x, int y) {
  if (button < 0 || button > 2) return;
  // Double clicks use the slots after the three single-click ones: a left double click reads slot
  // 3 and sends key text 3.
  int function = m_mouseFunction[3 + button];
  if (function == 1)
    OnMouseDblClkCell(flags, x, y);
  else if (function == 2)
    SendKeyString(3 + button);
}

int CIteControl::ExecuteUrlClick(int x, int y) {
  if (!m_useUrl || !m_urlFormatter) return 0;
  return GenericExecuteURL(m_urlFormatter.get(), x, y);
}

// Answering false hands WM_SETCURSOR on to the base; true means the pointer is settled here. The
// screen record's own pointers come first, the system ones when they are null.
bool CIteControl::UpdatePointerShape() {
  if (!m_useUrl) return false;
  POINT p{};
  GetCursorPos(&p);
  if (hwnd()) ScreenToClient(hwnd(), &p);
  const bool overUrl = m_urlFormatter && m_urlFormatter->urlAtPixel(p.x, p.y);
  HCURSOR want = overUrl ? m_screen->handPointer : m_screen->arrowPointer;
  if (!want) want = LoadCursor(nullptr, overUrl ? IDC_HAND : IDC_ARROW);
  // Set just on a change, as this runs for each pointer message.
  if (GetCursor() != want) SetCursor(want);
  return true;
}

// The exception is turned into a result code by the catch in invokeMember; a caller on another
// path has to catch it itself.
void CIteControl::ThrowSetNotSupported() { throw ControlError{kSetNotSupported}; }
void CIteControl::ThrowInvalidPropertyValue() { throw ControlError{kInvalidPropertyValue}; }

// ---- waits ---------------------------------------------------------------------------------------

int CIteControl::CheckAttributeWait() {
  HostScreen *s = m_screen.get();
  if (!s) return -1;
  // Answers 0 when no attribute wait is active or the cell does not match yet, 1 when met, and -2
  // for a cell outside the screen.
  if (m_waitFor != 112) return 0;
  int row = m_waitRow, col = m_waitCol;
  if (row < 1 || row > s->screenRows || col < 1 || col > s->screenCols) return -2;
  // Display rows count from the bottom and from 0: on 24 rows, row 1 becomes 23 and row 24 becomes
  // 0.
  int drow = s->screenRows - row, dcol = col - 1;
  if (!s->validCell(drow, dcol)) return -2;
  int byte = 0;
  switch (m_waitPlane) {
    case 1: byte = s->chars[s->cellIndex(drow, dcol)] & 0xFF; break;
    case 2: {
      const DisplayRun *run = TN3270_FindRun(s, drow, dcol);
      if (!run) break;
      int first = 0, all = 0;
      for (int i = 0; i < 16; ++i)
        if (m_hostColours[i] == run->background) {
          all = i;
          break;
        }
      for (int i = 0; i < 8; ++i)
        if (m_hostColours[i] == run->background) {
          first = i;
          break;
        }
      byte = first * 16 + all;
      break;
    }
    case 3: {
      uint8_t b = 0, mark = 0;
      // The offset runs row by row from 0: row 2, column 5 on 80 columns is 84. If the byte does
      // not qualify, 0 is compared instead.
      if (PresentationByte((row - 1) * s->screenCols + (col - 1), &b, &mark) && b >= 0xC0 && (mark & 1)) byte = b;
      break;
    }
    case 4: byte = s->attrs[s->cellIndex(drow, dcol)]; break;
    default: return 0;
  }
  // Just the bits in the mask count: with mask 0xF0, byte 0xC8 meets data 0xC1. A mask of 0 is met
  // by whatever the cell holds.
  if ((byte & m_waitMask) != (m_waitData & m_waitMask)) return 0;
  SignalWait(112);
  return 1;
}

bool CIteControl::WaitConditionHolds(int code) {
  if (code == 4) return MatchString(m_waitRow, m_waitCol, m_waitText, m_waitEndRow, m_waitEndCol);
  // Not a pure query: when the condition holds, CheckAttributeWait has already signalled the wait.
  if (code == 112) return CheckAttributeWait() == 1;
  return false;
}

// ---- dispatch ------------------------------------------------------------------------------------

HRESULT CIteControl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // A missing argument reads as an empty Variant, so the handlers need not check the count.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  try {
    // Handlers are asked in turn and DISP_E_MEMBERNOTFOUND means "try the next"; any other answer
    // ends the search, failures included. The names below come after the host and capture members
    // and ahead of the screen members and the base.
    HRESULT own = invokeHostMember(m, flags, args, result);
    if (own != DISP_E_MEMBERNOTFOUND) return own;
    own = invokeCaptureMember(m, flags, args, result);
    if (own != DISP_E_MEMBERNOTFOUND) return own;
    if (m.kind == MemberKind::Property) {
      const bool isBool = m.type == VT_BOOL;
      // Reads or writes an int field according to the member's declared type; a boolean is stored
      // as 0 or 1, and a write marks the control modified.
      auto intProp = [&](int &field) {
        if (put) {
          field = isBool ? (arg(0).asBool() ? 1 : 0) : arg(0).asLong();
          setModified();
        } else {
          result = isBool ? Variant::fromBool(field != 0) : Variant::fromLong(field);
        }
        return S_OK;
      };
      if (m.name == std::string_view("CursorType")) {
        put ? SetCursorType(arg(0).asLong()) : void(result = Variant::fromLong(GetCursorType()));
        return S_OK;
      }
      if (m.name == std::string_view("UseAlt")) return intProp(m_useAlt);
      if (m.name == std::string_view("BackspaceIsDelete")) return intProp(m_backspaceIsDelete);
      if (m.name == std::string_view("NumLockOn")) {
        put ? SetNumLockOn(arg(0).asBool() ? 1 : 0) : void(result = Variant::fromBool(m_numLockOn != 0));
        return S_OK;
      }
      if (m.name == std::string_view("CrossHairs")) return intProp(m_crossHairs);
      if (m.name == std::string_view("CrossHairsLineStyle")) return intProp(m_crossHairsLineStyle);
      // Only the write is taken here; a read goes on to the screen members and the base.
      if (m.name == std::string_view("NumColumns") && put) {
        SetNumColumns(arg(0).asLong());
        return S_OK;
      }
      if (m.name == std::string_view("NumLines") && put) {
        SetNumLines(arg(0).asLong());
        return S_OK;
      }
      if (m.name == std::string_view("DrawUrl") && put) {
        m_drawUrl = arg(0).asLong();
        // Copied to the screen record, which keeps its own value of the option.
        m_screen->underscoreOption = m_drawUrl;
        return S_OK;
      }
    } else if (m.kind == MemberKind::Method) {
      std::string_view n = m.name;
      if (n == "SendKey") return result = Variant::fromLong(SendKey(arg(0).asText())), S_OK;
      if (n == "Xmit") return result = Variant::fromLong(Xmit(arg(0).asText())), S_OK;
      if (n == "SendString")
        return result = Variant::fromLong(SendString(arg(0).asLong(), arg(1).asLong(), arg(2).asText())), S_OK;
      if (n == "LoadKeyboard") return result = Variant::fromLong(LoadKeyboard(arg(0).asText(), arg(1).asText())), S_OK;
      if (n == "AddKeyMapping") {
        if (m_keyboard) m_keyboard->AddKeyMapping(arg(0).asText().c_str());
        return S_OK;
      }
      if (n == "SetKbdCP")
        return result = Variant::fromLong(m_keyboard ? m_keyboard->SetKbdCP(arg(0).asText().c_str(), arg(1).asText().c_str()) : 0),
               S_OK;
      if (n == "SetEmOutCP")
        return result = Variant::fromLong(
                   m_keyboard ? m_keyboard->SetEmOutCP(arg(0).asText().c_str(), arg(1).asText().c_str()) : 0),
               S_OK;
      if (n == "NextField") return NextField(), S_OK;
      if (n == "PrevField") return PrevField(), S_OK;
      if (n == "SetCursorPos") return SetCursorPos(arg(0).asLong(), arg(1).asLong()), S_OK;
      if (n == "MouseFunction") return MouseFunction(arg(0).asLong(), arg(1).asLong(), arg(2).asText()), S_OK;
      if (n == "AddFont") return result = Variant::fromLong(AddFont(arg(0).asText(), arg(3).asLong())), S_OK;
      if (n == "KeyMacroRec") return result = Variant::fromText(KeyMacroRec(arg(0).asText())), S_OK;
      if (n == "KeyMacroEnd") return KeyMacroEnd(), S_OK;
      if (n == "SetPropString" || n == "SetPropInt" || n == "CreateNoConnection") return S_OK;
      if (n == "SelectedRow") {
        int ch = 0, cw = 0;
        GetCellSize(&cw, &ch);
        // From pixels to a cell counted from 0: y = 40 with cells 16 high is row 2. An unknown
        // cell height gives row 0, and the result is held within the screen.
        int r = ch ? m_lastClickY / ch : 0;
        return result = Variant::fromLong(std::max(0, std::min(r, m_screen->screenRows - 1))), S_OK;
      }
      if (n == "SelectedColumn") {
        int ch = 0, cw = 0;
        GetCellSize(&cw, &ch);
        int c = cw ? m_lastClickX / cw : 0;
        return result = Variant::fromLong(std::max(0, std::min(c, m_screen->screenCols - 1))), S_OK;
      }
    }
    HRESULT screen = invokeScreenMember(m, flags, args, result);
    if (screen != DISP_E_MEMBERNOTFOUND) return screen;
    return CTeControlBase::invokeMember(m, flags, args, result);
  } catch (const ControlError &e) {
    return e.code;
  }
}

LRESULT CIteControl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  const UINT w = static_cast<UINT>(wParam), repeat = static_cast<UINT>(lParam & 0xFFFF),
             flags = static_cast<UINT>((lParam >> 16) & 0xFFFF);
  // The casts to short keep the sign, so a point left of or above the window arrives as -1 and not
  // 65,535.
  const int x = static_cast<short>(lParam & 0xFFFF), y = static_cast<short>((lParam >> 16) & 0xFFFF);
  switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_KEYDOWN: OnKeyDown(w, repeat, flags); return 0;
    case WM_KEYUP: OnKeyUp(w, repeat, flags); return 0;
    case WM_CHAR: InternalOnChar(w, repeat, flags); return 0;
    case WM_SYSKEYDOWN: OnSysKeyDown(w, repeat, flags); return 0;
    case WM_SYSCHAR: OnSysChar(w, repeat, flags); return 0;
    case WM_LBUTTONDOWN: OnLButtonDown(w, x, y); return 0;
    case WM_LBUTTONUP: OnLButtonUp(w, x, y); return 0;
    case WM_MBUTTONDOWN: OnMButtonDown(w, x, y); return 0;
    case WM_MBUTTONUP: OnMButtonUp(w, x, y); return 0;
    case WM_RBUTTONDOWN: OnRButtonDown(w, x, y); return 0;
    case WM_RBUTTONUP: OnRButtonUp(w, x, y); return 0;
    case WM_LBUTTONDBLCLK: OnLButtonDblClk(w, x, y); return 0;
    case WM_MBUTTONDBLCLK: OnMButtonDblClk(w, x, y); return 0;
    case WM_RBUTTONDBLCLK: OnRButtonDblClk(w, x, y); return 0;
    case WM_SETCURSOR:
      // When links are switched off, the message goes on to the base, which picks the pointer.
      if (UpdatePointerShape()) return 1;
      break;
    case WM_ITE_CARET_MOVED: return OnCaretMoved();
    case WM_SETFOCUS: OnSetFocus(reinterpret_cast<HWND>(wParam)); return 0;
    case WM_KILLFOCUS: OnKillFocus(reinterpret_cast<HWND>(wParam)); return 0;
    default: break;
  }
  return CTeControlBase::onMessage(msg, wParam, lParam);
}

// ---- entry points ----------------------------------------------------------------------------------

static CIteControl *ownerOf(HostScreen *record) {
  // A null record or an owner not yet set gives null, and the entry points below test for it.
  return record ? static_cast<CIteControl *>(record->owner) : nullptr;
}

void ctlSetIndicator(HostScreen *record, int indicator, int on) {
  CIteControl *c = ownerOf(record);
  if (!c) return;
  switch (indicator) {
    case 1: on ? c->SystemOn() : c->SystemOff(); break;
    case 2: on ? c->TerminalOn() : c->TerminalOff(); break;
    case 3: on ? c->InsertOn() : c->InsertOff(); break;
    case 4: on ? c->KeyboardLock(1) : c->KeyboardUnlock(); break;
    default: break;
  }
}

int ctlIsKeyboardLocked(HostScreen *record) {
  CIteControl *c = ownerOf(record);
  // Without a control the keyboard counts as locked, so a caller holds its keys back.
  return c ? (c->IsKeyboardLocked() ? 1 : 0) : 1;
}

static CIteControl *ownerOf(AppContext *record) {
  return record ? static_cast<CIteControl *>(record->owner) : nullptr;
}

void ctlQueueKey(AppContext *record, int key) {
  // Enters at the start of the key path, so a key from here is mapped, and recorded if a recording
  // runs, like a typed one.
  if (CIteControl *c = ownerOf(record)) c->QueueKey(key);
}

void ctlClickAtCell(AppContext *record, int button, int column, int row) {
  if (CIteControl *c = ownerOf(record)) c->ClickAtCell(button, column, row);
}

bool ctlMatchString(AppContext *record, int row, int column, const char *text) {
  CIteControl *c = ownerOf(record);
  // Start and end of the search area are the same cell.
  return c && text && c->MatchString(row, column, text, row, column);
}

void ctlMacroPlayStarted(AppContext *record, const char *text) {
  if (CIteControl *c = ownerOf(record)) c->FireEMacroPlay(text ? text : "");
}

void ctlMacroRecordStarted(AppContext *record, int, const char *text) {
  if (CIteControl *c = ownerOf(record)) c->FireEMacroRecord(text ? text : "");
}

void ctlPlaybackStopped(AppContext *record, const char *text) {
  if (CIteControl *c = ownerOf(record)) c->FireEMacroStop(text ? text : "");
}

void ctlRecordingStopped(AppContext *record, const char *text) {
  // The same event as for the end of playback, with an empty text in place of null.
  if (CIteControl *c = ownerOf(record)) c->FireEMacroStop(text ? text : "");
}

void ctlSendAttention(HostScreen *record) {
  CIteControl *c = ownerOf(record);
  // Without a connection the request is dropped.
  if (c && c->m_pMainConn) c->m_pMainConn->Break();
}

}  // namespace ite
