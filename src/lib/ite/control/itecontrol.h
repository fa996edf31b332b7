// The common control class of the IBM host controls, on the terminal control base: it owns the
// host screen window record and the key mapper, takes keys from the window and from automation
// through translation, the keyboard map, local actions and the locked-keyboard queue to the host
// control's SendKeyCode, answers the screen search and the waits, and runs the caret watcher.
// The host-specific classes fill in the pure virtual operations.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "ite/capture.h"
#include "ite/print.h"
#include "ite/control/history.h"
#include "ite/control/keyboard.h"
#include "ite/control/sylk.h"
#include "ite/control/search.h"
#include "ite/hostscreen.h"
#include "te/tecontrol/control/tecontrolbase.h"

namespace ite {

// WM_USER+2: the caret watcher saw the caret move.
constexpr UINT WM_ITE_CARET_MOVED = WM_USER + 2;
constexpr int PENDING_KEYS_MAX = 33;
constexpr int KEYMACRO_TEXT_MAX = 2000;
// The right-button pop-up menu (menu 10001) and its two commands.
constexpr int IDR_EDIT_POPUP = 10001;
constexpr int ID_EDIT_COPY_CMD = 7022;
constexpr int ID_EDIT_PASTE_CMD = 7023;

class CIteControl : public CTeControlBase {
 public:
  CIteControl();
  ~CIteControl() override;

  HostScreen *Screen() { return m_screen.get(); }
  CKeyboard *Keyboard() { return m_keyboard.get(); }

  // ---- events the 3270 and 5250 controls share (the dispatch ids of their event interface) ----
  void FireEConnect() override { fireEvent(1); }
  void FireEDisconnect() override { fireEvent(2); }
  void FireEExit() override { fireEvent(4); }
  void FireENextSession() override { fireEvent(5); }
  void FireEKeyboardLock() override { fireEvent(7); }
  void FireEKeyboardUnlock() override { fireEvent(8); }
  void FireEMessageOn() override { fireEvent(9); }
  void FireEMessageOff() override { fireEvent(10); }
  void FireEInsertOn() override { fireEvent(11); }
  void FireEInsertOff() override { fireEvent(12); }
  void FireESystemOn() override { fireEvent(13); }
  void FireESystemOff() override { fireEvent(14); }
  void FireETerminalOn() override { fireEvent(15); }
  void FireETerminalOff() override { fireEvent(16); }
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

  // ---- window life (called by the host control's own handlers) ----
  int OnCreate();
  void OnDestroy();
  void OnSetFocus(HWND old);
  void OnKillFocus(HWND next);

  // ---- key input ----
  void OnKeyDown(UINT vk, UINT repeat, UINT flags);
  void OnKeyUp(UINT vk, UINT repeat, UINT flags);
  void InternalOnChar(UINT ch, UINT repeat, UINT flags);
  void OnSysKeyDown(UINT vk, UINT repeat, UINT flags);
  void OnSysChar(UINT ch, UINT repeat, UINT flags);
  void QueueKey(int key);
  void SendMappedKeys();
  void ProcessKeyQueue();
  size_t PendingKeyCount() const { return m_pendingKeys.size(); }

