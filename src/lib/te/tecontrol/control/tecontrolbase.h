// The common base of the terminal emulation controls: the connection clients, the stored
// settings every control shares, the trace properties, and a default for every member of the
// shared automation interface, which reports that the member is not implemented and answers a
// neutral value. A control overrides what it supports.
#pragma once

#include <memory>
#include <string>

#include "platform/ctl/control.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/connclient.h"
#include "te/tecontrol/control/teinterface.h"
#include "te/tecontrol/engine/rewrite.h"
#include "te/tecontrol/speech/speech.h"

class CTeControlBase : public plat::ctl::Control, public CTeSpeech {
 public:
  CTeControlBase();

  // Traces "TeControl method <%s> is not implemented".
  void NotImplemented(const char *name);
  void ReportNotImplemented(const std::u16string &name);

  // Events, one operation each; the base only reports them as not implemented.
  virtual void FireEConnect() { NotImplemented("FireEConnect"); }
  virtual void FireEDisconnect() { NotImplemented("FireEDisconnect"); }
  virtual void FireECapture(BOOL, LONG, const std::string &) { NotImplemented("FireECapture"); }
  virtual void FireEExit() { NotImplemented("FireEExit"); }
  virtual void FireENextSession() { NotImplemented("FireENextSession"); }
  virtual void FireEPrint(BOOL) { NotImplemented("FireEPrint"); }
  virtual void FireEInsertOn() { NotImplemented("FireEInsertOn"); }
  virtual void FireEInsertOff() { NotImplemented("FireEInsertOff"); }
  virtual void FireESystemOn() { NotImplemented("FireESystemOn"); }
  virtual void FireESystemOff() { NotImplemented("FireESystemOff"); }
  virtual void FireETerminalOn() { NotImplemented("FireETerminalOn"); }
  virtual void FireETerminalOff() { NotImplemented("FireETerminalOff"); }
  virtual void FireEKeyboardLock() { NotImplemented("FireEKeyboardLock"); }
  virtual void FireEKeyboardUnlock() { NotImplemented("FireEKeyboardUnlock"); }
  virtual void FireEMessageOn() { NotImplemented("FireEMessageOn"); }
  virtual void FireEMessageOff() { NotImplemented("FireEMessageOff"); }
  virtual void FireEWriteError() { NotImplemented("FireEWriteError"); }
  virtual void FireERowColChanged() { NotImplemented("FireERowColChanged"); }
  virtual void FireELoginStart() { NotImplemented("FireELoginStart"); }
  virtual void FireELoginStop() { NotImplemented("FireELoginStop"); }
  virtual void FireEBinaryMode() { NotImplemented("FireEBinaryMode"); }
  virtual void FireENumLockOn() { NotImplemented("FireENumLockOn"); }
  virtual void FireENumLockOff() { NotImplemented("FireENumLockOff"); }
  virtual void FireECapsLockOn() { NotImplemented("FireECapsLockOn"); }
  virtual void FireECapsLockOff() { NotImplemented("FireECapsLockOff"); }
  virtual void FireEPrintStop() { NotImplemented("FireEPrintStop"); }
  virtual void FireECommand(const std::string &) { NotImplemented("FireECommand"); }
  virtual void FireEKeyMacro(BOOL) { NotImplemented("FireEKeyMacro"); }
  virtual void FireEPrintScreenMultiple(const std::string &) { NotImplemented("FireEPrintScreenMultiple"); }
  virtual void FireEMacroPlay(const std::string &) { NotImplemented("FireEMacroPlay"); }
  virtual void FireEMacroRecord(const std::string &) { NotImplemented("FireEMacroRecord"); }
  virtual void FireEMacroStop(const std::string &) { NotImplemented("FireEMacroStop"); }

  // A key string that starts with the local action `command` (483) fires ECommand with the
  // rest of the string as text; true when it did.
  bool HandleCommandKey(const char16_t *keys);

  // Merges lines "entry=value" into a code-page table of the type (0 input, 1 output, 8 Unicode),
  // creating the type's built-in table when `table` is null. 0, or the code of the last
  // out-of-range line (-1 input and Unicode, -2 output); valid lines are merged all the same.
  int MergeCodepageFromString(const std::string &text, int type, void *&table);

  // Utilities every control shares.
  std::u16string GetModuleFolder();
  void InstallFonts();
  void SetRCPos();
  // The control's position rectangle, as the container last gave it (empty when it gave none).
  RECT PositionRect() const { return m_rcPos; }
  // A container was set: the persistent properties start from their defaults.
  void OnSetClientSite();
  // Resets the persistent properties to their defaults; a control adds its own defaults.
  virtual void InitNew();
  // The device name of a page setup's device-names block; empty when it has none.
  std::u16string GetPrinterDeviceName(const struct TEPageSetup *setup);
  // The printer of that name first, then every printer whose name does not begin with it.
  std::u16string GetPrinterList(const std::u16string &name);
  struct KeyMap *KeyMapFromString(const std::string &text);
  struct KeyMap *MergeKeyMapFromString(struct KeyMap *map, const std::string &text);
  bool IsKeyAssignment(const char16_t *keys, const std::string &text);
  virtual HWND GetScreenWindow() { return hwnd(); }
  virtual RECT GetScreenRect();
  virtual void PaintScreenInto(HDC) {}
  void CopyScreenBitmap();
  void CopyScreenBitmapEx(int x, int y, int width, int height);
  // The screen's picture at (x, y), width x height pixels, as a device-independent bitmap in a
  // movable memory block (the clipboard's CF_DIB form); null when it cannot be made.
  HGLOBAL ScreenPictureBlock(int x, int y, int width, int height);

