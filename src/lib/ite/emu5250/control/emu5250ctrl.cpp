// The 5250 control: the TN5250 connection (record mode, the reader thread), host records into
// the engine, keys into the keyboard handler, PC command screens, and the automation members.
#include "ite/emu5250/control/emu5250ctrl.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "ite/control/digest.h"
#include "platform/utf.h"
#include "util/inifile.h"
#include "util/trace.h"
#include "zelcom/interfaces.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace emu5250 {

using namespace ite;

namespace {
// Ties one window to one host connection and keeps the session work on the window's message loop.
// The reader thread only waits for data and posts WM_5250_COMM; OnComm then reads a chunk and
// gives it to CDataStream, which works on the CFwsSession that the keyboard code and the
// automation members share. WM_CREATE builds session, data stream and input in that order, so
// Connect fails before it has run, and teardown joins the reader first and then goes in reverse.
// Local text for the 5250 buffer takes the same path as host data, wrapped as a record by
// InterpretLocal.
const char *const kDeviceTypes[3] = {"IBM-3179-2", "IBM-3477-FC", "IBM-5555-C01"};
constexpr int kReadChunk = 8192;
// Whether TLS really runs on the connection (read only).
constexpr int kPropTlsRunning = PROP_TELNET_TLS_RUNNING;
}  // namespace

CEmu5250Ctrl::CEmu5250Ctrl() {
  TraceLog(0x10, "CEmu5250Ctrl::CEmu5250Ctrl()\n");
  if (m_rewrite) m_rewrite->kind = 2;
  // OnComm tells Read that the buffer holds kReadChunk bytes, so the vector must have that size
  // before the first read.
  m_readChunk.resize(kReadChunk);
}

CEmu5250Ctrl::~CEmu5250Ctrl() {
  // The reader goes first, so that it no longer waits on the connection's read event. m_input and
  // m_ds were built with plain pointers to the session, so they are destroyed before it.
  StopReader();
  m_program.reset();
  m_pMainConn.reset();
  m_input.reset();
  m_ds.reset();
  m_session.reset();
}

// ---- window life ---------------------------------------------------------------------------------

LRESULT CEmu5250Ctrl::onMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      LRESULT r = CFwsCtrl::onMessage(msg, wParam, lParam);
      // The base class refused the window; nothing of the session is built then.
      if (r == -1) return r;
      OnCreateWindow();
      TraceLog(0x40000, "CEmu5250Ctrl::OnCreate(LPCREATESTRUCT lpCreateStruct)\n");
      StopReader();
      m_pMainConn.reset();
      m_recordEnd = false;
      // Kept if it exists already, so a window created again goes on using the same manager
      // client.
      if (!m_pConnMgr) m_pConnMgr = std::make_unique<CTConnectionManagerClient>();
      // The order matters: the data stream takes the session's pointer, and the input takes both.
      m_session = std::make_unique<CFwsSession>(this);
      m_ds = std::make_unique<CDataStream>(m_session.get());
      m_input = std::make_unique<CInput>(m_session.get(), m_ds.get());
      m_session->Reset();
      HostScreen *s = Screen();
      TN3270_SetTextColor(s, 0xFFFFFF);
      TN3270_SetBkColor(s, 0);
      TN3270_SetBorderColor(s, 0);
      TN3270_SetOutlineColor(s, 0);
      TN3270_SetBorderStyle(s, 103);
      std::copy(std::begin(m_color.palette), std::end(m_color.palette), s->palette);
      FitFontToWindow();
      m_commLink.clear();
      ApplyWindowSize(m_session->Columns(), m_session->Rows());
      return 0;
    }
    case WM_SIZE:
      // A minimized window has no useful client area to fit a font to, so the font stays as it
      // was.
      if (!IsIconic(hwnd())) FitFontToWindow();
      return CFwsCtrl::onMessage(msg, wParam, lParam);
    case WM_DESTROY: {
      TraceLog(0x40000, "CEmu5250Ctrl::OnDestroy()\n");
      // Joined while the window still exists, because the thread posts to this window's handle.
      StopReader();
      m_program.reset();
      m_pMainConn.reset();
      OnDestroyWindow();
      m_input.reset();
      m_ds.reset();
      m_session.reset();
      return CFwsCtrl::onMessage(msg, wParam, lParam);
    }
    case WM_5250_COMM: OnComm(); return 0;
    case WM_5250_DISCONNECT: PerformDisconnect(); return 0;
    case WM_5250_PROGRAM_END: ProgramEnded(static_cast<long>(wParam), static_cast<int>(lParam)); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd(), &ps);
      TN3270_OnPaint(Screen(), dc, &ps.rcPaint);
      EndPaint(hwnd(), &ps);
      return 0;
    }
    default: return CFwsCtrl::onMessage(msg, wParam, lParam);
  }
}

// ---- connection ----------------------------------------------------------------------------------

