// The window of the character-terminal control: creation and destruction, painting through a
// memory context, sizing, focus and caret, the scroll bar and the mouse wheel, and the keyboard
// messages that become internal key codes for the key road.
#include <algorithm>
#include <cctype>
#include <string>

#include "platform/clock.h"
#include "platform/com/bstr.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/engine/engine.h"
#include "util/keymap.h"
#include "util/strings.h"
#include "util/trace.h"
#include "util/unicode.h"

using plat::ctl::Variant;

namespace {
constexpr UINT kWmGetDlgCode = 0x0087;
constexpr LRESULT kDlgcWantAllKeys = 4;
constexpr WPARAM kSizeMaximized = 2;
constexpr int kSbLineUp = 0, kSbLineDown = 1, kSbPageUp = 2, kSbPageDown = 3, kSbThumbPosition = 4,
              kSbThumbTrack = 5, kSbEndScroll = 8;
constexpr int kVkF4 = 0x73, kVkF10 = 0x79;

unsigned shownFlags(LPARAM lParam) { return static_cast<unsigned>((static_cast<uint32_t>(lParam) >> 16) << 16); }
int scanBits(LPARAM lParam) { return static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0x1FF); }
bool keyDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

// The cursor and editing keys by virtual key, with their plain key codes.
struct CursorKey {
  int vk, code;
};
constexpr CursorKey kCursorKeys[] = {{VK_UP, 276},    {VK_DOWN, 277}, {VK_RIGHT, 278}, {VK_LEFT, 279},
                                     {VK_HOME, 280},  {VK_END, 298},  {VK_PRIOR, 296}, {VK_NEXT, 295},
                                     {VK_INSERT, 300}, {VK_DELETE, 301}};

// The key codes have no Alt forms of these keys. Hosts read them as the modified forms of
// the family's own sequence: CSI 1 ; m final for ESC [ final and ESC O final (cursor and
// application modes alike), CSI n ; m ~ for ESC [ n ~, where m is 1 plus 1 for Shift, 2 for
// Alt and 4 for Ctrl. A family whose key sends anything else has no modified form: empty.
std::string modifiedKeySequence(const char *plain, int modifier) {
  if (!plain || plain[0] != 0x1B) return {};
  const std::string p(plain);
  const std::string m = std::to_string(modifier);
  if (p.size() == 3 && (p[1] == '[' || p[1] == 'O') && std::isalpha(static_cast<unsigned char>(p[2])))
    return std::string("\x1b[1;") + m + p[2];
  if (p.size() >= 4 && p[1] == '[' && p.back() == '~' &&
      std::all_of(p.begin() + 2, p.end() - 1, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return p.substr(0, p.size() - 1) + ";" + m + "~";
  return {};
}
}  // namespace

// ---- messages -----------------------------------------------------------------------------------

LRESULT CTecontrolCtrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_HAVEDATA: OnHaveData(); return 0;
    case WM_ENGINEERROR: OnEngineError(); return 0;
    case TE_WM_PAINTDAMAGE: PaintFrameOrLater(); return 0;
    case WM_TIMER:
      if (wParam == kTimerUrlScan) {
        KillTimer(hwnd(), kTimerUrlScan);
        m_urlScanTimer = false;
        m_selection.ScanPendingUrls();
        // The marks that changed are redrawn as output is.
        PaintFrameOrLater();
        return 0;
      }
      if (wParam != kTimerFrame) break;
      KillTimer(hwnd(), kTimerFrame);
      m_frameTimer = false;
      if (m_session) vidPlaceCaret(m_session);  // the frame's paint, then the caret where it ended
      return 0;
    case WM_PAINT: PaintScreen(nullptr); return 0;
    case WM_SIZE:
      OnSizeMessage(wParam, LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
      return 0;
    case WM_ERASEBKGND: return 1;  // every pixel comes from the painting
    case WM_SETFOCUS:
      OnFocus(true);
      return 0;
    case WM_KILLFOCUS:
      OnFocus(false);
      return 0;
    case kWmGetDlgCode: return kDlgcWantAllKeys;  // the container passes every key to the control
    case WM_VSCROLL:
      OnVScroll(LOWORD(static_cast<DWORD>(wParam)), static_cast<short>(HIWORD(static_cast<DWORD>(wParam))));
      return 0;
    case WM_MOUSEWHEEL: return OnMouseWheel(static_cast<short>(HIWORD(static_cast<DWORD>(wParam))));
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MOUSEMOVE: case WM_SETCURSOR: {
      bool handled = false;
      LRESULT r = m_selection.onMouseMessage(msg, wParam, lParam, handled);
      if (handled) return r;
      break;
    }
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR:
    case WM_SYSKEYDOWN: case WM_SYSKEYUP: case WM_SYSCHAR: {
      bool handled = false;
      LRESULT r = OnKeyMessage(msg, wParam, lParam, handled);
      if (handled) return r;
      break;
    }
    default: break;
  }
  return CTeControlBase::onMessage(msg, wParam, lParam);
}

