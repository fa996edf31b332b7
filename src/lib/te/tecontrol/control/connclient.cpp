/*
 * Client side of a connection: it gets connection objects from a COM connection manager and moves
 * their bytes through a shared memory block. The manager client hands out a connection, Attach
 * asks that connection for a pump, and CDataPumpClient opens the pump's named block, mutex and
 * events. After that, reads take host bytes from the front of area A and writes append to area B,
 * both under the mutex, with events telling each side when the other has written or drained. The
 * subclasses add interfaces for their connection type, and the telnet one can also split the input
 * into records. Reading, writing and flushing need a successful Attach first.
 */
#include "te/tecontrol/control/connclient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/com/bstr.h"
#include "platform/dynlib.h"
#include "util/trace.h"
#include "zelcom/datapump.h"

using plat::ipc::Waitable;

namespace {
// One sink for the whole process. As a function-local static it is built on first use, so it does
// not depend on the order in which static objects are initialised.
CTConnectionManagerClient::MessageSink &messageSink() {
  static CTConnectionManagerClient::MessageSink sink;
  return sink;
}

void sleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Serialises the pump's named mutex for a scope (also when the mutex is empty).
struct PumpLock {
  // Only a reference is kept, and the destructor tests the mutex again, so the mutex must stay
  // open until the scope ends; CloseIPC closes it after the locked block for that reason.
  explicit PumpLock(const plat::ipc::Mutex &m) : m_(m) {
    if (m_) m_.lock();
  }
  ~PumpLock() {
    if (m_) m_.unlock();
  }
  const plat::ipc::Mutex &m_;
};
}  // namespace

// ---- manager client -----------------------------------------------------------------------------

void CTConnectionManagerClient::SetMessageSink(MessageSink sink) { messageSink() = std::move(sink); }

