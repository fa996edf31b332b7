// The 3270 control's members that draw and read the screen without the host, size it, set its
// fonts, take the mouse actions and key strings, tab over protected cells, keep the undo picture
// and replay captured host data.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "ite/control/macro.h"
#include "ite/emu3270/control/emu3270ctrl.h"
#include "ite/emu3270/keyboard.h"
#include "platform/ui/sysui.h"
#include "util/escape.h"
#include "util/keynames.h"
#include "util/trace.h"

namespace emu3270 {

namespace {
// Field attribute and colour of a DisplayAttr type.
uint8_t typeAttribute(int type) {
  switch (type) {
    case 0: return 0x28;
    case 1: return 0x20;
    case 2: return 0x08;
    default: return 0x00;
  }
}
uint8_t typeColour(int type) {
  static const uint8_t colours[] = {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8, 0xFF};
  return type >= 5 && type <= 12 ? colours[type - 5] : 0x00;
}
}  // namespace

void CEmu3270Ctrl::InjectHostStream(const std::vector<uint8_t> &raw, const std::string &text) {
  std::vector<uint8_t> data = raw;
  for (unsigned char ch : text) data.push_back(DispToEbcdic(DisplayToCode(ch)));
  Host3270 &h = *m_engine;
  BeginScreenUpdate(h);
  DataFromNetwork(h, data.data(), data.size(), true);
  EndScreenUpdate(h);
  RefreshIfNeeded(h);
}

int CEmu3270Ctrl::Cls() {
  Host3270 &h = *m_engine;
  EraseAllBuffers(h);
  RefreshIfNeeded(h);
  if (m_notAnEmulator || !m_pMainConn) {
    h.started = false;
    StartSession(h);
    InjectHostStream({0x0D, 0xC2}, "");
  }
  return 0;
}

void CEmu3270Ctrl::DisplayAttr(int type, int row, int column, const std::string &text) {
  Host3270 &h = *m_engine;
  // The position is clamped into the screen: no row or column reaches past the buffer.
  row = std::max(1, std::min(row, h.rows));
  column = std::max(1, std::min(column, h.cols));
  const int address = (row - 1) * h.cols + column - 1;
  uint8_t code[2];
  EncodeBufferAddress(h, address, code);
  InjectHostStream({0x01, 0x02, 0x11, code[0], code[1]}, "");
  // A Write begins at the cursor (as the host's terminals do), not where an earlier record left
  // the buffer address: the second record names the position again.
  std::vector<uint8_t> second = {0x01, 0x02, 0x11, code[0], code[1]};
  const std::vector<uint8_t> orders = DisplayAttrOrders(type);
  second.insert(second.end(), orders.begin(), orders.end());
  InjectHostStream(second, text);
}

std::vector<uint8_t> CEmu3270Ctrl::DisplayAttrOrders(int type) {
  if (type >= 0 && type <= 3) return {0x1D, typeAttribute(type)};
  const uint8_t colour = typeColour(type);
  return {0x29, 0x03, 0xC0, typeAttribute(type), 0x42, colour, 0x45, colour};
}

std::string CEmu3270Ctrl::GetRegionText(int x, int y, int w, int hgt) {
  const Host3270 &h = *m_engine;
  ite::HostScreen *s = Screen();
  if (w == 0 || hgt == 0) {
    // The selection rectangle, in cells.
    const RECT &r = s->selection;
    const int left = ite::TN3270_XToCol(s, r.left), right = ite::TN3270_XToCol(s, r.right);
    const int top = s->screenRows - 1 - ite::TN3270_YToRow(s, r.top);
    const int bottom = s->screenRows - 1 - ite::TN3270_YToRow(s, r.bottom);
    x = left + 1, y = top + 1, w = right - left, hgt = bottom - top;
  } else if (w == -1 && hgt == -1) {
    x = y = 1;
    w = h.cols;
    hgt = h.rows;
  }
  // Every edge is clamped into the screen.
  x = std::max(1, std::min(x, h.cols));
  y = std::max(1, std::min(y, h.rows));
  if (hgt > h.rows - y + 1) hgt = h.rows - y + 1;
  if (w > h.cols - x + 1) w = h.cols - x + 1;
  if (w <= 0 || hgt <= 0) return {};
  std::string out;
  out.reserve(static_cast<size_t>(hgt + 1) * static_cast<size_t>(w + 4));
  for (int r = y - 1; r < y - 1 + hgt; ++r) {
    int fa = FindFieldAttribute(h, r * h.cols + x - 1);
    for (int c = x - 1; c < x - 1 + w; ++c) {
      const int a = r * h.cols + c;
      if (IsFieldAttribute(h, a)) {
        fa = a;
        out += ' ';
        continue;
      }
      // What a non-display field holds (a password) never leaves the control as text.
      const bool hidden = fa >= 0 && (h.ps[fa] & kFaDisplayMask) == kFaNonDisplay;
      const uint8_t ch = hidden ? ' ' : CodeToDisplay(h.ps[a]);
      out += ch ? static_cast<char>(ch) : ' ';
    }
    if (hgt > 1) out += "\r\n";
  }
  return out;
}

std::vector<int> CEmu3270Ctrl::ExpandSendString(const std::string &text) {
  std::vector<int> out;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch != '%') {
      out.push_back(ch);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '<') {
      const size_t close = text.find('>', i + 2);
      // The key name with its brackets holds at most 17 characters; a longer escape is refused
      // as a whole and nothing of it is sent.
      if (close == std::string::npos || close - i > 17) {
        TraceLog(TRACE_FAIL, "%s: key name escape refused\n", "CEmu3270Ctrl::ExpandSendString");
        i = close == std::string::npos ? text.size() : close;
        continue;
      }
      const std::string name = text.substr(i + 2, close - i - 2);
      const int code = KeyNameToCode(name.c_str());
      if (code > 0) out.push_back(code);
      i = close;
      continue;
    }
    // "%" flags, width and precision, then a letter. The text between stays within 17 characters.
    size_t j = i + 1;
    bool left = false;
    while (j < text.size() && std::strchr("-+ #0", text[j])) left |= text[j++] == '-';
    int width = 0, precision = -1;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) width = std::min(width * 10 + (text[j++] - '0'), 100000);
    if (j < text.size() && text[j] == '.') {
      precision = 0;
      ++j;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
        precision = std::min(precision * 10 + (text[j++] - '0'), 10000);
    }
    if (j >= text.size() || j - i > 17 || !std::isalpha(static_cast<unsigned char>(text[j]))) {
      TraceLog(TRACE_FAIL, "%s: conversion refused\n", "CEmu3270Ctrl::ExpandSendString");
      i = std::min(j, text.size());
      continue;
    }
    const char letter = text[j];
    i = j;
    if (letter == 'p') {
      // The clipboard's text, padded or cut by the escape's own width and precision: formatted
      // here, never through a printf format built from the key string. The width is capped at
      // the screen size, so a key string cannot make the control type without end.
      std::string clip;
      if (OpenClipboard(hwnd())) {
        if (HANDLE g = GetClipboardData(CF_OEMTEXT)) {
          const char *p = static_cast<const char *>(GlobalLock(g));
          if (p) clip.assign(p, strnlen(p, GlobalSize(g)));
          GlobalUnlock(g);
        }
        CloseClipboard();
      }
      if (precision >= 0 && clip.size() > static_cast<size_t>(precision)) clip.resize(static_cast<size_t>(precision));
      width = std::min(width, kMaxCells);
      if (clip.size() < static_cast<size_t>(width)) {
        const std::string pad(static_cast<size_t>(width) - clip.size(), ' ');
        clip = left ? clip + pad : pad + clip;
      }
      for (unsigned char c : clip) out.push_back(c);
    } else if (letter == 'o') {
      CopySelectionWithFlags(0);
    }
  }
  return out;
}

