// Drawing API of the platform layer, shaped like the graphics interface the system was written
// against: device contexts, bitmaps, brushes, pens, fonts, regions, palettes, text and blits.
//
// Handles are typed pointers to objects the layer owns and keeps in a table of live objects, so a
// stale or foreign handle is refused (the call fails) instead of being dereferenced. Window device
// contexts draw into a plat::Surface (surface.h) owned by whoever owns the window; memory device
// contexts draw into the bitmap selected into them; printer device contexts (print.h) draw into
// pages of a PDF document. All colours are COLORREF (0x00BBGGRR).
#pragma once

#include "platform/types.h"

// ---- handle types -------------------------------------------------------------------------------
// Every graphics object derives from GdiObjectHandle so that HBITMAP, HFONT, ... convert to
// HGDIOBJ implicitly, as callers expect. The layer's objects derive from these tags.
struct GdiObjectHandle {
  virtual ~GdiObjectHandle() = default;
};
struct GdiBitmapHandle : GdiObjectHandle {};
struct GdiBrushHandle : GdiObjectHandle {};
struct GdiPenHandle : GdiObjectHandle {};
struct GdiFontHandle : GdiObjectHandle {};
struct GdiRegionHandle : GdiObjectHandle {};
struct GdiPaletteHandle : GdiObjectHandle {};
struct GdiDcHandle {
  virtual ~GdiDcHandle() = default;
};

typedef GdiObjectHandle *HGDIOBJ;
typedef GdiBitmapHandle *HBITMAP;
typedef GdiBrushHandle *HBRUSH;
typedef GdiPenHandle *HPEN;
typedef GdiFontHandle *HFONT;
typedef GdiRegionHandle *HRGN;
typedef GdiPaletteHandle *HPALETTE;
typedef GdiDcHandle *HDC;

typedef const char *LPCSTR;
typedef char *LPSTR;
typedef const WCHAR *LPCWSTR;
typedef WCHAR *LPWSTR;

// ---- plain records --------------------------------------------------------------------------------
struct RECT {
  LONG left, top, right, bottom;
};
typedef RECT *LPRECT;
typedef const RECT *LPCRECT;
struct POINT {
  LONG x, y;
};
typedef POINT *LPPOINT;
struct SIZE {
  LONG cx, cy;
};
typedef SIZE *LPSIZE;

constexpr int LF_FACESIZE = 32;
struct LOGFONTA {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
struct LOGFONTW {
  LONG lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight;
  BYTE lfItalic, lfUnderline, lfStrikeOut, lfCharSet, lfOutPrecision, lfClipPrecision, lfQuality,
      lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRICW {
  LONG tmHeight, tmAscent, tmDescent, tmInternalLeading, tmExternalLeading, tmAveCharWidth, tmMaxCharWidth,
      tmWeight, tmOverhang, tmDigitizedAspectX, tmDigitizedAspectY;
  WCHAR tmFirstChar, tmLastChar, tmDefaultChar, tmBreakChar;
  BYTE tmItalic, tmUnderlined, tmStruckOut, tmPitchAndFamily, tmCharSet;
};
struct ABC {
  int abcA;
  UINT abcB;
  int abcC;
};

struct BITMAP {
  LONG bmType, bmWidth, bmHeight, bmWidthBytes;
  WORD bmPlanes, bmBitsPixel;
  void *bmBits;
};
struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  ULONG_PTR lbHatch;
};
struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

struct RGBQUAD {
  BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth, biHeight;
  WORD biPlanes, biBitCount;
  DWORD biCompression, biSizeImage;
  LONG biXPelsPerMeter, biYPelsPerMeter;
  DWORD biClrUsed, biClrImportant;
};
// A header followed by its colour table; callers allocate room for up to 256 entries.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct PALETTEENTRY {
  BYTE peRed, peGreen, peBlue, peFlags;
};
struct LOGPALETTE {
  WORD palVersion, palNumEntries;
  PALETTEENTRY palPalEntry[1];
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore, fIncUpdate;
  BYTE rgbReserved[32];
};

struct DOCINFOW {
  int cbSize;
  LPCWSTR lpszDocName, lpszOutput, lpszDatatype;
  DWORD fwType;
};
struct DOCINFOA {
  int cbSize;
  LPCSTR lpszDocName, lpszOutput, lpszDatatype;
  DWORD fwType;
};

