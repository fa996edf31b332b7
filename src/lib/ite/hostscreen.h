// The host screen window of the IBM host controls: the display buffer of characters and
// attribute bytes with its per-row runs of fonts and colours, the text-output path the host
// engines write through, and the painting of the buffer with its status line, caret, cross-hairs
// and selections into the control's window.
//
// Display rows are numbered bottom-up: row 0 is the bottom screen line, row (screen rows - 1) the
// top one, and rows above that are scroll-back rows. Every row and column that reaches the module
// is checked against the buffer (a 160-cell row stride times screen plus scroll-back rows), so a
// bad coordinate from an engine or from automation is refused or clamped, never stored outside it.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"
#include "platform/ui/window.h"

namespace ite {

// Attribute bits of a cell.
constexpr uint8_t ATTR_UNDERSCORE = 0x01;
constexpr uint8_t ATTR_BOLD = 0x02;
constexpr uint8_t ATTR_ITALIC = 0x04;
constexpr uint8_t ATTR_REVERSE = 0x08;
constexpr uint8_t ATTR_FIELD_DOTS = 0x10;
constexpr uint8_t ATTR_GRAPHIC = 0x20;
constexpr uint8_t ATTR_URL = 0x40;
constexpr uint8_t ATTR_RUN_START = 0x80;

constexpr uint32_t RUN_FONT = 0x0001;
constexpr uint32_t RUN_COLOUR = 0x1000;

constexpr int BUFFER_COLUMNS = 160;
// Far past any coordinate of a real window: the answer of the conversions outside the view.
constexpr int OUTSIDE_VIEW = 32766;

// Write modes.
constexpr int WRITE_FOLLOW = 0x01;
constexpr int WRITE_STORE_ONLY = 0x02;

struct FontVariant {
  HFONT font = nullptr;
  int advance = 0;     // pixels one character advances
  int lineHeight = 0;  // font height plus external leading
};

// One face at one height in its eight variants (italic + 2 x underline + 4 x bold), shared by
// every run that uses it and counted; deleted when the last reference goes.
struct FontEntry {
  char face[LF_FACESIZE] = {};
  int height = 0;
  int width = 0;
  FontVariant variants[8];
  int refs = 0;
};

struct DisplayRun {
  int16_t column = 0;
  uint32_t flags = 0;
  FontEntry *font = nullptr;
  int32_t length = 0;  // colour runs: cells the colours cover from the start column
  COLORREF text = 0;
  COLORREF background = 0;

  bool isColour() const { return (flags & RUN_COLOUR) != 0; }
};

// The runs of one buffer row, sorted by start column, no two at one column.
using RowRuns = std::vector<DisplayRun>;

struct CellRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // columns and display rows (top >= bottom)
};

