/*
 * Tracks the live connections of the process and hands out references to them, by portable handle
 * or through numbered enumerators. The list itself holds plain pointers, while an enumerator is a
 * snapshot that owns a reference to each connection in it. Managers share one list, each holding a
 * reference, and add what the class table creates for them. Where both locks are needed,
 * GlobalLock is taken before the list's m_cs.
 */
#include "zelcom/connlist.h"

#include <algorithm>

#include "util/trace.h"
#include "zelcom/connection.h"
#include "zelcom/connfactory.h"
#include "zelcom/module.h"

using plat::com::ComPtr;

namespace {
CConnectionList *g_pList = nullptr;  // under CConnectionList::GlobalLock()
}

std::mutex &CConnectionList::GlobalLock() {
  // The list's destructor takes this non-recursive mutex, so the last reference to a list must not
  // be released while holding it.
  static std::mutex m;
  return m;
}

CConnectionList *CConnectionList::AcquireProcessList() {
  std::lock_guard g(GlobalLock());
  // A list whose count already reached zero is on its way out: start a new one.
  if (!g_pList || !g_pList->m_refs.tryAdd()) g_pList = new CConnectionList();
  return g_pList;
}

void CConnectionList::ReleaseProcessList(CConnectionList *list) {
  if (list) list->Release();
}

CConnectionList::CConnectionList() { zelcom::ObjectCreated(); }

CConnectionList::~CConnectionList() {
  {
    std::lock_guard g(GlobalLock());
    // AcquireProcessList may already have put a new list here while this one was ending; the
    // comparison keeps that one in place.
    if (g_pList == this) g_pList = nullptr;
  }
  zelcom::ObjectDestroyed();
}

HRESULT CConnectionList::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IConnectionList) {
    *ppv = static_cast<IConnectionList *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CConnectionList::AddRef() { return m_refs.add(); }

ULONG CConnectionList::Release() {
  ULONG n = m_refs.release();
  if (n == 0) delete this;
  return n;
}

void CConnectionList::Add(CTConnection *c) {
  std::lock_guard g(m_cs);
  // No reference is taken, so being listed does not keep a connection alive; users of the pointer
  // must go through TryAddRef.
  m_connections.push_back(c);
}

void CConnectionList::Remove(CTConnection *c) {
  std::lock_guard g(m_cs);
  m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), c), m_connections.end());
}

HRESULT CConnectionList::ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) {
  if (!pConnection) return E_POINTER;
  *pConnection = nullptr;
  std::string wanted = plat::com::bstrToUtf8(pHandle);
  std::lock_guard g(m_cs);
  // A connection whose last reference is gone can still be listed, so a matching handle counts
  // only if TryAddRef succeeds. That reference passes to the caller.
  for (CTConnection *c : m_connections)
    if (c->HandleText() == wanted && c->TryAddRef()) {
      *pConnection = static_cast<ITConnection *>(c);
      return S_OK;
    }
  return E_FAIL;
}

HRESULT CConnectionList::GetEnumerator(LONG *pHandle) {
  if (!pHandle) return E_POINTER;
  std::lock_guard g(m_cs);
  Snapshot s;
  // Handles are small numbers, never pointers; 0 is never one.
  s.handle = m_nextEnumerator++;
  if (m_nextEnumerator <= 0) m_nextEnumerator = 1;
  // Connections added later do not appear in this snapshot, and those in it stay alive until
  // ReleaseEnumerator. The adopt call takes over the reference from TryAddRef without adding a
  // second.
  for (CTConnection *c : m_connections)
    if (c->TryAddRef()) s.entries.push_back(ComPtr<CTConnection>::adopt(c));
  *pHandle = s.handle;
  m_enumerators.push_back(std::move(s));
  return S_OK;
}

// Call with m_cs held and drop the result before unlocking: adding or erasing an enumerator can
// move the snapshots.
CConnectionList::Snapshot *CConnectionList::FindSnapshot(LONG handle) {
  for (auto &s : m_enumerators)
    if (s.handle == handle) return &s;
  return nullptr;
}

HRESULT CConnectionList::ReleaseEnumerator(LONG nHandle) {
  std::vector<ComPtr<CTConnection>> released;
  {
    std::lock_guard g(m_cs);
    auto it = std::find_if(m_enumerators.begin(), m_enumerators.end(),
                           [&](const Snapshot &s) { return s.handle == nHandle; });
    if (it == m_enumerators.end()) return E_INVALIDARG;
    released = std::move(it->entries);
    m_enumerators.erase(it);
  }
  // Released outside the lock: a last reference removes its connection from this list.
  released.clear();
  return S_OK;
}

