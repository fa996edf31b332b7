// Selection, copy and paste, the mouse functions and the URL formatter of the control.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/ctl/dispatch.h"
#include "platform/ctl/variant.h"
#include "platform/types.h"
#include "te/tecontrol/control/teurlfmt.h"

class CTecontrolCtrl;
struct TESession;

class TeSelection {
 public:
  explicit TeSelection(CTecontrolCtrl &c);
  ~TeSelection();
  TeSelection(const TeSelection &) = delete;
  TeSelection &operator=(const TeSelection &) = delete;

  // Dispatch members of this area; DISP_E_MEMBERNOTFOUND for any other member.
  HRESULT invoke(const plat::ctl::DispMember &m, WORD flags, std::span<plat::ctl::Variant> args,
                 plat::ctl::Variant &result);

  // Called by the window for WM_*BUTTON*, WM_MOUSEMOVE and WM_SETCURSOR. Sets handled when the
  // message needs nothing more; unhandled messages go on to the standard window handling.
  LRESULT onMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool &handled);

  // ---- copy and paste ----
  // Regions are (1-based column x, 1-based row y, width w, height h); w or h 0 means the
  // mouse selection, w = h = -1 the whole screen.
  // The region's text (8-bit characters widened, rows joined by the copy line ending).
  // nType is not used.
  std::u16string GetSelection(int x, int y, int w, int h, int nType);
  // CopySelectionWithOptions with option 1 (Unicode text to the clipboard). 0.
  int CopySelection(int x, int y, int w, int h);
  // Options: 0x01 text to the clipboard, 0x10 trim trailing blanks of multi-row copies, 0x20
  // 8-bit text (OEM) instead of Unicode, 0x40 a picture of the region. Clears the selection.
  void CopySelectionWithOptions(int x, int y, int w, int h, int options);
  // Sends the clipboard's Unicode text to the host; line ends become the paste line ending.
  // nType is not used. 0.
  int Paste(int nType);
  // The display's primary selection typed to the host as a paste is; 1 when there was one.
  int PastePrimary();
  // The mouse selection as the display's primary selection, as it is made.
  void OfferPrimary();
  // TRUE when the clipboard opens and holds OEM text (text is available).
  BOOL IsClipboardEmpty();
  void SelectRegion(int x, int y, int w, int h);
  // The 0-based cell of the anchor point of the last mouse selection start.
  LONG SelectedRow() const;
  LONG SelectedColumn() const;
  void ClearSelection();
  // The items of the control's context menu: 7022 "Copy" (the selection) and 7023 "Paste".
  // True when the id is one of them.
  bool OnMenuCommand(UINT id);

  // The line endings: stored bytes (at most 9); set from escaped text ("^M", "\r\n", ...).
  std::string CopyLineEnding() const { return m_copyLineEnding; }
  std::string PasteLineEnding() const { return m_pasteLineEnding; }
  void SetCopyLineEnding(const std::u16string &escaped) { m_copyLineEnding = ParseLineEnding(escaped); }
  void SetPasteLineEnding(const std::u16string &escaped) { m_pasteLineEnding = ParseLineEnding(escaped); }

  // The region-text builder: the text of the cells (0-based start column and row, width and
  // height; cells off the screen are skipped). With 0x20 each unit is one character byte, else
  // UTF-16 (pairs above 0xFFFF); 0x10 trims trailing blanks of rows of multi-row regions;
  // every row of a multi-row region ends with the copy line ending. No terminating NUL.
  std::u16string RegionText(long long x0, long long y0, long long w, long long h, int options) const;

  // ---- mouse functions ----
  // Binds a mouse event (0-2 left, middle, right press; 3-5 their double clicks) to a function
  // (0 report, 1 select, 2 send the text as a template). False (nothing changes) for an event
  // above 5, a function above 2 or a null text.
  bool MouseFunction(LONG button, LONG function, const char16_t *text);
  int MouseFunctionOf(int event) const { return event >= 0 && event < 6 ? m_function[event] : -1; }
  // Expands a mouse template (escapes already decoded) at the client point into host bytes.
  std::string ExpandTemplate(std::string_view text, int x, int y);
  bool Selecting() const { return m_selecting; }
  POINT LastPoint() const { return POINT{m_lastX, m_lastY}; }
  POINT AnchorPoint() const { return POINT{m_anchorX, m_anchorY}; }

  // ---- URL formatter ----
  // The formatter over the session: made with the window, dropped with it.
  void CreateFormatter();
  void DestroyFormatter();
  // The formatter over the present session (made again when the session changed); null
  // without a session.
  Tecontrol_URLFormatter *Formatter();
  // Marks the addresses on the screen and redraws the cells that changed.
  void ScanUrls();
  // After a host batch the scan waits until the batch's paint (a key's echo) went to the
  // display; what reads the marks (a click, the mouse cursor's shape) runs a scan that still
  // waits before it looks.
  void ScanUrlsLater() { m_scanPending = true; }
  void ScanPendingUrls() {
    if (m_scanPending) ScanUrls();
  }

 private:
  static std::string ParseLineEnding(const std::u16string &escaped);
  int CellWidth() const;
  int CellHeight() const;
  void PlaceBitmap(TESession *s, long long w, long long h, POINT origin);
  std::string ClipboardOemText();

  // Mouse message handlers (temouse.cpp).
  void ButtonDown(int event, WPARAM keys, int x, int y);
  void ButtonUp(int button, WPARAM keys, int x, int y);
  void SelectionEnd(int x, int y);
  void PasteText(const std::u16string &text);
  void FireReport(DISPID id, int button, WPARAM keys, int x, int y);
  void FireStock(UINT msg, WPARAM keys, int x, int y);
  LRESULT OnSetCursor(bool &handled);
  void SendTemplate(int event, int x, int y);

  CTecontrolCtrl &c_;
  std::string m_copyLineEnding = "\r\n";
  std::string m_pasteLineEnding = "\r";
  int m_function[6] = {1, 1, 1, 0, 0, 0};
  std::u16string m_text[6];
  // Mouse points (client pixels, 16 bits each).
  SHORT m_lastX = 0, m_lastY = 0, m_anchorX = 0, m_anchorY = 0;
  // Set by a selection start, cleared by a selection end.
  bool m_selecting = false;
  std::unique_ptr<Tecontrol_URLFormatter> m_formatter;
  bool m_scanPending = false;
};
