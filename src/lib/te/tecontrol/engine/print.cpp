// Printer slots, capture and unique file names.
#include "te/tecontrol/engine/print.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/clock.h"
#include "platform/draw/print.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/res.h"
#include "platform/utf.h"
#include "te/tecontrol/engine/engine.h"
#include "util/escape.h"
#include "util/paths.h"
#include "util/printjob.h"
#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace {

// Only one Windows print job may be open in the process.
std::atomic<bool> g_jobOpen{false};

// The index is clamped to 0 to 5, so the result is a real slot even when curPrinter is out of
// range: -1 gives slot 0 and 9 gives slot 5.
TEPrinterSlot &cur(TESession *s) { return s->printers[std::clamp(s->curPrinter, 0, 5)]; }

// A null file counts as a failed write. The stream may be buffered, so a full disk can show up
// only at a later flush or close, which is why those results are checked as well.
bool writeByte(FILE *f, int b) { return f && fputc(b, f) != EOF; }

// Both the call's result and the count are checked, because a call that succeeds but takes no byte
// still loses it.
bool spoolWrite(TEPrinterSlot &p, int b) {
  if (!p.spoolHandle) return false;
  unsigned char c = static_cast<unsigned char>(b);
  DWORD written = 0;
  return WritePrinter(static_cast<HANDLE_PRINTER>(p.spoolHandle), &c, 1, &written) && written == 1;
}

// Opens the slot's printer (or the default one) as a raw job; `name` is the printer's.
bool spoolOpen(TEPrinterSlot &p, std::u16string &name) {
  // The caller's name is filled in before anything can fail, so pmopen can put the printer's name
  // in its error report.
  name = p.printerName;
  if (name.empty()) {
    WCHAR buf[256];
    DWORD size = 256;
    if (GetDefaultPrinterW(buf, &size)) name = buf;
  }
  if (name.empty()) return false;
  HANDLE_PRINTER h = nullptr;
  if (!OpenPrinterW(name.c_str(), &h, nullptr)) return false;
  std::u16string doc = name;
  DOC_INFO_1W info{doc.data(), nullptr, nullptr};
  if (!StartDocPrinterW(h, 1, &info) || !StartPagePrinter(h)) {
    ClosePrinter(h);
    return false;
  }
  // The handle reaches the slot only once both the document and its first page are started, so a
  // non-null spoolHandle means the job can take bytes.
  p.spoolHandle = h;
  return true;
}

// Ends the raw job; false when the spooler did not take the document.
bool spoolClose(TEPrinterSlot &p) {
  // No open job counts as success, so a close without an open reports nothing.
  if (!p.spoolHandle) return true;
  auto h = static_cast<HANDLE_PRINTER>(p.spoolHandle);
  // The page ends before the document, and the document before the handle goes. Each call stands
  // to the left of "&& ok", so a failure in one step does not skip the next.
  bool ok = EndPagePrinter(h) != 0;
  ok = EndDocPrinter(h) && ok;
  ClosePrinter(h);
  p.spoolHandle = nullptr;
  return ok;
}

std::string printerText(const std::u16string &name) { return plat::utf16ToUtf8(name); }

// A print file or the capture file that took no more bytes (a full disk, a device that refuses
// them): the file is let go (closing it would only fail again) and its print or capture ends,
// so the user hears of it once, not at every byte that follows.
void fileWriteFailed(TESession *s, int printer, const char *operation, int line) {
  // The session's pointer is cleared before fclose, so no later stop or close can reach the same
  // stream a second time.
  FILE *f;
  if (printer) {
    f = s->printFile;
    s->printFile = nullptr;
    cur(s).state = 0;
  } else {
    f = s->captureFile;
    s->captureFile = nullptr;
    s->captureState = 0;
    // A slot of type 6 prints through the capture, so it cannot go on once the capture file is
    // gone.
    if (cur(s).type == 6) cur(s).state = 0;
  }
  if (f) fclose(f);
  TEReportSessionError(s, 1131, operation, line, getCaptureName(printer ? 1 : 0));
}

}  // namespace

