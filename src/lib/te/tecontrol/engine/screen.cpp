// Screen buffer, pages and scroll-back.
#include <sys/mman.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "te/tecontrol/engine/engine.h"
#include "util/sanitizer.h"
#include "util/trace.h"
#include "util/unicode.h"

namespace {

int shownRows(const TESession *s) { return s->rows + s->statusRows; }

bool validPos(const TESession *s, int col, int row) {
  return col >= 0 && col < s->cols && row >= 0 && row < shownRows(s) && row <= TE_MAX_ROWS &&
         s->rowPtr[row] != nullptr;
}

TECell blankCell(uint32_t attr) { return TEMakeCell((attr & ~TE_CHAR_MASK & ~TE_FROM_UNICODE) | ' ', 0); }

// Each block starts with a header that tells how it was made and how large it is; the cells
// follow it, 16-byte aligned.
struct CellsHeader {
  size_t bytes;  // of the whole block, header included
  size_t mapped;
};
static_assert(sizeof(CellsHeader) == 16);
// From this size on a block is mapped: the history's blocks (10000 lines of 80 cells are 3.2 MB
// each) are, the stores of a screen page (some 50 KB) are not. Under the address checker every block comes
// from the heap, where it watches the bounds.
#ifdef ZEL_ADDRESS_SANITIZER
constexpr size_t kMapCellsFrom = SIZE_MAX;
#else
constexpr size_t kMapCellsFrom = 256 * 1024;
#endif

// A block for n items of `size` bytes, uninitialised; null when there is not the memory.
void *allocBlock(size_t n, size_t size) {
  if (n > (SIZE_MAX - sizeof(CellsHeader)) / size) return nullptr;
  const size_t bytes = sizeof(CellsHeader) + n * size;
  void *block = nullptr;
  const bool mapped = bytes >= kMapCellsFrom;
  if (mapped) {
    block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) block = nullptr;
  } else {
    block = std::malloc(bytes);
  }
  if (!block) return nullptr;
  auto *h = static_cast<CellsHeader *>(block);
  h->bytes = bytes;
  h->mapped = mapped;
  return h + 1;
}

void freeBlock(void *items) {
  if (!items) return;
  CellsHeader *h = static_cast<CellsHeader *>(items) - 1;
  if (h->mapped)
    munmap(h, h->bytes);
  else
    std::free(h);
}

// Cells for n, uninitialised; null when there is not the memory.
TECells allocCells(size_t n) { return TECells(static_cast<TECell *>(allocBlock(n, sizeof(TECell)))); }
TEWords allocWords(size_t n) { return TEWords(static_cast<uint32_t *>(allocBlock(n, sizeof(uint32_t)))); }

// Slot `slot` of a history of lines of `width` cells takes the n cells, then `blank` to its end.
// The Unicode words are written only when one of them is not 0.
void putHistoryLine(uint32_t *attrs, uint32_t *unicodes, uint8_t *unicode, int slot, int width, const TECell *cells,
                    int n, TECell blank) {
  const size_t at = static_cast<size_t>(slot) * static_cast<size_t>(width);
  uint32_t *a = attrs + at;
  uint32_t any = 0;
  int i = 0;
#if defined(__SSE2__)
  // Every scroll of a host's output comes here: eight cells a step, their attribute words
  // gathered into two stores and their Unicode words into one test.
  auto load = [&](int k) { return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(cells + k))); };
  auto store = [&](int k, __m128 v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(a + k), _mm_castps_si128(v)); };
  __m128 high = _mm_setzero_ps();
  for (; i + 8 <= n; i += 8) {
    const __m128 c0 = load(i), c1 = load(i + 2), c2 = load(i + 4), c3 = load(i + 6);
    store(i, _mm_shuffle_ps(c0, c1, _MM_SHUFFLE(2, 0, 2, 0)));
    store(i + 4, _mm_shuffle_ps(c2, c3, _MM_SHUFFLE(2, 0, 2, 0)));
    high = _mm_or_ps(high, _mm_or_ps(_mm_shuffle_ps(c0, c1, _MM_SHUFFLE(3, 1, 3, 1)),
                                     _mm_shuffle_ps(c2, c3, _MM_SHUFFLE(3, 1, 3, 1))));
  }
  any = _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(high), _mm_setzero_si128())) != 0xFFFF;
#endif
  for (; i < n; ++i) {
    a[i] = TECellAttr(cells[i]);
    any |= TECellUnicode(cells[i]);
  }
  std::fill(a + n, a + width, TECellAttr(blank));
  if (n < width) any |= TECellUnicode(blank);
  unicode[slot] = any != 0;
  if (!any) return;
  uint32_t *u = unicodes + at;
  for (int i = 0; i < n; ++i) u[i] = TECellUnicode(cells[i]);
  std::fill(u + n, u + width, TECellUnicode(blank));
}

