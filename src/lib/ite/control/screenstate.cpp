// The members of the IBM host control base over pictures of the screen and the clipboard: the
// screen history and undo, capture replay, copying a screen rectangle as text and SYLK, pasting
// text and spreadsheet cells into the fields, and the macro dispatch members.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ite/control/itecontrol.h"
#include "ite/control/macro.h"
#include "platform/ui/keys.h"
#include "platform/ui/sysui.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace ite {

namespace {
constexpr int kTraceHistory = 16;
constexpr int kTraceClipboard = 0x200;
constexpr UINT_PTR kReplayTimer = 0x5250;

// Puts a snapshot back on the screen; an empty one changes nothing. hostPart is set for undo
// alone, because SaveUndoState captures that part and SaveScreenToHistory does not.
void restoreSnapshot(CIteControl *c, HostScreen *s, const CScreenSnapshot &snap, bool hostPart) {
  if (snap.IsEmpty()) return;
  // The screen takes the snapshot's size before the cells are written, so that they land in the
  // layout they were captured from.
  if (snap.Rows() != s->screenRows || snap.Columns() != s->screenCols) c->SetScreenSize(snap.Rows(), snap.Columns());
  int chars = 0, attrs = 0;
  snap.RestoreCells(s, &chars, &attrs);
  if (hostPart) c->RestoreHostPart(snap);
  c->SetCursorOffset(snap.HostCursor());
  TN3270_MoveCursor(s, snap.CursorColumn(), snap.CursorRow(), 0);
  TraceLog(kTraceHistory, "Number of characters undone: %d. character attributes undo: %d\n", chars, attrs);
}

// Copies the text with its terminating NUL into a movable global block, the form the clipboard
// takes. Once SetClipboardData succeeds the block belongs to the clipboard, so it must not be
// freed or written here. The caller must have the clipboard open.
bool putClipboardText(UINT format, const std::string &text) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (!g) return false;
  void *p = GlobalLock(g);
  if (!p) {
    GlobalFree(g);
    return false;
  }
  std::memcpy(p, text.c_str(), text.size() + 1);
  GlobalUnlock(g);
  return SetClipboardData(format, g) != nullptr;
}
}  // namespace

// ---- history and undo -------------------------------------------------------------------------------

void CIteControl::SaveScreenToHistory() {
  // A maximum of 0 turns the history off. Trimming comes before the push, so the list may hold one
  // entry more than the maximum: with a maximum of 3, three entries stay and the new one makes
  // four. While browsing, that last entry is the live screen.
  if (mScreenHistoryMaxCount <= 0) return;
  while (static_cast<int>(m_history.size()) > mScreenHistoryMaxCount) m_history.pop_front();
  auto snap = std::make_unique<CScreenSnapshot>();
  snap->Capture(m_screen.get(), m_screen->screenRows, m_screen->screenCols, GetCursorOffset());
  m_history.push_back(std::move(snap));
  // Outside browsing the position rests on the newest entry.
  m_historyPos = static_cast<int>(m_history.size()) - 1;
}

void CIteControl::SaveUndoState() {
  m_undo.Capture(m_screen.get(), m_screen->screenRows, m_screen->screenCols, GetCursorOffset());
  CaptureHostPart(m_undo);
}

void CIteControl::Undo() {
  restoreSnapshot(this, m_screen.get(), m_undo, true);
  TN3270_Repaint(m_screen.get());
}

void CIteControl::SetStatusText(const char *text) {
  std::snprintf(m_screen->statusMessage, sizeof m_screen->statusMessage, "%s", text ? text : "");
  TN3270_UpdateStatusLine(m_screen.get());
}

