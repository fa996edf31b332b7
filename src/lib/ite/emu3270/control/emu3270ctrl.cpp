/*
 * Runs a 3270 terminal session in a control window, joining a telnet connection, the emulation
 * engine and the host screen that draws it. A reader thread only posts a message when data waits;
 * OnHostData then reads blocks on the window's thread and gathers them in m_record, and
 * DeliverRecord hands the finished record to the engine. The engine calls back through Hooks, and
 * its replies leave by SendToHost, which adds the TN3270E header. Connect and SetCommLink attach a
 * connection and start the reader and the engine session, and PerformDisconnect undoes this. A
 * failed write or an event handler can drop m_pMainConn in mid-call, so code that goes on after
 * such a call tests it again.
 */
#include "ite/emu3270/control/emu3270ctrl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ite/emu3270/internal.h"
#include "ite/emu3270/keyboard.h"
#include "util/trace.h"
#include "zelcom/interfaces.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

// COM clients find the type library, the dispatch interface, the event interface and the class by
// these values, so a changed digit cuts off containers built against them. The four differ only in
// the first number.
const GUID LIBID_EMU3270Lib = {0x5B1E7A10, 0x3A27, 0x4C3E, {0x9E, 0x21, 0x32, 0x70, 0x00, 0x00, 0x00, 0x01}};
const IID DIID__DEmu3270 = {0x5B1E7A11, 0x3A27, 0x4C3E, {0x9E, 0x21, 0x32, 0x70, 0x00, 0x00, 0x00, 0x01}};
const IID DIID__DEmu3270Events = {0x5B1E7A12, 0x3A27, 0x4C3E, {0x9E, 0x21, 0x32, 0x70, 0x00, 0x00, 0x00, 0x01}};
const CLSID CLSID_Emu3270 = {0x5B1E7A13, 0x3A27, 0x4C3E, {0x9E, 0x21, 0x32, 0x70, 0x00, 0x00, 0x00, 0x01}};

namespace emu3270 {

namespace {
// The control posts this to itself in KeyboardUnlock, so waiting keys run from the message loop.
constexpr UINT WM_EMU3270_KEYS = WM_USER + 3;
constexpr int kReadBlock = 2047;
// One run of OnHostData takes at most 16 blocks of 2047 bytes, 32752 bytes, before the window's
// other messages get their turn.
constexpr int kBlocksPerRun = 16;
constexpr int kTraceLife = 0x40000;
}  // namespace

// What the engine asks of its control.
class CEmu3270Ctrl::Hooks : public Host3270Hooks {
 public:
  explicit Hooks(CEmu3270Ctrl &c) : c_(c) {}
  bool TraceOn(int category) override { return TraceGetRoute() != 0 && (TraceGetMask() & category) != 0; }
  // The line goes in as an argument of "%s", so a percent sign within it is not read as a
  // conversion.
  void Trace(int category, const std::string &line) override { TraceLog(category, "%s", line.c_str()); }
  bool SendToHost(const uint8_t *data, size_t len, bool eor) override { return c_.SendToHost(data, len, eor); }
  void KeyboardUnlock() override { c_.KeyboardUnlock(); }
  void KeyboardLock() override { c_.KeyboardLock(1); }
  void Beep() override { MessageBeep(0); }
  void StatusIndicator(int which, bool on) override {
    // Indicators 1 to 3 are passed on; other numbers are dropped, and the keyboard lock arrives
    // through KeyboardLock and KeyboardUnlock instead.
    if (which >= 1 && which <= 3) ite::ctlSetIndicator(c_.Screen(), which, on ? 1 : 0);
  }
  void SendAttention() override { ite::ctlSendAttention(c_.Screen()); }
  void ScreenSizeChanged(int, int) override {}

