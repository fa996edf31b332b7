// The timed-callback window and blinking text.
#include <algorithm>

#include "te/tecontrol/engine/engine.h"

namespace {
const char kClassName[] = "zelTimedCB";
constexpr UINT_PTR kTimerId = 1;

// The callback and its argument, kept in the window's user-data slot.
struct TimedCB {
  TETimedCallback callback;
  void *arg;
};
}  // namespace

LRESULT zelTimedCBWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_TIMER) {
    auto *cb = reinterpret_cast<TimedCB *>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (cb && cb->callback) cb->callback(cb->arg);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    delete reinterpret_cast<TimedCB *>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

int zelTimedCBCreate(TESession *s, TETimedCallback callback, void *arg) {
  WNDCLASS wc{0, zelTimedCBWndProc, RGB(192, 192, 192), LoadCursor(nullptr, IDC_ARROW), kClassName};
  RegisterClass(&wc);  // a second session finds it registered: harmless
  HWND h = CreateWindow(kClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr);
  if (!h) return 0;
  SetWindowLongPtr(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TimedCB{callback, arg}));
  SetTimer(h, kTimerId, 500, nullptr);
  s->blinkWindow = h;
  s->blinkArmed = 1;
  return 1;
}

int zelTimedCBDestroy(TESession *s) {
  if (!s->blinkWindow) return 0;
  KillTimer(s->blinkWindow, kTimerId);
  DestroyWindow(s->blinkWindow);
  s->blinkWindow = nullptr;
  s->blinkArmed = 0;
  // Another session's window may still use the class; it stays registered for it.
  return 1;
}

int TESetBlink(TESession *s, void *handler) {
  s->blinkHandler = handler;
  if (handler)
    TEStartBlinkTimer(s);
  else
    TEStopBlinkTimer(s);
  return 0;
}

void TEStartBlinkTimer(TESession *s) {
  if (s->blinkRunning) return;
  s->blinkCounter = 0;
  s->blinkRunning = 1;
  zelTimedCBCreate(s, TEBlinkTimerProc, s);
}

void TEStopBlinkTimer(TESession *s) {
  if (!s->blinkRunning) return;
  s->blinkCounter = -1;
  TEBlinkTick(s);  // shows the visible phase
  s->blinkRunning = 0;
  zelTimedCBDestroy(s);
}

void TEBlinkTimerProc(void *session) { TEBlinkTick(static_cast<TESession *>(session)); }

void TEBlinkTick(TESession *s) {
  if (!s->blinkHandler) return;
  ++s->blinkCounter;
  const int found = vidBlinkCells(s, 0, 0, s->rows + s->statusRows, s->cols, s->blinkCounter);
  if (found == 0 && s->blinkArmed && s->blinkWindow) {
    // Nothing blinks: an idle window is not woken twice a second for nothing. The next
    // blinking attribute drawn sets the timer again; the attribute cache is dropped so that
    // an attribute drawn before counts as new.
    KillTimer(s->blinkWindow, kTimerId);
    s->blinkArmed = 0;
    s->vid.lastDrawAttr = ~0ull;
  }
}

void TEArmBlinkTimer(TESession *s) {
  if (!s->blinkRunning || s->blinkArmed || !s->blinkWindow) return;
  s->blinkCounter += s->blinkCounter & 1;  // starts in the visible phase
  SetTimer(s->blinkWindow, kTimerId, 500, nullptr);
  s->blinkArmed = 1;
}

TECell vidBlinkAttr(TESession *s, TECell cell, int counter) {
  if ((counter & 1) == 0) return cell;
  uint32_t a = TECellAttr(cell), u = TECellUnicode(cell);
  if (s->blinkMask & 0x400000) {
    a = (a & ~TE_CODE_MASK) | ' ';
    u = 0;
  }
  a ^= s->blinkMask & (TE_BOLD | TE_UNDERLINE | TE_REVERSE);
  return TEMakeCell(a, u);
}

int vidBlinkCells(TESession *s, int firstRow, int firstCol, int endRow, int endCol, int counter) {
  if (!s->vid.outputOn) return -1;
  int found = 0;
  // A blink phase is drawn at once, over pixels brought up to date first.
  const bool direct = s->vid.deferred && !s->vid.painting;
  if (direct) {
    vidPaintDamage(s);
    s->vid.painting = 1;
  }
  TEAttrSave save;
  emSaveAttrState(s, &save);
  int saveRow = s->vid.row, saveCol = s->vid.col;
  vidGotoXY(s, 0, 0);
  endRow = std::min(endRow, s->rows + s->statusRows);
  endCol = std::min(endCol, s->cols);
  for (int r = std::max(0, firstRow); r < endRow; ++r) {
    TECell *cells = s->rowPtr[r];
    if (!cells) continue;
    int stop = (s->lineAttr[r] & TE_LINE_DOUBLE_MASK) ? std::min(endCol, s->cols / 2) : endCol;
    for (int c = r == firstRow ? std::max(0, firstCol) : 0; c < stop; ++c) {
      TECell cell = cells[c];
      uint32_t a = TECellAttr(cell);
      if (!cell || (a & TE_ATTRSTART)) continue;
      if (!(s->classTable[TEAttrClass(a)].mapping & PA_BLINK)) continue;
      ++found;
      vidGotoXY(s, r, c);
      TECell shown = vidBlinkAttr(s, cell, counter);
      vidSetDrawAttr(s, shown);
      emPutCellAttr(s, shown);
    }
  }
  vidFlush(s);
  vidGotoXY(s, saveRow, saveCol);
  emRestoreAttrState(s, &save);
  if (direct) s->vid.painting = 0;
  return found;
}
