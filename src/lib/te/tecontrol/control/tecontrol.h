// The character-terminal control: one engine session shown in the control's window, connected
// to a host through the communications server.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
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
// Posted when the engine reported a failure of the session's printing or capture; its handler
// tells the container, away from the engine's work on host data.
constexpr UINT WM_ENGINEERROR = WM_USER + 3;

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
  void OnTimer530() override {}
  void DialogTimer() override { m_dialog.DialogTimer(); }

  // The host data road (WM_HAVEDATA): drains the key queue, then the pump into the session.
  void OnHaveData();
  // A failure the engine reported for the session: kept and announced by a posted message.
  void EngineError(int messageNumber);
  // The handler of WM_ENGINEERROR: the oldest failure not yet told becomes the LastError and
  // fires EWriteError.
  void OnEngineError();
  // 0 done, 2 abort, 3 a batch went to a reading method. An lParam of -1 skips the key drain.
  int GotDataEx(WPARAM wParam, LPARAM lParam, int capacity);
  // Feeds one batch of host bytes through the scroll-bar update and the control's escape filter
  // into the session.
  void ReceiveBatch(const BYTE *data, int count);
  // The per-byte receive path: aux pass-through, the display modes, the answerback, else the engine.
  void ReceiveByte(int byte);
  // Host bytes of the batch to the engine: from the second call of a batch on they go on from
  // where the last ones left off (the engine keeps what it knows of the screen), unless the road
  // did anything else with the session between them or the engine stopped for an event to the
  // owner. Returns the bytes taken.
  size_t DisplayHostBytes(const BYTE *data, size_t count);
  bool m_receiveGoesOn = false;
  // The end of the bytes from `from` on that need none of the road's per-byte checks. An ESC pair
  // of the road's (ESC &, ESC ESC) whose next bytes, all in the data, leave its sequence is host
  // output and does not end the span: *passed (where the search starts, when beyond `from`) is
  // set to the end of the last one passed over.
  int PlainSpanEnd(const BYTE *data, int from, int count, int *passed) const;
  // The first IPv4 address of the local host name that is not 127.0.0.1, or empty.
  static std::string GetLocalAddressText();
  // How the answer to the host's name query is found (the resolver may wait): once for each
  // connection, kept in m_nameAnswer, however often the host asks.
  std::function<std::string()> m_localAddressLookup = GetLocalAddressText;
  std::optional<std::string> m_nameAnswer;

  // ---- key road ----
  // Takes an internal key code or byte (>= 0) or a Unicode character as a negative number (its
  // low 31 bits): keyboard read, print stop, code pages, block mode, key map, local actions; then
  // the data road is woken (connected) or the queue drained at once.
  void QueueCharacter(int code);
  // Puts one entry into the key queue and wakes the data road; false (with a bell) when full.
  bool QueueKey(int keyCode);
  // The next queued entry, or -1 when the queue is empty.
  int NextQueuedKey();
  int QueuedKeys() const { return m_keyCount; }
  // 0 or 1 when handled, -1 when the code is no local action of this control.
  int DoLocalKeyAction(int action);
  // Sends everything queued.
  void DrainKeyQueue();
  // The send path for 8-bit host text: PC scan codes in scan-code mode (scanCodes set), else line
  // ends expanded as AddCR / AddLF ask; paced out; echoed as given in half duplex or with echo. 0.
  int SendBytes(const char *bytes, int length, bool echo, bool scanCodes = false);
  // 16-bit character codes to the host; the number of bytes sent.
  int SendWide(const char16_t *codes, int count, bool echo);
  // The host bytes of SendWide, without sending them.
  std::string WideToHostBytes(const char16_t *codes, int count) const;
  // With CDelay set, byte by byte with the message pump running between bytes; else one write.
  void SendPaced(const char *bytes, int length);
  void SendByte(int byte);
  void SendData(const char *bytes, int length) { SendToHost(bytes, length); }
  // The lowest layer: the bytes to the main connection in pump-sized pieces; a failed write ends
  // the connection. The last write's result, -1 without a connection.
  int SendToHost(const char *bytes, int length);
  // With AddCR, LF becomes CR LF; with AddLF, CR becomes CR LF.
  static std::string ExpandLineEnds(std::string_view in, bool addCR, bool addLF);
  // Host bytes as PC scan codes (make and break; Shift around shifted characters). Bytes that
  // no key of the PC keyboard gives are dropped.
  static std::string ScanCodeBytes(std::string_view in);

  // ---- window ----
  // Paints the session's screen into the window (dc null: a WM_PAINT) or into dc.
  void PaintScreen(HDC dc = nullptr);
  void PaintScreenInto(HDC dc) override { PaintScreen(dc); }
  // Drawing outside the window: the bounds filled white with an inscribed ellipse.
  void OnDraw(HDC dc, const RECT &bounds);
  HWND GetScreenWindow() override { return m_session && m_session->hwnd ? m_session->hwnd : hwnd(); }
  RECT GetScreenRect() override;
  // Whether the text stands on the screen at (row, col) (1-based), or anywhere within the
  // rectangle up to (endRow, endCol) when those are given (>= the start).
  bool MatchString(LONG row, LONG col, const std::string &text, LONG endRow, LONG endCol) override;
  bool WaitConditionHolds(int code) override;
  // The byte a WaitForAttrib tests at (row, col) (1-based) in a plane: 1 the character's low
  // byte, 2 the colours (background high nibble, foreground low), 3 the rendition (0x01 bold,
  // 0x02 underline, 0x04 blink, 0x08 reverse, 0x10 invisible, 0x20 protected); -1 for a place
  // off the screen or another plane.
  int WaitAttribByte(int row, int col, int plane);
  // Signals a running wait whose screen condition now holds.
  void CheckWaits();
  // The scroll-bar position kept with the session (the live screen is the scroll-back capacity).
  int ScrollBarPos() const { return m_scrollBarPos; }
  void SetScrollBarPos(int v) { m_scrollBarPos = v; }

  // Speech-runtime callbacks (bodies with the script methods).
  int AS_ScreenCB(const std::u16string &text, int x, int y) override;
  int AS_PressKey(int key) override;
  int AS_SetText(const std::u16string &text) override;
  std::u16string AS_GetDataAtLocation(int x, int y, int length) override;
  bool AS_IsConnected() const override { return GetIsConnected(); }

  // The control's key map (LoadKeyboard and AddKeyMapping fill it); null: none. Freed with the
  // window.
  struct KeyMap *m_pKeyMap = nullptr;

  // The parts of the control, each in its own file.
  TeProperties m_props{*this};
  TeSelection m_selection{*this};
  TePrinting m_printing{*this};
  TeDialogDriver m_dialog{*this};
  TeKeyMacro m_macro{*this};
  TeScriptMethods m_script{*this};
  TeAuxPort m_aux{*this};

  TESession *Session() const { return m_session; }
  bool ReadThreadRunning() const { return m_readThread.joinable(); }
  LONG LastError() const { return m_lastError; }
  void SetLastError(LONG v) { m_lastError = v; }
  // How often the data road ran (it runs only when a pump or the key queue has news).
  int DataRoadRuns() const { return m_dataRoadRuns; }
  // How often the data-road handler ran at all (news or the read thread's tick).
  int TickRuns() const { return m_tickRuns; }
  // The tick of the data road's last host output (the road notes it; tests note one to stand
  // for a flood or a quiet spell).
  void NoteHostOutput(DWORD tick) {
    m_outputSeen = true;
    m_lastOutputTick = tick;
  }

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
  // Seconds one blocking step of an SSH connect or login may take (SetPropInt 112).
  int m_connectTimeout = 30;

 protected:
  ~CTecontrolCtrl() override;
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  int OnCreate();
  void OnDestroy();
  // The stored properties back at their defaults, the control's own among them.
  void InitNew() override;
  void StoreDefaults();
  LRESULT OnKeyMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool &handled);
  void OnSizeMessage(WPARAM type, int width, int height);
  void OnVScroll(int code, int pos);
  LRESULT OnMouseWheel(int delta);
  void OnFocus(bool gained);
  // A scan code into the key queue (scan-code mode), counted with the other entries.
  void QueueScanCode(int scan);
  // Alt with a cursor or editing key (UseAlt on): the key's sequence with the modifier
  // parameter; false when the key is not one of those or the family's sequence takes none.
  bool QueueAltCursorKey(int vk);
  // The value of a property as the dispatch answers it (whichever part keeps it).
  plat::ctl::Variant PropertyValue(DISPID id);
  bool ScrollBarOn() { return storedValue(11).asBool(); }
  void UpdateScrollBar(int count, int pos);
  void ScrollView(int step);
  // One batch of host bytes in the read buffer: -1 when displayed, else the result for the
  // data road (a reading method took it).
  int ProcessBatch(int count);
  void AfterHostOutput(int total);
  // Entries the key road queues for the host (no wake-up).
  bool PutKey(int keyCode);
  void WakeKeyRoad();
  void fireText(DISPID id, const std::string &text);
  void StartReadThread();
  void StopReadThread();
  // Whether the host data road may run from the data watch instead of from its notification.
  bool DataRoadMayRunNow() const;
  // After a short send (a typed key) the window's loop reads the host's answer from the socket
  // itself for a while, where the connection offers it: the echo then does not wait for the
  // read thread to wake and hand it over.
  void WatchHostAfterSend();
  void OnHostReadable();
  void StopHostWatch();
  std::string DefaultTerminalName() const;
  std::string TerminalTypeFor(const std::string &defaultName) const;
  std::unique_ptr<CTConnectionClient> MakeMainClient();

  TESession *m_session = nullptr;
  std::thread m_readThread;
  // The window's own loop also watches the host data event while it waits, so data that comes
  // while it sleeps wakes it directly, without a hand-over through the read thread.
  int m_dataWatch = 0;
  std::thread::id m_dataWatchThread;
  bool m_dataWatchOnWindow = false;
  // The watch of the connection's socket while this thread holds its read lease.
  int m_hostWatch = 0;
  int m_hostWatchFd = -1;
  const CTConnectionClient *m_hostWatchConn = nullptr;
  // Set by the data road while work waits for the read thread's tick (queued keys, a print
  // that stops when idle); without it a quiet connection's thread sleeps long.
  std::shared_ptr<std::atomic<bool>> m_tickWanted = std::make_shared<std::atomic<bool>>(false);
  plat::ipc::Event m_readStop = plat::ipc::Event::create(true, false);
  int m_connectPending = 1;
  int m_disconnecting = 0;
  // A write to the host failed: nothing more is sent until the next Connect.
  int m_sendClosed = 0;
  // While the engine works through a batch of host output, its answers (reports, answerback)
  // collect here and go to the host in one write when the batch is done: one pump write and
  // one wake-up of the connection's writer instead of one per byte.
  int m_holdSends = 0;
  std::string m_heldSends;
  void FlushHeldSends();
  // Host output is painted at most once a frame: a paint asked for sooner waits for this timer.
  static constexpr UINT_PTR kTimerFrame = 1004;
  static constexpr DWORD kFrameMs = 16;
  bool m_frameTimer = false;
  void PaintFrameOrLater();
  // The address scan of host output runs this long after it, in the loop's idle time after
  // the output's paint went to the display (a key's echo is not held up by a scan of the
  // whole screen), and at most once per interval in a flood.
  static constexpr UINT_PTR kTimerUrlScan = 1005;
  static constexpr UINT kUrlScanDelayMs = 4;
  bool m_urlScanTimer = false;
  void ScanUrlsLater();
  // The last frame was painted a frame's time ago or more: output may show at once.
  bool FrameDue() const;
  bool m_outputSeen = false;
  DWORD m_lastOutputTick = 0;
  // Keys went to the host since the last host output shown at once.
  bool m_keysTyped = false;
  int m_receiveEscState = 0;
  std::string m_commandText;
  int m_nameMatch = 0;
  int m_binary = 0;  // host data is not read while set (UseBinary = 1)
  std::vector<BYTE> m_readBuffer;
  int m_keyCount = 0;      // entries waiting in the session's key queue
  int m_dataRoadRuns = 0;  // data-road runs that found news (keys or host data)
  int m_dataRoadDepth = 0;  // GotDataEx runs under way on the window's thread
  int m_tickRuns = 0;
  int m_useAlt = 0;
  int m_scrollBarPos = 0;
  int m_lastSbCount = -1;
  bool m_keySeen = false;
  // The last key-down sent its own sequence: the character message it produces is not sent again.
  bool m_keySent = false;
  bool m_draining = false;
  bool m_paintBitmapOk = true;
  LONG m_lastError = 0;
  std::deque<int> m_engineErrors;  // failures of printing and capture not yet told
  bool m_engineErrorPosted = false;
};