 private:
  CEmu3270Ctrl &c_;
};

CEmu3270Ctrl::CEmu3270Ctrl() : m_engine(std::make_unique<Host3270>()), m_hooks(std::make_unique<Hooks>(*this)) {
  if (m_rewrite) m_rewrite->kind = 1;
  // The engine keeps a plain pointer while m_hooks owns the object. It is set before
  // InitDataStream so that the engine has its callbacks from the first call on.
  m_engine->hooks = m_hooks.get();
  InitDataStream(*m_engine);
  InstallFonts();
}

CEmu3270Ctrl::~CEmu3270Ctrl() {
  // A control released without its window going first still stops its reader and connection.
  StopReader();
  m_pMainConn.reset();
  HllapiReleaseSlot();
}

void CEmu3270Ctrl::fireText(DISPID id, const std::string &text) {
  Variant a[] = {Variant::fromText(text)};
  fireEvent(id, a);
}
void CEmu3270Ctrl::FireECapture(BOOL on, LONG type, const std::string &file) {
  Variant a[] = {Variant::fromBool(on), Variant::fromLong(type), Variant::fromText(file)};
  fireEvent(3, a);
}
void CEmu3270Ctrl::FireEPrint(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(6, a);
}
void CEmu3270Ctrl::FireEKeyMacro(BOOL on) {
  Variant a[] = {Variant::fromBool(on)};
  fireEvent(28, a);
}

// ---- window life ---------------------------------------------------------------------------------

int CEmu3270Ctrl::OnCreate3270() {
  TraceLog(kTraceLife, "CEmu3270Ctrl::OnCreate()\n");
  m_pConnMgr.reset();
  // A result of -1 is handed back from WM_CREATE, which makes Windows give up creating the window.
  if (CIteControl::OnCreate() == -1) return -1;
  if (!hwnd()) return 0;
  Screen()->owner = static_cast<ite::CIteControl *>(this);
  ite::TN3270_InitWindow(Screen(), hwnd());
  Screen()->paintPacing = true;
  // This must come before the scaling below: it sets m_autoScale and sizes the engine for the
  // default model, and SetAutoScale reads both.
  InitSession();
  // The font follows the window: the screen's columns fill its width.
  ite::TN3270_SetAutoScale(Screen(), 0, m_autoScale, m_engine->cols);
  m_engine->screen = Screen();
  Screen()->autoWrap = 1;
  ite::TN3270_EnableCaret(Screen(), 1);
  RefreshIfNeeded(*m_engine);
  // Connect and SetCommLink can open no connection before this point, as both need the manager.
  m_pConnMgr = std::make_unique<CTConnectionManagerClient>();
  m_commLink.clear();
  return 0;
}

void CEmu3270Ctrl::OnDestroy3270() {
  TraceLog(kTraceLife, "CEmu3270Ctrl::OnDestroy()\n");
  WinHLLAPI_UnRegister(hwnd());
  CIteControl::OnDestroy();
  // The engine loses its screen before the window part of that screen is taken down, so it has
  // nothing left to draw on.
  m_engine->screen = nullptr;
  ite::TN3270_DestroyWindow(Screen());
  StopReader();
  m_pMainConn.reset();
  m_replay = false;
  // The manager goes last, after the connection that was made from it.
  m_pConnMgr.reset();
}

void CEmu3270Ctrl::InitSession() {
  SetStatusMessage("");
  m_node.clear();
  m_port = 23;
  m_autoScale = 1;
  m_notAnEmulator = 0;
  m_hold = false;
  m_wrapLines = 1;
  m_model = 1;
  m_extended = m_showAttributes = m_hllapi = 0;
  Host3270 &h = *m_engine;
  h.model = 1;
  h.tn3270e = false;
  // The next record sent in TN3270E mode has to begin with a header.
  m_headerDue = true;
  h.started = false;
  h.outboundWrite = 0;
  h.eorPending = false;
  // The size follows from h.model, so the model is set first.
  SetModelScreenSize(h);
  ite::HostScreen *s = Screen();
  for (int i = 0; i < 13; ++i) s->palette[i] = h.foregroundPalette[i];
  s->palette[13] = RGB(0, 0, 0);
  // Marks the colours as chosen, which makes OnSysColorChange3270 leave them alone.
  s->customColours = 1;
  h.keyTree.clear();
}

// ---- status line --------------------------------------------------------------------------------

void CEmu3270Ctrl::SetStatusMessage(const char *text) {
  // A text longer than the field is cut and still ends with a zero byte.
  std::snprintf(Screen()->statusMessage, sizeof Screen()->statusMessage, "%s", text);
  RedrawStatusLine();
}

void CEmu3270Ctrl::RedrawStatusLine() {
  ite::HostScreen *s = Screen();
  // The text is already stored when this returns early, so the next WM_PAINT that draws the status
  // line shows it.
  if (!s->window || s->frozen) return;
  ite::TN3270_DrawStatusLine(s, nullptr);
}

void CEmu3270Ctrl::UpdatePadlock() {
  // The padlock shows what the connection reports, not what was asked for.
  int running = 0;
  if (m_pMainConn) m_pMainConn->GetPropInt(PROP_TELNET_TLS_RUNNING, &running);
  // TLS can be running although m_securityMode is 0, for instance on a connection taken over by
  // SetCommLink; the padlock then shows kSecurityTls.
  const int mode = running ? (m_securityMode ? m_securityMode : kSecurityTls) : 0;
  // OnHostData calls this for each finished record, so the line is redrawn only when the mode
  // changed.
  if (Screen()->securityMode != mode) {
    Screen()->securityMode = mode;
    RedrawStatusLine();
  }
}

void CEmu3270Ctrl::SystemOn() {
  SetStatusMessage("X SYSTEM");
  FireESystemOn();
}
// There is one status text for all messages: clearing it also removes an "X WAIT" that TerminalOn
// wrote.
void CEmu3270Ctrl::SystemOff() {
  SetStatusMessage("");
  FireESystemOff();
}
void CEmu3270Ctrl::TerminalOn() {
  SetStatusMessage("X WAIT");
  FireETerminalOn();
}
void CEmu3270Ctrl::TerminalOff() {
  SetStatusMessage("");
  FireETerminalOff();
}

void CEmu3270Ctrl::KeyboardUnlock() {
  // The engine unlocks inside a host record: the keys that waited in the control's queue go
  // to the engine afterwards, not from within the record.
  m_keyboardLocked = 0;
  FireEKeyboardUnlock();
  // Releases the wait that method 283 sets up with the same value, 96.
  SignalWait(96);
  // Only a request: the host may lock the keyboard again before the message arrives, so its
  // handler tests the lock once more.
  if (hwnd()) PostMessage(hwnd(), WM_EMU3270_KEYS, 0, 0);
}

// ---- connect ----------------------------------------------------------------------------------------

std::string CEmu3270Ctrl::GetTerminalTypeText() const { return GetTerminalTypeString(m_model, m_extended != 0); }

void CEmu3270Ctrl::StartEngineSession() {
  Host3270 &h = *m_engine;
  // Model and size are applied only to a session that has not started; a started one keeps its
  // screen. SetCommLink clears the flag first to force this step.
  if (!h.started) {
    // A model outside 1 to 4 falls back to 1, and the control's own field is corrected along with
    // the engine's.
    if (m_model < 1 || m_model > 4) m_model = 1;
    h.model = m_model;
    SetModelScreenSize(h);
  }
  StartSession(h);
}

int CEmu3270Ctrl::Connect() {
  // A locally driven screen never connects. The caller gets the disconnect event as well as -1.
  if (m_notAnEmulator) {
    FireEDisconnect();
    return -1;
  }
  // A connected control keeps its connection: attaching again would leave a second pump and a
  // second reader behind.
  if (m_pMainConn && m_reader.joinable()) return -1;
  ResetSession(*m_engine);
  m_headerDue = true;
  // A connection that stands without a running reader is kept and attached again; otherwise a new
  // telnet client is made, which needs the manager and a positive port.
  if (!m_pMainConn) {
    if (!m_pConnMgr || m_port <= 0) return -1;
    auto c = std::make_unique<CTTelnetClient>(m_pConnMgr.get(), OTTELNET);
    if (!c->m_pConnection) return -1;
    c->SetPropInt(PROP_PORT, m_port);
    m_pMainConn = std::move(c);
  }
  CTConnectionClient *c = m_pMainConn.get();
  if (!m_node.empty()) c->SetPropString(PROP_HOST, m_node);
  c->SetPropInt(PROP_TELNET_SHOW_NEGOTIATION, storedValue(73).asBool() ? 1 : 0);
  c->SetPropInt(PROP_TELNET_PASS_THROUGH, storedValue(71).asBool() ? 1 : 0);
  c->SetPropInt(PROP_PROXY_TYPE, 0);
  c->SetPropInt(PROP_TELNET_3270, 1);
  // A stored value that is not a string counts as an empty device name.
  const Variant &tt = storedValue(61);
  c->SetPropString(PROP_TELNET_DEVICE, tt.type() == VT_BSTR ? tt.asText() : std::string());
  // luName points into the buffer of m_lu, so the two are reset together. The empty m_lu also
  // makes OnHostData ask for the device name again.
  m_lu.clear();
  Screen()->luName = nullptr;
  c->SetPropString(PROP_TELNET_TERMINAL, GetTerminalTypeText());
  c->SetPropInt(PROP_TELNET_TLS, m_securityMode == kSecurityStartTls ? 2 : m_securityMode == kSecurityTls ? 3 : 0);
  if (auto *t = dynamic_cast<CTTelnetClient *>(c)) t->SetRecordMode();
  // Window handles carry 32 significant bits on Windows, so the int property loses nothing.
  c->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  const int r = c->Attach();
  c->SetPropInt(PROP_TRACE_ROUTE, TraceGetRoute());
  c->SetPropInt(PROP_TRACE_MASK, TraceGetMask());
  c->SetPropString(PROP_TRACE_FILE, TraceGetFile() ? TraceGetFile() : "");
  Screen()->securityMode = 0;
  SetStatusMessage("CONNECTING");
  // Lets OnHostData fire the connect event for the first -2 it reads and for that one only.
  m_connectPending = true;
  if (r != 0) {
    m_lastError = -1;
    m_pMainConn.reset();
    return r;
  }
  m_lastError = 0;
  // The reader merely posts messages, so starting it ahead of the engine session passes no data to
  // the engine by itself.
  StartReader();
  StartEngineSession();
  return 0;
}

void CEmu3270Ctrl::SetCommLink(const std::string &handle) {
  // The first handle wins: another one is ignored while a connection stands or until m_commLink is
  // emptied, as PerformDisconnect does.
  if (!m_pMainConn && m_commLink.empty()) m_commLink = handle;
  ResetSession(*m_engine);
  m_headerDue = true;
  if (m_commLink.empty() || !m_pConnMgr) return;
  if (!m_pMainConn) m_pMainConn = m_pConnMgr->ConnectionFromHandle(m_commLink);
  if (!m_pMainConn) return;
  if (auto *t = dynamic_cast<CTTelnetClient *>(m_pMainConn.get())) t->SetRecordMode();
  m_pMainConn->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  // The user's device name (TerminalType) stays as it was set: only the telnet terminal type
  // follows the model.
  static const char *kPlain[] = {"UNKNOWN", "IBM-3278-2", "IBM-3278-3", "IBM-3278-4", "IBM-3278-5"};
  // The index is the model itself, so model 2 announces IBM-3278-3; a model outside 0 to 4
  // announces UNKNOWN. Unlike in Connect, m_extended plays no part here.
  m_pMainConn->SetPropString(PROP_TELNET_TERMINAL, kPlain[(m_model >= 0 && m_model <= 4) ? m_model : 0]);
  const int r = m_pMainConn->Attach();
  m_connectPending = true;
  if (r != 0) {
    m_lastError = -1;
    m_pMainConn.reset();
    return;
  }
  m_lastError = 0;
  // Makes StartEngineSession take over the model and compute the screen size again.
  m_engine->started = false;
  StartEngineSession();
  StartReader();
}

// ---- reader thread ----------------------------------------------------------------------------------

void CEmu3270Ctrl::StartReader() {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier reader is
  // joined first.
  StopReader();
  const plat::ipc::Event *ev = m_pMainConn ? m_pMainConn->GetReadEvent() : nullptr;
  if (!ev || !hwnd()) return;
  // StopReader sets this event; a signal left over from it would end the new thread at its first
  // wait.
  m_readerStop.reset();
  // The thread keeps its own handles of both events; it ends when the stop event is set and
  // is joined, never cut down in the middle of its wait.
  plat::ipc::Event stop = m_readerStop, data = *ev;
  // The handle is copied so that the thread reads no member of the control.
  HWND target = hwnd();
  m_reader = std::thread([stop, data, target] {
    plat::ipc::Waitable items[] = {plat::ipc::Waitable::of(stop), plat::ipc::Waitable::of(data)};
    // What the connection noted before this thread waited (a host that failed the session while
    // it was being attached) has no wake of its own left: the pump is read once at the start.
    PostMessage(target, WM_EMU3270_HOSTDATA, 0, 0);
    for (;;) {
      const DWORD r = plat::ipc::waitAny(items, plat::ipc::kInfinite);
      // Index 0 is the stop event and index 1 the data event. Everything but the data event, a
      // failed wait included, ends the thread.
      if (r != plat::ipc::kWaitObject0 + 1) return;
      PostMessage(target, WM_EMU3270_HOSTDATA, 0, 0);
    }
  });
}

// May be called repeatedly, as a joined thread is no longer joinable. It must not run on the
// reader thread itself, which would then wait for its own end.
void CEmu3270Ctrl::StopReader() {
  if (!m_reader.joinable()) return;
  // The thread waits without a time limit, so join would never return if the event were not set
  // first.
  m_readerStop.set();
  m_reader.join();
}

int CEmu3270Ctrl::PerformDisconnect() {
  // The calls below may lead back here, and the flag keeps the teardown from running twice.
  // Without a connection only m_connectPending is set, and the answer is still 0.
  if (m_pMainConn && !m_disconnecting) {
    m_disconnecting = true;
    StopReader();
    // The error belongs to the connection, so it is fetched before the connection is released.
    m_lastError = m_pMainConn->GetLastError();
    m_pMainConn.reset();
    m_commLink.clear();
    m_engine->windowReady = false;
    m_engine->started = false;
    Screen()->securityMode = 0;
    SetStatusMessage("DISCONNECTED");
    SignalWait(2);
    // Lowered before the event fires, so a handler that connects anew can also disconnect again.
    m_disconnecting = false;
    FireEDisconnect();
  }
  m_connectPending = true;
  return 0;
}

// ---- host data ------------------------------------------------------------------------------------

void CEmu3270Ctrl::DeliverRecord() {
  Host3270 &h = *m_engine;
  // This is the end of a record that grew too long. Nothing of it reaches the engine, and the next
  // record is collected normally.
  if (m_discarding) {
    m_discarding = false;
    m_record.clear();
    return;
  }
  // Asked for each record, because the telnet negotiation decides the mode while the session runs.
  // Without a connection both stay 0 and the record counts as plain 3270 data.
  int tn3270e = 0, functions = 0;
  if (m_pMainConn) {
    m_pMainConn->GetPropInt(PROP_TELNET_TN3270E, &tn3270e);
    m_pMainConn->GetPropInt(PROP_TELNET_FUNCTIONS, &functions);
  }
  if (tn3270e) {
    h.tn3270e = true;
    const Tn3270eOutcome o = DeliverTn3270eRecord(h, m_record.data(), m_record.size(), functions);
    if (o.respond) WriteResponse(o);
  } else {
    h.tn3270e = false;
    DataFromNetwork(h, m_record.data(), m_record.size(), true);
  }
  // The engine was reading from this memory until now, so it is emptied only after the call.
  m_record.clear();
  if (h.transferActive) OnTransferRecord();
}

void CEmu3270Ctrl::WriteResponse(const Tn3270eOutcome &o) {
  const std::vector<uint8_t> r = BuildTn3270eResponse(o);
  TraceLog(kTraceWire, "%s: RESPONSE %s to sequence %u\n", "CEmu3270Ctrl::WriteResponse",
           o.positive ? "positive" : "negative", unsigned(o.header.sequence));
  // In a replay the response is traced but not written, as there is no host to take it.
  if (m_replay || !m_pMainConn) return;
  int written = 0;
  // Written straight to the connection: SendToHost could put a data header in front and would
  // change m_headerDue.
  if (m_pMainConn->Write(r.data(), static_cast<int>(r.size()), &written, 1, 0) == -1) PerformDisconnect();
}

// Read answers 0 with no bytes when nothing waits, -1 on failure, -2 for a notice such as the
// finished connect, and -4 when the block ends a record. Other results are parts of a record still
// to be completed.
void CEmu3270Ctrl::OnHostData() {
  // While m_hold is set the data stays unread in the connection.
  if (!m_pMainConn || m_hold) return;
  // The device name may not be known at first, so it is asked for in each run until it is not
  // empty.
  if (m_lu.empty()) {
    m_lu = m_pMainConn->GetPropString(PROP_TELNET_DEVICE);
    if (!m_lu.empty()) {
      Screen()->luName = m_lu.c_str();
      RedrawStatusLine();
    }
  }
  int total = 0;
  bool processed = false;
  for (int block = 0; block < kBlocksPerRun && m_pMainConn; ++block) {
    int got = 0;
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), 0);
    const int r = m_pMainConn->Read(m_readBuffer.data(), kReadBlock, &got);
    if (r == 0 && got <= 0) break;
    if (r == -1) {
      PerformDisconnect();
      break;
    }
    if (r == -2) {
      if (m_connectPending) {
        m_connectPending = false;
        SignalWait(1);
        FireEConnect();
        // The handler of the connect event may have disconnected; the lines below need the
        // connection.
        if (!m_pMainConn) return;
        // SendToHost refuses everything until this is set, so it comes before the waiting output
        // is sent.
        m_sendEnabled = true;
        UpdatePadlock();
        // What the engine put in its outbound buffer before the connection was ready goes out now,
        // with its own end-of-record flag.
        if (m_engine->outboundWrite > 0)
          SendToHost(m_engine->outbound, size_t(m_engine->outboundWrite), m_engine->eorPending);
        ite::TN3270_EnableCaret(Screen(), 1);
      }
      // The notices behind it (binary mode, the close of a host that ended the session at
      // once) may have come with the same wake of the reader: they are read in this run.
      continue;
    }
    processed = true;
    const bool ended = r == -4;
    m_lastReadEndedRecord = ended;
    // Capturing comes before the length check, so the blocks of a record that is dropped are
    // captured too.
    CaptureHostData(m_readBuffer.data(), got > 0 ? size_t(got) : 0, ended);
    if (got > 0) {
      if (m_record.size() + size_t(got) > kRecordCap) {
        if (!m_discarding)
          TraceLog(kTraceDataStream, "%s: host record longer than %d bytes dropped\n", "CEmu3270Ctrl::OnHostData",
                   int(kRecordCap));
        // From here on the blocks of this record are skipped, since the branch below appends only
        // while the flag is down. DeliverRecord lowers it at the record's end.
        m_discarding = true;
        m_record.clear();
      } else if (!m_discarding) {
        m_record.insert(m_record.end(), m_readBuffer.begin(), m_readBuffer.begin() + got);
      }
      total += got;
    }
    if (ended) {
      UpdatePadlock();
      // The engine's changes are bracketed and then drawn once, so the screen stands complete
      // before the macro and the waits below hear of the record.
      BeginScreenUpdate(*m_engine);
      DeliverRecord();
      EndScreenUpdate(*m_engine);
      // A reply written while the record was handled may have failed and closed the connection.
      if (!m_pMainConn && !m_replay) break;
      RefreshIfNeeded(*m_engine);
      MacroHostRecordEnded();
      HostOutputComplete();
      if (m_waitFor == 4 && WaitConditionHolds(4)) SignalWait(4);
      SignalWait(8);
    } else {
      HostOutputPending();
    }
    CheckAttributeWait();
    // The total runs over all blocks of this run, not just the latest one.
    if (total > 0) RunScreenProcess(total);
  }
  // One undo picture is kept for the whole run, however many records it brought.
  if (processed) SaveUndoState();
  if (m_pMainConn && hwnd()) {
    // More may wait: the next run reads it after the queue's other work.
    int avail = m_pMainConn->BytesAvailable();
    if (avail > 0) PostMessage(hwnd(), WM_EMU3270_HOSTDATA, 0, 0);
  }
  if (!processed) return;
  const Host3270 &h = *m_engine;
  // Row and column count from 0: on 80 columns address 85 is row 1, column 5.
  PublishCaret(h.cursorAddress / h.cols, h.cursorAddress % h.cols);
  // Keys typed while the keyboard was locked are handled once the run has left it unlocked.
  if (!IsKeyboardLocked() && PendingKeyCount() > 0) ProcessKeyQueue();
  RescanUrls();
}