HRESULT CConnectionList::GetNextConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) {
  if (!nHandle || !pConnection) return E_POINTER;
  *pConnection = nullptr;
  std::lock_guard g(m_cs);
  Snapshot *s = FindSnapshot(nHandle);
  if (!s) return E_INVALIDARG;
  // The end is reported as S_OK with a null connection, so callers must test the pointer. With two
  // entries, the third call gets null and leaves the type unwritten.
  if (s->next >= s->entries.size()) return S_OK;
  CTConnection *c = s->entries[s->next++].get();
  if (pConnectionType) *pConnectionType = c->ConnectionType();
  c->AddRef();
  *pConnection = c;
  return S_OK;
}

HRESULT CConnectionList::GetConnectionCount(LONG *pCount) {
  if (!pCount) return E_FAIL;
  std::lock_guard g(m_cs);
  *pCount = static_cast<LONG>(m_connections.size());
  return S_OK;
}

// Skips inactive connections for good, since the position moves past each one examined. With
// entries inactive, active, the first call returns the second entry and the next call gives
// E_POINTER, as nothing was left to examine. Had both been inactive, the first call would have
// given E_FAIL.
HRESULT CConnectionList::GetNextActiveConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) {
  if (!nHandle || !pConnection) return E_POINTER;
  *pConnection = nullptr;
  for (bool first = true;; first = false) {
    ComPtr<CTConnection> c;
    {
      std::lock_guard g(m_cs);
      Snapshot *s = FindSnapshot(nHandle);
      if (!s) return E_INVALIDARG;
      if (s->next >= s->entries.size()) return first ? E_POINTER : E_FAIL;
      // The copy holds its own reference, so IsActive can run without m_cs even if another thread
      // releases the enumerator meanwhile.
      c = s->entries[s->next++];
    }
    if (c->IsActive() == S_OK) {
      if (pConnectionType) *pConnectionType = c->ConnectionType();
      *pConnection = c.detach();
      return S_OK;
    }
  }
}

// ---- the manager ----

CTConnectionManager::CTConnectionManager() : m_pList(CConnectionList::AcquireProcessList()) {
  zelcom::ObjectCreated();
}

CTConnectionManager::~CTConnectionManager() {
  CConnectionList::ReleaseProcessList(m_pList);
  zelcom::ObjectDestroyed();
}

HRESULT CTConnectionManager::QueryInterface(REFIID riid, void **ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_ITConnectionManager) {
    *ppv = static_cast<ITConnectionManager *>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CTConnectionManager::AddRef() { return m_refs.add(); }

ULONG CTConnectionManager::Release() {
  ULONG n = m_refs.release();
  if (n == 0) delete this;
  return n;
}

HRESULT CTConnectionManager::CreateNewConnection(LONG tConnectionType, IUnknown **pNewObject) {
  if (!pNewObject) return E_POINTER;
  *pNewObject = nullptr;
  std::lock_guard g(CConnectionList::GlobalLock());
  CTConnection *c = zelcom::CreateConnectionOfType(tConnectionType);
  if (!c) {
    TraceLog(0x803, "%s: no connection class of type %d\n", "CTConnectionManager::CreateNewConnection",
             static_cast<int>(tConnectionType));
    return E_FAIL;
  }
  c->SetConnectionList(m_pList);
  *pNewObject = static_cast<ITConnection *>(c);
  // The factory's single reference goes to the caller; the list entry adds none.
  m_pList->Add(c);
  return S_OK;
}

HRESULT CTConnectionManager::ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) {
  std::lock_guard g(CConnectionList::GlobalLock());
  return m_pList->ConnectionFromHandle(pHandle, pConnection);
}

HRESULT CTConnectionManager::GetConnectionList(IConnectionList **pList) {
  if (!pList) return E_POINTER;
  std::lock_guard g(CConnectionList::GlobalLock());
  // This reference belongs to the caller and lets the list outlive the manager.
  m_pList->AddRef();
  *pList = m_pList;
  return S_OK;
}

HRESULT CTConnectionManager::ISSSH() { return S_OK; }
