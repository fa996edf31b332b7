// The base of every connection class. CTConnection implements ITConnection: the portable
// handle, the numbered properties, the stack of data pumps (one per attached client; the newest
// is current) and the two worker threads.
//
// Threads. The first Attach of a connection that is not active starts a read thread and a write
// thread. The read thread runs Init (the connect), sends the "connected" notice and then the
// class's read loop (ReadLoopEntry); the write thread waits until Init has finished and then runs
// the class's write loop (WriteLoopEntry). A failed Init ends both threads and gives every pump
// the disconnect notice; the failure stays readable through GetLastError.
//
// Stopping. No thread is ever killed. A stop sets the thread's stop flag, sets the stop event
// of that thread (manual-reset, so every wait of the thread sees it) and the thread's wake event, and then
// joins the thread. Every wait inside a loop must therefore watch the wake event or the stop
// event: pump waits (CDataPump::WriteMemory's stop argument, ReadMemory's wake argument), socket
// waits (plat::net::Interrupt) and sleeps (WaitWake).
//
// Derived classes. A transport overrides Init, the loops, the filters, its properties and the
// signals it needs; its type interface is answered by QueryTypeInterface. A class registers its
// factory for its connection type (REGISTER_CONNECTION_TYPE, connfactory.h), so the manager
// creates it without knowing it. When the last reference goes, FinalRelease runs while the object
// is still whole (it stops the threads through the virtual StopIOLoop); destructors only free.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/ipc/ipc.h"
#include "zelcom/datapump.h"
#include "zelcom/interfaces.h"

class CConnectionList;

class CTConnection : public ITConnection {
 public:
  explicit CTConnection(int connectionType);
  CTConnection(const CTConnection &) = delete;
  CTConnection &operator=(const CTConnection &) = delete;

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void **ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // A reference on a connection that is not being destroyed; false when it is.
  bool TryAddRef();

  // ITConnection
  HRESULT GetPortableHandle(BSTR *pHandle) override;
  HRESULT Init() override;
  HRESULT FlushInput() override;
  HRESULT FlushOutput() override;
  HRESULT Break() override;
  HRESULT SendNOP() override;
  HRESULT SendIP() override;
  HRESULT ChangeWindowSize(LONG x, LONG y) override;
  HRESULT Exit() override;
  HRESULT GetDataPump(IUnknown **pDataPump) override;
  HRESULT SetPropString(LONG nProperty, BSTR strValue) override;
  HRESULT Attach(IUnknown **pUnknown) override;
  HRESULT BeginIOLoop() override;
  HRESULT SetPropInt(LONG nProperty, LONG nValue) override;
  HRESULT StopIOLoop() override;
  HRESULT IsActive() override;
  HRESULT GetPropInt(LONG nProperty, LONG *nValue) override;
  HRESULT GetPropString(LONG nProperty, BSTR *pString) override;
  HRESULT Detach(IUnknown *pDataPump) override;
  HRESULT GetLastError(LONG *nErrorCode) override;
  HRESULT SetBinaryMode(LONG bBinaryMode) override;
  HRESULT GetFirstDevice(BSTR *pOut) override;
  HRESULT GetNextDevice(BSTR *pOut) override;
  HRESULT GetStatus(LONG *nValue) override;

  // Internal operations, in the order of the class's table.
  virtual ~CTConnection();
  // 0, or -1 when the thread does not run.
  virtual int StopReadThread();
  virtual int StopWriteThread();
  // Pass-through in the base: the bytes and length unchanged. A filter may return its own
  // buffer and a new length.
  virtual BYTE *FilterInbound(BYTE *data, int *length);
  virtual BYTE *FilterOutbound(BYTE *data, int *length);
  // The class's read and write loops (the base: DefaultReadLoop, DefaultWriteLoop).
  virtual int ReadLoopEntry();
  virtual int WriteLoopEntry();
  // Non-zero when the loop must end: its stop flag, or no current pump (then also orphaned).
  virtual int IsReadStopRequested();
  virtual int IsWriteStopRequested();
  // Wake a waiting loop (the wake events); 0.
  virtual int SignalReadThread();
  virtual int SignalWriteThread();

  // Pumps.
  int CreatePump();
  void DetachPump(CDataPump *pump);
  void NotifyConnected();
  void NotifyAllDisconnect();
  plat::com::ComPtr<CDataPump> CurrentPump();
  int DefaultReadLoop();
  int DefaultWriteLoop();