struct HostScreen {
  // ---- window part ----
  HWND window = nullptr;
  void *owner = nullptr;
  int colourIndexMode = 0;
  int scrollBarWidth = 0, scrollBarHeight = 0;
  bool selectionShown = false;
  RECT selection{};
  POINT selectionAnchor{};
  POINT selectionPoint{};
  int appliedAttribute = 0;
  int fontHeight = 0;
  uint8_t defaultAttribute = 0;
  uint8_t textAttribute = 0;
  std::list<FontEntry> fonts;  // the font entry list
  DisplayRun templateRun;
  int autoScale = 0;
  int fitColumns = 80;
  LOGFONTA mainLogFont{}, aplLogFont{}, fallbackLogFont{};
  int fontQuality = 0;
  char currentFace[LF_FACESIZE] = {};
  int cursorCol = 0, cursorRow = 0;
  int scrollBarMode = 0;
  int caretBlock = 0;
  int caretSteady = 0;
  int caretShown = 0, caretEnabled = 0;
  RECT caretRect{};
  struct {
    bool redraw = false;
    CellRect anchor;
    CellRect rects[3];
    int count = 0;
  } region;
  int selecting = 0;
  HDC dc = nullptr;
  HDC savedDc = nullptr;
  HBITMAP offscreen = nullptr;
  HGDIOBJ offscreenOld = nullptr;
  HFONT fixedFont = nullptr;
  int windowState = 0;  // bit 0 fonts initialised, bit 1 visible
  int cellWidth = 0, cellHeight = 0;
  int charWidth = 0, lineHeight = 0;
  HFONT selectedFont = nullptr;
  HFONT mainFont = nullptr, aplFont = nullptr, fallbackFont = nullptr;
  std::string mainFace, aplFace, fallbackFace;
  int customColours = 0;
  COLORREF textColour = 0, backColour = 0;
  COLORREF scrollbackBack = 0, scrollbackText = 0;
  int borderStyle = 0;
  COLORREF dcText = 0, dcBack = 0;
  HBRUSH backBrush = nullptr;
  // The pens and brushes of the colours painted lately (a screen alternates between a few):
  // they own the objects that textPen, backBrush and backPen point at.
  struct ColourObjects {
    COLORREF colour = 0;
    HPEN pen = nullptr;
    HBRUSH brush = nullptr;
  };
  static constexpr int kColourCache = 8;
  ColourObjects textPens[kColourCache], backObjects[kColourCache];
  int nextTextPen = 0, nextBackObject = 0;
  HPEN textPen = nullptr, backPen = nullptr;
  int dcNesting = 0;
  int paintingEnabled = 0;
  // Paint pacing (the controls turn it on): a repaint within a frame (16 ms) of the last paint
  // only invalidates, so a host that floods screens is painted at most once a frame while it
  // sends, and the last screen when the queue runs dry (the paint message comes last).
  bool paintPacing = false;
  int64_t lastPaintMs = -1000;
  int cursorMoved = 0;
  int pendingWrap = 0;
  const char *luName = nullptr;
  uint16_t shiftOutChar = 0, shiftInChar = 0, thirdIbmChar = 0;
  int freezeWhenMinimised = 1;
  int frozen = 0;
  int lastWidth = 0, lastHeight = 0;
  int underscoreOption = 0;
  HCURSOR arrowPointer = nullptr, handPointer = nullptr;
  int screenCols = 0, screenRows = 0;
  int bufferCols = BUFFER_COLUMNS;
  int bufferRows = 0;
  int lastBufferCol = BUFFER_COLUMNS - 1, lastBufferRow = -1;
  std::vector<uint16_t> chars;
  std::vector<uint8_t> attrs;
  std::vector<RowRuns> runs;
  int scrollbackRows = 0;
  CellRect scrollRegion, defaultRegion;
  int vScrollShown = 0, hScrollShown = 0;
  int hScrollMax = 0, hScrollPos = 0, vScrollMax = 0, vScrollPos = 0;
  int autoWrap = 1;
  int topOverhang = 0;
  int rightRemainder = 0;
  int displayCols = 0, displayRows = 0;
  CellRect view;  // left = first visible column, top, right = last visible column, bottom
  int lastCol = 0, lastRow = 0;
  int windowCols = 0, windowRows = 0;
  std::vector<uint16_t> wideBuffer;  // TN3270_PutString's widened text

  // ---- host part: what the window module reads of the engine's state ----
  char statusMessage[128] = {};
  // What the status line shows (the last draw): an update that would draw the same is skipped.
  struct StatusShown {
    bool valid = false;
    char position[8] = {}, message[64] = {};
    int securityMode = 0;
    COLORREF back = 0, text = 0;
    RECT area{};
    int cellWidth = 0;
    HFONT font = nullptr;
  } statusShown;
  int securityMode = 0;
  // Colours by host colour role (direct colours, or palette indexes in colour-index mode, -1 none).
  int32_t hostText[13] = {0x00FFFFFF, 0x00FFFFFF, 0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00,
                          0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00, 0x0000FF00};
  int32_t hostBack[13] = {};
  COLORREF palette[19] = {};

  HostScreen() = default;
  HostScreen(const HostScreen &) = delete;
  HostScreen &operator=(const HostScreen &) = delete;
  ~HostScreen();

  // Cell access, unchecked: callers have checked the coordinates.
  size_t cellIndex(int row, int col) const {
    return static_cast<size_t>(row) * BUFFER_COLUMNS + static_cast<size_t>(col);
  }
  bool validCell(int row, int col) const { return row >= 0 && row < bufferRows && col >= 0 && col < BUFFER_COLUMNS; }
};

// ---- 9.101 record, buffer, runs, device context, coordinates ----
void TN3270_InitWindow(HostScreen *s, HWND window);
void TN3270_DestroyWindow(HostScreen *s);
const DisplayRun *TN3270_FindRun(HostScreen *s, int row, int column);
bool TN3270_InsertRun(HostScreen *s, int row, const DisplayRun &run);
void TN3270_FreeRowRuns(HostScreen *s, int row, bool all);
int TN3270_InitScreenBuffers(HostScreen *s, int rows, int columns, int scrollback);
HDC TN3270_GetDC(HostScreen *s);
void TN3270_ReleaseDC(HostScreen *s);
int TN3270_PrepareDC(HostScreen *s);
int TN3270_ColToX(HostScreen *s, int column);
int TN3270_RowToY(HostScreen *s, int row);
int TN3270_XToCol(HostScreen *s, int x);
int TN3270_YToRow(HostScreen *s, int y);
inline int twColToX(HostScreen *s, int c) { return TN3270_ColToX(s, c); }
inline int twRowToY(HostScreen *s, int r) { return TN3270_RowToY(s, r); }
inline int twXToCol(HostScreen *s, int x) { return TN3270_XToCol(s, x); }
inline int twYToRow(HostScreen *s, int y) { return TN3270_YToRow(s, y); }
inline HDC twGetDC(HostScreen *s) { return TN3270_GetDC(s); }
inline void twReleaseDC(HostScreen *s) { TN3270_ReleaseDC(s); }
// Checks the run lists: sorted, unique starts, start bits exactly at the starts, colour runs not
// overlapping and a run at column 0 of the last buffer row; every font reference counted. Tests
// and debug checks call it.
bool TN3270_CheckRuns(const HostScreen *s, std::string *why = nullptr);