// The history's two blocks, its lines' line attributes and the marks of its lines with Unicode
// words, while they are made; then the session's.
struct HistoryStore {
  TEWords attrs, unicodes;
  std::vector<uint8_t> flags, unicode;
  bool make(int lines, int width) {
    const size_t n = static_cast<size_t>(lines) * static_cast<size_t>(width);
    attrs = allocWords(n);
    unicodes = allocWords(n);
    if (!attrs || !unicodes) return false;
    try {
      flags.assign(static_cast<size_t>(lines), 0);
      unicode.assign(static_cast<size_t>(lines), 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  void put(int slot, int width, const TECell *cells, int n, TECell blank, uint8_t flag) {
    putHistoryLine(attrs.get(), unicodes.get(), unicode.data(), slot, width, cells, n, blank);
    flags[static_cast<size_t>(slot)] = flag;
  }
  void giveTo(TESession *s, int width) {
    s->sbAttrs = std::move(attrs);
    s->sbUnicodes = std::move(unicodes);
    s->sbFlags = std::move(flags);
    s->sbUnicode = std::move(unicode);
    s->sbWidth = s->sbLineLen = width;
  }
};

// The first n cells of the history's slot `slot` into out.
void getHistoryCells(const TESession *s, int slot, TECell *out, int n) {
  const size_t at = static_cast<size_t>(slot) * static_cast<size_t>(s->sbLineLen);
  const uint32_t *a = s->sbAttrs.get() + at;
  if (!s->sbUnicode[slot]) {
    for (int i = 0; i < n; ++i) out[i] = a[i];
    return;
  }
  const uint32_t *u = s->sbUnicodes.get() + at;
  for (int i = 0; i < n; ++i) out[i] = TEMakeCell(a[i], u[i]);
}

// The ring's slot of history line n (-1 newest .. -sbCount oldest); -1 when there is none.
int historySlot(const TESession *s, int n) {
  if (n >= 0 || -n > s->sbCount || s->sbCapacity == 0 || !s->sbAttrs) return -1;
  return ((s->sbNewest + 1 + n) % s->sbCapacity + s->sbCapacity) % s->sbCapacity;
}

bool isSpaceCell(TECell c) {
  uint32_t ch = TECellAttr(c) & TE_CHAR_MASK;
  return (ch == ' ' || ch == 0 || ch == 544) && (TECellUnicode(c) & 0xFFFF) == 0;
}

}  // namespace

// ---- cells --------------------------------------------------------------------------------------
TECell scrGetCell(TESession *s, int col, int row) {
  if (!s || !validPos(s, col, row)) return 0;
  return s->rowPtr[row][col];
}

TECell TEGetCell(TESession *s, int col, int row) { return scrGetCell(s, col, row); }

int TEGetUnicodeChar(TESession *s, int col, int row) {
  TECell c = scrGetCell(s, col, row);
  if (c == 0) return 0;
  uint32_t u = TECellUnicode(c) & 0xFFFF;
  if (u) return static_cast<int>(u);
  int g = vidGetGlyph(s, TECellAttr(c), TECellUnicode(c));
  if (g < WCS_FIRST || g > WCS_LAST) return g & 0xFF;
  WCSCode *tab = GetWCSToUnicodeTable();
  int v = tab ? tab[g] : 0;
  return v ? v : '?';
}

void scrResetDirty(TESession *s) { s->dirty = RECT{-1, -1, -1, -1}; }

void scrSetDirty(TESession *s, const RECT *r) {
  if (!r) {
    scrResetDirty(s);
    return;
  }
  s->dirty = *r;
}

void scrPutCell(TESession *s, int col, int row, uint32_t attr, uint32_t unicode) {
  if (!s || !validPos(s, col, row)) return;
  s->rowPtr[row][col] = TEMakeCell(attr, unicode);
  scrMarkDirty(s, col, row);
}

void scrOffsetToCell(TESession *s, int *col, int *row, int offset) {
  int64_t total = static_cast<int64_t>(shownRows(s)) * s->cols;
  int64_t pos = static_cast<int64_t>(*row) * s->cols + *col + offset;
  pos = std::clamp<int64_t>(pos, 0, std::max<int64_t>(0, total - 1));
  *row = static_cast<int>(pos / s->cols);
  *col = static_cast<int>(pos % s->cols);
}

TECell scrGetCellAt(TESession *s, int col, int row, int offset) {
  scrOffsetToCell(s, &col, &row, offset);
  return scrGetCell(s, col, row);
}

void scrPutCellAt(TESession *s, int col, int row, int offset, TECell cell) {
  scrOffsetToCell(s, &col, &row, offset);
  scrPutCell(s, col, row, TECellAttr(cell), TECellUnicode(cell));
}

void scrFill(TESession *s, TECell cell) {
  for (int r = 0; r < s->rows; ++r)
    if (s->rowPtr[r]) std::fill(s->rowPtr[r], s->rowPtr[r] + s->cols, cell);
  s->dirty = RECT{0, 0, s->cols - 1, s->rows - 1};
  scrForgetBlankTail(s);
}

// The string store below is not seen by the address checker, so a checked build fills with the
// wide stores or the plain loops, whose stores it watches.
#if defined(__SANITIZE_ADDRESS__)
#define SCR_FILL_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCR_FILL_CHECKED 1
#endif
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SCR_FILL_WIDE 1
namespace {
// A row or a part of one (n of 4 and more cells) in 32-byte stores, four a step; the last cells
// in one store that ends with the span. A string store takes about twice as long at a row's
// width, and the printed run that follows a row's fill reads cells from stores still in flight,
// which these hand on to the reads at once.
[[gnu::target("avx2")]] void fillWide(TECell *cells, size_t n, TECell cell) {
  const __m256i x = _mm256_set1_epi64x(static_cast<long long>(cell));
  size_t k = 0;
  for (; k + 16 <= n; k += 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k + 4), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k + 8), x);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k + 12), x);
  }
  for (; k + 4 <= n; k += 4) _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + k), x);
  if (k < n) _mm256_storeu_si256(reinterpret_cast<__m256i *>(cells + n - 4), x);
}
const bool kFillWide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace
#endif