int CEmu5250Ctrl::Connect() {
  TraceLog(0x800, "CEmu5250Ctrl::Connect()\n");
  // Returns -2 without a window or session, -1 when the settings or state don't allow a
  // connection, the result of Attach if that fails, and 0 on success. Success only means that the
  // attempt has started: the connect event comes later, when OnComm reads -2 and calls
  // ConnectionUp.
  if (!hwnd() || !m_session) return -2;
  if (m_notAnEmulator) {
    FireEDisconnect();
    return -1;
  }
  // An existing connection is not replaced; it has to be disconnected first.
  if (m_pMainConn || !m_pConnMgr || !m_pConnMgr->HasManager() || m_session->port == 0 || m_session->hostName.empty())
    return -1;
  // A new session starts on an empty screen: what the last host left (its fields, and what was
  // typed into them) must not go to the next one with a key pressed before its first screen.
  FreshScreen();
  const bool ssl = m_connectionType == 4;
  TraceLog(0x800, "CEmu5250Ctrl::Connect() to %s on port %d using %s\n", m_session->hostName.c_str(), m_session->port,
           ssl ? "SSL" : "Telnet");
  // Held locally until Attach succeeds. On the early returns the client is destroyed and
  // m_pMainConn stays null, so Connect can be tried again.
  auto c = std::make_unique<CTTelnetClient>(m_pConnMgr.get(), OTTELNET);
  if (!c->m_pConnection) {
    m_lastError = -1;
    return -1;
  }
  c->SetPropInt(PROP_TRACE_ROUTE, TraceGetRoute());
  c->SetPropInt(PROP_TRACE_MASK, TraceGetMask());
  c->SetPropString(PROP_TRACE_FILE, GetTraceFilename());
  c->SetPropInt(PROP_PORT, m_session->port);
  c->SetPropString(PROP_HOST, m_session->hostName);
  c->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  c->SetPropInt(1700, 0);
  c->SetPropInt(PROP_TELNET_5250, 1);
  const std::string device = storedValue(61).asText();
  c->SetPropString(PROP_TELNET_DEVICE, device);
  c->SetPropString(PROP_TELNET_TERMINAL, kDeviceTypes[m_emulation]);
  // Connection type 4 gives TLS setting 2, type 8 gives 3 and type 0 gives 0. Only type 4 is
  // traced as "SSL".
  const int tls = m_connectionType == 4 ? 2 : m_connectionType == 8 ? 3 : 0;
  c->SetPropInt(PROP_TELNET_TLS, tls);
  // Stored before Attach, so the parameters of a failed attempt are kept too.
  m_lastConnect = {tls, kDeviceTypes[m_emulation], device, ssl ? "SSL" : "Telnet"};
  c->SetRecordMode();
  const int r = c->Attach();
  // Arms the one connect event that ConnectionUp fires and then disarms.
  m_connectNotify = 1;
  Screen()->securityMode = 0;
  if (r != 0) {
    m_lastError = -1;
    return r;
  }
  // Must come before StartReader, which takes the read event from m_pMainConn and starts no thread
  // without it.
  m_pMainConn = std::move(c);
  m_lastError = 0;
  StartReader();
  return 0;
}

void CEmu5250Ctrl::SetCommLink(const std::string &handle) {
  // Attaching to an existing connection takes two calls. The first, with no connection and no
  // stored handle, only stores the handle; a later one attaches to the stored handle and doesn't
  // read its own argument. While a connection is up, a call does nothing.
  if (!m_pMainConn && m_commLink.empty()) {
    m_commLink = handle;
    return;
  }
  if (m_pMainConn || !m_pConnMgr) return;
  std::unique_ptr<CTConnectionClient> c = m_pConnMgr->ConnectionFromHandle(m_commLink);
  // tel only borrows the object; c owns it until the move below. Another kind of connection gives
  // null here and is released on return.
  auto *tel = dynamic_cast<CTTelnetClient *>(c.get());
  m_connectNotify = 1;
  if (!tel) {
    m_lastError = -1;
    return;
  }
  tel->SetPropInt(PROP_OWNER_WINDOW, static_cast<int>(reinterpret_cast<intptr_t>(hwnd())));
  tel->SetPropString(PROP_TELNET_TERMINAL, kDeviceTypes[m_emulation]);
  tel->SetRecordMode();
  if (tel->Attach() != 0) {
    m_lastError = -1;
    return;
  }
  m_pMainConn = std::move(c);
  // The connection taken over is treated as up at once, so the connect event is fired here and not
  // from OnComm. FreshScreen inside it resets the session, which is why the keyboard and the
  // pending read are set afterwards.
  ConnectionUp();
  m_session->UnlockKeyboard();
  m_session->pendingRead = 0x42;
  m_recordEnd = false;
  m_lastError = 0;
  StartReader();
}

void CEmu5250Ctrl::StartReader() {
  // Assigning to a std::thread that is still joinable ends the process, so an old reader is joined
  // first.
  StopReader();
  const plat::ipc::Event *ev = m_pMainConn ? m_pMainConn->GetReadEvent() : nullptr;
  if (!ev) return;
  // StopReader leaves the stop event set; without this reset the new thread would end at its first
  // wait.
  m_readerStop.reset();
  // The thread holds its own handles of both events and ends when the stop event is set; it
  // is joined, never killed.
  plat::ipc::Event stop = m_readerStop, data = *ev;
  // Copied so that the thread uses no member of the control, only its own handles and this window.
  HWND target = hwnd();
  m_reader = std::thread([stop, data, target] {
    // The stop event is item 0, so kWaitObject0 below means stop, and the read event shows up as
    // the next result.
    plat::ipc::Waitable items[] = {plat::ipc::Waitable::of(stop), plat::ipc::Waitable::of(data)};
    for (;;) {
      DWORD r = plat::ipc::waitAny(items, plat::ipc::kInfinite);
      if (r == plat::ipc::kWaitObject0 || r == plat::ipc::kWaitFailed) return;
      // Posted, not called: the read and all work on the session then run from the window's
      // message loop.
      PostMessage(target, WM_5250_COMM, 0, 0);
    }
  });
}

