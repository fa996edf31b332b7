// Text print jobs on printer device contexts.
#include "util/printjob.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace {
// Prints text on a printer context as a grid of equal cells. Characters collect in the job's
// pending line; a flush turns each into a wide character and a font, and neighbours sharing a font
// are drawn as one run that moves the print position on. A page is started only when something
// arrives for it, which a flag in the job tracks. A job must be opened first and closed last,
// since closing prints the remainder, ends the document and frees the fonts and the job.
bool faceIs(const LOGFONTW &lf, const char16_t *face) { return std::u16string(lf.lfFaceName) == face; }
bool terminalFace(const LOGFONTW &lf) {
  std::u16string f(lf.lfFaceName);
  return f == u"Wexo" || f.rfind(u"WexoCS", 0) == 0;
}
// The set holds one bit per character: 0x41 is bit 1 of byte 8.
bool hasChar(const BYTE *set, WCHAR c) { return (set[c >> 3] >> (c & 7)) & 1; }

void startPageIfNeeded(PrintJob *job) {
  if (job->newPage) {
    StartPage(job->printer);
    job->newPage = false;
  }
}
}  // namespace

// Default grid sizes come from the font selected in the context at the time of the call. The
// caller owns the result and must hand it to ClosePrintJob.
PrintJob *OpenPrintJob(HDC printer, const HFONT *fonts, const BYTE *const *charSets,
                       const PAGESETUPDLGW *setup, int lines, int columns) {
  if (!printer) return nullptr;
  auto job = std::make_unique<PrintJob>();
  job->printer = printer;
  job->newPage = true;
  int dpiX = std::max(1, GetDeviceCaps(printer, LOGPIXELSX)),
      dpiY = std::max(1, GetDeviceCaps(printer, LOGPIXELSY));
  if (setup) {
    // Margins arrive in 1/100 mm or 1/1000 inch, so the divisor is units per inch: 1000
    // thousandths at 600 dpi give 600 pixels. The 64-bit product cannot overflow.
    long div = (setup->Flags & PSD_INHUNDREDTHSOFMILLIMETERS) ? 2540 : 1000;
    job->margins.left = static_cast<LONG>(int64_t(setup->rtMargin.left) * dpiX / div);
    job->margins.right = static_cast<LONG>(int64_t(setup->rtMargin.right) * dpiX / div);
    job->margins.top = static_cast<LONG>(int64_t(setup->rtMargin.top) * dpiY / div);
    job->margins.bottom = static_cast<LONG>(int64_t(setup->rtMargin.bottom) * dpiY / div);
  }
  job->pageWidth = GetDeviceCaps(printer, HORZRES);
  job->pageHeight = GetDeviceCaps(printer, VERTRES);
  TEXTMETRICW tm{};
  GetTextMetricsW(printer, &tm);
  job->printerFont = GetCurrentObject(printer, OBJ_FONT);
  // The default count uses the full page height, margins included. With height 6600, tmHeight 100
  // and margins of 300 each, 66 lines share 6000 pixels, so a line is 90 high.
  if (lines <= 0) lines = job->pageHeight / std::max<LONG>(1, tm.tmHeight);
  lines = std::max(1, lines);
  job->lines = lines;
  job->lineHeight =
      std::max(1, static_cast<int>((job->pageHeight - job->margins.top - job->margins.bottom) / lines));
  for (int i = 0; i < PRINTJOB_FONTS; ++i) job->charSets[i] = charSets ? charSets[i] : nullptr;
  if (columns <= 0) columns = job->pageWidth / std::max<LONG>(1, tm.tmAveCharWidth - 2);
  columns = std::max(1, columns);
  job->columns = columns;
  job->charWidth =
      std::max(1, static_cast<int>((job->pageWidth - job->margins.left - job->margins.right) / columns));
  for (int i = 0; fonts && i < PRINTJOB_FONTS && fonts[i]; ++i) {
    LOGFONTW lf{};
    if (!GetObjectW(fonts[i], sizeof lf, &lf)) break;
    job->nonTerminalFace[i] = !terminalFace(lf);
    lf.lfHeight = job->lineHeight;
    TraceLog(TRACE_DRIVER, "OpenPrintJob tmHeight override = %d\n", static_cast<int>(tm.tmHeight));
    lf.lfWidth = job->charWidth * (faceIs(lf, u"Droid Sans Fallback") ? 2 : 1);
    lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
    job->fonts[i] = CreateFontIndirectW(&lf);
    job->nFonts = i + 1;
  }
  job->x = job->margins.left;
  job->y = job->margins.top;
  DOCINFOW doc{sizeof(DOCINFOW), u"Brelvon Document", nullptr, nullptr, 0};
  // PrintJob has no destructor that deletes fonts, so the failure path must do it before the job
  // is freed.
  if (StartDocW(printer, &doc) <= 0) {
    for (HFONT f : job->fonts)
      if (f) DeleteObject(f);
    return nullptr;
  }
  return job.release();
}

PrintJob *OpenPrintJobFont(HDC printer, HFONT font) {
  // The null ends the list. Without character sets, this font takes every character that has a
  // wide form.
  HFONT list[2] = {font, nullptr};
  return OpenPrintJob(printer, list, nullptr, nullptr, 0, 0);
}

// Pending characters are dropped here, so callers flush first. The next page is not started yet,
// so a final form feed leaves no blank page behind it.
int PrintJobEndPage(PrintJob *job) {
  job->x = job->margins.left;
  job->pending = 0;
  job->y = job->margins.top;
  int r = EndPage(job->printer);
  job->newPage = true;
  return r;
}