// A sink that is set replaces the trace and stderr output; it does not add to it.
void CTConnectionManagerClient::ShowMessage(const std::string &text) {
  if (messageSink()) {
    messageSink()(text);
    return;
  }
  TraceLog(TRACE_INFO, "%s\n", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
}

CTConnectionManagerClient::CTConnectionManagerClient() {
  // The registered class is tried first, then the library in the install directory. When both fail
  // the object still exists, but m_pManager is empty, and the other methods test for that and
  // answer with null or false.
  HRESULT hr = CoCreateInstance(CLSID_TConnectionManager, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                m_pUnknown.putVoid());
  if (FAILED(hr)) {
    std::string path = plat::installDir() + "/zelcom.so";
    std::string error;
    hr = plat::com::createFromLibrary(path, CLSID_TConnectionManager, IID_IUnknown, m_pUnknown.putVoid(), &error);
    if (FAILED(hr)) {
      if (!error.empty()) ShowMessage(error);
      ShowMessage("Failed to Create CLSID_TConnectionManager");
      m_pUnknown.reset();
      return;
    }
  }
  m_pManager = m_pUnknown.as<ITConnectionManager>(IID_ITConnectionManager);
  if (!m_pManager) ShowMessage("Failed to Retrieve IID_ITConnectionManager");
}

CTConnectionManagerClient::~CTConnectionManagerClient() {
  m_pManager.reset();
  m_pUnknown.reset();
}

// An empty pointer means no manager or a failed call; the reset drops whatever a failed call may
// have left in c.
ComPtr<IUnknown> CTConnectionManagerClient::CreateNewConnection(int type) {
  ComPtr<IUnknown> c;
  if (m_pManager && FAILED(m_pManager->CreateNewConnection(type, c.put()))) c.reset();
  return c;
}

// Turns a handle string into a client of the matching subclass, chosen by the connection's own
// PROP_CONN_TYPE. Each failure on the way, and a type without a case here, gives nullptr. detach()
// gives up the reference held here and the client's constructor adopts it, so the count stays
// balanced.
std::unique_ptr<CTConnectionClient> CTConnectionManagerClient::ConnectionFromHandle(const std::string &handle) {
  if (!m_pManager) return nullptr;
  ComPtr<IUnknown> unk;
  plat::com::BStr h(handle);
  if (FAILED(m_pManager->ConnectionFromHandle(h.get(), unk.put())) || !unk) return nullptr;
  ComPtr<ITConnection> conn = unk.as<ITConnection>(IID_ITConnection);
  if (!conn) return nullptr;
  LONG type = -1;
  conn->GetPropInt(PROP_CONN_TYPE, &type);
  switch (type) {
    case OTASYNCH: return std::make_unique<CTAsynchClient>(conn.detach());
    case OTTAPI: return std::make_unique<CTTAPIClient>(conn.detach());
    case OTTCP: return std::make_unique<CTTcpClient>(conn.detach());
    case OTTELNET: return std::make_unique<CTTelnetClient>(conn.detach());
    case OTRLOGIN: return std::make_unique<CTRloginClient>(conn.detach());
    case OTSSH: return std::make_unique<CTSSHClient>(conn.detach());
    default: return nullptr;
  }
}

ComPtr<IConnectionList> CTConnectionManagerClient::GetConnectionList() {
  ComPtr<IConnectionList> l;
  if (m_pManager) m_pManager->GetConnectionList(l.put());
  return l;
}

// The answer is the success of the call itself, so any success code counts as yes.
bool CTConnectionManagerClient::IsSSHServer() { return m_pManager && SUCCEEDED(m_pManager->ISSSH()); }

// ---- data-pump client ---------------------------------------------------------------------------

CDataPumpClient::CDataPumpClient(IUnknown *pump) : m_pUnknown(pump) {
  if (pump) m_pDataPump = m_pUnknown.as<IDataPump>(IID_IDataPump);
}

CDataPumpClient::~CDataPumpClient() {
  m_pDataPump.reset();
  m_pUnknown.reset();
  CloseIPC();
}

// Returns 0 when the block is ready, -1 without a pump or when already open, -4 when the mutex or
// one of the first two events is missing, -3 when the mapping cannot be opened and -2 when the
// block is too small. The mapping goes by the plain base name; the mutex and events add a suffix
// to it.
int CDataPumpClient::OpenIPC() {
  if (!m_pDataPump || m_mapping || m_pView) return -1;
  plat::com::BStr name;
  LONG size = 0;
  m_pDataPump->GetPipeName(name.put());
  m_pDataPump->GetSharedSize(&size);
  std::string base = name.utf8();
  m_mutex = plat::ipc::Mutex::open(base + zelcom::kMutexSuffix);
  m_inEvent = plat::ipc::Event::open(base + zelcom::kClientWroteSuffix);
  m_outEvent = plat::ipc::Event::open(base + zelcom::kClientDrainedSuffix);
  m_creadEvent = plat::ipc::Event::open(base + zelcom::kServerDrainedSuffix);
  m_cwriteEvent = plat::ipc::Event::open(base + zelcom::kServerWroteSuffix);
  if (!m_mutex || !m_inEvent || !m_outEvent) return -4;
  PumpLock g(m_mutex);
  m_mapping = plat::ipc::FileMapping::open(base);
  if (!m_mapping) return -3;
  // A block smaller than its header (or than it claims) cannot be used.
  if (size < 24 || m_mapping.size() < static_cast<size_t>(size) || !m_mapping.data()) {
    // With the mapping closed again, the test at the top of OpenIPC does not take this failed try
    // for an open block.
    m_mapping.close();
    return -2;
  }
  // The layout follows the size the pump reported, not the size of the mapping, which may be
  // larger. Area B starts right behind area A, so a wrong m_sizeA would shift every write.
  m_size = static_cast<uint32_t>(size);
  m_pView = m_mapping.data();
  m_sizeA = zelcom::capacityA(m_size);
  m_sizeB = zelcom::capacityB(m_size);
  m_pAreaA = m_pView + zelcom::kOffAreaA;
  m_pAreaB = m_pAreaA + m_sizeA;
  return 0;
}

// Unmaps under the mutex, and the inner scope ends before the mutex is closed because PumpLock
// still has to unlock it. Clearing m_pView makes later reads and writes return early, and a second
// call just returns -1.
int CDataPumpClient::CloseIPC() {
  if (!m_mapping || !m_pView || !m_mutex) return -1;
  {
    PumpLock g(m_mutex);
    m_pView = nullptr;
    m_mapping.close();
  }
  m_mutex.close();
  m_inEvent.close();
  m_outEvent.close();
  m_creadEvent.close();
  m_cwriteEvent.close();
  m_pAreaA = m_pAreaB = nullptr;
  m_size = m_sizeA = m_sizeB = 0;
  return 0;
}

// Each call delivers one thing, a notice or bytes, and a notice is cleared as it is returned. With
// connected and disconnected both set, 10 bytes waiting and a capacity of 4, successive calls
// return PUMP_CONNECTED, 4, 4, 2, PUMP_DISCONNECTED and then 0.
int CDataPumpClient::ReadMemory(BYTE *buffer, int capacity, int *got) {
  *got = 0;
  if (!m_pView || !m_pAreaA || !m_mutex) return 0;
  PumpLock g(m_mutex);
  uint32_t &flags = Flags();
  if (flags & zelcom::kFlagBinary) {
    flags &= ~zelcom::kFlagBinary;
    return PUMP_BINARY;
  }
  // The connected notice comes before the data behind it; the disconnected notice only after
  // the last byte, so a host that sends its final output and closes at once loses nothing.
  if (flags & zelcom::kFlagConnected) {
    flags &= ~zelcom::kFlagConnected;
    return PUMP_CONNECTED;
  }
  uint32_t count = CountA();
  if (count > m_sizeA) count = CountA() = m_sizeA;  // a damaged count never reads past the area
  // A pending disconnect does not hold bytes back, but any other flag still set does. What is left
  // moves to the front of the area, so the next unread byte is always at offset 0.
  if (count && (flags & ~zelcom::kFlagDisconnected) == 0 && capacity > 0) {
    uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(capacity), count);
    std::memcpy(buffer, m_pAreaA, take);
    if (take < count) std::memmove(m_pAreaA, m_pAreaA + take, count - take);
    CountA() = count - take;
    *got = static_cast<int>(take);
    TraceLog(0x800, "%s: Read %d bytes from queue, %d remaining\n", "CDataPumpClient::ReadMemory", *got,
             static_cast<int>(count - take));
    // Tells the server that area A has room again.
    m_outEvent.set();
    return *got;
  }
  if (flags & zelcom::kFlagDisconnected) {
    flags &= ~zelcom::kFlagDisconnected;
    return PUMP_DISCONNECTED;
  }
  return 0;
}