// ---- sending ----------------------------------------------------------------------------------------

std::string CEmu3270Ctrl::MaskedDump(const uint8_t *data, size_t len) const {
  // Inbound records carry typed text: what went into a non-display field (a password) shows
  // as asterisks. An SBA order names the field each run of data belongs to.
  const Host3270 &h = *m_engine;
  std::string out;
  // Room for two hex digits, the blank and the closing zero byte.
  char hex[4];
  bool hidden = false;
  for (size_t i = 0; i < len; ++i) {
    uint8_t b = data[i];
    // An order byte without two address bytes behind it is treated like any other byte.
    if (b == 0x11 && i + 2 < len) {
      // The remainder keeps an address beyond the current screen inside the planes; h.size must
      // not be 0.
      const int a = DecodeBufferAddress(data[i + 1], data[i + 2]) % h.size;
      const int fa = FindFieldAttribute(h, a);
      // Where no field is found the data is shown.
      hidden = fa >= 0 && (h.ps[fa] & kFaDisplayMask) == kFaNonDisplay;
      for (int k = 0; k < 3; ++k) {
        std::snprintf(hex, sizeof hex, "%02X ", data[i + size_t(k)]);
        out += hex;
      }
      // Together with the loop's own step this passes the order and both address bytes.
      i += 2;
      continue;
    }
    if (hidden) {
      out += "** ";
      continue;
    }
    std::snprintf(hex, sizeof hex, "%02X ", b);
    out += hex;
  }
  return out;
}