// Turns one screen cell into bytes for a printer or file and returns their count. The cell's
// Unicode value is used if it has no code or is marked as coming from Unicode, then a plain byte,
// then the host code page, and last UTF-8. The buffer must hold the longest UTF-8 form.
int TECellBytes(TESession *s, TECell cell, char *out) {
  uint32_t a = TECellAttr(cell);
  uint32_t u = TECellUnicode(cell) & TE_UNI_MASK;
  int code = static_cast<int>(a & TE_CHAR_MASK);
  if (a & TE_BLANK) code = ' ';
  // An empty cell still yields a space, so the text after it keeps its column.
  if (code == 0 && u == 0) {
    out[0] = ' ';
    return 1;
  }
  if (code == 0 || (a & TE_FROM_UNICODE && u)) {
    if (u < 0x80) {
      out[0] = static_cast<char>(u ? u : ' ');
      return 1;
    }
    return CodepointToUtf8(static_cast<int32_t>(u), out);
  }
  if (code < 256) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  // The host table starts at WCS_FIRST, so the code is shifted down before the lookup. Entries 0
  // and 0xFF mean the host has no such byte, and the code falls through to UTF-8.
  if (code >= WCS_FIRST && code <= WCS_LAST && s->cpEmOut) {
    BYTE b = static_cast<const BYTE *>(s->cpEmOut)[code - WCS_FIRST];
    if (b != 0xFF && b != 0) {
      out[0] = static_cast<char>(b);
      return 1;
    }
  }
  // No host byte for the code: its character in UTF-8.
  int32_t cp = static_cast<int32_t>(u);
  // Without a Unicode value in the cell, the code is looked up in the table. A missing table, a
  // code beyond its end or a zero entry prints '?', so a cell does not vanish from the line.
  if (!cp) {
    WCSCode *w2u = GetWCSToUnicodeTable();
    cp = w2u && code < WCS_UNICODE_COUNT ? w2u[code] : '?';
    if (!cp) cp = '?';
  }
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  return CodepointToUtf8(cp, out);
}

// The strings are static and must not be freed. An unknown number is traced but still gives a
// usable name, so callers can pass the result straight to a message.
const char *getCaptureName(int which) {
  if (which == 0) return "Capture";
  if (which == 1) return "Printer";
  TraceLog(TRACE_FAIL, "%s: pr of %d is invalid", "getCaptureName", which);
  return "Invalid";
}

// Picks a file name from the template, creates the file empty if it is not there, and returns the
// name. On success the template argument is overwritten with that name, so a caller who needs the
// template again must pass a copy. On failure the result is empty and the argument is unchanged.
std::string MakeUniqueFile(std::string &templ, int digits) {
  char name[4096];
  if (templ.find('#') == std::string::npos) {
    ExpandFileTemplate(templ.c_str(), name, sizeof name, digits, 0);
    // There is neither O_EXCL nor O_TRUNC here, so an existing file is accepted and keeps its
    // content. Whether to append or overwrite is decided later by cpopen.
    int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return "";
    close(fd);
    templ = name;
    return name;
  }
  // A numbered name is taken only when nothing of that name exists, not even a dangling link,
  // and it is created exclusively: a link planted under the next number is never followed.
  for (int n = 0; n < 100000; ++n) {
    // The number counts up from 0 at every call: if the names for 0 and 1 exist, the file for 2 is
    // made.
    ExpandFileTemplate(templ.c_str(), name, sizeof name, digits, n);
    struct stat st;
    if (lstat(name, &st) == 0) continue;
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;  // made by someone else meanwhile
      // Other errors, such as a missing directory, would come back for every number, so the search
      // ends at once.
      return "";
    }
    close(fd);
    templ = name;
    return name;
  }
  return "";
}

// Opens the destination of a print or a capture and returns null after reporting a failure. In the
// flags, 1 asks to append, 2 to overwrite and 8 to close at each stop. They are changed only in a
// local copy, so the slot's or session's own settings survive.
FILE *cpopen(TESession *s, std::string &templ, int type, int printer) {
  const char *kind = getCaptureName(printer ? 1 : 0);
  TEPrinterSlot &p = cur(s);
  int flags = printer ? p.fileFlags : s->captureFlags;
  std::string name = templ;
  // Both switches belong to the file being opened and are cleared first, or a value left by the
  // previous file would govern this one. tprint reads flushEveryByte and setprint reads
  // closeAtStop.
  s->flushEveryByte = 0;
  s->closeAtStop = 0;
  TraceLog(TRACE_CAPTURE, "%s: Capturing to %s", "cpopen", kind);
  if (type == 3) {
    // mkstemp replaces the X's in place, so spoolName holds the real name of the temporary file
    // afterwards.
    strcpy(s->spoolName, "/tmp/splXXXXXX");
    int fd = mkstemp(s->spoolName);
    FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (!f) {
      // When fdopen fails the descriptor is still ours to close; after success the stream owns it.
      if (fd >= 0) close(fd);
      TEReportSessionError(s, 1128, "cpopen", __LINE__);
      return nullptr;
    }
    return f;
  }
  // Everything from the first parenthesis on is cut off before the name is examined. "LPT1:(x)"
  // becomes "LPT1:", which then counts as a device and is opened as "LPT1".
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  bool device = false;
  // Three characters are the least for a device, so a bare "C:" is not taken for one. A device
  // skips the unique-name step and is opened for appending unless flag 2 is set.
  if (name.size() >= 3 && name.back() == ':') {
    name.pop_back();
    device = true;
    flags |= 1;
    if (flags & 8) s->flushEveryByte = 1;
  }
  if (flags & 8) s->closeAtStop = 1;
  if (!device) {
    std::string t = name;
    // MakeUniqueFile rewrites its argument, so it gets a copy and the failure report can still
    // show the name that was asked for.
    std::string made = MakeUniqueFile(t, 2);
    if (made.empty()) {
      TEReportSessionError(s, 1126, "cpopen", __LINE__, "create", name.c_str());
      return nullptr;
    }
    name = made;
    // MakeUniqueFile has just created the file if it was absent, so its existence proves nothing;
    // only a size above zero shows earlier content. A new, empty file also ends up in append mode,
    // which makes no difference to it.
    if (!(flags & 3) && access(name.c_str(), F_OK) == 0) {
      struct stat st;
      // An existing file with content is appended to, as the user is told.
      if (stat(name.c_str(), &st) == 0 && st.st_size > 0) {
        TraceLog(TRACE_CAPTURE, "%s file %s exists, appending", kind, name.c_str());
        TEReportError(1125, "cpopen", __LINE__, kind, name.c_str());
      }
      flags |= 1;
    }
  }
  // The template is kept apart from the expanded name, so the next capture expands it again and
  // can get a new number.
  if (!printer) s->captureName = name, s->captureTemplate = templ;
  // Overwriting wins over appending: flags 1 give "ab", while 2 and 3 give "wb".
  bool append = (flags & 1) && !(flags & 2);
  const char *mode = append ? "ab" : "wb";
  FILE *f = fopen(name.c_str(), mode);
  if (!f) {
    TEReportSessionError(s, 1126, "cpopen", __LINE__, append ? "append to" : "create", name.c_str());
    return nullptr;
  }
  // A negative setting means 512 bytes and 0 means no buffering; 4, for example, gives 4096 bytes.
  size_t kb = s->fileBufferKB < 0 ? 512 : static_cast<size_t>(s->fileBufferKB) * 1024;
  // The buffer must be set before the first read or write on the stream.
  setvbuf(f, nullptr, kb ? _IOFBF : _IONBF, kb);
  return f;
}

