// Host bytes through one group of emulation families (ZEL_FUZZ_FAMILY picks the group): a model
// of the group, a double-byte mode (MBMode 0-4), a window size and a piece length come from the
// first three bytes (the last also a page count), the rest is host data fed in pieces, and after each piece the cursor must stand where the family allows and
// every cell of the screen must read back.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "te/tecontrol/engine/engine.h"

namespace {

#ifndef ZEL_FUZZ_FAMILY
#define ZEL_FUZZ_FAMILY 0
#endif

// Emulation numbers of each group.
const int kVt[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 31, 32, 35};
const int kWyse[] = {10, 11};
const int kAdm[] = {13, 14, 15, 16, 17, 33, 34};
const int kIbm[] = {18, 19, 20};
const int kPct[] = {12};
const int kTty[] = {21};

struct Group {
  const int *numbers;
  unsigned count;
};
constexpr Group kGroups[] = {{kVt, 12}, {kWyse, 2}, {kAdm, 7}, {kIbm, 3}, {kPct, 1}, {kTty, 1}};
static_assert(ZEL_FUZZ_FAMILY >= 0 && ZEL_FUZZ_FAMILY < 6);

struct Size {
  int rows, cols;
};
constexpr Size kSizes[] = {{25, 80}, {24, 80}, {24, 132}, {43, 80}, {10, 20}, {60, 132}, {3, 8}, {25, 81}};

std::string g_sent;
int sendChar(TESession *, int b) {
  if (g_sent.size() < 65536) g_sent += static_cast<char>(b);
  return 1;
}
int sendData(TESession *, const char *b, int n) {
  if (n > 0 && g_sent.size() < 65536) g_sent.append(b, static_cast<size_t>(n));
  return n;
}

void checkSession(TESession *s) {
  // A cursor may rest one stop past the last column (a pending wrap, a tab at the edge) but never
  // further, and never outside the rows the session has (status rows included).
  const int cols = s->cols > s->vid.winCols ? s->cols : s->vid.winCols;
  const int rows = (s->rows + s->statusRows) > s->vid.winRows ? s->rows + s->statusRows : s->vid.winRows;
  const int colLimit = (cols + 7) / 8 * 8;
  FUZZ_CHECK(s->curRow >= 0 && s->curRow < rows, "row %d of %d", s->curRow, rows);
  FUZZ_CHECK(s->curCol >= 0 && s->curCol <= colLimit, "column %d of %d", s->curCol, cols);
  FUZZ_CHECK(s->rows > 0 && s->rows <= TE_MAX_ROWS && s->cols > 0 && s->cols <= TE_MAX_COLS, "screen %dx%d",
             s->rows, s->cols);
  uint64_t sum = 0;
  for (int r = 0; r < s->rows; ++r)
    for (int c = 0; c < s->cols; ++c) sum += TECellAttr(scrGetCell(s, c, r));
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  zelfuzz::scratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const Group &g = kGroups[ZEL_FUZZ_FAMILY];
  const int emulation = g.numbers[in.pick(g.count)];
  const uint8_t opts = in.byte();
  const Size sz = kSizes[opts & 7];
  const int mbMode = (opts >> 3) % 5;
  const bool video = (opts & 0x80) != 0;
  const uint8_t piece = in.byte();

  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = sendChar;
  s->hooks.sendData = sendData;
  s->vid.winRows = sz.rows;
  s->vid.winCols = sz.cols;
  s->vid.MBMode = mbMode;
  s->emulationWanted = emulation;
  static const int kPages[] = {1, 2, 6, 3};
  s->Pages = kPages[piece >> 6];
  g_sent.clear();
  if (TEStartEmulation(s) == 1) {
    // The start builds the screen for the model; the window then takes the size asked for, as
    // a resize by the user would.
    s->vid.winRows = sz.rows;
    s->vid.winCols = sz.cols;
    s->vid.outputOn = video ? 1 : 0;
    checkSession(s);
    // The rest is host data, checked after every piece of 1 to 64 bytes.
    const size_t n = 1 + piece % 64;
    while (in.size()) {
      const std::string piece = in.take(n);
      for (unsigned char b : piece) emInput(s, b);
      checkSession(s);
    }
  }
  TEDeleteSession(s);
  return 0;
}