void scrFillSpan(TECell *cells, size_t n, TECell cell) {
  // Past a few dozen cells: rows and parts of rows in wide stores where the processor has them,
  // whole screens (and rows elsewhere) in a string store of the cell, which beats the doubling
  // copies (no branch on the size, no reads).
#if defined(SCR_FILL_WIDE)
  if (n >= 32 && n < 512 && kFillWide) {
    fillWide(cells, n, cell);
    return;
  }
#endif
#if defined(SCR_FILL_WIDE) && !defined(SCR_FILL_CHECKED)
  if (n >= 32) {
    asm volatile("rep stosq" : "+D"(cells), "+c"(n) : "a"(cell) : "memory");
    return;
  }
#endif
  // Below that a loop of stores, which the compiler widens, beats the calls of the copies: most
  // erases of part of a row are a few dozen cells or less.
  constexpr size_t kLoop = 32;
  if (n < kLoop) {
    for (size_t k = 0; k < n; ++k) cells[k] = cell;
    return;
  }
  size_t done = kLoop;
  for (size_t k = 0; k < done; ++k) cells[k] = cell;
  // The rest takes copies of the cells done, twice as many at each copy.
  while (done < n) {
    const size_t k = std::min(done, n - done);
    std::memcpy(cells + done, cells, sizeof(TECell) * k);
    done += k;
  }
}

void scrFillRows(TESession *s, int from, int to, TECell cell) {
  if (!s || s->cols <= 0) return;
  scrFillRowStarts(s, std::max(from, 0), std::min(to, TE_MAX_ROWS) - 1, 0, nullptr, cell);
}

bool scrFillRowStarts(TESession *s, int top, int bottom, int firstCol, const int *ends, TECell cell) {
  const int cols = s->cols;
  if (cols <= 0) return false;
  bool wrote = false;
  top = std::max(top, 0);
  bottom = std::min(bottom, TE_MAX_ROWS - 1);
  // The fill marks nothing: the known blank tail is moved below it here (the caller notes more).
  if (bottom >= s->blankTail.from) s->blankTail.from = bottom + 1;
  // Mostly the rows at the foot hold the cell throughout (an erase after an erase, a clear after
  // a clear with text on the top rows alone between them): they are passed over from the bottom,
  // four rows a test while their ends are all 0, then one a test.
  if (ends) {
    while (bottom - 4 >= top && (ends[bottom] | ends[bottom - 1] | ends[bottom - 2] | ends[bottom - 3]) == 0)
      bottom -= 4;
    while (bottom > top && ends[bottom] <= 0) --bottom;
  }
  for (int r = top; r <= bottom;) {
    TECell *cells = s->rowPtr[r];
    const int from = r == top ? std::clamp(firstCol, 0, cols) : 0;
    const int to = ends ? std::clamp(ends[r], from, cols) : cols;
    if (!cells || to <= from) {
      ++r;
      continue;
    }
    wrote = true;
    if (from > 0 || to < cols) {
      scrFillSpan(cells + from, static_cast<size_t>(to - from), cell);
      ++r;
      continue;
    }
    // Whole rows whose buffers follow each other in the store (as they lie until scrolls turn
    // them round) are one span: with every row whole, four are tested at once while they follow.
    int n = 1;
    if (!ends) {
      // (As addresses: the rows' places past the store are never formed as pointers.)
      const uintptr_t step = sizeof(TECell) * static_cast<size_t>(cols);
      auto place = [](const TECell *row) { return reinterpret_cast<uintptr_t>(row); };
      for (TECell *const *p = s->rowPtr + r + 1; r + n + 3 <= bottom; n += 4, p += 4) {
        const uintptr_t at = place(cells) + static_cast<uintptr_t>(n) * step;
        if (((place(p[0]) ^ at) | (place(p[1]) ^ (at + step)) | (place(p[2]) ^ (at + 2 * step)) |
             (place(p[3]) ^ (at + 3 * step))) != 0)
          break;
      }
    }
    while (r + n <= bottom && s->rowPtr[r + n] == cells + static_cast<ptrdiff_t>(n) * cols &&
           (!ends || ends[r + n] >= cols))
      ++n;
    scrFillSpan(cells, static_cast<size_t>(n) * static_cast<size_t>(cols), cell);
    r += n;
  }
  return wrote;
}

TECell *scrGetRow(TESession *s, int row) {
  if (!s || row < 0 || row >= TE_MAX_ROWS) return nullptr;
  return s->rowPtr[row];
}

int scrSetRow(TESession *s, int row, TECell *cells) {
  if (!s || row < 0 || row >= TE_MAX_ROWS) return -1;
  s->rowPtr[row] = cells;
  if (row < shownRows(s)) {
    scrMarkDirty(s, 0, row);
    scrMarkDirty(s, s->cols - 1, row);
  }
  return 0;
}

TECell *scrLineCells(TESession *s, int n) {
  if (!s || n < 0) return nullptr;
  return n < s->rows ? s->rowPtr[n] : nullptr;
}

int scrLineFlags(TESession *s, int n) {
  if (!s) return 0;
  if (n >= 0) return n < s->rows ? s->lineAttr[n] : 0;
  const int slot = historySlot(s, n);
  return slot < 0 ? 0 : s->sbFlags[slot];
}

int scrLineLength(TESession *s, int n) {
  if (!s) return 0;
  if (n >= 0) return scrLineCells(s, n) ? s->cols : 0;
  return historySlot(s, n) < 0 ? 0 : s->sbLineLen;
}