  // ---- virtual operations the host controls fill in or replace ----
  virtual int DoLocalKey(int key);
  virtual void SendKeyCode(int key) = 0;
  // A key that exists only to be mapped (keypad Enter, Page Down, End ...) and that the host
  // control takes as one of its own when no keyboard map gives it another meaning.
  virtual bool TakesUnmappedKey(int /*key*/) const { return false; }
  virtual void ClickAtCell(int button, int column, int row);
  virtual int TranslateKeyDown(UINT vk, UINT flags);
  virtual int TranslateChar(UINT ch, UINT scanCode);
  virtual int TranslateAltKey(UINT ch, UINT flags);
  virtual void ExtendSelectionByKey(int key);
  virtual bool IsPasting() { return m_pasting; }
  virtual void RequestScreenSize(int rows, int columns) = 0;
  virtual int ApplyFont(const std::string &face, int kind, int flag, bool bold, bool italic) = 0;
  virtual void SetCaretStyle(int style, int second) = 0;
  virtual bool IsKeyboardLocked() { return m_keyboardLocked != 0 || m_historyLocked; }
  virtual void KeyboardLock(int value);
  virtual void KeyboardUnlock();
  virtual void MessageOn() { FireEMessageOn(); }
  virtual void MessageOff() { FireEMessageOff(); }
  virtual void InsertOn() { FireEInsertOn(); }
  virtual void InsertOff() { FireEInsertOff(); }
  virtual void SystemOn() { FireESystemOn(); }
  virtual void SystemOff() { FireESystemOff(); }
  virtual void TerminalOn() { FireETerminalOn(); }
  virtual void TerminalOff() { FireETerminalOff(); }
  virtual void OnKeyRejected() {}
  // The host control's LastError property, which the print members set: 0 printed, 1000 the
  // print failed (nothing or not all of it was written, or the spooler refused it).
  virtual void SetLastErrorValue(int value) { (void)value; }
  virtual int OnCaretMoved() {
    FireERowColChanged();
    return 0;
  }
  virtual void ApplyNumLock();
  virtual void ReportCapsLock();
  // The attribute test of wait kind 112: 1 held, 0 another kind pending or the test failed,
  // -1 no window record, -2 the position is off the screen.
  virtual int CheckAttributeWait();
  // The presentation-space byte at a buffer address for attribute source 3, and its field mark;
  // a control without a presentation space answers false.
  virtual bool PresentationByte(int address, uint8_t *byte, uint8_t *mark) {
    (void)address, (void)byte, (void)mark;
    return false;
  }
  virtual void OnMouseDownCell(UINT flags, int x, int y) = 0;
  virtual void OnMouseUpCell(UINT flags, int x, int y) = 0;
  virtual void OnMouseDblClkCell(UINT flags, int x, int y) = 0;
  virtual void SendKeyString(int index) = 0;
  virtual void RecordMouseClick(int button, int x, int y) = 0;
  virtual void GetCellSize(int *width, int *height) = 0;
  virtual std::string GetScreenHash() = 0;
  // Raise 0x800A017F and 0x800A017C to the automation caller.
  [[noreturn]] void ThrowSetNotSupported();
  [[noreturn]] void ThrowInvalidPropertyValue();

  // ---- URL marks ----
  // The URL formatter over the host screen; it exists while the window does.
  Te32_URLFormatter *UrlFormatter() { return m_urlFormatter.get(); }
  // A click that came up where it went down, at a window point: with UseUrl on, a URL under it
  // opens (http and https only, through the desktop opener without a shell) and a function-key
  // label answers its virtual key, which the host control then processes as a key press; 0
  // otherwise. The host controls call it from their OnMouseUpCell.
  int ExecuteUrlClick(int x, int y);
  // The URL action of a button release (UseUrl on and the release at the press point): the key
  // a function-key label answers, 0 otherwise (an address under the point has been opened).
  int UrlKeyOnRelease(int x, int y);
  // Selects the blank-delimited word under a window point, within the first maxColumns columns
  // of the row; false (nothing selected) on a blank or outside the screen.
  bool SelectWordAt(int x, int y, int maxColumns);
  // After host data: with UseUrl or DrawUrl on, the URL marks follow the new screen (and the
  // window is repainted when they changed and DrawUrl is on).
  void RescanUrls();
  // The pointer over the window: the hand over a URL cell, else the arrow; false when UseUrl is
  // off (the default handling then applies).
  bool UpdatePointerShape();

  // Before a match pass the rewrite engine's view of the screen (characters, size, cursor)
  // becomes what the host screen shows.
  void BeforeScreenProcess() override;

  // ---- screen search ----
  bool MatchString(LONG row, LONG column, const std::string &text, LONG lastRow, LONG lastColumn) override;
  bool WaitConditionHolds(int code) override;

  // ---- automation members ----
  int GetCursorType();
  void SetCursorType(int value);
  void SetNumColumns(int value);
  void SetNumLines(int value);
  void SetNumLockOn(int value);
  int AddFont(const std::string &face, int kind);
  void SetCursorPos(int column, int row);
  void MouseFunction(int button, int function, const std::string &keys);
  int LoadKeyboard(const std::string &file, const std::string &scheme);
  int SendKey(const std::string &text);
  int Xmit(const std::string &text);
  int SendString(int row, int column, const std::string &text);
  void NextField() { QueueKey(key::Tab); }
  void PrevField() { QueueKey(key::BackTab); }
  // Starts a key-macro script (created 0600); answers its path.
  std::string KeyMacroRec(const std::string &path);
  void KeyMacroEnd();
  // Whether the cursor stands in a field whose typed text must stay secret; the host controls
  // answer it, and then nothing typed reaches a script or a trace.
  virtual bool IsNonDisplayInput() { return false; }

