// The file-transfer control ZelFT: a container sets the protocol and its settings as properties,
// hands over a session's connection as a portable handle (CommLink), calls Send, Receive or Get,
// and learns of the end through an event. Each transfer runs on a worker thread of its own over
// the engine context of the protocol's object.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ft/ftobject.h"
#include "platform/ctl/control.h"

extern const GUID LIBID_ZELFTLib;
extern const IID DIID__DZelFT;
extern const IID DIID__DZelFTEvents;
extern const CLSID CLSID_ZelFT;
extern const CLSID CLSID_ZelFTPropPage;
constexpr const char *kZelFTProgId = "Norvane.FT.1";

// Result codes (the Error property and the failures of Send, Receive and Get).
constexpr LONG FTE_SUCCESS = 0;
constexpr LONG FTE_UNKNOWN = 1;
constexpr LONG FTE_PROTOCOL = static_cast<LONG>(0xf0000101);
constexpr LONG FTE_FILELIST = static_cast<LONG>(0xf0000102);
constexpr LONG FTE_DESTDIR = static_cast<LONG>(0xf0000103);
constexpr LONG FTE_HOST = static_cast<LONG>(0xf0000104);
constexpr LONG FTE_USER = static_cast<LONG>(0xf0000105);
constexpr LONG FTE_PASSWORD = static_cast<LONG>(0xf0000106);
constexpr LONG FTE_MEMORY = static_cast<LONG>(0xf0000107);
constexpr LONG FTE_TAPFILE = static_cast<LONG>(0xf0000108);

// The end messages the workers post to the control's window.
constexpr UINT WM_FT_ENDSEND = WM_USER + 299;
constexpr UINT WM_FT_ENDRECEIVE = WM_USER + 300;

// Events of _DZelFTEvents.
enum FTEvent : DISPID {
  EV_StartBatchSend = 1,
  EV_StartBatchReceive = 2,
  EV_StartFileSend = 3,
  EV_StartFileReceive = 4,
  EV_EndBatchSend = 5,
  EV_EndBatchReceive = 6,
  EV_EndFileSend = 7,
  EV_EndFileReceive = 8
};

const plat::ctl::DispatchTable &ZelFTMemberTable();
const plat::ctl::DispatchTable &ZelFTEventTable();

// The text of a result code ("Unknown Failure" for codes outside the table).
const char *FTresultText(LONG code);

class CZelFTCtrl : public plat::ctl::Control {
 public:
  CZelFTCtrl();

  // Methods, as the dispatch interface calls them.
  LONG Send(const std::string &localFileSpec, const std::string &remoteDestDir);
  LONG Receive(const std::string &localDestDir, const std::string &remoteFileSpec);
  LONG Get(const std::string &fileList, const std::string &remoteDir);
  void Close();
  void ShowStatusString(LONG code);
  void SetUpdateWindow(HWND hwnd) { m_updateWindow = hwnd; }
  HWND GetUpdateWindow() const { return m_updateWindow; }
  void Abort();
  void AboutBox();

  // -1 (and Error 0xf0000101) for an empty or unknown name.
  int ProtocolFromName(const std::string &name);
  // The object kept for an id 0-13, null for any other id or one not made yet.
  CFTBase *GetProtocolObject(int id) const;
  // Resolves Protocol and makes its object when needed: the id, or -1 with Error set.
  int CreateProtocolObject();
  void ApplyProperties(CFTBase *object, int id);

  LONG Error() const { return m_error; }
  const std::string &Status() const { return m_status; }
  // Whether a transfer's worker is running.
  bool Busy() const { return m_running; }

 protected:
  ~CZelFTCtrl() override;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  enum class Kind { Send, Receive };
  LONG StartTransfer(Kind kind, const std::string &first, const std::string &second);
  void SendThread();
  void ReceiveThread();
  void ApplyTraceSettings();
  // Takes the texts, context and protocol of the running transfer (the worker's side).
  void TakeTransfer(std::string &first, std::string &second, FTCTX *&ctx, int &protocol);
  // The Error value of an ended engine.
  static LONG EngineError(const FTCTX *ctx);
  // Waits for the worker to end; messages sent to this thread meanwhile (the status output of
  // the worker) are answered, posted ones stay queued.
  void JoinWorker();
  // The worker's last act.
  void WorkerEnded(UINT endMessage);
  void WaitForEnd();
  // Passes a property value to the current protocol's object, when it exists.
  template <class F>
  void Push(F &&apply);

  // Properties.
  std::string m_protocol, m_hostName, m_userName, m_password, m_separator = ";", m_tapFile, m_externalXfer,
      m_externalGet, m_emailAddress, m_emailSubject, m_commLink, m_mode = "b", m_traceFilename;
  LONG m_flags = 0, m_retries = 10, m_sendTimeout = 30, m_rcvTimeout = 30, m_blockSize = 4096,
       m_windowPacketSize = 4096, m_kermitEOL = 13, m_handshakeTimeout = 30, m_idleTime = 0, m_asciiSendChar = 13,
       m_asciiLineDelay = 0, m_traceMask = 0, m_traceRoute = 0;
  bool m_restart = true, m_compress = true, m_addEOF = false, m_fileConversion = false, m_toUpper = false,
       m_altCheck = false, m_escControl = false, m_esc8Bit = false, m_receiveSync = false, m_kermitEcho = false,
       m_recurse = false, m_launch = false, m_sync = false, m_zmodem32 = true, m_passive = false;
  int16_t m_fillchar = 0;
  std::string m_fileList, m_remoteDir, m_status;
  std::atomic<LONG> m_error{0};

  std::array<std::unique_ptr<CFTBase>, 14> m_objects;
  bool m_getFlag = false;
  HWND m_updateWindow = nullptr;

  // Guards the two texts, the current context and the current protocol (the worker reads them).
  std::mutex m_lock;
  std::string m_first, m_second;
  FTCTX *m_current = nullptr;
  int m_currentProtocol = -1;

  std::thread m_worker;
  bool m_workerStarted = false;
  std::atomic<bool> m_running{false};
  // Set by the worker when its engine has ended (before it posts the end message).
  std::atomic<bool> m_finished{true};
  bool m_endWait = false;
};