int scrReadLine(TESession *s, int n, TECell *out, int max) {
  const int count = std::min(scrLineLength(s, n), max);
  if (count <= 0 || !out) return 0;
  if (n >= 0)
    std::copy(s->rowPtr[n], s->rowPtr[n] + count, out);
  else
    getHistoryCells(s, historySlot(s, n), out, count);
  return count;
}

void sbPutCell(TESession *s, int back, int col, TECell cell) {
  const int slot = s ? historySlot(s, -back) : -1;
  if (slot < 0 || col < 0 || col >= s->sbLineLen) return;
  const size_t at = static_cast<size_t>(slot) * static_cast<size_t>(s->sbLineLen);
  if (!s->sbUnicode[slot] && TECellUnicode(cell)) {
    std::fill(s->sbUnicodes.get() + at, s->sbUnicodes.get() + at + s->sbLineLen, 0u);
    s->sbUnicode[slot] = 1;
  }
  s->sbAttrs[at + col] = TECellAttr(cell);
  if (s->sbUnicode[slot]) s->sbUnicodes[at + col] = TECellUnicode(cell);
}

// ---- store and pages ----------------------------------------------------------------------------
int eminit(TESession *s) {
  int rows = std::clamp(s->rows, 1, TE_MAX_ROWS);
  int cols = std::clamp(s->cols, 1, TE_MAX_COLS);
  size_t need = static_cast<size_t>(rows + 1) * cols;  // room for a status row
  if (!s->store || s->stride < cols || s->storeSize < static_cast<size_t>(rows + 1) * s->stride) {
    size_t n = std::max<size_t>(TE_MIN_STORE_CELLS, need);
    auto store = allocCells(n);
    if (!store) {
      s->classBits = 0;
      TraceLog(TRACE_FAIL, "%s:%d error %d\n", "eminit", 226, 200);
      return TEReportError(200, "eminit", 226);
    }
    s->store = std::move(store);
    s->storeSize = n;
    s->stride = cols;
  }
  std::fill(std::begin(s->rowPtr), std::end(s->rowPtr), nullptr);
  for (int r = 0; r <= rows && static_cast<size_t>(r + 1) * s->stride <= s->storeSize; ++r) {
    s->rowPtr[r] = s->store.get() + static_cast<size_t>(r) * s->stride;
    s->lineAttr[r] = 0;
  }
  s->curRow = rows - 1;
  s->curCol = 0;
  s->curAttr = emCurrentAttr(s);
  std::fill(s->store.get(), s->store.get() + s->storeSize, blankCell(static_cast<uint32_t>(s->curAttr)));
  scrForgetBlankTail(s);
  return 0;
}

namespace {
void savePage(TESession *s, TEPage &p) {
  memcpy(p.rowPtr, s->rowPtr, sizeof p.rowPtr);
  memcpy(p.lineAttr, s->lineAttr, sizeof p.lineAttr);
  p.store = std::move(s->store);
  p.stride = s->stride;
  p.storeSize = s->storeSize;
  p.curRow = s->curRow;
  p.curCol = s->curCol;
  p.curAttr = s->curAttr;
}

void loadPage(TESession *s, TEPage &p) {
  memcpy(s->rowPtr, p.rowPtr, sizeof p.rowPtr);
  memcpy(s->lineAttr, p.lineAttr, sizeof p.lineAttr);
  s->store = std::move(p.store);
  s->stride = p.stride;
  s->storeSize = p.storeSize;
  s->curRow = p.curRow;
  s->curCol = p.curCol;
  s->curAttr = p.curAttr;
}

int pageCount(const TESession *s) { return std::clamp(s->Pages, 1, TE_MAX_PAGES); }
}  // namespace

int crpages(TESession *s, int count) {
  if (count <= 1) return 1;
  count = std::min(count, TE_MAX_PAGES);
  for (int i = 0; i < count; ++i) {
    if (s->pages[i]) continue;
    s->pages[i].reset(new (std::nothrow) TEPage());
    if (!s->pages[i]) {
      TEReportError(202, "crpages", 390);
      return 0;
    }
  }
  for (int i = 1; i < count; ++i) {
    emSelectPage(s, i, 0);
    if (s->curPage == i && !s->store) {
      if (eminit(s) != 0) break;
      s->curRow = 0;
    }
  }
  emSelectPage(s, 0, 0);
  return 1;
}

void emSelectPage(TESession *s, int page, int repaint) {
  // A host names only pages that exist: a page without a record is refused before anything of
  // the shown page is moved.
  if (page == s->curPage || page < 0 || page >= TE_MAX_PAGES) return;
  if (!s->pages[page] || !s->pages[s->curPage]) return;
  // Recorded output is painted with the next frame from the page shown then: the page that
  // goes is not painted first.
  if (vidRecording(s))
    vidFlush(s);
  else
    vidPlaceCaret(s);
  savePage(s, *s->pages[s->curPage]);
  loadPage(s, *s->pages[page]);
  s->curPage = page;
  scrForgetBlankTail(s);
  // A page made for another size gets rows of the shown size.
  if (s->store && (s->stride < s->cols || s->storeSize < static_cast<size_t>(s->rows + 1) * s->stride)) {
    s->store.reset();
    eminit(s);
  }
  if (repaint) vidRedrawScreen(s);
}

