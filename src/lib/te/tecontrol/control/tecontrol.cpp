#include "te/tecontrol/control/tecontrol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/com/bstr.h"
#include "te/tecontrol/engine/engine.h"
#include "util/runtime.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {
CTecontrolCtrl *controlOf(TESession *s) { return s ? static_cast<CTecontrolCtrl *>(s->owner) : nullptr; }

int hookSendChar(TESession *s, int byte) {
  char b = static_cast<char>(byte);
  CTecontrolCtrl *c = controlOf(s);
  if (c) c->SendToHost(&b, 1);
  return 0;
}
int hookSendData(TESession *s, const char *bytes, int length) {
  CTecontrolCtrl *c = controlOf(s);
  if (c) c->SendToHost(bytes, length);
  return 0;
}
int hookChangeWindowSize(TESession *s, int cols, int rows) {
  CTecontrolCtrl *c = controlOf(s);
  if (c && c->m_pMainConn) c->m_pMainConn->ChangeWindowSize(cols, rows);
  return 0;
}
int hookFireCapture(TESession *s, int type, int on) {
  if (CTecontrolCtrl *c = controlOf(s)) c->FireECapture(on, type, "");
  return 1;
}
int hookFirePrint(TESession *s, int on) {
  if (CTecontrolCtrl *c = controlOf(s)) c->FireEPrint(on);
  return 1;
}
int hookFirePrintStop(TESession *s) {
  if (CTecontrolCtrl *c = controlOf(s)) c->FireEPrintStop();
  return 1;
}

// Batches of host data per WM_HAVEDATA: the handler posts itself again after this many reads,
// so painting and input go on under a flood.
constexpr int kReadsPerBatch = 16;
constexpr int kReadBuffer = 131072;
}  // namespace

CTecontrolCtrl::CTecontrolCtrl() = default;

CTecontrolCtrl::~CTecontrolCtrl() {
  // The window is gone by now (Release destroys it first); this covers a control deleted
  // without ever having had one.
  StopReadThread();
  m_pMainConn.reset();
  if (m_session) {
    TEDeleteSession(m_session);
    m_session = nullptr;
  }
}

void CTecontrolCtrl::fireText(DISPID id, const std::string &text) {
  Variant a[] = {Variant::fromText(text)};
  fireEvent(id, a);
}
void CTecontrolCtrl::FireECapture(BOOL on, LONG type, const std::string &file) {
  Variant a[] = {Variant::fromBool(on), Variant::fromLong(type), Variant::fromText(file)};
  fireEvent(3, a);
}
void CTecontrolCtrl::FireEPrint(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(6, a);
}
void CTecontrolCtrl::FireEKeyMacro(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(28, a);
}

// ---- window -------------------------------------------------------------------------------------

LRESULT CTecontrolCtrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: return OnCreate();
    case WM_DESTROY: OnDestroy(); return 0;
    case WM_HAVEDATA: OnHaveData(); return 0;
    case WM_PAINT: PaintScreen(); return 0;
    case WM_SIZE: {
      int w = LOWORD(static_cast<DWORD>(lParam)), h = HIWORD(static_cast<DWORD>(lParam));
      TraceLog(TRACE_WINDOW, "CTeControlBase::OnSize(type: %d, %d, %d)\n", static_cast<int>(wParam), w, h);
      if (m_session && wParam == SIZE_RESTORED) {
        sbShowLive(m_session);
        TEVideo &v = m_session->vid;
        v.clientWidth = w;
        v.clientHeight = h;
        if (m_session->VextendSize > 0)
          vidSetFontSize(m_session, m_session->VextendSize, m_session->VextendSize + m_session->VextendSize / 2);
        else
          vidSetFontSize(m_session, v.cellWidth, v.cellHeight);
        TEFitToWindow(m_session, static_cast<DWORD>((h & 0xFFFF) << 16 | (w & 0xFFFF)));
        vidPlaceCaret(m_session);
      }
      return 0;
    }
    case WM_ERASEBKGND: return 1;  // every pixel comes from the painting
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MOUSEMOVE: case WM_SETCURSOR: {
      bool handled = false;
      LRESULT r = m_selection.onMouseMessage(msg, wParam, lParam, handled);
      if (handled) return r;
      break;
    }
    case WM_KEYDOWN: {
      TraceLog(0x100, "CTecontrolCtrl::OnKeyDown nChar=%d Flags=%08X\n", static_cast<int>(wParam),
               static_cast<unsigned>((static_cast<uint32_t>(lParam) >> 16) << 16));
      int k = m_session ? TEMapVirtualKey(m_session, static_cast<int>(wParam)) : 0;
      if (!k) break;
      TraceLog(0x100, "CTecontrolCtrl::OnKeyDown WCS=%d\n", k);
      QueueKey(k);
      return 0;
    }
    case WM_CHAR: {
      int ch = static_cast<int>(wParam);
      TraceLog(0x100, "CTecontrolCtrl::OnChar nChar=0x%08x (%d) Flags=%08X\n", static_cast<unsigned>(ch), ch,
               static_cast<unsigned>((static_cast<uint32_t>(lParam) >> 16) << 16));
      int k = TEMapCharKey(ch, static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 0x1FF));
      if (!k) break;
      TraceLog(0x100, "CTecontrolCtrl::OnKeyDown WCS=%d\n", k);
      QueueKey(k == ch ? static_cast<int>(static_cast<uint32_t>(ch) | 0x80000000u) : k);
      return 0;
    }
    default: break;
  }
  return CTeControlBase::onMessage(msg, wParam, lParam);
}