// Returns false when nothing may be sent yet or the write failed; after a failed write the
// connection is already gone.
bool CEmu3270Ctrl::SendToHost(const uint8_t *data, size_t len, bool endOfRecord) {
  Host3270 &h = *m_engine;
  if (!h.started || (!m_pMainConn && !m_replay) || !m_sendEnabled) return false;
  std::vector<uint8_t> out;
  out.reserve(len + tn3270e::kHeaderSize);
  // In TN3270E every record starts with one header, also a record written in two parts.
  if (h.tn3270e && m_headerDue) {
    // A record sent as 1900 and then 100 bytes gets its header before the 1900 only: the flag
    // stays down until a call with endOfRecord raises it.
    m_headerDue = false;
    const uint8_t type = h.sscpLu ? tn3270e::kSscpLuData : tn3270e::kData3270;
    // A TN3270E header is five bytes: data type, request flag, response flag and a two-byte
    // sequence number. All but the type are 0 here.
    out.insert(out.end(), {type, 0, 0, 0, 0});
  }
  out.insert(out.end(), data, data + len);
  if (endOfRecord) m_headerDue = true;
  const bool traced = TraceGetRoute() != 0 && (TraceGetMask() & kTraceWire);
  if (m_replay) {
    if (traced) TraceLog(kTraceWire, "DataToNetwork: %s\n", MaskedDump(out.data(), out.size()).c_str());
    // A replay counts the data as sent and empties the engine's buffer.
    h.outboundWrite = 0;
    return true;
  }
  if (traced) TraceLog(kTraceWire, "%s: %s\n", "CEmu3270Ctrl::SendToHost", MaskedDump(out.data(), out.size()).c_str());
  // Taken before the write, so the history holds the screen as the user sent it, ahead of the
  // host's answer.
  if (endOfRecord) SaveScreenToHistory();
  int written = 0;
  const int r = m_pMainConn->Write(out.data(), static_cast<int>(out.size()), &written, endOfRecord ? 1 : 0, 0);
  if (r == -1) {
    PerformDisconnect();
    return false;
  }
  return true;
}