void emNextPage(TESession *s) {
  int n = pageCount(s);
  emSelectPage(s, s->curPage + 1 >= n ? 0 : s->curPage + 1, 1);
}

void emPrevPage(TESession *s) {
  int n = pageCount(s);
  emSelectPage(s, s->curPage == 0 ? n - 1 : s->curPage - 1, 1);
}

// ---- scroll-back --------------------------------------------------------------------------------
int sbinit(TESession *s, int lines) {
  if (s->sbAttrs || lines < 1) return 0;
  // A store of at most a million lines: the setting comes from outside.
  if (lines > 1000000) return TEReportError(204, "sbinit", 46);
  HistoryStore store;
  if (!store.make(lines, 80)) return TEReportError(204, "sbinit", 46);
  // Lines are written whole when they are added; none is read before (sbCount bounds them).
  store.giveTo(s, 80);
  s->sbView = 0;
  s->sbNewest = -1;
  s->sbCount = 0;
  s->sbCapacity = lines;
  return 0;
}

void sbFree(TESession *s) {
  s->sbAttrs.reset();
  s->sbUnicodes.reset();
  s->sbUnicode.clear();
  s->sbFlags.clear();
  s->sbCapacity = s->sbCount = 0;
  s->sbNewest = -1;
  s->sbView = 0;
}

void sbAddLine(TESession *s, int row) {
  if (!s->sbAttrs || s->curPage != 0 || s->sbCapacity < 1) return;
  if (row < 0 || row >= shownRows(s) || !s->rowPtr[row]) return;
  // The ring's next slot without a division (the newest is -1 or a slot): a scroll of every line
  // of a host's output comes here.
  const int cap = s->sbCapacity;
  s->sbNewest = s->sbNewest + 1 < cap ? s->sbNewest + 1 : 0;
  if (s->sbCount < cap) ++s->sbCount;
  const int n = std::min(s->sbWidth, std::min(s->cols, s->sbLineLen));
  putHistoryLine(s->sbAttrs.get(), s->sbUnicodes.get(), s->sbUnicode.data(), s->sbNewest, s->sbLineLen, s->rowPtr[row],
                 n, blankCell(emEraseCell(s)));
  s->sbFlags[s->sbNewest] = s->lineAttr[row];
  // The ring is much larger than the caches, and each scroll writes the line after the last: the
  // next one is fetched now, while the host's next line is read, instead of the copy of the next
  // scroll waiting for each of its blocks.
  const int next = s->sbNewest + 1 < cap ? s->sbNewest + 1 : 0;
  const uint32_t *words = s->sbAttrs.get() + static_cast<size_t>(next) * static_cast<size_t>(s->sbLineLen);
  const size_t bytes = sizeof(uint32_t) * static_cast<size_t>(s->sbLineLen);
  for (size_t at = 0; at < bytes; at += 64) __builtin_prefetch(reinterpret_cast<const char *>(words) + at, 1);
}

void sbShow(TESession *s, int n) {
  TESelectClear(s);
  scrForgetBlankTail(s);  // the rows may be swapped for copies of the history or back
  if (!s->sbAttrs || s->curPage != 0) return;
  int rows = shownRows(s);
  if (n < 1) {
    if (s->sbView) {
      memcpy(s->rowPtr, s->sbSavedRows, sizeof s->rowPtr);
      memcpy(s->lineAttr, s->sbSavedLineAttr, sizeof s->lineAttr);
      s->curRow = s->sbSavedRow;
      s->curCol = s->sbSavedCol;
      s->curAttr = s->sbSavedAttr;
      s->sbView = 0;
      s->sbViewCells.clear();
      vidRedrawScreen(s);
    }
    return;
  }
  if (!s->sbView) {
    if (s->sbCount == 0) return;
    vidPlaceCaret(s);
    memcpy(s->sbSavedRows, s->rowPtr, sizeof s->rowPtr);
    memcpy(s->sbSavedLineAttr, s->lineAttr, sizeof s->lineAttr);
    s->sbSavedRow = s->curRow;
    s->sbSavedCol = s->curCol;
    s->sbSavedAttr = s->curAttr;
    s->curAttr = emEraseCell(s);
    s->sbLastShown = -1;
  }
  n = std::min(n, s->sbCount);
  if (n == s->sbView) return;
  int k = n - 1;
  // The view shows copies of the history lines, so no row ever points at a line of another width.
  s->sbViewCells.assign(static_cast<size_t>(rows) * s->cols, blankCell(emEraseCell(s)));
  for (int r = 0; r < rows; ++r) {
    TECell *dst = s->sbViewCells.data() + static_cast<size_t>(r) * s->cols;
    if (r <= k) {
      int back = k - r + 1;  // 1 = newest
      scrReadLine(s, -back, dst, s->cols);
      s->lineAttr[r] = static_cast<uint8_t>(scrLineFlags(s, -back));
    } else {
      int live = r - k - 1;
      if (s->sbSavedRows[live]) std::copy(s->sbSavedRows[live], s->sbSavedRows[live] + s->cols, dst);
      s->lineAttr[r] = s->sbSavedLineAttr[live];
    }
    s->rowPtr[r] = dst;
  }
  int last = s->sbLastShown;
  s->sbLastShown = k;
  s->sbView = n;
  int bottom = s->rows - 1;
  if (last >= 0 && k == last + 1 && bottom > 0) {
    // One more history line at the top: the window moves down one row and row 0 is drawn.
    vidScrollRows(s, bottom, 0, 0, s->cols - 1);
    vidRedrawRegion(s, 0, 0, 1, s->cols, 0, 0);
  } else if (last >= 0 && k == last - 1 && bottom > 0) {
    vidScrollRows(s, 0, bottom, 0, s->cols - 1);
    vidRedrawRegion(s, bottom, 0, bottom + 1, s->cols, 0, 0);
  } else {
    vidRedrawScreen(s);
  }
}

