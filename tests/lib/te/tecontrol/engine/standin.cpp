/*
 * Runs a tiny terminal family under emulation number 7, so that tests can drive the screen engine
 * with short byte sequences and read the result back as text. makeSession installs the family and
 * starts a cleared session, and feed passes bytes in one at a time. The family's input handler
 * draws plain text itself and collects ESC, a command byte and a fixed number of argument bytes,
 * which run turns into engine calls. The parse state hangs on the session, so a sequence may be
 * split between feeds. rowText and sbText read rows and history back.
 */
#include "standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace standin {
// Read by reset each time it runs, so it has to be set before the emulation starts.
int g_features = 0x412;

namespace {
// The stand-in family stays on emulation 7 for the test that put it there only: the tests after
// it, in whatever order they run, start the real family of that number.
class LeaveNoStandIn : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo &) override { TEOverrideEmulation(7, nullptr); }
};
// The bool exists only so that its initialiser appends the listener during static initialisation,
// ahead of the tests. The listener list owns the object from then on.
[[maybe_unused]] const bool g_leavesNone = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveNoStandIn);
  return true;
}();
}  // namespace

namespace {
// cmd is 0 while plain text is read, 27 when ESC has come and the command byte is due, and
// otherwise the command whose arguments are being gathered.
struct State {
  int cmd = 0;
  std::string args;
};

// Count of argument bytes after a command. With 0 the command runs at once; unknown bytes also get
// 0 and are swallowed by run's default branch.
int need(int cmd) {
  switch (cmd) {
    case 'G':
    case 'r':
      return 2;
    case 'a':
      return 8;
    case 'P':
    case 'X':
    case 'o':
    case 's':
    case 'p':
    case 'F':
      return 1;
    default:
      return 0;
  }
}

void run(TESession *s, int cmd, const std::string &a) {
  // A number travels as one byte, 32 above its value, so it stays printable: 'G' followed by "%*"
  // goes to row 5, column 10 (37 - 32 and 42 - 32).
  auto v = [&](int i) { return static_cast<unsigned char>(a[i]) - 32; };
  switch (cmd) {
    case 'G':
      emGotoRC(s, v(0), v(1));
      break;
    case 'a': {
      // Eight hex digits, not offset bytes; this v hides the lambda of the same name.
      uint32_t v = static_cast<uint32_t>(strtoul(a.c_str(), nullptr, 16));
      // Host colours go in as given; without them the class colours apply.
      s->curAttr = (v & TE_COLOR_MASK) ? v : emAttrColors(s, v);
      emSetAttr(s, s->curAttr);
      // Assigned again after emSetAttr, so curAttr ends up with this value whatever the call left
      // in it.
      s->curAttr = (v & TE_COLOR_MASK) ? v : emAttrColors(s, v);
      break;
    }
    case 'J':
      emEraseBelow(s, s->curRow, s->curCol);
      break;
    case 'K':
      emEraseToEnd(s, s->curRow, s->curCol);
      break;
    case 'k':
      emEraseStartOfLine(s, s->curRow, s->curCol);
      break;
    case 'C':
      emClearScreen(s);
      break;
    case 'L':
      emInsertLine(s, s->curRow);
      break;
    case 'M':
      emDeleteLine(s, s->curRow);
      break;
    case '@':
      emInsertChars(s, ' ', 0, 0);
      break;
    case 'P':
      emDeleteChars(s, v(0));
      break;
    case 'X':
      emEraseChars(s, s->curRow, s->curCol, v(0));
      break;
    case 'r':
      s->marginTop = v(0), s->marginBottom = v(1), s->regionSet = 1;
      emGotoRC(s, 0, 0);
      break;
    case 'o':
      // Copies the top margin as it is now, so 'r' has to come before 'o' for the new margin to
      // count.
      s->originRow = a[0] == '1' ? s->marginTop : 0;
      break;
    case 's':
      s->selectiveErase = a[0] == '1';
      break;
    case 'p':
      // A plain digit here, without the offset of 32: '1' is page 1.
      emSelectPage(s, a[0] - '0', 0);
      break;
    case 'D':
      emLineFeed(s);
      break;
    case 'F':
      emFillScreen(s, static_cast<unsigned char>(a[0]));
      break;
    default:
      break;
  }
}

// A pending command is tested before anything else, so control bytes and bytes from 0x80 up count
// as arguments inside a sequence.
int input(TESession *s, int b) {
  auto *st = static_cast<State *>(s->family);
  if (st->cmd == 27) {
    st->cmd = b;
    st->args.clear();
    if (need(b) == 0) {
      st->cmd = 0;
      run(s, b, "");
    }
    return 0;
  }
  if (st->cmd) {
    st->args += static_cast<char>(b);
    if (static_cast<int>(st->args.size()) >= need(st->cmd)) {
      int c = st->cmd;
      // Back to plain text before the command runs; c keeps the command for the call.
      st->cmd = 0;
      run(s, c, st->args);
    }
    return 0;
  }
  if (b >= 0x80) {
    // s->utf8 carries a partial character from byte to byte, and nothing is drawn until a positive
    // code point comes out. It goes in as the third argument with a character code of 0, the form
    // cellsText looks for.
    int32_t cp = Utf8DecodeByte(s->utf8, static_cast<unsigned char>(b));
    if (cp > 0) emPutChar(s, 0, static_cast<uint32_t>(cp));
    return 0;
  }
  switch (b) {
    case 27:
      st->cmd = 27;
      break;
    case '\r':
      s->curCol = 0;
      emUpdateCursor(s);
      break;
    case '\n':
      emLineFeed(s);
      break;
    case '\b':
      if (s->curCol > 0) --s->curCol;
      emUpdateCursor(s);
      break;
    case '\t': {
      // The search starts one column on, so a cursor standing on a stop moves to the next. From
      // column 79 of 80, c is 80, the loop doesn't run and min brings it back to 79.
      int c = s->curCol + 1;
      while (c < s->cols - 1 && !s->tabStops[c]) ++c;
      s->curCol = std::min(c, s->cols - 1);
      emUpdateCursor(s);
      break;
    }
    case 7:
      emBell(s);
      break;
    default:
      if (b >= 32 && b != 127) emPutChar(s, static_cast<uint32_t>(b), 0);
      break;
  }
  return 0;
}

const char *key(TESession *s, int code) { return emDefaultKeyString(s, code); }
int action(TESession *, int) { return 0; }

// Clearing the pointer makes a later reset allocate a new State.
void freeState(TESession *s) {
  delete static_cast<State *>(s->family);
  s->family = nullptr;
}

// The table is static so that the entry outlives the call, and it is refilled each time to pick up
// the current g_features. State is allocated on the first reset and only cleared on later ones,
// which drops a half-read sequence.
int reset(TESession *s, const char *name) {
  static TEModelEntry table[1];
  table[0] = TEModelEntry{"tty", "tty", 1, g_features};
  if (!s->family) {
    s->family = new State();
    s->familyFree = freeState;
  }
  *static_cast<State *>(s->family) = State{};
  return TEApplyModel(s, table, 1, name ? "tty" : nullptr);
}
}  // namespace