void CEmu5250Ctrl::StopReader() {
  // With no thread running this does nothing, so the teardown paths can call it one after another.
  if (!m_reader.joinable()) return;
  // Set before the join, since the thread waits without a timeout and would otherwise never
  // return.
  m_readerStop.set();
  m_reader.join();
}

int CEmu5250Ctrl::PerformDisconnect() {
  TraceLog(0x800, "CEmu5250Ctrl::PerformDisconnect()\n");
  if (m_pMainConn) {
    StopReader();
    // The error belongs to the connection object, so it is fetched before the reset below destroys
    // it.
    m_lastError = m_pMainConn->GetLastError();
    TraceLog(0x800, "CEmu5250Ctrl::PerformDisconnect() setting LastError to %d\n", m_lastError);
    m_pMainConn.reset();
    HostScreen *s = Screen();
    s->securityMode = 0;
    std::snprintf(s->statusMessage, sizeof s->statusMessage, "%s", "DISCONNECTED");
    TN3270_UpdateStatusLine(s);
    SignalWait(2);
    // Fired after the connection is gone and the status line is updated, so a handler that asks
    // for IsConnected gets false. As the whole block needs a connection, a second posted
    // disconnect fires no second event.
    FireEDisconnect();
  }
  m_connectNotify = 1;
  return 0;
}

void CEmu5250Ctrl::FreshScreen() {
  // The size is set before Reset, so the session is reset at the size of the current emulation.
  // EmptyReceive then drops the bytes of a record that had not ended, which must not be joined to
  // the next host's data.
  m_session->SizeFromEmulation();
  m_session->Reset();
  m_session->EmptyReceive();
  ClearWindowCells();
  ApplyWindowSize(m_session->Columns(), m_session->Rows());
}

void CEmu5250Ctrl::ConnectionUp() {
  FreshScreen();
  Screen()->statusMessage[0] = 0;
  // Fires once per arming by Connect, SetCommLink or PerformDisconnect; a repeated -2 from Read
  // clears the screen again but raises no further event.
  if (m_connectNotify) {
    m_connectNotify = 0;
    SignalWait(1);
    FireEConnect();
  }
}

bool CEmu5250Ctrl::Attached() { return m_pMainConn && m_pMainConn->IsAttached(); }

void CEmu5250Ctrl::OnComm() {
  if (!m_pMainConn || !m_session) return;
  int got = 0;
  // Results as handled below: -1 ends the connection, -2 reports it as up, -4 is a chunk that ends
  // a record, -3 a chunk with more to follow, and 0 with no bytes means nothing is waiting. Only
  // in that last case does the chain of posted messages stop, until the reader posts again.
  const int r = m_pMainConn->Read(m_readChunk.data(), kReadChunk, &got);
  if (r == -1) {
    PerformDisconnect();
    return;
  }
  if (r == -2) {
    ConnectionUp();
    PostMessage(hwnd(), WM_5250_COMM, 0, 0);
    return;
  }
  if (r == 0 && got == 0) return;
  // The padlock follows what the connection really does, not what was asked for.
  int running = 0;
  m_pMainConn->GetPropInt(kPropTlsRunning, &running);
  // With TLS running, the mode is the connection type, or 8 if that is 0; without TLS it is 0 even
  // when type 4 or 8 was asked for.
  Screen()->securityMode = running ? (m_connectionType ? m_connectionType : 8) : 0;
  CaptureHostData(m_readChunk.data(), got > 0 ? static_cast<size_t>(got) : 0, r == -4);
  if (r == -4) {
    HostOutputComplete();
    m_recordEnd = true;
    // The last argument ends the record. The steps after it, such as undo state, macros, PC
    // commands and waits, need the complete screen and so run for -4 only.
    m_ds->ReceiveBytes(m_readChunk.data(), static_cast<size_t>(got), true);
    SaveUndoState();
    MacroHostRecordEnded();
    if (storedValue(153).asBool()) CheckPcCommand();
    RunScreenProcess(got);
    SignalWait(8);
    // A wait for text is tested again after each record, since the text may have come with this
    // one.
    if (m_waitFor == 4 && MatchString(m_waitRow, m_waitCol, m_waitText, m_waitEndRow, m_waitEndCol)) SignalWait(4);
    // Keys typed ahead go out only when the host has unlocked the keyboard and no earlier AID is
    // still pending.
    if (m_session->keyboardState == kKbUnlocked && m_session->pendingAid == 0 && PendingKeyCount() > 0)
      ProcessKeyQueue();
    RescanUrls();
  } else if (r == -3) {
    HostOutputPending();
    m_ds->ReceiveBytes(m_readChunk.data(), static_cast<size_t>(got), false);
  }
  // One chunk is read per message, so input and painting get their turn between chunks. The
  // connection is tested again because it may be gone by now.
  if (m_pMainConn) PostMessage(hwnd(), WM_5250_COMM, 0, 0);
}

