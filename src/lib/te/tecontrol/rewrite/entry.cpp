// The engine's entry points: loading and freeing a configuration, deciding when a match pass runs,
// the procedure registry, and reading the screen of any control kind.
#include <atomic>
#include <mutex>

#include "platform/clock.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
#include "te/tecontrol/rewrite/keymap.h"
#include "te/tecontrol/rewrite/screens.h"
#include "util/trace.h"
#include "util/unicode.h"
#include "util/utf8.h"

namespace {
// Guards the registry's table. Hold it for every walk or insert, and release it before running a
// procedure, because std::mutex is not recursive and a procedure may itself register or look up
// others.
std::mutex g_procLock;
std::vector<std::unique_ptr<ProcEntry>> &registry() {
  // Built on first use, so a registration made from another file's static initialiser finds a
  // constructed table.
  static std::vector<std::unique_ptr<ProcEntry>> table;
  return table;
}

std::atomic<uint64_t (*)()> g_clock{nullptr};

// The character of a terminal cell as Unicode. Without the product character set's Unicode table
// (a control started without its table file) the PC character codes of ASCII still read as ASCII,
// so screens stay matchable.
uint32_t termChar(TESession *s, int col, int row) {
  TECell cell = scrGetCell(s, col, row);
  if (cell == 0) return 0;
  uint32_t u = TECellUnicode(cell) & 0xFFFF;
  if (u) return u;
  int g = vidGetGlyph(s, TECellAttr(cell), TECellUnicode(cell));
  if (g < WCS_FIRST) return static_cast<uint32_t>(g & 0xFF);
  WCSCode *tab = GetWCSToUnicodeTable();
  if (tab && g <= WCS_LAST && tab[g]) return tab[g];
  // Reached when the table is absent or has 0 for this glyph. A glyph of WCS_FIRST + 0x41 reads as
  // 0x41, 'A'.
  if (g >= WCS_FIRST && g < WCS_FIRST + 0x80) return static_cast<uint32_t>(g - WCS_FIRST);
  return '?';
}
}  // namespace

uint64_t app_tick_count() {
  // Loaded once into a local, so a clock reset to null between the test and the call cannot cause
  // a call through null.
  uint64_t (*c)() = g_clock.load();
  return c ? c() : plat::monotonicMs();
}

void app_set_clock_for_test(uint64_t (*clock)()) { g_clock.store(clock); }

// Returns 1 when the name is added, and 0 for a null name or one already present; the first
// registration wins. A null procedure is accepted here, and app_call_proc then answers -1 for it.
int app_register_proc(const char *name, AppRewriteProc proc) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(g_procLock);
  for (auto &p : registry())
    if (p->name == name) return 0;
  auto e = std::make_unique<ProcEntry>();
  e->name = name;
  e->proc = proc;
  registry().push_back(std::move(e));
  return 1;
}

// The returned pointer stays usable after the lock is released: the table owns each entry through
// a unique_ptr, so growth moves the pointers and not the entries, and nothing removes an entry.
const ProcEntry *app_find_proc(const std::string &name) {
  std::lock_guard<std::mutex> lock(g_procLock);
  for (auto &p : registry())
    if (p->name == name) return p.get();
  return nullptr;
}

int app_call_proc(const ProcEntry *entry, AppRewriteContext *context, ZelScreen *caller, const ZelJSValue &args) {
  if (!entry || !entry->proc) return -1;
  return entry->proc(context, caller, args.raw());
}

// True means that the file parsed, not that its structure is valid; screens->loaded tells that.
// Parsing comes first, so an unreadable file leaves the current configuration in place.
bool app_screen_load_config_file(AppRewriteContext *context, const char *path) {
  if (!context) return false;
  ZelJSValue doc;
  if (!doc.parseFile(path)) {
    TraceLog(TRACE_MACRO, "%s: error loading [%s]\n", "app_screen_load_config_file", path ? path : "");
    TraceLog(TRACE_MACRO, "%s: %s\n", "app_screen_load_config_file", json_error());
    return false;
  }
  // A reload reuses the existing object, so pointers to the ZelScreens itself survive it.
  if (context->screens)
    context->screens->load(doc);
  else
    context->screens = new ZelScreens(doc);
  context->screens->context = context;
  if (!context->screens->loaded)
    TraceLog(TRACE_MACRO, "%s: screens structure is invalid\n", "app_screen_load_config_file");
  return true;
}