// The stop event comes first in the array, so index 0 means stopped and gives false. True covers a
// timeout as well as a drain, so callers must look at the shared state again.
bool CDataPumpClient::WaitServerDrained(DWORD ms) {
  Waitable w[] = {Waitable::of(m_stopEvent), Waitable::of(m_creadEvent)};
  return plat::ipc::waitAny(w, ms) != plat::ipc::kWaitObject0;
}

// Queues the whole block or nothing. A length above m_sizeB could never fit and is refused with -3
// instead of waiting. With m_sizeB at 1000, 900 bytes queued and 200 to write, it waits; once the
// server has drained the count to 800 the block just fits and goes in at offset 800.
int CDataPumpClient::WriteMemory(const BYTE *data, int length, int *written, bool signal) {
  *written = 0;
  if (!m_pView || !m_pAreaB || !m_mutex) return -1;
  if (!data || length <= 0 || static_cast<uint32_t>(length) > m_sizeB) return -3;
  auto len = static_cast<uint32_t>(length);
  m_mutex.lock();
  // Every wait step looks at the disconnect notice and the stop flag again: a server that
  // went away never drains area B, and the writer must not wait for it for ever. The notice
  // stays for the reader: it comes after the host's last bytes, which must still be shown.
  for (;;) {
    if (Flags() & zelcom::kFlagDisconnected) {
      m_mutex.unlock();
      return -1;
    }
    if (IsStopped()) {
      m_mutex.unlock();
      return -1;
    }
    // This test must come before the sum below: a huge count plus len could wrap round in 32 bits
    // and look as if it fitted.
    if (CountB() > m_sizeB) {  // a damaged count: the block cannot be trusted any more
      m_mutex.unlock();
      return -1;
    }
    if (CountB() + len <= m_sizeB) break;
    // The mutex is released for the wait, since the server needs it to drain the area. The wait is
    // cut to one second so that a disconnect flag, which need not come with a drained event, is
    // still noticed.
    m_mutex.unlock();
    WaitServerDrained(1000);
    m_mutex.lock();
  }
  std::memcpy(m_pAreaB + CountB(), data, len);
  CountB() += len;
  *written = length;
  m_mutex.unlock();
  // With signal false the caller takes over waking the server, as CTTcpClient::WriteNow does.
  if (signal) m_inEvent.set();
  // A synchronous write also waits until area B is empty, or until a disconnect or stop. The bytes
  // are already queued by then, so length is returned in each of these cases.
  if (m_syncWrite) {
    for (;;) {
      {
        PumpLock g(m_mutex);
        if (CountB() == 0 || (Flags() & zelcom::kFlagDisconnected)) break;
      }
      if (IsStopped()) break;
      WaitServerDrained(1000);
    }
  }
  return length;
}