int cpclose(TESession *s, FILE *file, int type, int printer) {
  if (type == 6) return setcapt(s, CAPTURE_OFF);
  if (!file) return 0;
  // With mode 0x80 the file ends in a form feed, which ejects the last page when it is sent to a
  // printer.
  bool ok = !(cur(s).mode & 0x80) || fputc(12, file) != EOF;
  // ferror must be asked before fclose, since the stream is gone afterwards. It catches writes
  // that failed earlier, and fclose catches those that were still in the buffer. fclose stands
  // first in its expression so that it runs even after a failure.
  ok = !ferror(file) && ok;
  ok = fclose(file) == 0 && ok;
  if (!ok) return TEReportSessionError(s, 1131, "cpclose", __LINE__, getCaptureName(printer ? 1 : 0));
  return 0;
}

// Opens the current slot's Windows printer and returns 0 on failure. Mode 0x20 makes a raw job
// held in the slot's spoolHandle; otherwise a drawn job is held in the session's printJob and
// printDC. setprint also claims g_jobOpen before calling this and gives it back on failure.
int pmopen(TESession *s) {
  TEPrinterSlot &p = cur(s);
  if (p.mode & 0x20) {
    std::u16string name;
    if (!spoolOpen(p, name)) {
      TEReportSessionError(s, 1124, "pmopen", __LINE__, printerText(name).c_str());
      return 0;
    }
    return TEFirePrint(s, 1);
  }
  TraceLog(TRACE_PRINT, "pmopen prsettype == %x, current_printer = %d", p.mode, s->curPrinter);
  TEPageSetup *rec;
  // Mode 0x10 brings up the page setup at each opening of a drawn job; without it the slot's
  // stored record is used if there is one.
  if (p.mode & 0x10) {
    rec = PageSetup(s);
    if (!rec) {
      TraceLog(TRACE_PRINT, "pmopen(2) called PageSetup");
      return 0;
    }
  } else if (!(rec = TEGetPageSetup(s, -1, 0))) {
    // Without a record the dialog runs in full once, whatever the slot's mode asks.
    int mode = p.mode;
    // With both bits off, PageSetupEx takes its branch that shows the dialog. The slot's mode is
    // put back right after the call, before the result is looked at, so a cancelled dialog does
    // not change it.
    p.mode &= ~(0x10 | 0x40);
    TraceLog(TRACE_PRINT, "pmopen(1) calling PageSetup");
    rec = PageSetup(s);
    p.mode = mode;
    if (!rec) {
      // PageSetupEx puts a fresh record into the slot before showing the dialog. After a cancel it
      // is dropped again, or the next print would find it and go ahead without asking.
      TESetPageSetup(s, s->curPrinter, nullptr);
      return 0;
    }
  }
  // A record of the printer's defaults (mode 0x40) becomes the slot's.
  TESetPageSetup(s, s->curPrinter, rec);
  // The printer chosen for the slot comes first, then the one in the record, then the system's
  // default.
  std::u16string device = !p.printerName.empty() ? p.printerName : rec->deviceName;
  if (device.empty()) {
    WCHAR buf[256];
    DWORD size = 256;
    if (GetDefaultPrinterW(buf, &size)) device = buf;
  }
  HDC dc = device.empty() ? nullptr : CreateDCW(u"WINSPOOL", device.c_str(), nullptr, nullptr);

  if (!dc) {
    TEReportSessionError(s, 1124, "pmopen", __LINE__, printerText(device).c_str());
    return 0;
  }
  // The event is fired before a job exists, so a refusal leaves only the device context to
  // release.
  if (!TEFirePrint(s, 1)) {
    DeleteDC(dc);
    return 0;
  }
  // The job starts its document itself.
  HFONT fonts[PRINTJOB_FONTS + 1] = {};
  // Screen fonts are packed without gaps. The array has one entry more than can be filled, so the
  // list ends in a null.
  int n = 0;
  for (int i = 0; i < s->vid.nFonts && n < PRINTJOB_FONTS; ++i)
    if (s->vid.slots[i].fonts[0]) fonts[n++] = s->vid.slots[i].fonts[0];
  // The record's margins place the job's grid on the page.
  PAGESETUPDLGW margins{sizeof(PAGESETUPDLGW), static_cast<DWORD>(rec->flags), {0, 0}, {0, 0, 0, 0},
                        rec->margins};
  s->printJob = OpenPrintJob(dc, fonts, nullptr, &margins, p.lines, p.columns);
  if (!s->printJob) {
    DeleteDC(dc);
    TEReportSessionError(s, 1124, "pmopen", __LINE__, printerText(device).c_str());
    return 0;
  }
  s->printDC = dc;
  return 1;
}