const TEEmulatorOps kOps = {input, key, action, reset};

// The features and the override must both be in place before TEStartEmulation. The caller ends the
// session with TEDeleteSession.
TESession *makeSession(int features) {
  g_features = features;
  TEOverrideEmulation(7, &kOps);
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->emulationWanted = 7;
  TEStartEmulation(s);
  // A new store leaves the cursor on the last row; the cases start from a cleared screen.
  emClearScreenEx(s, 0);
  // The reset's change from 25 to 24 rows pushed a blank row into the history; start empty.
  sbFree(s);
  sbinit(s, 1000);
  return s;
}

void feed(TESession *s, const std::string &bytes) {
  // The unsigned loop variable keeps bytes from 0x80 up positive, as input's UTF-8 test needs.
  for (unsigned char c : bytes) TEDisplayChar(s, c);
}

namespace {
// A cell with character code 0 shows its Unicode value if it has one, else a blank; other codes
// outside printable ASCII show as '?'. Trailing blanks are dropped, so a blank row gives "".
std::string cellsText(const TECell *cells, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    uint32_t a = TECellAttr(cells[i]), u = TECellUnicode(cells[i]) & TE_UNI_MASK;
    int ch = static_cast<int>(a & TE_CHAR_MASK);
    if (ch == 0 && u) {
      out += CodepointToUtf8String(static_cast<int32_t>(u));
    } else {
      out += ch >= 32 && ch < 127 ? static_cast<char>(ch) : (ch == 0 ? ' ' : '?');
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}
}  // namespace

std::string rowText(TESession *s, int row) {
  if (row < 0) {
    const std::vector<TECell> line = lineCells(s, row);
    return line.empty() ? "<none>" : cellsText(line.data(), std::min(s->cols, static_cast<int>(line.size())));
  }
  TECell *cells = scrLineCells(s, row);
  if (!cells) cells = scrGetRow(s, row);
  return cells ? cellsText(cells, s->cols) : "<none>";
}

std::string sbText(TESession *s, int back) {
  const std::vector<TECell> cells = lineCells(s, -back);
  return cells.empty() ? "<none>" : cellsText(cells.data(), static_cast<int>(cells.size()));
}

// The buffer is sized by scrLineLength, with a negative length taken as 0, then cut to the count
// scrReadLine returns.
std::vector<TECell> lineCells(TESession *s, int n) {
  std::vector<TECell> cells(static_cast<size_t>(std::max(0, scrLineLength(s, n))));
  cells.resize(static_cast<size_t>(scrReadLine(s, n, cells.data(), static_cast<int>(cells.size()))));
  return cells;
}
}  // namespace standin