void CEmu3270Ctrl::SendKeyString(int index) {
  if (index < 0 || index >= 6) return;
  const std::string decoded = EscapeString(m_mouseKeys[index].c_str(), 0);
  const std::vector<int> codes = ExpandSendString(decoded);
  if (!m_pMainConn && !m_replay) return;
  for (int code : codes) QueueOrProcessKey(*m_engine, code);
  RefreshIfNeeded(*m_engine);
}

void CEmu3270Ctrl::OnIndicatorChange(int indicator, bool on) {
  switch (indicator) {
    case 1: on ? SystemOn() : SystemOff(); break;
    case 2: on ? TerminalOn() : TerminalOff(); break;
    case 3: on ? InsertOn() : InsertOff(); break;
    case 4: on ? FireEKeyboardLock() : FireEKeyboardUnlock(); break;
    default: break;
  }
}

// ---- mouse ----------------------------------------------------------------------------------------

void CEmu3270Ctrl::OnMouseDownCell(UINT flags, int x, int y) {
  if (hwnd()) SetFocus(hwnd());
  ite::HostScreen *s = Screen();
  Host3270 &h = *m_engine;
  const int col = ite::TN3270_XToCol(s, x), top = s->screenRows - 1 - ite::TN3270_YToRow(s, y);
  if (col >= 0 && col < h.cols && top >= 0 && top < h.rows) PressAtCell(col, top);
  ite::TN3270_StartSelection(s, x, y, (flags & MK_SHIFT) ? 1 : 0);
}