int CEmu5250Ctrl::WriteRecord(const uint8_t *data, size_t length) {
  if (!m_pMainConn) return -1;
  // Saved before the write, while the screen still shows what the user is answering. Without a
  // connection nothing is saved.
  SaveScreenToHistory();
  int written = 0;
  const int r = m_pMainConn->Write(data, static_cast<int>(length), &written, 1, 0);
  if (r < 0) {
    // The engine is in the middle of its work: the disconnect runs on the message loop.
    PostMessage(hwnd(), WM_5250_DISCONNECT, 0, 0);
    return -1;
  }
  return written;
}

bool CEmu5250Ctrl::TraceOn(int category) { return (TraceGetMask() & category) != 0; }

// ---- screen and keys -----------------------------------------------------------------------------

void CEmu5250Ctrl::ScreenSizeChanged() {
  if (m_session) ApplyWindowSize(m_session->Columns(), m_session->Rows());
}

void CEmu5250Ctrl::MoveCaret(int row, int column) {
  HostScreen *s = Screen();
  // The window counts rows from the bottom and from 0, the session from the top and from 1: on 24
  // rows, row 1 becomes 23 and row 24 becomes 0.
  m_caretRow = s->screenRows - row;
  m_caretCol = column - 1;
  if (s->window) TN3270_MoveCursor(s, m_caretCol, m_caretRow, 0);
  PublishCaret(row, column);
}

void CEmu5250Ctrl::Refresh() {
  if (!m_session) return;
  // The address is limited to the buffer before it is turned into a row and column. The inner max
  // keeps the upper limit from falling below 0, which std::clamp doesn't allow.
  const int a = std::clamp(m_session->currentAddress, 0, std::max(0, m_session->lastAddress));
  RefreshWindow(m_session->RowOf(a), m_session->ColumnOf(a));
}

namespace {
// PC keys that a 5250 keyboard has under other names, when no keyboard map turned them into
// host keys already: Enter, the function keys (Shift gives F13 ... F24), Backtab, the roll keys,
// the keys for error reset, attention and field exit, and Help on Ctrl+F1.
struct PcKey {
  int pc, host;
};
constexpr PcKey kPcKeys[] = {
    {13, keys::Enter},    {305, keys::BackTab},   {295, keys::RollUp},       {296, keys::RollDown},
    {27, keys::ErrorReset}, {275, keys::Attention}, {294, keys::FieldExit},   {309, keys::FieldExit},
    {298, keys::EndOfField}, {349, keys::Help},
};
}  // namespace

// The PC keys of the table are 5250 keys even where the control base would drop them as keys
// that exist only to be mapped (keypad Enter, Page Down, Page Up, End).
bool CEmu5250Ctrl::TakesUnmappedKey(int key) const {
  // Searches the same table as SendKeyCode, so a key added there is both let through and
  // translated.
  for (const PcKey &k : kPcKeys)
    if (k.pc == key) return true;
  return false;
}

void CEmu5250Ctrl::SendKeyCode(int key) {
  if (!m_input) return;
  // Each range keeps its offset: 258 becomes F1 + 2, which is F3, and 340 becomes F13 + 11, which
  // is F24. Both rely on consecutive codes in keys. A key outside the ranges and the table goes on
  // unchanged.
  if (key >= 256 && key <= 267) key = keys::F1 + (key - 256);
  else if (key >= 329 && key <= 340) key = keys::F13 + (key - 329);
  else
    for (const PcKey &k : kPcKeys)
      if (k.pc == key) {
        key = k.host;
        break;
      }
  m_input->ProcessKey(key);
}

void CEmu5250Ctrl::KeyboardLock(int value) {
  CIteControl::KeyboardLock(value);
  HostScreen *s = Screen();
  // Only lock value 1 shows "X SYSTEM"; other values show "X II". KeyboardUnlock clears the same
  // text.
  std::snprintf(s->statusMessage, sizeof s->statusMessage, "%s", value == 1 ? "X SYSTEM" : "X II");
  TN3270_UpdateStatusLine(s);
}

void CEmu5250Ctrl::KeyboardUnlock() {
  CIteControl::KeyboardUnlock();
  HostScreen *s = Screen();
  s->statusMessage[0] = 0;
  TN3270_UpdateStatusLine(s);
}

void CEmu5250Ctrl::OnKeyRejected() {
  if (hwnd()) MessageBeep(0);
}

std::string CEmu5250Ctrl::GetScreenHash() {
  if (!m_session || !Screen()->window) return {};
  return MD5HexString(ScreenHashText(*m_session));
}

bool CEmu5250Ctrl::IsNonDisplayInput() {
  if (!m_session || !m_session->currentField) return false;
  const FieldEntry *f = m_session->currentField;
  // The attribute of a field stands in the cell just before it. A field starting at 0 gives -1,
  // which the range test rejects before display is indexed.
  const int a = f->start - 1;
  return a >= 0 && a < static_cast<int>(m_session->display.size()) && IsAttribute(m_session->display[a]) &&
         IsNonDisplay(m_session->display[a]);
}

