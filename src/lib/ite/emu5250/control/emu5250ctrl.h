// The 5250 control: CFwsCtrl binds the IBM host control base to the terminal window (cell runs
// painted into the host screen, the caret, sizes), and CEmu5250Ctrl owns the TN5250 connection,
// the session record, the data stream, the keyboard handler and the colour table, and answers
// the shared automation interface.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ite/control/itecontrol.h"
#include "ite/emu5250/datastream.h"
#include "ite/emu5250/input.h"
#include "ite/emu5250/present.h"
#include "ite/emu5250/session.h"
#include "platform/ipc/ipc.h"
#include "platform/ui/process.h"

namespace emu5250 {

// Messages of the control window.
constexpr UINT WM_5250_COMM = WM_USER + 1;         // the reader thread saw host data
constexpr UINT WM_5250_DISCONNECT = WM_USER + 3;   // a write failed: disconnect on the message loop
constexpr UINT WM_5250_PROGRAM_END = WM_USER + 4;  // a PC command program ended

extern const CLSID CLSID_Emu5250;

class CFwsCtrl : public ite::CIteControl {
 public:
  CFwsCtrl();
  ~CFwsCtrl() override;

  // Writes one cell run into the window (stored, drawn at the next refresh).
  void WriteRun(const CellRun &run);
  // Colours of the pending runs applied and drawn, the caret shown at the cursor cell.
  void RefreshWindow(int row, int column);
  // Window size from the session: rows and columns of the screen.
  void ApplyWindowSize(int columns, int rows);
  void ClearWindowCells();
  // The current font made again at the size that fits the screen to the window.
  void FitFontToWindow();

  // ---- slots of the control base ----
  void RequestScreenSize(int rows, int columns) override { (void)rows, (void)columns; }
  int ApplyFont(const std::string &face, int kind, int flag, bool bold, bool italic) override;
  void SetCaretStyle(int style, int second) override;
  void GetCellSize(int *width, int *height) override;
  void RecordMouseClick(int button, int x, int y) override { (void)button, (void)x, (void)y; }

  bool m_windowReady = false;
  int m_caretCol = 0, m_caretRow = 0;

 protected:
  int OnCreateWindow();
  void OnDestroyWindow();

  struct PendingRun {
    int column, row, count;
    COLORREF text, back;
  };
  std::vector<PendingRun> m_pending;
};

class CEmu5250Ctrl : public CFwsCtrl, public CFwsHost {
 public:
  CEmu5250Ctrl();
  ~CEmu5250Ctrl() override;

  // ---- automation ----
  int Connect();
  int Disconnect() { return PerformDisconnect(); }
  int PerformDisconnect();
  void SetCommLink(const std::string &handle);
  int GetEmulation() const { return 24 - m_emulation; }
  void SetEmulation(int value);
  void SetConnectionType(int value);
  void SetNotAnEmulator(bool on);
  int Cls();
  void DisplayAttr(int attribute, int row, int column, const std::string &text);
  std::string GetSelection(int column, int row, int width, int height);
  int SetEmInCP(const std::string &file, const std::string &name);
  void Redraw();

  // ---- PC command screens ----
  // Programs that a PC command screen may start: exact names or paths, nothing else runs.
  void SetPcCommandAllowList(const std::vector<std::string> &programs) { m_pcoAllow = programs; }
  void SetPcCommandConfirm(bool on) { m_pcoConfirm = on; }
  bool PcCommandRunning() const { return m_program != nullptr; }
  int m_pcoRefused = 0, m_pcoStarted = 0;

  // ---- slots of the control base ----
  void SendKeyCode(int key) override;
  void SetLastErrorValue(int value) override { m_lastError = value; }
  bool TakesUnmappedKey(int key) const override;
  std::string GetScreenHash() override;
  void KeyboardLock(int value) override;
  void KeyboardUnlock() override;
  void OnKeyRejected() override;
  void OnMouseDownCell(UINT flags, int x, int y) override;
  void OnMouseUpCell(UINT flags, int x, int y) override;
  void OnMouseDblClkCell(UINT flags, int x, int y) override;
  void SendKeyString(int index) override { (void)index; }
  bool IsNonDisplayInput() override;
  bool GetIsConnected() const override { return m_pMainConn != nullptr; }
  bool MatchString(LONG row, LONG column, const std::string &text, LONG lastRow, LONG lastColumn) override;

