// The geometry, mappings and formats of the library's controls as plain functions: each lives
// beside its window procedure and is what that procedure draws or stores, so the numbers can be
// checked without a window.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/draw/gdi.h"

namespace winio {

// ---- progress meter ----
// The label of a meter: the window text used as a format with the value as its one argument. Only
// one integer conversion (d, i, u, x, X, o, c with flags, width and precision) takes the value and
// "%%" is a percent sign; any other conversion is copied as it stands, so a text never makes the
// formatter read an argument that is not there.
std::string formatValueLabel(const char *format, int value);
// The edge where the bar's filled part ends: max(value × right ÷ limit, left); a limit of 0 (or
// below) leaves the bar empty, and the edge never passes right.
int meterFillEdge(int value, int left, int right, int limit);
// One frame of the sweeping band over an area of width w whose right edge is r.
struct CylonFrame {
  int last;         // L: the last phase before the sweep starts again
  int first, end;   // the band's pixels [first, end) before clipping to [0, w)
  bool headAtRight; // forward sweep: the head is the band's right end
  int half;         // the band's length
};
CylonFrame cylonFrame(int w, int r, int phase);
int cylonNextPhase(int phase, int last);
// The colour of the band's pixel k places from its head (c1 the head colour, c2 the bar's).
COLORREF cylonColour(COLORREF c1, COLORREF c2, int half, int k);

// ---- signed level meter ----
// The bar of a value in the inner area (the client area less its frame): vertical or horizontal,
// growing from the zero line (the middle, or the start edge when positive only).
RECT levelBar(const RECT &inner, int value, int maximum, bool vertical, bool positiveOnly);

// ---- audio meter, dial, LED, slider ----
// The far end of the audio meter's needle (it starts at (72, 90)).
POINT needleEnd(int value, int maximum);
// The dial's marker offset from the centre for a value.
POINT dialMarker(int value, int maximum, int radius);
// The dial's value for a pointer at (dx, dy) from the centre; false when the pointer sits on the
// centre. The value may lie outside 0 … maximum − 1 (the caller clamps).
bool dialValueAt(int dx, int dy, int radius, int maximum, int *value);
// The LED's value after setting (0 … 999) and its three digit rectangles for a client size.
int ledClamp(int value);
void ledDigitRects(int clientWidth, int clientHeight, RECT out[3]);
// The slider's value for a pointer x and its thumb's left edge for a value.
int sliderValueAt(int x, int maximum);
int sliderThumbX(int value, int maximum);

// ---- tick slider ----
struct TickScale {
  int maximum;
  int unit;        // pixels per unit (1: pixels map to values 1:1)
  int trackStart;  // the track's first pixel along the axis
  int trackLength;
};
TickScale tickScale(const char *text, int clientLength);
// Where the thumb (and the tick of value v) sits along the axis.
int tickPosition(const TickScale &s, int value);
// The value of a pointer coordinate along the axis while dragging; false when it is ignored.
bool tickValueAt(const TickScale &s, int coordinate, int *value);

// ---- spin buttons ----
struct SpinSettings {
  int value = 0, minimum = 0, maximum = 100, buddy = -1;
};
// Applies a settings text ("value;minimum;maximum;buddy", each part optional) to the settings;
// only a text that holds a ";" is read. Limits the wrong way round are swapped and the value is
// kept inside them.
void spinParse(const char *text, SpinSettings &s);
std::string spinFormat(const SpinSettings &s);
// The value after one step up (+1) or down (−1).
int spinStep(int value, int direction, int minimum, int maximum, bool wrap);
// Which button a client point is on: +1 up or right, −1 down or left, 0 none.
int spinHit(int x, int y, int width, int height, bool horizontal);

// ---- picture push button ----
struct ButtonFace {
  int pictureX, pictureY;
  RECT caption;  // where the caption is drawn (empty without one)
  DWORD layout;  // the caption placement used: 0x100 left, 0x200 right, 0x400 top, 0x800 bottom, 0 centre
};
// The face of a button W × H with a picture picW × picH (0 × 0: none) and a caption textW × textH
// (0 × 0: none), pressed or not, for a style and the screen size.
ButtonFace buttonFace(int w, int h, DWORD style, int picW, int picH, int textW, int textH, bool pressed,
                      int screenW, int screenH);

}  // namespace winio