void CIteControl::HistoryBack() {
  TraceLog(kTraceHistory, "%s called\n", "CIteControl::HistoryBack");
  if (m_history.empty()) return;
  // Only the first step back saves the live screen; later steps move within the list. With three
  // saved screens the push makes four entries at position 3, the step goes to 2, and the status
  // reads 3/3, the live copy not being counted.
  if (!m_historyLocked) {
    // The live screen goes into the history so that HistoryHome can bring it back; the lock
    // state of the moment goes with it.
    m_savedLock = m_keyboardLocked;
    SaveScreenToHistory();
  }
  // Already at the oldest screen, so the display and the lock stay as they are.
  if (m_historyPos <= 0) return;
  --m_historyPos;
  restoreSnapshot(this, m_screen.get(), *m_history[static_cast<size_t>(m_historyPos)], false);
  m_historyLocked = true;
  KeyboardLock(1);
  char text[64];
  std::snprintf(text, sizeof text, "SCREEN LOCKED: %d/%d", m_historyPos + 1, static_cast<int>(m_history.size()) - 1);
  SetStatusText(text);
  TN3270_Repaint(m_screen.get());
}

void CIteControl::HistoryForward() {
  TraceLog(kTraceHistory, "%s called\n", "CIteControl::HistoryForward");
  if (m_history.empty()) return;
  // The last entry is the live screen, so stepping forward from the one before it means going
  // home. With four entries, position 2 leads to HistoryHome. Outside browsing the position is
  // also past this limit, and HistoryHome then returns without touching the screen.
  if (m_historyPos >= static_cast<int>(m_history.size()) - 2) {
    HistoryHome();
    return;
  }
  ++m_historyPos;
  restoreSnapshot(this, m_screen.get(), *m_history[static_cast<size_t>(m_historyPos)], false);
  m_historyLocked = true;
  KeyboardLock(1);
  char text[64];
  std::snprintf(text, sizeof text, "SCREEN LOCKED: %d/%d", m_historyPos + 1, static_cast<int>(m_history.size()) - 1);
  SetStatusText(text);
  TN3270_Repaint(m_screen.get());
}

int CIteControl::HistoryHome() {
  TraceLog(kTraceHistory, "%s called\n", "CIteControl::HistoryHome");
  if (m_history.empty()) return 0;
  if (!m_historyLocked) return static_cast<int>(m_history.size()) - 1;
  restoreSnapshot(this, m_screen.get(), *m_history.back(), false);
  // The copy of the live screen leaves the list once it is back on display; otherwise it would
  // remain as an extra saved screen.
  m_history.pop_back();
  m_historyPos = static_cast<int>(m_history.size()) - 1;
  // The lock state goes back to what it was when browsing began: a keyboard the host had
  // locked stays locked until the host unlocks it.
  m_historyLocked = false;
  m_keyboardLocked = m_savedLock;
  // KeyboardUnlock runs only if the keyboard was unlocked when browsing began.
  if (!IsKeyboardLocked()) KeyboardUnlock();
  SetStatusText("");
  TN3270_Repaint(m_screen.get());
  return 0;
}

int CIteControl::GetHistoryCount() {
  TraceLog(kTraceHistory, "%s - mScreenHistoryMaxCount = %d\n", "CIteControl::GetHistoryCount", mScreenHistoryMaxCount);
  return mScreenHistoryMaxCount;
}

int CIteControl::SetHistoryCount(int n) {
  // The size cannot change while browsing: dropping entries from the front would shift the screens
  // under m_historyPos, and the live copy at the back could go too.
  if (m_historyLocked) return static_cast<int>(m_history.size()) - 1;
  n = std::max(0, n);
  if (n == mScreenHistoryMaxCount) return n;
  while (static_cast<int>(m_history.size()) > n) m_history.pop_front();
  TraceLog(kTraceHistory, "%s - mScreenHistoryMaxCount = %d\n", "CIteControl::SetHistoryCount", mScreenHistoryMaxCount);
  mScreenHistoryMaxCount = n;
  m_historyPos = static_cast<int>(m_history.size()) - 1;
  return m_historyPos;
}

// ---- capture replay ---------------------------------------------------------------------------------

