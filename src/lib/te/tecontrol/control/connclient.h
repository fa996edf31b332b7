// Client-side wrappers of the communications server: the manager client that creates the
// server, one connection client per open connection (a class per connection type), and the
// client end of a data pump, which moves bytes through the pump's shared block.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/ipc/ipc.h"
#include "zelcom/interfaces.h"

using plat::com::ComPtr;

class CTConnectionClient;

class CTConnectionManagerClient {
 public:
  // Creates the server: through the component model, else from zelcom.so in the installation
  // folder. Without a server the client has no interfaces and every connection made from it
  // is a connection client without a connection.
  CTConnectionManagerClient();
  ~CTConnectionManagerClient();
  CTConnectionManagerClient(const CTConnectionManagerClient &) = delete;
  CTConnectionManagerClient &operator=(const CTConnectionManagerClient &) = delete;

  ComPtr<IUnknown> CreateNewConnection(int type);
  // A new client of the class that fits the connection's type, or null. The caller owns it.
  std::unique_ptr<CTConnectionClient> ConnectionFromHandle(const std::string &handle);
  ComPtr<IConnectionList> GetConnectionList();
  bool IsSSHServer();
  bool HasManager() const { return bool(m_pManager); }

  // Where the client's notices to the user go (a message box in a windowed build). The
  // default traces the text and writes it to standard error.
  using MessageSink = std::function<void(const std::string &)>;
  static void SetMessageSink(MessageSink sink);
  static void ShowMessage(const std::string &text);

 private:
  ComPtr<IUnknown> m_pUnknown;
  ComPtr<ITConnectionManager> m_pManager;
};

// The client end of one data pump.
class CDataPumpClient {
 public:
  explicit CDataPumpClient(IUnknown *pump);
  ~CDataPumpClient();
  CDataPumpClient(const CDataPumpClient &) = delete;
  CDataPumpClient &operator=(const CDataPumpClient &) = delete;

  // 0; -1 no pump or already open; -4 mutex or events missing; -3 no mapping; -2 no view.
  int OpenIPC();
  int CloseIPC();
  // Count, 0, -1 disconnected notice, -2 connected notice, -3 binary-mode notice.
  int ReadMemory(BYTE *buffer, int capacity, int *got);
  // length, -1 not open / disconnected / stopped, -3 bad length. Unsignalled, the server is not
  // told ("inevent"): the caller sends the bytes itself or calls SignalWritten.
  int WriteMemory(const BYTE *data, int length, int *written, bool signal = true);
  void SignalWritten() { m_inEvent.set(); }
  bool SyncWrite() const { return m_syncWrite != 0; }
  // A byte 0-255, -1 stopped or disconnected, -2 nothing within the time-out (seconds).
  int ReadChar(int timeoutSeconds);
  int Available();
  // Whether a read would find anything: bytes in area A or a notice in the flags.
  bool HasNews();
  void FlushInput();
  void ClearOutput();
  void ClearSharedInput();
  void SetStop(int flag);
  int IsStopped();
  void SetSyncWrite(int flag) { m_syncWrite = flag; }
  int RegisterThread(DWORD threadId, DWORD msgType);
  bool IsOpen() const { return m_pView != nullptr; }
  // The longest block one WriteMemory takes (the size of area B).
  int MaxWrite() const { return static_cast<int>(m_sizeB); }
  // The most one ReadMemory can hand out (the size of area A).
  int MaxRead() const { return static_cast<int>(m_sizeA); }
  // Signalled when the server appended data or changed the flags.
  const plat::ipc::Event &ServerWroteEvent() const { return m_cwriteEvent; }
  IDataPump *Pump() const { return m_pDataPump.get(); }
  IUnknown *PumpUnknown() const { return m_pUnknown.get(); }
  // Zeroes count A under the mutex (before a detach).
  void ZeroCountA();

