// Screen printing (raw bytes through the spooler, a drawn job, or a file), the printer-slot
// properties and the print-setup text of the character-terminal control.
#include "te/tecontrol/control/teprint.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/draw/print.h"
#include "platform/utf.h"
#include "te/tecontrol/control/tecontrol.h"
#include "te/tecontrol/control/temodule.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/print.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
#include "util/printjob.h"
#include "util/trace.h"

using plat::ctl::DispMember;
using plat::ctl::MemberKind;
using plat::ctl::Variant;

namespace {

// Prefix shared by the trace lines of the raw and the drawn print path, so both report under the
// one member name.
constexpr const char *kPrinterMember = "CTecontrolCtrl::PrintScreen_Printer";

// The printer-slot properties: one family per field, slot 1 without a number, slots 2 to 6
// with the number appended.
enum SlotField { kMode, kFile, kFlags, kFlush, kStopFlags, kIgnoreStop, kPause, kLines, kColumns };

// What a dispatch id stands for, once looked up: the field to touch and the slot it belongs to. A
// slot of -1 is resolved to the session's current printer only when the property is used.
struct SlotProperty {
  SlotField field;
  int slot;  // 0..5; the current slot for lines and columns
};

// Built on first use and kept for the life of the process. Going from names to ids here means the
// ids stay defined in one place, the control's member table.
const std::map<DISPID, SlotProperty> &slotProperties() {
  static const std::map<DISPID, SlotProperty> table = [] {
    static const std::pair<const char *, SlotField> families[] = {
        {"PrinterMode", kMode},   {"PrinterFile", kFile},         {"PrinterFlags", kFlags},
        {"PrinterFlush", kFlush}, {"PrintStopFlags", kStopFlags}, {"IgnorePrintStop", kIgnoreStop},
        {"PrinterPause", kPause}};
    std::map<DISPID, SlotProperty> t;
    const plat::ctl::DispatchTable &members = TEControlMemberTable();
    for (const auto &[name, field] : families) {
      for (int k = 0; k < 6; ++k) {
        // The loop index is 0-based while the names count from 1: k = 0 gives "PrinterMode", k = 1
        // gives "PrinterMode2", k = 5 gives "PrinterMode6".
        std::string n = k == 0 ? std::string(name) : name + std::to_string(k + 1);
        // A name the member table lacks, or has as something other than a property, is skipped.
        // Its id then has no row here and invoke answers DISP_E_MEMBERNOTFOUND.
        if (const DispMember *m = members.byName(n); m && m->kind == MemberKind::Property)
          t[m->id] = SlotProperty{field, k};
      }
    }
    // These two exist once, without numbered variants, and follow whichever slot is current at the
    // time of the call.
    if (const DispMember *m = members.byName("PrinterLines")) t[m->id] = SlotProperty{kLines, -1};
    if (const DispMember *m = members.byName("PrinterColumns")) t[m->id] = SlotProperty{kColumns, -1};
    return t;
  }();
  return table;
}

std::string utf8(const std::u16string &s) { return plat::utf16ToUtf8(s); }

// Gives the print paths' result to the control's LastError property.
void passLastError(CTecontrolCtrl &c, LONG v) { c.SetLastError(v); }

// Closes what the print paths open when they leave early.
struct PrinterCloser {
  void operator()(PrinterHandle *h) const { ClosePrinter(h); }
};
struct DcDeleter {
  void operator()(HDC dc) const { DeleteDC(dc); }
};
// Drops the result of fclose, which is fine for early exits only. A path that must know whether
// its data was written releases the pointer and closes the file itself.
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using PrinterPtr = std::unique_ptr<PrinterHandle, PrinterCloser>;
using DcPtr = std::unique_ptr<std::remove_pointer_t<HDC>, DcDeleter>;
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One field of the print-setup text, read from `text` at `pos` as "%d" reads it (white space,
// a sign, digits); the number must fit the field's width. False, with `pos` unchanged, when the
// text holds no such number there.
bool readSetupNumber(std::string_view text, size_t &pos, bool sixteenBits, long long &out) {
  // Works on a copy of the position, so that every failing return leaves the caller's `pos` where
  // it was.
  size_t q = pos;
  // Reading past the end yields NUL, which is neither white space, sign nor digit, so each scan
  // below stops at the end of the text without a bounds check of its own.
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  while (at(q) == ' ' || at(q) == '\t' || at(q) == '\n' || at(q) == '\r' || at(q) == '\f' || at(q) == '\v')
    ++q;
  bool negative = false;
  // Only one sign is taken: "-12" gives -12, while "+-12" fails at the digit test that follows.
  if (at(q) == '+' || at(q) == '-') negative = text[q++] == '-';
  if (!std::isdigit(static_cast<unsigned char>(at(q)))) return false;
  long long v = 0;
  bool tooLong = false;
  for (; std::isdigit(static_cast<unsigned char>(at(q))); ++q) {
    // Stops accumulating well before a long long could overflow, yet goes on consuming digits. The
    // flag is needed because the value held at that point no longer matches the text.
    if (v > 100000000000LL)
      tooLong = true;
    else
      v = v * 10 + (text[q] - '0');
  }
  if (negative) v = -v;
  // A value outside the field's width is refused, not truncated: 40000 is accepted for a 32-bit
  // field and fails for a 16-bit one, whose upper limit is 32767.
  const long long lo = sixteenBits ? SHRT_MIN : INT_MIN, hi = sixteenBits ? SHRT_MAX : INT_MAX;
  if (tooLong || v < lo || v > hi) return false;
  out = v;
  pos = q;
  return true;
}

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

void TePrinting::setLastError(LONG v) {
  // The result is kept here as well as handed to the control, so both hold the same value after
  // each print attempt.
  lastError_ = v;
  passLastError(c_, v);
}

// The pointer leads into the session's own array, so it is valid only as long as the session is.
// Null means no session or an index outside 0 to 5.
TEPrinterSlot *TePrinting::slot(int index) {
  TESession *s = c_.Session();
  if (!s || index < 0 || index > 5) return nullptr;
  return &s->printers[index];
}

// The clamp makes an out-of-range current printer land on slot 0 or 5, so the result is null only
// without a session. The print methods rely on this: they check the session first and then
// dereference the result untested.
TEPrinterSlot *TePrinting::currentSlot() {
  TESession *s = c_.Session();
  return s ? slot(std::clamp(s->curPrinter, 0, 5)) : nullptr;
}

// ---- control slots ------------------------------------------------------------------------------

void TePrinting::SetPrinterFileOf(int index, const std::string &text) {
  // One property serves as both file and printer name, so it is stored twice: the UTF-8 bytes for
  // opening a file, and the UTF-16 form for the spooler and device-context calls. The two must be
  // changed together.
  TEPrinterSlot *p = slot(index);
  if (!p) return;
  p->fileName = text;
  p->printerName = plat::utf8ToUtf16(text);
}

std::u16string TePrinting::GetPrinterFileOf(int index) {
  TEPrinterSlot *p = slot(index);
  return p ? p->printerName : std::u16string();
}

// Requests are codes, not a bit mask. 0 and the default case switch between bits 0x01 and 0x02,
// which exclude each other; 2 and 3 set and clear 0x10 and leave the other bits alone. With
// fileFlags at 0x12, request 0 gives 0x11.
void TePrinting::SetPrinterFlagsOf(int index, int request) {
  TEPrinterSlot *p = slot(index);
  if (!p) return;
  switch (request) {
    case 0:
      p->fileFlags = (p->fileFlags | 0x01) & ~0x02;
      break;  // append
    case 2:
      p->fileFlags |= 0x10;
      break;
    case 3:
      p->fileFlags &= ~0x10;
      break;
    default:
      p->fileFlags = (p->fileFlags | 0x02) & ~0x01;
      break;  // create anew
  }
}

// Reports only the append choice, 0 for append and 1 otherwise; the state set by requests 2 and 3
// cannot be read back. A slot with neither bit set reads as 1, which matches PrintScreen_File
// opening it with "w+".
int TePrinting::GetPrinterFlagsOf(int index) {
  TEPrinterSlot *p = slot(index);
  if (!p) return 0;
  return (p->fileFlags & 0x01) ? 0 : 1;
}

std::u16string TePrinting::GetPrinterFileText(int index) { return GetPrinterFileOf(index); }

std::u16string TePrinting::GetCurrentPrinterFileText() {
  TEPrinterSlot *p = currentSlot();
  return p ? p->printerName : std::u16string();
}

std::string TePrinting::GetPrinterFileTextA(int index) {
  TEPrinterSlot *p = slot(index);
  return p ? p->fileName : std::string();
}

std::string TePrinting::GetCurrentPrinterFileTextA() {
  TEPrinterSlot *p = currentSlot();
  return p ? p->fileName : std::string();
}

// ---- printing -----------------------------------------------------------------------------------

std::u16string TePrinting::PrintScreen() {
  TESession *s = c_.Session();
  if (!s) {
    setLastError(TE_PRINT_NO_SESSION);
    return {};
  }
  // Type 4 goes to a printer, 0 prints nothing and leaves the last error as it was, and any other
  // type goes to a file.
  const int type = currentSlot()->type;
  if (type == 4)
    PrintScreen_Printer();
  else if (type != 0)
    PrintScreen_File();
  // An event handler of the print may have let go of the session.
  s = c_.Session();
  // The returned text names the device of the page setup, whether or not the print worked. Success
  // or failure is found in the last error alone.
  TEPageSetup *setup = s ? TEGetPageSetup(s, -1, 0) : nullptr;
  return setup ? c_.GetPrinterDeviceName(setup) : std::u16string();
}

void TePrinting::PrintScreen_Printer() {
  TESession *s = c_.Session();
  if (!s) {
    setLastError(TE_PRINT_NO_SESSION);
    return;
  }
  // The name is looked for in three places: the slot, the default printer, then the first entry of
  // the printer list. It may still be empty afterwards, which both print paths have to cope with.
  TEPrinterSlot &p = *currentSlot();
  std::u16string printer = p.printerName;
  if (printer.empty()) printer = TecontrolDefaultPrinterName();
  if (printer.empty()) {
    std::u16string list = c_.GetPrinterList(std::u16string());
    // The list is separated by '|', so "A|B" gives "A". Without a separator find returns npos and
    // substr takes the whole text.
    printer = list.substr(0, list.find(u'|'));
  }
  // Bit 0x20 of the slot's mode chooses raw bytes over a drawn page.
  if (p.mode & 0x20)
    printRaw(printer);
  else
    printDrawn(printer);
}

// The screen as raw bytes: each row's character bytes followed by LF, CR and NUL.
bool TePrinting::printRaw(const std::u16string &printer) {
  TESession *s = c_.Session();
  TEPrinterSlot &p = *currentSlot();
  HANDLE_PRINTER opened = nullptr;
  if (printer.empty() || !OpenPrinterW(printer.c_str(), &opened, nullptr)) {
    TraceLog(0x2040, "%s: Cannot open printer [%s], error = %d\n", kPrinterMember, utf8(printer).c_str(),
             static_cast<int>(plat::lastError()));
    // The next print goes to the default printer.
    SetPrinterFileOf(s->curPrinter, std::string());
    setLastError(TE_PRINT_NO_PRINTER);
    return false;
  }
  PrinterPtr h(opened);
  // A writable copy is needed because the document info takes non-const text pointers. The
  // printer's name thus doubles as the title of the job.
  std::u16string docName = printer;
  char16_t dataType[] = u"RAW";
  DOC_INFO_1W doc{docName.data(), nullptr, dataType};
  bool ok = StartDocPrinterW(h.get(), 1, &doc) != 0;
  if (ok) {
    ok = StartPagePrinter(h.get());
    // A negative column count would turn into a huge size in the vector below, hence the floor of
    // 0. With 80 columns each row is one write of 83 bytes.
    const int cols = std::max(0, s->cols);
    std::vector<char> row(static_cast<size_t>(cols) + 3);
    for (int r = 0; ok && r < s->rows; ++r) {
      // Only the low byte of the cell is sent, with no glyph or Unicode mapping. The drawn path
      // differs here, as it translates each cell through vidGetGlyph.
      for (int c = 0; c < cols; ++c)
        row[static_cast<size_t>(c)] = static_cast<char>(TECellAttr(TEGetCell(s, c, r)) & 0xFF);
      row[static_cast<size_t>(cols)] = '\n';
      row[static_cast<size_t>(cols) + 1] = '\r';
      row[static_cast<size_t>(cols) + 2] = '\0';
      DWORD written = 0;
      // A short write counts as a failure, and the `ok` in the loop condition then stops the
      // remaining rows.
      ok = WritePrinter(h.get(), row.data(), static_cast<DWORD>(row.size()), &written) &&
           written == row.size();
    }
    // Bit 0x80 asks for a form feed after the screen; PrintScreen_File honours the same bit.
    if (ok && (p.mode & 0x80)) {
      const char formFeed = '\f';
      DWORD written = 0;
      ok = WritePrinter(h.get(), &formFeed, 1, &written) && written == 1;
    }
    // The call stands left of `&& ok` so that it runs even after a failed write. Swapping the
    // operands would leave the page, and on the next line the document, open after an error.
    ok = EndPagePrinter(h.get()) && ok;
    ok = EndDocPrinter(h.get()) && ok;
  }
  h.reset();
  if (!ok) {
    TraceLog(0x2040, "%s: raw job on printer [%s] failed: %s\n", kPrinterMember, utf8(printer).c_str(),
             plat::lastPrintError().c_str());
    setLastError(TE_PRINT_NO_PRINTER);
    return false;
  }
  setLastError(TE_PRINT_OK);
  return true;
}

// The screen drawn on a printer device context through a text print job.
void TePrinting::printDrawn(std::u16string printer) {
  TESession *s = c_.Session();
  TEPrinterSlot &p = *currentSlot();
  // The record to print with is chosen by mode. Bit 0x10 runs PageSetup for each print; otherwise
  // the existing record is reused, and PageSetup runs only if there is none. A null from PageSetup
  // ends the print as cancelled.
  TEPageSetup *kept = TEGetPageSetup(s, -1, 0);
  TEPageSetup *setup = nullptr;
  if (p.mode & 0x10) {
    setup = PageSetup(s);
    if (!setup) {
      TraceLog(0x1000, "CTecontrolCtl::PrintScreen_Printer(2) called PageSetup\n");
      setLastError(TE_PRINT_CANCELLED);
      return;
    }
  } else if (kept) {
    setup = kept;
  } else {
    TraceLog(0x1000, "CTecontrolCtl::PrintScreen_Printer(1) calling PageSetup\n");
    // Bits 0x10 and 0x40 are masked out for the duration of this one PageSetup call. The saved
    // mode is put back before the result is looked at, so a cancelled setup does not change the
    // slot's mode either.
    const int mode = p.mode;
    p.mode &= ~(0x10 | 0x40);
    setup = PageSetup(s);
    p.mode = mode;
    if (!setup) {
      setLastError(TE_PRINT_CANCELLED);
      TESetPageSetup(s, s->curPrinter, kept);
      return;
    }
  }
  TESetCurrentPageSetup(s, setup);
  // The device chosen in the page setup wins over the name passed in, since the devMode handed to
  // CreateDCW comes from that same record.
  if (!setup->deviceName.empty()) printer = setup->deviceName;
  DcPtr dc(printer.empty() ? nullptr : CreateDCW(u"WINSPOOL", printer.c_str(), nullptr, &setup->devMode));
  if (!dc) {
    TraceLog(0x2040, "%s: no device context for printer [%s]: %s\n", kPrinterMember, utf8(printer).c_str(),
             plat::lastPrintError().c_str());
    setLastError(TE_PRINT_NO_PRINTER);
    return;
  }
  // The event runs code of the host program, which may close the session. From here `s` and `p`
  // may be used only after the check that follows; the early return still deletes the device
  // context through DcPtr.
  c_.FireEPrint(TRUE);
  if (c_.Session() != s) return;  // the handler let go of the session
  // At most 20 of the 21 entries are filled, so the zero-initialised array always ends in a null
  // handle. Slots without a fixed size or without a first font are left out.
  HFONT fonts[21] = {};
  int n = 0;
  for (int i = 0; i < TE_FONT_SLOTS && n < 20; ++i)
    if (s->vid.slots[i].fixedSize && s->vid.slots[i].fonts[0]) fonts[n++] = s->vid.slots[i].fonts[0];
  // The fonts' character maps are code-page tables here, not coverage sets of the print job:
  // the job gets no sets, and its first font takes every character.
  PAGESETUPDLGW pageSetup{
      sizeof(PAGESETUPDLGW), static_cast<DWORD>(setup->flags), {0, 0}, {0, 0, 0, 0}, setup->margins};
  PrintJob *job = OpenPrintJob(dc.get(), fonts, nullptr, &pageSetup, p.lines, p.columns);
  bool ok = job != nullptr;
  if (job) {
    for (int r = 0; r < s->rows; ++r) {
      for (int c = 0; c < s->cols; ++c) {
        TECell cell = scrGetCell(s, c, r);
        uint32_t attr = TECellAttr(cell), uni = TECellUnicode(cell) & TE_UNI_MASK;
        // A WCHAR holds 16 bits, so a code point above U+FFFF is passed as the replacement
        // character U+FFFD. The glyph argument is still looked up with the full code.
        WCHAR wide = static_cast<WCHAR>(uni <= 0xFFFF ? uni : 0xFFFD);
        if ((attr & 0xFF) || uni)
          PrintJobChar(job, static_cast<WORD>(vidGetGlyph(s, attr, uni)), wide);
        else
          PrintJobChar(job, ' ', 0);  // an empty cell keeps the columns after it in place
      }
      PrintJobChar(job, 13, 0);
      PrintJobChar(job, 10, 0);
    }
    // The document is ended here so that a failed submission is seen; closing the job then
    // only frees it.
    PrintJobFlushLine(job);
    // The page is ended only if the job is not already waiting to start a new one.
    if (!job->newPage) PrintJobEndPage(job);
    ok = EndDoc(dc.get()) > 0;
    ClosePrintJob(job);
  }
  if (!ok)
    TraceLog(0x2040, "%s: drawn job on printer [%s] failed: %s\n", kPrinterMember, utf8(printer).c_str(),
             plat::lastPrintError().c_str());
  // The device context goes before the closing event is fired, and nothing of the session is
  // touched after that event, because its handler may also let go of the session. This point is
  // reached as well when the job could not be opened.
  dc.reset();
  c_.FireEPrint(FALSE);
  setLastError(ok ? TE_PRINT_OK : TE_PRINT_NO_PRINTER);
}

// Writes one byte per cell, the low byte of its glyph, and a newline per row. An empty file name,
// a name MakeUniqueFile gives nothing for and a failed open all end in the same error.
void TePrinting::PrintScreen_File() {
  TESession *s = c_.Session();
  if (!s) {
    setLastError(TE_PRINT_NO_SESSION);
    return;
  }
  TEPrinterSlot &p = *currentSlot();
  std::string path = p.fileName;
  std::string made = path.empty() ? std::string() : MakeUniqueFile(path, 2);
  // Bit 0x01 keeps what the file already holds and adds to it; without it "w+" empties the file
  // first.
  FilePtr f(made.empty() ? nullptr : std::fopen(made.c_str(), (p.fileFlags & 0x01) ? "a+" : "w+"));
  if (!f) {
    TraceLog(0x2040, "CTecontrolCtrl::PrintScreen_File cannot open [%s]\n", p.fileName.c_str());
    setLastError(TE_PRINT_NO_PRINTER);
    return;
  }
  for (int r = 0; r < s->rows; ++r) {
    for (int c = 0; c < s->cols; ++c) {
      TECell cell = scrGetCell(s, c, r);
      std::fputc(vidGetGlyph(s, TECellAttr(cell), TECellUnicode(cell) & TE_UNI_MASK) & 0xFF, f.get());
    }
    std::fputs("\n", f.get());
  }
  if (p.mode & 0x80) std::fputs("\f", f.get());
  bool ok = !std::ferror(f.get());
  // Buffered data may reach the disk only at the close, so its result counts too. release() keeps
  // the smart pointer from closing the file a second time, and the error flag is read beforehand
  // because the stream is gone afterwards.
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) TraceLog(0x2040, "CTecontrolCtrl::PrintScreen_File write error on [%s]\n", made.c_str());
  setLastError(ok ? TE_PRINT_OK : TE_PRINT_NO_PRINTER);
}

// Answers TRUE even without a session, so the result does not tell whether there was a print to
// stop.
BOOL TePrinting::StopPrint() {
  if (TESession *s = c_.Session()) setprint(s, PRINT_FORCED_STOP);
  return TRUE;
}

void TePrinting::IdleStopCheck() {
  TESession *s = c_.Session();
  if (!s) return;
  TEPrinterSlot &p = *currentSlot();
  if (p.state != 8 || !(p.PrintStopFlags & 2)) return;
  // PrinterPause is in seconds: 5 gives 5000 ms. A negative pause counts as 0, which stops the
  // print at the next check. Widening to 64 bits before the multiplication keeps large pauses from
  // overflowing.
  const uint64_t idleMs = static_cast<uint64_t>(std::max(0, p.PrinterPause)) * 1000;
  if (plat::ticksBetween(s->lastPrintTick, GetTickCount()) >= idleMs) StopPrint();
}

// The same two conditions as IdleStopCheck without the elapsed time: true as long as a later check
// could still stop the print. Keep both tests in step.
bool TePrinting::IdleStopPending() {
  TESession *s = c_.Session();
  if (!s) return false;
  TEPrinterSlot &p = *currentSlot();
  return p.state == 8 && (p.PrintStopFlags & 2);
}

// ---- print setup --------------------------------------------------------------------------------

std::u16string TePrinting::GetPrintSetup(int printer) {
  // The cast to unsigned turns a negative number into a huge one, so a single comparison refuses
  // both ends. Printers are counted from 0 here.
  if (static_cast<unsigned>(printer) > 5) {
    TraceLog(0x2040, "CTecontrolCtrl::GetPrintSetup printer out of range %d\n", printer);
    return {};
  }
  TESession *s = c_.Session();
  TEPageSetup *setup = s ? TEGetPageSetup(s, printer, 0) : nullptr;
  // Eleven 32-bit numbers of up to 11 characters each, with 10 separators, need at most 131
  // characters and the NUL. The text stays empty when the slot has no page setup.
  char text[200] = "";
  if (setup) {
    const TEPrinterSlot &p = s->printers[printer];
    const TEDevMode &dm = setup->devMode;
    // The order of the fields is a contract with SetPrintSetup, whose target table must list them
    // in the same sequence for a returned text to be accepted again.
    std::snprintf(text, sizeof text, "%d;%d;%d;%d;%d;%d;%d;%d;%d;%d;%d", p.lines, p.columns, dm.dmOrientation,
                  dm.dmPaperSize, dm.dmPaperLength, static_cast<int>(dm.dmPelsHeight), dm.dmDefaultSource,
                  static_cast<int>(setup->margins.bottom), static_cast<int>(setup->margins.left),
                  static_cast<int>(setup->margins.top), static_cast<int>(setup->margins.right));
  }
  TraceLog(0x2000, "CTecontrolCtrl::GetPrintSetup %d returning %s\n", printer, text);
  return plat::utf8ToUtf16(text);
}

// Text without any ';' is refused outright, so a lone number such as "60" changes nothing.
// Otherwise the fields are stored one by one as they are read.
void TePrinting::SetPrintSetup(int printer, const std::string &text) {
  if (text.empty() || text.find(';') == std::string::npos) {
    TraceLog(0x2040, "CTecontrolCtrl::SetPrintSetup printer %d bad setup string\n", printer);
    return;
  }
  if (static_cast<unsigned>(printer) > 5) {
    TraceLog(0x2040, "CTecontrolCtrl::SetPrintSetup printer out of range %d\n", printer);
    return;
  }
  TESession *s = c_.Session();
  if (!s) return;
  TEPrinterSlot &p = s->printers[printer];
  if (!p.pageSetup) {
    // The defaults of the slot's printer, without a dialog.
    const int mode = p.mode, current = s->curPrinter;
    // The mode and the current printer are borrowed for the calls below, which take only the
    // session and so work on its current slot. Both are restored before the result is tested, so
    // the early return leaves no trace of the switch.
    p.mode = 0x40;
    s->curPrinter = printer;
    TraceLog(0x2000, "CTecontrolCtrl::SetPrintSetup calling PageSetupEx\n");
    TESetCurrentPageSetup(s, PageSetupEx(s, nullptr));
    p.mode = mode;
    s->curPrinter = current;
    if (!p.pageSetup) return;
  }
  TraceLog(0x2000, "CTecontrolCtrl::SetPrintSetup %d setup string [%s]\n", printer, text.c_str());
  // The fields in text order; 16-bit ones must fit 16 bits. Reading stops at the first field
  // that is missing, malformed or too large, as far as the text goes.
  TEPageSetup &setup = *p.pageSetup;
  TEDevMode &dm = setup.devMode;
  // Each row sets exactly one of the two pointers, and the store at the end of the loop picks the
  // width by testing `wide`. `sixteenBits` must agree with that choice, or the range check would
  // not match the field.
  struct Target {
    bool sixteenBits;
    int32_t *wide;
    int16_t *narrow;
  } targets[] = {{false, &p.lines, nullptr},
                 {false, &p.columns, nullptr},
                 {true, nullptr, &dm.dmOrientation},
                 {true, nullptr, &dm.dmPaperSize},
                 {true, nullptr, &dm.dmPaperLength},
                 {false, &dm.dmPelsHeight, nullptr},
                 {true, nullptr, &dm.dmDefaultSource},
                 {false, &setup.margins.bottom, nullptr},
                 {false, &setup.margins.left, nullptr},
                 {false, &setup.margins.top, nullptr},
                 {false, &setup.margins.right, nullptr}};
  size_t pos = 0;
  // "60;132;2" sets the lines to 60, the columns to 132 and the orientation to 2, and leaves the
  // other eight fields as they were. "60;;2" sets only the lines, because the empty second field
  // ends the loop; fields already stored are not undone.
  for (size_t i = 0; i < std::size(targets); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ';') break;
      ++pos;
    }
    long long v = 0;
    if (!readSetupNumber(text, pos, targets[i].sixteenBits, v)) break;
    if (targets[i].wide)
      *targets[i].wide = static_cast<int32_t>(v);
    else
      *targets[i].narrow = static_cast<int16_t>(v);
  }
}