int CIteControl::ReplayPause(int delay) {
  HWND w = hwnd();
  bool paused = false;
  std::string kept;
  bool haveKept = false;
  if (delay > 0 && w) SetTimer(w, kReplayTimer, static_cast<UINT>(delay), nullptr);
  int result = 0;
  MSG msg;
  for (;;) {
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the loop above ends too
      result = 1;
      break;
    }
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if (msg.message == WM_KEYDOWN && shift) {
      if (msg.wParam == VK_LEFT) {
        result = -1;
        break;
      }
      if (msg.wParam == VK_RIGHT) {
        result = 1;
        break;
      }
      // Shift+Space toggles the pause, and only with a delay, since otherwise there is no timer to
      // stop. Resuming starts the full delay again, not the remainder.
      if (msg.wParam == VK_SPACE && delay > 0) {
        if (!paused) {
          kept = m_screen->statusMessage;
          haveKept = true;
          SetStatusText("REPLAY PAUSED");
          if (w) KillTimer(w, kReplayTimer);
        } else {
          SetStatusText(kept.c_str());
          haveKept = false;
          if (w) SetTimer(w, kReplayTimer, static_cast<UINT>(delay), nullptr);
        }
        paused = !paused;
        continue;
      }
    }
    // A timer message already queued when the timer was stopped can still arrive during a pause;
    // it is swallowed so that it does not end the wait.
    if (msg.message == WM_TIMER && msg.hwnd == w && msg.wParam == kReplayTimer) {
      if (!paused) break;
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  if (w) KillTimer(w, kReplayTimer);
  // Leaving while paused, for example with Shift+Left, still puts the earlier status text back.
  if (haveKept) SetStatusText(kept.c_str());
  return result;
}

void CIteControl::ReplayCapture(const std::string &argument) {
  // The template is checked before anything changes: it is outside text and only "%%" and one
  // %[0][width]d are taken from it.
  const std::optional<ReplaySpec> spec = ParseReplaySpec(argument);
  if (!spec) {
    TraceLog(TRACE_FAIL, "%s: template refused\n", "CIteControl::ReplayCapture");
    return;
  }
  if (BeginReplay() != 0) return;
  for (int i = spec->first; i <= spec->last && i >= 0; ++i) {
    const std::optional<std::string> name = FormatReplayName(spec->pathTemplate, i);
    if (!name || name->empty()) continue;
    ReplayFile(*name);
    const size_t slash = name->find_last_of("\\/");
    std::string shown = slash == std::string::npos ? *name : name->substr(slash + 1);
    if (shown.size() > 99) shown.resize(99);
    SetStatusText(shown.c_str());
    // The loop increment follows, so one less than the first number restarts the run: with first
    // 5, i becomes 4 and then 5.
    if (ReplayPause(spec->delay) == -1) i = spec->first - 1;
  }
  SetStatusText("REPLAY COMPLETE\n");
  EndReplay();
}

// ---- clipboard copy ---------------------------------------------------------------------------------

namespace {
// Inclusive edges in the host screen's own rows, which count from the bottom, so top is the larger
// number.
struct Region {
  int first, last, top, bottom;
};
// Every edge is clamped into the screen, so no rectangle can reach past the display buffer.
Region clampRegion(const HostScreen *s, int first, int last, int top, int bottom) {
  // Out-of-range values select a default before the clamping: a bottom outside 1 to 60 becomes row
  // 0 and a last column above 132 becomes the right edge. On a 24 by 80 screen, first 0, last 200,
  // top 30 and bottom 99 give columns 0 to 79 and rows 23 to 0.
  const int cols = std::max(1, s->screenCols), rows = std::max(1, s->screenRows);
  if (bottom <= 0 || bottom > 60) bottom = 0;
  if (last > 132) last = cols - 1;
  first = std::max(0, std::min(first, cols - 1));
  last = std::max(0, std::min(last, cols - 1));
  top = std::max(0, std::min(top, rows - 1));
  bottom = std::max(0, std::min(bottom, rows - 1));
  // Edges given in reverse are swapped, so the loops over the region run at least once.
  if (first > last) std::swap(first, last);
  if (top < bottom) std::swap(top, bottom);
  return {first, last, top, bottom};
}
}  // namespace

std::string CIteControl::RegionText(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags) {
  const HostScreen *s = m_screen.get();
  if (s->chars.empty()) return {};
  const Region r = clampRegion(s, firstColumn, lastColumn, topRow, bottomRow);
  std::string out;
  for (int row = r.top; row >= r.bottom; --row) {
    for (int c = r.first; c <= r.last; ++c) {
      const char ch = static_cast<char>(s->chars[s->cellIndex(row, c)] & 0xFF);
      // Without flag 8 underscores are left out, not replaced by blanks, so what follows moves
      // left: "AB__C" is copied as "ABC".
      if (ch == '_' && !(flags & 8)) continue;
      out += ch;
    }
    // Every row of a region of several rows ends in a line break, the last one included; a single
    // row gets none.
    if (r.top != r.bottom) out += "\r\n";
  }
  return out;
}

// Turns each run of accepted characters in a row into one spreadsheet cell. Flag 2 accepts
// unprotected positions, flag 4 accepts anything that is not blank, and flag 8 keeps underscores,
// which otherwise end a run. With flag 4 the row "12  AB" gives "12" in column 1 and "AB" in
// column 2; columns number the runs, not the screen positions.
std::string CIteControl::RegionSylk(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags) {
  HostScreen *s = m_screen.get();
  if (s->chars.empty()) return SylkDocument({});
  const Region r = clampRegion(s, firstColumn, lastColumn, topRow, bottomRow);
  std::vector<SylkCell> cells;
  int rowNumber = 1;
  for (int row = r.top; row >= r.bottom; --row, ++rowNumber) {
    int column = 1;
    std::string word;
    // IsProtectedPosition takes an offset counted from the top left, so the bottom-up row is
    // turned round first.
    const int fromTop = s->screenRows - 1 - row;
    for (int c = r.first; c <= r.last; ++c) {
      const char ch = static_cast<char>(s->chars[s->cellIndex(row, c)] & 0xFF);
      const bool blank = ch == 0 || std::isspace(static_cast<unsigned char>(ch));
      const bool taken = ((flags & 2) && !IsProtectedPosition(fromTop * s->screenCols + c)) || ((flags & 4) && !blank);
      if (taken && (ch != '_' || (flags & 8))) {
        // A NUL inside an unprotected field is taken as a space, so it neither ends the cell nor
        // cuts the text short.
        word += ch == 0 ? ' ' : ch;
        continue;
      }
      if (!word.empty()) {
        cells.emplace_back(word, rowNumber, column++);
        word.clear();
      }
    }
    if (!word.empty()) cells.emplace_back(word, rowNumber, column);
  }
  return SylkDocument(cells);
}

int CIteControl::CopyScreenRegion(int firstColumn, int lastColumn, int topRow, int bottomRow, int flags) {
  const std::string text = RegionText(firstColumn, lastColumn, topRow, bottomRow, flags);
  if (!OpenClipboard(hwnd())) return -1;
  // The clipboard is emptied before the first format is placed, since emptying it later would
  // discard that format. The plain text always goes in; SYLK is added beside it when flag 2 or 4
  // asks for cells.
  EmptyClipboard();
  putClipboardText(CF_TEXT, text);
  if (flags & (2 | 4)) putClipboardText(CF_SYLK, RegionSylk(firstColumn, lastColumn, topRow, bottomRow, flags));
  CloseClipboard();
  return 0;
}

int CIteControl::CopySelectionWithFlags(int flags) {
  HostScreen *s = m_screen.get();
  const RECT &sel = s->selection;
  // The right and lower edges of the selection lie just past it. The column therefore loses one,
  // while the row gains one because rows count upwards.
  const int first = twXToCol(s, sel.left), last = twXToCol(s, sel.right) - 1;
  const int top = twYToRow(s, sel.top), bottom = twYToRow(s, sel.bottom) + 1;
  return CopyScreenRegion(first, last, top, bottom, flags);
}

// ---- paste ------------------------------------------------------------------------------------------

void CIteControl::TypeCharacter(int ch) { InternalOnChar(static_cast<UINT>(ch & 0xFF), 0x80000000u, 0); }

// Types the clipboard into the fields from the cursor on. The bits of type are: 0x01 go on with
// the text left from the last call, 0x02 cut at the end of a field, 0x04 no new line at a carriage
// return, 0x08 carry on past the end of the screen, 0x10 paste as cells, 0x20 fill with blanks,
// 0x40 let a tab move to the next field.
void CIteControl::PasteByType(int type) {
  HostScreen *s = m_screen.get();
  TraceLog(kTraceHistory, "%s start. Type: %#x\n", "CIteControl::PasteByType", static_cast<unsigned>(type));
  m_pasting = true;
  // Freezing the screen and hiding the caret last for the whole paste. Every exit from here on has
  // to go through finish, which undoes both and repaints.
  s->frozen = 1;
  TN3270_HideCaret(s);
  TN3270_EnableCaret(s, 0);
  TN3270_SelectRegion(s, 3);
  // A fresh paste drops the leftovers; a continued one keeps the text, the position and the parsed
  // table.
  if (!(type & 0x01)) {
    m_pasteText.clear();
    m_pastePos = 0;
    m_pasteTable.reset();
  }
  auto finish = [&] {
    m_pasting = false;
    s->frozen = 0;
    TN3270_EnableCaret(s, 1);
    TN3270_ShowCaret(s);
    TN3270_Repaint(s);
  };
  if (m_pasteText.empty()) {
    if (!OpenClipboard(hwnd())) return finish();
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) {
      char name[64] = "";
      GetClipboardFormatName(f, name, sizeof name);
      TraceLog(kTraceClipboard, "%s: Clipboard format 0x%x %s\n", "CIteControl::PasteByType", f, name);
    }
    HANDLE h = nullptr;
    // h is set inside the conditions: if no SYLK handle is obtained, the plain text is tried next,
    // and a null h afterwards means neither was there.
    if ((type & 0x10) && IsClipboardFormatAvailable(CF_SYLK) && (h = GetClipboardData(CF_SYLK)))
      m_pasteKind = 4;
    else if ((h = GetClipboardData(CF_TEXT)))
      m_pasteKind = 1;
    if (!h) {
      CloseClipboard();
      return finish();
    }
    const SIZE_T size = GlobalSize(h);
    const char *p = static_cast<const char *>(GlobalLock(h));
    // The block can be larger than its text, so the copy stops at the first NUL but does not read
    // past the block's size.
    if (p && size > 0) m_pasteText.assign(p, strnlen(p, size));
    if (p) GlobalUnlock(h);
    m_pastePos = 0;
    CloseClipboard();
    if (m_pasteText.empty()) return finish();
  }
  TraceLog(kTraceHistory, "%s Ready to paste. At line: %d\n", "CIteControl::PasteByType", 217);
  const int cols = std::max(1, s->screenCols), size = cols * std::max(1, s->screenRows);
  int startOffset = std::max(0, GetCursorOffset());
  int startCol = startOffset % cols, startRow = startOffset / cols;
  int line = 0;
  auto gotoLine = [&](int n) { SetCursorOffset(((startRow + n) * cols + startCol) % size); };

  if ((type & 0x10) || m_pasteKind == 4) {
    TraceLog(kTraceHistory, "%s Pasting as excel. at line: %d\n", "CIteControl::PasteByType", 230);
    // The table is parsed once. A continued paste finds it still here and takes up at the next
    // row.
    if (!m_pasteTable) {
      m_pasteTable = std::make_unique<SylkPasteTable>();
      if (!m_pasteTable->Parse(m_pasteText)) {
        TraceLog(TRACE_FAIL, "%s: no cells to paste\n", "CIteControl::PasteByType");
        m_pasteText.clear();
        m_pasteTable.reset();
        return finish();
      }
    }
    const bool stop = type & 0x02;
    const int fill = (type & 0x20) ? ' ' : 0;
    while (m_pasteTable->HasRows()) {
      for (const std::optional<std::string> &cell : m_pasteTable->NextRow()) {
        if (cell) {
          int before = GetCursorOffset();
          bool advanced = true;
          for (char ch : *cell) {
            before = GetCursorOffset();
            TypeCharacter(static_cast<unsigned char>(ch));
            // The cursor must have moved by exactly one and stayed on its row. With 80 columns,
            // typing at offset 79 leads to 80, a multiple of 80, and counts as not advanced.
            advanced = GetCursorOffset() == before + 1 && (before + 1) % cols != 0;
            if (stop && !advanced) break;
          }
          // When filling, the rest of the field is blanked only if the cursor is still behind the
          // last character. Without filling, a cursor that jumped is put back on the last position
          // typed at, so that NextField starts from there and not from where the jump ended.
          if (fill && advanced) TabToNextUnprotected(fill);
          else if (!fill && !advanced) SetCursorOffset(before);
        } else if (fill) {
          TabToNextUnprotected(' ');
        }
        NextField();
      }
      // A cursor at or before the start has wrapped round. Without 0x08 the paste stops here and
      // keeps the table for a call with 0x01.
      if (GetCursorOffset() <= startOffset && !(type & 0x08)) return finish();  // the screen is full
      ++line;
      const int target = ((startRow + line) * cols + startCol) % size;
      // If the position straight below is protected, the next row is found by stepping over as
      // many fields as the table has columns, and that place becomes the new start with line
      // counted from 0 again.
      if (IsProtectedPosition(target)) {
        SetCursorOffset(startOffset);
        for (int c = 0; c < m_pasteTable->Columns(); ++c) NextField();
        startOffset = std::max(0, GetCursorOffset());
        startCol = startOffset % cols, startRow = startOffset / cols;
        line = 0;
      } else {
        SetCursorOffset(target);
      }
    }
    TraceLog(kTraceHistory, "%s Paste completed normally.\n", "CIteControl::PasteByType");
    return finish();
  }

  TraceLog(kTraceHistory, "%s Pasting as text. at line: %d\n", "CIteControl::PasteByType", 264);
  // Set once a line has been cut under 0x02; the characters after it are dropped until the next
  // carriage return.
  bool skip = false;
  while (m_pastePos < m_pasteText.size()) {
    if (GetCursorOffset() < startOffset && !(type & 0x08)) return finish();  // the rest waits for a continue
    const char ch = m_pasteText[m_pastePos++];
    if (ch == '\r') {
      // The carriage return alone ends a line, and the line feed is ignored, so a CR LF pair moves
      // down once. Under 0x04 it moves to the next field only if the cursor is still at the start.
      skip = false;
      if (!(type & 0x04)) gotoLine(++line);
      else if (GetCursorOffset() == startOffset) NextField();
    } else if (ch == '\t') {
      if (type & 0x40) {
        if (type & 0x20) TabToNextUnprotected(' ');
        NextField();
      } else {
        // Without 0x40 a tab is typed as four blanks.
        for (int i = 0; i < 4; ++i) TypeCharacter(' ');
      }
    } else if (ch == '\n' || skip) {
      continue;
    } else {
      const int before = GetCursorOffset();
      TypeCharacter(static_cast<unsigned char>(ch));
      const int after = GetCursorOffset();
      // Typing that did not move the cursor one cell along the same row has hit the end of a field
      // or row. The cursor goes to the cell after the one typed at, or stays on the last cell of
      // the screen.
      if ((type & 0x02) && !(after == before + 1 && before / cols == after / cols)) {
        SetCursorOffset(before + 1 < size ? before + 1 : before);
        skip = true;
      }
    }
  }
  // Only a finished paste clears the text; the early return in the loop leaves it and m_pastePos
  // for a continue.
  m_pasteText.clear();
  m_pastePos = 0;
  TraceLog(kTraceHistory, "%s Paste completed normally.\n", "CIteControl::PasteByType");
  finish();
}

