// Printers: CUPS queues and file-backed printers; raw jobs and drawn jobs rendered to PDF.
#include "platform/draw/print.h"

#include <cairo-pdf.h>
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/draw/objects.h"

using namespace plat::draw;

namespace {

// One folder-backed printer. jobs counts the numbers already handed out, including those of failed
// or aborted jobs, while outputs lists finished documents only, so the two can differ.
struct FilePrinter {
  std::string folder;
  plat::PageGeometry page;
  int jobs = 0;
  std::vector<std::string> outputs;
};

// Guards the file printer map and cupsPage. It is held just for short lookups and copies, never
// across a CUPS call.
std::mutex printersLock;
// The map is allocated on first use and deliberately never freed, so it stays usable while other
// static objects are being destroyed at exit.
std::map<std::string, FilePrinter> &filePrinters() {
  static auto *m = new std::map<std::string, FilePrinter>;
  return *m;
}
plat::PageGeometry cupsPage;
// One message per thread: a failure is seen only by the thread it happened on, and a later success
// does not clear it.
thread_local std::string printError;

// Next output file of a file printer, or empty when there is no such printer. The file is listed
// among the printer's outputs only once its document is complete (completeOutput), so that a reader
// of the list never finds a document that is still being written.
std::string nextOutput(const std::string &name, const char *ext, int *job = nullptr) {
  std::lock_guard<std::mutex> g(printersLock);
  auto it = filePrinters().find(name);
  if (it == filePrinters().end()) return std::string();
  FilePrinter &p = it->second;
  if (job) *job = p.jobs + 1;
  // The number is taken under the lock, so two jobs never share one. With jobs at 0, the first
  // call sets *job to 1 and returns folder/1.pdf for the extension ".pdf"; the next call gives 2.
  return p.folder + "/" + std::to_string(++p.jobs) + ext;
}
void completeOutput(const std::string &name, const std::string &path) {
  std::lock_guard<std::mutex> g(printersLock);
  auto it = filePrinters().find(name);
  // A printer removed while its job was running is no longer in the map; the path is then dropped
  // and the file stays on disk unlisted.
  if (it != filePrinters().end()) it->second.outputs.push_back(path);
}

bool isFilePrinter(const std::string &name, plat::PageGeometry *page = nullptr) {
  std::lock_guard<std::mutex> g(printersLock);
  auto it = filePrinters().find(name);
  if (it == filePrinters().end()) return false;
  if (page) *page = it->second.page;
  return true;
}

bool isCupsPrinter(const std::string &name) {
  if (name.empty()) return false;
  cups_dest_t *d = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr);
  if (!d) return false;
  cupsFreeDests(1, d);
  return true;
}

// Creates an empty, uniquely named file and returns its path, or an empty string on failure. The
// descriptor is closed at once because the PDF writer reopens the file by name.
std::string tempPdf() {
  const char *dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/zelprint-XXXXXX";
  // mkstemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  int fd = mkstemp(buf.data());
  if (fd < 0) return std::string();
  close(fd);
  return std::string(buf.data());
}

}  // namespace

namespace plat::draw {

// A drawn job. open() creates the PDF, the page hooks below toggle inPage, and close() finishes
// the file and hands it on. surface, cr and out are non-null exactly while inDoc is true, and
// inPage implies inDoc. One target can run several documents in turn.
class PrintTarget {
 public:
  std::string printer;
  bool file = false;
  plat::PageGeometry page;
  std::string output;  // PDF being written
  std::string title;
  cairo_surface_t *surface = nullptr;
  cairo_t *cr = nullptr;
  FILE *out = nullptr;        // the PDF's file, written by cairo through write()
  bool writeFailed = false;  // a write of the PDF failed (a full disk)
  bool inDoc = false, inPage = false;
  int pages = 0;

  // A document still open when the last owner lets go is discarded, not printed. Without an open
  // document this does nothing.
  ~PrintTarget() { close(true); }

