// Helpers shared by the files of the host screen window; not part of its interface.
#pragma once

#include "ite/hostscreen.h"

namespace ite::detail {

inline bool visible(const HostScreen *s) { return (s->windowState & 2) != 0; }
inline bool mayDraw(const HostScreen *s) { return s->window && visible(s) && !s->frozen; }

// Index of the run of the row that starts at the column, -1 when none.
int runIndexAt(const HostScreen *s, int row, int column);
// The run in effect at a cell and whether its colours apply there (a colour run covers only
// cells of its own row inside its length). Null only when no row at or above has a run.
const DisplayRun *runInEffect(const HostScreen *s, int row, int column, bool *colourApplies);
// Makes a run start at the column without changing the font or colours of any cell; returns its
// index in the row.
int splitAt(HostScreen *s, int row, int column);
// Gives the cells [from, to) of the row the font, keeping every other cell's font and colours.
void setFontRange(HostScreen *s, int row, int from, int to, FontEntry *font);
// Drops runs that change nothing (same font as the run before them, no colour part).
void normalizeRow(HostScreen *s, int row);
// Puts a copy of the run (font only) at column 0 of the row unless one starts there.
void putRunAtColumn0(HostScreen *s, int row, const DisplayRun &run);
void removeRun(HostScreen *s, int row, int index);
void clearRow(HostScreen *s, int row);
void freeAllRuns(HostScreen *s);
void remakeTextPen(HostScreen *s);
void remakeBackObjects(HostScreen *s);
// Deletes the cached pens and brushes (the window goes).
void freeColourObjects(HostScreen *s);
void prepareDc(HostScreen *s, HDC dc);
// The pixel rectangle of the view's cells.
RECT viewPixelRect(HostScreen *s);
// The client rectangle of the window (0-sized without one).
RECT clientRect(HostScreen *s);
void placeViewLayout(HostScreen *s, CellRect *out);
void placeViewFollow(HostScreen *s, CellRect *out);
void applyView(HostScreen *s, const CellRect &v, bool scrollPixels);
void deleteAllFonts(HostScreen *s);
void drawRegionRect(HostScreen *s, HDC dc, const CellRect &r, const RECT *within);

}  // namespace ite::detail