void CEmu3270Ctrl::PressAtCell(int column, int top) {
  ite::HostScreen *s = Screen();
  Host3270 &h = *m_engine;
  m_caretColBefore = h.cursorAddress % h.cols;
  m_caretRowBefore = h.cursorAddress / h.cols;
  h.cursorAddress = top * h.cols + column;
  // A screen update left unfinished would keep the window from drawing for good: each press
  // lowers the hide count, and the window draws again once it is down to 0.
  if (h.freezeCount > 0) --h.freezeCount;
  if (h.freezeCount == 0 && !(s->windowState & 2)) ite::TN3270_SetVisible(s, 1);
  RefreshIfNeeded(h);
}

void CEmu3270Ctrl::OnMouseDblClkCell(UINT, int x, int y) {
  if (hwnd()) SetFocus(hwnd());
  ite::HostScreen *s = Screen();
  const Host3270 &h = *m_engine;
  const int col = ite::TN3270_XToCol(s, x), drow = ite::TN3270_YToRow(s, y), top = s->screenRows - 1 - drow;
  if (col < 0 || col >= h.cols || top < 0 || top >= h.rows) return;
  // The word around the cell, delimited by blanks within the row; a blank cell selects nothing.
  auto blank = [&](int c) {
    const int a = top * h.cols + c;
    if (IsFieldAttribute(h, a)) return true;
    const uint8_t ch = CodeToDisplay(h.ps[a]);
    return ch == 0 || ch == ' ';
  };
  if (blank(col)) return;
  int first = col, last = col;
  while (first > 0 && !blank(first - 1)) --first;
  while (last + 1 < h.cols && !blank(last + 1)) ++last;
  const int y0 = ite::TN3270_RowToY(s, drow);
  ite::TN3270_StartSelection(s, ite::TN3270_ColToX(s, first), y0, 0);
  ite::TN3270_ExtendSelection(s, ite::TN3270_ColToX(s, last + 1) - 1, y0 + s->cellHeight - 1);
  ite::TN3270_EndSelection(s, ite::TN3270_ColToX(s, last + 1) - 1, y0 + s->cellHeight - 1);
}

// ---- screen size and fonts ------------------------------------------------------------------------

void CEmu3270Ctrl::SetScreenSize(int rows, int columns) {
  Host3270 &h = *m_engine;
  rows = std::max(1, std::min(rows, 80));
  columns = std::max(1, std::min(columns, 132));
  if (rows * columns > kMaxCells) rows = kMaxCells / columns;
  h.rows = rows;
  h.cols = columns;
  h.size = rows * columns;
  h.dirtyRows.assign(static_cast<size_t>(rows), true);
  SIZE size{columns, rows};
  ite::TN3270_SetScreenSize(Screen(), &size);
  if (h.cursorAddress >= h.size) h.cursorAddress = 0;
  LOGFONTA lf = Screen()->mainLogFont;
  if (Screen()->window) ite::TN3270_ApplyFontSettings(Screen(), &lf, 0, 1, 1, columns);
  h.changedLow = 0;
  h.changedHigh = h.size - 1;
  RefreshIfNeeded(h);
  ite::TN3270_EnableCaret(Screen(), 1);
}

int CEmu3270Ctrl::ApplyFont(const std::string &face, int, int, bool, bool) {
  ite::TN3270_SetFontName(Screen(), face.c_str());
  LOGFONTA lf{};
  std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face.c_str());
  lf.lfHeight = 15;
  lf.lfWidth = 6;
  lf.lfWeight = 400;
  lf.lfOutPrecision = 1;
  lf.lfClipPrecision = 2;
  lf.lfQuality = static_cast<BYTE>(m_fontSmoothing == 1 ? 4 : m_fontSmoothing == 2 ? 5 : 0);
  m_font = lf;
  return ite::TN3270_ApplyFontSettings(Screen(), &m_font, 0, 1, 1, m_engine->cols) ? 0 : -1;
}