// Ends whichever job is open, raw or drawn, and returns 0 or the result of the error report.
// Callers clear their state and g_jobOpen first, because the session may be gone when this
// returns. Pass report as false when the failure has already been told.
int pmclose(TESession *s, int printer, bool report) {
  // The job is taken from the session before the event: a handler may let go of the session
  // (close the window), and the job still ends, whole, instead of being left open.
  TEPrinterSlot &p = cur(s);
  // Only the mode and the handle are copied, which is all that the raw write and close below need.
  // After the event the slot must not be touched.
  TEPrinterSlot job;
  job.mode = p.mode;
  job.spoolHandle = p.spoolHandle;
  p.spoolHandle = nullptr;
  PrintJob *drawn = s->printJob;
  HDC dc = s->printDC;
  s->printJob = nullptr;
  s->printDC = nullptr;
  const bool held = TEFirePrint(s, 0) != 0;
  bool ok = true;
  if (job.spoolHandle) {
    if (job.mode & 0x80) ok = spoolWrite(job, 12);
    ok = spoolClose(job) && ok;
  }
  if (drawn) {
    // The document is ended here, where a spooler that refuses it is seen; closing the job then
    // only frees it.
    PrintJobFlushLine(drawn);
    if (!drawn->newPage) PrintJobEndPage(drawn);
    ok = EndDoc(drawn->printer) > 0 && ok;
    ClosePrintJob(drawn);
  }
  // The device context goes last, since the job draws on it until it is closed.
  if (dc) DeleteDC(dc);
  if (ok || !report) return 0;
  const char *kind = getCaptureName(printer ? 1 : 0);
  // A handler of the job's end that let go of the session leaves no owner to tell.
  return held ? TEReportSessionError(s, 1130, "pmclose", __LINE__, kind) : TEReportError(1130, "pmclose", __LINE__, kind);
}

namespace {
// One byte to the current slot's Windows printer: the raw job or the GDI page job.
bool printerWrite(TESession *s, int b) {
  TEPrinterSlot &p = cur(s);
  if (p.spoolHandle) return spoolWrite(p, b);
  if (s->printJob) return PrintJobChar(s->printJob, static_cast<WORD>(b), 0) != 0;
  // With no job open the byte counts as failed, so the caller ends its print or capture instead of
  // losing bytes silently.
  return false;
}
}  // namespace

