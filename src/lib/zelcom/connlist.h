// The process's list of connections (one per process while any manager exists) and the
// connection manager, the one class clients create.
#pragma once

#include <mutex>
#include <vector>

#include "platform/com/com.h"
#include "zelcom/interfaces.h"

class CTConnection;

class CConnectionList final : public IConnectionList {
 public:
  CConnectionList();
  CConnectionList(const CConnectionList &) = delete;
  CConnectionList &operator=(const CConnectionList &) = delete;

  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) override;
  HRESULT GetEnumerator(LONG *pHandle) override;
  HRESULT ReleaseEnumerator(LONG nHandle) override;
  HRESULT GetNextConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) override;
  HRESULT GetConnectionCount(LONG *pCount) override;
  HRESULT GetNextActiveConnection(LONG nHandle, LONG *pConnectionType, ITConnection **pConnection) override;

  // Connections enter at creation and leave when destroyed or orphaned; the list holds no
  // reference on them.
  void Add(CTConnection *c);
  void Remove(CTConnection *c);

  // The process's list: created by the first manager, gone with the last.
  static CConnectionList *AcquireProcessList();  // one reference for the caller
  static void ReleaseProcessList(CConnectionList *list);
  static std::mutex &GlobalLock();

 private:
  ~CConnectionList();
  struct Snapshot {
    LONG handle;
    std::vector<plat::com::ComPtr<CTConnection>> entries;
    size_t next = 0;
  };
  Snapshot *FindSnapshot(LONG handle);

  plat::com::RefCount m_refs;
  std::mutex m_cs;
  std::vector<CTConnection *> m_connections;
  std::vector<Snapshot> m_enumerators;
  LONG m_nextEnumerator = 1;
};

class CTConnectionManager final : public ITConnectionManager {
 public:
  CTConnectionManager();
  CTConnectionManager(const CTConnectionManager &) = delete;
  CTConnectionManager &operator=(const CTConnectionManager &) = delete;

  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT CreateNewConnection(LONG tConnectionType, IUnknown **pNewObject) override;
  HRESULT ConnectionFromHandle(BSTR pHandle, IUnknown **pConnection) override;
  HRESULT GetConnectionList(IConnectionList **pList) override;
  HRESULT ISSSH() override;

 private:
  ~CTConnectionManager();
  plat::com::RefCount m_refs;
  CConnectionList *m_pList;
};
