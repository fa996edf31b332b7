/*
 * Decides how a job is printed and carries it out. handleJob either forwards the job or works out
 * what its data file holds: text is laid out on pages with GDI by printTextJob, anything else goes
 * to the print spooler through printRawJob, as does text on a queue set to print directly. Both
 * printing functions hold the queue's lock until they return, so jobs of one queue do not mix. A
 * text job's state lives in a TextJob, whose page records form a ring that the output walks,
 * starting a new sheet after the last record.
 */
#include "exe/lpd/render.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "exe/lpd/forward.h"
#include "exe/lpd/spoolfile.h"
#include "platform/draw/gdi.h"
#include "platform/draw/print.h"
#include "platform/utf.h"

namespace lpd {

// Judges by the first 80 bytes alone. An empty or unreadable file counts as binary, and so does
// one with a byte outside printable ASCII and the controls 0x09 to 0x0D, so an accented letter or
// an escape sequence in that stretch is enough to have the job printed raw.
int detectDataType(const std::string &path, uint32_t flags) {
  if (flags & kForceBinary) return kBinary;
  SpoolReader r;
  if (!r.open(path)) return kBinary;
  char buf[80];
  size_t got = 0;
  while (got < sizeof buf) {
    long n = r.read(buf + got, sizeof buf - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == 0) return kBinary;
  for (size_t i = 0; i < got; ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (!((c >= 0x20 && c <= 0x7E) || (c >= 0x09 && c <= 0x0D))) return kBinary;
  }
  if (got >= 10) {
    // Only the first 79 bytes of a full first read are searched.
    std::string_view head(buf, got == sizeof buf ? 79 : got);
    // The marker has 10 characters, so in a full buffer it is found up to offset 69 (69 + 10 =
    // 79).
    if (head.find("%!PS-Adobe") != std::string_view::npos) return kPostScript;
  }
  return kText;
}

std::string translateLineEnds(const char *data, size_t len) {
  std::string out;
  out.reserve(len + len / 8);
  for (size_t i = 0; i < len; ++i) {
    if (data[i] != '\n') {
      out.push_back(data[i]);
      continue;
    }
    // LF CR inside the block: the LF goes, the CR stays; any other LF becomes CR LF.
    if (i + 1 < len && data[i + 1] == '\r') continue;
    out += "\r\n";
  }
  return out;
}

namespace {

std::string documentName(const SpoolJob &job, const std::string &path) {
  if (!job.J.empty()) return job.J;
  if (!job.N.empty()) return job.N;
  return path;
}

// Undoes the steps in reverse order, so that every early return in printRawJob ends the page and
// the document and closes the handle. A flag is set only after its start call succeeded.
struct PrinterCloser {
  HANDLE_PRINTER p = nullptr;
  bool inDoc = false, inPage = false;
  ~PrinterCloser() {
    if (inPage) EndPagePrinter(p);
    if (inDoc) EndDocPrinter(p);
    if (p) ClosePrinter(p);
  }
};

// Reads lines of at most `max` characters; text mode: CR LF reads as LF.
class LineReader {
 public:
  explicit LineReader(SpoolReader &r) : r_(r) {}
  // false at the end. `hadLF` says whether the piece ended with a line end.
  bool next(std::string &line, size_t max, bool &hadLF) {
    line.clear();
    hadLF = false;
    for (;;) {
      if (pos_ == len_) {
        long n = r_.read(buf_, sizeof buf_);
        if (n <= 0) return !line.empty();
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      char c = buf_[pos_++];
      // A CR is held back until the next character, even across a buffer refill, because only that
      // character shows whether it belongs to a CR LF. "a\rb" comes out unchanged; "a\r\n" gives
      // "a" with hadLF set.
      if (c == '\r' && pendingCR_ == false) {
        pendingCR_ = true;
        continue;
      }
      if (pendingCR_) {
        pendingCR_ = false;
        if (c == '\n') {
          hadLF = true;
          return true;
        }
        line.push_back('\r');
        if (line.size() >= max) {
          --pos_;
          return true;
        }
        if (c == '\r') {
          pendingCR_ = true;
          continue;
        }
      }
      if (c == '\n') {
        hadLF = true;
        return true;
      }
      line.push_back(c);
      if (line.size() >= max) return true;
    }
  }

 private:
  SpoolReader &r_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  bool pendingCR_ = false;
};

}  // namespace

int printRawJob(PrintQueue &q, const std::string &path, const SpoolJob &job, int type) {
  std::lock_guard g(q.lock());
  const QueueSettings s = q.settings();
  SpoolReader in;
  if (!in.open(path)) return 0;  // nothing to print: the job counts as done
  PrinterCloser pr;
  if (!OpenPrinterA(s.localPrinter.c_str(), &pr.p, nullptr)) {
    pr.p = nullptr;
    return -1;
  }
  const bool text = type == kText;
  std::string name = documentName(job, path);
  char dataType[8];
  std::strcpy(dataType, text ? "TEXT" : "RAW");
  DOC_INFO_1A di{name.data(), nullptr, dataType};
  if (StartDocPrinterA(pr.p, 1, &di) == 0) return -1;
  pr.inDoc = true;
  if (!StartPagePrinter(pr.p)) return -1;
  pr.inPage = true;
  auto write = [&](const char *d, size_t n) {
    DWORD written = 0;
    return n == 0 || (WritePrinter(pr.p, d, static_cast<DWORD>(n), &written) && written == n);
  };
  if (!text) {
    char buf[512];
    long long sent = 0;
    for (;;) {
      long n = in.read(buf, sizeof buf);
      if (n < 0) return -1;
      if (n == 0) break;
      bool ok;
      if (s.flags & kCRLFTranslation) {
        std::string t = translateLineEnds(buf, static_cast<size_t>(n));
        ok = write(t.data(), t.size());
      } else {
        ok = write(buf, static_cast<size_t>(n));
      }
      if (!ok) return -1;
      // Counts the bytes read, not those written, so the comparison with the file size still holds
      // when translation has made the output longer.
      sent += n;
    }
    return sent == in.size() ? 0 : -1;
  }
  LineReader lines(in);
  std::string line;
  bool hadLF;
  while (lines.next(line, 2047, hadLF)) {
    if (!line.empty() && !write(line.data(), line.size())) break;
    // A piece cut at 2047 characters gets no line end, so a longer line reaches the printer
    // unbroken in several writes.
    if (hadLF && !write("\r\n", 2)) break;
  }
  return 0;
}

// ---- text jobs ------------------------------------------------------------------------------------

namespace {

// One logical page: its origin on the sheet, the room for text and the position of the next line.
// Text is drawn from x = 0 because the viewport origin is moved to the record's x and y.
struct PageRecord {
  int x = 0, y = 0, curY = 0, lineHeight = 0, width = 0, bottom = 0;
  bool lastOnSheet = false;
  PageRecord *next = nullptr;
};

// cur and the records' next pointers point into this object, so it must not be copied or moved,
// and pages must not grow once the links are set. createPrinterDC hands it out by unique_ptr,
// which keeps its address fixed.
struct TextJob {
  HDC dc = nullptr;
  HFONT font = nullptr, oldFont = nullptr;
  int oldBkMode = 0;
  int qx = 0, qy = 0, headingHeight = 0, headingEnd = 0, avgChar = 1;
  int pagesCode = 1;
  bool borders = false, wrap = false;
  std::vector<PageRecord> pages;
  PageRecord banner;
  PageRecord *cur = nullptr;
  bool inPage = false;

  ~TextJob() {
    if (!dc) return;
    SetBkMode(dc, oldBkMode);
    if (oldFont) SelectObject(dc, oldFont);
    if (font) DeleteObject(font);
    DeleteDC(dc);
  }

  // Walks the first n characters of t with tab stops every eight average characters: `run` gets
  // each stretch without tabs (its x, text and length) before it is measured. The width reached.
  template <class Run>
  int walkTabbed(const std::string &t, size_t n, Run run) const {
    const int stop = std::max(1, avgChar * 8);
    int x = 0;
    size_t i = 0;
    while (i < n) {
      size_t j = i;
      while (j < n && t[j] != '\t') ++j;
      if (j > i) {
        run(x, t.data() + i, static_cast<int>(j - i));
        SIZE sz{};
        GetTextExtentPoint32A(dc, t.data() + i, static_cast<int>(j - i), &sz);
        x += sz.cx;
      }
      // With avgChar 10 the stops lie 80 apart: x = 85 goes to (85 / 80 + 1) * 80 = 160, and x =
      // 80 goes to 160 as well, so a tab always advances.
      if (j < n) x = (x / stop + 1) * stop;
      i = j + 1;
    }
    return x;
  }

  int tabbedWidth(const std::string &t, size_t n) const {
    return walkTabbed(t, n, [](int, const char *, int) {});
  }

  void drawTabbed(int y, const std::string &t, size_t n) {
    walkTabbed(t, n, [&](int x, const char *text, int len) { TextOutA(dc, x, y, text, len); });
  }

  void drawBorder() {
    if (!borders || pagesCode <= 1) return;
    HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
    // The frame lies half a margin outside the text: with qx 150 and width 2000 it runs from -75
    // to 2075. headingHeight is added because bottom leaves out one line.
    Rectangle(dc, -qx / 2, -qy / 2, -qx / 2 + qx + cur->width, -qy / 2 + qy + cur->bottom + headingHeight);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
  }

  void startLogicalPage() {
    cur->curY = cur->lineHeight;
    headingEnd = cur->curY;
  }

  bool nextLogicalPage() {
    // This asks the record being left, before cur moves on. Further down, the origin must be set
    // before drawBorder, whose coordinates are relative to it.
    if (cur->lastOnSheet) {
      EndPage(dc);
      if (StartPage(dc) <= 0) return false;
      SelectObject(dc, font);
    }
    cur->curY = 0;
    cur = cur->next;
    SetViewportOrgEx(dc, cur->x, cur->y, nullptr);
    drawBorder();
    startLogicalPage();
    return true;
  }

  void makeRoom() {
    // A line that starts anywhere above bottom still fits, since createPrinterDC took one line
    // height off each record's bottom.
    if (cur->curY >= cur->bottom) nextLogicalPage();
  }

  void outputTextLine(const std::string &text) {
    if (text.empty()) {
      makeRoom();
      cur->curY += cur->lineHeight;
      return;
    }
    std::string rest = text;
    while (!rest.empty()) {
      makeRoom();
      // The longest head that fits, found by halving; at least one character.
      size_t lo = 1, hi = rest.size();
      if (tabbedWidth(rest, hi) > cur->width) {
        while (lo < hi) {
          // Rounding up makes lo = mid advance, so the search ends. With 10 characters of which 6
          // fit, mid is 6 (fits), 8 and 7 (too wide), and lo stays at 6.
          size_t mid = (lo + hi + 1) / 2;
          if (tabbedWidth(rest, mid) <= cur->width)
            lo = mid;
          else
            hi = mid - 1;
        }
      } else {
        lo = hi;
      }
      drawTabbed(cur->curY, rest, lo);
      cur->curY += cur->lineHeight;
      if (!wrap) break;
      rest.erase(0, lo);
    }
  }
};

std::u16string wide(const std::string &s) {
  std::u16string w;
  for (unsigned char c : s) w.push_back(c);
  return w;
}

int lineHeightOf(HDC dc) {
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  return std::max<LONG>(1, tm.tmHeight + tm.tmExternalLeading);
}

// Sets up the device context, the job font and the page records.
std::unique_ptr<TextJob> createPrinterDC(const QueueSettings &s) {
  auto t = std::make_unique<TextJob>();
  // Landscape turns the sheet before the page records are measured.
  t->dc = plat::createPrinterDC(s.localPrinter, (s.flags & kLandscape) != 0);
  if (!t->dc) return nullptr;
  t->oldBkMode = SetBkMode(t->dc, TRANSPARENT);
  const int base = lineHeightOf(t->dc);
  // An unset pages code prints one logical page per sheet.
  t->pagesCode = s.pagesCode == 0 ? 1 : s.pagesCode;
  LOGFONTW lf{};
  // base was measured with the context's own font. If it is 64, the job font is 64 high for one
  // page per sheet, 48 for two and 32 for any other code, which is laid out as four pages.
  lf.lfHeight = t->pagesCode == 1 ? base : t->pagesCode == 2 ? base * 3 / 4 : base / 2;
  lf.lfOutPrecision = OUT_TT_ONLY_PRECIS;
  std::u16string face = wide(s.fontName.substr(0, LF_FACESIZE - 1));
  std::copy(face.begin(), face.end(), lf.lfFaceName);
  t->font = CreateFontIndirectW(&lf);
  if (!t->font) {
    lf.lfFaceName[0] = 0;
    t->font = CreateFontIndirectW(&lf);
  }
  if (!t->font) return nullptr;
  t->oldFont = static_cast<HFONT>(SelectObject(t->dc, t->font));
  const int W = GetDeviceCaps(t->dc, HORZRES), H = GetDeviceCaps(t->dc, VERTRES);
  t->qx = GetDeviceCaps(t->dc, LOGPIXELSX) / 4;
  t->qy = GetDeviceCaps(t->dc, LOGPIXELSY) / 4;
  const int L = lineHeightOf(t->dc);
  TEXTMETRICW tm{};
  GetTextMetricsW(t->dc, &tm);
  t->avgChar = std::max<LONG>(1, tm.tmAveCharWidth);
  t->headingHeight = L;
  const int T = t->headingHeight, qx = t->qx, qy = t->qy;
  // The job font was selected only to be measured. The banner starts in the context's own font,
  // and printTextJob selects the job font after it.
  SelectObject(t->dc, t->oldFont);
  auto rec = [&](int x, int y, int w, int b) {
    PageRecord r;
    r.x = x, r.y = y, r.width = w, r.bottom = b, r.lineHeight = L;
    return r;
  };
  if (t->pagesCode == 1) {
    t->pages.push_back(rec(0, 0, W, H - T));
  } else if (t->pagesCode == 2) {
    t->pages.push_back(rec(qx, qy, W / 2 - 2 * qx, H - 2 * qy - T));
    t->pages.push_back(rec(W / 2 + qx, qy, W / 2 - 2 * qx, H - 2 * qy - T));
  } else {
    for (auto [x, y] : {std::pair{qx, qy}, {W / 2 + qx, qy}, {qx, H / 2 + qy}, {W / 2 + qx, H / 2 + qy}})
      t->pages.push_back(rec(x, y, W / 2 - 2 * qx, H / 2 - 2 * qy - T));
  }
  // Linked only after the last push_back, which could have moved the records and left the pointers
  // dangling. The modulo leads the last record back to the first.
  for (size_t i = 0; i < t->pages.size(); ++i) t->pages[i].next = &t->pages[(i + 1) % t->pages.size()];
  t->pages.back().lastOnSheet = true;
  t->banner = rec(0, 0, W, H - T);
  t->banner.lineHeight = base;
  t->banner.next = &t->banner;
  t->banner.lastOnSheet = true;
  t->cur = &t->pages.front();
  return t;
}

void printBanner(TextJob &t, const SpoolJob &job, const std::string &date) {
  PageRecord *saved = t.cur;
  t.cur = &t.banner;
  t.cur->curY = 3 * t.cur->lineHeight + 12 * t.cur->lineHeight + t.cur->lineHeight;
  bool wrap = t.wrap;
  // Wrapping would tear the rows of the block letters apart; a name that is too wide is cut at the
  // right edge instead.
  t.wrap = false;
  for (const std::string &row : blockLetters(job.J)) t.outputTextLine(row);
  if (!job.C.empty()) {
    t.cur->curY += 2 * t.cur->lineHeight;
    for (const std::string &row : blockLetters(job.C)) t.outputTextLine(row);
  }
  t.wrap = wrap;
  t.cur->curY += 3 * t.cur->lineHeight;
  t.outputTextLine("\t\t\t\t\tJob:  " + job.J);
  t.outputTextLine("\t\t\t\t\tDate: " + date);
  t.cur = saved;
}

}  // namespace

int printTextJob(PrintQueue &q, const std::string &path, const SpoolJob &job) {
  std::lock_guard g(q.lock());
  const QueueSettings s = q.settings();
  SpoolReader in;
  if (!in.open(path)) return -1;
  auto t = createPrinterDC(s);
  if (!t) return -1;
  t->borders = (s.flags & kBorders) != 0;
  t->wrap = (s.flags & kWrapText) != 0;
  std::string name = documentName(job, path);
  DOCINFOA di{sizeof(DOCINFOA), name.c_str(), nullptr, "TEXT", 0};
  if (StartDocA(t->dc, &di) <= 0) return -1;
  if (StartPage(t->dc) <= 0) {
    EndDoc(t->dc);
    return -1;
  }
  std::time_t now = std::time(nullptr);
  char date[32] = {};
  std::tm tmv{};
  localtime_r(&now, &tmv);
  std::strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tmv);
  if (s.flags & kBanner) {
    printBanner(*t, job, date);
    EndPage(t->dc);
    if (StartPage(t->dc) <= 0) {
      EndDoc(t->dc);
      return -1;
    }
  }
  SelectObject(t->dc, t->font);
  // The first logical page is begun by hand, since nextLogicalPage would step past it. This has to
  // follow the banner, which has a sheet of its own and is drawn without a shifted origin.
  SetViewportOrgEx(t->dc, t->cur->x, t->cur->y, nullptr);
  t->drawBorder();
  t->startLogicalPage();
  LineReader lines(in);
  std::string line;
  bool hadLF;
  while (lines.next(line, 2047, hadLF)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.find('\f') == std::string::npos) {
      t->outputTextLine(line);
      continue;
    }
    size_t i = 0;
    for (;;) {
      // A form feed ends the logical page, which is not always the sheet: "ab\fcd" prints ab,
      // moves on and prints cd. Empty pieces are skipped, so a lone form feed adds no blank line.
      size_t ff = line.find('\f', i);
      std::string piece = line.substr(i, ff == std::string::npos ? std::string::npos : ff - i);
      if (ff == std::string::npos) {
        if (!piece.empty()) t->outputTextLine(piece);
        break;
      }
      if (!piece.empty()) t->outputTextLine(piece);
      t->nextLogicalPage();
      i = ff + 1;
    }
  }
  EndPage(t->dc);
  bool ok = EndDoc(t->dc) > 0;
  return ok ? 0 : -1;
}

int handleJob(PrintQueue &q, const SpoolJob &job) {
  const QueueSettings s = q.settings();
  if (s.flags & kRedirect) return forwardJob(s, job, q.stopEvent());
  std::string path = dataPath(s.spoolDirectory, job.number);
  int type = (s.flags & kDirectToPort) ? kDirect : detectDataType(path, s.flags);
  if (type == kText) return printTextJob(q, path, job);
  // A direct job skips the page layout, but printRawJob still needs the real type to choose
  // between TEXT and RAW, so it is detected here.
  if (type == kDirect) type = detectDataType(path, s.flags);
  return printRawJob(q, path, job, type);
}

}  // namespace lpd