// ---- macros -----------------------------------------------------------------------------------------

std::string CIteControl::MacroRecord(const std::string &directory, const std::string &name) {
  app_macro_set_directory(directory);
  app_macro_begin_recording(m_rewrite, name.c_str(), nullptr, "0");
  return directory + "\\" + name;
}

int CIteControl::MacroPlay(const std::string &name) {
  app_macro_playback(m_rewrite, name.c_str());
  // The current screen is compared straight after the start, so playback need not wait for another
  // host record when that screen is already the expected one.
  if (MacroState *m = app_macro_state(m_rewrite); m && m->playing) MacroCompareHash();
  return 0;
}

int CIteControl::MacroStop() {
  app_macro_end_playback(m_rewrite);
  app_macro_stop_recording(m_rewrite);
  return 0;
}

std::string CIteControl::MacroList(const std::string &directory) { return app_macro_list(m_rewrite, directory); }

void CIteControl::MacroHostRecordEnded() {
  MacroState *m = app_macro_state(m_rewrite);
  if (!m) return;
  // Marks that the next recorded click must be preceded by a hash of the screen it was made on.
  // MacroRecordClick clears the mark, so further clicks on the same screen add no second hash.
  if (m->recording) m->hashFirst = true;
  if (m->playing) MacroCompareHash();
}

