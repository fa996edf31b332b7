/*
 * Prints snapshots of a host screen and streams captured characters to a printer. TakeSnapshot
 * copies the display buffer into a top-first grid, which HostPrinter sends raw to the spooler,
 * draws on a printer device context or writes to a text file, as its mode and options say. The
 * spooler handle or device context is opened on first need and left open, so that a batch becomes
 * one document; EndPrint then closes it, empties the batch and fires onPrint(false). PrintJob
 * stands apart, with its own document and a page that starts only when a character arrives.
 */
#include "ite/print.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ite/hostscreen.h"
#include "util/paths.h"
#include "util/trace.h"

namespace ite {
namespace {
constexpr int kTracePrint = 0x2000, kTraceFail = 0x40;

// The page setup and printer name that PrintSetup keeps with option 0x40 for option 0x100, one
// for the process (user-interface thread only).
struct KeptSetup {
  bool kept = false;
  std::string device, printer;
};
KeptSetup &kept() {
  static KeptSetup k;
  return k;
}
}  // namespace

std::string HostPrinter::PrintSetup(const std::function<bool(std::string &chosen)> &dialog, bool *list) {
  *list = true;
  KeptSetup &k = kept();
  if (options_ & kOptRestoreSetup) {
    *list = false;
    // The control's own page setup is dropped first, so a restore with nothing kept leaves it
    // without one.
    hasPageSetup_ = false;
    pageSetupDevice_.clear();
    if (k.kept) {
      SetPageSetup(k.device);
      name_ = k.printer;
      k = KeptSetup{};
    }
    options_ &= ~kOptRestoreSetup;
    return {};
  }
  if ((options_ & kOptDefaultSetup) && hasPageSetup_) {
    k.kept = true;
    k.device = !name_.empty() && name_.size() <= 260 ? name_ : pageSetupDevice_;
    k.printer = name_;
    return pageSetupDevice_;
  }
  if (options_ == 0) {
    // An open print ends before the dialog runs, and the batch with it. A cancelled dialog keeps
    // the earlier choice; a new one goes to setupPrinter_ alone, so the answer is still name_.
    EndPrint();
    std::string chosen;
    if (dialog && dialog(chosen)) setupPrinter_ = chosen;
  }
  return name_;
}

std::string PrintSnapshot::Row(int r) const {
  std::string out;
  if (r < 0 || r >= rows) return out;
  // A zero cell becomes a NUL byte inside the string, so go by its size; Multiple cuts its title
  // at the first one.
  for (int c = 0; c < cols; ++c) out += static_cast<char>(cells[static_cast<size_t>(r * cols + c)] & 0xFF);
  return out;
}

PrintSnapshot TakeSnapshot(const HostScreen *s, int index) {
  PrintSnapshot p;
  p.index = index;
  p.rows = s->screenRows;
  p.cols = s->screenCols;
  p.cells.assign(static_cast<size_t>(p.rows * p.cols), 0x20);
  // Display rows are stored bottom-up with a stride of 160 cells.
  for (int r = 0; r < p.rows; ++r) {
    // With 24 rows, the top row (r = 0) is read from 23 * 160 = 3680 and the bottom row (r = 23)
    // from 0.
    const size_t row = static_cast<size_t>(p.rows - 1 - r) * 160;
    for (int c = 0; c < p.cols; ++c)
      if (row + static_cast<size_t>(c) < s->chars.size()) p.cells[static_cast<size_t>(r * p.cols + c)] = s->chars[row + c];
  }
  return p;
}

PrintJob::~PrintJob() {
  if (dc_) Close(true);
}

bool PrintJob::Start(HDC dc, const LOGFONTA *font, int lines, int cols) {
  if (!dc || dc_) return false;
  width_ = GetDeviceCaps(dc, HORZRES);
  height_ = GetDeviceCaps(dc, VERTRES);
  if (width_ <= 0 || height_ <= 0) return false;
  TEXTMETRICW tm{};
  const bool metrics = GetTextMetricsW(dc, &tm) != 0;
  lines_ = lines > 0 ? lines : (metrics && tm.tmHeight > 0 ? height_ / tm.tmHeight : 66);
  if (lines_ <= 0) lines_ = 1;
  // An average character width of 32 on a page 2400 wide gives 2400 / 30 = 80 columns. Asking for
  // more than 2 keeps the divisor above zero.
  cols_ = cols > 0 ? cols : (metrics && tm.tmAveCharWidth > 2 ? width_ / (tm.tmAveCharWidth - 2) : 80);
  if (cols_ <= 0) cols_ = 1;
  lineHeight_ = std::max(1, height_ / lines_);
  LOGFONTA lf{};
  if (font) lf = *font;
  else std::strncpy(lf.lfFaceName, "Lucida Console", sizeof lf.lfFaceName - 1);
  lf.lfHeight = lineHeight_;
  lf.lfWidth = std::max(1, width_ / cols_);
  lf.lfOutPrecision = 7;  // TrueType only
  font_ = CreateFontIndirectA(&lf);
  DOCINFOA doc{static_cast<int>(sizeof(DOCINFOA)), "Norvane ITE Document", nullptr, nullptr, 0};
  if (StartDocA(dc, &doc) <= 0) {
    if (font_) DeleteObject(font_);
    font_ = nullptr;
    return false;
  }
  dc_ = dc;
  // No page is begun here; the first Char does that, so a job without characters gives no page.
  pagePending_ = true;
  x_ = y_ = pages_ = 0;
  line_.clear();
  return true;
}

void PrintJob::Char(uint16_t ch) {
  if (!dc_) return;
  const char *fn = "CIteControl::PrintChar";
  if (pagePending_) {
    TraceLog(kTracePrint, "%s: Calling StartPage with pm->hdc = %p\n", fn, static_cast<void *>(dc_));
    StartPage(dc_);
    if (font_) SelectObject(dc_, font_);
    pagePending_ = false;
  }
  switch (ch & 0xFF) {
    case 0x0A:
      Flush();
      y_ += lineHeight_;
      TraceLog(kTracePrint, "%s: <NL>, yPos is now %d\n", fn, y_);
      // The page ends once another full line would reach the bottom edge. With height 660 and line
      // height 10, the 65th LF makes y_ 650, and 650 + 10 >= 660 ends it.
      if (y_ + lineHeight_ >= height_) EndThePage();
      return;
    case 0x0D:
      Flush();
      x_ = 0;
      TraceLog(kTracePrint, "%s: <CR>, xPos is now %d\n", fn, x_);
      return;
    case 0x0C:
      Flush();
      EndThePage();
      return;
    default:
      // The rest of an over-long line is lost, as the line buffer holds 255 characters.
      if (line_.size() < 255) line_ += static_cast<char16_t>(ch);
  }
}

// Draws the buffered text and moves x_ past it by its measured width. LF leaves x_ there; only CR
// or a page end sets it back to 0.
void PrintJob::Flush() {
  if (line_.empty()) {
    TraceLog(kTracePrint, "%s: No data to flush\n", "CIteControl::FlushPrintData");
    return;
  }
  TextOutW(dc_, x_, y_, reinterpret_cast<LPCWSTR>(line_.c_str()), static_cast<int>(line_.size()));
  SIZE sz{0, 0};
  if (GetTextExtentPoint32W(dc_, reinterpret_cast<LPCWSTR>(line_.c_str()), static_cast<int>(line_.size()), &sz))
    x_ += sz.cx;
  line_.clear();
}

// Drops what is still buffered, so callers flush first. With no page begun it only resets the
// position: EndPage is not called and no page is counted.
void PrintJob::EndThePage() {
  x_ = y_ = 0;
  line_.clear();
  if (!pagePending_) {
    EndPage(dc_);
    ++pages_;
  }
  pagePending_ = true;
}

void PrintJob::Close(bool abort) {
  if (!dc_) return;
  if (abort) {
    AbortDoc(dc_);
  } else {
    // The buffer is empty while a page is pending, so only a begun page has text to draw. The
    // flush must come before EndThePage, which clears the buffer.
    if (!pagePending_) Flush();
    EndThePage();
    EndDoc(dc_);
  }
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  dc_ = nullptr;
}

HostPrinter::HostPrinter() = default;
HostPrinter::~HostPrinter() {
  // Ending an open print calls onPrint(false), so whatever that handler uses must still be alive
  // here.
  if (raw_ || dc_) EndPrint();
}

// In printer mode the screen is a document of its own, and EndPrint also empties the batch. File
// mode fires no event and leaves the batch alone.
int HostPrinter::PrintScreen(const PrintSnapshot &snap) {
  if (mode_ == kModeNone) return 0;
  if (mode_ == kModePrinter) {
    if (onPrint) onPrint(true);
    const int r = PrintToPrinter(snap);
    // The spooler may refuse the document only at its end.
    const bool ended = EndPrint();
    return r == 0 && !ended ? -1 : r;
  }
  return PrintToFile(snap);
}

int HostPrinter::PrintToPrinter(const PrintSnapshot &snap) {
  if (options_ & kOptRaw) return PrintRaw(snap) ? 0 : -1;
  return PrintDrawn(snap) ? 0 : -1;
}

bool HostPrinter::PrintRaw(const PrintSnapshot &snap) {
  const char *fn = "CIteControl::PrintScreen_Printer";
  TraceLog(kTracePrint, "%s: Printing directly to printer [%s]\n", fn, name_.c_str());
  // The handle stays in raw_ for the screens that follow. A failed open also clears name_, so
  // File() is empty afterwards.
  if (!raw_ && !OpenPrinterA(name_.c_str(), &raw_, nullptr)) {
    TraceLog(kTracePrint | kTraceFail, "%s: OpenPrinter failed, prfile = [%s] error = %d\n", fn, name_.c_str(), 0);
    name_.clear();
    raw_ = nullptr;
    return false;
  }
  if (!rawDoc_) {
    DOC_INFO_1A doc{const_cast<char *>(name_.c_str()), nullptr, const_cast<char *>("RAW")};
    if (!StartDocPrinterA(raw_, 1, &doc)) {
      TraceLog(kTracePrint | kTraceFail, "%s: StartDocPrinter failed, prfile = [%s]\n", fn, name_.c_str());
      // The print's end (its event, the batch) is the caller's, which may be going over the batch.
      CloseJob();
      return false;
    }
    rawDoc_ = true;
  }
  if (!StartPagePrinter(raw_)) {
    TraceLog(kTracePrint | kTraceFail, "%s: StartPagePrinter failed, prfile = [%s]\n", fn, name_.c_str());
    return false;
  }
  // A failed write does not stop the rows after it, but the print has failed.
  bool ok = true;
  for (int r = 0; r < snap.rows; ++r) {
    // Each row in one write of at most 300 bytes: the characters, then LF CR.
    std::string line = snap.Row(r).substr(0, 298);
    line += "\x0A\x0D";
    DWORD written = 0;
    if (!WritePrinter(raw_, line.data(), static_cast<DWORD>(line.size()), &written) || written != line.size()) {
      TraceLog(kTracePrint | kTraceFail, "%s: PGL_WritePrinter failed(1), size = %d, error = [%d]\n", fn,
               static_cast<int>(line.size()), 0);
      ok = false;
    }
  }
  if (options_ & kOptFormFeed) {
    DWORD written = 0;
    if (!WritePrinter(raw_, "\x0C", 1, &written) || written != 1) {
      TraceLog(kTracePrint | kTraceFail, "%s: PGL_WritePrinter failed(2), size = 1, error = [%d]\n", fn, 0);
      ok = false;
    }
  }
  // EndPagePrinter stands first so that it runs even after a failed write.
  ok = EndPagePrinter(raw_) && ok;
  return ok;
}

// Draws one screen as one page with all 16 bits of each cell, where the raw and file prints take
// the low byte.
bool HostPrinter::PrintDrawn(const PrintSnapshot &snap) {
  TraceLog(kTracePrint, "%s: Printing using standard method\n", "CIteControl::PrintScreen_Printer");
  if (!dc_) {
    const std::string &device = setupPrinter_.empty() ? name_ : setupPrinter_;
    dc_ = CreateDCA("WINSPOOL", device.c_str(), nullptr, nullptr);
    if (!dc_) return false;
  }
  if (!docOpen_) {
    DOCINFOA doc{static_cast<int>(sizeof(DOCINFOA)), "Norvane ITE Document", nullptr, nullptr, 0};
    if (StartDocA(dc_, &doc) <= 0) {
      CloseJob();
      return false;
    }
    docOpen_ = true;
    lines_ = 65;
    const int width = GetDeviceCaps(dc_, HORZRES), height = GetDeviceCaps(dc_, VERTRES);
    lineHeight_ = height > 0 ? height / lines_ : 12;
    LOGFONTA lf{};
    lf.lfHeight = lineHeight_;
    // The first screen of the document sets the width: 2400 across gives 30 for 80 columns and 18
    // for 132. Later screens keep this font, whatever their column count.
    lf.lfWidth = snap.cols > 0 && width > 0 ? width / snap.cols : 12;
    lf.lfWeight = 400;
    lf.lfOutPrecision = 7;  // TrueType only
    std::strncpy(lf.lfFaceName, "Lucida Console", sizeof lf.lfFaceName - 1);
    font_ = CreateFontIndirectA(&lf);
    y_ = 0;
  }
  if (StartPage(dc_) <= 0) return false;
  if (font_) SelectObject(dc_, font_);
  y_ = 0;
  for (int r = 0; r < snap.rows; ++r) {
    std::u16string line;
    for (int c = 0; c < snap.cols; ++c) {
      const uint16_t ch = snap.cells[static_cast<size_t>(r * snap.cols + c)];
      line += static_cast<char16_t>(ch ? ch : 0x20);
    }
    TextOutW(dc_, 0, y_, reinterpret_cast<LPCWSTR>(line.c_str()), static_cast<int>(line.size()));
    y_ += lineHeight_;
  }
  // The form feed after the screen ends its page.
  return EndPage(dc_) > 0;
}

int HostPrinter::PrintToFile(const PrintSnapshot &snap) {
  // Tested before the file is opened, so a refused print leaves an existing file as it was.
  if (snap.cols > 133) return -2;
  std::string path = name_;
  if (path.find('#') != std::string::npos) {
    const std::string unique = MakeUniqueFile(path.c_str());
    if (!unique.empty()) path = unique;
  }
  // Bit 1 of flags_, which SetFlags(false) sets, appends; otherwise the old content is cut.
  FILE *f = std::fopen(path.c_str(), (flags_ & 1) ? "a+" : "w+");
  if (!f) {
    TraceLog(kTracePrint | kTraceFail, "%s: cannot open [%s]\n", "CIteControl::PrintScreen_File", path.c_str());
    return -1;
  }
  for (int r = 0; r < snap.rows; ++r) {
    const std::string row = snap.Row(r);
    std::fwrite(row.data(), 1, row.size(), f);
    std::fputc('\n', f);
  }
  if (options_ & kOptFormFeed) std::fputc('\f', f);
  // A full disk shows in the stream's error or at the close that writes the rest.
  bool ok = !std::ferror(f);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    TraceLog(kTracePrint | kTraceFail, "%s: write error on [%s]\n", "CIteControl::PrintScreen_File", path.c_str());
    return -1;
  }
  return 0;
}