// Bytes that ReadChar has staged are reported alone, without those in area A: 3 staged and 50
// shared give 3. Zero therefore means that both are empty, and -1 that there is no pump.
int CDataPumpClient::Available() {
  if (!m_pDataPump) return -1;
  if (m_localCount) return static_cast<int>(m_localCount);
  if (!m_pView || !m_mutex) return 0;
  PumpLock g(m_mutex);
  return static_cast<int>(std::min(CountA(), m_sizeA));
}

// Flags count as news too, because a notice can be pending with no bytes behind it.
bool CDataPumpClient::HasNews() {
  if (m_localCount) return true;
  if (!m_pView || !m_mutex) return false;
  PumpLock g(m_mutex);
  return CountA() != 0 || Flags() != 0;
}

// Returns the next byte, -1 after a stop or a connected or disconnected notice, and -2 on a
// timeout or without a pump. It fills m_local with one shared read and then serves single bytes
// from it without the mutex. A timeout of 0 or -1 never waits: it yields a byte only if one is
// already staged.
int CDataPumpClient::ReadChar(int timeoutSeconds) {
  if (m_localCount) {
    --m_localCount;
    return m_local[m_localPos++];
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    if (timeoutSeconds == -1 || elapsed >= timeoutSeconds) return -2;
    int n = Available();
    if (n == -1) return -2;
    if (n == 0) {
      // The cap keeps the product in range: at most 2147483 seconds, or 2147483000 ms.
      DWORD ms = static_cast<DWORD>(std::min(timeoutSeconds, 0x7FFFFFFF / 1000)) * 1000;
      if (!m_cwriteEvent || !m_cwriteEvent.wait(ms)) return -2;
    }
    // Looked at after the wait because SetStop sets the same event to end it. The stop is used up
    // here, so the next ReadChar starts afresh.
    if (IsStopped()) {
      SetStop(0);
      return -1;
    }
    if (m_localCount) {
      --m_localCount;
      return m_local[m_localPos++];
    }
    if (m_local.empty()) m_local.resize(32768);
    int got = 0;
    int r = ReadMemory(m_local.data(), static_cast<int>(m_local.size()), &got);
    // A binary notice is not returned: it brings no bytes, so the loop simply goes round again.
    if (r == PUMP_CONNECTED || r == PUMP_DISCONNECTED) return -1;
    m_localPos = 0;
    m_localCount = static_cast<size_t>(got);
  }
}

// Both stores must be emptied, or ReadChar would go on serving old bytes from m_local.
void CDataPumpClient::FlushInput() {
  if (!m_pDataPump) return;
  ClearSharedInput();
  m_localCount = m_localPos = 0;
}

void CDataPumpClient::ClearOutput() {
  if (!m_pDataPump || !m_pView) return;
  PumpLock g(m_mutex);
  CountB() = 0;
}

void CDataPumpClient::ClearSharedInput() {
  if (!m_pView) return;
  PumpLock g(m_mutex);
  CountA() = 0;
}

void CDataPumpClient::ZeroCountA() { ClearSharedInput(); }

// The flag is stored before the events are set, so a woken thread already sees it. A stop stays in
// force until someone clears it: ReadChar does so itself, while WriteMemory leaves it set and
// fails until then.
void CDataPumpClient::SetStop(int flag) {
  {
    std::lock_guard g(m_stopLock);
    m_stop = flag;
  }
  if (flag) {
    m_stopEvent.set();
    // ReadChar waits on this event and not on m_stopEvent, so it has to be set as well.
    if (m_cwriteEvent) m_cwriteEvent.set();
  } else {
    m_stopEvent.reset();
  }
}

int CDataPumpClient::IsStopped() {
  std::lock_guard g(m_stopLock);
  return m_stop;
}

int CDataPumpClient::RegisterThread(DWORD threadId, DWORD msgType) {
  if (!m_pDataPump) return -1;
  m_pDataPump->RegisterThread(threadId, msgType);
  return 0;
}

// ---- connection clients -------------------------------------------------------------------------

CTConnectionClient::CTConnectionClient(ITConnection *connection) {
  // Takes over the caller's reference, so the caller must not release it.
  m_pConnection = ComPtr<ITConnection>::adopt(connection);
  if (m_pConnection) m_pUnknown = m_pConnection.as<IUnknown>(IID_IUnknown);
  if (m_pUnknown && m_pConnection) {
    // The pacing is done on this side, so the delays are fetched from the existing connection. v
    // goes back to 0 before each call so that one delay is not carried over into the next.
    LONG v = 0;
    m_pConnection->GetPropInt(PROP_CHAR_DELAY, &v), m_charDelay = v;
    v = 0;
    m_pConnection->GetPropInt(PROP_TAB_DELAY, &v), m_tabDelay = v;
    v = 0;
    m_pConnection->GetPropInt(PROP_LF_DELAY, &v), m_lfDelay = v;
  }
}