// Passes the bytes on as they are: no header is added, and neither the engine's state nor
// m_sendEnabled is tested.
void CEmu3270Ctrl::SendToConnection(const uint8_t *data, int len, int eor) {
  if (!m_pMainConn) return;
  int written = 0;
  if (m_pMainConn->Write(data, len, &written, eor, 0) == -1) PerformDisconnect();
}

// ---- keys ---------------------------------------------------------------------------------------------

void CEmu3270Ctrl::SendKeyCode(int key) {
  // A PC keyboard's function keys are the 3278's PF keys (Shift adds 12), Escape is Clear and
  // Shift+Tab is Back Tab.
  if (key >= 256 && key <= 267) key = 1120 + (key - 256);
  else if (key >= 329 && key <= 340) key = 1132 + (key - 329);
  else if (key == 27) key = 1148;
  else if (key == 305) key = 1147;
  // The key is an engine code by now: 256 became 1120 and 340 became 1143, while codes outside the
  // mapped ones pass unchanged.
  Host3270 &h = *m_engine;
  const int before = h.cursorAddress;
  if (m_pMainConn || m_replay) {
    if (key == 1157) {
      // System request: with SYSREQ agreed the connection's interrupt signal carries it.
      int functions = 0;
      if (m_pMainConn) m_pMainConn->GetPropInt(PROP_TELNET_FUNCTIONS, &functions);
      // This key is not queued in the engine; where SYSREQ was not agreed, or in a replay, it
      // sends nothing.
      if (m_pMainConn && (functions & (1 << tn3270e::kFnSysreq))) m_pMainConn->SendIP();
    } else {
      QueueOrProcessKey(h, key);
    }
    RefreshIfNeeded(h);
  }
  CheckAttributeWait();
  PublishCaret(h.cursorAddress / h.cols, h.cursorAddress % h.cols);
  // The wait for a cursor move ends only if the key really changed the address.
  if (m_waitFor == 16 && h.cursorAddress != before && WaitConditionHolds(16)) SignalWait(16);
}

// Either pointer may be null. An address outside the screen answers false and leaves both targets
// untouched.
bool CEmu3270Ctrl::PresentationByte(int address, uint8_t *byte, uint8_t *mark) {
  const Host3270 &h = *m_engine;
  if (address < 0 || address >= h.size) return false;
  if (byte) *byte = h.ps[address];
  if (mark) *mark = h.marks[address];
  return true;
}

// Tells whether typing at the cursor goes into a field that does not show its content; a screen
// without fields answers false.
bool CEmu3270Ctrl::IsNonDisplayInput() {
  const Host3270 &h = *m_engine;
  const int fa = FindFieldAttribute(h, h.cursorAddress);
  return fa >= 0 && (h.ps[fa] & kFaDisplayMask) == kFaNonDisplay;
}

