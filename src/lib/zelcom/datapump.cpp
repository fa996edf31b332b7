/*
 * Carries bytes both ways between one connection and its client through a named shared block, with
 * a named mutex guarding the contents and named events waking the other side. SetNames and
 * SetPumpSize must come before OpenIPC, which fixes the object names and area sizes. Host data
 * then goes through the write methods into area A, and client data comes back from area B through
 * ReadMemory, or WaitClientData followed by TakeClientData. The mapped view pointer doubles as the
 * open mark, and CloseIPC clears it.
 */
#include "zelcom/datapump.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "util/trace.h"
#include "zelcom/module.h"

using plat::ipc::Event;
using plat::ipc::Waitable;

CDataPump::CDataPump() { zelcom::ObjectCreated(); }

CDataPump::~CDataPump() {
  CloseIPC();
  zelcom::ObjectDestroyed();
}

HRESULT CDataPump::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDataPump) {
    *ppv = static_cast<IDataPump *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CDataPump::AddRef() { return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1; }

// The count starts at 1 for the creator, so the last Release deletes the pump. The acquire-release
// order makes writes by other holders visible to the thread that runs the destructor.
ULONG CDataPump::Release() {
  ULONG n = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

// E_POINTER also answers a pump whose block is not mapped, so a client can ask only after OpenIPC
// succeeded.
HRESULT CDataPump::GetMemHandle(LONG *hMemory) {
  if (!hMemory || !m_hMapping) return E_POINTER;
  *hMemory = static_cast<LONG>(m_hMapping.handleValue());
  return S_OK;
}

HRESULT CDataPump::GetPipeName(BSTR *pPipeName) {
  if (!pPipeName) return E_POINTER;
  *pPipeName = plat::com::bstrFromUtf8(m_strBaseName);
  return S_OK;
}

HRESULT CDataPump::RegisterThread(DWORD dwThreadID, DWORD nMsgType) {
  m_dwThreadId = dwThreadID;
  m_nMsgType = nMsgType;
  return S_OK;
}

// Computed from the configured pump size, so it answers before OpenIPC too. The default N of
// 131,072 gives 1,048,584 bytes.
HRESULT CDataPump::GetSharedSize(LONG *nSize) {
  if (!nSize) return E_POINTER;
  *nSize = static_cast<LONG>(zelcom::sharedSize(static_cast<uint32_t>(m_nPumpSize)));
  return S_OK;
}

void CDataPump::SetNames(const std::string &handleText) {
  // The pump number only has to be unique among the live pumps of the process.
  static std::atomic<uint32_t> next{1};
  char buf[64];
  // Process id 0x1a2b, pump number 3 and handle text "h7" give the base name "1a2b3h7". Both
  // numbers are hexadecimal.
  std::snprintf(buf, sizeof buf, "%x%x", static_cast<unsigned>(plat::currentProcessId()),
                next.fetch_add(1, std::memory_order_relaxed));
  m_strHandle = handleText;
  m_strBaseName = buf + handleText;
}

// Opening an open pump changes nothing. The mutex is held from its creation until the counts are
// zero, so a client that takes it cannot see a half-prepared block.
HRESULT CDataPump::OpenIPC() {
  if (m_pView) return S_OK;
  if (m_nPumpSize < zelcom::kMinPumpSize || m_nPumpSize > zelcom::kMaxPumpSize) return E_FAIL;
  uint32_t s = zelcom::sharedSize(static_cast<uint32_t>(m_nPumpSize));
  m_hMutex = plat::ipc::Mutex::create(m_strBaseName + zelcom::kMutexSuffix, true);
  m_hInEvent = Event::create(false, true, m_strBaseName + zelcom::kClientWroteSuffix);
  m_hOutEvent = Event::create(false, true, m_strBaseName + zelcom::kClientDrainedSuffix);
  m_hCReadEvent = Event::create(false, true, m_strBaseName + zelcom::kServerDrainedSuffix);
  m_hCWriteEvent = Event::create(false, true, m_strBaseName + zelcom::kServerWroteSuffix);
  m_hMapping = plat::ipc::FileMapping::create(m_strBaseName, s);
  HRESULT hr = E_FAIL;
  // A mapping smaller than S would let area B run past its end. With N = 16, S is 136, each area
  // holds 60 bytes and area B starts at offset 76.
  if (m_hMapping && m_hMapping.size() >= s) {
    m_pView = m_hMapping.data();
    m_nCapacityA = zelcom::capacityA(s);
    m_nCapacityB = zelcom::capacityB(s);
    m_pAreaA = m_pView + zelcom::kOffAreaA;
    m_pAreaB = m_pView + zelcom::offsetAreaB(s);
    CountA() = 0;
    CountB() = 0;
    hr = S_OK;
  } else {
    m_hMapping.close();
  }
  m_hMutex.unlock();
  return hr;
}

// Does nothing on a pump that is not open, so the destructor can call it after an explicit close.
// The view and area pointers are cleared under the mutex before the mapping goes.
HRESULT CDataPump::CloseIPC() {
  if (!m_hMapping || !m_pView || !m_hMutex || !m_hInEvent || !m_hOutEvent) return S_OK;
  m_hMutex.lock();
  m_pView = nullptr;
  m_pAreaA = m_pAreaB = nullptr;
  m_nCapacityA = m_nCapacityB = 0;
  m_hMapping.close();
  m_hMutex.unlock();
  m_hMutex.close();
  m_hInEvent.close();
  m_hOutEvent.close();
  m_hCReadEvent.close();
  m_hCWriteEvent.close();
  return S_OK;
}

// Clears first, then sets, so a bit named in both ends up set. With the default `clear` of 0,
// earlier notices stay in the word.
void CDataPump::SetFlag(uint32_t bit, uint32_t clear) {
  if (!m_pView || !m_hMutex) return;
  m_hMutex.lock();
  Flags() = (Flags() & ~clear) | bit;
  m_hMutex.unlock();
  // Signalled after the release, so that the woken client finds the mutex free.
  m_hCWriteEvent.set();
}

void CDataPump::SignalWrite() { m_hCWriteEvent.set(); }

uint32_t CDataPump::RoomA() {
  if (!m_pAreaA || !m_hMutex) return 0;
  m_hMutex.lock();
  const uint32_t count = CountA();
  m_hMutex.unlock();
  // A count beyond the capacity answers 0, as the unsigned subtraction would otherwise wrap to a
  // huge room.
  return count < m_nCapacityA ? m_nCapacityA - count : 0;
}

int CDataPump::WriteMemoryNow(const BYTE *data, int length) {
  if (!m_pAreaA || !m_hMutex) return -1;
  if (!data || length <= 0) return -3;
  const uint32_t len = static_cast<uint32_t>(length);
  m_hMutex.lock();
  // The first test keeps the subtraction from wrapping. With 50 of 60 bytes waiting, 20 more do
  // not fit in the remaining 10, so nothing is written.
  if (CountA() > m_nCapacityA || len > m_nCapacityA - CountA()) {
    m_hMutex.unlock();
    return 0;
  }
  std::memcpy(m_pAreaA + CountA(), data, len);
  CountA() += len;
  m_hMutex.unlock();
  m_hCWriteEvent.set();
  return length;
}

// Called and returning with the mutex held, except when `stop` fired.
bool CDataPump::WaitForRoom(uint32_t needed, const Event *stop) {
  Waitable items[2] = {Waitable::of(m_hOutEvent), Waitable::of(m_hOutEvent)};
  size_t n = 1;
  if (stop && *stop) items[n++] = Waitable::of(*stop);
  while (CountA() + needed > m_nCapacityA) {
    // The client needs the mutex to drain the area, so it is released before the signal and the
    // wait. The count is tested again after each wait, including one that timed out.
    m_hMutex.unlock();
    m_hCWriteEvent.set();
    DWORD r = plat::ipc::waitAny(std::span<const Waitable>(items, n), 1000);
    if (r == plat::ipc::kWaitObject0 + 1) return false;
    m_hMutex.lock();
    if (CountA() > m_nCapacityA) return true;  // damaged: the caller refuses the copy
  }
  return true;
}

int CDataPump::WriteMemory(const BYTE *data, int length, const Event *stop) {
  if (!m_pAreaA || !m_hMutex) return -1;
  if (!data || length <= 0) return -3;
  uint32_t len = static_cast<uint32_t>(length);
  m_hMutex.lock();
  if (CountA() > m_nCapacityA) {
    m_hMutex.unlock();
    TraceLog(0x840, "%s: count A %u exceeds the area (%u)\n", "CDataPump::WriteMemory", CountA(), m_nCapacityA);
    return -1;
  }
  if (len <= m_nCapacityA) {
    // The mutex is already released when the wait answers false, so this path must not unlock it.
    if (!WaitForRoom(len, stop)) return 0;
    if (CountA() > m_nCapacityA) {
      m_hMutex.unlock();
      return -1;
    }
    TraceLog(0x800, "%s: wrote %d bytes to queue, %d now waiting\n", "CDataPump::WriteMemory", length,
             static_cast<int>(CountA() + len));
    std::memcpy(m_pAreaA + CountA(), data, len);
    CountA() += len;
    m_hMutex.unlock();
    m_hCWriteEvent.set();
    return length;
  }
  // Larger than the area: area-sized chunks, each once the client emptied the area.
  uint32_t done = 0;
  while (done < len) {
    // Asking for the whole capacity waits until the count is 0. For 150 bytes and an empty area of
    // 60, the chunks are 60, 60 and 30; a stop during the second wait answers 120. WaitForRoom
    // also signals each earlier chunk, and the final signal covers the last.
    if (CountA() != 0 && !WaitForRoom(m_nCapacityA, stop)) return static_cast<int>(done);
    if (CountA() != 0) {
      m_hMutex.unlock();
      return -1;
    }
    uint32_t chunk = std::min(len - done, m_nCapacityA);
    std::memcpy(m_pAreaA, data + done, chunk);
    CountA() = chunk;
    done += chunk;
  }
  m_hMutex.unlock();
  m_hCWriteEvent.set();
  return length;
}

int CDataPump::ReadMemory(BYTE *buffer, int *length, const Event *wake, const Waitable *extra, DWORD timeoutMs) {
  if (!m_hInEvent || !m_pView || !buffer || !length) return -1;
  Waitable items[3];
  size_t n = 0;
  // The position of each item depends on which were given. An absent one keeps -1, which no fired
  // item matches.
  int wakeIndex = -1, inIndex, extraIndex = -1;
  if (wake && *wake) {
    wakeIndex = static_cast<int>(n);
    items[n++] = Waitable::of(*wake);
  }
  inIndex = static_cast<int>(n);
  items[n++] = Waitable::of(m_hInEvent);
  if (extra) {
    extraIndex = static_cast<int>(n);
    items[n++] = *extra;
  }
  DWORD r = plat::ipc::waitAny(std::span<const Waitable>(items, n), timeoutMs);
  if (r == plat::ipc::kWaitTimeout || r == plat::ipc::kWaitFailed || static_cast<int>(r) == wakeIndex) {
    *length = 0;
    return 0;
  }
  if (static_cast<int>(r) == extraIndex) return 2;
  (void)inIndex;
  return TakeClientData(buffer, length);
}

int CDataPump::WaitClientData(const Event *wake, DWORD timeoutMs) {
  if (!m_hInEvent || !m_pView) return -1;
  Waitable items[2];
  size_t n = 0;
  if (wake && *wake) items[n++] = Waitable::of(*wake);
  const size_t inIndex = n;
  items[n++] = Waitable::of(m_hInEvent);
  DWORD r = plat::ipc::waitAny(std::span<const Waitable>(items, n), timeoutMs);
  // A failed wait answers 1 as well, like a wake or a time-out.
  return r == inIndex ? 0 : 1;
}

int CDataPump::TakeClientData(BYTE *buffer, int *length) {
  if (!m_hInEvent || !m_pView || !buffer || !length) return -1;
  m_hMutex.lock();
  // The disconnect notice stays in the flags for the client, which must see it too.
  if (Flags() & zelcom::kFlagDisconnected) {
    m_hMutex.unlock();
    *length = 0;
    return -2;
  }
  uint32_t count = CountB();
  if (count > m_nCapacityB) {
    m_hMutex.unlock();
    TraceLog(0x840, "%s: count B %u exceeds the area (%u)\n", "CDataPump::ReadMemory", count, m_nCapacityB);
    *length = 0;
    return -1;
  }
  uint32_t want = *length > 0 ? static_cast<uint32_t>(*length) : 0;
  // With 100 bytes waiting and room for 40, the first 40 are copied, the other 60 move to the
  // start of the area and the count becomes 60. *length already holds 40 and stays. The regions
  // can overlap, hence memmove.
  if (count > want) {
    std::memcpy(buffer, m_pAreaB, want);
    std::memmove(m_pAreaB, m_pAreaB + want, count - want);
    CountB() = count - want;
  } else {
    std::memcpy(buffer, m_pAreaB, count);
    *length = static_cast<int>(count);
    CountB() = 0;
  }
  bool rest = CountB() != 0;
  m_hMutex.unlock();
  // The rest is still waiting: the next read must not wait for another client write.
  if (rest) m_hInEvent.set();
  m_hCReadEvent.set();
  return 0;
}
