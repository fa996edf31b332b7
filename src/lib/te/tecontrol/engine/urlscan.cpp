// Marking web addresses and function-key labels on the screen, and opening a clicked one.
#include "te/tecontrol/engine/urlscan.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "util/trace.h"

// A scan walks the grid row by row and leaves its result in the cells themselves, as the TE_URL
// bit in their attributes. That bit is the only link to the later click: GenericExecuteURL gathers
// the run of marked cells around the clicked one, so a scan has to come first. It then returns a
// key number for a function-key label, or passes the text through TEUrlToOpen to TEOpenUrl. Both
// halves reach the cells through URLFormatter, which TESessionURLFormatter ties to a session's
// stored screen.
extern char **environ;

namespace {

// ScanScreen relies on the first letters here being only h, w and F, and repeats the count 27, so
// a new entry needs both adjusted there.
const char *const kPrefixes[27] = {"http://", "https://", "www.", "F1",  "F2",  "F3",  "F4",  "F5",  "F6",
                                   "F7",      "F8",       "F9",   "F10", "F11", "F12", "F13", "F14", "F15",
                                   "F16",     "F17",      "F18",  "F19", "F20", "F21", "F22", "F23", "F24"};

bool (*g_opener)(const std::string &) = nullptr;

char cellChar(TECell c) { return static_cast<char>(TECellAttr(c) & 0xFF); }

}  // namespace

int URLFormatter::urlAtPixel(int x, int y) {
  POINT p;
  pixelToCell(&p, x, y);
  if (p.x < 0 || p.y < 0 || p.x >= columnCount() || p.y >= rowCount()) return 0;
  return urlMarkAt(p.x, p.y);
}

int URLFormatter::urlMarkAt(int col, int row) { return (TECellAttr(cellAt(col, row)) & TE_URL) ? 1 : 0; }

// Marks leftwards from col and stops at column 0. The result tells whether a cell was still
// unmarked, so marking the same prefix again reports no change.
bool URLFormatter::markBack(int col, int row, int count) {
  bool changed = false;
  for (int i = 0; i < count && col - i >= 0; ++i) {
    if (!urlMarkAt(col - i, row)) changed = true;
    setUrlMark(col - i, row, 1);
  }
  return changed;
}

int URLFormatter::ScanScreen(URLFormatter *f, POINT *first, POINT *end) {
  // One match position per prefix. Neither these nor inside are reset at a row's end, so an
  // address may run on into the next row.
  int pos[27] = {};
  bool changed = false, inside = false;
  bool active = false;  // some position is past 0
  int firstCol = -1, firstRow = -1;
  POINT last{0, 0};
  auto change = [&](int c, int r) {
    changed = true;
    if (firstRow < 0) firstRow = r;
    // The smallest column and the first row are kept separately: changes at column 10, row 2 and
    // column 3, row 5 give the corner 3, 2.
    if (firstCol < 0 || c < firstCol) firstCol = c;
  };
  int rows = f->rowCount(), cols = f->columnCount();
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      char ch = cellChar(f->cellAt(c, r));
      if (inside) {
        if (ch == ' ' || ch == 0) {
          // The blank ends the address and is not part of it. It still goes through the code
          // below, which clears a mark left on it.
          inside = false;
          last = POINT{c, r};
          std::fill(std::begin(pos), std::end(pos), 0);
          active = false;
        } else if (!f->urlMarkAt(c, r)) {
          f->setUrlMark(c, r, 1);
          change(c, r);
        }
        if (inside) continue;
      }
      bool advanced = false;
      int completed = -1;
      // With no prefix under way, only a prefix's first letter starts one: any other cell
      // leaves every position at 0, and the loop below would find nothing.
      if (!active && ch != 'h' && ch != 'w' && ch != 'F') {
        if (f->urlMarkAt(c, r)) {
          f->setUrlMark(c, r, 0);
          change(c, r);
        }
        continue;
      }
      for (int p = 0; p < 27; ++p) {
        if (kPrefixes[p][pos[p]] == ch) {
          ++pos[p];
          advanced = true;
          if (kPrefixes[p][pos[p]] == 0) {
            completed = p;
            // "F12" completes as "F1" at its second character; the 2 is then marked as a cell
            // inside the run. The positions this break leaves behind are cleared below.
            break;
          }
        } else {
          pos[p] = 0;
        }
      }
      if (completed >= 0) {
        int len = static_cast<int>(strlen(kPrefixes[completed]));
        // A prefix that wrapped from the previous row is marked on this row as far as it goes.
        if (f->markBack(c, r, std::min(len, c + 1))) change(std::max(0, c - len + 1), r);
        std::fill(std::begin(pos), std::end(pos), 0);
        active = false;
        inside = true;
        continue;
      }
      active = advanced;  // every position that did not advance went back to 0
      // A cell that advances a prefix keeps its old mark, so rescanning an unchanged address
      // reports no change.
      if (!advanced && f->urlMarkAt(c, r)) {
        f->setUrlMark(c, r, 0);
        change(c, r);
      }
    }
  }
  // Without a change this is 0, 0, also a valid cell, so callers need the return value to tell the
  // two apart.
  if (first) *first = changed ? POINT{firstCol, firstRow} : POINT{0, 0};
  if (end) *end = last;
  return changed ? 1 : 0;
}

