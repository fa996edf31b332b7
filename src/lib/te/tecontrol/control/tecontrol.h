// The character-terminal control: one engine session shown in the control's window, connected
// to a host through the communications server.
#pragma once

#include <thread>
#include <vector>

#include "platform/ipc/ipc.h"
#include "te/tecontrol/control/teaux.h"
#include "te/tecontrol/control/tecontrolbase.h"
#include "te/tecontrol/control/tedialogdrv.h"
#include "te/tecontrol/control/temacro.h"
#include "te/tecontrol/control/teprint.h"
#include "te/tecontrol/control/teprops.h"
#include "te/tecontrol/control/tescript.h"
#include "te/tecontrol/control/teselect.h"
#include "te/tecontrol/engine/session.h"

// Posted by the read thread when a pump has news; the host data road runs in its handler.
constexpr UINT WM_HAVEDATA = WM_USER + 1;

class CTecontrolCtrl : public CTeControlBase {
 public:
  CTecontrolCtrl();

  // Connecting and disconnecting (dispatch members 166 and 167).
  int Connect();
  int Disconnect();
  // 0, or -1 when the log-off script asked to stay connected.
  int PerformDisconnect(bool runLogoff);
  bool GetIsConnected() const override { return m_pMainConn != nullptr; }
  // Keep-alive: a no-operation to the host.
  void OnKeepAliveTimer() override {
    if (m_pMainConn) m_pMainConn->SendNOP();
  }

  // The host data road: drains the key queue, then the pump into the session (WM_HAVEDATA).
  void OnHaveData();
  // Feeds one batch of host bytes through the control's escape filter into the session.
  void ReceiveBatch(const BYTE *data, int count);
  // The per-byte receive path: the answerback, else the engine.
  void ReceiveByte(int byte);
  // The first IPv4 address of the local host name that is not 127.0.0.1, or empty.
  static std::string GetLocalAddressText();
  // The send path for 8-bit host text: line ends expanded as AddCR / AddLF ask, sent, and
  // echoed as given in half duplex or when echo is set. 0.
  int SendBytes(const char *bytes, int length, bool echo);
  // The lowest layer: the bytes to the main connection in pump-sized pieces; a disconnected
  // pump ends the connection. The last write's result, -1 without a connection.
  int SendToHost(const char *bytes, int length);
  // With AddCR, LF becomes CR LF; with AddLF, CR becomes CR LF.
  static std::string ExpandLineEnds(std::string_view in, bool addCR, bool addLF);
  // Queues a key code for the key road; false (with a bell) when the queue is full.
  bool QueueKey(int keyCode);
  // Sends the queued keys through the engine's key tables.
  void DrainKeys();

  // The key road as the other parts of the control use it. QueueCharacter takes an internal
  // key code (>= 0) or a Unicode character as a negative number (its low 31 bits).
  void QueueCharacter(int code) { QueueKey(code >= 0 ? code : static_cast<int>(static_cast<uint32_t>(code) | 0x80000000u)); }
  void DrainKeyQueue() { DrainKeys(); }
  // 16-bit character codes to the host; the number of bytes sent.
  int SendWide(const char16_t *codes, int count, bool echo);
  void SendData(const char *bytes, int length) { SendToHost(bytes, length); }

  // Speech-runtime callbacks (bodies with the script methods).
  int AS_ScreenCB(const std::u16string &text, int x, int y) override;
  int AS_PressKey(int key) override;
  int AS_SetText(const std::u16string &text) override;
  std::u16string AS_GetDataAtLocation(int x, int y, int length) override;
  bool AS_IsConnected() const override { return GetIsConnected(); }

  // The parts of the control, each in its own file.
  TeProperties m_props{*this};
  TeSelection m_selection{*this};
  TePrinting m_printing{*this};
  TeDialogDriver m_dialog{*this};
  TeKeyMacro m_macro{*this};
  TeScriptMethods m_script{*this};
  TeAuxPort m_aux{*this};