  // ---- host data capture (capture_members.cpp) ----
  // The host controls hand every block of host data to it; recordEnd after a complete record.
  void CaptureHostData(const uint8_t *data, size_t len, bool recordEnd) { m_capture.HostData(data, len, recordEnd); }
  HostCapture &Capture() { return m_capture; }
  HostPrinter &Printer() { return m_printer; }
  // The print job of capture to the printer (capture_printer.cpp).
  std::unique_ptr<CapturePrinter> MakeCapturePrinter();
  // PrintSetup(hWnd): the kept page setup and the Print Setup dialog (capture_printer.cpp).
  std::string PrintSetupMember();

  // ---- screen history, undo and capture replay ----
  void SaveScreenToHistory();
  virtual void SaveUndoState();
  virtual void Undo();
  void HistoryBack();
  void HistoryForward();
  int HistoryHome();
  int GetHistoryCount();
  int SetHistoryCount(int n);
  void ReplayCapture(const std::string &argument);
  size_t HistorySize() const { return m_history.size(); }
  int HistoryPosition() const { return m_historyPos; }
  bool HistoryLocked() const { return m_historyLocked; }
  CScreenSnapshot &UndoSnapshot() { return m_undo; }
  // Host-specific parts of a snapshot: the presentation space (or display buffer) and the host
  // cursor; the base's forms hold none.
  virtual void CaptureHostPart(CScreenSnapshot &snap) { (void)snap; }
  virtual void RestoreHostPart(const CScreenSnapshot &snap) { (void)snap; }
  virtual void SetScreenSize(int rows, int columns) { (void)rows, (void)columns; }
  virtual int GetCursorOffset() { return -1; }
  virtual void SetCursorOffset(int offset) { (void)offset; }
  virtual int BeginReplay() { return 0; }
  virtual void ReplayFile(const std::string &name) { (void)name; }
  virtual void EndReplay() { SaveUndoState(); }
  // The status message of the window record, and the status line redrawn.
  void SetStatusText(const char *text);
  // One pause between replay files: -1 restart, 1 next file, 0 the delay ran out.
  int ReplayPause(int delay);

  // ---- clipboard copy and paste ----
  // Columns 0-based, rows display rows (top >= bottom). Flags: 2 SYLK of the unprotected
  // fields, 4 SYLK of the non-blank words, 8 keep underscores. 0 when copied.
  int CopyScreenRegion(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags);
  int CopySelectionWithFlags(int flags);
  void PasteByType(int type);
  // The texts CopyScreenRegion puts on the clipboard (tests and the copy itself).
  std::string RegionText(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags);
  std::string RegionSylk(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags);
  virtual bool IsProtectedPosition(int offset) { (void)offset; return false; }
  // Enters one character as typed (the synthetic character entry of the key road).
  void TypeCharacter(int ch);
  // Moves to the next unprotected field, entering the fill character over protected cells.
  virtual void TabToNextUnprotected(int fill) { (void)fill; }
  bool PasteInProgress() const { return !m_pasteText.empty(); }

  // ---- macros ----
  std::string MacroRecord(const std::string &directory, const std::string &name);
  int MacroPlay(const std::string &name);
  int MacroStop();
  std::string MacroList(const std::string &directory);
  // A host record ended: while recording the next action is preceded by the screen's hash;
  // while playing the player compares the hash.
  void MacroHostRecordEnded();
  // The player's look at the screen hash, put off while its keys wait for an unlocked keyboard;
  // MacroKeysDrained takes it up once they are sent.
  void MacroCompareHash();
  void MacroKeysDrained();
  // A click on a cell while recording: the pending hash, then the "c" line.
  void MacroRecordClick(int column, int row);

  // ---- the caret watcher ----
  // The caret pair the watcher polls; the host control publishes it on every cursor move.
  void PublishCaret(int row, int column) {
    m_caretRow.store(row, std::memory_order_relaxed);
    m_caretCol.store(column, std::memory_order_relaxed);
  }
  bool WatcherRunning() const { return m_watcher.joinable(); }

  int m_useAlt = 0, m_numLockOn = 0, m_backspaceIsDelete = 0;
  int m_bSawKeyDown = 0;
  int m_savedNumLock = 0;
  int m_lastClickX = 0, m_lastClickY = 0;
  // Where the last button went down (window pixels), for the URL action of its release.
  int m_pressX = -1, m_pressY = -1;
  int m_mouseFunction[6] = {1, 1, 1, 1, 1, 1};
  std::string m_mouseKeys[6];
  std::string m_lastFont;
  int m_keyboardLocked = 0;
  // The COLORREF values that the 16 host colour codes map to (attribute wait source 2).
  COLORREF m_hostColours[16] = {};
  int m_crossHairs = 0, m_crossHairsLineStyle = 0;