  // Trace settings (process-wide); the setters also pass the value to the main connection.
  LONG GetTraceRoute();
  void SetTraceRoute(LONG v);
  LONG GetTraceMask();
  void SetTraceMask(LONG v);
  std::string GetTraceFilename();
  void SetTraceFilename(const std::string &file);
  LONG GetShowTraceTime();
  void SetShowTraceTime(LONG v);
  std::string GetVersion();

  // Timers of the control window (started by OnCreate, the keep-alive setting, the quiet
  // wait and the dialog driver).
  static constexpr UINT_PTR kTimer530 = 530, kTimerKeepAlive = 1001, kTimerQuiet = 1002, kTimerDialog = 1003;
  int OnCreate();
  void OnTimer(UINT_PTR id);
  void StartDialogTimer(UINT ms);
  void StopDialogTimer();
  virtual void DialogTimer() {}
  virtual void OnTimer530() {}
  // Whether OnTimer530 has work: the 530 ms timer runs only for a control that says so, so an
  // idle window is not woken twice a second for a tick that does nothing.
  virtual bool WantsTimer530() const { return false; }
  virtual void OnKeepAliveTimer() {}
  void OnKeepAliveChanged();

  // Scripted waits: each answers 1 when its condition was met, 0 after the time-out. They
  // handle the thread's messages while they wait and never spin.
  bool WaitForCondition(DWORD timeoutMs);
  int Sleep(LONG ms);
  virtual bool GetIsConnected() const { return m_pMainConn != nullptr; }
  int WaitForConnect(LONG timeoutMs);
  int WaitForInputReady(LONG timeoutMs) { return WaitForConnect(timeoutMs); }
  int WaitForDisconnect(LONG timeoutMs);
  int WaitForString(LONG timeoutMs, LONG row, LONG col, const std::string &text, LONG endRow, LONG endCol);
  int WaitForScreen(LONG timeoutMs);
  int WaitForCursor(LONG timeoutMs, LONG row, LONG col, LONG endRow, LONG endCol, bool waitForInputReady);
  void WaitHostQuiet(LONG timeoutMs, LONG quietMs);
  void WaitForKeys(LONG timeoutMs, const std::string &keys, bool process);
  int WaitForAttrib(LONG row, LONG col, LONG data, LONG mask, LONG plane, LONG timeoutMs, bool waitForInputReady);
  virtual bool MatchString(LONG, LONG, const std::string &, LONG, LONG) {
    NotImplemented("MatchString");
    return false;
  }
  // Whether the condition of a wait code that compares the screen holds now (4 the text, 16 the
  // cursor in its rectangle, 112 the attribute); the base cannot tell and answers false.
  virtual bool WaitConditionHolds(int code) {
    (void)code;
    return false;
  }
  // A derived control's roads signal the condition of a running wait for `code`.
  void SignalWait(int code) {
    if (code && m_waitFor == code) m_waitMet = code;
  }
  // A derived control reports host output that completed, or that is still incomplete.
  void HostOutputComplete();
  void HostOutputPending();

  // Keyboard pre-translation for a container's message loop: in pass-through mode the keys a
  // container would take (Tab, F1-F12, the cursor block, Ctrl+letter) go to the control's own
  // window procedure. True when the message was consumed; false: the container goes on as usual.
  bool PreTranslateMessage(MSG *msg);
  // The base form: an empty file name turns pass-through mode on. 0.
  int LoadKeyboard(const std::string &file, const std::string &scheme);
  // A typed character above 255 in pass-through mode; dropped here.
  virtual void OnUnicodeKey(char16_t, int, int) {}
  // True in pass-through mode: the help request counts as handled.
  bool OnHelpInfo() const { return m_keyPassThrough != 0; }
  void OnSetFocus(HWND oldWindow);
  void OnKillFocus(HWND newWindow);

  // Screen rewriting: the engine's context of this control (null after the window went).
  AppRewriteContext *m_rewrite = nullptr;
  void SetMatchingFile(const std::u16string &path);
  const std::u16string &GetMatchingFile() const { return m_matchingFile; }
  void SetKeymapFile(const std::u16string &path);
  const std::u16string &GetKeymapFile() const { return m_keymapFile; }
  // After a non-empty host batch: 1 when a configuration exists, else 0.
  int RunScreenProcess(int count);
  // Called before each pass: a control whose screen the engine does not read directly brings
  // the context's view of it up to date.
  virtual void BeforeScreenProcess() {}
  // Frees the configuration and the context (window destruction).
  void FreeRewriteContext();
  // Whether the process has registered the terminal-rewrite procedure.
  static bool RewriteProcRegistered();

  std::unique_ptr<CTConnectionManagerClient> m_pConnMgr;
  std::unique_ptr<CTConnectionClient> m_pMainConn;
  int m_keyPassThrough = 0;
  int m_fieldDots = 0;
  int m_useUrl = 1;
  int m_drawUrl = 1;
  int m_notAnEmulator = 0;
  std::u16string m_matchingFile, m_keymapFile;
  int m_waitFor = 0, m_waitMet = 0;
  std::string m_waitText;
  int m_waitKey = 0, m_waitRow = 0, m_waitCol = 0, m_waitEndRow = 0, m_waitEndCol = 0;
  int m_waitData = 0, m_waitMask = 0, m_waitPlane = 0;
  DWORD m_quietStart = 0;
  int m_quietTime = 0;

 protected:
  ~CTeControlBase() override;
  // The base bodies and the defaults; a derived control handles its own members first.
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void onContainerSet() override { OnSetClientSite(); }

 private:
  static void RegisterRewriteProc();
  std::string m_traceFile;
  RECT m_rcPos{};
};