bool CTecontrolCtrl::FrameDue() const {
  return !m_session || GetTickCount() - m_session->vid.lastPaintTick >= kFrameMs;
}

void CTecontrolCtrl::PaintFrameOrLater() {
  TESession *s = m_session;
  if (!s || !s->vid.damaged || !hwnd()) return;
  // A change after a quiet spell (a key's echo) shows at once; a flood of output shows a frame
  // at a time, not once for every read that happened to empty the pump.
  const DWORD since = GetTickCount() - s->vid.lastPaintTick;
  if (since >= kFrameMs) {
    vidPaintDamage(s);
    return;
  }
  if (!m_frameTimer) {
    SetTimer(hwnd(), kTimerFrame, kFrameMs - since, nullptr);
    m_frameTimer = true;
  }
}

void CTecontrolCtrl::ScanUrlsLater() {
  m_selection.ScanUrlsLater();
  if (m_urlScanTimer) return;
  // Without a window nothing waits for a paint: the scan runs now.
  if (!hwnd() || !SetTimer(hwnd(), kTimerUrlScan, kUrlScanDelayMs, nullptr)) {
    m_selection.ScanPendingUrls();
    return;
  }
  m_urlScanTimer = true;
}

// ---- creation and destruction -------------------------------------------------------------------

int CTecontrolCtrl::OnCreate() {
  if (CTeControlBase::OnCreate() == -1) return -1;
  if (!hwnd()) return 0;
  SetOutErrorMode(3);
  StoreDefaults();
  std::string folder = plat::com::utf16ToUtf8(GetModuleFolder());
  std::string tableFile = folder.empty() ? std::string() : folder + "/codepage.dat";
  if (!IsUnicodeWCSLoaded() && !tableFile.empty()) LoadUnicodeWCSTables(tableFile.c_str());
  // The session's code-page maps are read from the table file itself (the folder alone named
  // no file, and every map fell back to its built-in table).
  if (!m_session) m_session = TECreateSession(nullptr, tableFile.empty() ? nullptr : tableFile.c_str(), hwnd());
  if (!m_session) return -1;
  TESession *s = m_session;
  s->owner = this;
  if (m_rewrite) {
    m_rewrite->session = s;
    m_rewrite->kind = 0;
    s->rewrite = m_rewrite;
  }
  s->hooks.sendChar = [](TESession *ss, int byte) {
    if (auto *c = static_cast<CTecontrolCtrl *>(ss->owner)) c->SendByte(byte);
    return 0;
  };
  s->hooks.sendData = [](TESession *ss, const char *bytes, int length) {
    if (auto *c = static_cast<CTecontrolCtrl *>(ss->owner)) c->SendData(bytes, length);
    return 0;
  };
  s->hooks.changeWindowSize = [](TESession *ss, int cols, int rows) {
    auto *c = static_cast<CTecontrolCtrl *>(ss->owner);
    if (c && c->m_pMainConn) c->m_pMainConn->ChangeWindowSize(cols, rows);
    return 0;
  };
  s->hooks.fireCapture = [](TESession *ss, int type, int on) {
    auto *c = static_cast<CTecontrolCtrl *>(ss->owner);
    if (!c) return 0;
    c->FireECapture(on, type, "");
    return c->Session() == ss ? 1 : 0;  // the handler may have closed the window
  };
  s->hooks.firePrint = [](TESession *ss, int on) {
    auto *c = static_cast<CTecontrolCtrl *>(ss->owner);
    if (!c) return 0;
    c->FireEPrint(on);
    return c->Session() == ss ? 1 : 0;
  };
  s->hooks.reportError = [](TESession *ss, int number) {
    if (auto *c = static_cast<CTecontrolCtrl *>(ss->owner)) c->EngineError(number);
  };
  s->hooks.firePrintStop = [](TESession *ss) {
    auto *c = static_cast<CTecontrolCtrl *>(ss->owner);
    if (!c) return 0;
    c->FireEPrintStop();
    return c->Session() == ss ? 1 : 0;
  };
  vidInit(s, hwnd());
  // Host output is painted once per frame from what changed, not as each run arrives.
  vidSetDeferred(s, 1);
  s->emulationWanted = 7;
  if (TEStartEmulation(s) == 0) return -1;
  s->vid.MBMode = 0;
  RECT rc{};
  GetClientRect(hwnd(), &rc);
  s->vid.clientWidth = rc.right - rc.left;
  s->vid.clientHeight = rc.bottom - rc.top;
  TEFitToWindow(s, 0);  // the screen shows from now on
  s->drawUrl = 1;
  m_selection.CreateFormatter();
  SetVVThreshold(10);
  // The server part.
  m_pConnMgr = std::make_unique<CTConnectionManagerClient>();
  // Two serial clients made and dropped at once: the server loads its serial support early.
  for (int i = 0; i < 2; ++i) CTAsynchClient probe(m_pConnMgr.get(), OTASYNCH);
  storeValue(83, Variant::fromBool(m_pConnMgr->IsSSHServer()));
  return 0;
}