int CTecontrolCtrl::OnCreate() {
  if (!m_session) m_session = TECreateSession(nullptr, nullptr, hwnd());
  if (!m_session) return -1;
  m_session->owner = this;
  m_session->hooks.sendChar = hookSendChar;
  m_session->hooks.sendData = hookSendData;
  m_session->hooks.changeWindowSize = hookChangeWindowSize;
  m_session->hooks.fireCapture = hookFireCapture;
  m_session->hooks.firePrint = hookFirePrint;
  m_session->hooks.firePrintStop = hookFirePrintStop;
  vidInit(m_session, hwnd());
  TEStartEmulation(m_session);
  RECT rc{};
  GetClientRect(hwnd(), &rc);
  m_session->vid.clientWidth = rc.right - rc.left;
  m_session->vid.clientHeight = rc.bottom - rc.top;
  TEFitToWindow(m_session, 0);  // the screen shows from now on
  CTeControlBase::OnCreate();
  m_pConnMgr = std::make_unique<CTConnectionManagerClient>();
  // Two serial clients made and dropped at once: the server loads its serial support early.
  for (int i = 0; i < 2; ++i) CTAsynchClient probe(m_pConnMgr.get(), OTASYNCH);
  storeValue(83, Variant::fromBool(m_pConnMgr->IsSSHServer()));
  return 0;
}

void CTecontrolCtrl::OnDestroy() {
  // The read thread uses the clients' events: it stops before any client goes.
  StopReadThread();
  m_pMainConn.reset();
  m_pConnMgr.reset();
  if (m_session) {
    TEDeleteSession(m_session);
    m_session = nullptr;
  }
}

void CTecontrolCtrl::PaintScreen() {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd(), &ps);
  if (m_session && dc) {
    vidHideCaret(m_session);
    m_session->vid.paintDC = dc;
    vidRedrawScreen(m_session);
    m_session->vid.paintDC = nullptr;
  }
  EndPaint(hwnd(), &ps);
  if (m_session) vidPlaceCaret(m_session);
}

// ---- read thread --------------------------------------------------------------------------------

void CTecontrolCtrl::StartReadThread() {
  StopReadThread();
  const plat::ipc::Event *ev = m_pMainConn ? m_pMainConn->GetReadEvent() : nullptr;
  if (!ev) return;
  m_readStop.reset();
  // The thread keeps its own handles of the events, so deleting a client never leaves it
  // waiting on a closed object; it ends when the stop event is set.
  plat::ipc::Event stop = m_readStop, data = *ev;
  HWND target = hwnd();
  m_readThread = std::thread([stop, data, target] {
    plat::ipc::Waitable items[] = {plat::ipc::Waitable::of(stop), plat::ipc::Waitable::of(data)};
    for (;;) {
      // No time-out: an idle connection costs nothing; the server signals every change.
      DWORD r = plat::ipc::waitAny(items, plat::ipc::kInfinite);
      if (r == plat::ipc::kWaitObject0 || r == plat::ipc::kWaitFailed) return;
      PostMessage(target, WM_HAVEDATA, 0, 0);
    }
  });
}

void CTecontrolCtrl::StopReadThread() {
  if (!m_readThread.joinable()) return;
  m_readStop.set();
  m_readThread.join();
}