 private:
  uint32_t &CountA() const { return *reinterpret_cast<uint32_t *>(m_pView); }
  uint32_t &CountB() const { return *reinterpret_cast<uint32_t *>(m_pView + 4); }
  uint32_t &Flags() const { return *reinterpret_cast<uint32_t *>(m_pView + 8); }
  // Waits for the server to drain area B: true when woken normally, false when stopped.
  bool WaitServerDrained(DWORD ms);

  std::mutex m_stopLock;
  int m_stop = 0;
  int m_syncWrite = 0;
  ComPtr<IUnknown> m_pUnknown;
  ComPtr<IDataPump> m_pDataPump;
  plat::ipc::Mutex m_mutex;
  plat::ipc::FileMapping m_mapping;
  plat::ipc::Event m_inEvent, m_outEvent, m_creadEvent, m_cwriteEvent;
  // Wakes a writer that waits for room when the stop flag is set.
  plat::ipc::Event m_stopEvent = plat::ipc::Event::create(true, false);
  std::vector<BYTE> m_local;
  size_t m_localPos = 0, m_localCount = 0;
  uint8_t *m_pView = nullptr;
  uint8_t *m_pAreaA = nullptr, *m_pAreaB = nullptr;
  uint32_t m_size = 0, m_sizeA = 0, m_sizeB = 0;
};

class CTConnectionClient {
 public:
  // Takes over the reference of an existing connection; reads the three delays.
  explicit CTConnectionClient(ITConnection *connection);
  CTConnectionClient(CTConnectionManagerClient *manager, int type);
  virtual ~CTConnectionClient();
  CTConnectionClient(const CTConnectionClient &) = delete;
  CTConnectionClient &operator=(const CTConnectionClient &) = delete;

  virtual void Break();
  virtual void SendIP();
  virtual void SendNOP();
  virtual void ChangeWindowSize(int x, int y);
  virtual int Read(BYTE *buffer, int capacity, int *got);
  virtual int Write(const BYTE *data, int length, int *written, int eor = 0, int header = 0);
  // Write for a few bytes that should reach the host at once (a typed key): where the
  // connection can (the TCP family), they are sent on this thread; otherwise, and while the
  // connection's write thread is sending, that thread sends them.
  virtual int WriteNow(const BYTE *data, int length, int *written) { return Write(data, length, written); }
  // The host's bytes read on this thread for `ms` after a typed key (the connection's read
  // lease): answers the socket to watch, or -1 when the connection leaves reading to its read
  // thread; a lease taken again while it holds lasts `ms` from then. ReadNow then takes what
  // waits into the pump: the count of bytes that came, 0 nothing yet, -1 the lease ended (the
  // read thread takes what comes). EndReadNow gives the socket back.
  virtual int BeginReadNow(DWORD) { return -1; }
  virtual int ReadNow() { return -1; }
  virtual void EndReadNow() {}

  // 0, the failing result of the server's attach, -1 without a connection, or the negative
  // result of opening the pump (then the pump is detached again).
  int Attach();
  bool IsAttached() const { return m_pConnection && m_pDataPump; }
  int WriteChar(int byte);
  int WriteCharDelayed(int byte);
  int WriteBuffer(const BYTE *data, int length, int oneByOne);
  int ReadChar(int timeoutSeconds);
  virtual int BytesAvailable();
  // Whether the next Read finds bytes or a notice (connected, disconnected, binary mode).
  virtual bool HasNews();
  // The most one read of the pump hands out (its area for host data), 0 when not attached.
  int MaxRead() const { return IsAttached() ? m_pDataPump->MaxRead() : 0; }
  const plat::ipc::Event *GetReadEvent() const;
  void Abort();
  void SetSyncWrite(int flag);
  int Flush();
  int FlushInput();
  int SetPropInt(int id, int value);
  int SetPropString(int id, const std::string &text);
  int GetPropInt(int id, int *value);
  std::string GetPropString(int id);
  std::string GetPortableHandle();
  int GetLastError();
  int SetBinaryMode(int flag);
  int RegisterThread(DWORD threadId, DWORD msgType);
  // The LF delay cache (the server is not told of a change).
  int GetLfDelay() const { return m_lfDelay; }
  void SetLfDelay(int v) { m_lfDelay = v; }