// The engine reports a failure in the middle of host data (a print's byte, a capture's write),
// where the container must not run: the report waits for a posted message. Each failure is told
// once, in order, one per message, so a handler that closes the window stops the rest.
void CTecontrolCtrl::EngineError(int messageNumber) {
  m_engineErrors.push_back(messageNumber);
  if (!m_engineErrorPosted && hwnd()) m_engineErrorPosted = PostMessage(hwnd(), WM_ENGINEERROR, 0, 0) != 0;
}

void CTecontrolCtrl::OnEngineError() {
  m_engineErrorPosted = false;
  if (m_engineErrors.empty()) return;
  const int number = m_engineErrors.front();
  m_engineErrors.pop_front();
  if (!m_engineErrors.empty()) m_engineErrorPosted = PostMessage(hwnd(), WM_ENGINEERROR, 0, 0) != 0;
  // A capture the failure ended reads as off, so that switching it on again starts it anew.
  if (m_session && m_session->captureState == 0 && storedValue(13).asBool()) storeValue(13, Variant::fromBool(false));
  m_lastError = number;
  FireEWriteError();
}

void CTecontrolCtrl::StoreDefaults() {
  storeValue(24, Variant::fromLong(1));
  storeValue(26, Variant::fromText("capt#.fil"));
  if (m_pConnMgr) storeValue(83, Variant::fromBool(m_pConnMgr->IsSSHServer()));
}

void CTecontrolCtrl::InitNew() {
  CTeControlBase::InitNew();
  StoreDefaults();
}

void CTecontrolCtrl::OnDestroy() {
  // The base's part: the speech runtime, the rewrite context, the wait text.
  AS_Close();
  FreeRewriteContext();
  m_waitText.clear();
  m_dialog.EndAllWaits();
  m_dialog.StopDialog();
  // The read thread uses the clients' events: it stops before any client goes.
  StopReadThread();
  m_pMainConn.reset();
  m_aux.Drop();
  // The formatter works over the session: it goes before the record. Its scan's timer went
  // with the window.
  m_selection.DestroyFormatter();
  m_urlScanTimer = false;
  m_pConnMgr.reset();
  if (m_session) {
    vidSetBackgroundImage(m_session, nullptr, 0);
    TEDeleteSession(m_session);
    m_session = nullptr;
  }
  m_keyCount = 0;
  if (m_pKeyMap) FreeKeyMap(m_pKeyMap);
  m_pKeyMap = nullptr;
  AS_Close();
}