// ---- host data road -----------------------------------------------------------------------------

void CTecontrolCtrl::OnHaveData() {
  TraceLog(0x800, "%s: Received WM_HAVEDATA\n", "CTecontrolCtrl::GotDataEx");
  ++m_dataRoadRuns;
  if (!m_pMainConn || m_binary) return;
  DrainKeys();
  if (!m_pMainConn) return;  // a failed write ended the connection
  if (m_readBuffer.empty()) m_readBuffer.resize(kReadBuffer + 1);
  for (int i = 0; i < kReadsPerBatch && m_pMainConn; ++i) {
    int got = 0;
    int r = m_pMainConn->Read(m_readBuffer.data(), kReadBuffer, &got);
    if (r == PUMP_DISCONNECTED) {
      TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- Disconnect\n");
      PerformDisconnect(false);
      return;
    }
    if (r == PUMP_CONNECTED) {
      TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- Connect\n");
      if (m_connectPending) {
        m_connectPending = 0;
        FireEConnect();
        if (!m_session) return;
        TraceLog(8, "CTecontrolCtrl::GotDataEx -- FireELoginStart\n");
        FireELoginStart();
        // No login script runs yet: the login phase ends at once.
        FireELoginStop();
      }
      continue;
    }
    if (r == PUMP_BINARY) {
      FireEBinaryMode();
      continue;
    }
    if (got <= 0) break;
    TraceLog(0x801, "CTecontrolCtrl::GotDataEx -- %d Bytes\n", got);
    ReceiveBatch(m_readBuffer.data(), got);
    if (i + 1 == kReadsPerBatch && hwnd()) {
      // More may wait: come back after the queue's other work.
      PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
      return;
    }
  }
  if (m_session) vidPlaceCaret(m_session);
  // Surplus notifications would only find an empty pump.
  MSG msg;
  while (hwnd() && PeekMessage(&msg, hwnd(), WM_HAVEDATA, WM_HAVEDATA, PM_REMOVE)) {
  }
}

void CTecontrolCtrl::ReceiveBatch(const BYTE *data, int count) {
  if (m_session) sbShowLive(m_session);
  static const char kQuery[] = "ttyname\x1b";
  for (int i = 0; i < count; ++i) {
    int b = data[i];
    switch (m_receiveEscState) {
      case 0:
        if (b == 0x1B)
          m_receiveEscState = 1;
        else
          ReceiveByte(b);
        break;
      case 1:
        if (b == '&') {
          m_receiveEscState = 2;
        } else if (b == 0x1B) {
          m_nameMatch = 0;
          m_receiveEscState = 5;
        } else {
          ReceiveByte(0x1B), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 2:
        if (b == 'o') {
          m_receiveEscState = 3;
        } else {
          ReceiveByte(0x1B), ReceiveByte('&'), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 3:
        if (b == 'F') {
          m_commandText.clear();
          m_receiveEscState = 4;
        } else {
          ReceiveByte(0x1B), ReceiveByte('&'), ReceiveByte('o'), ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      case 4:
        if (b == 0x0D) {
          m_receiveEscState = 0;
          FireECommand(m_commandText);
        } else if (m_commandText.size() < 4096) {  // a host that never sends CR cannot grow it without bound
          m_commandText += static_cast<char>(b);
        }
        break;
      case 5:
        if (b == static_cast<BYTE>(kQuery[m_nameMatch])) {
          if (++m_nameMatch == 8) {
            m_receiveEscState = 0;
            std::string answer = GetLocalAddressText() + "\n";
            SendBytes(answer.data(), static_cast<int>(answer.size()), false);
          }
        } else {
          ReceiveByte(0x1B), ReceiveByte(0x1B);
          for (int k = 0; k < m_nameMatch; ++k) ReceiveByte(kQuery[k]);
          ReceiveByte(b);
          m_receiveEscState = 0;
        }
        break;
      default: m_receiveEscState = 0; break;
    }
  }
}

void CTecontrolCtrl::ReceiveByte(int byte) {
  if (!m_session) return;
  if (byte == m_session->WRUChar && m_session->wruSet && !m_session->WRU.empty()) {
    SendBytes(m_session->WRU.data(), static_cast<int>(m_session->WRU.size()), false);
    return;
  }
  TEDisplayChar(m_session, byte);
}

std::string CTecontrolCtrl::GetLocalAddressText() {
  char name[129] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo *list = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &list) != 0) return {};
  std::string result;
  for (addrinfo *a = list; a && result.empty(); a = a->ai_next) {
    auto *in = reinterpret_cast<sockaddr_in *>(a->ai_addr);
    const auto *b = reinterpret_cast<const unsigned char *>(&in->sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    if (std::strcmp(text, "127.0.0.1") != 0) result = text;
  }
  freeaddrinfo(list);
  return result;
}

// ---- key road -----------------------------------------------------------------------------------

std::string CTecontrolCtrl::ExpandLineEnds(std::string_view in, bool addCR, bool addLF) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    if ((c == '\n' && addCR) || (c == '\r' && addLF))
      out += "\r\n";
    else
      out += c;
  }
  return out;
}