// ---- screen operations ------------------------------------------------------------------------------

void CEmu3270Ctrl::RequestScreenSize(int rows, int columns) {
  if (!Screen()) return;
  if (m_notAnEmulator) {
    // The screen is driven locally: the size holds at once.
    SetScreenSize(rows > 0 ? rows : m_engine->rows, columns > 0 ? columns : m_engine->cols);
    return;
  }
  // 0 stands for no size chosen by the user; NumLines and NumColumns then report the engine's.
  m_userRows = rows > 0 ? rows : 0;
  m_userCols = columns > 0 ? columns : 0;
  m_engine->userRows = m_userRows;
  m_engine->userCols = m_userCols;
  SetModelScreenSize(*m_engine);
}


void CEmu3270Ctrl::SetCaretStyle(int style, int second) { ite::TN3270_SetCaretStyle(Screen(), style, second); }

void CEmu3270Ctrl::GetCellSize(int *width, int *height) {
  if (width) *width = Screen()->cellWidth;
  if (height) *height = Screen()->cellHeight;
}

void CEmu3270Ctrl::OnMouseUpCell(UINT, int x, int y) {
  // A click on a function-key label presses that key; on an address it opens the address.
  if (const int vk = UrlKeyOnRelease(x, y)) {
    // The press moved the cursor to the label: the key acts where the cursor stood before it.
    Host3270 &h = *m_engine;
    // Row 2, column 5 on 80 columns gives 165.
    const int before = m_caretRowBefore * h.cols + m_caretColBefore;
    // The screen may have changed its size between press and release, so the remembered cell can
    // lie outside it.
    if (before >= 0 && before < h.rows * h.cols) {
      h.cursorAddress = before;
      RefreshIfNeeded(h);
    }
    OnKeyDown(static_cast<UINT>(vk), 1, 0);
  }
  ite::TN3270_EndSelection(Screen(), x, y);
}
void CEmu3270Ctrl::RecordMouseClick(int button, int x, int y) {
  ite::HostScreen *scr = Screen();
  Host3270 &h = *m_engine;
  int col = x, top = y;
  // With button -1 the coordinates are cells already; otherwise they are pixels to convert.
  if (button != -1) {
    col = ite::TN3270_XToCol(scr, x);
    // Display rows count from the bottom: of 24 rows, display row 23 becomes row 0 at the top.
    top = scr->screenRows - 1 - ite::TN3270_YToRow(scr, y);
  }
  // A click outside the cells is neither recorded nor moves the cursor.
  if (top < 0 || top >= h.rows || col < 0 || col >= h.cols) return;
  MacroRecordClick(col, top);
  // Only the cursor moves here: the press that follows (OnMouseDownCell) remembers where the
  // caret stood and lowers the hide count, once per click.
  h.cursorAddress = top * h.cols + col;
  RefreshIfNeeded(h);
}

void CEmu3270Ctrl::OnTimer530() { ite::TN3270_UpdateCaret(Screen()); }
void CEmu3270Ctrl::OnKeepAliveTimer() {
  if (m_pMainConn) m_pMainConn->SendNOP();
}
void CEmu3270Ctrl::PaintScreenInto(HDC dc) { ite::TN3270_OnPaint(Screen(), dc, nullptr); }

// When several entries hold the same colour the lowest index is returned, and -1 when none does.
int CEmu3270Ctrl::FindPaletteColour(COLORREF c) const {
  for (int i = 0; i < 19; ++i)
    if (const_cast<CEmu3270Ctrl *>(this)->Screen()->palette[i] == c) return i;
  return -1;
}

// ---- dispatch -----------------------------------------------------------------------------------------