int PrintJobChar(PrintJob *job, WORD code, WCHAR wide) {
  if (!job) return 0;
  // Control characters start a page too, so a form feed on a fresh page prints a blank one.
  startPageIfNeeded(job);
  WCHAR c = wide ? wide : static_cast<WCHAR>(code);
  if (c == '\n' || c == '\f' || c == '\r') {
    PrintJobFlushLine(job);
    if (c == '\n') {
      // A line feed only moves down; x returns to the margin on a carriage return or a page end.
      // With a limit of 6300 and lines of 100, y = 6200 still fits and 6300 ends the page.
      job->y += job->lineHeight;
      // A line whose bottom lies exactly on the limit still fits on the page.
      if (job->y + job->lineHeight > job->pageHeight - job->margins.bottom) PrintJobEndPage(job);
    } else if (c == '\f') {
      PrintJobEndPage(job);
    } else {
      job->x = job->margins.left;
    }
    return 1;
  }
  // A full pending line is printed first, so a long line keeps every character (continuing on
  // the same line, where the page edge clips what lies beyond it).
  if (job->pending == PRINTJOB_LINE) PrintJobFlushLine(job);
  job->line[job->pending++] = PrintJobPair{code, wide};
  return 1;
}

void PrintJobFlushLine(PrintJob *job) {
  if (!job || job->pending == 0) return;
  startPageIfNeeded(job);
  const WCSCode *toUnicode = GetWCSToUnicodeTable();
  // The count is copied because PrintJobTextOut lowers the pending count as runs are drawn.
  int n = job->pending;
  std::vector<WCHAR> chars(static_cast<size_t>(n));
  std::vector<HFONT> fontOf(static_cast<size_t>(n));
  HFONT current = job->nFonts ? job->fonts[0] : nullptr;
  for (int i = 0; i < n; ++i) {
    const PrintJobPair &p = job->line[i];
    WCHAR c = p.wide;
    if (!c) {
      // Code 0x0941 becomes 0x141. If the table has no entry for it, it exceeds 255 and c stays 0,
      // so the low byte 0x41 is printed.
      int code = p.code & 0x7FF;
      WCSCode u = (code >= 1 && code < WCS_UNICODE_COUNT && toUnicode) ? toUnicode[code] : 0;
      c = u ? u : (code <= 255 ? static_cast<WCHAR>(code) : 0);
    }
    if (c == 0) {
      // Printed as its byte code in the current font.
      chars[static_cast<size_t>(i)] = static_cast<WCHAR>(p.code & 0xFF);
    } else {
      chars[static_cast<size_t>(i)] = c;
      HFONT chosen = nullptr;
      // The first match wins. A font without a set takes any character; one with a set needs a
      // non-terminal face and the character's bit.
      for (int k = 0; k < job->nFonts && !chosen; ++k)
        if (!job->charSets[k] || (job->nonTerminalFace[k] && hasChar(job->charSets[k], c)))
          chosen = job->fonts[k];
      current = chosen;  // null: the printer's own font
    }
    fontOf[static_cast<size_t>(i)] = current;
  }
  int start = 0;
  // Fonts A A B A give three runs, drawn left to right because each call advances x for the next.
  while (start < n) {
    int end = start + 1;
    while (end < n && fontOf[static_cast<size_t>(end)] == fontOf[static_cast<size_t>(start)]) ++end;
    PrintJobTextOut(job, fontOf[static_cast<size_t>(start)], chars.data() + start, end - start);
    start = end;
  }
  job->pending = 0;
}

void PrintJobTextOut(PrintJob *job, HFONT font, const WCHAR *text, int count) {
  if (!job || count <= 0) return;
  HGDIOBJ old = SelectObject(job->printer, font ? static_cast<HGDIOBJ>(font) : job->printerFont);
  RECT clip{job->x, job->y, job->pageWidth - job->margins.right, job->pageHeight - job->margins.bottom};
  std::vector<INT> adv(static_cast<size_t>(count));
  int cells = 0;
  for (int i = 0; i < count; ++i) {
    // Explicit advances keep the grid whatever the glyph widths: with cells of 20, a narrow and a
    // wide character advance 20 and 40, and x moves by 60.
    int w = CharCellWidth(text[i]) == 2 ? 2 : 1;
    adv[static_cast<size_t>(i)] = w * job->charWidth;
    cells += w;
  }
  SetBkMode(job->printer, TRANSPARENT);
  ExtTextOutW(job->printer, job->x, job->y, ETO_CLIPPED, &clip, text, static_cast<UINT>(count), adv.data());
  job->pending = std::max(0, job->pending - count);
  job->x += cells * job->charWidth;
  // Restoring the old object keeps the job's fonts out of the context, so they can be deleted at
  // close.
  if (old) SelectObject(job->printer, old);
}

int ClosePrintJob(PrintJob *job) {
  if (!job) return 0;
  std::unique_ptr<PrintJob> owned(job);
  // This must come before the page end, which clears the pending line.
  PrintJobFlushLine(job);
  if (!job->newPage) PrintJobEndPage(job);  // a job that printed nothing has no page to end
  EndDoc(job->printer);
  for (HFONT f : job->fonts)
    if (f) DeleteObject(f);
  // Page operations run on this thread, so nothing is in progress once the document has ended.
  while (job->busy > 0) {
    MSG msg;
    if (!PeekMessage(&msg, nullptr, 0, 0, 1)) break;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return 1;
}

LPCWSTR DevNamesDevice(const DEVNAMES *names) {
  if (!names) return nullptr;
  // The offset counts characters, not bytes, so the cast comes before the addition. The result
  // points into the caller's block.
  return reinterpret_cast<const WCHAR *>(names) + names->wDeviceOffset;
}
LPCSTR DevNamesDeviceA(const DEVNAMES *names) {
  if (!names) return nullptr;
  return reinterpret_cast<const char *>(names) + names->wDeviceOffset;
}