  // Stream callback of the cairo surface; self is the target passed at creation. The first short
  // write sets writeFailed and later calls fail at once, which lets close() learn of the failure
  // after the surface is gone.
  static cairo_status_t write(void *self, const unsigned char *data, unsigned int length) {
    auto *t = static_cast<PrintTarget *>(self);
    if (t->writeFailed || std::fwrite(data, 1, length, t->out) != length) {
      t->writeFailed = true;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    return CAIRO_STATUS_SUCCESS;
  }

  bool open(const std::u16string &name) {
    title = narrow(name);
    output = file ? nextOutput(printer, ".pdf") : tempPdf();
    if (output.empty()) {
      printError = "no output file for printer " + printer;
      return false;
    }
    // PDF sizes are in points, 72 to the inch. A page of 2480 x 3508 pixels at 300 dpi becomes
    // 595.2 x 841.92 points.
    double pw = page.width * 72.0 / page.dpi, ph = page.height * 72.0 / page.dpi;
    out = std::fopen(output.c_str(), "wb");
    writeFailed = false;
    surface = out ? cairo_pdf_surface_create_for_stream(write, this, pw, ph) : nullptr;
    if (!surface || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
      printError = std::string("cannot write ") + output;
      // The surface goes before the file is closed, since destroying it may still write through
      // out.
      if (surface) cairo_surface_destroy(surface);
      surface = nullptr;
      if (out) std::fclose(out);
      out = nullptr;
      std::remove(output.c_str());
      return false;
    }
    if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cr = cairo_create(surface);
    // Lets callers draw in printer pixels: at 300 dpi the factor is 0.24, so 300 pixels cover 72
    // points, one inch.
    cairo_scale(cr, 72.0 / page.dpi, 72.0 / page.dpi);
    inDoc = true;
    pages = 0;
    return true;
  }

  // Finishes the document; submits it to the CUPS queue unless aborted.
  bool close(bool abort) {
    if (!inDoc) return false;
    // A page that was started but not ended is still emitted, so its drawing is part of the
    // document.
    if (inPage) {
      cairo_show_page(cr);
      inPage = false;
      ++pages;
    }
    // The order matters: finishing the surface writes the rest of the PDF through write(), which
    // needs out open. Only fclose then flushes the stdio buffer, so its result also counts as a
    // write failure.
    cairo_destroy(cr);
    cr = nullptr;
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    surface = nullptr;
    if (std::fclose(out) != 0) writeFailed = true;
    out = nullptr;
    inDoc = false;
    bool ok = true;
    // A document that could not be written whole (a full disk) is neither submitted nor kept.
    if (writeFailed && !abort) {
      printError = "cannot write " + output;
      abort = true;
      ok = false;
    }
    if (!file) {
      if (!abort) {
        int job = cupsPrintFile(printer.c_str(), output.c_str(), title.empty() ? "document" : title.c_str(),
                                0, nullptr);
        if (job == 0) {
          printError = cupsLastErrorString();
          ok = false;
        }
      }
      // For a CUPS queue the PDF is just a temporary file, removed whether the job was submitted,
      // refused or aborted.
      std::remove(output.c_str());
    } else if (abort) {
      std::remove(output.c_str());
    } else {
      completeOutput(printer, output);
    }
    return ok;
  }
};

// Gives a context only between the start and the end of a page; outside a page, printer drawing
// has no target.
cairo_t *DcObj::pageCairo() const {
  return (kind == DcKind::Printer && printer && printer->inPage) ? printer->cr : nullptr;
}

// File printers are looked up first, so one hides a CUPS queue of the same name. The geometry is
// copied into the target, and later changes to the printer's settings do not reach it.
std::shared_ptr<PrintTarget> openPrintTarget(const std::string &name) {
  auto t = std::make_shared<PrintTarget>();
  t->printer = name;
  if (isFilePrinter(name, &t->page)) {
    t->file = true;
  } else if (isCupsPrinter(name)) {
    std::lock_guard<std::mutex> g(printersLock);
    t->page = cupsPage;
  } else {
    printError = "unknown printer " + name;
    return nullptr;
  }
  return t;
}

// Returns false and leaves *value untouched for a context without a printer or an index not
// handled here.
bool printerCaps(const DcObj &dc, int index, int *value) {
  if (!dc.printer) return false;
  const plat::PageGeometry &p = dc.printer->page;
  switch (index) {
    case TECHNOLOGY:
      *value = DT_RASPRINTER;
      return true;
    case HORZRES:
    case PHYSICALWIDTH:
      *value = p.width;
      return true;
    case VERTRES:
    case PHYSICALHEIGHT:
      *value = p.height;
      return true;
    case LOGPIXELSX:
    case LOGPIXELSY:
      *value = p.dpi;
      return true;
    // Pixels to whole millimetres, 25.4 to the inch, in integers and rounded down: 2480 pixels at
    // 300 dpi give 629920 / 3000 = 209.
    case HORZSIZE:
      *value = p.width * 254 / (p.dpi * 10);
      return true;
    case VERTSIZE:
      *value = p.height * 254 / (p.dpi * 10);
      return true;
    case BITSPIXEL:
      *value = 24;
      return true;
    case PLANES:
      *value = 1;
      return true;
    case NUMCOLORS:
      *value = -1;
      return true;
    // The offsets are zero because the printable area is the whole page: HORZRES equals
    // PHYSICALWIDTH and VERTRES equals PHYSICALHEIGHT.
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY:
      *value = 0;
      return true;
    default:
      return false;
  }
}

// Like the other page hooks, expects a context whose printer is set. A second document on the same
// context is refused until the first is ended or aborted.
int printerStartDoc(DcObj &dc, const std::u16string &docName) {
  if (dc.printer->inDoc) return SP_ERROR;
  return dc.printer->open(docName) ? 1 : SP_ERROR;
}
int printerStartPage(DcObj &dc) {
  PrintTarget &t = *dc.printer;
  if (!t.inDoc) return SP_ERROR;
  // Starting a page that is already open succeeds and keeps what was drawn on it.
  if (t.inPage) return 1;
  t.inPage = true;
  return 1;
}
int printerEndPage(DcObj &dc) {
  PrintTarget &t = *dc.printer;
  if (!t.inDoc || !t.inPage) return SP_ERROR;
  // Emits the page and leaves cr on a blank one, which is why starting a page needs no cairo call.
  cairo_show_page(t.cr);
  t.inPage = false;
  ++t.pages;
  return 1;
}
int printerEndDoc(DcObj &dc, bool abort) {
  PrintTarget &t = *dc.printer;
  // Aborting when nothing is open counts as success; ending does not.
  if (!t.inDoc) return abort ? 1 : SP_ERROR;
  return t.close(abort) ? 1 : SP_ERROR;
}

}  // namespace plat::draw

namespace plat {

HDC createPrinterDC(const std::string &printer, bool landscape) {
  HDC h = CreateDCA("WINSPOOL", printer.c_str(), nullptr, nullptr);
  if (!h || !landscape) return h;
  draw::DcObj *dc = draw::asDc(h);
  if (dc && dc->printer) {
    // Swaps the target's own copy, so other contexts on this printer keep their orientation. It
    // has to happen before the document starts, because open() fixes the PDF page size from these
    // values.
    std::swap(dc->printer->page.width, dc->printer->page.height);
  }
  return h;
}

std::vector<std::string> printerNames() {
  std::vector<std::string> out;
  cups_dest_t *dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // CUPS can list one queue several times, as named instances with saved options; only the plain
  // entry is kept.
  for (int i = 0; i < n; ++i)
    if (!dests[i].instance) out.push_back(dests[i].name);
  cupsFreeDests(n, dests);
  std::lock_guard<std::mutex> g(printersLock);
  for (const auto &[name, p] : filePrinters()) out.push_back(name);
  return out;
}

std::string defaultPrinter() {
  cups_dest_t *dests = nullptr;
  int n = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::string out;
  for (int i = 0; i < n; ++i)
    if (dests[i].is_default) out = dests[i].name;
  cupsFreeDests(n, dests);
  if (!out.empty()) return out;
  std::lock_guard<std::mutex> g(printersLock);
  // Without a CUPS default, the file printer whose name sorts first is used, or an empty string if
  // there is none.
  return filePrinters().empty() ? std::string() : filePrinters().begin()->first;
}

// A geometry with a zero or negative value is replaced by the default one. Adding an existing name
// replaces its entry: numbering restarts at 1 and its outputs list is emptied.
void addFilePrinter(const std::string &name, const std::string &folder, PageGeometry page) {
  if (page.width <= 0 || page.height <= 0 || page.dpi <= 0) page = PageGeometry{};
  std::lock_guard<std::mutex> g(printersLock);
  filePrinters()[name] = FilePrinter{folder, page, 0, {}};
}
void removeFilePrinter(const std::string &name) {
  std::lock_guard<std::mutex> g(printersLock);
  filePrinters().erase(name);
}
std::vector<std::string> filePrinterOutputs(const std::string &name) {
  std::lock_guard<std::mutex> g(printersLock);
  auto it = filePrinters().find(name);
  return it == filePrinters().end() ? std::vector<std::string>() : it->second.outputs;
}
// Affects CUPS targets opened afterwards; an unusable geometry is ignored and the previous one
// kept.
void setCupsPageGeometry(PageGeometry page) {
  if (page.width <= 0 || page.height <= 0 || page.dpi <= 0) return;
  std::lock_guard<std::mutex> g(printersLock);
  cupsPage = page;
}
std::string lastPrintError() { return printError; }

}  // namespace plat

// ---- raw jobs -------------------------------------------------------------------------------------

struct PrinterHandle {
  std::string name;
  bool file = false;
  FILE *out = nullptr;  // file printer job
  std::string path;     // its output file
  int job = 0;          // CUPS job id
  // The job's own connection to the scheduler: a raw job streams its document over it, and a
  // second job, or any other request of the thread, on the shared connection would cut the
  // stream (the scheduler then keeps the job empty and pending for ever).
  http_t *http = nullptr;
  bool inDoc = false;
};

namespace {
// Guards the list of open handles, not the fields of a handle.
std::mutex handlesLock;
std::vector<PrinterHandle *> &handles() {
  static auto *v = new std::vector<PrinterHandle *>;
  return *v;
}
void closeHttp(PrinterHandle *h) {
  if (h->http) httpClose(h->http);
  h->http = nullptr;
}
// Compares addresses without dereferencing h, so a closed or foreign handle yields null instead of
// a bad access.
PrinterHandle *checkHandle(HANDLE_PRINTER h) {
  std::lock_guard<std::mutex> g(handlesLock);
  for (PrinterHandle *p : handles())
    if (p == h) return p;
  return nullptr;
}
}  // namespace

BOOL OpenPrinterA(LPCSTR name, HANDLE_PRINTER *printer, const void *) {
  if (!name || !printer) return FALSE;
  std::string n = name;
  bool file = isFilePrinter(n);
  if (!file && !isCupsPrinter(n)) {
    printError = "unknown printer " + n;
    plat::setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto *h = new PrinterHandle;
  h->name = n;
  h->file = file;
  {
    std::lock_guard<std::mutex> g(handlesLock);
    handles().push_back(h);
  }
  *printer = h;
  return TRUE;
}
BOOL OpenPrinterW(LPCWSTR name, HANDLE_PRINTER *printer, const void *defaults) {
  if (!name) return FALSE;
  return OpenPrinterA(narrow(name).c_str(), printer, defaults);
}

// Returns the job number, or 0 on failure, in which case the handle is left without a document and
// can be tried again. Only level 1 is accepted.
DWORD StartDocPrinterA(HANDLE_PRINTER printer, DWORD level, const DOC_INFO_1A *doc) {
  PrinterHandle *h = checkHandle(printer);
  if (!h || h->inDoc || level != 1) return 0;
  std::string title = doc && doc->pDocName ? doc->pDocName : "document";
  if (h->file) {
    std::string path = nextOutput(h->name, ".prn", &h->job);
    h->out = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
    if (!h->out) {
      printError = "cannot write " + path;
      h->job = 0;
      return 0;
    }
    h->path = path;
  } else {
    // A blocking connection with a 30 second (30000 ms) timeout.
    h->http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    if (!h->http) {
      printError = std::string("cannot reach the print scheduler at ") + cupsServer();
      return 0;
    }
    h->job = cupsCreateJob(h->http, h->name.c_str(), title.c_str(), 0, nullptr);
    if (h->job == 0 || cupsStartDocument(h->http, h->name.c_str(), h->job, title.c_str(), CUPS_FORMAT_RAW, 1) !=
                           HTTP_STATUS_CONTINUE) {
      // The message is taken before the cancel request, which would replace it. Cancelling keeps a
      // job without a document from staying in the queue.
      printError = cupsLastErrorString();
      if (h->job) cupsCancelJob2(h->http, h->name.c_str(), h->job, 0);
      h->job = 0;
      closeHttp(h);
      return 0;
    }
  }
  h->inDoc = true;
  return static_cast<DWORD>(h->job);
}
DWORD StartDocPrinterW(HANDLE_PRINTER printer, DWORD level, const DOC_INFO_1W *doc) {
  std::string name = doc && doc->pDocName ? narrow(doc->pDocName) : std::string("document");
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back(0);
  // buf has to outlive the call below, as the record only points into it. Only the document name
  // is passed on.
  DOC_INFO_1A a{buf.data(), nullptr, nullptr};
  return StartDocPrinterA(printer, level, &a);
}
// Raw data carries its own page breaks, so the page calls merely report whether a document is
// open.
BOOL StartPagePrinter(HANDLE_PRINTER printer) {
  PrinterHandle *h = checkHandle(printer);
  return h && h->inDoc ? TRUE : FALSE;
}
BOOL EndPagePrinter(HANDLE_PRINTER printer) { return StartPagePrinter(printer); }

BOOL WritePrinter(HANDLE_PRINTER printer, const void *data, DWORD size, DWORD *written) {
  if (written) *written = 0;
  PrinterHandle *h = checkHandle(printer);
  if (!h || !h->inDoc || (size && !data)) return FALSE;
  if (size == 0) return TRUE;
  if (h->file) {
    // A short write fails, but *written still tells how many bytes were taken.
    size_t n = std::fwrite(data, 1, size, h->out);
    if (written) *written = static_cast<DWORD>(n);
    return n == size ? TRUE : FALSE;
  }
  if (cupsWriteRequestData(h->http, static_cast<const char *>(data), size) != HTTP_STATUS_CONTINUE) {
    printError = cupsLastErrorString();
    return FALSE;
  }
  if (written) *written = size;
  return TRUE;
}

BOOL EndDocPrinter(HANDLE_PRINTER printer) {
  PrinterHandle *h = checkHandle(printer);
  if (!h || !h->inDoc) return FALSE;
  // Cleared first, so the document counts as ended whatever the outcome and ClosePrinter will not
  // finish it twice.
  h->inDoc = false;
  if (h->file) {
    bool ok = std::fclose(h->out) == 0;
    h->out = nullptr;
    if (ok) completeOutput(h->name, h->path);
    return ok ? TRUE : FALSE;
  }
  bool ok = cupsFinishDocument(h->http, h->name.c_str()) == IPP_STATUS_OK;
  if (!ok) printError = cupsLastErrorString();
  closeHttp(h);
  return ok ? TRUE : FALSE;
}

BOOL ClosePrinter(HANDLE_PRINTER printer) {
  PrinterHandle *h = checkHandle(printer);
  if (!h) return FALSE;
  if (h->inDoc) {
    if (h->file)
      std::fclose(h->out);
    else
      cupsFinishDocument(h->http, h->name.c_str());
  }
  closeHttp(h);
  {
    std::lock_guard<std::mutex> g(handlesLock);
    auto &v = handles();
    // The handle leaves the list before it is deleted, so checkHandle cannot match freed memory.
    v.erase(std::remove(v.begin(), v.end(), h), v.end());
  }
  delete h;
  return TRUE;
}

BOOL GetDefaultPrinterW(LPWSTR buffer, DWORD *size) {
  if (!size) return FALSE;
  std::u16string name = widen(plat::defaultPrinter().c_str());
  if (name.empty()) return FALSE;
  // Sizes count characters including the terminating null: a six-letter name needs 7. With no
  // buffer or a smaller one, *size receives the needed count and the call fails, so a caller can
  // ask first and allocate after.
  if (!buffer || *size < name.size() + 1) {
    *size = static_cast<DWORD>(name.size() + 1);
    plat::setLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  *size = static_cast<DWORD>(name.size() + 1);
  return TRUE;
}