HRESULT CEmu3270Ctrl::invokeHostMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // A missing argument reads as an empty Variant, so a short argument list never indexes past the
  // span.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  Host3270 &h = *m_engine;
  if (m.kind == MemberKind::Property) {
    // Serves both directions by the member's declared type. A boolean is stored as 1 or 0, and
    // passing false for the second parameter leaves the control's modified mark alone.
    auto intField = [&](int &field, bool modified = true) {
      if (put) {
        field = m.type == VT_BOOL ? (arg(0).asBool() ? 1 : 0) : arg(0).asLong();
        if (modified) setModified();
      } else {
        result = m.type == VT_BOOL ? Variant::fromBool(field != 0) : Variant::fromLong(field);
      }
      return S_OK;
    };
    switch (m.id) {
      case 4:  // DestructiveBackspace: a change notification
        // The value is already in the property store; only the engine's copy has to follow.
        h.backspaceErases = storedValue(4).asBool();
        return S_OK;
      case 16:  // Emulation: 22 + the model both ways (23 is model 2)
        if (!put) {
          result = Variant::fromLong(22 + h.model);
          return S_OK;
        }
        if (arg(0).asLong() <= 22) ThrowInvalidPropertyValue();
        // 23 to 26 select models 1 to 4, so 24 gives model 2. A higher value, or a put while
        // connected, is ignored without an error, whereas 22 and below throw.
        if (!m_pMainConn && arg(0).asLong() <= 26) {
          m_model = arg(0).asLong() - 22;
          h.model = m_model;
          SetModelScreenSize(h);
          setModified();
        }
        return S_OK;
      case 21:  // CommLink
        if (put) {
          SetCommLink(arg(0).asText());
          setModified();
        } else {
          result = Variant::fromText(m_pMainConn ? m_pMainConn->GetPortableHandle() : std::string());
        }
        return S_OK;
      case 22:  // NetPort
        if (put) {
          if (arg(0).asLong() > 0) m_port = arg(0).asLong();
          setModified();
        } else {
          result = Variant::fromLong(m_port);
        }
        return S_OK;
      case 23:  // Node
        if (put) {
          const std::string t = arg(0).asText();
          // A name of 256 characters or more is ignored and the old one stays.
          if (t.size() >= 256) return S_OK;
          m_node = t;
          setModified();
        } else {
          result = Variant::fromText(m_node);
        }
        return S_OK;
      case 28:  // IsConnected
        if (!put) result = Variant::fromBool(m_pMainConn != nullptr);
        return S_OK;
      case 30:  // NumColumns
        if (put) return DISP_E_MEMBERNOTFOUND;
        result = Variant::fromLong(m_userCols ? m_userCols : h.cols);
        return S_OK;
      case 31:  // NumLines
        if (put) return DISP_E_MEMBERNOTFOUND;
        result = Variant::fromLong(m_userRows ? m_userRows : h.rows);
        return S_OK;
      case 41:  // ConnectionType
        if (put) {
          const int v = arg(0).asLong();
          if (v != kSecurityNone && v != kSecurityStartTls && v != kSecurityTls) ThrowInvalidPropertyValue();
          // The connection is told of the mode only in Connect, so a change counts from the next
          // one.
          m_securityMode = v;
        } else {
          result = Variant::fromLong(m_securityMode);
        }
        return S_OK;
      case 45: return intField(m_lastError);
      case 47: return intField(m_wrapLines);
      case 74: {
        const int before = m_showAttributes;
        intField(m_showAttributes);
        // Brought to 1 or 0 before the comparison, so that two different non-zero values do not
        // look like a change.
        if (put) m_showAttributes = m_showAttributes ? 1 : 0;
        if (put && before != m_showAttributes && m_pMainConn && h.started) ShowFieldAttributes(h, m_showAttributes != 0);
        return S_OK;
      }
      case 75:
        intField(m_extended);
        if (put) m_extended = m_extended ? 1 : 0;
        return S_OK;
      case 76: return intField(m_autoScale);
      case 77: return intField(m_hllapi);
      case 146:
        intField(m_fontSmoothing, false);
        // The same mapping as in ApplyFont, kept equal so that both paths give one font quality.
        if (put) Screen()->fontQuality = m_fontSmoothing == 1 ? 4 : m_fontSmoothing == 2 ? 5 : 0;
        return S_OK;
      case 156:  // NotAnEmulator
        if (put) {
          // Local mode can be left at any time but entered only without a connection; otherwise
          // the put has no effect.
          const bool on = arg(0).asBool();
          if (!on)
            m_notAnEmulator = 0;
          else if (!m_pMainConn)
            m_notAnEmulator = 1;
        } else {
          result = Variant::fromBool(m_notAnEmulator != 0);
        }
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  switch (m.id) {
    case 166: result = Variant::fromLong(Connect()); return S_OK;
    case 167: result = Variant::fromLong(PerformDisconnect()); return S_OK;
    case 168:
    case 169: {
      const int type = arg(0).asLong(), index = arg(1).asLong();
      // Types run from 0 to 12 and palette entries from 0 to 18. The test guards both arrays, and
      // a bad number answers -1.
      if (type < 0 || type > 12 || index < 0 || index >= 19) return result = Variant::fromLong(-1), S_OK;
      const COLORREF c = Screen()->palette[index];
      uint32_t *pal = m.id == 168 ? h.foregroundPalette : h.backgroundPalette;
      // An unchanged colour counts as success and saves the redraw.
      if (pal[type] == c) return result = Variant::fromLong(0), S_OK;
      if (m.id == 168)
        SetForegroundColour(h, type, c);
      else
        SetBackgroundColour(h, type, c);
      // On a locally driven screen each background change is applied to type 4 as well.
      if (m.id == 169 && m_notAnEmulator) SetBackgroundColour(h, 4, c);
      RefreshIfNeeded(h);
      result = Variant::fromLong(0);
      return S_OK;
    }
    case 213:
    case 214: {
      const int type = arg(0).asLong();
      if (type < 0 || type > 12) return result = Variant::fromLong(-1), S_OK;
      const uint32_t *pal = m.id == 213 ? h.foregroundPalette : h.backgroundPalette;
      // The reverse of methods 168 and 169: the colour is looked up again, so -1 comes back once
      // the palette no longer holds it.
      result = Variant::fromLong(FindPaletteColour(pal[type]));
      return S_OK;
    }
    case 211: {
      const int i = arg(0).asLong();
      result = Variant::fromLong(i >= 0 && i < 19 ? static_cast<LONG>(Screen()->palette[i]) : 0);
      return S_OK;
    }
    case 212: {
      const int i = arg(0).asLong();
      // The engine holds colours, not palette indexes, so a type coloured earlier keeps its colour
      // until it is set again.
      if (i >= 0 && i < 19) Screen()->palette[i] = static_cast<COLORREF>(arg(1).asLong());
      return S_OK;
    }
    case 173: result = Variant::fromLong(Cls()); return S_OK;
    case 206: DisplayAttr(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asText()); return S_OK;
    case 177:
    case 183: {
      std::string t = arg(0).asText();
      // Method 183 adds the line end, so it writes something even for an empty text, while 177
      // then writes nothing.
      if (m.id == 183) t += "\r\n";
      if (!t.empty())
        ite::TN3270_PutString(Screen(), reinterpret_cast<const uint8_t *>(t.data()), static_cast<int>(t.size()), 0);
      return S_OK;
    }
    case 189:
      result = Variant::fromText(GetRegionText(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asLong()));
      return S_OK;
    case 187:
    case 265: {
      const int x = arg(0).asLong(), y = arg(1).asLong(), w = arg(2).asLong(), hh = arg(3).asLong();
      const int options = m.id == 187 ? 1 : arg(4).asLong();
      // A width or height of 0 means the selection, -1 for both means the whole screen, and
      // anything else is a region counted from 1.
      if (w == 0 || hh == 0) {
        CopySelectionWithFlags(options);
      } else if (w == -1 && hh == -1) {
        CopyScreenRegion(0, h.cols - 1, Screen()->screenRows - 1, 0, options);
      } else {
        const int rows = Screen()->screenRows;
        // Columns become 0-based and rows bottom-up. On 24 rows, x 1, y 2, width 10 and height 3
        // give columns 0 to 9 and rows 22 down to 20.
        CopyScreenRegion(x - 1, x + w - 2, rows - y, rows - (y + hh - 1), options);
      }
      return S_OK;
    }
    case 188:
      TraceLog(0x200, "%s with type %#x\n", "CEmu3270Ctrl::Paste", static_cast<unsigned>(arg(0).asLong()));
      PasteByType(arg(0).asLong());
      return S_OK;
    case 217: result = Variant::fromLong(h.cursorAddress / h.cols + 1); return S_OK;
    case 218: result = Variant::fromLong(h.cursorAddress % h.cols + 1); return S_OK;
    case 219: result = Variant::fromBool(DoFileTransfer()); return S_OK;
    case 256: {
      ite::HostScreen *s = Screen();
      const std::string a = arg(0).asText(), b = arg(1).asText(), c = arg(2).asText();
      // An empty argument leaves the present character as it is.
      if (!a.empty()) s->shiftOutChar = static_cast<unsigned char>(a[0]);
      if (!b.empty()) s->shiftInChar = static_cast<unsigned char>(b[0]);
      if (!c.empty()) s->thirdIbmChar = static_cast<unsigned char>(c[0]);
      return S_OK;
    }
    case 215: return S_OK;
    case 268:
      result = Variant::fromLong(WinHLLAPI_Register(
          reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(arg(0).asLong()))), arg(1).asText(),
          arg(2).asText()));
      return S_OK;
    case 269:
      WinHLLAPI_UnRegister(reinterpret_cast<HWND>(static_cast<uintptr_t>(static_cast<uint32_t>(arg(0).asLong()))));
      return S_OK;
    case 283: {
      // Answers 1 at once when the keyboard is free and 0 when it is locked and no time is given.
      // Otherwise it waits until KeyboardUnlock signals 96 or the time runs out.
      if (!IsKeyboardLocked()) return result = Variant::fromLong(1), S_OK;
      const int ms = arg(0).asLong();
      if (ms <= 0) return result = Variant::fromLong(0), S_OK;
      m_waitFor = 96;
      m_waitMet = 0;
      result = Variant::fromLong(WaitForCondition(static_cast<DWORD>(ms)) ? 1 : 0);
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

// ---- focus, size and system colours -------------------------------------------------------------

void CEmu3270Ctrl::OnSetFocus3270() {
  TraceLog(1024, "CEmu3270Ctrl::OnSetFocus()\n");
  ite::HostScreen *s = Screen();
  ite::TN3270_GetDC(s);
  m_focused = true;
  ite::TN3270_EnableCaret(s, 1);
  ite::TN3270_ShowCaret(s);
  ite::TN3270_ReleaseDC(s);
  ite::TN3270_ClearSelectionMark(s);
}

void CEmu3270Ctrl::OnKillFocus3270() {
  TraceLog(1024, "CEmu3270Ctrl::OnKillFocus()\n");
  ite::HostScreen *s = Screen();
  ite::TN3270_EnableCaret(s, 0);
  m_focused = false;
  // The pointer may still be the hand shown over a URL.
  if (m_useUrl && s->arrowPointer) SetCursor(s->arrowPointer);
}

void CEmu3270Ctrl::OnSize3270() {
  ite::HostScreen *s = Screen();
  if (!s->window) return;
  ite::TN3270_ClearSelectionMark(s);
  ite::TN3270_UpdateScrollBars(s);
  UpdateWindow(hwnd());
}

void CEmu3270Ctrl::OnSysColorChange3270() {
  ite::HostScreen *s = Screen();
  // Colours the host or the container chose stay; only the system's own follow the change.
  if (s->customColours) return;
  ite::TN3270_UseCustomColors(s, 0);
  ite::TN3270_Repaint(s);
}

LRESULT CEmu3270Ctrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // A message number of 0 must not match an HllapiMessage that is itself 0.
  if (msg != 0 && msg == HllapiMessage()) return OnHLLAPIRequest(wParam, lParam);
  switch (msg) {
    case WM_CREATE: return OnCreate3270();
    case WM_DESTROY: OnDestroy3270(); return 0;
    case WM_PAINT:
      // If the screen did not paint, BeginPaint and EndPaint still validate the window; otherwise
      // Windows would send WM_PAINT over and over.
      if (!ite::TN3270_OnPaint(Screen(), nullptr, nullptr)) {
        PAINTSTRUCT ps;
        BeginPaint(hwnd(), &ps);
        EndPaint(hwnd(), &ps);
      }
      ite::TN3270_DrawStatusLine(Screen(), nullptr);
      return 0;
    // Reports the background as erased, so Windows does not clear the window before each paint.
    case WM_ERASEBKGND: return 1;
    case WM_SIZE: {
      // The font is fitted to the new width first, so the scroll bars updated in OnSize3270 see
      // the new cell size.
      if (m_autoScale && Screen()->window) {
        LOGFONTA lf = Screen()->mainLogFont;
        ite::TN3270_ApplyFontSettings(Screen(), &lf, 0, 1, 1, m_engine->cols);
      }
      const LRESULT r = CIteControl::onMessage(msg, wParam, lParam);
      OnSize3270();
      return r;
    }
    case WM_SETFOCUS:
      OnSetFocus3270();
      return CIteControl::onMessage(msg, wParam, lParam);
    case WM_KILLFOCUS:
      OnKillFocus3270();
      return CIteControl::onMessage(msg, wParam, lParam);
    case WM_SYSCOLORCHANGE:
      OnSysColorChange3270();
      return CIteControl::onMessage(msg, wParam, lParam);
    case WM_MOUSEMOVE: {
      ite::HostScreen *s = Screen();
      // With the left button down the selection follows the pointer; a hand shown over a URL
      // goes back to the arrow, as the press is a selection now, not a click on the URL.
      if (wParam & MK_LBUTTON) {
        if (s->handPointer && GetCursor() == s->handPointer) SetCursor(s->arrowPointer);
        // Both halves are signed 16-bit values: a pointer dragged left of the window gives 0xFFFF,
        // which has to become -1 and not 65535.
        ite::TN3270_ExtendSelection(s, static_cast<short>(lParam & 0xFFFF), static_cast<short>((lParam >> 16) & 0xFFFF));
      }
      return CIteControl::onMessage(msg, wParam, lParam);
    }
    case WM_EMU3270_HOSTDATA: OnHostData(); return 0;
    case WM_TIMER:
      // Other timers belong to the base class and fall through to it.
      if (wParam == 0x1234) {
        OnTransferTimeout();
        return 0;
      }
      break;
    case WM_EMU3270_KEYS:
      // The keyboard may have been locked again since the message was posted; the keys then wait
      // for the next unlock. Keys held by the control go first, then the engine's queue is worked
      // off.
      if (!IsKeyboardLocked()) {
        SendMappedKeys();
        ProcessKeyQueue();
      }
      return 0;
    default: break;
  }
  return CIteControl::onMessage(msg, wParam, lParam);
}

}  // namespace emu3270