void sbScrollBack(TESession *s, int count) {
  if (s->curPage != 0) {
    emBell(s);
    return;
  }
  for (int i = 0; i < count && s->sbView < s->sbCount; ++i) sbShow(s, s->sbView + 1);
}

void sbScrollForward(TESession *s, int count) {
  if (s->curPage != 0) {
    emBell(s);
    return;
  }
  for (int i = 0; i < count && s->sbView > 0; ++i) sbShow(s, s->sbView - 1);
}

void sbShowLive(TESession *s) { sbShow(s, 0); }

// ---- resizing -----------------------------------------------------------------------------------
namespace {

struct LogicalLine {
  std::vector<TECell> cells;  // the text, trailing spaces of the last row dropped
  bool hasCursor = false;
  int cursorPos = 0;  // cells before the cursor within the line
};

// Collects the logical lines of page 0 (history and screen) from the bottom up.
std::vector<LogicalLine> collectLines(TESession *s) {
  struct PhysRow {
    int line;  // as scrReadLine numbers them
    uint8_t flag;
    bool cursor;
  };
  std::vector<PhysRow> phys;
  phys.reserve(static_cast<size_t>(s->sbCount) + s->rows);
  for (int i = s->sbCount; i >= 1; --i) phys.push_back({-i, static_cast<uint8_t>(scrLineFlags(s, -i)), false});
  for (int r = 0; r < s->rows; ++r) phys.push_back({r, s->lineAttr[r], r == s->curRow});
  std::vector<LogicalLine> out;
  size_t end = phys.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (phys[start - 1].flag & TE_LINE_WRAPPED)) --start;
    LogicalLine line;
    for (size_t i = start; i < end; ++i) {
      if (phys[i].cursor) {
        line.hasCursor = true;
        line.cursorPos = static_cast<int>(line.cells.size()) + s->curCol;
      }
      const size_t at = line.cells.size();
      const int len = scrLineLength(s, phys[i].line);
      line.cells.resize(at + static_cast<size_t>(len));
      scrReadLine(s, phys[i].line, line.cells.data() + at, len);
    }
    while (!line.cells.empty() && isSpaceCell(line.cells.back())) line.cells.pop_back();
    out.push_back(std::move(line));
    end = start;
  }
  return out;  // bottom-most first
}

// Re-breaks page 0 at the new width into a new screen store and a new scroll-back.
bool rebreakPage0(TESession *s, int newRows, int newCols, TECells &store, size_t storeCells,
                  TECell **rowPtr, uint8_t *lineAttr, int *cursorRow, int *cursorCol) {
  std::vector<LogicalLine> lines = collectLines(s);
  int cap = s->sbCapacity;
  // The lines hold every cell of the history now: the old history goes before the new one is
  // made, so that the two are never held at once (with a long history that doubled the memory).
  sbFree(s);
  HistoryStore sb;
  if (cap > 0 && !sb.make(cap, newCols)) return false;
  TECell blank = blankCell(static_cast<uint32_t>(s->curAttr));
  std::fill(store.get(), store.get() + storeCells, blank);
  // Slot numbering: the screen rows newRows-1..0, then history cap-1..0 (newest first).
  int screenSlot = newRows - 1;
  int histSlot = cap - 1;
  int histMade = 0;
  *cursorRow = newRows - 1;
  *cursorCol = std::min(s->curCol, newCols - 1);
  bool cursorFound = false;
  for (const LogicalLine &line : lines) {
    int len = static_cast<int>(line.cells.size());
    int nrows = std::max(1, (len + newCols - 1) / newCols);
    // The cursor's row held none of the line's characters (a blank row the line wrapped into):
    // it keeps a row of its own after them, at its column, instead of landing on the line's
    // last character, where the next character typed would overwrite it.
    const bool ownRow = line.hasCursor && len > 0 && line.cursorPos - s->curCol >= len;
    if (ownRow) nrows = (len + newCols - 1) / newCols + 1;
    for (int part = nrows - 1; part >= 0; --part) {
      if (screenSlot < 0 && (histSlot < 0 || !sb.attrs)) goto full;
      {
        const int from = part * newCols;
        const int n = std::clamp(len - from, 0, newCols);
        const TECell *cells = line.cells.data() + (n > 0 ? from : 0);
        const uint8_t flag = part == nrows - 1 ? 0 : TE_LINE_WRAPPED;
        if (screenSlot >= 0) {
          TECell *dst = rowPtr[screenSlot];
          std::copy(cells, cells + n, dst);
          std::fill(dst + n, dst + newCols, blank);
          lineAttr[screenSlot] = flag;
        } else {
          sb.put(histSlot, newCols, cells, n, blank, flag);
        }
        if (line.hasCursor && !cursorFound) {
          const int want = ownRow ? nrows - 1 : std::min(line.cursorPos / newCols, nrows - 1);
          if (want == part && screenSlot >= 0) {
            *cursorRow = screenSlot;
            *cursorCol = std::min(ownRow || len == 0 ? s->curCol : line.cursorPos - part * newCols, newCols - 1);
            cursorFound = true;
          }
        }
        if (screenSlot >= 0)
          --screenSlot;
        else {
          --histSlot;
          ++histMade;
        }
      }
    }
  }
  // Fewer lines than rows (a screen that grew, with no history to bring back): the text stays
  // at the top, as it stood, and the new rows are blank below it.
  if (const int gap = screenSlot + 1; gap > 0) {
    for (int r = 0; r + gap < newRows; ++r) {
      std::copy(rowPtr[r + gap], rowPtr[r + gap] + newCols, rowPtr[r]);
      lineAttr[r] = lineAttr[r + gap];
    }
    for (int r = std::max(0, newRows - gap); r < newRows; ++r) {
      std::fill(rowPtr[r], rowPtr[r] + newCols, blank);
      lineAttr[r] = 0;
    }
    *cursorRow = std::max(0, *cursorRow - gap);
  }
full:
  // History was laid out newest at cap-1 downwards: oldest first, newest last.
  sb.giveTo(s, newCols);
  s->sbCapacity = cap;
  s->sbCount = histMade;
  s->sbNewest = cap - 1;
  s->sbView = 0;
  return true;
}