// ---- constants ------------------------------------------------------------------------------------
// Ternary raster operations: bits 16-23 are the truth table over pattern (0xF0), source (0xCC)
// and destination (0xAA); every code is evaluated from that byte.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD SRCERASE = 0x00440328;
constexpr DWORD NOTSRCCOPY = 0x00330008;
constexpr DWORD NOTSRCERASE = 0x001100A6;
constexpr DWORD MERGECOPY = 0x00C000CA;
constexpr DWORD MERGEPAINT = 0x00BB0226;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD PATPAINT = 0x00FB0A09;
constexpr DWORD PATINVERT = 0x005A0049;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

constexpr UINT ETO_OPAQUE = 0x0002;
constexpr UINT ETO_CLIPPED = 0x0004;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3, BLACK_BRUSH = 4,
              NULL_BRUSH = 5, HOLLOW_BRUSH = 5, WHITE_PEN = 6, BLACK_PEN = 7, NULL_PEN = 8,
              OEM_FIXED_FONT = 10, ANSI_FIXED_FONT = 11, ANSI_VAR_FONT = 12, SYSTEM_FONT = 13,
              DEVICE_DEFAULT_FONT = 14, DEFAULT_PALETTE = 15, SYSTEM_FIXED_FONT = 16, DEFAULT_GUI_FONT = 17,
              DC_BRUSH = 18, DC_PEN = 19;

constexpr UINT BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2;
constexpr int HS_HORIZONTAL = 0, HS_VERTICAL = 1, HS_FDIAGONAL = 2, HS_BDIAGONAL = 3, HS_CROSS = 4,
              HS_DIAGCROSS = 5;
constexpr int PS_SOLID = 0, PS_DASH = 1, PS_DOT = 2, PS_NULL = 5;

constexpr LONG FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400, FW_MEDIUM = 500,
               FW_SEMIBOLD = 600, FW_BOLD = 700, FW_HEAVY = 900;
constexpr BYTE ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, OEM_CHARSET = 255;
constexpr BYTE OUT_DEFAULT_PRECIS = 0, OUT_TT_ONLY_PRECIS = 7;
constexpr BYTE FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_MODERN = 0x30;
constexpr BYTE NONANTIALIASED_QUALITY = 3, ANTIALIASED_QUALITY = 4;

// GetDeviceCaps indices.
constexpr int DRIVERVERSION = 0, TECHNOLOGY = 2, HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10,
              BITSPIXEL = 12, PLANES = 14, NUMCOLORS = 24, RASTERCAPS = 38, LOGPIXELSX = 88, LOGPIXELSY = 90,
              SIZEPALETTE = 104, PHYSICALWIDTH = 110, PHYSICALHEIGHT = 111, PHYSICALOFFSETX = 112,
              PHYSICALOFFSETY = 113;
constexpr int DT_RASDISPLAY = 1, DT_RASPRINTER = 2;
constexpr int RC_PALETTE = 0x0100;

constexpr UINT BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;
constexpr DWORD CBM_INIT = 4;

constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
constexpr int ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
constexpr int MM_TEXT = 1;
constexpr int GDI_ERROR = -1;
constexpr UINT FR_PRIVATE = 0x10;
constexpr int SP_ERROR = -1;

// ---- device contexts ------------------------------------------------------------------------------
HDC CreateCompatibleDC(HDC hdc);
// Driver "DISPLAY" gives a display context; "WINSPOOL" (or a null driver) with a printer name
// gives a printer context (print.h).
HDC CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void *devmode);
HDC CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *devmode);
HDC CreateICW(LPCWSTR driver, LPCWSTR device, LPCWSTR output, const void *devmode);
HDC CreateICA(LPCSTR driver, LPCSTR device, LPCSTR output, const void *devmode);
BOOL DeleteDC(HDC hdc);
int GetDeviceCaps(HDC hdc, int index);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);
int SetMapMode(HDC hdc, int mode);
int GetMapMode(HDC hdc);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old);
BOOL GetViewportOrgEx(HDC hdc, LPPOINT org);
int GetClipBox(HDC hdc, LPRECT rect);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int SelectClipRgn(HDC hdc, HRGN rgn);

// ---- objects ------------------------------------------------------------------------------------
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void *bits);
HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                       const BITMAPINFO *info, UINT usage);
int SetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, const void *bits, const BITMAPINFO *info,
              UINT usage);
int GetDIBits(HDC hdc, HBITMAP bitmap, UINT start, UINT lines, void *bits, BITMAPINFO *info, UINT usage);
int StretchDIBits(HDC hdc, int x, int y, int width, int height, int srcX, int srcY, int srcWidth,
                  int srcHeight, const void *bits, const BITMAPINFO *info, UINT usage, DWORD rop);