bool CEmu5250Ctrl::MatchString(LONG row, LONG column, const std::string &text, LONG lastRow, LONG lastColumn) {
  if (!m_session || text.empty() || !m_session->HasBuffer()) return false;
  // The screen's text as the user sees it, compared from (row, column) to (last row, last
  // column); a row of 0 searches the whole screen.
  std::string screen;
  screen.reserve(m_session->display.size());
  // Attribute bytes become blanks and are not dropped, so an index in this string is also a cell
  // address.
  for (uint8_t b : m_session->display) screen.push_back(IsAttribute(b) ? ' ' : static_cast<char>(kEbcdicToDisplay[b]));
  const int cols = m_session->Columns();
  int first = 0, last = static_cast<int>(screen.size());
  if (row > 0) {
    // On 80 columns, row 2 column 5 gives first = 84, and an end at row 2 column 20 gives last =
    // 100, one past the final cell. Without a last row the range is just as long as the text, so
    // the text must start exactly at the given cell.
    first = (row - 1) * cols + std::max<LONG>(column - 1, 0);
    if (lastRow > 0) last = std::min<int>(last, (lastRow - 1) * cols + std::max<LONG>(lastColumn, 1));
    else last = std::min<int>(last, first + static_cast<int>(text.size()));
  }
  if (first < 0 || first >= last) return false;
  // The earliest hit is enough: if it runs past last, any later one does too.
  return screen.find(text, first) != std::string::npos &&
         screen.find(text, first) + text.size() <= static_cast<size_t>(last);
}

void CEmu5250Ctrl::OnMouseDownCell(UINT flags, int x, int y) {
  HostScreen *s = Screen();
  if (hwnd()) SetFocus(hwnd());
  // Kept because the press itself moves the cursor; OnMouseUpCell goes back to this cell when the
  // click turns out to be on a function-key label.
  m_pressCaretCol = m_caretCol;
  m_pressCaretRow = m_caretRow;
  if (m_input) m_input->MoveCursorToCell(TN3270_XToCol(s, x), TN3270_YToRow(s, y));
  TN3270_StartSelection(s, x, y, (flags & MK_SHIFT) ? 1 : 0);
}
void CEmu5250Ctrl::OnMouseUpCell(UINT, int x, int y) {
  if (const int vk = UrlKeyOnRelease(x, y)) {
    // A function-key label was clicked: the key acts where the cursor stood before the press.
    if (m_input) m_input->MoveCursorToCell(m_pressCaretCol, m_pressCaretRow);
    OnKeyDown(static_cast<UINT>(vk), 1, 0);
  }
  TN3270_EndSelection(Screen(), x, y);
}
void CEmu5250Ctrl::OnMouseDblClkCell(UINT, int x, int y) {
  if (hwnd()) SetFocus(hwnd());
  SelectWordAt(x, y, 80);
}

// ---- local records -------------------------------------------------------------------------------

void CEmu5250Ctrl::InterpretLocal(const std::vector<uint8_t> &data) {
  // Builds a ten-byte record header in front of the data, so that ReceiveBytes takes it like a
  // host record. Callers must have checked that a session exists.
  std::vector<uint8_t> rec = {0, 0, 0x12, 0xA0, 0, 0, 0x04, 0, 0, kOpPutGet};
  rec.insert(rec.end(), data.begin(), data.end());
  // The length covers header and data, high byte first: the six bytes from Cls give 16, stored as
  // 0x00 0x10.
  rec[0] = static_cast<uint8_t>(rec.size() >> 8);
  rec[1] = static_cast<uint8_t>(rec.size());
  // Bytes of an unfinished host record would otherwise run together with this one.
  m_session->EmptyReceive();
  m_ds->ReceiveBytes(rec.data(), rec.size(), true);
}

int CEmu5250Ctrl::Cls() {
  ClearWindowCells();
  // The window is cleared in each case, but the 5250 buffer only when no host owns it, that is,
  // without a connection or in not-an-emulator mode.
  if (!m_session || (m_pMainConn && !m_notAnEmulator)) return 0;
  InterpretLocal({0x04, 0x40, 0x04, 0x11, 0x00, 0x18});
  return 0;
}

void CEmu5250Ctrl::DisplayAttr(int attribute, int row, int column, const std::string &text) {
  if (!m_session) return;
  // Row, column and attribute each go into one byte of the record, so larger values lose their
  // upper bits.
  std::vector<uint8_t> d = {0x04, 0x11, 0x00, 0x18, 0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(column),
                            static_cast<uint8_t>(attribute)};
  // The unsigned type keeps characters from 0x80 up as indexes 128 to 255; a signed char would
  // index before the table.
  for (unsigned char ch : text) d.push_back(kDisplayToEbcdic[ch]);
  InterpretLocal(d);
}

void CEmu5250Ctrl::Redraw() {
  if (!m_session) return;
  m_session->RepaintAll();
  Refresh();
  InvalidateRect(hwnd(), nullptr, FALSE);
}