// Moves the current slot between its states and returns 0 unless opening or closing fails. State 0
// is closed, 1 is stopped but able to resume, 4 is printing, and 8 is printing on after an ignored
// stop. tprint passes bytes on from state 2 up.
int setprint(TESession *s, int request) {
  // A stop that has to be a close changes the request and goes round once more; the close branch
  // then returns. The bound keeps this from looping.
  for (int guard = 0; guard < 4; ++guard) {
    TEPrinterSlot &p = cur(s);
    int S = p.state, T = p.type;
    if (S == request || T == 0) return 0;
    if (request == PRINT_CLOSE) {
      // The state is cleared before the destination is closed, because the end-of-job event may
      // call back in or free the session.
      p.state = 0;
      int r = 0;
      if (T == 4) {
        g_jobOpen = false;
        r = pmclose(s);
      } else if (T >= 1 && T <= 3) {
        FILE *f = s->printFile;
        s->printFile = nullptr;
        r = cpclose(s, f, T, 1);
      } else if (T == 6) {
        // Closing a slot of type 6 only puts the capture on hold, since the capture belongs to the
        // session and not to the slot.
        r = setcapt(s, CAPTURE_HOLD);
      }
      return r;
    }
    if (request == PRINT_STOP || request == PRINT_FORCED_STOP) {
      if (S == 0) return 0;
      if (S == 8 && request == PRINT_STOP) return 0;
      // The slot goes to state 8 instead of stopping, and bytes keep printing. Only a forced stop
      // or a close gets it out of there, or a new start, which sets it back to 4.
      if (p.IgnorePrintStop && request == PRINT_STOP) {
        p.state = 8;
        return 0;
      }
      // A slot that overwrites must be closed at the stop, so that the next start opens its file
      // anew rather than adding to the last print.
      if (p.fileFlags & 2) {
        request = PRINT_CLOSE;
        continue;
      }
      if (T >= 1 && T <= 3) {
        if (s->closeAtStop) {
          request = PRINT_CLOSE;
          continue;
        }
        // Flushing makes the finished print readable at once and shows a full disk now. The file
        // stays open, so the next start, coming from state 1, skips cpopen and goes on behind it.
        if (s->printFile && fflush(s->printFile) != 0) {
          fileWriteFailed(s, 1, "setprint", __LINE__);
          return 0;
        }
        p.state = 1;
      } else if (T == 4) {
        g_jobOpen = false;
        p.state = 0;  // before the event of the job's end, whose handler may free the session
        pmclose(s);
      } else if (T == 6) {
        setcapt(s, CAPTURE_HOLD);
        p.state = 1;
      } else {
        p.state = 1;
      }
      return 0;
    }
    // start
    if (T >= 1 && T <= 3 && S == 0) {
      s->printFile = cpopen(s, p.fileName, T, 1);
      if (!s->printFile) return 1;
    } else if (T == 4 && S == 0) {
      // exchange tests and claims the flag in one step, so two sessions starting together cannot
      // both get the job. The loser is told through the stop event.
      if (g_jobOpen.exchange(true)) {
        TEFirePrintStop(s);
        return 1;
      }
      TraceLog(TRACE_PRINT, "setprint calling pmopen()");
      if (!pmopen(s)) {
        g_jobOpen = false;
        return 1;
      }
    } else if (T == 6 && S != 8) {
      // In state 8 the capture was not put on hold, so there is nothing to turn on again.
      if (setcapt(s, CAPTURE_ON)) return 1;
    }
    // The slot counts as printing only after its destination has opened. The carriage-return
    // memory starts afresh, so the first one of a print is kept.
    p.state = 4;
    s->lastPrintedCR = 0;
    return 0;
  }
  return 0;
}

// Sends one byte to the current slot's destination and drops it in states 0 and 1. A failed write
// ends the print and is reported here, not through the return value.
int tprint(TESession *s, int b) {
  TEPrinterSlot &p = cur(s);
  if (p.state < 2) return 0;
  b &= 0xFF;
  if (p.PrintStopFlags & 2) s->lastPrintTick = GetTickCount();
  switch (p.type) {
    case 1:
    case 2:
      if (b == 26) return 0;
      // With mode 0x200 repeated carriage returns shrink to one: "\r\r\n" is written as "\r\n".
      if ((p.mode & 0x200) && b == '\r' && s->lastPrintedCR) return 0;
      s->lastPrintedCR = b == '\r';
      if (!writeByte(s->printFile, b) || (s->flushEveryByte && fflush(s->printFile) != 0))
        fileWriteFailed(s, 1, "tprint", __LINE__);
      return 0;
    // Type 3 writes the bytes as they come, with none of the filtering of types 1 and 2.
    case 3:
      if (!writeByte(s->printFile, b)) fileWriteFailed(s, 1, "tprint", __LINE__);
      return 0;
    case 4:
      if (!printerWrite(s, b)) {
        // The job is ended without a second report of the same failure at its end.
        TEReportSessionError(s, 1, "tprint", __LINE__);
        // The slot and the global flag are released before pmclose, whose event may free the
        // session.
        p.state = 0;
        g_jobOpen = false;
        pmclose(s, 1, false);
      }
      return 0;
    // Type 5 prints on the screen: the byte goes through the host's input table, where 0xFFFF
    // means no mapping and keeps the byte, and is drawn with the current attributes.
    case 5: {
      int code = b;
      if (s->cpEmIn) {
        WCSCode w = static_cast<const WCSCode *>(s->cpEmIn)[b];
        if (w != 0xFFFF) code = w;
      }
      vidOutChar(s, static_cast<uint32_t>(s->curAttr & 0xFFFFE000u) | (code & TE_CODE_MASK), 0);
      return 0;
    }
    case 6:
      return capture(s, b);
    default:
      return 0;
  }
}