int CTecontrolCtrl::SendBytes(const char *bytes, int length, bool echo) {
  if (!bytes || length <= 0 || !m_session) return 0;
  std::string_view given(bytes, static_cast<size_t>(length));
  if (m_session->AddCR || m_session->AddLF) {
    std::string out = ExpandLineEnds(given, m_session->AddCR, m_session->AddLF);
    SendToHost(out.data(), static_cast<int>(out.size()));
  } else {
    SendToHost(bytes, length);
  }
  if ((m_session && m_session->DuplexMode == 1) || echo) {
    for (char c : given) {
      if (!m_session) break;
      TEDisplayChar(m_session, static_cast<unsigned char>(c));
    }
    if (m_session) vidPlaceCaret(m_session);
  }
  return 0;
}

int CTecontrolCtrl::SendToHost(const char *bytes, int length) {
  if (!m_pMainConn || !bytes || length <= 0) return -1;
  // A block longer than the pump's area would be refused whole; it goes in pieces instead.
  int piece = m_pMainConn->m_pDataPump ? std::max(1, m_pMainConn->m_pDataPump->MaxWrite()) : length;
  int r = 0;
  for (int off = 0; off < length && m_pMainConn; off += piece) {
    int n = std::min(piece, length - off);
    int written = 0;
    r = m_pMainConn->Write(reinterpret_cast<const BYTE *>(bytes + off), n, &written);
    if (r == -1) {
      PerformDisconnect(false);
      return -1;
    }
  }
  return r;
}

bool CTecontrolCtrl::QueueKey(int keyCode) {
  if (!m_session) return false;
  IntRing &q = m_session->vid.keyQueue;
  if (!q.buffer) IntRingInit(&q, 4096);
  // The ring keeps no count and would overwrite its oldest key; a full queue refuses instead.
  if (m_keyCount >= q.size) {
    MessageBeep(MB_OK);
    return false;
  }
  IntRingPut(keyCode, &q);
  ++m_keyCount;
  // Connected, the data road drains the queue: wake it now rather than on a polling tick.
  // Not connected, the keys go at once (the send path then only echoes).
  if (!m_pMainConn)
    DrainKeys();
  else if (hwnd() && m_keyCount == 1)
    PostMessage(hwnd(), WM_HAVEDATA, 0, 0);
  return true;
}

void CTecontrolCtrl::DrainKeys() {
  if (!m_session) return;
  while (m_keyCount > 0) {
    int entry = IntRingGet(&m_session->vid.keyQueue);
    --m_keyCount;
    // A typed character that maps to itself carries bit 31.
    int code = static_cast<int>(static_cast<uint32_t>(entry) & 0x7FFFFFFFu);
    if (code == 275 || code == 304 || code == 317 || code == 318) continue;  // pse, c-print, numlock, scrlock
    const char *seq = emKeyString(m_session, code);
    if (seq && *seq) {
      SendBytes(seq, static_cast<int>(std::strlen(seq)), false);
    } else if (code > 0 && code < 256) {
      char b = static_cast<char>(code);
      SendBytes(&b, 1, false);
    }
    if (!m_session) return;
  }
}

// ---- connect and disconnect ---------------------------------------------------------------------

