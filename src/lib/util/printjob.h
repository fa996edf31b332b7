// Text print jobs on a printer device context (a fixed grid of lines and columns over the
// printable page, up to six fonts chosen per character), and the bitmap helpers of windows and
// controls: backgrounds (stretched, tiled, centred), off-screen contexts, transparent and
// disabled bitmap looks.
#pragma once

#include "platform/draw/gdi.h"
#include "platform/draw/print.h"
#include "platform/ui/window.h"

constexpr int PRINTJOB_FONTS = 6;
constexpr int PRINTJOB_LINE = 256;

struct PrintJobPair {
  WORD code;   // byte code (a WCS code: its low 11 bits are used)
  WCHAR wide;  // wide character, 0 when none
};

struct PrintJob {
  HDC printer = nullptr;
  HFONT fonts[PRINTJOB_FONTS] = {};
  int nFonts = 0;
  HGDIOBJ printerFont = nullptr;  // the context's own font, for characters no font takes
  int busy = 0;
  int pageWidth = 0, pageHeight = 0;
  int lineHeight = 0, charWidth = 0;
  bool newPage = true;
  int x = 0, y = 0;
  int pending = 0;
  PrintJobPair line[PRINTJOB_LINE] = {};
  const BYTE *charSets[PRINTJOB_FONTS] = {};  // 65,536-bit sets, or null
  bool nonTerminalFace[PRINTJOB_FONTS] = {};
  int lines = 0, columns = 0;
  RECT margins{};
};

// fonts: up to six handles, ended by the first null. charSets: six pointers or null.
PrintJob *OpenPrintJob(HDC printer, const HFONT *fonts, const BYTE *const *charSets,
                       const PAGESETUPDLGW *setup, int lines, int columns);
PrintJob *OpenPrintJobFont(HDC printer, HFONT font);
int PrintJobChar(PrintJob *job, WORD code, WCHAR wide);
void PrintJobFlushLine(PrintJob *job);
void PrintJobTextOut(PrintJob *job, HFONT font, const WCHAR *text, int count);
int PrintJobEndPage(PrintJob *job);
int ClosePrintJob(PrintJob *job);

LPCWSTR DevNamesDevice(const DEVNAMES *names);
LPCSTR DevNamesDeviceA(const DEVNAMES *names);

void PaintBackgroundBitmap(HWND hwnd, HDC hdc, HBITMAP bitmap, int mode, COLORREF colour);
HBITMAP FitBitmapToWindow(HWND hwnd, HBITMAP bitmap, int mode, COLORREF colour);
HDC BeginOffscreenDC(HWND hwnd, HBITMAP bitmap);
void EndOffscreenDC(HDC hdc);
void w32DrawBitmap(HWND hwnd, HDC hdc, HBITMAP bitmap, int x, int y, DWORD rop);
void w32StretchBitmap(HDC hdc, HBITMAP bitmap, int x, int y, int width, int height, DWORD rop);
void w32DrawBitmapPart(HDC hdc, HBITMAP bitmap, int x, int y, int srcX, int srcY, int width, int height,
                       DWORD rop);
void w32DrawBitmapDisabled(HDC hdc, HBITMAP bitmap, int x, int y, BOOL transparent, COLORREF colour);
void w32DrawTransparentBitmap(HDC hdc, HBITMAP bitmap, int x, int y, COLORREF transparent);
void w32BitBltCopy(HDC hdc, int x, int y, int width, int height, HDC src);