// Moves the session's capture between closed (0), held (1) and running (2). Returns 0 when there
// is nothing to change or no capture mode is set, and nonzero when opening or closing fails.
int setcapt(TESession *s, int request) {
  if (s->captureState == request || s->captureMode == 0) return 0;
  // pctInputBlock tests this before each step of its loop and hands back the rest of the block.
  s->inputBreak = 1;  // the bytes after this one are captured differently
  if (request == CAPTURE_OFF) {
    TEPrinterSlot &p = cur(s);
    if (p.type == 6) p.state = 0;
    // The old state is remembered because only a running capture to the printer has a job to end;
    // a hold has already ended it.
    int prev = s->captureState;
    s->captureState = 0;
    if (s->captureMode == 4) {
      if (prev == 2) {
        g_jobOpen = false;
        return pmclose(s, 0);
      }
    } else {
      FILE *f = s->captureFile;
      s->captureFile = nullptr;
      return cpclose(s, f, s->captureMode, 0);
    }
    return 0;
  }
  if (request == CAPTURE_HOLD) {
    if (s->captureState == 2) {
      // A printer job cannot be left half done, so a hold ends it and the capture falls back to
      // closed. The next start opens a new job.
      if (s->captureMode == 4) {
        g_jobOpen = false;
        s->captureState = 0;
        return pmclose(s, 0);
      }
      if (s->captureFile && fflush(s->captureFile) != 0) {
        fileWriteFailed(s, 0, "setcapt", __LINE__);
        return 0;
      }
    }
    s->captureState = 1;
    return 0;
  }
  TraceLog(TRACE_CAPTURE, "setcapt camode = %d, castat = %d", s->captureMode, s->captureState);
  // Only a closed capture opens its destination. One resumed from hold goes on in the file it
  // already has.
  if (s->captureState == 0) {
    if (s->captureMode == 4) {
      TraceLog(TRACE_CAPTURE, "setcapt calling pmopen()");
      if (!pmopen(s)) return 1;
    } else {
      s->captureFile = cpopen(s, s->captureTemplate, s->captureMode, 0);
      if (!s->captureFile) return 1;
    }
  }
  s->captureState = 2;
  return 0;
}

// Writes one received byte to the capture. Flag 0x20 writes a readable name for each byte, flag
// 0x10 writes it unchanged, and with neither the text is filtered. The return value is 0 even
// after a failure, which is reported and ends the capture.
int capture(TESession *s, int b) {
  b &= 0xFF;
  auto put = [s](int c) -> bool {
    if (s->captureMode == 4) return printerWrite(s, c);
    return writeByte(s->captureFile, c);
  };
  // A destination that takes no more ends the capture, told once.
  auto failed = [s] {
    if (s->captureMode == 4) {
      TEReportSessionError(s, 1, "capture", __LINE__);
      TEPrinterSlot &p = cur(s);
      if (p.type == 6) p.state = 0;
      // Only state 2 has a job to end. It is noted before the state is cleared, and pmclose comes
      // last because its event may free the session.
      const bool open = s->captureState == 2;
      s->captureState = 0;
      if (open) {
        g_jobOpen = false;
        pmclose(s, 0, false);
      }
    } else if (s->captureFile) {
      fileWriteFailed(s, 0, "capture", __LINE__);
    }
    return 0;
  };
  if (s->captureFlags & 0x20) {
    char buf[32];
    const char *name = CharToDisplay(b, 3, buf, sizeof buf);
    for (const char *p = name; p && *p; ++p)
      if (!put(static_cast<unsigned char>(*p))) return failed();
    return 0;
  }
  if (!(s->captureFlags & 0x10)) {
    // Carriage returns are dropped and lines end at the line feed, so "A\r\n" reaches a file as
    // "A\n". A printer needs the return to get back to the margin, so there it is put in again
    // before the line feed.
    if (b == 0 || b == '\r' || b == 26 || b == 127) return 0;
    if (b == '\n' && s->captureMode == 4 && !put('\r')) return failed();
    if (s->MaskParity) b &= 0x7F;
  }
  if (!put(b)) return failed();
  return 0;
}

TEPageSetup *TENewPageSetup() { return new TEPageSetup(); }
void TEFreePageSetup(TEPageSetup *record) { delete record; }

// A negative slot means the current one. The slot keeps ownership of the record, so callers must
// not delete it. Without create, the result is null for a slot that has none.
TEPageSetup *TEGetPageSetup(TESession *s, int slot, int create) {
  if (slot < 0) slot = s->curPrinter;
  if (slot < 0 || slot > 5) return nullptr;
  TEPrinterSlot &p = s->printers[slot];
  if (!p.pageSetup && create) p.pageSetup = TENewPageSetup();
  return p.pageSetup;
}

// The slot takes over the record and frees its old one; null just drops it. Passing the record the
// slot already holds is allowed and frees nothing, which pmopen relies on.
void TESetPageSetup(TESession *s, int slot, TEPageSetup *record) {
  if (slot < 0 || slot > 5) return;
  TEPrinterSlot &p = s->printers[slot];
  if (p.pageSetup != record) TEFreePageSetup(p.pageSetup);
  p.pageSetup = record;
}

void TESetCurrentPageSetup(TESession *s, TEPageSetup *record) { TESetPageSetup(s, s->curPrinter, record); }