// Copies an old page into a new store: row i takes old row i, or the bottom rows survive when
// the page gets fewer rows.
void copyRows(TECell *const *oldRows, const uint8_t *oldAttr, int oldCount, int oldCols, TECell **newRows,
              uint8_t *newAttr, int newCount, int newCols) {
  for (int i = 0; i < newCount; ++i) {
    int src = newCount < oldCount ? oldCount - newCount + i : i;
    newAttr[i] = 0;
    if (src < oldCount && oldRows[src]) {
      int n = std::min(oldCols, newCols);
      std::copy(oldRows[src], oldRows[src] + n, newRows[i]);
      newAttr[i] = oldAttr[src] & ~TE_LINE_WRAPPED;
      if (newCols == oldCols) newAttr[i] = oldAttr[src];
    }
  }
}

// Page 0 at the same width with another number of rows: no line breaks anywhere, so only the
// border between the history and the screen moves. More rows take the newest history lines
// back above the old top row, as many as there are, and are blank below the old bottom row for
// the rest; fewer rows drop those blank rows below the cursor again (rows that hold only the
// blank a growth adds), then send the top rows into the history as a scroll would. The history
// is neither copied nor re-laid (a re-break held a copy of every history cell, megabytes at each
// change of the height).
void moveHistoryBorder(TESession *s, int newRows, TECell **rowPtr, uint8_t *lineAttr, int *cursorRow,
                       TECell blank) {
  const int oldRows = s->rows;
  if (newRows < oldRows) {
    int bottom = oldRows;  // rows from here on are dropped
    auto blankRow = [&](int r) {
      const TECell *cells = s->rowPtr[r];
      return cells && s->lineAttr[r] == 0 && std::all_of(cells, cells + s->cols, [&](TECell c) { return c == blank; });
    };
    while (bottom > newRows && bottom - 1 > s->curRow && blankRow(bottom - 1)) --bottom;
    const int k = bottom - newRows;
    for (int r = 0; r < k; ++r) sbAddLine(s, r);
    copyRows(s->rowPtr, s->lineAttr, bottom, s->cols, rowPtr, lineAttr, newRows, s->cols);
    *cursorRow = std::max(0, s->curRow - k);
    return;
  }
  // The rows the history cannot fill stay blank below the old bottom row: with nothing to
  // bring back, the text stays at the top where it stood.
  const int taken = std::min(newRows - oldRows, s->sbCapacity > 0 ? s->sbCount : 0);
  for (int r = 0; r < oldRows; ++r) {
    if (!s->rowPtr[r]) continue;
    std::copy(s->rowPtr[r], s->rowPtr[r] + s->cols, rowPtr[r + taken]);
    lineAttr[r + taken] = s->lineAttr[r];
  }
  for (int j = 0; j < taken; ++j) {
    scrReadLine(s, -(j + 1), rowPtr[taken - 1 - j], s->cols);
    lineAttr[taken - 1 - j] = static_cast<uint8_t>(scrLineFlags(s, -(j + 1)));
  }
  if (taken > 0) {
    s->sbCount -= taken;
    s->sbNewest = ((s->sbNewest - taken) % s->sbCapacity + s->sbCapacity) % s->sbCapacity;
  }
  *cursorRow = s->curRow + taken;
}

}  // namespace

void TECellsFree::operator()(TECell *cells) const { freeBlock(cells); }
void TEWordsFree::operator()(uint32_t *words) const { freeBlock(words); }