// Failure shows only in empty pointers; there is no error result, and the methods test the
// pointers before use.
CTConnectionClient::CTConnectionClient(CTConnectionManagerClient *manager, int type) {
  if (manager) m_pUnknown = manager->CreateNewConnection(type);
  if (m_pUnknown) m_pConnection = m_pUnknown.as<ITConnection>(IID_ITConnection);
}

CTConnectionClient::~CTConnectionClient() {
  TraceLog(3, "%s\n", "CTConnectionClient::~CTConnectionClient");
  // Detach needs the pump's pointer, so the pump client is released last. Input nobody has read is
  // dropped first.
  if (m_pConnection && m_pDataPump) {
    m_pDataPump->ZeroCountA();
    m_pConnection->Detach(m_pDataPump->Pump());
  }
  m_pConnection.reset();
  m_pUnknown.reset();
  m_pDataPump.reset();
}

void CTConnectionClient::Break() {
  if (m_pUnknown && m_pConnection) m_pConnection->Break();
}
void CTConnectionClient::SendIP() {
  if (m_pUnknown && m_pConnection) m_pConnection->SendIP();
}
void CTConnectionClient::SendNOP() {
  if (m_pUnknown && m_pConnection) m_pConnection->SendNOP();
}
void CTConnectionClient::ChangeWindowSize(int x, int y) {
  if (m_pUnknown && m_pConnection) m_pConnection->ChangeWindowSize(x, y);
}

// Returns 0 on success, otherwise the connection's result, -1 or the OpenIPC code. m_pDataPump is
// set only at the very end, so a failed attach leaves the client free to try again.
int CTConnectionClient::Attach() {
  if (!m_pConnection) return -1;
  if (m_pDataPump) return -1;  // one pump per client: a second attach would orphan the first
  ComPtr<IUnknown> pump;
  HRESULT hr = m_pConnection->Attach(pump.put());
  if (hr != S_OK) return hr ? static_cast<int>(hr) : -1;
  if (!pump) return -1;
  auto client = std::make_unique<CDataPumpClient>(pump.get());
  int r = client->OpenIPC();
  if (r != 0) {
    // A pump whose shared block cannot be opened moves no bytes: the attach has failed.
    m_pConnection->Detach(client->Pump());
    return r;
  }
  m_pDataPump = std::move(client);
  return 0;
}

int CTConnectionClient::Read(BYTE *buffer, int capacity, int *got) {
  *got = 0;
  if (!IsAttached()) return -1;
  return m_pDataPump->ReadMemory(buffer, capacity, got);
}

// The last two arguments are ignored here; CTTelnetClient::Write uses them for the end-of-record
// mark and the header.
int CTConnectionClient::Write(const BYTE *data, int length, int *written, int, int) {
  *written = 0;
  if (!IsAttached()) {
    TraceLog(0x802, "%s: m_pDataPump = %p m_pConnection = %p\n", "CTConnectionClient::Write",
             static_cast<void *>(m_pDataPump.get()), static_cast<void *>(m_pConnection.get()));
    return -1;
  }
  return m_pDataPump->WriteMemory(data, length, written);
}

int CTConnectionClient::WriteChar(int byte) {
  if (!IsAttached()) return -1;
  BYTE b = static_cast<BYTE>(byte);
  int w = 0;
  int r = Write(&b, 1, &w);
  sleepMs(m_charDelay);
  return r;
}

// Line feed and tab add their own delay to the character delay: with 50 ms for a line feed and 10
// ms per character, a line feed waits 60 ms.
int CTConnectionClient::WriteCharDelayed(int byte) {
  if (!IsAttached()) return -1;
  BYTE b = static_cast<BYTE>(byte);
  int w = 0;
  int r = Write(&b, 1, &w);
  if (b == 10 && m_lfDelay)
    sleepMs(m_lfDelay);
  else if (b == 9 && m_tabDelay)
    sleepMs(m_tabDelay);
  sleepMs(m_charDelay);
  return r;
}

int CTConnectionClient::WriteBuffer(const BYTE *data, int length, int oneByOne) {
  // One block write is possible only when no delay is set; otherwise every byte goes out alone to
  // get its own pause.
  if (!oneByOne && !m_charDelay && !m_tabDelay && !m_lfDelay) {
    int w = 0;
    Write(data, length, &w);
  } else {
    for (int i = 0; i < length; ++i) WriteCharDelayed(data[i]);
  }
  return 0;
}