  ComPtr<IUnknown> m_pUnknown;
  ComPtr<ITConnection> m_pConnection;
  std::unique_ptr<CDataPumpClient> m_pDataPump;

 protected:
  int m_charDelay = 0, m_tabDelay = 0, m_lfDelay = 0;
};

class CTTcpClient : public CTConnectionClient {
 public:
  explicit CTTcpClient(ITConnection *c) : CTConnectionClient(c) { Query(); }
  CTTcpClient(CTConnectionManagerClient *m, int type) : CTConnectionClient(m, type) { Query(); }
  ~CTTcpClient() override;
  int WriteNow(const BYTE *data, int length, int *written) override;
  int BeginReadNow(DWORD ms) override;
  int ReadNow() override;
  void EndReadNow() override;
  ComPtr<ITTcp> m_pTcp;
  ComPtr<ITSendNow> m_pSendNow;
  ComPtr<ITReadNow> m_pReadNow;

 private:
  void Query();
};

class CTTelnetClient : public CTTcpClient {
 public:
  explicit CTTelnetClient(ITConnection *c) : CTTcpClient(c) { Query(); }
  CTTelnetClient(CTConnectionManagerClient *m, int type) : CTTcpClient(m, type) { Query(); }
  // Record mode for block-mode terminals: the server passes IAC EOR through, reads end at it.
  void SetRecordMode();
  // -4 record complete, -3 record not complete (record mode), else as the base.
  int Read(BYTE *buffer, int capacity, int *got) override;
  int Write(const BYTE *data, int length, int *written, int eor = 0, int header = 0) override;
  // The pump's bytes and those staged here.
  int BytesAvailable() override;
  bool HasNews() override;
  ComPtr<ITTelnet> m_pTelnet;

 private:
  void Query();
  int ScanRecord(BYTE *buffer, int capacity, int *got);
  // The staged bytes before `end` are read.
  void ConsumeStaged(size_t end);
  bool m_recordMode = false;
  bool m_iacPending = false;
  // Bytes read from the pump and not yet handed out: [m_recordStart, m_recordFill).
  std::vector<BYTE> m_record;
  size_t m_recordStart = 0, m_recordFill = 0;
  // A pump notice held back behind staged bytes (0: none).
  int m_notice = 0;
};

class CTRloginClient : public CTTcpClient {
 public:
  explicit CTRloginClient(ITConnection *c) : CTTcpClient(c) { Query(); }
  CTRloginClient(CTConnectionManagerClient *m, int type) : CTTcpClient(m, type) { Query(); }
  ComPtr<ITRlogin> m_pRlogin;

 private:
  void Query();
};

class CTSSHClient : public CTTcpClient {
 public:
  explicit CTSSHClient(ITConnection *c) : CTTcpClient(c) { Query(); }
  CTSSHClient(CTConnectionManagerClient *m, int type) : CTTcpClient(m, type) { Query(); }
  ~CTSSHClient() override;
  ComPtr<ITSSH> m_pSSH;

 private:
  void Query();
};

class CTAsynchClient : public CTConnectionClient {
 public:
  explicit CTAsynchClient(ITConnection *c) : CTConnectionClient(c) { Query(); }
  CTAsynchClient(CTConnectionManagerClient *m, int type) : CTConnectionClient(m, type) { Query(); }
  ComPtr<ITAsynch> m_pAsynch;

 private:
  void Query();
};

class CTTAPIClient : public CTAsynchClient {
 public:
  explicit CTTAPIClient(ITConnection *c) : CTAsynchClient(c) { Query(); }
  CTTAPIClient(CTConnectionManagerClient *m, int type) : CTAsynchClient(m, type) { Query(); }
  ComPtr<ITTAPI> m_pTAPI;

 private:
  void Query();
};