namespace winio {

// ---- splitter ----
struct SplitLayout {
  RECT bar, pane1, pane2;
};
// The bar and the two panes over an area; a vertical bar stands `offset` pixels right of the
// area's left edge, a horizontal one `offset` pixels below its top. The bar is 6 pixels thick.
SplitLayout splitLayout(const RECT &area, bool vertical, int offset);

// ---- column header ----
// The index of the column edge within 2 pixels of x (-1: none).
int titleEdgeAt(const int *edges, int count, int x);
// Moves edge `index` to x (kept 5 pixels right of the previous edge) and every edge after it by
// the same amount; returns the edge's new place.
int titleDrag(int *edges, int count, int index, int x);

// ---- small caption ----
struct HalfHtLayout {
  RECT closeBox, strip;
};
HalfHtLayout halfHtLayout(int width, int height, int captionHeight, bool vertical);

// ---- colour swatch ----
// The base colour with its lightness set from the value (0 black … 50 the colour … 100 white).
COLORREF swatchColour(COLORREF base, int value);

// ---- character-set text ----
// One piece of escaped product-character-set text as it is drawn: its characters and the font
// it takes (0 the base terminal font, 1 the second, 2 the third, 3 the control and key-name font).
struct WcsPiece {
  std::string text;
  int font;
};
// Output tables: for the codes 512 … 1119, the glyph position in each of the three terminal
// fonts (0: not there). Null tables count as empty.
struct WcsOutputTables {
  const unsigned char *font[3];
};
std::vector<WcsPiece> wcsPieces(const char *escaped, const WcsOutputTables &tables);

}  // namespace winio

namespace winio {

// ---- edit fields ----
// Whether a digits-only field (flags bit 0) takes a typed character.
bool editAccepts(int flags, unsigned char c);
// The settings text of a multi-line field: "name;flags" for a file, "name;index;flags;handle"
// for a text block of the runtime (handles, never addresses, travel in the text).
struct EditBoxSettings {
  std::string name;
  int index = -1;
  long flags = 0;
  int handle = 0;
  bool memory = false;
  bool valid = false;  // a text with ";" and non-zero flags
};
EditBoxSettings editBoxParse(const char *text, bool memoryMode);
std::string editBoxFormat(const EditBoxSettings &s);
// A text block's ";"-separated lines as field contents, and back (each line, however long,
// followed by ";").
std::string memoryToText(const char *block);
std::vector<std::string> textLines(const std::string &contents);
std::string textToMemory(const std::string &contents);
// The size of a property-value record of a type (28 for numbers, 25 + length for texts).
int propRecordSize(DWORD type, const char *text);

}  // namespace winio

namespace winio {

// ---- history combo ----
// Adds a text to a most-recent-first history: an equal entry (without regard to case) goes, the
// text comes first, and at most maxItems entries stay.
void historyAdd(std::vector<std::string> &items, const std::string &text, int maxItems);
// The entry that completes typed text: the first entry starting with it without regard to case,
// when its start matches the typed text exactly; -1 otherwise.
int historyComplete(const std::vector<std::string> &items, const std::string &typed);

}  // namespace winio

namespace winio {

// ---- elapsed time and media commands ----
// "h:mm:ss" from an hour, "m:ss" from a minute, else ":ss".
std::string timerText(int totalSeconds);
// The words of a media command string; a word in double quotes keeps its blanks.
std::vector<std::string> mediaWords(const std::string &command);
// A file name quoted for a command string, so that no name adds words of its own.
std::string mediaQuote(const std::string &file);

}  // namespace winio

namespace winio {

// ---- character-set lists and the code-page editor ----
// The items of the code lists: "<n>" for n from 512 (from 1 with Keyin) to 1119.
std::vector<std::string> wcsListItems(bool keyin);
// The mapping rows: "n=b" for the codes 512 … 1119 (b = n mod 256), or "b=n" for the bytes
// 0 … 255 (n = b + 512).
std::vector<std::string> codePageItems(bool wcsMode);
bool codePageSides(const std::string &item, int *left, int *right);
// The row with a new right side.
std::string codePageWith(const std::string &item, const std::string &right);

}  // namespace winio