  // ---- screen pictures, clipboard, replay and macro clicks ----
  void CaptureHostPart(ite::CScreenSnapshot &snap) override;
  void RestoreHostPart(const ite::CScreenSnapshot &snap) override;
  int GetCursorOffset() override { return m_session ? m_session->currentAddress : -1; }
  void SetCursorOffset(int offset) override;
  bool IsProtectedPosition(int offset) override;
  void TabToNextUnprotected(int fill) override;
  void RecordMouseClick(int button, int x, int y) override;
  int BeginReplay() override { return m_session ? 0 : -1; }
  void ReplayFile(const std::string &name) override;
  // The members CopySelection, CopySelectionWithOptions and Paste.
  void CopyRectangle(int column, int row, int width, int height, int options);

  // ---- CFwsHost: what the engine needs ----
  bool TraceOn(int category) override;
  int WriteRecord(const uint8_t *data, size_t length) override;
  void WriteError() override { FireEWriteError(); }
  void KeyboardLock(bool system) override { KeyboardLock(system ? 1 : 2); }
  void Alarm() override { OnKeyRejected(); }
  void MessageOn() override { ite::CIteControl::MessageOn(); }
  void MessageOff() override { ite::CIteControl::MessageOff(); }
  void InsertOn() override { ite::CIteControl::InsertOn(); }
  void InsertOff() override { ite::CIteControl::InsertOff(); }
  void ClearWindow() override { ClearWindowCells(); }
  void ScreenSizeChanged() override;
  void MoveCaret(int row, int column) override;
  void PaintRun(const CellRun &run) override { WriteRun(run); }
  void Refresh() override;
  bool NotAnEmulator() override { return m_notAnEmulator != 0; }
  int EmulationIndex() override { return m_emulation; }
  bool ShowAttributes() override { return m_showAttributes != 0; }
  bool FieldDots() override { return m_fieldDots != 0; }
  void EntryColours(int entry, uint32_t *foreground, uint32_t *background, int *highlight) override {
    m_color.Entry(entry, foreground, background, highlight);
  }

  CFwsSession *Session() { return m_session.get(); }
  CDataStream *Stream() { return m_ds.get(); }
  CInput *Input() { return m_input.get(); }
  CColor &Colours() { return m_color; }
  bool ReaderRunning() const { return m_reader.joinable(); }
  // What Connect handed to the connection, for the container's diagnostics and the tests.
  struct ConnectTrace {
    int tls = -1;
    std::string deviceType, deviceName, protocol;
  } m_lastConnect;

  int m_connectNotify = 0;
  int m_lastError = 0;
  int m_connectionType = 0;
  int m_emulation = 2;
  std::string m_commLink;
  bool m_recordEnd = false;
  int m_showAttributes = 0;
  int m_fontSmoothing = 0;

 protected:
  HRESULT invokeHostMember(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                           plat::ctl::Variant &result) override;
  LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnComm();
  void ConnectionUp();
  // The session's screen empty at the emulation's size, the keyboard locked until a host writes.
  void FreshScreen();
  void StartReader();
  void StopReader();
  void InterpretLocal(const std::vector<uint8_t> &data);
  void CheckPcCommand();
  void ProgramEnded(long pid, int status);
  bool Attached();

  CColor m_color;
  std::unique_ptr<CFwsSession> m_session;
  std::unique_ptr<CDataStream> m_ds;
  std::unique_ptr<CInput> m_input;
  std::thread m_reader;
  plat::ipc::Event m_readerStop = plat::ipc::Event::create(true, false);
  std::vector<uint16_t> m_charTable, m_reverseTable;
  std::vector<uint8_t> m_readChunk;
  std::vector<std::string> m_pcoAllow;
  bool m_pcoConfirm = false;
  std::unique_ptr<plat::ProcessWatch> m_program;
  bool m_programWaits = false;
  // The window cursor when the last button went down.
  int m_pressCaretCol = 0, m_pressCaretRow = 0;
};

}  // namespace emu5250
