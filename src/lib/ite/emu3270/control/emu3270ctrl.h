// The 3270 terminal control "Norvane.EMU3270.1": one telnet connection of the communications
// server in 3270 record mode (or one taken over from another component), its reader thread,
// the host-data road into the 3270 engine with TN3270E records dispatched by their header,
// sending of the engine's inbound records, the status-line texts and the members the 3270
// screen adds to the IBM host control base.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ite/control/itecontrol.h"
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/tn3270e.h"
#include "platform/ipc/ipc.h"

namespace emu3270::indfile {
class FormService;
class IndFileTransfer;
}  // namespace emu3270::indfile

extern const GUID LIBID_EMU3270Lib;
extern const IID DIID__DEmu3270;
extern const IID DIID__DEmu3270Events;
extern const CLSID CLSID_Emu3270;
constexpr const char *kEmu3270ProgId = "Norvane.EMU3270.1";

namespace emu3270 {

constexpr UINT WM_EMU3270_HOSTDATA = WM_USER + 1;
// Security modes of ConnectionType.
constexpr int kSecurityNone = 0, kSecurityStartTls = 4, kSecurityTls = 8;

class CEmu3270Ctrl : public ite::CIteControl {
 public:
  CEmu3270Ctrl();

  // ---- events of this control beyond those of the IBM control base ----
  void FireECapture(BOOL on, LONG type, const std::string &file) override;
  void FireEPrint(BOOL on) override;
  void FireECommand(const std::string &text) override { fireText(26, text); }
  void FireEKeyMacro(BOOL on) override;
  void FireEMacroPlay(const std::string &file) override { fireText(29, file); }
  void FireEMacroRecord(const std::string &file) override { fireText(30, file); }
  void FireEMacroStop(const std::string &file) override { fireText(31, file); }
  void FireEPrintScreenMultiple(const std::string &text) override { fireText(32, text); }

  // ---- the session ----
  int Connect();
  int PerformDisconnect();
  void SetCommLink(const std::string &handle);
  void OnHostData();
  // Writes the engine's outbound buffer (with a TN3270E header in front of each record) when
  // sending is enabled; the engine calls it through its hooks.
  bool SendToHost(const uint8_t *data, size_t len, bool endOfRecord);
  void SendToConnection(const uint8_t *data, int len, int eor);
  bool GetIsConnected() const override { return m_pMainConn != nullptr; }
  bool ReaderRunning() const { return m_reader.joinable(); }
  Host3270 &Engine() { return *m_engine; }
  const std::string &HostResourceName() const { return m_lu; }
  int SecurityMode() const { return m_securityMode; }
  void HoldHostData(bool on) { m_hold = on; }
  std::string GetTerminalTypeText() const;
  // The text of a screen rectangle (1-based row and column; w and h in cells), rows joined by
  // CR LF; the whole screen for w = h = -1.
  std::string GetRegionText(int x, int y, int w, int h);

  // ---- HLLAPI responder (hllapi_responder.cpp) ----
  int WinHLLAPI_Register(HWND window, const std::string &shortName, const std::string &longName);
  void WinHLLAPI_UnRegister(HWND window);
  LRESULT OnHLLAPIRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnHLLAPIMessage(WPARAM wParam, LPARAM lParam);
  char HllapiLetter() const { return m_hllapiLetter; }
  // The number of "WM_HLLAPI" in this process (0 until a session registered).
  static UINT HllapiMessage();
  int HllapiStatusWord();

  // ---- IND$FILE transfers (indfile_control.cpp) ----
  struct IndFileState;
  // The property sheet; transfers start from its first page while it stays open.
  bool DoFileTransfer();
  // The dialog service of the sheet, the progress dialog and the message boxes (null: windows
  // when the display is on, else the headless service).
  void SetFormService(indfile::FormService *service);
  indfile::IndFileTransfer &Transfer();
  void OnTransferRecord();
  void OnTransferTimeout();

  // ---- display and input members ----
  // Runs raw command bytes and a text (made EBCDIC) through the engine as if the host had sent them.
  void InjectHostStream(const std::vector<uint8_t> &raw, const std::string &text);
  int Cls();
  void DisplayAttr(int type, int row, int column, const std::string &text);
  // The Start Field (types 0 to 3) or Start Field Extended orders of a DisplayAttr type.
  static std::vector<uint8_t> DisplayAttrOrders(int type);
  // The key codes of a mouse-button key string: "%%", "%p" (the clipboard text), "%o" (copy the
  // selection) and "%<key name>" expanded.
  std::vector<int> ExpandSendString(const std::string &text);
  void OnIndicatorChange(int indicator, bool on);
  const LOGFONTA &GetFontSettings() const { return m_font; }
  bool ReplayActive() const { return m_replay; }
  bool HasFocus() const { return m_focused; }
  void SetScreenSize(int rows, int columns) override;
  void SaveUndoState() override;
  void CaptureHostPart(ite::CScreenSnapshot &snap) override;
  void RestoreHostPart(const ite::CScreenSnapshot &snap) override;
  int GetCursorOffset() override { return m_engine->cursorAddress; }
  void SetCursorOffset(int offset) override;
  bool IsProtectedPosition(int offset) override;
  void TabToNextUnprotected(int fill) override;
  int BeginReplay() override;
  void ReplayFile(const std::string &name) override;
  void EndReplay() override;