std::string CEmu5250Ctrl::GetSelection(int column, int row, int width, int height) {
  HostScreen *s = Screen();
  if (!s->window) return {};
  int left, top, right, bottom;  // top-down rows from 1
  // Width and height choose the area: both 0 take the marked selection, both -1 the whole screen,
  // and anything else is a rectangle whose column and row count from 1.
  if (width == 0 && height == 0) {
    CellRect r[3];
    if (TN3270_GetSelectionRects(s, r) <= 0) return {};
    left = r[0].left + 1, right = r[0].right + 1;
    // Selection rows count from the bottom: on 24 rows, 23 becomes row 1 and 0 becomes row 24.
    top = s->screenRows - r[0].top, bottom = s->screenRows - r[0].bottom;
  } else if (width == -1 && height == -1) {
    left = 1, top = 1, right = s->screenCols, bottom = s->screenRows;
  } else {
    left = column, top = row, right = column + width - 1, bottom = row + height - 1;
  }
  // The near edge is limited first and then serves as the lower bound of the far one, so at least
  // one cell is returned. On 80 columns, column 78 with width 10 gives 78 to 80.
  left = std::clamp(left, 1, s->screenCols), right = std::clamp(right, left, s->screenCols);
  top = std::clamp(top, 1, s->screenRows), bottom = std::clamp(bottom, top, s->screenRows);
  std::string out;
  for (int r = top; r <= bottom; ++r) {
    if (r > top) out += "\r\n";
    const int drow = s->screenRows - r;
    for (int c = left; c <= right; ++c) out.push_back(static_cast<char>(s->chars[s->cellIndex(drow, c - 1)] & 0xFF));
  }
  return out;
}

int CEmu5250Ctrl::SetEmInCP(const std::string &file, const std::string &name) {
  // The name decides the source: one ending in ".unicode" is a table loaded from a file, and
  // another one, with an empty file argument, is a string merged into the current table. Other
  // combinations return -1.
  const bool unicodeName = name.size() > 8 && name.compare(name.size() - 8, 8, ".unicode") == 0;
  if (!m_session) return -1;
  if (file.empty() && !name.empty() && !unicodeName) {
    void *table = m_charTable.empty() ? nullptr : m_charTable.data();
    void *merged = table;
    MergeCodepageFromString(name, 8, merged);
    if (!merged) return -1;
    // A pointer other than the one passed in is a new table of 65536 entries that belongs to this
    // method; it is copied and then freed.
    if (merged != table) {
      const uint16_t *t = static_cast<const uint16_t *>(merged);
      m_charTable.assign(t, t + 65536);
      std::free(merged);
    }
  } else if (unicodeName) {
    std::string path = file;
    if (path.empty()) path = plat::utf16ToUtf8(GetModuleFolder()) + "/ibmcodepage.dat";
    std::vector<uint16_t> table, reverse;
    // The session holds plain pointers into the two vectors. They are cleared before the tables
    // are replaced and put back if the load fails, so the old code page stays in use.
    m_session->charTable = m_session->reverseTable = nullptr;
    if (!LoadUnicodeTable(path, name, &table, &reverse)) {
      if (!m_charTable.empty()) m_session->charTable = m_charTable.data();
      if (!m_reverseTable.empty()) m_session->reverseTable = m_reverseTable.data();
      return -1;
    }
    m_charTable = std::move(table);
  } else {
    return -1;
  }
  BuildReverseTable(m_charTable, &m_reverseTable);
  // Set again in both cases, because the vectors may have moved to new storage.
  m_session->charTable = m_charTable.data();
  m_session->reverseTable = m_reverseTable.data();
  Redraw();
  return 0;
}

void CEmu5250Ctrl::SetEmulation(int value) {
  if (value < 22 || value > 24) return;
  // Value 24 gives index 0, 23 gives 1 and 22 gives 2, the order of kDeviceTypes. Values outside
  // this range are ignored without an error.
  const int index = 24 - value;
  if (index == m_emulation) return;
  m_emulation = index;
  m_recordEnd = false;
  // A real change resets the session, so the screen's content is lost; setting the same value
  // returned above. The terminal name is sent only when a connection is made, so a running one
  // keeps its old name.
  if (m_session) {
    m_session->SizeFromEmulation();
    m_session->Reset();
    ApplyWindowSize(m_session->Columns(), m_session->Rows());
  }
  setModified();
}

void CEmu5250Ctrl::SetConnectionType(int value) {
  // The three accepted values are those that Connect maps to a TLS setting. A change takes effect
  // there, not on the TLS of a connection that is already up.
  if (value != 0 && value != 4 && value != 8) ThrowInvalidPropertyValue();
  TraceLog(0x800, "CEmu5250Ctrl::SetConnectionType(int nNewValue) %d\n", value);
  m_connectionType = value;
}

void CEmu5250Ctrl::SetNotAnEmulator(bool on) {
  // Clears the screen only on the change from off to on, so setting the mode again keeps what is
  // displayed.
  if (on && !m_notAnEmulator && m_session) FreshScreen();
  m_notAnEmulator = on ? 1 : 0;
}

// ---- PC command screens --------------------------------------------------------------------------