TECell TESessionURLFormatter::cellAt(int col, int row) { return scrGetCell(s_, col, row); }

void TESessionURLFormatter::setUrlMark(int col, int row, int flag) {
  TECell c = scrGetCell(s_, col, row);
  // A cell of value 0 stays 0 and never takes a mark.
  if (!c) return;
  uint32_t a = TECellAttr(c);
  a = flag ? (a | TE_URL) : (a & ~TE_URL);
  scrPutCell(s_, col, row, a, TECellUnicode(c));
}

int TESessionURLFormatter::rowCount() { return s_->rows; }
int TESessionURLFormatter::columnCount() { return s_->cols; }

void TESessionURLFormatter::pixelToCell(POINT *out, int x, int y) {
  // The minimum of 1 prevents a division by zero. With origin 4 and width 8, x = 30 gives column
  // 26 / 8 = 3.
  int cw = std::max(1, s_->vid.cellWidth), ch = std::max(1, s_->vid.cellHeight);
  *out = POINT{(x - s_->vid.originX) / cw, (y - s_->vid.originY) / ch};
}

// Accepts exactly F1 to F24 without a leading zero and returns 112 to 135, so "F12" gives 123;
// anything else gives 0.
int TEFunctionKeyNumber(const char *text) {
  if (!text || text[0] != 'F') return 0;
  const char *d = text + 1;
  if (!*d || strlen(d) > 2) return 0;
  int n = 0;
  for (; *d; ++d) {
    if (*d < '0' || *d > '9') return 0;
    n = n * 10 + (*d - '0');
  }
  if (n < 1 || n > 24 || (text[1] == '0')) return 0;
  return 112 + n - 1;
}

std::string TEUrlToOpen(const std::string &text) {
  auto starts = [&](const char *p) { return text.compare(0, strlen(p), p) == 0; };
  std::string url;
  if (starts("http://") || starts("https://"))
    url = text;
  else if (starts("www."))
    url = "http://" + text;
  else
    return "";
  // Only printable ASCII reaches the opener; anything else refuses the address.
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7F) return "";
  return url;
}

void TESetUrlOpenerForTest(bool (*opener)(const std::string &url)) { g_opener = opener; }

bool TEOpenUrl(const std::string &url) {
  if (TEUrlToOpen(url) != url || url.empty()) return false;
  if (g_opener) return g_opener(url);
  // The address is one argument of the desktop opener: no shell ever sees it.
  std::string arg = url;
  char prog[] = "xdg-open";
  char *argv[] = {prog, arg.data(), nullptr};
  // The opener may outlive this call (it can wait for the browser): it is reaped by a later
  // open instead of being waited for here, so no finished opener stays behind as a zombie.
  static std::mutex lock;
  static std::vector<pid_t> running;
  std::lock_guard<std::mutex> g(lock);
  std::erase_if(running, [](pid_t p) {
    int status;
    // 0 means still running and keeps the entry; a reaped child or an error drops it.
    return waitpid(p, &status, WNOHANG) != 0;
  });
  pid_t pid;
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) return false;
  running.push_back(pid);
  // True means the opener was started, not that it succeeded.
  return true;
}

int GenericExecuteURL(URLFormatter *f, int x, int y) {
  POINT p;
  f->pixelToCell(&p, x, y);
  int rows = f->rowCount(), cols = f->columnCount();
  if (p.x < 0 || p.y < 0 || p.x >= cols || p.y >= rows || !f->urlMarkAt(p.x, p.y)) return 0;
  auto usable = [&](int c, int r) {
    char ch = cellChar(f->cellAt(c, r));
    return f->urlMarkAt(c, r) && ch != '\r' && ch != '\n';
  };
  // Grow the run both ways from the clicked cell, stepping over row edges: with 80 columns, column
  // 79 of row 3 is followed by column 0 of row 4.
  int sc = p.x, sr = p.y;
  for (;;) {
    int c = sc - 1, r = sr;
    if (c < 0) c = cols - 1, --r;
    if (r < 0 || !usable(c, r)) break;
    sc = c, sr = r;
  }
  int ec = p.x, er = p.y;
  for (;;) {
    int c = ec + 1, r = er;
    if (c >= cols) c = 0, ++r;
    if (r >= rows || !usable(c, r)) break;
    ec = c, er = r;
  }
  if (ec == sc && er == sr) return 0;
  std::string text;
  for (int r = sr, c = sc;;) {
    text += cellChar(f->cellAt(c, r));
    if (r == er && c == ec) break;
    if (++c >= cols) c = 0, ++r;
  }
  if (text.size() >= 2 && text[0] == 'F' && isdigit(static_cast<unsigned char>(text[1]))) {
    // At most two digits are taken, so trailing text does not matter: "F5:" gives "F5".
    std::string key =
        text.substr(0, text.size() >= 3 && isdigit(static_cast<unsigned char>(text[2])) ? 3 : 2);
    return TEFunctionKeyNumber(key.c_str());
  }
  TraceLog(16, "%s: Start %d %d End %d %d buffer = [%s]\n", "GenericExecuteURL", sc, sr, ec, er,
           text.c_str());
  std::string url = TEUrlToOpen(text);
  if (!url.empty()) TEOpenUrl(url);
  return 0;
}