// Returns the printer list made for the chosen name, not the name itself. The text is empty if
// there is no session or if PageSetupEx yields no record.
std::u16string TePrinting::PrintSetup(HWND owner) {
  TESession *s = c_.Session();
  if (!s) return {};
  TEPrinterSlot &p = *currentSlot();
  const int mode = p.mode;
  TraceLog(0x2000, "CTecontrolCtrl::PrintSetup calling PageSetupEx for %d\n", s->curPrinter);
  if (!p.fileName.empty())
    TraceLog(0x2000, "CTecontrolCtrl::PrintSetup calling PageSetupEx for [%s]\n", p.fileName.c_str());
  else
    TraceLog(0x2000, "CTecontrolCtrl::PrintSetup calling PageSetupEx for empty printer name\n");
  // Taken before the call so that it can be told afterwards whether the slot already had a record;
  // p.pageSetup is read again below because PageSetupEx may have changed it.
  TEPageSetup *before = p.pageSetup;
  TEPageSetup *result = PageSetupEx(s, owner);
  p.mode = mode;
  if (!result) return {};
  bool adopted = false;
  // With bit 0x40 set, a slot that had a record and still has one keeps it. In all other cases the
  // new record becomes the slot's, and must then not be freed here.
  if (!(mode & 0x40) || !before || !p.pageSetup) {
    TESetCurrentPageSetup(s, result);
    adopted = true;
  }
  std::u16string name;
  if (!(mode & 0x40)) {
    name = c_.GetPrinterDeviceName(result);
    TraceLog(0x2000, "CTecontrolCtrl::PrintSetup page setup received printer [%s]\n", utf8(name).c_str());
  } else if (!p.printerName.empty()) {
    name = p.printerName;
    TraceLog(0x2000, "CTecontrolCtrl::PrintSetup using current current printer [%s]\n", utf8(name).c_str());
  }
  TraceLog(0x2000, "CTecontrolCtrl::PrintSetup calling GetWinPrinters for returned printer [%s]\n",
           utf8(name).c_str());
  std::u16string list = c_.GetPrinterList(name);
  TraceLog(0x2000, "CTecontrolCtrl::PrintSetup returning printer list [%s]\n", utf8(list).c_str());
  // A record that did not become the slot's would be lost.
  if (!adopted && result != p.pageSetup) TEFreePageSetup(result);
  return list;
}