 protected:
  HRESULT invokeMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                       plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  // A host control's own members, tried first; inside it ThrowSetNotSupported and
  // ThrowInvalidPropertyValue reach the automation caller as their error codes.
  virtual HRESULT invokeHostMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                                   plat::ctl::Variant &result) {
    (void)m, (void)flags, (void)args, (void)result;
    return DISP_E_MEMBERNOTFOUND;
  }
  // The Capture method and the capture properties; DISP_E_MEMBERNOTFOUND for other members.
  HRESULT invokeCaptureMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                              plat::ctl::Variant &result);
  bool KeyDownState(int vk);
  bool KeyToggled(int vk);
  void OnLButtonDown(UINT flags, int x, int y);
  void OnLButtonUp(UINT flags, int x, int y);
  void OnRButtonDown(UINT flags, int x, int y);
  void OnRButtonUp(UINT flags, int x, int y);
  void OnMButtonDown(UINT flags, int x, int y);
  void OnMButtonUp(UINT flags, int x, int y);
  void OnLButtonDblClk(UINT flags, int x, int y) { OnButtonDblClk(0, flags, x, y); }
  void OnMButtonDblClk(UINT flags, int x, int y) { OnButtonDblClk(1, flags, x, y); }
  void OnRButtonDblClk(UINT flags, int x, int y) { OnButtonDblClk(2, flags, x, y); }
  // A double click of button 0 (left), 1 (middle) or 2 (right): its double-click function is
  // m_mouseFunction[3 + button] (1 the cell action, 2 the key string 3 + button).
  void OnButtonDblClk(int button, UINT flags, int x, int y);
  // The pop-up menu of the right button ("Copy" 7022, "Paste" 7023) through the toolkit's
  // TrackPopupMenu, at a window point; 0 when nothing was chosen.
  virtual int TrackPopupMenu(int x, int y);
  virtual void CopySelection() {}
  virtual void Paste() {}

 private:
  void StartWatcher();
  void StopWatcher();
  void WatcherLoop(HWND window);
  void AddToKeyMacro(int key);

  HostCapture m_capture;
  HostPrinter m_printer;
  bool m_printerHooked = false;
  std::unique_ptr<HostScreen> m_screen;
  std::unique_ptr<AppHostScreen> m_rewriteScreen;
  std::unique_ptr<CKeyboard> m_keyboard;
  std::unique_ptr<Te32_URLFormatter> m_urlFormatter;
  std::deque<int> m_pendingKeys;
  // Caret watcher: stopped through its stop flag and joined, never killed.
  std::thread m_watcher;
  std::mutex m_watchLock;
  std::condition_variable m_watchWake;
  bool m_watchStop = false;
  std::atomic<int> m_caretRow{0}, m_caretCol{0};
  // Screen history, undo, paste.
  std::deque<std::unique_ptr<CScreenSnapshot>> m_history;
  int m_historyPos = -1;
  int mScreenHistoryMaxCount = 20;
  bool m_historyLocked = false;
  int m_savedLock = 0;
  bool m_macroHashDue = false;
  CScreenSnapshot m_undo;
  std::string m_pasteText;
  size_t m_pastePos = 0;
  int m_pasteKind = 0;
  std::unique_ptr<SylkPasteTable> m_pasteTable;
  bool m_pasting = false;
  HRESULT invokeScreenMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                             plat::ctl::Variant &result);
  // Key-macro script.
  FILE *m_keyMacro = nullptr;
  std::string m_keyMacroText;
  bool m_keyMacroPending = false;
};

// ---- entry points of the plain-function modules into the owning control ----
void ctlSetIndicator(HostScreen *record, int indicator, int on);
int ctlIsKeyboardLocked(HostScreen *record);
void ctlSendAttention(HostScreen *record);
// Entry points of the macro module, on the control base's context record.
void ctlQueueKey(AppContext *record, int key);
void ctlClickAtCell(AppContext *record, int button, int column, int row);
bool ctlMatchString(AppContext *record, int row, int column, const char *text);
void ctlMacroPlayStarted(AppContext *record, const char *text);
void ctlMacroRecordStarted(AppContext *record, int ignored, const char *text);
void ctlPlaybackStopped(AppContext *record, const char *text);
void ctlRecordingStopped(AppContext *record, const char *text);

}  // namespace ite