bool app_screen_free_config(AppRewriteContext *context) {
  if (!context || !context->screens) return false;
  delete context->screens;
  // Cleared so that later calls see no configuration and a second free returns false.
  context->screens = nullptr;
  return true;
}

// Takes ownership of the context, which must have been allocated with new. The configuration goes
// first, while the keymap and variables still exist.
void app_context_free(AppRewriteContext *context) {
  if (!context) return;
  app_screen_free_config(context);
  delete context->keymap;
  context->keymap = nullptr;
  json_release(context->variables);
  context->variables = nullptr;
  delete context;
}

// Returns false only without a context or configuration; true does not mean that a pass ran. The
// order of precedence is force, a blocking timer, the data timeout, then the data threshold.
bool app_screen_process(AppRewriteContext *context, int count, int force) {
  if (!context) return false;
  int taken = context->force;
  // Cleared before the pass, so a force raised by a hook during it is kept for the next call. A
  // request is also used up when no configuration is loaded.
  context->force = 0;
  ZelScreens *cfg = context->screens;
  if (!cfg) return false;
  cfg->context = context;
  int threshold = cfg->dataThreshold;
  int timeout = cfg->dataTimeout;
  uint64_t now = app_tick_count();
  // Timers run on each call that has a configuration, even if no match pass follows.
  bool blocked = cfg->runTimers();
  bool forced = force || taken;
  if (forced) TraceLog(TRACE_MACRO, "%s: Running due to process force\n", "app_screen_process");
  if (blocked) {
    // Returns without touching dataMark, so the data timeout can still fire once the timer stops
    // blocking.
    if (!forced) return true;
    TraceLog(TRACE_MACRO, "%s: blocked by timer, but forced to run\n", "app_screen_process");
  }
  if (!forced) {
    // A dataMark of 0 means no data is waiting. With a timeout of 200 and a mark of 1000, the pass
    // runs at 1200, while 1199 falls through to the threshold. A negative timeout converts to a
    // huge unsigned value, so it is not reached in practice.
    if (timeout != 0 && context->dataMark != 0 &&
        now - context->dataMark >= static_cast<uint64_t>(static_cast<int64_t>(timeout))) {
      TraceLog(TRACE_MACRO, "%s: Running due to data timeout\n", "app_screen_process");
    } else if (threshold == -1) {
      return true;
    } else {
      // Kind 0 needs more than the threshold: with 5, a count of 6 runs and 5 does not. Kinds 1
      // and 2 run on a count of 1 or more, whatever the threshold, unless it is -1.
      bool run = context->kind == 0 ? count > threshold : (context->kind == 1 || context->kind == 2) ? count >= 1 : false;
      if (!run) return true;
      TraceLog(TRACE_MACRO, "%s: Running due to data threshold\n", "app_screen_process");
    }
  }
  TraceLog(TRACE_MACRO, "**************************\n");
  TraceLog(TRACE_MACRO, "   Begin match run        \n");
  TraceLog(TRACE_MACRO, "**************************\n");
  uint64_t began = app_tick_count();
  cfg->runMatches(context);
  // Disarms the timeout until new data sets the mark; a mark set during the pass is dropped too.
  context->dataMark = 0;
  // The pass's hooks may have freed or replaced nothing: the configuration stays until the next load.
  TraceLog(TRACE_MACRO, "**************************\n");
  TraceLog(TRACE_MACRO, "   End match run %3d ms\n", static_cast<int>(app_tick_count() - began));
  TraceLog(TRACE_MACRO, "**************************\n");
  return true;
}