int TEResize(TESession *s, int R, int C, int keep, int rebreak) {
  if (!s) return -1;
  int r0 = R, c0 = C;
  R = std::clamp(R, 1, TE_MAX_ROWS);
  C = std::clamp(C, 1, TE_MAX_COLS);
  if (R != r0 || C != c0) keep = 1;
  if (s->statusRows) R = std::max(R, 2);
  if (!keep && R == shownRows(s) && C == s->cols && s->vid.winRows == R && s->vid.winCols == C) return 0;
  scrForgetBlankTail(s);
  sbShowLive(s);
  int newRows = R - s->statusRows;
  int oldRows = s->rows, oldCols = s->cols;
  std::vector<TECell> status;
  if (s->statusRows && s->rowPtr[s->rows]) status.assign(s->rowPtr[s->rows], s->rowPtr[s->rows] + s->cols);

  size_t cells = std::max<size_t>(TE_MIN_STORE_CELLS, static_cast<size_t>(R + 1) * C);
  TECell blank = blankCell(static_cast<uint32_t>(s->curAttr));
  int cursorRow = std::min(s->curRow, newRows - 1), cursorCol = std::min(s->curCol, C - 1);
  // The shown page lives in the session fields; the others in their records.
  int count = pageCount(s);
  for (int p = 0; p < (count > 1 ? count : 1); ++p) {
    bool shown = p == s->curPage;
    TEPage *rec = count > 1 ? s->pages[p].get() : nullptr;
    if (!shown && (!rec || !rec->store)) continue;
    auto store = allocCells(cells);
    if (!store) return TEReportError(200, "TEResize", __LINE__);
    std::fill(store.get(), store.get() + cells, blank);
    TECell *rowPtr[TE_MAX_ROWS + 1] = {};
    uint8_t lineAttr[TE_MAX_ROWS + 1] = {};
    for (int r = 0; r <= R && static_cast<size_t>(r + 1) * C <= cells; ++r)
      rowPtr[r] = store.get() + static_cast<size_t>(r) * C;
    TECell *const *oldPtr = shown ? s->rowPtr : rec->rowPtr;
    const uint8_t *oldAttr = shown ? s->lineAttr : rec->lineAttr;
    // At the same width and height nothing re-breaks (showing or hiding the status row): the
    // rows are kept as they are, and the history with them.
    const bool sameShape = C == oldCols && newRows == oldRows;
    const bool sameWidth = C == oldCols && (!s->sbAttrs || s->sbLineLen == C);
    if (p == 0 && rebreak && shown && !sameShape && sameWidth) {
      moveHistoryBorder(s, newRows, rowPtr, lineAttr, &cursorRow, blank);
    } else if (p == 0 && rebreak && shown && !sameShape) {
      int cr, cc;
      if (!rebreakPage0(s, newRows, C, store, cells, rowPtr, lineAttr, &cr, &cc))
        return TEReportError(204, "TEResize", __LINE__);
      cursorRow = cr;
      cursorCol = cc;
    } else {
      copyRows(oldPtr, oldAttr, oldRows, oldCols, rowPtr, lineAttr, newRows, C);
      if (shown && newRows < oldRows) cursorRow = std::max(0, s->curRow - (oldRows - newRows));
    }
    if (shown) {
      memcpy(s->rowPtr, rowPtr, sizeof rowPtr);
      memcpy(s->lineAttr, lineAttr, sizeof lineAttr);
      s->store = std::move(store);
      s->storeSize = cells;
      s->stride = C;
    } else {
      memcpy(rec->rowPtr, rowPtr, sizeof rowPtr);
      memcpy(rec->lineAttr, lineAttr, sizeof lineAttr);
      rec->store = std::move(store);
      rec->storeSize = cells;
      rec->stride = C;
      rec->curRow = std::min(rec->curRow, newRows - 1);
      rec->curCol = std::min(rec->curCol, C - 1);
    }
  }
  s->cols = C;
  s->rows = newRows;
  s->regionSet = 0;
  if (s->marginRight == oldCols - 1 || s->marginRight > C - 1) s->marginRight = C - 1;
  if (s->marginBottom == oldRows - 1 || s->marginBottom > newRows - 1) s->marginBottom = newRows - 1;
  s->marginTop = std::min(s->marginTop, s->marginBottom);
  s->marginLeft = std::min(s->marginLeft, s->marginRight);
  s->curRow = std::clamp(cursorRow, 0, newRows - 1);
  s->curCol = std::clamp(cursorCol, 0, C - 1);
  s->pendingWrap = 0;
  TESetGeometry(s, newRows, C, s->statusRows);
  if (s->statusRows && s->rowPtr[s->rows]) {
    TECell *row = s->rowPtr[s->rows];
    std::fill(row, row + C, blank);
    std::copy(status.begin(), status.begin() + std::min<size_t>(status.size(), C), row);
  }
  emUpdateCursor(s);
  s->dirty = RECT{0, 0, C - 1, shownRows(s) - 1};
  TEChangeWindowSize(s, C, newRows);
  return 0;
}

int TESetScreenSize(TESession *s, int rows, int cols, int keep) { return TEResize(s, rows, cols, keep, 1); }

void emSet132Columns(TESession *s, int mode) {
  int on = mode & 1;
  if (on || s->mode132 || s->cols == 132) {
    for (int r = 0; r < s->rows; ++r) sbAddLine(s, r);
    int width;
    if (on) {
      if (!s->mode132) s->savedCols = s->cols;
      width = 132;
    } else {
      width = s->savedCols ? s->savedCols : 80;
      s->savedCols = 0;
    }
    if (!s->VextendSize) TEResize(s, s->rows + s->statusRows, width, 0, 1);
    TEFitToWindow(s, 0);
  }
  s->mode132 = on;
  if (!(mode & 0x100)) emClearScreenEx(s, 0);
}

void scrTrace(TESession *s) {
  char line[TE_MAX_COLS + 1];
  for (int r = 0; r < s->rows; ++r) {
    if (!s->rowPtr[r]) continue;
    for (int c = 0; c < s->cols; ++c) {
      int ch = static_cast<int>(TECellAttr(s->rowPtr[r][c]) & 0xFF);
      line[c] = ch >= 32 && ch < 127 ? static_cast<char>(ch) : ' ';
    }
    line[s->cols] = 0;
    TraceLog(0x40000000, "%02d: %s\n", r, line);
  }
}