// ---- dispatch -----------------------------------------------------------------------------------

HRESULT TePrinting::invokeSlotProperty(int field, int index, bool put, std::span<Variant> args,
                                       Variant &result) {
  TESession *s = c_.Session();
  // Negative means the current printer. The value is not clamped as in currentSlot: one outside 0
  // to 5 gives a null slot and is answered like a missing session.
  if (index < 0) index = s ? s->curPrinter : 0;
  TEPrinterSlot *p = slot(index);
  // Tested before the slot, so a put without a value fails even when there is no session, whereas
  // a complete put without a session is accepted and has no effect.
  if (put && args.empty()) return DISP_E_BADPARAMCOUNT;
  if (!p) {  // no session yet: nothing to read or write
    if (!put) result = field == kFile ? Variant::fromText("") : Variant::fromLong(0);
    return S_OK;
  }
  const LONG v = put ? args[0].asLong() : 0;
  bool modified = put;
  switch (field) {
    case kMode:
      if (put) {
        // One number carries both parts: the low four bits are the type, the next eight the mode
        // flags. 0xA4 splits into type 4 and mode 0xA0, a raw printer job with a form feed. Higher
        // bits are dropped, and a read joins the two again.
        p->type = v & 0xF;
        p->mode = v & 0xFF0;
        TESelectPrinter(s, index);
      } else {
        result = Variant::fromLong(p->type | p->mode);
      }
      break;
    case kFile:
      if (put)
        SetPrinterFileOf(index, args[0].asText());
      else
        result = Variant::fromText16(p->printerName);
      break;
    case kFlags:
      if (put) {
        SetPrinterFlagsOf(index, v);
        // Requests 2 and 3 only flip bit 0x10 and do not mark the control as modified; the append
        // and create choices do.
        modified = v != 2 && v != 3;
      } else {
        result = Variant::fromLong(GetPrinterFlagsOf(index));
      }
      break;
    case kFlush:
      if (put)
        p->fileFlags = args[0].asBool() ? (p->fileFlags | 0x08) : (p->fileFlags & ~0x08);
      else
        result = Variant::fromLong(p->fileFlags & 0x08);
      break;
    case kStopFlags:
      if (put)
        p->PrintStopFlags = v;
      else
        result = Variant::fromLong(p->PrintStopFlags);
      break;
    case kIgnoreStop:
      if (put)
        p->IgnorePrintStop = v;
      else
        result = Variant::fromLong(p->IgnorePrintStop);
      break;
    case kPause:
      if (put)
        p->PrinterPause = v;
      else
        result = Variant::fromLong(p->PrinterPause);
      break;
    case kLines:
      if (put)
        p->lines = v;
      else
        result = Variant::fromLong(p->lines);
      break;
    case kColumns:
      if (put)
        p->columns = v;
      else
        result = Variant::fromLong(p->columns);
      break;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
  // Reads never get here with `modified` set, since it starts out as `put`.
  if (modified) c_.setModified();
  return S_OK;
}

// Properties are found by id through the table and methods by name. Any call without the
// property-put flag is treated as a read.
HRESULT TePrinting::invoke(const DispMember &m, WORD flags, std::span<Variant> args, Variant &result) {
  const bool put = flags & DISPATCH_PROPERTYPUT;
  if (m.kind == MemberKind::Property) {
    const auto &table = slotProperties();
    auto it = table.find(m.id);
    if (it == table.end()) return DISP_E_MEMBERNOTFOUND;
    return invokeSlotProperty(it->second.field, it->second.slot, put, args, result);
  }
  if (m.kind != MemberKind::Method) return DISP_E_MEMBERNOTFOUND;
  const std::string_view name = m.name;
  if (name == "PrintScreen") {
    result = Variant::fromText16(PrintScreen());
  } else if (name == "StopPrint") {
    result = Variant::fromBool(StopPrint());
  } else if (name == "GetPrintSetup") {
    // The count is checked before the arguments are indexed, since a span does no bounds check of
    // its own. Arguments beyond those needed are ignored.
    if (args.size() < 1) return DISP_E_BADPARAMCOUNT;
    result = Variant::fromText16(GetPrintSetup(args[0].asLong()));
  } else if (name == "SetPrintSetup") {
    if (args.size() < 2) return DISP_E_BADPARAMCOUNT;
    SetPrintSetup(args[0].asLong(), args[1].asText());
  } else if (name == "PrintSetup") {
    // The owner is a window number of the caller's; no dialog is shown on this platform.
    result = Variant::fromText16(PrintSetup(nullptr));
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  return S_OK;
}