bool app_screen_run_barcode(AppRewriteContext *context, const char *type, const char *barcode) {
  if (!context || !context->screens) return false;
  bool any = false;
  // Iterates over a copy, so a match that changes activeBarcodes does not invalidate the loop.
  // Only the pointers are copied.
  std::vector<ZelBarcodeMatch *> active = context->screens->activeBarcodes;
  // runMatch stands left of the ||, so each barcode match runs even after one has succeeded.
  for (ZelBarcodeMatch *b : active) any = b->runMatch(context, type, barcode) || any;
  return any;
}

void app_screen_set_cursor(TESession *s, int col, int row) {
  // Mirroring places the caret of the linked session, whose own context may mirror again; one
  // level is all a linked display needs.
  static thread_local bool busy = false;
  if (!s || busy) return;
  // The cast is unchecked: rewrite must be null or point to an AppRewriteContext.
  auto *ctx = static_cast<AppRewriteContext *>(s->rewrite);
  if (!ctx || !ctx->screens) return;
  busy = true;
  ctx->screens->setCursor(col, row);
  busy = false;
}

// ---- screen reading ---------------------------------------------------------------------------
void app_get_screen_size(AppRewriteContext *c, int *cols, int *rows) {
  // Without a usable screen the size stays 0 by 0, which makes app_get_screen_text_range return an
  // empty string.
  int w = 0, h = 0;
  if (c && (c->kind == 1 || c->kind == 2) && c->hostScreen) {
    w = c->hostScreen->cols, h = c->hostScreen->rows;
  } else if (c && c->kind == 0 && c->session) {
    w = c->session->cols, h = c->session->rows;
  }
  if (cols) *cols = w;
  if (rows) *rows = h;
}

void app_get_cursor_pos(AppRewriteContext *c, int *col, int *row) {
  int x = 0, y = 0;
  if (c && (c->kind == 1 || c->kind == 2) && c->hostScreen) {
    x = c->hostScreen->curCol, y = c->hostScreen->curRow;
  } else if (c && c->session) {
    x = c->session->curCol, y = c->session->curRow;
  }
  if (col) *col = x;
  if (row) *row = y;
}

uint32_t app_get_char_at(AppRewriteContext *c, int col, int row) {
  if (!c) return 0;
  if ((c->kind == 1 || c->kind == 2) && c->hostScreen) {
    AppHostScreen *h = c->hostScreen;
    if (col < 0 || row < 0 || col >= h->cols || row >= h->rows) return 0;
    // Host rows are stored bottom up. On a 24 by 80 screen, row 0, column 5 is at 23 * 80 + 5 =
    // 1845, and row 23, column 5 is at 5.
    size_t idx = static_cast<size_t>(h->rows - 1 - row) * static_cast<size_t>(h->cols) + static_cast<size_t>(col);
    // The buffer may hold fewer characters than cols * rows; the missing ones read as 0.
    return idx < h->chars.size() ? h->chars[idx] : 0;
  }
  if (c->kind == 0 && c->session) return termChar(c->session, col, row);
  return 0;
}

void app_get_cell_size(AppRewriteContext *c, int *width, int *height) {
  int w = 0, h = 0;
  if (c && (c->kind == 1 || c->kind == 2) && c->hostScreen) {
    w = c->hostScreen->cellWidth, h = c->hostScreen->cellHeight;
  } else if (c && c->kind == 0 && c->session) {
    w = c->session->vid.cellWidth, h = c->session->vid.cellHeight;
  }
  if (width) *width = w;
  if (height) *height = h;
}

// Reads columns first to last, both included. Flag 0x20 emits the low byte of each character
// instead of UTF-8, and 0x10 drops trailing spaces.
std::string _app_get_screen_text(AppRewriteContext *c, int row, int first, int last, int flags) {
  std::string out, held;
  for (int col = first; col <= last; ++col) {
    uint32_t ch = app_get_char_at(c, col, row);
    std::string piece = (flags & 0x20) ? std::string(1, static_cast<char>(ch & 0xFF))
                                       : CodepointToUtf8String(static_cast<int32_t>(ch));
    // Spaces wait in held until another character proves they are not trailing: "AB  C  " becomes
    // "AB  C". A cell that reads as 0 is not a space, so it keeps the spaces before it.
    if ((flags & 0x10) && ch == ' ') {
      held += piece;
      continue;
    }
    out += held;
    held.clear();
    out += piece;
  }
  if (!(flags & 0x10)) out += held;
  return out;
}