int CTConnectionClient::ReadChar(int timeoutSeconds) {
  return IsAttached() ? m_pDataPump->ReadChar(timeoutSeconds) : -2;
}
int CTConnectionClient::BytesAvailable() { return IsAttached() ? m_pDataPump->Available() : -2; }
bool CTConnectionClient::HasNews() { return IsAttached() && m_pDataPump->HasNews(); }
// The pointer leads into the pump client, so it must not be used after this object is destroyed.
const plat::ipc::Event *CTConnectionClient::GetReadEvent() const {
  return IsAttached() ? &m_pDataPump->ServerWroteEvent() : nullptr;
}
// Meant to end a wait in another thread: it wakes ReadChar through the read event and a waiting
// write through the stop event.
void CTConnectionClient::Abort() {
  if (m_pDataPump) m_pDataPump->SetStop(1);
}
void CTConnectionClient::SetSyncWrite(int flag) {
  if (IsAttached()) m_pDataPump->SetSyncWrite(flag);
}

int CTConnectionClient::Flush() {
  if (!IsAttached()) return -1;
  // Output can wait in two places, in the connection and in area B, so both are told to drop it.
  m_pConnection->FlushOutput();
  m_pDataPump->ClearOutput();
  return 0;
}

int CTConnectionClient::FlushInput() {
  if (!IsAttached()) return -1;
  m_pConnection->FlushInput();
  m_pDataPump->FlushInput();
  return 0;
}

// The delays are copied here because the write methods pause by these fields and do not ask the
// connection again.
int CTConnectionClient::SetPropInt(int id, int value) {
  if (m_pConnection) m_pConnection->SetPropInt(id, value);
  if (id == PROP_CHAR_DELAY) m_charDelay = value;
  if (id == PROP_TAB_DELAY) m_tabDelay = value;
  if (id == PROP_LF_DELAY) m_lfDelay = value;
  return 1;
}

int CTConnectionClient::SetPropString(int id, const std::string &text) {
  if (m_pConnection) {
    plat::com::BStr b(text);
    m_pConnection->SetPropString(id, b.get());
  }
  return 1;
}

// *value is input as well: it serves as the default and is kept when there is no connection or the
// call fails.
int CTConnectionClient::GetPropInt(int id, int *value) {
  if (m_pConnection) {
    LONG v = *value;
    if (SUCCEEDED(m_pConnection->GetPropInt(id, &v))) *value = v;
  }
  return *value;
}

std::string CTConnectionClient::GetPropString(int id) {
  if (!m_pConnection) return {};
  plat::com::BStr b;
  m_pConnection->GetPropString(id, b.put());
  return b.utf8();
}

std::string CTConnectionClient::GetPortableHandle() {
  if (!m_pConnection) return {};
  plat::com::BStr b;
  m_pConnection->GetPortableHandle(b.put());
  return b.utf8();
}

int CTConnectionClient::GetLastError() {
  LONG v = 0;
  if (m_pConnection) m_pConnection->GetLastError(&v);
  return v;
}

int CTConnectionClient::SetBinaryMode(int flag) {
  return m_pConnection && m_pConnection->SetBinaryMode(flag) == 0 ? 1 : 0;
}

int CTConnectionClient::RegisterThread(DWORD threadId, DWORD msgType) {
  return IsAttached() ? m_pDataPump->RegisterThread(threadId, msgType) : -1;
}

// ---- subclasses ---------------------------------------------------------------------------------