void CIteControl::MacroCompareHash() {
  // Keys the player sent wait in the locked-keyboard queue until the host unlocks: the player
  // goes on only once they have reached the host, so a later click or key never overtakes them
  // and a screen that looks the same before and after them does not end the wait early.
  if (IsKeyboardLocked() || PendingKeyCount() > 0) {
    m_macroHashDue = true;
    return;
  }
  m_macroHashDue = false;
  app_macro_playback_continue_with_hash(m_rewrite, GetScreenHash().c_str());
}

void CIteControl::MacroKeysDrained() {
  // Takes up a comparison that MacroCompareHash put off, under the same two conditions, so it
  // cannot be put off again here.
  if (m_macroHashDue && !IsKeyboardLocked() && PendingKeyCount() == 0) MacroCompareHash();
}

void CIteControl::MacroRecordClick(int column, int row) {
  MacroState *m = app_macro_state(m_rewrite);
  if (!m || !m->recording) return;
  if (m->hashFirst) {
    m->hashFirst = false;
    app_macro_add_screenhash(m_rewrite, GetScreenHash());
  }
  app_macro_add_cursor(m_rewrite, column, row);
}

// ---- dispatch ---------------------------------------------------------------------------------------

HRESULT CIteControl::invokeScreenMember(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : Variant(); };
  const std::string_view n = m.name;
  if (m.kind == MemberKind::Property) {
    if (n == "HistoryCount") {
      if (put)
        SetHistoryCount(arg(0).asLong());
      else
        result = Variant::fromLong(GetHistoryCount());
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  if (n == "HistoryBack") return HistoryBack(), S_OK;
  if (n == "HistoryForward") return HistoryForward(), S_OK;
  if (n == "HistoryHome") return HistoryHome(), S_OK;
  if (n == "Undo") return Undo(), S_OK;
  if (n == "ReplayCapture") return ReplayCapture(arg(0).asText()), S_OK;
  if (n == "MacroPlay") return result = Variant::fromLong(MacroPlay(arg(0).asText())), S_OK;
  if (n == "MacroRecord") return result = Variant::fromText(MacroRecord(arg(0).asText(), arg(1).asText())), S_OK;
  if (n == "MacroStop") return result = Variant::fromLong(MacroStop()), S_OK;
  if (n == "MacroList") return result = Variant::fromText(MacroList(arg(0).asText())), S_OK;
  return DISP_E_MEMBERNOTFOUND;
}

}  // namespace ite