namespace {

// The control's dialog resources: the page-setup template 1546, the platform's page-setup
// dialog with the page grid's "L&ines:" (203) and "&Columns:" (205) beside the margins. They are
// kept under a module handle of their own, made on first use.
constexpr WORD kPageSetupTemplate = 1546;
constexpr int kLinesField = 203, kColumnsField = 205;

// The template is built and registered once, at the first call, and the outcome is remembered. The
// address of the static key serves as a module handle unlike that of any other module. A failed
// registration gives null on every call.
HMODULE dialogResources() {
  static const char kModuleKey = 0;
  static bool registered = [] {
    using plat::dlg::Item;
    using plat::dlg::NameOrOrd;
    plat::dlg::Template t;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
    t.cx = 230, t.cy = 142;
    t.title = "Page Setup";
    t.pointSize = 8;
    t.face = "Helv";
    auto add = [&](WORD cls, const char *text, DWORD style, int id, short x, short y, short cx, short cy) {
      Item it;
      it.cls = NameOrOrd{true, true, cls, {}};
      it.text = NameOrOrd{true, false, 0, text};
      it.style = WS_CHILD | WS_VISIBLE | style;
      it.id = static_cast<DWORD>(id);
      it.x = x, it.y = y, it.cx = cx, it.cy = cy;
      t.items.push_back(it);
    };
    // These are the standard class numbers of Windows dialog templates.
    constexpr WORD kButton = 0x80, kEdit = 0x81, kStatic = 0x82, kCombo = 0x85;
    // Each label comes right before its field: the dialog moves the focus from a label's access
    // key to the next control that can take it, so reordering the items would break the keys.
    add(kStatic, "&Printer:", SS_LEFT, -1, 7, 9, 45, 10);
    add(kCombo, "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, kPageSetupPrinter, 55, 7, 168, 80);
    add(kButton, "Margins", BS_GROUPBOX, -1, 7, 26, 216, 48);
    add(kStatic, "&Left:", SS_LEFT, -1, 14, 40, 38, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kPageSetupLeft, 55, 38, 50, 12);
    add(kStatic, "&Right:", SS_LEFT, -1, 118, 40, 42, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kPageSetupRight, 165, 38, 50, 12);
    add(kStatic, "&Top:", SS_LEFT, -1, 14, 56, 38, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kPageSetupTop, 55, 54, 50, 12);
    add(kStatic, "&Bottom:", SS_LEFT, -1, 118, 56, 42, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, kPageSetupBottom, 165, 54, 50, 12);
    add(kButton, "Page", BS_GROUPBOX, -1, 7, 80, 216, 32);
    add(kStatic, "L&ines:", SS_LEFT, -1, 14, 94, 38, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_NUMBER, kLinesField, 55, 92, 50, 12);
    add(kStatic, "&Columns:", SS_LEFT, -1, 118, 94, 42, 10);
    add(kEdit, "", WS_BORDER | WS_TABSTOP | ES_NUMBER, kColumnsField, 165, 92, 50, 12);
    add(kButton, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 117, 121, 50, 14);
    add(kButton, "Cancel", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 173, 121, 50, 14);
    plat::res::Entry e;
    e.type = plat::res::Id{true, RT_DIALOG, {}};
    e.name = plat::res::Id{true, kPageSetupTemplate, {}};
    e.data = plat::dlg::writeTemplate(t);
    std::vector<uint8_t> image = plat::res::write({e});
    return plat::res::registerBundle(reinterpret_cast<HMODULE>(const_cast<char *>(&kModuleKey)), image.data(),
                                     image.size());
  }();
  return registered ? reinterpret_cast<HMODULE>(const_cast<char *>(&kModuleKey)) : nullptr;
}

constexpr const char *kHookSessionProp = "TEPageSetupSession";
constexpr const char *kHookAcceptedProp = "TEPageSetupAccepted";

// Shows the slot's page grid when the dialog starts and reads it back when the dialog goes
// after OK (at most 10 characters a field, as decimal numbers).
UINT_PTR PageSetupHook(HWND__ *dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto *psd = reinterpret_cast<PAGESETUPDLGW *>(lParam);
    auto *s = reinterpret_cast<TESession *>(psd->lCustData);
    // Only the first message carries the session, so it is attached to the dialog for the later
    // ones.
    SetProp(dlg, kHookSessionProp, s);
    SetDlgItemInt(dlg, kLinesField, static_cast<UINT>(cur(s).lines), FALSE);
    SetDlgItemInt(dlg, kColumnsField, static_cast<UINT>(cur(s).columns), FALSE);
  } else if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    // Only a dialog ended by OK gives the grid back: a cancelled one leaves the slot as it was.
    SetProp(dlg, kHookAcceptedProp, reinterpret_cast<HANDLE>(static_cast<intptr_t>(LOWORD(wParam) == IDOK)));
  } else if (msg == WM_DESTROY) {
    auto *s = static_cast<TESession *>(RemoveProp(dlg, kHookSessionProp));
    // OK stores 1 and Cancel stores 0, which reads back as null, just as if no button had been
    // pressed. The last button pressed decides.
    bool accepted = RemoveProp(dlg, kHookAcceptedProp) != nullptr;
    if (!s || !accepted) return 0;
    for (auto [id, field] : {std::pair{kLinesField, &cur(s).lines}, std::pair{kColumnsField, &cur(s).columns}}) {
      char buf[11];
      GetDlgItemText(dlg, id, buf, sizeof buf);
      char *end = nullptr;
      long v = strtol(buf, &end, 10);
      // Only 1 to 10000 is accepted. An empty field, 0 or 20000 leaves the slot's old number in
      // place.
      if (end != buf && v > 0 && v <= 10000) *field = static_cast<int>(v);
    }
  }
  return 0;
}

}  // namespace