void CEmu5250Ctrl::CheckPcCommand() {
  const std::vector<uint8_t> &d = m_session->display;
  static const uint8_t kMark[] = {0xFC, 0xD7, 0xC3, 0xD6, 0x40};
  // The highest cell read below is 134, so 135 cells must be there. The marker is compared from
  // cell 2 on, and a screen without it is left alone.
  if (d.size() < 135 || d[0] != 0x27 || std::memcmp(d.data() + 2, kMark, sizeof kMark) != 0) return;
  // A clear lowest bit in cell 11 means that Enter is held back until the program has ended.
  const bool wait = (d[11] & 0x01) == 0;
  std::string text;
  // Cells 12 to 134 hold the command, 123 characters including the blanks that fill it up.
  for (int a = 12; a <= 134; ++a) text.push_back(static_cast<char>(kEbcdicToDisplay[d[a]]));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The program and its arguments, split at blanks; nothing of it is ever given to a shell.
  std::vector<std::string> argv;
  size_t p = 0;
  // A leading blank means an empty program name. The empty entry makes the test below stop here;
  // without it the first argument would be taken for the program.
  if (!text.empty() && text[0] == ' ') argv.emplace_back();
  while (p < text.size()) {
    while (p < text.size() && text[p] == ' ') ++p;
    size_t q = p;
    while (q < text.size() && text[q] != ' ') ++q;
    if (q > p) argv.push_back(text.substr(p, q - p));
    p = q;
  }
  if (argv.empty() || argv[0].empty()) return;
  // The list in m_pcoAllow comes first; the ini file is read only when that one is empty. If both
  // are empty, no program is started.
  std::vector<std::string> allow = m_pcoAllow;
  if (allow.empty()) {
    char list[1024] = {};
    GetIniString("Emu5250", "PCOAllowList", "", list, sizeof list, GetIniFile());
    std::string all = list;
    // Splits at semicolons and skips empty parts: "a;;b" gives "a" and "b".
    for (size_t s = 0; s < all.size();) {
      size_t e = all.find(';', s);
      if (e == std::string::npos) e = all.size();
      if (e > s) allow.push_back(all.substr(s, e - s));
      s = e + 1;
    }
  }
  // The first word must equal an entry exactly, in case and path as well; the arguments are not
  // compared.
  if (std::find(allow.begin(), allow.end(), argv[0]) == allow.end()) {
    TraceLog(0x800 | 0x40, "%s: program <%s> is not on the allow-list; not started\n", "CEmu5250Ctrl::PcCommand",
             argv[0].c_str());
    ++m_pcoRefused;
    return;
  }
  if (m_program) return;  // one program at a time
  if (m_pcoConfirm) {
    const std::u16string question = u"Start " + plat::utf8ToUtf16(text) + u"?";
    if (MessageBoxW(hwnd(), reinterpret_cast<LPCWSTR>(question.c_str()), reinterpret_cast<LPCWSTR>(u"PC command"),
                    MB_YESNO) != IDYES)
      return;
  }
  std::string error;
  // The end of the program comes back as WM_5250_PROGRAM_END to this window, with process id and
  // status, and ProgramEnded handles it.
  m_program = plat::startProcess(argv, hwnd(), WM_5250_PROGRAM_END, &error);
  if (m_program) ++m_pcoStarted;
  TraceLog(0x800, "%s: started <%s> (%s)%s%s\n", "CEmu5250Ctrl::PcCommand", text.c_str(), wait ? "waiting" : "not waiting",
           m_program ? "" : ": ", m_program ? "" : error.c_str());
  if (m_program && !wait) {
    // Not waiting: Enter goes at once; the end is still reported and traced.
    m_input->ProcessKey(keys::Enter);
  }
  // Read by ProgramEnded to decide whether Enter is still to be sent; without waiting it was sent
  // above, and a second one would answer the wrong screen.
  m_programWaits = wait;
}

void CEmu5250Ctrl::ProgramEnded(long pid, int status) {
  TraceLog(0x800, "%s: program %ld ended with %d\n", "CEmu5250Ctrl::PcCommand", pid, status);
  const bool wait = m_programWaits;
  // Released before Enter goes out, because the host's next screen may hold another PC command and
  // CheckPcCommand starts none while m_program is set.
  m_program.reset();
  if (wait && m_input) m_input->ProcessKey(keys::Enter);
}

// ---- automation ----------------------------------------------------------------------------------