  // Paints the session's screen into the window (WM_PAINT).
  void PaintScreen();

  TESession *Session() const { return m_session; }
  bool ReadThreadRunning() const { return m_readThread.joinable(); }
  LONG LastError() const { return m_lastError; }
  // How often the data road ran (it runs only when a pump or the key queue has news).
  int DataRoadRuns() const { return m_dataRoadRuns; }

  // Events: each fires the member of the event interface.
  void FireEConnect() override { fireEvent(1); }
  void FireEDisconnect() override { fireEvent(2); }
  void FireECapture(BOOL on, LONG type, const std::string &file) override;
  void FireEExit() override { fireEvent(4); }
  void FireENextSession() override { fireEvent(5); }
  void FireEPrint(BOOL on) override;
  void FireEInsertOn() override { fireEvent(11); }
  void FireEInsertOff() override { fireEvent(12); }
  void FireESystemOn() override { fireEvent(13); }
  void FireESystemOff() override { fireEvent(14); }
  void FireETerminalOn() override { fireEvent(15); }
  void FireETerminalOff() override { fireEvent(16); }
  void FireEKeyboardLock() override { fireEvent(7); }
  void FireEKeyboardUnlock() override { fireEvent(8); }
  void FireEMessageOn() override { fireEvent(9); }
  void FireEMessageOff() override { fireEvent(10); }
  void FireEWriteError() override { fireEvent(17); }
  void FireERowColChanged() override { fireEvent(18); }
  void FireELoginStart() override { fireEvent(19); }
  void FireELoginStop() override { fireEvent(20); }
  void FireEBinaryMode() override { fireEvent(21); }
  void FireENumLockOn() override { fireEvent(22); }
  void FireENumLockOff() override { fireEvent(23); }
  void FireECapsLockOn() override { fireEvent(24); }
  void FireECapsLockOff() override { fireEvent(25); }
  void FireEPrintStop() override { fireEvent(27); }
  void FireECommand(const std::string &text) override { fireText(26, text); }
  void FireEKeyMacro(BOOL on) override;
  void FireEPrintScreenMultiple(const std::string &text) override { fireText(32, text); }
  void FireEMacroPlay(const std::string &file) override { fireText(29, file); }
  void FireEMacroRecord(const std::string &file) override { fireText(30, file); }
  void FireEMacroStop(const std::string &file) override { fireText(31, file); }

  // Settings of the connection, as the properties set them.
  std::string m_node, m_userName, m_password, m_modem, m_modemConfig, m_comPort;
  std::string m_proxyHost, m_proxyUser, m_proxyPassword;
  int m_netPort = 0, m_connectionType = 0, m_proxyType = 0, m_proxyPort = 0, m_proxyGateway = 0;
  int m_majorSSHVersion = 0, m_waitForCall = 0;
  std::string m_sshKey;

 protected:
  ~CTecontrolCtrl() override;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  int OnCreate();
  void OnDestroy();
  void fireText(DISPID id, const std::string &text);
  void StartReadThread();
  void StopReadThread();
  std::string DefaultTerminalName() const;
  std::string TerminalTypeFor(const std::string &defaultName) const;
  std::unique_ptr<CTConnectionClient> MakeMainClient();

  TESession *m_session = nullptr;
  std::thread m_readThread;
  plat::ipc::Event m_readStop = plat::ipc::Event::create(true, false);
  int m_connectPending = 1;
  int m_disconnecting = 0;
  int m_receiveEscState = 0;
  std::string m_commandText;
  int m_nameMatch = 0;
  int m_binary = 0;  // host data is not read while set (UseBinary = 1)
  std::vector<BYTE> m_readBuffer;
  int m_keyCount = 0;
  int m_dataRoadRuns = 0;  // keys waiting in the session's key queue
  LONG m_lastError = 0;
};