// Runs the page setup for the current slot and returns the record, or null when cancelled. A
// record from a shown dialog belongs to the slot. One made without showing the dialog belongs to
// the caller, who can hand it over with TESetPageSetup.
TEPageSetup *PageSetupEx(TESession *s, HWND owner) {
  TEPrinterSlot &p = cur(s);
  s->dialogActive = 1;
  // Only mode 0x40 without 0x10 skips the dialog and asks for the printer's defaults.
  bool show = (p.mode & 0x10) || !(p.mode & 0x40);
  TEPageSetup *rec = show ? TEGetPageSetup(s, -1, 1) : TENewPageSetup();
  if (!show) s->pageSetupConfirmed = 0;
  // The margins are meaningful only together with their unit, so the record's unit is passed
  // along; a new record has none and gets thousandths of an inch.
  int units = rec->flags & (PSD_INTHOUSANDTHSOFINCHES | PSD_INHUNDREDTHSOFMILLIMETERS);
  if (!units) units = PSD_INTHOUSANDTHSOFINCHES;
  PAGESETUPDLGW psd{sizeof(PAGESETUPDLGW),
                    static_cast<DWORD>(units) | PSD_MARGINS | PSD_ENABLEPAGESETUPTEMPLATE | PSD_ENABLEPAGESETUPHOOK |
                        (show ? 0u : PSD_RETURNDEFAULT),
                    {0, 0}, {0, 0, 0, 0}, rec->margins};
  psd.hwndOwner = owner ? owner : s->hwnd;
  psd.hInstance = dialogResources();
  psd.lCustData = reinterpret_cast<LPARAM>(s);
  psd.lpfnPageSetupHook = PageSetupHook;
  psd.lpPageSetupTemplateName = MAKEINTRESOURCE(kPageSetupTemplate);
  // The slot's printer, else the record's; without either the dialog starts from the default.
  std::u16string device = !p.printerName.empty() ? p.printerName : rec->deviceName;
  if (!device.empty()) psd.hDevNames = makeDevNames(device);
  BOOL ok = PageSetupDlgW(&psd);
  if (ok) {
    rec->margins = psd.rtMargin;
    rec->flags = static_cast<int>(psd.Flags & (PSD_INTHOUSANDTHSOFINCHES | PSD_INHUNDREDTHSOFMILLIMETERS));
    rec->deviceName = !p.printerName.empty() ? p.printerName : devNamesDevice(psd.hDevNames);
    s->dialogActive = 0;
    if (show) s->pageSetupConfirmed = 1;
  }
  // The block is freed only after the device name has been read from it above.
  if (psd.hDevNames) GlobalFree(psd.hDevNames);
  if (s->hwnd) {
    PostMessage(s->hwnd, WM_USER + 1, 0, 0);
    SetFocus(s->hwnd);
  }
  if (!ok) {
    // A record that was not shown is held by nobody else and is freed here; a shown one stays with
    // the slot.
    if (!show) TEFreePageSetup(rec);
    return nullptr;
  }
  return rec;
}

TEPageSetup *PageSetup(TESession *s) { return PageSetupEx(s, nullptr); }

// The reference points into the current slot, so copy the name if it must outlast a change to that
// slot.
const std::u16string &TEGetPrinterName(TESession *s) { return cur(s).printerName; }

void TESelectPrinter(TESession *s, int slot) {
  if (slot < 0 || slot > 5) return;
  TEPrinterSlot &p = cur(s);
  // The session has one printFile for all slots, so a stopped print of type 1, whose file is still
  // open, is closed before another slot can open its own.
  if (p.state == 1 && p.type == 1 && !(p.fileFlags & 2)) setprint(s, PRINT_CLOSE);
  s->curPrinter = slot;
}

// Bits 1 and 4 switch a state on, 2 and 8 switch the same ones off, and off wins when both are
// given: 5 sets both, 3 leaves the first off. An event is fired only for a state that changed,
// after the new value is stored.
int TESetPrintState(TESession *s, int bits) {
  int old = s->localPrintState;
  int st = old;
  if (bits & 1) st |= 1;
  if (bits & 2) st &= ~1;
  if (bits & 4) st |= 4;
  if (bits & 8) st &= ~4;
  s->localPrintState = st;
  if ((old ^ st) & 1) TEFireCapture(s, 6, st & 1);
  if ((old ^ st) & 4) TEFireCapture(s, 5, (st >> 2) & 1);
  return st;
}

// The port counts as configured only when its name, speed and data bits are all set.
bool TEAuxPortConfigured(TESession *s) { return !s->auxPort.empty() && s->auxBaud && s->auxDataBits; }
int TEAuxPrintData(TESession *, const char *, int) { return 0; }
void TEAuxPrintByte(TESession *, int) {}