  int ConnectionType() const { return m_nConnectionType; }
  const std::string &HandleText() const { return m_strHandle; }
  LONG LastErrorCode() const { return m_nLastError.load(); }
  void SetLastErrorCode(LONG e) { m_nLastError.store(e); }
  int PumpSize() const { return m_nPumpSize; }
  LONG ConnectState() const { return m_nConnectState.load(); }

  // The process's connection list (the connection keeps a reference to it) and leaving it.
  void SetConnectionList(CConnectionList *list);
  void LeaveList();
  // Finds a live connection by its portable handle (used by the connection list).
  static bool ParseHandle(const std::string &text, uint32_t *id);

 protected:
  // The class's type interface (ITTcp, ITFile, ...) for riid, or null. Called by QueryInterface.
  virtual void *QueryTypeInterface(REFIID riid);
  // Runs once when the last reference is released, before the destructor.
  virtual void FinalRelease();
  // Reports a failure: the last error, a trace line (category 0x40 with `category`), and for
  // `disconnect` the disconnect notice in every pump. What the system would show a user as a
  // message goes here instead: worker threads show no messages.
  void ReportFailure(LONG lastError, int category, const char *where, const char *text, bool disconnect);

  // Waits for the loop's wake event (or the stop event) up to ms; true when woken.
  bool WaitWake(bool readSide, DWORD ms);
  bool ReadStopFlag();
  bool WriteStopFlag();
  const plat::ipc::Event &ReadWake() const { return m_hReadWake; }
  const plat::ipc::Event &WriteWake() const { return m_hWriteWake; }
  // Manual-reset events set by a stop of the read or the write thread and kept set until the
  // thread is started again; every blocking wait of that thread watches its event.
  const plat::ipc::Event &ReadStopEvent() const { return m_hReadStopEvent; }
  const plat::ipc::Event &WriteStopEvent() const { return m_hWriteStopEvent; }
  bool OnReadThread() const;
  bool OnWriteThread() const;

  int m_nConnectionType;
  std::string m_strName;
  std::atomic<LONG> m_nLastError{0};
  LONG m_nOwnerWindow = 0;
  std::atomic<int> m_nCharDelay{0}, m_nTabDelay{0}, m_nLfDelay{0};
  int m_nProbeTimeout = 10;
  int m_nPumpSize = zelcom::kDefaultPumpSize;
  std::atomic<LONG> m_nConnectState{0};

 private:
  struct ThreadSlot {
    std::mutex lock;  // the thread handle
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<std::thread::id> id{};  // set by the thread itself while it runs
    plat::ipc::Event done;  // manual-reset, set when the thread procedure ends
  };
  void ReadThreadMain();
  void WriteThreadMain();
  int CreateReadLoop();
  int CreateWriteLoop();
  int StopThread(ThreadSlot &slot, bool readSide, const char *which);
  void JoinFinished(ThreadSlot &slot);
  void GuardedThreadBody(bool readSide);

  plat::com::RefCount m_refs;
  std::string m_strHandle;
  uint32_t m_nHandleId;
  std::mutex m_csStop;        // stop flags
  std::mutex m_csList;        // list membership
  std::recursive_mutex m_csPumps;  // current pump and stack
  std::atomic<bool> m_bReadStop{false}, m_bWriteStop{false};
  std::atomic<bool> m_bOrphan{false};
  plat::com::ComPtr<CDataPump> m_pCurrentPump;
  std::vector<plat::com::ComPtr<CDataPump>> m_pumpStack;  // most recent first
  ThreadSlot m_read, m_write;
  plat::ipc::Event m_hReadReady;  // auto-reset: Init has finished
  plat::ipc::Event m_hReadWake, m_hWriteWake, m_hReadStopEvent, m_hWriteStopEvent;
  CConnectionList *m_pList = nullptr;  // one reference held
  bool m_bFinalReleased = false;
};

// Releases a reference of a connection when it goes out of scope.
using ConnectionPtr = plat::com::ComPtr<CTConnection>;

// The IUnknown of a class that adds type interfaces (each with its own IUnknown slots) to
// CTConnection: all of them answer through the connection's.
#define ZEL_CONNECTION_IUNKNOWN                                                                        \
  HRESULT QueryInterface(REFIID riid, void **ppv) override { return CTConnection::QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return CTConnection::AddRef(); }                                          \
  ULONG Release() override { return CTConnection::Release(); }