std::string app_get_screen_text_range(AppRewriteContext *c, int sc, int sr, int ec, int er, int flags,
                                      const std::string &sep) {
  // The two corners are swapped as pairs, so a selection made backwards reads in screen order.
  if (er < sr || (er == sr && ec < sc)) std::swap(sc, ec), std::swap(sr, er);
  int cols = 0, rows = 0;
  app_get_screen_size(c, &cols, &rows);
  if (sr < 0 || er >= rows || sc < 0 || ec < 0 || sc >= cols || ec >= cols) return std::string();
  std::string out;
  for (int r = sr; r <= er; ++r) {
    int a = sc, b = ec;
    // With 0x80 the text flows from line to line: on 80 columns, (70,1) to (5,3) takes 70-79 of
    // row 1, all of row 2 and 0-5 of row 3. Without it, each row uses the same columns.
    if (flags & 0x80) {
      a = r == sr ? sc : 0;
      b = r == er ? ec : cols - 1;
    }
    out += _app_get_screen_text(c, r, a, b, flags);
    bool lastRow = r == er;
    // The separator goes between rows. After the last row it is added only with 0x100 for several
    // rows, or with 0x200 for a single row.
    if (!sep.empty() && (!lastRow || (sr != er && (flags & 0x100)) || (sr == er && (flags & 0x200)))) out += sep;
  }
  return out;
}

namespace {
// The arguments are a start and an inclusive last position, counted from 0, with negatives counted
// from the end. For "ABCDEF", "-3" and "-2" become 3 and 4 and give "DE"; "2" and "99" clamp to 2
// and 5 and give "CDEF". Further arguments are ignored.
std::string processSubstringArgs(const std::string &value, const std::vector<std::string> &args) {
  long n = static_cast<long>(value.size());
  auto pos = [&](const std::string &a, long def) {
    if (a.empty()) return def;
    long v = std::strtol(a.c_str(), nullptr, 10);
    if (v < 0) v += n;
    return v;
  };
  long start = args.size() > 0 ? pos(args[0], 0) : 0;
  long last = args.size() > 1 ? pos(args[1], n - 1) : n - 1;
  if (start < 0 || start > n) start = start < 0 ? 0 : n;
  if (last < 0 || last >= n) last = last < 0 ? 0 : n - 1;
  // A reversed range becomes one of length zero, so the length passed to substr cannot go
  // negative.
  if (start > last) start = last + 1;
  if (n == 0 || start >= n) return std::string();
  return value.substr(static_cast<size_t>(start), static_cast<size_t>(last - start + 1));
}
}  // namespace

// Text outside <...> is copied unchanged, so "a<b:1,2>c" gives "ac".
std::string app_expand_named_values(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') {
      out += text[i];
      continue;
    }
    size_t close = text.find('>', i + 1);
    if (close == std::string::npos) {
      // An unclosed '<' is ordinary text: the rest is copied as it stands.
      out += text.substr(i);
      break;
    }
    std::string ref = text.substr(i + 1, close - i - 1);
    std::vector<std::string> args;
    size_t colon = ref.find(':');
    if (colon != std::string::npos) {
      std::string rest = ref.substr(colon + 1);
      size_t p = 0;
      // Keeps at most seven arguments. Empty ones hold their place, so "1,,3" gives three, and the
      // blank takes its default.
      while (args.size() < 7) {
        size_t comma = rest.find(',', p);
        args.push_back(rest.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
        if (comma == std::string::npos) break;
        p = comma + 1;
      }
    }
    // The named-value table has no entries: every reference becomes empty.
    out += processSubstringArgs(std::string(), args);
    // The loop's own increment then steps past the '>'.
    i = close;
  }
  return out;
}