void CTTcpClient::Query() {
  // Any of these interfaces may be absent. Without m_pSendNow, WriteNow falls back to Write, and
  // without m_pReadNow, BeginReadNow returns -1.
  if (!m_pUnknown || !m_pConnection) return;
  m_pTcp = m_pUnknown.as<ITTcp>(IID_ITTcp);
  m_pSendNow = m_pUnknown.as<ITSendNow>(IID_ITSendNow);
  m_pReadNow = m_pUnknown.as<ITReadNow>(IID_ITReadNow);
}
int CTTcpClient::WriteNow(const BYTE *data, int length, int *written) {
  // A synchronous pump waits in the write for the server to drain it: it must be told at once.
  if (!m_pSendNow || !IsAttached() || m_pDataPump->SyncWrite()) return Write(data, length, written);
  *written = 0;
  // Queued without a signal, so that SendNow can send the bytes on this thread. If r is negative
  // nothing was queued, and there is nothing to send or signal.
  int r = m_pDataPump->WriteMemory(data, length, written, false);
  // The write thread is woken only when the bytes are left to it: waking it for nothing would
  // cost the sending thread more than the send.
  if (r >= 0 && m_pSendNow->SendNow() != S_OK) m_pDataPump->SignalWritten();
  return r;
}
int CTTcpClient::BeginReadNow(DWORD ms) {
  // A synchronous pump hands every block over in the write itself: its reader stays as it is.
  LONG fd = -1;
  if (!m_pReadNow || !IsAttached() || m_pDataPump->SyncWrite()) return -1;
  return m_pReadNow->BeginReadNow(ms, &fd) == S_OK ? static_cast<int>(fd) : -1;
}
// Zero means the call worked but took no bytes; -1 means it did not return S_OK or the interface
// is absent.
int CTTcpClient::ReadNow() {
  LONG taken = 0;
  if (!m_pReadNow || m_pReadNow->ReadNow(&taken) != S_OK) return -1;
  return taken > 0 ? static_cast<int>(taken) : 0;
}
void CTTcpClient::EndReadNow() {
  if (m_pReadNow) m_pReadNow->EndReadNow();
}
CTTcpClient::~CTTcpClient() {
  // This destructor runs before the base one, so direct reading ends before the connection is
  // detached from its pump.
  if (m_pReadNow) m_pReadNow->EndReadNow();
  m_pReadNow.reset();
  m_pSendNow.reset();
  m_pTcp.reset();
  TraceLog(3, "%s\n", "CTTcpClient::~CTTcpClient");
}

void CTTelnetClient::Query() {
  // Relies on m_pTcp, so CTTcpClient::Query must have run first.
  if (m_pTcp) m_pTelnet = m_pUnknown.as<ITTelnet>(IID_ITTelnet);
}

void CTTelnetClient::SetRecordMode() {
  m_recordMode = true;
  m_iacPending = false;
  SetPropInt(PROP_TELNET_EOR, 1);
}

// In record mode the result is -4 at the end of a record, -3 for bytes without one, a pump notice,
// 0 for nothing or -1 when not attached. *got can be above zero together with -3 and -4, so
// callers must look at it despite the negative result.
int CTTelnetClient::Read(BYTE *buffer, int capacity, int *got) {
  *got = 0;
  if (capacity <= 0) return 0;
  if (!IsAttached()) return -1;
  // Outside record mode nothing is ever staged (the mode, once on, stays on): the pump's bytes
  // go straight into the caller's buffer.
  if (!m_recordMode) return CTConnectionClient::Read(buffer, capacity, got);
  int r = 0;
  // While a notice is held back the pump is not read, so a second notice cannot overwrite the
  // first.
  if (m_recordFill - m_recordStart < static_cast<size_t>(capacity) && !m_notice) {
    // Record mode stages what the pump holds in one read: the pump's area moves the bytes left
    // behind down after every read, so block-sized reads of a full area (a host flooding
    // records) would move the whole area for each block. The pump is read once fewer than a
    // block's worth is staged, so moving the staged rest to the front stays small.
    if (m_recordStart) {
      std::memmove(m_record.data(), m_record.data() + m_recordStart, m_recordFill - m_recordStart);
      m_recordFill -= m_recordStart;
      m_recordStart = 0;
    }
    const size_t want = std::max<size_t>(static_cast<size_t>(capacity), static_cast<size_t>(m_pDataPump->MaxRead()));
    if (m_record.size() < m_recordFill + want) m_record.resize(m_recordFill + want);
    int n = 0;
    r = m_pDataPump->ReadMemory(m_record.data() + m_recordFill, static_cast<int>(want), &n);
    if (n && r >= 0) m_recordFill += static_cast<size_t>(n);
    // A notice (connected, disconnected, binary) that came while bytes are still staged waits
    // until they are read: the disconnect comes after the host's last bytes.
    if (r < 0 && m_recordFill > m_recordStart) m_notice = r;
  }
  if (m_recordFill > m_recordStart) return ScanRecord(buffer, capacity, got);
  if (m_notice) {
    r = m_notice;
    m_notice = 0;
  }
  return r;
}

// Staged bytes and a held notice have already left the pump, so its own state no longer shows
// them.
bool CTTelnetClient::HasNews() {
  return m_recordFill > m_recordStart || m_notice || CTConnectionClient::HasNews();
}

int CTTelnetClient::BytesAvailable() {
  const int n = CTConnectionClient::BytesAvailable();
  // The held notice counts as one, so a caller that reads only when the number is above zero still
  // collects it.
  return n < 0 ? n : n + static_cast<int>(m_recordFill - m_recordStart) + (m_notice ? 1 : 0);
}