  // ---- operations of the IBM control base ----
  void SendKeyCode(int key) override;
  void SetLastErrorValue(int value) override { m_lastError = value; }
  void RequestScreenSize(int rows, int columns) override;
  int ApplyFont(const std::string &face, int kind, int flag, bool bold, bool italic) override;
  void SetCaretStyle(int style, int second) override;
  bool IsKeyboardLocked() override { return m_engine->keyboardLocked || HistoryLocked(); }
  void SystemOn() override;
  void SystemOff() override;
  void TerminalOn() override;
  void TerminalOff() override;
  void KeyboardUnlock() override;
  bool PresentationByte(int address, uint8_t *byte, uint8_t *mark) override;
  bool IsNonDisplayInput() override;
  void OnMouseDownCell(UINT flags, int x, int y) override;
  void OnMouseUpCell(UINT flags, int x, int y) override;
  void OnMouseDblClkCell(UINT flags, int x, int y) override;
  void SendKeyString(int index) override;
  void RecordMouseClick(int button, int x, int y) override;
  void GetCellSize(int *width, int *height) override;
  std::string GetScreenHash() override { return ScreenHash(m_engine.get()); }
  void OnTimer530() override;
  void OnKeepAliveTimer() override;
  void PaintScreenInto(HDC dc) override;

 protected:
  ~CEmu3270Ctrl() override;
  HRESULT invokeHostMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                           plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  class Hooks;
  void fireText(DISPID id, const std::string &text);
  int OnCreate3270();
  void OnDestroy3270();
  void OnSetFocus3270();
  void OnKillFocus3270();
  void OnSize3270();
  void OnSysColorChange3270();
  // The cursor to a cell (0-based, rows from the top) as a button press puts it there, the
  // caret's place before it remembered.
  void PressAtCell(int column, int top);
  void InitSession();
  void StartEngineSession();
  void StartReader();
  void StopReader();
  void RedrawStatusLine();
  void SetStatusMessage(const char *text);
  void UpdatePadlock();
  void DeliverRecord();
  void WriteResponse(const Tn3270eOutcome &o);
  std::string MaskedDump(const uint8_t *data, size_t len) const;
  int FindPaletteColour(COLORREF c) const;

  void HllapiOperation(int op, uint8_t *slot, LRESULT *result);
  void HllapiWindowStatus(uint8_t *slot);
  IndFileState &IndFile();
  std::shared_ptr<IndFileState> m_indfile;
  void HllapiReleaseSlot();
  char m_hllapiLetter = 0;
  // The session's slot view, mapped at the first operation and kept while registered: a
  // request then costs no mapping and no page faults.
  uint8_t *m_hllapiSlot = nullptr;
  int m_hllapiSlotIndex = -1;
  bool m_hllapiReserved = false;
  uint32_t m_hllapiStatusTick = 0, m_hllapiScreenStamp = 0;
  uint64_t m_hllapiScreenSum = 0;

  std::unique_ptr<Host3270> m_engine;
  std::unique_ptr<Hooks> m_hooks;
  std::thread m_reader;
  plat::ipc::Event m_readerStop = plat::ipc::Event::create(true, false);
  bool m_disconnecting = false;
  bool m_connectPending = true;
  bool m_sendEnabled = true;
  bool m_replay = false;
  bool m_focused = false;
  bool m_hold = false;
  bool m_headerDue = true;
  bool m_lastReadEndedRecord = false;
  int m_lastError = 0;
  int m_securityMode = kSecurityNone;
  std::string m_commLink;
  std::string m_node;
  int m_port = 23;
  int m_model = 1;
  int m_extended = 0, m_showAttributes = 0, m_autoScale = 1, m_wrapLines = 1, m_hllapi = 0, m_fontSmoothing = 0;
  int m_userRows = 0, m_userCols = 0;
  std::string m_lu;
  std::vector<uint8_t> m_record;
  bool m_discarding = false;
  std::vector<uint8_t> m_readBuffer = std::vector<uint8_t>(2048);
  LOGFONTA m_font{};
  int m_downCol = -1, m_downRow = -1, m_caretColBefore = 0, m_caretRowBefore = 0;
};

}  // namespace emu3270