std::string CTecontrolCtrl::DefaultTerminalName() const {
  int n = m_session ? m_session->emulationWanted : 0;
  std::string name = (n > 0 && n < 36 && TEEmulationNames[n]) ? TEEmulationNames[n] : "";
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string CTecontrolCtrl::TerminalTypeFor(const std::string &defaultName) const {
  std::string t = storedValue(61).asText();
  if (!t.empty()) return t;
  return defaultName == "scoansi" ? "ansi" : defaultName;
}

std::unique_ptr<CTConnectionClient> CTecontrolCtrl::MakeMainClient() {
  CTConnectionManagerClient *mgr = m_pConnMgr.get();
  std::string term = DefaultTerminalName();
  switch (m_connectionType) {
    case 0:
    case 4: {
      if (!m_netPort || m_node.empty()) return nullptr;
      auto c = std::make_unique<CTTelnetClient>(mgr, OTTELNET);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropInt(PROP_TELNET_SHOW_NEGOTIATION, storedValue(73).asLong());
      c->SetPropInt(PROP_TELNET_PASS_THROUGH, storedValue(71).asLong());
      c->SetPropInt(PROP_PROXY_TYPE, m_proxyType);
      c->SetPropString(PROP_PROXY_HOST, m_proxyHost);
      c->SetPropInt(PROP_PROXY_PORT, m_proxyPort);
      c->SetPropString(PROP_PROXY_USER, m_proxyUser);
      c->SetPropString(PROP_PROXY_PASSWORD, m_proxyPassword);
      c->SetPropInt(PROP_PROXY_1705, m_proxyGateway);
      c->SetPropInt(PROP_TELNET_TLS, m_connectionType == 4 ? 1 : 0);
      c->SetPropString(PROP_TELNET_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 1: {
      if (!m_netPort || m_node.empty() || m_userName.empty()) return nullptr;
      auto c = std::make_unique<CTRloginClient>(mgr, OTRLOGIN);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropString(PROP_RLOGIN_USER, m_userName);
      c->SetPropString(PROP_RLOGIN_TERMINAL, term);
      c->SetPropString(PROP_RLOGIN_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 3: {
      auto c = std::make_unique<CTTAPIClient>(mgr, OTTAPI);
      c->SetPropString(PROP_TAPI_MODEM, m_modem);
      c->SetPropString(PROP_TAPI_CONFIG, m_modemConfig);
      c->SetPropString(PROP_TAPI_NUMBER, m_node);
      c->SetPropInt(PROP_TAPI_ANSWER, m_waitForCall);
      return c;
    }
    case 5: {
      if (!m_netPort || m_node.empty() || m_userName.empty() || m_password.empty()) return nullptr;
      auto c = std::make_unique<CTSSHClient>(mgr, OTSSH);
      c->SetPropInt(PROP_PORT, m_netPort);
      c->SetPropString(PROP_HOST, m_node);
      c->SetPropString(PROP_SSH_USER, m_userName);
      c->SetPropString(PROP_SSH_PASSWORD, m_password);
      c->SetPropInt(PROP_SSH_1503, storedValue(81).asLong());
      c->SetPropInt(PROP_SSH_1504, storedValue(82).asLong());
      c->SetPropString(PROP_SSH_KEY, m_sshKey);
      c->SetPropInt(PROP_PROXY_TYPE, m_proxyType);
      c->SetPropString(PROP_PROXY_HOST, m_proxyHost);
      c->SetPropInt(PROP_PROXY_PORT, m_proxyPort);
      c->SetPropString(PROP_PROXY_USER, m_proxyUser);
      c->SetPropString(PROP_PROXY_PASSWORD, m_proxyPassword);
      c->SetPropInt(PROP_SSH_1506, m_majorSSHVersion);
      c->SetPropString(PROP_SSH_TERMINAL, TerminalTypeFor(term));
      return c;
    }
    case 2: return m_aux.MakeMainSerialClient();
    default: return nullptr;  // any other type builds no client
  }
}

int CTecontrolCtrl::Connect() {
  if (m_session) m_session->curPrinter = 0;
  m_receiveEscState = 0;
  // A connected control keeps its connection: attaching again would leave a second pump and
  // a second read thread behind.
  if (m_pMainConn) return -1;
  if (!m_pConnMgr) {
    m_lastError = -1;
    return -1;
  }
  storeValue(84, Variant::fromBool(false));
  m_binary = 0;
  TraceLog(0x800, "%s MAIN_CONN\n", "CTecontrolCtrl::Connect");
  std::unique_ptr<CTConnectionClient> c = MakeMainClient();
  if (!c) {
    m_lastError = -1;
    return -1;
  }
  if (m_session) c->ChangeWindowSize(m_session->cols, m_session->rows);
  c->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  c->SetPropInt(PROP_TRACE_ROUTE, TraceGetRoute());
  c->SetPropInt(PROP_TRACE_MASK, TraceGetMask());
  c->SetPropInt(PROP_TRACE_TIMESTAMPS, TraceGetTimestamps());
  c->SetPropString(PROP_TRACE_FILE, GetTraceFilename());
  int r = c->Attach();
  m_connectPending = 1;
  if (r != 0) {
    m_lastError = -1;
    return r;
  }
  m_pMainConn = std::move(c);
  m_lastError = 0;
  StartReadThread();
  return 0;
}

int CTecontrolCtrl::SendWide(const char16_t *codes, int count, bool echo) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    if (codes[i] > 0 && codes[i] < 256) bytes += static_cast<char>(codes[i]);
  SendBytes(bytes.data(), static_cast<int>(bytes.size()), echo);
  return static_cast<int>(bytes.size());
}

int CTecontrolCtrl::Disconnect() {
  TraceLog(3, "%s\n", "CTecontrolCtrl::Disconnect");
  return PerformDisconnect(true);
}

int CTecontrolCtrl::PerformDisconnect(bool runLogoff) {
  (void)runLogoff;  // no log-off script runs yet
  TraceLog(3, "%s\n", "CTecontrolCtrl::PerformDisconnect");
  if (m_pMainConn && !m_disconnecting) {
    m_receiveEscState = 0;
    m_nameMatch = 0;
    if (m_readThread.joinable()) {
      m_disconnecting = 1;
      FireELoginStart();
      FireELoginStop();
      StopReadThread();
      m_disconnecting = 0;
    }
    if (!m_pMainConn) {
      m_connectPending = 1;
      return 0;
    }
    m_lastError = m_pMainConn->GetLastError();
    m_pMainConn.reset();
    FireEDisconnect();
  }
  m_connectPending = 1;
  return 0;
}

// ---- dispatch -----------------------------------------------------------------------------------

HRESULT CTecontrolCtrl::invokeMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // The parts of the control answer their own members first.
  HRESULT hr = m_props.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_selection.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_printing.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_dialog.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_macro.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_script.invoke(m, flags, args, result);
  if (hr == DISP_E_MEMBERNOTFOUND) hr = m_aux.invoke(m, flags, args, result);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;
  auto text = [&](std::string &field, size_t limit) {
    if (!put) {
      result = Variant::fromText(field);
    } else {
      std::string v = args[0].asText();
      if (v.size() >= limit) return E_INVALIDARG;  // refused, the old value stays
      field = v;
    }
    return S_OK;
  };
  auto number = [&](int &field) {
    if (put)
      field = args[0].asLong();
    else
      result = Variant::fromLong(field);
    return S_OK;
  };
  if (m.kind == MemberKind::Property) {
    switch (m.id) {
      case 18: return text(m_userName, 4096);
      case 19: return text(m_password, 4096);
      case 22: return number(m_netPort);
      case 23: return text(m_node, 256);
      case 28:
        if (!put) result = Variant::fromBool(GetIsConnected());
        return S_OK;
      case 41: return number(m_connectionType);
      case 45:
        if (!put) result = Variant::fromLong(m_lastError);
        return S_OK;
      case 54: return text(m_modem, 256);
      case 55: return text(m_modemConfig, 256);
      case 88: return number(m_proxyType);
      case 89: return text(m_proxyHost, 256);
      case 90: return number(m_proxyPort);
      case 91: return text(m_proxyUser, 256);
      case 92: return text(m_proxyPassword, 256);
      case 94: return number(m_proxyGateway);
      case 96: return number(m_waitForCall);
      case 97: return number(m_majorSSHVersion);
      // Stored values that the next connect reads.
      case 84:  // UseBinary: 1 stops the data road until the next Connect
        if (put && storedValue(84).asBool()) m_binary = 1;
        return S_OK;
      case 50: case 51: case 52: case 61: case 71: case 73: case 81: case 82: case 83:
        return S_OK;
      default: break;
    }
  } else if (m.kind == MemberKind::Method) {
    switch (m.id) {
      case 166: result = Variant::fromLong(Connect()); return S_OK;
      case 167: result = Variant::fromLong(Disconnect()); return S_OK;
      case 190: {  // Xmit
        std::string t = args[0].asText();
        result = Variant::fromLong(t.empty() ? 0 : SendToHost(t.data(), static_cast<int>(t.size())));
        return S_OK;
      }
      default: break;
    }
  }
  return CTeControlBase::invokeMember(m, flags, args, result);
}