// ---- undo and the host part of a snapshot ---------------------------------------------------------

void CEmu3270Ctrl::SaveUndoState() { CIteControl::SaveUndoState(); }

void CEmu3270Ctrl::CaptureHostPart(ite::CScreenSnapshot &snap) {
  const Host3270 &h = *m_engine;
  snap.CapturePlanes(h.ps, h.marks, h.attrs, kMaxCells);
}

void CEmu3270Ctrl::RestoreHostPart(const ite::CScreenSnapshot &snap) {
  Host3270 &h = *m_engine;
  h.keyQueueRead = h.keyQueueWrite = 0;
  if (!snap.RestorePlanes(h.ps, h.marks, h.attrs, kMaxCells)) return;
  h.changedLow = 0;
  h.changedHigh = h.size - 1;
  h.dirtyRows.assign(static_cast<size_t>(h.rows), true);
  RefreshIfNeeded(h);
}

void CEmu3270Ctrl::SetCursorOffset(int offset) {
  Host3270 &h = *m_engine;
  if (offset < 0 || offset >= h.size) return;
  h.cursorAddress = offset;
  RefreshIfNeeded(h);
}

bool CEmu3270Ctrl::IsProtectedPosition(int offset) {
  const Host3270 &h = *m_engine;
  if (offset < 0 || offset >= h.size) return true;
  if (!IsFormatted(h)) return false;
  if (IsFieldAttribute(h, offset)) return true;
  const int fa = FindFieldAttribute(h, offset);
  return fa >= 0 && (h.ps[fa] & kFaProtected) != 0;
}

void CEmu3270Ctrl::TabToNextUnprotected(int fill) {
  Host3270 &h = *m_engine;
  if (IsProtectedPosition(h.cursorAddress)) {
    for (int guard = 0; guard < h.size; ++guard) {
      const int before = h.cursorAddress;
      InternalOnChar(static_cast<UINT>(fill & 0xFF), 0x80000000u, 0);
      const int after = h.cursorAddress;
      if (after != before + 1 || after / h.cols != before / h.cols || !IsProtectedPosition(after)) break;
    }
  }
  SetCursorPos(h.cursorAddress % h.cols + 1, h.cursorAddress / h.cols + 1);
}

// ---- replay ---------------------------------------------------------------------------------------

int CEmu3270Ctrl::BeginReplay() {
  m_lastReadEndedRecord = true;
  m_pMainConn = nullptr;  // the pointer only: the connection itself stays with its owner
  m_replay = true;
  m_engine->started = false;
  StartSession(*m_engine);
  return 0;
}

namespace {
// A capture file: the host bytes, each record followed by IAC EOR (doubled IAC inside a record).
// Every record goes through the engine as the host had sent it; -1 when the file does not open.
int Debug_Replay(Host3270 &h, const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    TraceLog(kTraceDataStream, "Debug_Replay : Cannot open file [%s]\n", path.c_str());
    return -1;
  }
  std::vector<uint8_t> record;
  char block[5000];
  bool iac = false;
  auto deliver = [&] {
    if (record.empty()) return;
    if (record.size() <= kRecordCap) {
      BeginScreenUpdate(h);
      DataFromNetwork(h, record.data(), record.size(), true);
      EndScreenUpdate(h);
      RefreshIfNeeded(h);
    }
    record.clear();
  };
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    const std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      const uint8_t b = static_cast<uint8_t>(block[i]);
      if (iac) {
        iac = false;
        if (b == 0xEF) deliver();
        else if (record.size() <= kRecordCap) record.push_back(b);  // IAC IAC is one 0xFF
        continue;
      }
      if (b == 0xFF) iac = true;
      else if (record.size() <= kRecordCap) record.push_back(b);
    }
  }
  deliver();  // the last block completes the record
  return 0;
}
}  // namespace

void CEmu3270Ctrl::ReplayFile(const std::string &name) {
  m_lastReadEndedRecord = true;
  Debug_Replay(*m_engine, name);
  MacroHostRecordEnded();
}

void CEmu3270Ctrl::EndReplay() {
  m_replay = false;
  SaveUndoState();
}

}  // namespace emu3270