// Copies staged bytes up to the end of a record, marked by FF EF, which is removed. Staged 41 FF
// FF 42 FF EF gives 41 FF FF 42 and -4: other IAC pairs are passed on whole, not reduced to one
// byte. An IAC at the end of the staged bytes is remembered in m_iacPending, so a mark split over
// two reads is still found. The capacity must be at least 2 for any byte to be consumed.
int CTTelnetClient::ScanRecord(BYTE *buffer, int capacity, int *got) {
  size_t used = m_recordStart;
  int out = 0;
  // Each consumed byte yields at most two output bytes (IAC and the byte after it); stop while
  // there is room for both.
  while (used < m_recordFill && out + 2 <= capacity) {
    if (!m_iacPending) {
      // Bytes up to the next IAC (any byte outside record mode) in one copy, within the same
      // bound as the byte steps below.
      size_t n = std::min(m_recordFill - used, static_cast<size_t>(capacity - 1 - out));
      if (m_recordMode)
        if (const void *iac = std::memchr(m_record.data() + used, 0xFF, n))
          n = static_cast<size_t>(static_cast<const BYTE *>(iac) - (m_record.data() + used));
      // n is 0 only when the next byte is an IAC, which the byte step below handles.
      if (n > 0) {
        std::memcpy(buffer + out, m_record.data() + used, n);
        used += n;
        out += static_cast<int>(n);
        continue;
      }
    }
    BYTE b = m_record[used++];
    if (m_iacPending) {
      m_iacPending = false;
      if (b == 0xEF) {
        *got = out;
        // The mark is consumed too, so the next read starts with the following record.
        ConsumeStaged(used);
        return -4;
      }
      buffer[out++] = 0xFF;
      buffer[out++] = b;
    } else if (b == 0xFF && m_recordMode) {
      m_iacPending = true;
    } else {
      buffer[out++] = b;
    }
  }
  *got = out;
  ConsumeStaged(used);
  return m_recordMode ? -3 : out;
}

// In record mode only the start index moves; Read shifts the rest down before it next reads the
// pump, which saves a move for each block.
void CTTelnetClient::ConsumeStaged(size_t end) {
  m_recordStart = end;
  if (m_recordStart >= m_recordFill) {
    m_recordStart = m_recordFill = 0;
  } else if (!m_recordMode) {
    std::memmove(m_record.data(), m_record.data() + m_recordStart, m_recordFill - m_recordStart);
    m_recordFill -= m_recordStart;
    m_recordStart = 0;
  }
}

// Header, data and mark go out in one WriteMemory call, so they are queued together or not at all.
// Three bytes with both options make 5 + 3 + 2 = 10, and *written reports 10, not 3. The data is
// copied as it stands, with no doubling of 0xFF bytes.
int CTTelnetClient::Write(const BYTE *data, int length, int *written, int eor, int header) {
  if (!m_recordMode || (!eor && !header)) return CTConnectionClient::Write(data, length, written, eor, header);
  *written = 0;
  if (!IsAttached() || length < 0) return -1;
  std::vector<BYTE> block;
  if (header) block.assign(5, 0);
  block.insert(block.end(), data, data + length);
  if (eor) {
    block.push_back(0xFF);
    block.push_back(0xEF);
  }
  return m_pDataPump->WriteMemory(block.data(), static_cast<int>(block.size()), written);
}

void CTRloginClient::Query() {
  // As with telnet, m_pTcp must have been fetched before.
  if (m_pTcp) m_pRlogin = m_pUnknown.as<ITRlogin>(IID_ITRlogin);
}

void CTSSHClient::Query() {
  if (m_pUnknown && m_pConnection) m_pSSH = m_pUnknown.as<ITSSH>(IID_ITSSH);
}
CTSSHClient::~CTSSHClient() {
  // Released here, before the base destructor detaches and lets go of the connection.
  m_pSSH.reset();
  TraceLog(3, "%s\n", "CTSSHClient::~CTSSHClient");
}

void CTAsynchClient::Query() {
  if (m_pUnknown && m_pConnection) m_pAsynch = m_pUnknown.as<ITAsynch>(IID_ITAsynch);
}

void CTTAPIClient::Query() {
  // Builds on CTAsynchClient::Query: without m_pAsynch the TAPI interface is not asked for.
  if (m_pAsynch) m_pTAPI = m_pUnknown.as<ITTAPI>(IID_ITTAPI);
}