HBRUSH CreateSolidBrush(COLORREF colour);
HBRUSH CreateHatchBrush(int hatch, COLORREF colour);
HBRUSH CreatePatternBrush(HBITMAP bitmap);
HPEN CreatePen(int style, int width, COLORREF colour);
HFONT CreateFontIndirectA(const LOGFONTA *lf);
HFONT CreateFontIndirectW(const LOGFONTW *lf);
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT *rect);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int GetRgnBox(HRGN rgn, LPRECT rect);
BOOL PtInRegion(HRGN rgn, int x, int y);
HPALETTE CreatePalette(const LOGPALETTE *palette);
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL background);
UINT RealizePalette(HDC hdc);
COLORREF GetNearestColor(HDC hdc, COLORREF colour);
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
BOOL DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);
int GetObjectA(HGDIOBJ object, int size, void *out);
int GetObjectW(HGDIOBJ object, int size, void *out);
constexpr UINT OBJ_PEN = 1, OBJ_BRUSH = 2, OBJ_PAL = 5, OBJ_FONT = 6, OBJ_BITMAP = 7;

// ---- drawing ------------------------------------------------------------------------------------
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop);
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
int FillRect(HDC hdc, const RECT *rect, HBRUSH brush);
BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush);
BOOL InvertRect(HDC hdc, const RECT *rect);
BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// The ellipse in the box: its inside filled with the selected brush, its outline with the pen.
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF colour);
COLORREF GetPixel(HDC hdc, int x, int y);
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;
// Copies a rectangle of the context by (dx, dy); the uncovered part is given in *update.
BOOL ScrollDC(HDC hdc, int dx, int dy, const RECT *scroll, const RECT *clip, HRGN updateRgn, LPRECT update);

// ---- text ---------------------------------------------------------------------------------------
// Each character advances by advances[i] when advances is given (the terminal's per-cell layout),
// else by its glyph advance. ETO_OPAQUE fills *rect with the background colour first; ETO_CLIPPED
// clips the glyphs to *rect.
// The 8-bit forms read their text by the rule of windowTextToUtf16 (wintext.h: UTF-8 where it is
// well formed, Latin-1 otherwise), counts being bytes; ExtTextOutA with advances takes one byte
// as one character (Latin-1), since the advances are given per byte.
BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCWSTR text, UINT count,
                 const INT *advances);
BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT *rect, LPCSTR text, UINT count,
                 const INT *advances);
BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR text, int count);
BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count);
COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
int SetTextCharacterExtra(HDC hdc, int extra);
BOOL GetCharABCWidthsW(HDC hdc, UINT first, UINT last, ABC *out);
BOOL GetCharWidth32W(HDC hdc, UINT first, UINT last, INT *out);
BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR text, int count, LPSIZE size);
BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, LPSIZE size);
int GetTextFaceW(HDC hdc, int count, LPWSTR face);
BOOL GetTextMetricsW(HDC hdc, TEXTMETRICW *tm);
// Makes the faces of a font file available to CreateFontIndirect (the product's own fonts).
int AddFontResourceExW(LPCWSTR path, DWORD flags, void *reserved);
int AddFontResourceExA(LPCSTR path, DWORD flags, void *reserved);
BOOL RemoveFontResourceExW(LPCWSTR path, DWORD flags, void *reserved);

// ---- rectangles ---------------------------------------------------------------------------------
BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
BOOL SetRectEmpty(LPRECT rect);
BOOL IsRectEmpty(const RECT *rect);
BOOL EqualRect(const RECT *a, const RECT *b);
BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b);
BOOL UnionRect(LPRECT out, const RECT *a, const RECT *b);
BOOL SubtractRect(LPRECT out, const RECT *a, const RECT *b);
BOOL OffsetRect(LPRECT rect, int dx, int dy);
BOOL InflateRect(LPRECT rect, int dx, int dy);
BOOL PtInRect(const RECT *rect, POINT pt);

// ---- printer contexts (pages of a drawn print job; see print.h) ----------------------------------
int StartDocW(HDC hdc, const DOCINFOW *doc);
int StartDocA(HDC hdc, const DOCINFOA *doc);
int EndDoc(HDC hdc);
int AbortDoc(HDC hdc);
int StartPage(HDC hdc);
int EndPage(HDC hdc);