HRESULT CEmu5250Ctrl::invokeHostMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  // A missing argument reads as an empty Variant, so calls with fewer arguments don't index past
  // the span.
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  const std::string_view n = m.name;
  if (m.kind == MemberKind::Property) {
    // The comma binds more loosely than the conditional, so S_OK is returned after either branch.
    // The void cast gives both branches the same type.
    if (n == "Emulation") return put ? SetEmulation(arg(0).asLong()) : void(result = Variant::fromLong(GetEmulation())), S_OK;
    if (n == "NetPort") {
      if (put && m_session) m_session->port = arg(0).asLong(), setModified();
      else result = Variant::fromLong(m_session ? m_session->port : 23);
      return S_OK;
    }
    if (n == "Node") {
      if (put && m_session) m_session->hostName = arg(0).asText(), setModified();
      else result = Variant::fromText(m_session ? m_session->hostName : std::string());
      return S_OK;
    }
    // True as soon as Attach has succeeded, which can be before the connect event.
    if (n == "IsConnected") return put ? ThrowSetNotSupported() : void(result = Variant::fromBool(m_pMainConn != nullptr)), S_OK;
    if (n == "ConnectionType")
      return put ? SetConnectionType(arg(0).asLong()) : void(result = Variant::fromLong(m_connectionType)), S_OK;
    if (n == "LastError") return put ? void(m_lastError = arg(0).asLong()) : void(result = Variant::fromLong(m_lastError)), S_OK;
    if (n == "CommLink") return put ? SetCommLink(arg(0).asText()) : void(result = Variant::fromText(m_commLink)), S_OK;
    if (n == "NotAnEmulator")
      return put ? SetNotAnEmulator(arg(0).asBool()) : void(result = Variant::fromBool(m_notAnEmulator != 0)), S_OK;
    if (n == "ShowAttributes") {
      if (put) {
        const int v = arg(0).asLong();
        if (v != m_showAttributes) m_showAttributes = v, Redraw();
      } else {
        result = Variant::fromLong(m_showAttributes);
      }
      return S_OK;
    }
    if (n == "FontSmoothing") {
      if (put) {
        const int v = arg(0).asLong();
        // Settings 0, 1 and 2 become font quality 0, 4 and 5; other values are ignored and the old
        // setting stays.
        if (v >= 0 && v <= 2) m_fontSmoothing = v, Screen()->fontQuality = v == 0 ? 0 : v == 1 ? 4 : 5;
      } else {
        result = Variant::fromLong(m_fontSmoothing);
      }
      return S_OK;
    }
  } else if (m.kind == MemberKind::Method) {
    if (n == "Connect") return result = Variant::fromLong(Connect()), S_OK;
    if (n == "Disconnect") return result = Variant::fromLong(Disconnect()), S_OK;
    if (n == "Cls") return result = Variant::fromLong(Cls()), S_OK;
    if (n == "DisplayAttr") return DisplayAttr(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asText()), S_OK;
    if (n == "Redraw") return Redraw(), S_OK;
    if (n == "CopySelection")
      return CopyRectangle(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asLong(), 1), S_OK;
    if (n == "CopySelectionWithOptions")
      return CopyRectangle(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asLong(), arg(4).asLong()), S_OK;
    if (n == "Paste") {
      TraceLog(0x200, "%s with type %#x\n", "CEmu5250Ctrl::Paste", static_cast<unsigned>(arg(0).asLong()));
      return PasteByType(arg(0).asLong()), S_OK;
    }
    if (n == "GetSelection")
      return result = Variant::fromText(GetSelection(arg(0).asLong(), arg(1).asLong(), arg(2).asLong(), arg(3).asLong())),
             S_OK;
    if (n == "SetEmInCP") return result = Variant::fromLong(SetEmInCP(arg(0).asText(), arg(1).asText())), S_OK;
    // Turned into a row from the top, counted from 1: on 24 rows, cursor row 23 gives 1. Without a
    // window the answer is row 24, and column 1 below.
    if (n == "GetCaretRow") return result = Variant::fromLong(Screen()->window ? Screen()->screenRows - Screen()->cursorRow : 24), S_OK;
    if (n == "GetCaretCol") return result = Variant::fromLong(Screen()->window ? Screen()->cursorCol + 1 : 1), S_OK;
    if (n == "SetFGColor") {
      const int e = arg(0).asLong(), c = arg(1).asLong();
      // An unchanged colour counts as success but causes no redraw and doesn't mark the control as
      // modified.
      if (m_color.GetFGColor(e) == c) return result = Variant::fromLong(0), S_OK;
      const int r = m_color.SetFGColor(e, c);
      if (r == 0) Redraw(), setModified();
      return result = Variant::fromLong(r), S_OK;
    }
    if (n == "SetBGColor") {
      const int r = m_color.SetBGColor(arg(0).asLong(), arg(1).asLong(), m_notAnEmulator != 0);
      if (r == 0) {
        CellRun run;
        // Entry 31 is read after the change, so the run written as the default carries the new
        // background before the redraw.
        m_color.Entry(31, &run.foreground, &run.background, &run.highlight);
        run.highlight |= kHlDefault;
        WriteRun(run);
        Redraw();
        setModified();
      }
      return result = Variant::fromLong(r), S_OK;
    }
    if (n == "SetTextAttribute") {
      const int r = m_color.SetTextAttribute(arg(0).asLong(), arg(1).asLong());
      if (r == 0) Redraw(), setModified();
      return result = Variant::fromLong(r), S_OK;
    }
    if (n == "GetTextAttribute") return result = Variant::fromLong(m_color.GetTextAttribute(arg(0).asLong())), S_OK;
    if (n == "GetFGColor") return result = Variant::fromLong(m_color.GetFGColor(arg(0).asLong())), S_OK;
    if (n == "GetBGColor") return result = Variant::fromLong(m_color.GetBGColor(arg(0).asLong())), S_OK;
    if (n == "GetRGBEntry") return result = Variant::fromLong(static_cast<LONG>(m_color.GetRGBEntry(arg(0).asLong()))), S_OK;
    if (n == "SetRGBEntry") {
      m_color.SetRGBEntry(arg(0).asLong(), static_cast<uint32_t>(arg(1).asLong()));
      setModified();
      return S_OK;
    }
    if (n == "Display" || n == "DisplayNL") {
      // Local text at the window cursor; the 5250 buffer stays as the host wrote it.
      std::string text = arg(0).asText();
      if (n == "DisplayNL") text += "\r\n";
      TN3270_PutString(Screen(), reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()), 0);
      return S_OK;
    }
    if (n == "SetIBMChars") {
      HostScreen *s = Screen();
      // Takes the first byte of the argument, or 0 when it is missing or empty.
      auto first = [&](size_t i) { const std::string t = arg(i).asText(); return t.empty() ? 0 : static_cast<uint8_t>(t[0]); };
      s->shiftOutChar = first(0), s->shiftInChar = first(1), s->thirdIbmChar = first(2);
      return S_OK;
    }
    if (n == "DebugPrintBuffer") return TraceLog(0x10, "CEmu5250Ctrl::DebugPrintBuffer()\n"), S_OK;
    if (n == "DebugOut") return S_OK;
  }
  // Reached by names that no branch above handled and by member kinds other than property and
  // method.
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace emu5250