int HostPrinter::Multiple(int option, const std::function<PrintSnapshot(int)> &take) {
  if (option == -1) return EndPrint() ? 0 : -1;
  if (option == 0 || option == 1) {
    if (batch_.size() >= static_cast<size_t>(kMaxBatch)) return 0;
    batch_.push_back(take(static_cast<int>(batch_.size())));
    const PrintSnapshot &s = batch_.back();
    std::string top = s.Row(0);
    if (const size_t z = top.find('\0'); z != std::string::npos) top.resize(z);
    char head[16];
    std::snprintf(head, sizeof head, "%d: ", s.index + 1);
    if (onBatchScreen) onBatchScreen(head + top + "\n");
  }
  if (option == 1 || option == 2) return PrintBatch();
  return 0;
}

// Prints the remembered screens in order, in printer mode as one document. A failed screen does
// not stop the later ones, and the first failure is the result. EndPrint has to wait until after
// the loop, as it empties the batch.
int HostPrinter::PrintBatch() {
  if (onPrint) onPrint(true);
  int r = 0;
  for (const PrintSnapshot &s : batch_) {
    int one = 0;
    if (mode_ == kModePrinter)
      one = PrintToPrinter(s);
    else if (mode_ != kModeNone)
      one = PrintToFile(s);
    if (one != 0 && r == 0) r = one;
  }
  const bool ended = EndPrint();
  return r == 0 && !ended ? -1 : r;
}

// With nothing open this still empties the batch and fires onPrint(false), and counts as success.
bool HostPrinter::EndPrint() {
  const bool ok = CloseJob();
  if (!ok) TraceLog(kTracePrint | kTraceFail, "%s: the spooler did not take the document\n", "CIteControl::EndPrint");
  batch_.clear();
  if (onPrint) onPrint(false);
  return ok;
}

// The two document flags keep it from ending a document that never started. Each document is ended
// before its handle is let go, and the next print opens a new one.
bool HostPrinter::CloseJob() {
  bool ok = true;
  if (dc_) {
    if (docOpen_) ok = EndDoc(dc_) > 0;
    docOpen_ = false;
    if (font_) DeleteObject(font_);
    font_ = nullptr;
    DeleteDC(dc_);
    dc_ = nullptr;
  }
  if (raw_) {
    if (rawDoc_) ok = EndDocPrinter(raw_) && ok;
    rawDoc_ = false;
    ClosePrinter(raw_);
    raw_ = nullptr;
  }
  return ok;
}

}  // namespace ite