// ---- painting -----------------------------------------------------------------------------------

void CTecontrolCtrl::PaintScreen(HDC target) {
  TESession *s = m_session;
  PAINTSTRUCT ps{};
  if (!s) {
    if (!target) {
      BeginPaint(hwnd(), &ps);
      EndPaint(hwnd(), &ps);
    }
    return;
  }
  TEVideo &v = s->vid;
  // Recorded damage first: a pending scroll moves pixels this paint must not see moved later.
  vidPaintDamage(s);
  RECT client{};
  GetClientRect(s->hwnd ? s->hwnd : hwnd(), &client);
  RECT update{};
  if (!GetUpdateRect(hwnd(), &update, FALSE) || target) update = client;
  // Damage that could not be painted (nobody saw the window) goes with this paint: all of it
  // is painted from the cells, so no pending scroll is left to move these pixels later.
  const bool stale = v.damaged != 0;
  if (stale) update = client;
  ++s->redrawBusy;
  HDC dc = target;
  bool began = false;
  if (!dc) {
    dc = BeginPaint(hwnd(), &ps);
    began = true;
  }
  if (dc) {
    vidHideCaret(s);
    int w = std::max<LONG>(1, client.right - client.left), h = std::max<LONG>(1, client.bottom - client.top);
    HDC mem = CreateCompatibleDC(dc);
    HBITMAP bmp = mem ? CreateCompatibleBitmap(dc, w, h) : nullptr;
    HGDIOBJ old = bmp ? SelectObject(mem, bmp) : nullptr;
    // Without a memory context the screen is painted straight into the target.
    HDC drawing = bmp ? mem : dc;
    v.paintDC = drawing;
    vidRedrawScreen(s);
    if (stale) vidDropDamage(s);
    if (v.selShown) vidDrawSelectionFrame(s);
    if (bmp) {
      BitBlt(dc, update.left, update.top, update.right - update.left, update.bottom - update.top, mem, update.left,
             update.top, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
    }
    if (mem) DeleteDC(mem);
  }
  if (began) EndPaint(hwnd(), &ps);
  if (m_session == s) {
    v.paintDC = nullptr;
    --s->redrawBusy;
    vidPlaceCaret(s);
  }
}

void CTecontrolCtrl::OnDraw(HDC dc, const RECT &bounds) {
  if (!dc) return;
  FillRect(dc, &bounds, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

RECT CTecontrolCtrl::GetScreenRect() {
  RECT r{};
  if (m_session && m_session->vid.selShown) {
    TEGetSelectionPixels(&r, m_session);
    return r;
  }
  RECT w{};
  GetWindowRect(GetScreenWindow(), &w);
  r.right = w.right - w.left;
  r.bottom = w.bottom - w.top;
  return r;
}

// ---- the text on the screen ---------------------------------------------------------------------

namespace {
// The character a cell shows, as Unicode.
uint32_t cellChar(TESession *s, int col, int row) {
  TECell c = TEGetCell(s, col, row);
  uint32_t u = TECellUnicode(c) & 0xFFFF;
  if (u) return u;
  uint32_t code = TECellAttr(c) & TE_CHAR_MASK;
  if (code < 256) return code;
  if (code >= static_cast<uint32_t>(WCS_FIRST) && code <= static_cast<uint32_t>(WCS_LAST)) {
    const WCSCode *t = GetWCSToUnicodeTable();
    if (t && t[code]) return t[code];
    if (code - WCS_FIRST < 128) return code - WCS_FIRST;
  }
  return '?';
}
}  // namespace

bool CTecontrolCtrl::MatchString(LONG row, LONG col, const std::string &text, LONG endRow, LONG endCol) {
  TESession *s = m_session;
  if (!s || text.empty()) return false;
  std::u16string want = plat::com::utf8ToUtf16(text);
  int n = static_cast<int>(want.size());
  // Positions are 1-based; a missing end (below the start) asks for the start position only.
  int r0 = std::max<LONG>(1, row), c0 = std::max<LONG>(1, col);
  int r1 = endRow >= row ? static_cast<int>(endRow) : r0, c1 = endCol >= col ? static_cast<int>(endCol) : c0;
  r1 = std::min(r1, s->rows);
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1 && c - 1 + n <= s->cols; ++c) {
      bool same = true;
      for (int i = 0; i < n && same; ++i) same = cellChar(s, c - 1 + i, r - 1) == want[static_cast<size_t>(i)];
      if (same) return true;
    }
  }
  return false;
}

bool CTecontrolCtrl::WaitConditionHolds(int code) {
  TESession *s = m_session;
  if (!s) return false;
  switch (code) {
    case 4: return MatchString(m_waitRow, m_waitCol, m_waitText, m_waitEndRow, m_waitEndCol);
    case 16: {
      const int r = s->curRow + 1, c = s->curCol + 1;
      return r >= m_waitRow && r <= m_waitEndRow && c >= m_waitCol && c <= m_waitEndCol;
    }
    case 112: {
      const int b = WaitAttribByte(m_waitRow, m_waitCol, m_waitPlane);
      return b >= 0 && (b & m_waitMask & 0xFF) == (m_waitData & 0xFF);
    }
    default: return false;
  }
}

int CTecontrolCtrl::WaitAttribByte(int row, int col, int plane) {
  TESession *s = m_session;
  if (!s || row < 1 || row > s->rows || col < 1 || col > s->cols) return -1;
  const uint32_t attr = TECellAttr(TEGetCell(s, col - 1, row - 1));
  switch (plane) {
    case 1: return static_cast<int>(attr & 0xFF);
    case 2: return static_cast<int>(attr >> 24);
    case 3:
      return static_cast<int>((attr >> 20) & 0x0F) | ((attr & TE_BLANK) ? 0x10 : 0) |
             ((attr & TE_PROTECTED) ? 0x20 : 0);
    default: return -1;
  }
}

void CTecontrolCtrl::CheckWaits() {
  if (m_waitFor && m_waitMet != m_waitFor && WaitConditionHolds(m_waitFor)) m_waitMet = m_waitFor;
}

// ---- sizing, focus, scrolling -------------------------------------------------------------------

void CTecontrolCtrl::OnSizeMessage(WPARAM type, int width, int height) {
  if (ScrollBarOn()) width += GetSystemMetrics(SM_CXHTHUMB);
  TraceLog(TRACE_WINDOW, "CTeControlBase::OnSize(type: %d, %d, %d)\n", static_cast<int>(type), width, height);
  SetRCPos();
  TESession *s = m_session;
  if (!s) return;
  m_selection.ClearSelection();
  if (s->vid.bgPicture) vidPrepareBackground(s);
  if (type != SIZE_RESTORED && type != kSizeMaximized) return;
  sbShowLive(s);
  TEVideo &v = s->vid;
  v.clientWidth = width;
  v.clientHeight = height;
  if (s->VextendSize > 0)
    vidSetFontSize(s, s->VextendSize, s->VextendSize + s->VextendSize / 2);
  else
    vidSetFontSize(s, v.cellWidth, v.cellHeight);
  TEFitToWindow(s, static_cast<DWORD>((height & 0xFFFF) << 16 | (width & 0xFFFF)));
  vidPlaceCaret(s);
}

void CTecontrolCtrl::OnFocus(bool gained) {
  TESession *s = m_session;
  if (gained) {
    if (s) {
      vidSetCursorType(s, s->cursorType);
      m_selection.ClearSelection();
      s->vid.caretShown = 0;
      vidPlaceCaret(s);
      ShowCaret(hwnd());
    }
    OnSetFocus(nullptr);
  } else {
    if (s) {
      s->vid.caretShown = 0;
      SetCaretBlinkTime(s->vid.caretBlinkTime);
      DestroyCaret();
      if (m_useUrl && s->arrowCursor) SetCursor(s->arrowCursor);
    }
    OnKillFocus(nullptr);
  }
}

void CTecontrolCtrl::OnVScroll(int code, int pos) {
  TESession *s = m_session;
  if (!s) return;
  m_selection.ClearSelection();
  int m = s->sbCapacity;
  int v = std::clamp(m_scrollBarPos, 0, std::max(0, m));
  int cell = std::max(1, s->vid.cellHeight);
  int step = 0;
  switch (code) {
    case kSbLineUp: step = -1; break;
    case kSbLineDown: step = 1; break;
    case kSbPageUp: step = -((s->vid.clientHeight / 2) / cell); break;
    case kSbPageDown: step = (s->vid.clientHeight / 2) / cell; break;
    case kSbThumbPosition:
    case kSbThumbTrack: step = pos - v; break;
    default: step = 0; break;
  }
  if ((v > 0 && v < m) || (v == 0 && step > 0) || (v == m && step < 0)) {
    if (step > 0)
      sbScrollForward(s, step);
    else if (step < 0)
      sbScrollBack(s, -step);
    v = std::clamp(v + step, 0, std::max(0, m));
  }
  if (ScrollBarOn() && m) {
    SetScrollRange(hwnd(), SB_VERT, 0, m, FALSE);
    SetScrollPos(hwnd(), SB_VERT, v, TRUE);
  }
  m_scrollBarPos = v;
}

LRESULT CTecontrolCtrl::OnMouseWheel(int delta) {
  TESession *s = m_session;
  if (!s) return 1;
  int step = (delta >= 120 || delta <= -120) ? (s->rows / 3) * 2 : 1;
  if (s->sbCount) {
    if (delta > 0)
      sbScrollBack(s, step);
    else
      sbScrollForward(s, step);
  }
  if (delta > 0)
    m_scrollBarPos = std::max(0, m_scrollBarPos - step);
  else
    m_scrollBarPos = std::min(s->sbCapacity, m_scrollBarPos + step);
  if (ScrollBarOn()) {
    SetScrollRange(hwnd(), SB_VERT, 0, s->sbCapacity, FALSE);
    SetScrollPos(hwnd(), SB_VERT, m_scrollBarPos, TRUE);
  }
  return 1;
}

// ---- keyboard -----------------------------------------------------------------------------------

void CTecontrolCtrl::QueueScanCode(int scan) {
  TESession *s = m_session;
  if (!s) return;
  IntRing &q = s->vid.keyQueue;
  if (!q.buffer) IntRingInit(&q, 4096);
  // The engine queues the scan codes itself (with the 0xE0 prefix of extended keys); the count
  // of waiting entries follows what it put.
  auto index = [&q] { return q.size ? static_cast<int>((q.wp - q.buffer) % q.size) : 0; };
  int before = index();
  if (m_keyCount >= q.size - 2) {
    MessageBeep(MB_OK);  // no room for a code and its prefix: refused, nothing overwritten
    return;
  }
  TEQueueScanCode(s, scan);
  int added = (index() - before + q.size) % q.size;
  m_keyCount += added;
  if (added) WakeKeyRoad();
}

bool CTecontrolCtrl::QueueAltCursorKey(int vk) {
  TESession *s = m_session;
  if (!s || !PropertyValue(59).asBool()) return false;
  const CursorKey *key = std::find_if(std::begin(kCursorKeys), std::end(kCursorKeys),
                                      [vk](const CursorKey &k) { return k.vk == vk; });
  if (key == std::end(kCursorKeys)) return false;
  const int modifier = 1 + (keyDown(VK_SHIFT) ? 1 : 0) + 2 + (keyDown(VK_CONTROL) ? 4 : 0);
  const std::string seq = modifiedKeySequence(emKeyString(s, key->code), modifier);
  if (seq.empty()) return false;
  // Queued as the characters of a key-map string, behind the keys typed before it.
  TraceLog(0x100, "CTecontrolCtrl::QueueAltCursorKey vk=%d modifier=%d\n", vk, modifier);
  for (char c : seq) PutKey(c == 0x1B ? 27 : 512 + static_cast<unsigned char>(c));
  WakeKeyRoad();
  return true;
}

LRESULT CTecontrolCtrl::OnKeyMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool &handled) {
  handled = false;
  TESession *s = m_session;
  if (!s) return 0;
  int vk = static_cast<int>(wParam);
  int scan = scanBits(lParam);
  bool scanMode = s->vid.localMode == TE_LOCAL_SCANCODE;
  auto queue = [&](int k) {
    handled = true;
    QueueCharacter(k);
  };
  switch (msg) {
    case WM_KEYDOWN: {
      TraceLog(0x100, "CTecontrolCtrl::OnKeyDown nChar=%d Flags=%08X\n", vk, shownFlags(lParam));
      m_keySeen = true;
      m_keySent = false;
      if (scanMode) {
        QueueScanCode(scan);
        handled = true;
        return 0;
      }
      if (vk == VK_INSERT && (keyDown(VK_LSHIFT) || keyDown(VK_RSHIFT)) && !keyDown(VK_CONTROL)) {
        // Shift+Insert pastes: the display's primary selection, else the clipboard.
        if (!m_selection.PastePrimary()) m_selection.Paste(0);
        m_keySent = true;
        handled = true;
        return 0;
      }
      if ((vk == VK_PRIOR || vk == VK_NEXT) && (keyDown(VK_LSHIFT) || keyDown(VK_RSHIFT)) && !keyDown(VK_CONTROL)) {
        // Shift+PgUp and Shift+PgDn page the scroll-back here (the local scroll actions); the
        // keys have no code of their own that a key map could bind.
        DoLocalKeyAction(vk == VK_PRIOR ? 471 : 472);
        m_keySent = true;
        handled = true;
        return 0;
      }
      if (keyDown(VK_MENU) && QueueAltCursorKey(vk)) {
        m_keySent = true;
        handled = true;
        return 0;
      }
      int k = TEMapVirtualKey(s, vk);
      if (k) {
        TraceLog(0x100, "CTecontrolCtrl::OnKeyDown WCS=%d\n", k);
        int &skip = s->vid.numLockSettle;
        if (skip && --skip) {
          TraceLog(0x100, "CTecontrolCtrl::OnKeyDown Ignoring extraneous numlock\n");
          handled = true;
          return 0;
        }
        queue(k);
        m_keySent = true;
        return 0;
      }
      if (vk == VK_CONTROL) {
        k = (scan & 0x100) ? 448 : 447;
        if (m_pKeyMap && KeyMapSlotIsSet(m_pKeyMap, k)) queue(k);
      }
      return 0;
    }
    case WM_KEYUP: {
      TraceLog(0x100, "CTecontrolCtrl::OnKeyUp nChar=%d Flags=%08X\n", vk, shownFlags(lParam));
      m_keySent = false;  // its character, if any, came right after the key-down
      if (scanMode) QueueScanCode((scan & 0x17F) | 0x80);
      if (vk == VK_SNAPSHOT) {
        QueueCharacter(304);  // then also the default handling
        return 0;
      }
      if (vk == VK_PRIOR || vk == VK_NEXT || vk == VK_UP || vk == VK_DOWN) {
        PostMessage(hwnd(), WM_VSCROLL, kSbEndScroll, 0);
        handled = true;
      } else if (vk == VK_END || vk == VK_HOME || vk == VK_LEFT || vk == VK_RIGHT) {
        PostMessage(hwnd(), WM_HSCROLL, kSbEndScroll, 0);
        handled = true;
      }
      return 0;
    }
    case WM_CHAR: {
      int ch = vk;
      if (ch == 0x1B && (keyDown(VK_LSHIFT) || keyDown(VK_RSHIFT))) {
        // Shift+Esc: the local print-cancel action; nothing goes to the host.
        TESetPrintState(s, 8);
        if (m_session) TESetPrintState(m_session, 2);
        if (m_session) TEFireCapture(m_session, 7, 0);
        handled = true;
        return 0;
      }
      TraceLog(0x100, "CTecontrolCtrl::OnChar nChar=0x%08x (%d) Flags=%08X\n", static_cast<unsigned>(ch), ch,
               shownFlags(lParam));
      if (m_keySeen && scanMode) {
        m_keySeen = false;  // its scan codes went with the key-down
        handled = true;
        return 0;
      }
      if (m_keySent) {
        // The key-down already sent the key's sequence (Delete, Backspace, Enter as the key
        // tables give them); the character the platform made of the same key would send it twice.
        m_keySent = false;
        handled = true;
        return 0;
      }
      if ((ch == 3 || ch == 22) && keyDown(VK_CONTROL) && (keyDown(VK_LSHIFT) || keyDown(VK_RSHIFT)) &&
          !keyDown(VK_MENU)) {
        // Ctrl+Shift+C copies the selection to the clipboard, Ctrl+Shift+V pastes the clipboard:
        // the plain Ctrl letters stay the host's.
        if (ch == 3)
          m_selection.CopySelection(0, 0, 0, 0);
        else
          m_selection.Paste(0);
        handled = true;
        return 0;
      }
      if (ch == 0) {
        // Ctrl+Space (and Ctrl+@): the NUL character, which editors take as set-mark.
        queue(0);
        return 0;
      }
      int k = TEMapCharKey(ch, scan);
      if (!k) return 0;
      TraceLog(0x100, "CTecontrolCtrl::OnKeyDown WCS=%d\n", k);
      queue(k == ch ? static_cast<int>(static_cast<uint32_t>(ch) | 0x80000000u) : k);
      return 0;
    }
    case WM_SYSKEYDOWN: {
      TraceLog(0x100, "CTecontrolCtrl::OnSysKeyDown nChar=%d Flags=%08X\n", vk, shownFlags(lParam));
      m_keySeen = true;
      m_keySent = false;
      if (scanMode) {
        QueueScanCode(scan);
        handled = true;
        return 0;
      }
      bool alt = (static_cast<uint32_t>(lParam) & 0x20000000u) != 0;
      bool useAlt = PropertyValue(59).asBool();
      if (alt && QueueAltCursorKey(vk)) {
        m_keySent = true;  // the character made of the same key (Delete's DEL) goes with it
        handled = true;
        return 0;
      }
      if (useAlt && vk >= VK_F1 && vk <= VK_F12 && alt) {
        handled = true;
        int k = TEMapAltKey(vk, lParam);
        if (k) {
          TraceLog(0x100, "CTecontrolCtrl::OnSysKeyDown WCS=%d\n", k);
          QueueCharacter(k);
        }
        return 0;
      }
      if (vk == kVkF10 && !alt) {
        int k = TEMapVirtualKey(s, vk);
        if (k) {
          TraceLog(0x100, "CTecontrolCtrl::OnSysKeyDown VK_F10 WCS=%d\n", k);
          queue(k);
          return 0;
        }
      }
      if (vk == kVkF4 && alt) {
        TraceLog(0x100, "CTecontrolCtrl::OnSysKeyDown FireEExit\n");
        FireEExit();  // then the default handling: the container may close
      }
      return 0;
    }
    case WM_SYSKEYUP:
      TraceLog(0x100, "CTecontrolCtrl::OnSysKeyUp nChar=%d Flags=%08X\n", vk, shownFlags(lParam));
      if (scanMode) {
        QueueScanCode((scan & 0x17F) | 0x80);
        handled = true;
      }
      return 0;
    case WM_SYSCHAR: {
      TraceLog(0x100, "CTecontrolCtrl::OnSysChar nChar=%d Flags=%08X\n", vk, shownFlags(lParam));
      if (!m_keySeen || scanMode || m_keySent) {
        m_keySent = false;
        handled = true;
        return 0;
      }
      bool useAlt = PropertyValue(59).asBool();
      if (!useAlt && vk < 256 && std::isalpha(vk)) return 0;  // the container's menu mnemonics
      int k = TEMapAltKey(vk, lParam);
      if (!k && useAlt) {
        // A key the Alt map has no code for (punctuation, Backspace, Enter) goes as ESC and what
        // the key sends alone, as hosts read Meta: readline's M-., M-<, M-DEL.
        int plain = TEMapCharKey(vk, scan);
        if (!plain || !PutKey(27)) return 0;
        TraceLog(0x100, "CTecontrolCtrl::OnSysChar ESC and WCS=%d\n", plain);
        queue(plain == vk ? static_cast<int>(static_cast<uint32_t>(vk) | 0x80000000u) : plain);
        return 0;
      }
      if (!k) return 0;
      TraceLog(0x100, "CTecontrolCtrl::OnSysChar WCS=%d\n", k);
      queue(k);
      return 0;
    }
    default: return 0;
  }
}
