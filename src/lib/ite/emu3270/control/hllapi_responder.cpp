// The HLLAPI responder of the 3270 control: it registers the session window with hllgate32
// under a short name and answers the library's "WM_HLLAPI" operations on the session's slot of
// the shared mapping. Everything runs on the control's window thread, inside the library
// caller's synchronous request.
//
// The slot is written by another process, so every value read from it is checked before use:
// lengths are clamped to the slot's string area, positions to the presentation space, and no
// string scan runs past the area.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/hllapi_slot.h"
#include "ite/emu3270/internal.h"
#include "ite/emu3270/keyboard.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/ui/toolkit.h"
#include "util/trace.h"
#include "winhllapi/hllgate.h"

namespace emu3270 {
namespace {

constexpr int kTraceHllapi = 0x2000000;
constexpr int kDataSize = HLLAPI_DATA_SIZE;

using hllapi::kOk;
using hllapi::kParameterError;

// Process-wide: the library (loaded once), the slot stride and the message number.
struct Gate {
  plat::Library library;
  int (*startup)(uint16_t, WHLLAPIDATA *) = nullptr;
  int (*cleanup)() = nullptr;
  int (*reg)(void *, char, const char *) = nullptr;
  int (*unreg)(void *) = nullptr;
  uint8_t *(*mapSlot)(int) = nullptr;
  void (*unmapSlot)(uint8_t *) = nullptr;
  bool mappingOpened = false;
  UINT message = 0;
};
Gate &gate() {
  static Gate g;
  return g;
}

int32_t rd32(const uint8_t *p) {
  return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
}
void wr32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
int16_t rd16(const uint8_t *p) { return static_cast<int16_t>(p[0] | p[1] << 8); }
void wr16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

HWND TopLevelOf(HWND w) {
  for (HWND p = GetParent(w); p; p = GetParent(w)) w = p;
  return w;
}

}  // namespace

// The test hook of the library's search order: bare names never reach dlopen.
static plat::Library LoadGate() {
  std::string error;
  plat::Library lib = plat::loadLibraryFrom(plat::moduleDirOf(reinterpret_cast<const void *>(&LoadGate)), "hllgate32.dll",
                                            &error);
  if (!lib) lib = plat::loadLibrary("hllgate32.dll", &error);
  return lib;
}

UINT CEmu3270Ctrl::HllapiMessage() { return gate().message; }

int CEmu3270Ctrl::WinHLLAPI_Register(HWND window, const std::string &shortName, const std::string &longName) {
  TraceLog(kTraceHllapi, "Calling %s\n", "CEmu3270Ctrl::WinHLLAPI_Register");
  Gate &g = gate();
  if (!g.message) g.message = RegisterWindowMessage(HLLAPI_MESSAGE_NAME);
  if (!g.message) {
    TraceLog(kTraceHllapi, "Failed to register window message\n");
    return 0;
  }
  TraceLog(kTraceHllapi, "Successfully registered interprocess windows message ID: %d\n", static_cast<int>(g.message));
  // A refused registration keeps the letter of a session registered before, so that its
  // unregistration still frees the right entry.
  const char previous = m_hllapiLetter;
  m_hllapiLetter = shortName.empty() ? 0 : shortName[0];
  TraceLog(kTraceHllapi, "function RegisterWithHLLAPI, From 3270, start\n");
  if (!g.library) {
    g.library = LoadGate();
    if (!g.library) {
      TraceLog(kTraceHllapi, "function RegisterWithHLLAPI, attempting to load library %s failed. \n", "hllgate32.dll");
      return 0;
    }
    g.startup = g.library.function<int (*)(uint16_t, WHLLAPIDATA *)>("WinHLLAPIStartup");
    g.cleanup = g.library.function<int (*)()>("WinHLLAPICleanup");
    g.reg = g.library.function<int (*)(void *, char, const char *)>("HLLAPI_RegisterSession");
    g.unreg = g.library.function<int (*)(void *)>("HLLAPI_UnregisterSession");
    g.mapSlot = g.library.function<uint8_t *(*)(int)>("HLLAPI_MapSlot");
    g.unmapSlot = g.library.function<void (*)(uint8_t *)>("HLLAPI_UnmapSlot");
  }
  if (!g.reg) {
    TraceLog(kTraceHllapi, "function RegisterWithHLLAPI, unable to get startup function %s from DLL. \n",
             "HLLAPI_RegisterSession");
    return 0;
  }
  if (!g.startup) {
    TraceLog(kTraceHllapi, "function RegisterWithHLLAPI, unable to get WinHLLAPIStartup from the DLL. \n");
    return 0;
  }
  WHLLAPIDATA data{};
  const int started = g.startup(0x0001, &data);
  TraceLog(kTraceHllapi, "Successfully called WinHLLAPIStartup with result: %d\n", started);
  const int result = g.reg(window, m_hllapiLetter, longName.c_str());
  TraceLog(kTraceHllapi, "successfully registers %c, with long name: %s\n", m_hllapiLetter ? m_hllapiLetter : ' ',
           longName.c_str());
  if (result != 1 && previous) m_hllapiLetter = previous;
  return result;
}

void CEmu3270Ctrl::WinHLLAPI_UnRegister(HWND window) {
  if (!m_hllapiLetter) return;
  TraceLog(kTraceHllapi, "From 3270, calling RegisterWithHLLAPI\n");
  Gate &g = gate();
  if (g.library) {
    if (g.cleanup) g.cleanup();
    if (g.unreg) g.unreg(window);
  }
  // The library stays loaded for the process: other sessions of the process may still be
  // registered, and its request server answers them.
  HllapiReleaseSlot();
  m_hllapiLetter = 0;
}

void CEmu3270Ctrl::HllapiReleaseSlot() {
  if (m_hllapiSlot && gate().unmapSlot) gate().unmapSlot(m_hllapiSlot);
  m_hllapiSlot = nullptr;
  m_hllapiSlotIndex = -1;
}

int CEmu3270Ctrl::HllapiStatusWord() {
  const Host3270 &h = *m_engine;
  uint32_t w;
  if (IsKeyboardLocked())
    w = 0x16;
  else if ((h.status.bytes[10] & kStatusSysLock) || (h.status.bytes[8] & kStatusTermWait))
    w = 0x15;
  else
    w = 0x14;
  if (h.rows == 24 && h.cols == 80) w |= 0x1000;
  else if (h.rows == 32 && h.cols == 80) w |= 0x2000;
  else if (h.rows == 43 && h.cols == 80) w |= 0x4000;
  else if (h.rows == 27 && h.cols == 132) w |= 0x8000;
  if (m_extended) w |= 0x40;
  return static_cast<int>(w);
}

LRESULT CEmu3270Ctrl::OnHLLAPIRequest(WPARAM wParam, LPARAM lParam) {
  TraceLog(kTraceHllapi, "Calling CEmu3270Ctrl::WinHLL\n");
  return OnHLLAPIMessage(wParam, lParam);
}

LRESULT CEmu3270Ctrl::OnHLLAPIMessage(WPARAM wParam, LPARAM lParam) {
  Gate &g = gate();
  Host3270 &h = *m_engine;
  const int op = static_cast<int>(wParam);
  // Operations without the slot.
  switch (op) {
    case 2:
    case 3: {
      // Reserving a session takes it from the operator: the keyboard locks while an application
      // holds it, and the release gives it back.
      const bool reserve = op == 2;
      SetStatus(h, 10, kStatusSysLock, reserve);
      m_hllapiReserved = reserve;
      m_hllapiStatusTick = GetTickCount();
      if (reserve) {
        SystemOn();
        KeyboardLock(1);
      } else {
        SystemOff();
        KeyboardUnlock();
      }
      return 0;
    }
    case 4:
      if (lParam >= 0 && lParam < h.size) {
        h.cursorAddress = static_cast<int>(lParam);
        SyncCursorAddress(h);
        RefreshIfNeeded(h);
      }
      return 0;
    case 20:
      // The slot stride follows from the granularity; the mapping must exist to answer.
      if (g.mapSlot && g.unmapSlot) {
        uint8_t *probe = g.mapSlot(0);
        g.mappingOpened = probe != nullptr;
        g.unmapSlot(probe);
      }
      return g.mappingOpened ? 0 : 1;
    default: break;
  }
  if (op < 0 || op > 22 || !m_hllapiLetter || !g.mapSlot || !g.unmapSlot) return 0;
  const int index = (m_hllapiLetter & ~0x20) - 'A';
  if (m_hllapiSlotIndex != index) {
    HllapiReleaseSlot();
    m_hllapiSlot = g.mapSlot(index);
    if (!m_hllapiSlot) return 0;
    m_hllapiSlotIndex = index;
  }
  LRESULT result = 0;
  HllapiOperation(op, m_hllapiSlot, &result);
  return result;
}

void CEmu3270Ctrl::HllapiOperation(int op, uint8_t *slot, LRESULT *result) {
  Host3270 &h = *m_engine;
  uint8_t *len = slot + HLLAPI_OFF_LENGTH;
  uint8_t *pos = slot + HLLAPI_OFF_POSITION;
  // A length from the client, clamped to the string area.
  auto lengthIn = [&] { return std::clamp(rd32(len), 0, kDataSize); };
  switch (op) {
    case 0: wr32(slot, static_cast<uint32_t>(HllapiStatusWord())); return;
    case 1: wr32(slot, static_cast<uint32_t>(h.cursorAddress)); return;
    case 5:
    case 6: hllapi::Search(h, op, slot); return;
    case 7: hllapi::QueryFieldAttribute(h, slot); return;
    case 8:
    case 9: hllapi::FindField(h, op, slot); return;
    case 10:
    case 11: {
      const bool inhibited = IsKeyboardLocked() || ((h.status.bytes[10] & kStatusSysLock) && !m_hllapiReserved) ||
                             (h.status.bytes[8] & kStatusTermWait);
      hllapi::CopyString(h, op, slot, lengthIn(), inhibited);
      return;
    }
    case 12: {
      std::vector<hllapi::SendKey> keys;
      const size_t n = static_cast<size_t>(lengthIn());
      // The string ends at its length or at a zero byte, whichever comes first.
      const size_t used = static_cast<size_t>(std::find(slot, slot + n, 0) - slot);
      if (!hllapi::ParseSendKeys(slot, used, slot[HLLAPI_OFF_ESCAPE], &keys)) {
        wr32(pos, kParameterError);
        return;
      }
      for (const hllapi::SendKey &k : keys) SendKeyCode(k.code);
      wr32(pos, kOk);
      return;
    }
    case 13: {
      // The stamp grows with every change of the presentation space since the last question.
      uint64_t sum = 1469598103934665603ull;
      for (int a = 0; a < h.size; ++a) sum = ((sum ^ h.ps[a]) * 1099511628211ull ^ h.marks[a]) * 1099511628211ull;
      sum ^= static_cast<uint64_t>(h.cursorAddress) << 40;
      if (sum != m_hllapiScreenSum) {
        m_hllapiScreenSum = sum;
        ++m_hllapiScreenStamp;
      }
      wr32(slot, m_hllapiScreenStamp);
      *result = 1;
      return;
    }
    case 14:
      wr32(slot, std::max<uint32_t>(m_hllapiStatusTick, static_cast<uint32_t>(h.status.tick)));
      *result = 1;
      return;
    case 15:
    case 16: hllapi::CopyOut(h, op, slot, lengthIn(), HllapiStatusWord()); return;
    case 17:
    case 18:
      // File transfers are not served through the library: refused at once.
      wr32(pos, 301);
      return;
    case 19:
      // Transfers are not served through this path: the answer is at once "ended, not
      // supported" so a caller never waits for a transfer that cannot start.
      wr32(slot, 301);
      return;
    case 21: {
      RECT r{};
      GetWindowRect(hwnd(), &r);
      wr32(slot + HLLAPI_OFF_RECT, static_cast<uint32_t>(r.left));
      wr32(slot + HLLAPI_OFF_RECT + 4, static_cast<uint32_t>(r.top));
      wr32(slot + HLLAPI_OFF_RECT + 8, static_cast<uint32_t>(r.right));
      wr32(slot + HLLAPI_OFF_RECT + 12, static_cast<uint32_t>(r.bottom));
      TraceLog(kTraceHllapi, "WinHLL, Windows Coordinates: [%d, %d], [%d, %d]\n", static_cast<int>(r.left),
               static_cast<int>(r.top), static_cast<int>(r.right), static_cast<int>(r.bottom));
      return;
    }
    case 22: HllapiWindowStatus(slot); return;
    default: return;
  }
}

void CEmu3270Ctrl::HllapiWindowStatus(uint8_t *slot) {
  HWND top = TopLevelOf(hwnd());
  const uint8_t fn = slot[HLLAPI_OFF_WSFUNC];
  auto stateFlags = [&] {
    uint32_t f;
    if (!IsWindowVisible(top)) f = 0x0010;
    else if (IsIconic(top)) f = 0x0408;
    else if (IsZoomed(top)) f = 0x0808;
    else f = 0x0008;
    f |= GetActiveWindow() == top ? 0x0080 : 0x0100;
    return f;
  };
  if (fn == 1) {
    TraceLog(0x10, "WinHLL Window Status - Set called\n");
    RECT r{};
    GetWindowRect(top, &r);
    const uint16_t flags = static_cast<uint16_t>(rd16(slot + HLLAPI_OFF_WSFLAGS));
    if (flags & 0x0400) ShowWindow(top, SW_MINIMIZE);
    if (flags & 0x0800) ShowWindow(top, SW_MAXIMIZE);
    if (flags & 0x1000) ShowWindow(top, SW_RESTORE);
    if (flags & 0x0001)
      MoveWindow(top, r.left, r.top, rd16(slot + HLLAPI_OFF_WSCX), rd16(slot + HLLAPI_OFF_WSCY), TRUE);
    if (flags & 0x0002) {
      RECT now{};
      GetWindowRect(top, &now);
      MoveWindow(top, rd16(slot + HLLAPI_OFF_WSX), rd16(slot + HLLAPI_OFF_WSY), now.right - now.left,
                 now.bottom - now.top, TRUE);
    }
    if (flags & 0x0010) ShowWindow(top, SW_HIDE);
    if (flags & 0x0008) ShowWindow(top, SW_SHOW);
    if (flags & 0x0004) {
      const int32_t z = rd32(slot + HLLAPI_OFF_WSZORDER);
      if (z == 3 || z == 4)
        SetWindowPos(top, z == 3 ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
  } else if (fn == 2) {
    TraceLog(0x10, "WinHLL Window Status - Query called\n");
    RECT r{};
    GetWindowRect(top, &r);
    wr16(slot + HLLAPI_OFF_WSFLAGS, stateFlags());
    wr16(slot + HLLAPI_OFF_WSX, static_cast<uint32_t>(r.left));
    wr16(slot + HLLAPI_OFF_WSY, static_cast<uint32_t>(r.top));
    wr16(slot + HLLAPI_OFF_WSCX, static_cast<uint32_t>(r.right - r.left));
    wr16(slot + HLLAPI_OFF_WSCY, static_cast<uint32_t>(r.bottom - r.top));
  } else if (fn == 3) {
    TraceLog(0x10, "WinHLL Window Status - Extended Query called\n");
    int cw = 0, ch = 0;
    GetCellSize(&cw, &ch);
    wr16(slot + HLLAPI_OFF_WSFLAGS, stateFlags());
    wr16(slot + HLLAPI_OFF_WSEXT, static_cast<uint32_t>(ch));
    wr16(slot + HLLAPI_OFF_WSEXT + 2, static_cast<uint32_t>(cw));
    wr32(slot + HLLAPI_OFF_WSEXT + 4, 0);
    wr32(slot + HLLAPI_OFF_WSEXT + 8, 0x00010001);
    wr32(slot + HLLAPI_OFF_WSEXT + 12, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(top)));
  }
}

}  // namespace emu3270
