/*
 * Runs one terminal connection as a reference-counted COM object, with a read thread and a write
 * thread that serve the current data pump. Attach stacks a new pump over the old one on an active
 * session, or creates a pump and starts both threads; DetachPump brings the previous pump back.
 * The read thread calls Init and sets m_hReadReady, and the write thread waits for that before its
 * own loop. m_csPumps guards the pumps, each ThreadSlot has its own lock and m_csList guards the
 * list pointer. The last Release stops both threads before the object is deleted.
 */
#include "zelcom/connection.h"

#include <cstdio>
#include <exception>

#include "platform/thread.h"
#include "util/trace.h"
#include "zelcom/connlist.h"
#include "zelcom/minidump.h"
#include "zelcom/module.h"

using plat::com::ComPtr;
using plat::ipc::Event;
using plat::ipc::kInfinite;
using plat::ipc::Waitable;

namespace {
// A stop waits this long for a thread before it says so in the trace; it then goes on waiting,
// since every wait of a connection thread watches the stop event.
constexpr DWORD kStopReportMs = 1250;

uint32_t nextHandleId() {
  // Unique among the connections of the process for its whole life; never a pointer.
  static std::atomic<uint32_t> next{0x00010001};
  // Relaxed order is enough, since only the uniqueness of the number matters and no other data
  // depends on it.
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

CTConnection::CTConnection(int connectionType)
    : m_nConnectionType(connectionType), m_nHandleId(nextHandleId()) {
  char buf[16];
  // Eight lowercase hex digits, the form that ParseHandle reads back; the first connection gets
  // "00010001".
  std::snprintf(buf, sizeof buf, "%08x", m_nHandleId);
  m_strHandle = buf;
  m_hReadReady = Event::create(false, false);
  m_hReadWake = Event::create(false, false);
  m_hWriteWake = Event::create(false, false);
  m_hReadStopEvent = Event::create(true, false);
  m_hWriteStopEvent = Event::create(true, false);
  m_read.done = Event::create(true, true);
  m_write.done = Event::create(true, true);
  zelcom::ObjectCreated();
}

// Leaves the list first, so that it no longer offers a connection that is being destroyed, and
// then makes sure that neither thread outlives the object.
CTConnection::~CTConnection() {
  LeaveList();
  JoinFinished(m_read);
  JoinFinished(m_write);
  CConnectionList *list;
  {
    // The pointer is taken under the lock but released after it, so that a list freed by this last
    // reference is not destroyed while m_csList is held.
    std::lock_guard g(m_csList);
    list = m_pList;
    m_pList = nullptr;
  }
  if (list) list->Release();
  zelcom::ObjectDestroyed();
}

// ---- IUnknown ----

HRESULT CTConnection::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITConnection) {
    *ppv = static_cast<ITConnection *>(this);
  } else if (void *p = QueryTypeInterface(riid)) {
    *ppv = p;
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG CTConnection::AddRef() { return m_refs.add(); }

ULONG CTConnection::Release() {
  ULONG n = m_refs.release();
  if (n == 0) {
    // This must come before delete: the threads call methods of the derived class, whose part of
    // the object is already gone when the base destructor runs.
    FinalRelease();
    delete this;
  }
  return n;
}

bool CTConnection::TryAddRef() { return m_refs.tryAdd(); }

// A derived connection returns its own interface here. QueryInterface adds the reference, so the
// override must not.
void *CTConnection::QueryTypeInterface(REFIID) { return nullptr; }

void CTConnection::FinalRelease() {
  // A second call does nothing, so the threads are stopped here once.
  if (m_bFinalReleased) return;
  m_bFinalReleased = true;
  TraceLog(3, "%s: last reference released\n", "CTConnection::FinalRelease");
  LeaveList();
  StopIOLoop();
}

// ---- simple members ----

HRESULT CTConnection::GetPortableHandle(BSTR *pHandle) {
  if (!pHandle) return E_POINTER;
  *pHandle = plat::com::bstrFromUtf8(m_strHandle);
  return S_OK;
}

// Accepts exactly eight digits, with lowercase letters only. Each digit shifts the value by four
// bits, so "00010001" gives 0x00010001. On failure id is left untouched, and it may be null when
// only the form is to be checked.
bool CTConnection::ParseHandle(const std::string &text, uint32_t *id) {
  if (text.size() != 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  if (id) *id = v;
  return true;
}

// ReadThreadMain treats this result as a failed start, so a connection type needs its own Init
// before its loops can run.
HRESULT CTConnection::Init() { return E_NOTIMPL; }
HRESULT CTConnection::FlushInput() { return E_NOTIMPL; }
HRESULT CTConnection::FlushOutput() { return E_NOTIMPL; }
HRESULT CTConnection::Break() { return E_NOTIMPL; }
HRESULT CTConnection::SendNOP() { return E_NOTIMPL; }
HRESULT CTConnection::SendIP() { return E_NOTIMPL; }
HRESULT CTConnection::ChangeWindowSize(LONG, LONG) { return E_NOTIMPL; }
// With this default Attach takes its existing-session branch, which starts no threads; a type that
// relies on Attach to start them must report when it is inactive.
HRESULT CTConnection::IsActive() { return S_OK; }
HRESULT CTConnection::SetBinaryMode(LONG) { return S_OK; }
HRESULT CTConnection::GetFirstDevice(BSTR *) { return E_NOTIMPL; }
HRESULT CTConnection::GetNextDevice(BSTR *) { return E_NOTIMPL; }

HRESULT CTConnection::GetStatus(LONG *nValue) {
  if (nValue) *nValue = -1;
  return E_NOTIMPL;
}

HRESULT CTConnection::Exit() {
  TraceLog(3, "%s\n", "CTConnection::Exit");
  return StopIOLoop();
}

HRESULT CTConnection::GetLastError(LONG *nErrorCode) {
  if (!nErrorCode) return E_POINTER;
  *nErrorCode = m_nLastError.load();
  return S_OK;
}

HRESULT CTConnection::GetDataPump(IUnknown **pDataPump) {
  if (!pDataPump) return E_POINTER;
  std::lock_guard g(m_csPumps);
  if (!m_pCurrentPump) {
    *pDataPump = nullptr;
    return E_POINTER;
  }
  *pDataPump = static_cast<IDataPump *>(m_pCurrentPump.get());
  // The caller gets a reference of its own and must release it.
  m_pCurrentPump->AddRef();
  return S_OK;
}

// ---- properties ----

HRESULT CTConnection::SetPropString(LONG nProperty, BSTR strValue) {
  switch (nProperty) {
    case PROP_NAME:
      m_strName = plat::com::bstrToUtf8(strValue);
      return S_OK;
    case PROP_TRACE_FILE: {
      std::string path = plat::com::bstrToUtf8(strValue);
      TraceSetFile(path.c_str());
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT CTConnection::SetPropInt(LONG nProperty, LONG nValue) {
  switch (nProperty) {
    case PROP_PUMP_SIZE:
      // The size decides the block of 8 N + 8 bytes: refuse what cannot make a usable block.
      if (nValue < zelcom::kMinPumpSize || nValue > zelcom::kMaxPumpSize) return E_INVALIDARG;
      // Pumps copy the size when they are created, so a change affects only later ones.
      m_nPumpSize = nValue;
      return S_OK;
    case PROP_PROBE_TIMEOUT: m_nProbeTimeout = nValue; return S_OK;
    case PROP_CHAR_DELAY: m_nCharDelay = nValue; return S_OK;
    case PROP_TAB_DELAY: m_nTabDelay = nValue; return S_OK;
    case PROP_LF_DELAY: m_nLfDelay = nValue; return S_OK;
    case PROP_OWNER_WINDOW: m_nOwnerWindow = nValue; return S_OK;
    case PROP_TRACE_ROUTE: TraceSetRoute(nValue); return S_OK;
    case PROP_TRACE_MASK: TraceSetMask(nValue); return S_OK;
    case PROP_TRACE_TIMESTAMPS:
      TraceSetTimestamps(nValue);
      // The value 2 adds milliseconds to the timestamps; 1 gives timestamps without them.
      TraceSetMilliseconds(nValue == 2);
      return S_OK;
    default:
      return E_FAIL;
  }
}

HRESULT CTConnection::GetPropInt(LONG nProperty, LONG *nValue) {
  if (!nValue) return E_POINTER;
  // Only the three delays can be read back; the other numbers that SetPropInt accepts give E_FAIL
  // here.
  switch (nProperty) {
    case PROP_CHAR_DELAY: *nValue = m_nCharDelay; return S_OK;
    case PROP_TAB_DELAY: *nValue = m_nTabDelay; return S_OK;
    case PROP_LF_DELAY: *nValue = m_nLfDelay; return S_OK;
    default: return E_FAIL;
  }
}

HRESULT CTConnection::GetPropString(LONG, BSTR *pString) {
  if (!pString) return E_POINTER;
  *pString = SysAllocString(u"");
  return S_OK;
}

// ---- pumps ----

int CTConnection::CreatePump() {
  auto *pump = new CDataPump();
  // The names and the size must be set before OpenIPC, which creates the pump's block.
  pump->SetOwner(this);
  pump->SetNames(m_strHandle);
  pump->SetProbeTimeout(m_nProbeTimeout);
  pump->SetPumpSize(m_nPumpSize);
  if (FAILED(pump->OpenIPC()))
    TraceLog(0x840, "%s: the pump block could not be created\n", "CTConnection::CreatePump");
  {
    // Attach calls this function while it already holds m_csPumps, so the lock must be one that
    // its owner can take again.
    std::lock_guard g(m_csPumps);
    // adopt takes over the reference that the new pump starts with, so none is added.
    m_pCurrentPump = ComPtr<CDataPump>::adopt(pump);
  }
  // Both loops may be asleep without a time limit; the wake makes them look for the current pump
  // again.
  SignalReadThread();
  SignalWriteThread();
  return 0;
}

// Returns a counted reference, so the pump stays alive for the caller even when it is detached
// right after the lock is released.
ComPtr<CDataPump> CTConnection::CurrentPump() {
  std::lock_guard g(m_csPumps);
  return m_pCurrentPump;
}

HRESULT CTConnection::Attach(IUnknown **pUnknown) {
  ComPtr<CDataPump> created;
  {
    std::lock_guard g(m_csPumps);
    if (IsActive() == S_OK) {
      TraceLog(0x803, "%s: Attaching to existing session\n", "CTConnection::Attach");
      // The newest earlier pump is kept at the front. With A current, attaching B stacks A, and
      // detaching B makes A current again.
      if (m_pCurrentPump) m_pumpStack.insert(m_pumpStack.begin(), m_pCurrentPump);
      CreatePump();
      if (pUnknown) {
        *pUnknown = static_cast<IDataPump *>(m_pCurrentPump.get());
        m_pCurrentPump->AddRef();
      }
      return S_OK;
    }
    TraceLog(0x803, "%s: session not active, creating a new pump\n", "CTConnection::Attach");
    // The new pump replaces the current one (its client still holds its own reference).
    CreatePump();
    // Remembered so that a failed start can tell this pump from one that another call has made
    // current since.
    created = m_pCurrentPump;
    if (pUnknown) {
      *pUnknown = static_cast<IDataPump *>(created.get());
      created->AddRef();
    }
  }
  // The threads start outside the pumps lock: a thread being stopped may need that lock.
  HRESULT hr = BeginIOLoop();
  if (FAILED(hr)) {
    std::lock_guard g(m_csPumps);
    if (m_pCurrentPump == created) m_pCurrentPump.reset();
  }
  return hr;
}

void CTConnection::DetachPump(CDataPump *pump) {
  // Declared outside the locked block, so that what may be the pump's last reference is dropped
  // only after m_csPumps is free.
  ComPtr<CDataPump> released;
  {
    std::lock_guard g(m_csPumps);
    if (m_pCurrentPump.get() == pump) {
      released = std::move(m_pCurrentPump);
      // Only the loss of the current pump brings a stacked one back; removing a pump from inside
      // the stack leaves the current one in place.
      if (!m_pumpStack.empty()) {
        m_pCurrentPump = m_pumpStack.front();
        m_pumpStack.erase(m_pumpStack.begin());
      }
    } else {
      for (auto it = m_pumpStack.begin(); it != m_pumpStack.end(); ++it)
        if (it->get() == pump) {
          released = std::move(*it);
          m_pumpStack.erase(it);
          break;
        }
    }
  }
  // The loops pick up the previous pump, or find that none is left and end.
  SignalReadThread();
  SignalWriteThread();
}

HRESULT CTConnection::Detach(IUnknown *pDataPump) {
  if (!pDataPump) return E_POINTER;
  // The caller may pass any interface of the pump, so it is turned into an IDataPump pointer,
  // which can be compared with those held here.
  IDataPump *asked = nullptr;
  if (FAILED(pDataPump->QueryInterface(IID_IDataPump, reinterpret_cast<void **>(&asked))) || !asked)
    return E_INVALIDARG;
  CDataPump *found = nullptr;
  {
    std::lock_guard g(m_csPumps);
    if (m_pCurrentPump && static_cast<IDataPump *>(m_pCurrentPump.get()) == asked) found = m_pCurrentPump.get();
    for (auto &p : m_pumpStack)
      if (static_cast<IDataPump *>(p.get()) == asked) found = p.get();
  }
  // From here on only the pointer's identity is used. DetachPump looks for it again under the
  // lock, so a pump detached in between is simply not found.
  asked->Release();
  if (found) DetachPump(found);
  return S_OK;
}

void CTConnection::NotifyConnected() {
  // The notice goes out on a reference of its own, without m_csPumps held.
  if (auto p = CurrentPump()) p->NotifyConnected();
}

void CTConnection::NotifyAllDisconnect() {
  std::lock_guard g(m_csPumps);
  for (auto &p : m_pumpStack) p->NotifyDisconnect();
  if (m_pCurrentPump) m_pCurrentPump->NotifyDisconnect();
}

// ---- threads ----

HRESULT CTConnection::BeginIOLoop() {
  TraceLog(0x800, "CTConnection::BeginIOLoop Entry\n");
  // The read side comes first because it resets m_hReadReady. A write thread started earlier could
  // see the signal of a previous run and not wait for the new Init.
  CreateReadLoop();
  int r = CreateWriteLoop();
  // CreateWriteLoop gives -1 when a write thread is still running; being negative, it counts as a
  // failure for Attach.
  if (r != 0) {
    TraceLog(0x800, "CTConnection::BeginIOLoop CreateWriteLoop failed (%d)\n", r);
    return r;
  }
  TraceLog(0x800, "CTConnection::BeginIOLoop Exiting (S_OK)\n");
  return S_OK;
}

void CTConnection::JoinFinished(ThreadSlot &slot) {
  std::lock_guard g(slot.lock);
  if (!slot.thread.joinable()) return;
  if (slot.thread.get_id() == std::this_thread::get_id()) {
    // A connection thread never holds a reference on its connection, so it cannot be the one
    // that destroys it; should it happen, stop loudly rather than free a running thread's object.
    TraceLog(0x843, "%s: destroyed on its own thread\n", "CTConnection");
    std::terminate();
  }
  if (slot.running) {
    // FinalRelease stops both threads; this is the last line of defence against a thread
    // outliving its object: ask it to stop and wait for it.
    m_bReadStop = m_bWriteStop = true;
    m_hReadStopEvent.set();
    m_hWriteStopEvent.set();
    m_hReadWake.set();
    m_hWriteWake.set();
  }
  slot.thread.join();
}

int CTConnection::CreateReadLoop() {
  TraceLog(0x800, "CTConnection::CreateReadLoop Entry\n");
  int r = -1;
  {
    std::lock_guard g(m_read.lock);
    // A finished thread still has to be joined before its slot can be used again, since assigning
    // to a joinable std::thread ends the process. A running one is left alone and -1 is returned.
    if (m_read.thread.joinable() && !m_read.running) m_read.thread.join();
    if (!m_read.thread.joinable()) {
      TraceLog(0x800, "CTConnection::CreateReadLoop Creating Thread\n");
      // The marks of the last run are cleared before the thread starts; otherwise the new loop
      // would end at once on the old stop request.
      m_bReadStop = false;
      m_hReadStopEvent.reset();
      m_hReadReady.reset();
      m_nConnectState = 0;
      m_bOrphan = false;
      // Set before the thread exists. Set afterwards, it could overwrite the false of a thread
      // that had already ended.
      m_read.running = true;
      m_read.done.reset();
      m_read.thread = std::thread([this] { GuardedThreadBody(true); });
      r = 0;
    }
  }
  TraceLog(0x800, "CTConnection::CreateReadLoop Exit (%d)\n", r);
  return r;
}

int CTConnection::CreateWriteLoop() {
  TraceLog(0x800, "CTConnection::CreateWriteLoop Entry\n");
  int r = -1;
  {
    std::lock_guard g(m_write.lock);
    if (m_write.thread.joinable() && !m_write.running) m_write.thread.join();
    if (!m_write.thread.joinable()) {
      TraceLog(0x800, "CTConnection::CreateWriteLoop Creating Thread\n");
      m_bWriteStop = false;
      m_hWriteStopEvent.reset();
      m_write.running = true;
      m_write.done.reset();
      m_write.thread = std::thread([this] { GuardedThreadBody(false); });
      r = 0;
    }
  }
  TraceLog(0x800, "CTConnection::CreateWriteLoop Exit (%d)\n", r);
  return r;
}

void CTConnection::GuardedThreadBody(bool readSide) {
  ThreadSlot &slot = readSide ? m_read : m_write;
  // The thread stores its own id, which OnReadThread, OnWriteThread and StopThread compare with
  // the caller's.
  slot.id = std::this_thread::get_id();
  // A peer that closes while this thread writes (a forward's client, a TLS or SSH socket) ends
  // that write with EPIPE, never the client's process.
  plat::blockBrokenPipeSignal();
  // An exception that left a std::thread would end the whole process, so it is recorded here and
  // the clients are told of the disconnect.
  try {
    if (readSide) ReadThreadMain();
    else WriteThreadMain();
  } catch (const std::exception &e) {
    MiniDumpWrite(e.what());
    TraceLog(0x843, "%s: %s thread failed: %s\n", "CTConnection", readSide ? "read" : "write", e.what());
    NotifyAllDisconnect();
  } catch (...) {
    MiniDumpWrite("unknown exception");
    TraceLog(0x843, "%s: %s thread failed\n", "CTConnection", readSide ? "read" : "write");
    NotifyAllDisconnect();
  }
  // A read thread that failed before Init finished still releases the waiting write thread.
  if (readSide && m_nConnectState.load() == -1) {
    m_nConnectState = E_FAIL;
    m_hReadReady.set();
  }
  // Cleared because the system may give the same id to a later thread. done is set last, when id
  // and running already show that the thread has ended; no slot lock is taken, as StopThread holds
  // it while it waits.
  slot.id = std::thread::id();
  slot.running = false;
  slot.done.set();
}

void CTConnection::ReadThreadMain() {
  TraceLog(0x800, "CTConnection::ReadLoopEntry Entry\n");
  m_nConnectState = -1;
  HRESULT r = Init();
  if (r != 0) {
    // The state must be stored before the event is set, because the write thread reads it as soon
    // as it wakes.
    m_nConnectState = r;
    m_hReadReady.set();
    NotifyAllDisconnect();
    TraceLog(0x800, "CTConnection::ReadLoopEntry Failure (%d)\n", static_cast<int>(r));
    return;
  }
  m_nConnectState = 0;
  // An SSH connection gives the connected notice itself, once the session is up.
  if (m_nConnectionType != OTSSH) NotifyConnected();
  m_hReadReady.set();
  TraceLog(0x800, "CTConnection::ReadLoopEntry Calling Derived\n");
  int rr = ReadLoopEntry();
  TraceLog(0x800, "CTConnection::ReadLoopEntry Exiting (%d)\n", rr);
}

void CTConnection::WriteThreadMain() {
  TraceLog(0x800, "CTConnection::WriteLoopEntry Entry\n");
  Waitable items[2] = {Waitable::of(m_hReadReady), Waitable::of(m_hWriteStopEvent)};
  // Only the first item, the ready event, lets the thread go on; a stop request or a failed wait
  // ends it before its loop.
  if (plat::ipc::waitAny(items, kInfinite) != plat::ipc::kWaitObject0) {
    TraceLog(0x800, "CTConnection::WriteLoopEntry Failure (%d)\n", -1);
    return;
  }
  LONG state = m_nConnectState.load();
  // Init failed, and the read thread has already told the clients, so this thread just ends.
  if (state != 0) {
    TraceLog(0x800, "CTConnection::WriteLoopEntry Failure (%d)\n", static_cast<int>(state));
    return;
  }
  if (auto p = CurrentPump()) p->SignalWrite();
  TraceLog(0x800, "CTConnection::WriteLoopEntry Calling derived\n");
  int r = WriteLoopEntry();
  TraceLog(0x800, "CTConnection::WriteLoopEntry Exiting (%d)\n", r);
  // A loop that found no pump at all never asked: ask now, which marks the orphan.
  IsWriteStopRequested();
  if (m_bOrphan) {
    // The last client went while the threads ran: the connection ends and leaves the list.
    TraceLog(0x800, "CTConnection::WriteLoopEntry (Violent)\n");
    // Only the read thread is stopped, since this is the write thread and it ends by returning. It
    // is joined later, by the next start, a stop or the destructor.
    StopReadThread();
    LeaveList();
  }
}

// Returns 0 when a running thread was asked to stop and -1 when none was running. A thread that
// has already finished is joined on the way.
int CTConnection::StopThread(ThreadSlot &slot, bool readSide, const char *which) {
  std::lock_guard g(slot.lock);
  if (!slot.thread.joinable()) return -1;
  if (!slot.running) {
    if (slot.thread.get_id() != std::this_thread::get_id()) slot.thread.join();
    return -1;
  }
  (readSide ? m_bReadStop : m_bWriteStop) = true;
  (readSide ? m_hReadStopEvent : m_hWriteStopEvent).set();
  // The flag and the stop event are set before the wake, so that the awakened loop finds the
  // request.
  if (readSide) SignalReadThread();
  else SignalWriteThread();
  // A thread that stops itself ends when it returns; it is joined later.
  if (slot.id.load() == std::this_thread::get_id()) return 0;
  // The time limit only decides whether a trace line is written; the join below waits as long as
  // it takes.
  if (!slot.done.wait(kStopReportMs))
    TraceLog(0x843, "%s: the %s thread has not ended %u ms after the stop request\n", "CTConnection::StopThread",
             which, static_cast<unsigned>(kStopReportMs));
  slot.thread.join();
  return 0;
}

int CTConnection::StopReadThread() { return StopThread(m_read, true, "read"); }
int CTConnection::StopWriteThread() { return StopThread(m_write, false, "write"); }

HRESULT CTConnection::StopIOLoop() {
  TraceLog(3, "%s\n", "CTConnection::StopIOLoop");
  StopReadThread();
  StopWriteThread();
  return S_OK;
}

bool CTConnection::ReadStopFlag() { return m_bReadStop; }
bool CTConnection::WriteStopFlag() { return m_bWriteStop; }

// A missing pump counts as a stop request and marks the connection as an orphan, which makes
// WriteThreadMain end the whole connection.
int CTConnection::IsReadStopRequested() {
  std::lock_guard g(m_csPumps);
  if (!m_pCurrentPump) {
    m_bOrphan = true;
    return 1;
  }
  return m_bReadStop ? 1 : 0;
}

int CTConnection::IsWriteStopRequested() {
  std::lock_guard g(m_csPumps);
  if (!m_pCurrentPump) {
    m_bOrphan = true;
    return 1;
  }
  return m_bWriteStop ? 1 : 0;
}

int CTConnection::SignalReadThread() {
  m_hReadWake.set();
  return 0;
}

int CTConnection::SignalWriteThread() {
  m_hWriteWake.set();
  return 0;
}

// True means a wake or a stop, without telling which, so a loop must check for the stop itself
// after each call; false means that the time ran out.
bool CTConnection::WaitWake(bool readSide, DWORD ms) {
  Waitable items[2] = {Waitable::of(readSide ? m_hReadWake : m_hWriteWake),
                       Waitable::of(readSide ? m_hReadStopEvent : m_hWriteStopEvent)};
  return plat::ipc::waitAny(items, ms) != plat::ipc::kWaitTimeout;
}

bool CTConnection::OnReadThread() const { return m_read.id.load() == std::this_thread::get_id(); }
bool CTConnection::OnWriteThread() const { return m_write.id.load() == std::this_thread::get_id(); }

// The default filters pass the data and its length through unchanged.
BYTE *CTConnection::FilterInbound(BYTE *data, int *) { return data; }
BYTE *CTConnection::FilterOutbound(BYTE *data, int *) { return data; }
int CTConnection::ReadLoopEntry() { return DefaultReadLoop(); }
int CTConnection::WriteLoopEntry() { return DefaultWriteLoop(); }

// Sleeps until it is woken and then asks again whether to stop. It moves no data; a connection
// type that has some to read replaces ReadLoopEntry.
int CTConnection::DefaultReadLoop() {
  while (!IsReadStopRequested()) WaitWake(true, kInfinite);
  return 0;
}

int CTConnection::DefaultWriteLoop() {
  while (!IsWriteStopRequested()) WaitWake(false, kInfinite);
  return 0;
}

void CTConnection::ReportFailure(LONG lastError, int category, const char *where, const char *text, bool disconnect) {
  // The code is stored before the disconnect notice, so that a client which then calls
  // GetLastError finds it.
  SetLastErrorCode(lastError);
  TraceLog(0x40 | category, "%s: %s (error %d)\n", where, text, static_cast<int>(lastError));
  if (disconnect) NotifyAllDisconnect();
}

// ---- the connection list ----

void CTConnection::SetConnectionList(CConnectionList *list) {
  std::lock_guard g(m_csList);
  // The new list gets its reference before the old one loses its own, so that setting the same
  // list again cannot free it. Null just drops the old list.
  if (list) list->AddRef();
  if (m_pList) m_pList->Release();
  m_pList = list;
}

// Keeps the reference to the list, so it can be called more than once: by an orphaned write
// thread, by FinalRelease and by the destructor. Holding m_csList during Remove keeps
// SetConnectionList from releasing the list in the meantime.
void CTConnection::LeaveList() {
  std::lock_guard g(m_csList);
  if (m_pList) m_pList->Remove(this);
}