// ---- 9.102 text output ----
int TN3270_WriteText(HostScreen *s, int byteCount, const uint16_t *text, int mode);
int TN3270_PutString(HostScreen *s, const uint8_t *bytes, int length, int mode);
int TN3270_PutStringW(HostScreen *s, const uint16_t *text, int byteCount, int mode);
void TN3270_ClearScreen(HostScreen *s);
int TN3270_GetScreenText(HostScreen *s, int row, int column, int maximum, char *destination);
void TN3270_ScrollLines(HostScreen *s);
void TN3270_ScrollWindowLines(HostScreen *s, int lines);

// ---- 9.103 painting, colours, attributes ----
int TN3270_OnPaint(HostScreen *s, HDC paintDc, const RECT *rect);
void TN3270_PaintRect(HostScreen *s, HDC dc, const RECT *rect, bool crossHairs, bool restoreSelection);
void TN3270_Repaint(HostScreen *s);
void TN3270_InvalidateAndPost(HostScreen *s);
void TN3270_RepaintCells(HostScreen *s, POINT first, POINT second);
void TN3270_RepaintBorder(HostScreen *s);
HDC TN3270_BeginOffscreenPaint(HostScreen *s);
void TN3270_EndOffscreenPaint(HostScreen *s);
void TN3270_DrawRow(HostScreen *s, HDC dc, int row, int column, int count, bool hideCaret, bool markValid);
void TN3270_SetBkColor(HostScreen *s, COLORREF c);
void TN3270_SetTextColor(HostScreen *s, COLORREF c);
void TN3270_SetBorderColor(HostScreen *s, COLORREF c);
void TN3270_SetBorderStyle(HostScreen *s, int value);
void TN3270_SetOutlineColor(HostScreen *s, COLORREF c);
void TN3270_UseCustomColors(HostScreen *s, int on);
void TN3270_RefreshDCColors(HostScreen *s);
void TN3270_SetTextAttr(HostScreen *s, int bits);
void TN3270_AddTextAttr(HostScreen *s, int bits);
void TN3270_ClearTextAttr(HostScreen *s, int bits);
int TN3270_SetCellAttributes(HostScreen *s, int row, int column, int count, COLORREF text, COLORREF back);
void TN3270_SetRowAttributes(HostScreen *s, int row, int column, int count);
// The line-drawing program of a graphic-set character's low byte, null when it has none; the APL
// character of one, 0 when it has none.
const uint8_t *TN3270_LineProgram(uint8_t code);
uint16_t TN3270_AplChar(uint8_t code);

// ---- 9.104 status line ----
void TN3270_DrawStatusLine(HostScreen *s, HDC dc);
void TN3270_UpdateStatusLine(HostScreen *s);
BOOL TN3270_GetClientRect(HostScreen *s, HWND window, RECT *rect);
BOOL TN3270_GetWindowRect(HostScreen *s, HWND window, RECT *rect);
// The two texts of the status line as they are drawn (cursor position, message with LU name).
std::string TN3270_StatusPositionText(const HostScreen *s);
std::string TN3270_StatusMessageText(const HostScreen *s);
// The padlock's body and shackle box; false when no padlock is drawn.
bool TN3270_PadlockRects(const HostScreen *s, const RECT &area, RECT *body, RECT *shackle);

