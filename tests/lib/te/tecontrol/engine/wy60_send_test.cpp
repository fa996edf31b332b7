// Block transmission of the Wyse-style families (send line, send page, send message, each in
// its two filters): the reply and the cursor after it checked against a transmission that reads
// every cell on its own and builds the reply a byte at a time, over screens of protected and open
// fields, display attributes, message marks, codes of other character sets, rows off the screen
// and cursors at the row's ends.
#include <random>

#include "te/tecontrol/engine/wy60.h"
#include "tty_fam_harness.h"

namespace wysend {

using famtest::Term;

const std::string ESC = "\x1b";

// ---- the reference: one cell at a time -----------------------------------------------------------

void refAttr(std::string &out, uint32_t attr) {
  int code = 0x30;
  if (attr & TE_BLANK) code |= 0x01;
  if (attr & TE_BLINK) code |= 0x02;
  if (attr & TE_REVERSE) code |= 0x04;
  if (attr & TE_UNDERLINE) code |= 0x08;
  if (attr & TE_BOLD) code |= 0x40;
  out += '\x1b';
  out += 'G';
  out += static_cast<char>(code);
}

bool refRange(TESession *s, std::string &out, int row, int first, int end, int filter, int *prot, uint32_t *lastAttr,
              int *stopCol, bool message) {
  for (int c = first; c < end; ++c) {
    const uint32_t attr = TECellAttr(scrGetCell(s, c, row));
    const uint32_t code = attr & (TE_CHAR_MASK | TE_CHARSET_MASK);
    if (message && code == WY_END_OF_MESSAGE) {
      *stopCol = c;
      return false;
    }
    const int p = (attr & TE_PROTECTED) ? 1 : 0;
    if (filter == WY_FILTER_UNPROTECTED && s->protectMode) {
      if (p) {
        *prot = 1;
        continue;
      }
      if (*prot) out += '\x1c';
      *prot = 0;
      if ((attr & WY_DISPLAY_BITS) != *lastAttr) {
        refAttr(out, attr);
        *lastAttr = attr & WY_DISPLAY_BITS;
      }
    } else if (filter == WY_FILTER_ALL && p != *prot) {
      out += p ? "\x1b)" : "\x1b(";
      *prot = p;
    }
    out += code == WY_START_OF_MESSAGE ? '\x02' : static_cast<char>(code & 0xFF);
  }
  if (end >= s->cols) out += '\x1f';
  return true;
}

struct RefSend {
  std::string reply;
  int stopRow = -1, stopCol = -1;  // a message: where its end mark stopped it
};

RefSend refSend(TESession *s, int kind, int filter) {
  RefSend r;
  std::string &out = r.reply;
  int prot = 0;
  uint32_t lastAttr = 0;
  const int rows = wyMainRows(s), cols = s->cols;
  const int curRow = std::min(s->curRow, rows - 1), curCol = std::min(s->curCol, cols);
  if (kind == WY_SEND_LINE) {
    refRange(s, out, curRow, 0, curCol, filter, &prot, &lastAttr, &r.stopCol, false);
    out += '\r';
  } else if (kind == WY_SEND_PAGE) {
    for (int row = 0; row <= curRow; ++row)
      refRange(s, out, row, 0, row == curRow ? curCol : cols, filter, &prot, &lastAttr, &r.stopCol, false);
  } else {
    int startRow = 0, startCol = 0;
    for (int row = 0; row < rows; ++row)
      for (int c = 0; c < cols; ++c)
        if ((TECellAttr(scrGetCell(s, c, row)) & (TE_CHAR_MASK | TE_CHARSET_MASK)) == WY_START_OF_MESSAGE) {
          startRow = c + 1 < cols ? row : row + 1;
          startCol = c + 1 < cols ? c + 1 : 0;
        }
    for (int row = startRow; row < rows; ++row)
      if (!refRange(s, out, row, row == startRow ? startCol : 0, cols, filter, &prot, &lastAttr, &r.stopCol, true)) {
        r.stopRow = row;
        break;
      }
  }
  if (s->TurnCharacter >= 0 && s->TurnCharacter < 256) out += static_cast<char>(s->TurnCharacter);
  return r;
}

// ---- screens -------------------------------------------------------------------------------------

// Fills every row (the status line too) with cells drawn from a seed: codes of plain text, of the
// graphics set and of other character sets, message marks at `markOdds` in a thousand, runs of
// protected and of open text and runs of display attributes.
void randomCells(TESession *s, unsigned seed, int markOdds) {
  std::mt19937 rng(seed);
  const uint32_t kDisplay[] = {0, TE_BOLD, TE_UNDERLINE, TE_REVERSE | TE_BLINK, TE_BLANK, TE_BOLD | TE_UNDERLINE};
  uint32_t prot = 0, display = 0;
  int protRun = 0, displayRun = 0;
  for (int r = 0; r < s->rows + s->statusRows; ++r) {
    TECell *cells = s->rowPtr[r];
    for (int c = 0; c < s->cols; ++c) {
      if (--protRun <= 0) {
        prot = rng() % 2 ? TE_PROTECTED : 0;
        protRun = 1 + static_cast<int>(rng() % 120);
      }
      if (--displayRun <= 0) {
        display = kDisplay[rng() % (sizeof kDisplay / sizeof kDisplay[0])];
        displayRun = 1 + static_cast<int>(rng() % 90);
      }
      uint32_t code = 0x20 + rng() % 0x5F;
      const unsigned pick = rng() % 1000;
      if (pick < static_cast<unsigned>(markOdds))
        code = pick % 2 ? WY_START_OF_MESSAGE : WY_END_OF_MESSAGE;
      else if (pick < 100)
        code = 0x100 + rng() % 0x100;  // graphics set, the marks' neighbours among them
      else if (pick < 130)
        code = 512 + rng() % 600;  // a code of another character set
      else if (pick < 140)
        code = rng() % 0x20;
      cells[c] = TEMakeCell(code | prot | display | (rng() % 4 == 0 ? TE_ATTRSTART : 0), rng() % 3 ? 0 : 0x263A);
    }
  }
}

void place(TESession *s, const char *where) {
  const int last = s->rows - 1;
  if (std::string(where) == "home") {
    emGotoRC(s, 0, 0);
  } else if (std::string(where) == "middle") {
    emGotoRC(s, s->rows / 2, 37);
  } else if (std::string(where) == "last cell") {
    emGotoRC(s, last, s->cols - 1);
  } else {
    // Past the last column, as a cursor left by a full row may stand: a line or page sends the
    // whole row and its end.
    emGotoRC(s, last, s->cols - 1);
    s->curCol = s->cols;
  }
}

struct SendRun {
  int kind, filter;
  const char *name;
};
const SendRun kSends[] = {{WY_SEND_LINE, WY_FILTER_UNPROTECTED, "line unprotected"},
                          {WY_SEND_LINE, WY_FILTER_ALL, "line all"},
                          {WY_SEND_PAGE, WY_FILTER_UNPROTECTED, "page unprotected"},
                          {WY_SEND_PAGE, WY_FILTER_ALL, "page all"},
                          {WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED, "message unprotected"},
                          {WY_SEND_MESSAGE, WY_FILTER_ALL, "message all"}};

// Sends from the session as it stands and checks the reply, and a message's cursor, against the
// reference; a line or a page moves the cursor as before, which the family tests hold.
void expectSendAsReference(Term &t, const SendRun &send, const std::string &what) {
  const RefSend want = refSend(t.s, send.kind, send.filter);
  t.take();
  wy60send(t.s, send.kind, send.filter, 0);
  EXPECT_EQ(t.take(), want.reply) << what << ", " << send.name;
  if (send.kind == WY_SEND_MESSAGE) {
    const std::string cursor =
        want.stopRow >= 0 ? std::to_string(want.stopRow) + "," + std::to_string(want.stopCol) : "0,0";
    EXPECT_EQ(t.cursor(), cursor) << what << ", " << send.name;
  }
}

// Every emulation whose host can ask for a transmission: Wyse 60 and its 25-line model, the
// colour Wyse, TVI 950, ADM 1 and PC-Term.
const int kEmulations[] = {10, 11, 33, 13, 17, 12};

TEST(WySend, RandomScreensSendAsTheCellByCellReference) {
  const char *const kPlaces[] = {"home", "middle", "last cell", "past the last column"};
  const int kMarkOdds[] = {0, 1, 6, 40};
  const int kTurn[] = {-1, 13, 3};
  unsigned seed = 1;
  for (int emulation : kEmulations)
    for (int markOdds : kMarkOdds)
      for (int screen = 0; screen < 3; ++screen, ++seed) {
        // The third screen of each is 132 columns wide.
        Term t(emulation);
        if (screen == 2) {
          emSet132Columns(t.s, 1);
          ASSERT_EQ(t.s->cols, 132);
        }
        randomCells(t.s, seed, markOdds);
        for (int protectMode = 0; protectMode < 2; ++protectMode)
          for (const char *where : kPlaces)
            for (const SendRun &send : kSends) {
              t.s->protectMode = protectMode;
              t.s->TurnCharacter = kTurn[seed % 3];
              place(t.s, where);
              expectSendAsReference(t, send,
                                    "emulation " + std::to_string(emulation) + " seed " + std::to_string(seed) +
                                        " protect mode " + std::to_string(protectMode) + " cursor " + where);
            }
      }
}

// Screens a host builds with the Wyse 60's own sequences: fields, attributes and marks where a
// transmission's framing changes (row ends, the first and last columns, whole rows of one kind).
TEST(WySend, HostBuiltScreensSendAsTheCellByCellReference) {
  const std::string row79 = std::string(79, 'r');
  struct Screen {
    const char *name;
    std::string stream;
  };
  const Screen kScreens[] = {
      {"blank", ""},
      {"text rows", "first row\r\nsecond" + ESC + "=# " + std::string(80, 'x') + "tail"},
      {"protected field mid row", "ab" + ESC + ")PR" + ESC + "(cd" + ESC + "=! ef"},
      {"protected rows", ESC + ")" + std::string(240, 'P') + ESC + "(" + "open"},
      {"field across a row end", ESC + "=  " + row79 + ESC + ")pq" + ESC + "(z"},
      {"attributes", "a" + ESC + "G4b" + ESC + "G0c" + ESC + "G8" + std::string(70, 'u') + ESC + "G1i" + ESC + "G0"},
      {"protected attributes", ESC + "G4" + ESC + ")rev" + ESC + "G0" + ESC + "(x" + ESC + "G8y"},
      {"start mark in the last column", ESC + "=  " + row79 + ESC + "H/" + "next row" + ESC + "H0" + "after"},
      {"start mark in the first column", ESC + "=! " + ESC + "H/" + std::string(100, 'm') + ESC + "H0"},
      {"end mark before a start mark", "x" + ESC + "H0" + "y" + ESC + "H/" + "msg" + ESC + "H0" + "z"},
      {"two start marks", ESC + "H/" + "one" + ESC + "H/" + "two" + ESC + "=$ " + ESC + "H0"},
      {"start mark on the last row's last cell", ESC + "=7o" + ESC + "H/"},
      {"end mark in the first cell", ESC + "H0" + "rest of the page"},
      {"end, start and end marks on one row", "a" + ESC + "H0" + "b" + ESC + "H/" + "c" + ESC + "H0" + "d"},
      {"end mark, then a start mark in the last column",
       "x" + ESC + "H0" + ESC + "=! " + ESC + ")" + std::string(79, 'p') + ESC + "(" + ESC + "H/" + "after"},
      {"start mark after the last end mark", ESC + "H/" + "a" + ESC + "H0" + ESC + "=% " + ESC + "H/" + "tail"},
      {"marks in fields", ESC + "H/" + ESC + ")" + "P" + ESC + "H0" + ESC + "(" + "o" + ESC + "H0"},
      {"graphics", ESC + "H" + "abc" + ESC + "H" + "\x02" + "d" + ESC + "H" + std::string(40, '1')},
  };
  const char *const kPlaces[] = {"home", "middle", "last cell", "past the last column"};
  for (const Screen &screen : kScreens)
    for (int protectMode = 0; protectMode < 2; ++protectMode)
      for (const char *where : kPlaces)
        for (const SendRun &send : kSends) {
          Term t(10);
          t.feed(screen.stream);
          if (protectMode) t.feed(ESC + "&");
          place(t.s, where);
          expectSendAsReference(t, send,
                                std::string(screen.name) + " protect mode " + std::to_string(protectMode) +
                                    " cursor " + where);
        }
}

// One range of a row on its own, with the framing state carried in: ranges that start before
// the row or end past it, rows off the screen, a message stopped part way.
TEST(WySend, RangesOfARowSendAsTheCellByCellReference) {
  struct Range {
    int row, first, end;
  };
  const Range kRanges[] = {{0, 0, 80},   {3, 10, 75},  {5, 0, 16},   {7, 63, 80},  {9, -3, 20},  {11, 70, 90},
                           {2, 40, 40},  {2, 50, 40},  {-1, 0, 80},  {24, 0, 80},  {25, 0, 80},  {400, 0, 10},
                           {12, 0, 200}, {13, 15, 81}, {23, 1, 79},  {14, -20, -5}};
  Term t(11);
  randomCells(t.s, 99, 6);
  for (const Range &range : kRanges)
    for (int protectMode = 0; protectMode < 2; ++protectMode)
      for (int filter : {WY_FILTER_UNPROTECTED, WY_FILTER_ALL})
        for (bool message : {false, true})
          for (int protIn = 0; protIn < 2; ++protIn) {
            t.s->protectMode = protectMode;
            std::string want = "lead", got = "lead";
            int wantProt = protIn, gotProt = protIn, wantStop = -7, gotStop = -7;
            uint32_t wantAttr = TE_BOLD, gotAttr = TE_BOLD;
            const bool wantWhole =
                refRange(t.s, want, range.row, range.first, range.end, filter, &wantProt, &wantAttr, &wantStop, message);
            const bool gotWhole =
                wy60sendrange(t.s, got, range.row, range.first, range.end, filter, &gotProt, &gotAttr, &gotStop, message);
            const std::string what = "row " + std::to_string(range.row) + " [" + std::to_string(range.first) + ", " +
                                     std::to_string(range.end) + ") protect mode " + std::to_string(protectMode) +
                                     " filter " + std::to_string(filter) + " message " + std::to_string(message);
            EXPECT_EQ(got, want) << what;
            EXPECT_EQ(gotWhole, wantWhole) << what;
            EXPECT_EQ(gotStop, wantStop) << what;
            EXPECT_EQ(gotProt, wantProt) << what;
            EXPECT_EQ(gotAttr, wantAttr) << what;
          }
}

// The host's own requests reach the same transmission in every family: the bytes of each
// request give the reference's reply.
TEST(WySend, HostRequestsSendAsTheCellByCellReference) {
  struct Request {
    int emulation;
    const char *bytes;
    int kind, filter;
  };
  const Request kRequests[] = {{10, "\x1b" "4", WY_SEND_LINE, WY_FILTER_UNPROTECTED},
                               {10, "\x1b" "6", WY_SEND_LINE, WY_FILTER_ALL},
                               {10, "\x1b" "5", WY_SEND_PAGE, WY_FILTER_UNPROTECTED},
                               {10, "\x1b" "7", WY_SEND_PAGE, WY_FILTER_ALL},
                               {10, "\x1b" "S", WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED},
                               {10, "\x1b" "s", WY_SEND_MESSAGE, WY_FILTER_ALL},
                               {33, "\x1b" "S", WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED},
                               {33, "\x1b" "7", WY_SEND_PAGE, WY_FILTER_ALL},
                               {13, "\x1b" "S", WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED},
                               {13, "\x1b" "s", WY_SEND_MESSAGE, WY_FILTER_ALL},
                               {13, "\x1b" "4", WY_SEND_LINE, WY_FILTER_UNPROTECTED},
                               {17, "\x1b" "S", WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED},
                               {17, "\x1b" "5", WY_SEND_PAGE, WY_FILTER_UNPROTECTED}};
  unsigned seed = 500;
  for (const Request &request : kRequests)
    for (int markOdds : {0, 6}) {
      Term t(request.emulation);
      randomCells(t.s, ++seed, markOdds);
      emGotoRC(t.s, 17, 41);
      const RefSend want = refSend(t.s, request.kind, request.filter);
      t.take();
      t.feed(request.bytes);
      EXPECT_EQ(t.take(), want.reply) << "emulation " << request.emulation << " request ESC " << request.bytes[1];
    }
}

}  // namespace wysend