// ---- 9.105 caret, cursor, cross-hairs, selection ----
void TN3270_GetCaretRect(HostScreen *s, RECT *rect);
void TN3270_InvertCaret(HostScreen *s);
void TN3270_HideCaret(HostScreen *s);
void TN3270_ShowCaret(HostScreen *s);
void TN3270_RefreshCaret(HostScreen *s);
void TN3270_EnableCaret(HostScreen *s, int on);
void TN3270_UpdateCaret(HostScreen *s);
void TN3270_SetCaretStyle(HostScreen *s, int block, int steady);
int TN3270_SetCaretEnabledValue(HostScreen *s, int value);
void TN3270_OnSetFocus(HostScreen *s);
void TN3270_OnKillFocus(HostScreen *s);
void TN3270_SetCursor(HostScreen *s, int column, int row, int follow);
void TN3270_MoveCursor(HostScreen *s, int column, int row, int follow);
int TN3270_GetCursorCol(HostScreen *s);
int TN3270_GetCursorRow(HostScreen *s);
// The process-wide cross-hair pen: each window that draws cross-hairs takes a use of it when it
// is made and gives it back on destruction; the pen goes with the last use.
HPEN TN3270_CreateCrossHairPen(COLORREF colour, int width, int style);
void TN3270_SetCrossHairStyle(int style);
int TN3270_EnableCrossHairs(int on);
int TN3270_CrossHairsEnabled();
void TN3270_DeleteCrossHairPen();
int TN3270_CrossHairPenUsers();
void TN3270_DrawCrossHairs(HostScreen *s);
void TN3270_StartSelection(HostScreen *s, int x, int y, int keep);
void TN3270_ExtendSelection(HostScreen *s, int x, int y);
void TN3270_EndSelection(HostScreen *s, int x, int y);
void TN3270_ClearSelectionMark(HostScreen *s);
int TN3270_IsSelectionShown(HostScreen *s);
inline void twStartSelection(HostScreen *s, int x, int y, int keep) { TN3270_StartSelection(s, x, y, keep); }
inline void twExtendSelection(HostScreen *s, int x, int y) { TN3270_ExtendSelection(s, x, y); }
inline void twEndSelection(HostScreen *s, int x, int y) { TN3270_EndSelection(s, x, y); }
int TN3270_SelectRegion(HostScreen *s, int kind);
int TN3270_GetSelectionRects(HostScreen *s, CellRect out[3]);
void TN3270_RemoveRegionSelection(HostScreen *s);

// ---- 9.106 view, size, scroll-back ----
void TN3270_UpdateScrollBars(HostScreen *s);
void TN3270_SetScreenSize(HostScreen *s, SIZE *size);
int TN3270_SetScrollbackRows(HostScreen *s, int rows);
int TN3270_SetSelectionBounds(HostScreen *s, const CellRect *region);
int TN3270_SetWindowOption(HostScreen *s, int value);
int TN3270_SetVisible(HostScreen *s, int on);
int TN3270_GetScrollRows(HostScreen *s);
void TN3270_OnHScroll(HostScreen *s, int code, int position);
void TN3270_OnVScroll(HostScreen *s, int code, int position);
void TN3270_ComputeDisplaySize(HostScreen *s);
// The text rectangle: the client's top-left corner, fit columns by screen rows of cells, at most
// the client area above the status line.
RECT TN3270_TextRect(HostScreen *s);

// ---- 9.107 fonts ----
void TN3270_InitFonts(HostScreen *s);
void TN3270_InitFontSpec(LOGFONTA *spec, int height, int charset);
void TN3270_SetFontName(HostScreen *s, const char *face);
void TN3270_SetAplFontName(HostScreen *s, const char *face);
void TN3270_SetFallbackFontName(HostScreen *s, const char *face);
int TN3270_CreateFonts(HostScreen *s, LOGFONTA *lf, int charset, int repaint, int autoScale, int fitColumns);
int TN3270_SetAutoScale(HostScreen *s, int repaint, int on, int fitColumns);
int TN3270_ApplyFontSettings(HostScreen *s, const LOGFONTA *lf, int charset, int repaint, int autoScale,
                             int fitColumns);
FontEntry *TN3270_FindFontEntry(HostScreen *s, const char *face, int height, int charset, const LOGFONTA *lf);
bool TN3270_CreateFontVariants(HostScreen *s, FontVariant variants[8], const LOGFONTA *lf);
void TN3270_ApplyFontEntry(HostScreen *s, FontEntry *entry, uint32_t flagBits, int repaint);
void TN3270_FitFontSize(HostScreen *s, int width, int height, const char *face, int charset, int *widthOut,
                        int *heightOut);
HFONT TN3270_GetCellFont(HostScreen *s, int row, int column);
HFONT TN3270_GetAplFont(HostScreen *s);
HFONT TN3270_GetFallbackFont(HostScreen *s);
// Counted references to font entries; an entry whose count drops to 0 is deleted with its fonts.
void TN3270_AddFontRef(HostScreen *s, FontEntry *e);
void TN3270_ReleaseFont(HostScreen *s, FontEntry *e);

}  // namespace ite
