// What a hostile host stream may cost: a count of millions does what the largest count the screen
// can show does (cell for cell), and the hostile payloads run through every family group without
// memory growing with their length (the sanitizers watch every access meanwhile).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "platform/ui/window.h"
#include "support/hostile_payloads.h"
#include "te/tecontrol/engine/edit.h"
#include "te/tecontrol/engine/hostio.h"
#include "te/tecontrol/engine/screen.h"
#include "te/tecontrol/engine/video.h"
#include "te/tecontrol/engine/vtfamily.h"
#include "te/tecontrol/engine/wy60.h"
#include "vt_fixture.h"

namespace {

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// 24 rows of distinct text, so that every move of a line or a cell shows.
std::string filledScreen() {
  std::string out = "\x1b[H\x1b[2J";
  for (int r = 0; r < 24; ++r) {
    std::string line = "row" + std::to_string(r) + ":";
    while (line.size() < 80) line += static_cast<char>('a' + (line.size() + r) % 26);
    out += line;
    if (r < 23) out += "\r\n";
  }
  return out;
}

struct HugeCount {
  const char *name;
  const char *setup;  // after the filled screen: margins and the cursor
  std::string huge;
  std::string reference;  // the same effect without a huge count
};

// Line and character operations against the operation repeated once per line or cell that can
// move (more than any region or line holds); cursor moves against a count just beyond the
// screen.
const HugeCount kHugeCounts[] = {
    {"SU", "\x1b[10;5H", "\x1b[9999999S", repeat("\x1b[S", 30)},
    {"SD", "\x1b[10;5H", "\x1b[9999999T", repeat("\x1b[T", 30)},
    {"SU region", "\x1b[5;15r\x1b[10;5H", "\x1b[9999999S", repeat("\x1b[S", 30)},
    {"SD region", "\x1b[5;15r\x1b[10;5H", "\x1b[9999999T", repeat("\x1b[T", 30)},
    {"SU with a coloured background", "\x1b[10;5H\x1b[44m", "\x1b[9999999S", repeat("\x1b[S", 30)},
    {"DL region with a coloured background", "\x1b[5;15r\x1b[10;5H\x1b[41m", "\x1b[9999999M",
     repeat("\x1b[M", 30)},
    {"IL", "\x1b[10;5H", "\x1b[9999999L", repeat("\x1b[L", 30)},
    {"DL", "\x1b[10;5H", "\x1b[9999999M", repeat("\x1b[M", 30)},
    {"IL region", "\x1b[5;15r\x1b[10;5H", "\x1b[9999999L", repeat("\x1b[L", 30)},
    {"DL region", "\x1b[5;15r\x1b[10;5H", "\x1b[9999999M", repeat("\x1b[M", 30)},
    {"SU double-width line", "\x1b[12;1H\x1b#6\x1b[10;5H", "\x1b[9999999S", repeat("\x1b[S", 30)},
    {"DL double-width line", "\x1b[12;1H\x1b#6\x1b[10;5H", "\x1b[9999999M", repeat("\x1b[M", 30)},
    {"SU left and right margins", "\x1b[?69h\x1b[5;15r\x1b[10;40s\x1b[12;1H\x1b#6\x1b[10;15H", "\x1b[9999999S",
     repeat("\x1b[S", 30)},
    {"IL left and right margins", "\x1b[?69h\x1b[5;15r\x1b[10;40s\x1b[10;15H", "\x1b[9999999L",
     repeat("\x1b[L", 30)},
    {"DL left and right margins", "\x1b[?69h\x1b[5;15r\x1b[10;40s\x1b[12;1H\x1b#6\x1b[10;15H", "\x1b[9999999M",
     repeat("\x1b[M", 30)},
    {"IL below the region", "\x1b[5;15r\x1b[20;5H", "\x1b[9999999L", repeat("\x1b[L", 30)},
    {"ICH", "\x1b[10;5H", "\x1b[9999999@", repeat("\x1b[@", 100)},
    {"ICH last column", "\x1b[10;80H", "\x1b[9999999@", "\x1b[@"},
    {"ICH seven in reverse video", "\x1b[10;5H\x1b[7m", "\x1b[7@", repeat("\x1b[@", 7)},
    {"ICH past a double-width line's end", "\x1b[12;1H\x1b#6\x1b[12;30H", "\x1b[9999999@", repeat("\x1b[@", 50)},
    {"ICH with left and right margins", "\x1b[?69h\x1b[10;40s\x1b[10;15H", "\x1b[9999999@", repeat("\x1b[@", 70)},
    {"DCH", "\x1b[10;5H", "\x1b[9999999P", repeat("\x1b[P", 100)},
    {"ECH", "\x1b[10;5H", "\x1b[9999999X", "\x1b[100X"},
    {"CUU", "\x1b[10;5H", "\x1b[9999999A", "\x1b[100A"},
    {"CUD", "\x1b[10;5H", "\x1b[9999999B", "\x1b[100B"},
    {"CUF", "\x1b[10;5H", "\x1b[9999999C", "\x1b[100C"},
    {"CUB", "\x1b[10;5H", "\x1b[9999999D", "\x1b[100D"},
    {"CNL", "\x1b[10;5H", "\x1b[9999999E", "\x1b[100E"},
    {"CPL", "\x1b[10;5H", "\x1b[9999999F", "\x1b[100F"},
    {"CHA", "\x1b[10;5H", "\x1b[9999999G", "\x1b[100G"},
    {"VPA", "\x1b[10;5H", "\x1b[9999999d", "\x1b[100d"},
    {"VPR", "\x1b[10;5H", "\x1b[9999999e", "\x1b[100e"},
    {"HPR", "\x1b[10;5H", "\x1b[9999999a", "\x1b[100a"},
    {"HPA", "\x1b[10;5H", "\x1b[9999999`", "\x1b[100`"},
    {"CUP", "\x1b[10;5H", "\x1b[9999999;9999999H", "\x1b[100;100H"},
    {"CBT", "\x1b[10;50H", "\x1b[9999999Z", "\x1b[100Z"},
};

TEST(HugeCounts, DoWhatTheLargestCountTheScreenShowsDoes) {
  // The families that take counts in control sequences: the VT models, ANSI, SCO ANSI, LINUX.
  for (int emulation : {kEmVT100, kEmVT220, kEmVT420, kEmANSI, kEmSCOANSI, kEmLINUX}) {
    for (const HugeCount &c : kHugeCounts) {
      SCOPED_TRACE(std::string(c.name) + " in emulation " + std::to_string(emulation));
      VtSession huge(emulation), reference(emulation);
      for (VtSession *t : {&huge, &reference}) t->feed(filledScreen() + c.setup);
      huge.feed(c.huge);
      reference.feed(c.reference);
      EXPECT_EQ(huge.screen(24), reference.screen(24));
      EXPECT_EQ(huge.cursor(), reference.cursor());
      for (int r = 0; r < 24; ++r) EXPECT_EQ(huge.s->lineAttr[r], reference.s->lineAttr[r]) << "row " << r;
      for (int r = 0; r < 24; ++r)
        for (int col = 0; col < 80; ++col)
          ASSERT_EQ(huge.cellAttr(r, col), reference.cellAttr(r, col)) << "row " << r << " column " << col;
    }
  }
}

// A VT52 tab writes spaces up to the next multiple of eight. Where a space does not move the
// cursor (the status line being captured, the last column) the tab still ends, and where it
// does (insert mode) it goes no further than the next stop.
TEST(HugeCounts, Vt52TabEndsWhereASpaceDoesNotMoveTheCursor) {
  const struct {
    const char *name;
    int emulation;
    const char *stream;
    const char *cursor;
  } cases[] = {
      {"status line captured", kEmVT320, "\x1b[1;3H\x1b[1$}\x1b[?2l\t\t", "0,2"},
      {"status line captured, VT52 first", kEmVT320, "\x1b[?2l\x1b<\x1b[1;5H\x1b[1$}\x1b[?2l\t", "0,4"},
      {"insert mode", kEmVT320, "\x1b[4h\x1b[1;3H\x1b[?2l\t", "0,8"},
      {"last column", kEmVT52, "\x1bY o\t", "0,79"},
      {"plain", kEmVT52, "ab\tc\t", "0,16"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    VtSession t(c.emulation);
    t.feed(c.stream);
    EXPECT_EQ(t.cursor(), c.cursor);
  }
}

long residentKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(HostilePayloads, RunInEveryFamilyGroupWithoutMemoryGrowingWithTheirLength) {
  // Large enough that anything kept per received byte shows as megabytes.
  constexpr size_t kSize = 192 * 1024;
  const std::vector<hostile::Payload> payloads = hostile::all(kSize);
  // One model of every family group and the VT models whose recognisers differ.
  for (int emulation : {1, 3, 5, 6, 7, 9, 31, 32, 10, 33, 12, 13, 17, 19, 21}) {
    TESession *s = TECreateSession(nullptr, "", nullptr);
    s->hooks.sendChar = [](TESession *, int) { return 1; };
    s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
    s->emulationWanted = emulation;
    ASSERT_EQ(TEStartEmulation(s), 1) << emulation;
    for (const hostile::Payload &p : payloads) {
      SCOPED_TRACE(std::string(p.name) + " in emulation " + std::to_string(emulation));
      const long before = residentKb();
      for (unsigned char b : p.bytes) TEDisplayChar(s, b);
      const long after = residentKb();
      // The sanitizers' own bookkeeping (the allocator's quarantine among it) grows by some
      // megabytes with the work done; the screen's state does not grow at all. Anything kept per
      // received byte would pass the bound well before the payload's end.
      EXPECT_LT(after - before, 16 * 1024) << "KB";
      ASSERT_GE(s->curRow, 0);
      ASSERT_LT(s->curRow, s->rows + s->statusRows);
      ASSERT_GE(s->curCol, 0);
      ASSERT_LE(s->curCol, s->cols);
      TEReinit(s, s->emulation);
    }
    TEDeleteSession(s);
  }
}

// Wyse, ADM/TVI, PCTERM and IBM remember, between two printed characters of one block, the field they
// are in and a screen without an unprotected cell; ADM/TVI remember over line feeds the field in
// force before a row; and a block stores runs of printable bytes at once. A block through
// TEDisplayBlock uses those memos and runs; the same bytes one TEDisplayChar call at a time never
// do: the screens must not differ in any cell. The streams set fields and protection, address
// the cursor, clear and erase, and print over attribute cells.
std::string fieldsAndProtection(uint32_t seed, size_t size) {
  static const char *const kPieces[] = {
      "\x1bG4", "\x1bG8", "\x1bG0", "\x1bG2", "\x1b)", "\x1b(", "\x1b&", "\x1b'", "\x1b=", "\x1bT",
      "\x1bt", "\x1bY", "\x1by", "\x1b*", "\x1b+", "\x1b:", "\x1b\x45", "\x1bR", "\x1bQ", "\x1bW",
      "\x1bq", "\x1br", "\x1b[5;10H", "\x1b[2J", "\x1b[K", "\x1b[1;7m", "\x1b[0m", "\r\n", "\r", "\n",
      "\x08", "\x09", "\x0b", "\x0c", "\x1e", "\x1a", "\x0e", "\x0f"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 16;
    if (pick < 8) {
      out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
      if (out.back() == '=') {
        // A cursor address in a small corner, so that text often goes on where it stopped.
        out += static_cast<char>(' ' + rng() % 3);
        out += static_cast<char>(' ' + rng() % 12);
      }
    } else if (pick == 8) {
      // Every cell written protected, then sometimes protection or the screen undone.
      out += "\x1b&\x1b)" + std::string(25 * 80, 'P') + "\x1b(";
    } else {
      const size_t n = 1 + rng() % (pick == 9 ? 100 : 10);  // text, sometimes past the end of the row
      for (size_t i = 0; i < n; ++i) out += static_cast<char>('A' + (i + out.size()) % 26);
    }
  }
  return out;
}

// Clears of every kind between fields started anywhere on the screen, often further down than
// the text before them, and text written below those fields: after a whole-screen clear no row
// holds a field, until the next field started, a clear in protect mode keeps the protected
// attribute cells, and scrolls move the rows known to hold none.
std::string clearsBetweenFields(uint32_t seed, size_t size) {
  static const char *const kClears[] = {"\x1b*", "\x1b+", "\x1b:", "\x1a", "\x0c", "\x1b;", "\x1b,"};
  static const char *const kFields[] = {"\x1bG4", "\x1bG8", "\x1bG0", "\x1bG2", "\x1b)", "\x1b(", "\x1b&", "\x1b'"};
  std::mt19937 rng(seed);
  std::string out;
  auto address = [&](unsigned row) {
    out += "\x1b=";
    out += static_cast<char>(' ' + row);
    out += static_cast<char>(' ' + rng() % 80);
  };
  // Rounds that each start with a clear, so that the screen at the end shows what the last
  // round made of the rows known to hold no field.
  while (out.size() < size) {
    out += kClears[rng() % (sizeof kClears / sizeof kClears[0])];
    for (unsigned piece = 0, pieces = 4 + rng() % 12; piece < pieces; ++piece) {
      switch (rng() % 6) {
        case 0:
        case 1:
          address(rng() % 24);
          out += kFields[rng() % (sizeof kFields / sizeof kFields[0])];
          break;
        case 2:
          // Down to the last row and past it: the rows scroll up.
          address(23);
          out += std::string(1 + rng() % 3, '\n');
          break;
        default: {
          address(rng() % 24);
          const size_t n = 1 + rng() % 30;
          for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i + out.size()) % 26);
        }
      }
    }
  }
  return out;
}

// Lines of text, many more than the screen holds, some longer than a row, with now and then an
// attribute or protection change in the middle of a line (text going on over the attribute cell
// or the cells before it) or the cursor addressed, or a field
// opened at the home position and scrolled away: the field of the text goes on over the row ends
// and the scrolls, and ends with the attribute cell that scrolls off.
std::string linesWithFields(uint32_t seed, size_t size) {
  static const char *const kChanges[] = {"\x1bG4",
                                         "\x1bG8",
                                         "\x1bG0",
                                         "\x1bG2",
                                         "\x1b)",
                                         "\x1b(",
                                         "\x1b&",
                                         "\x1b'",
                                         "\x1b\x45",
                                         "\x1bR",
                                         "\x1bT",
                                         "\x1bt",
                                         "\x0e",
                                         "\x0f",
                                         "\x1b!1",
                                         "\x1b!2",
                                         "\x1bG4\x08",
                                         "\x1bG2\x08\x08\x08"};
  static const char *const kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\n\n"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 12;
    if (pick == 0) {
      out += kChanges[rng() % (sizeof kChanges / sizeof kChanges[0])];
    } else if (pick == 1) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 24);
      out += static_cast<char>(' ' + rng() % 80);
    } else if (pick == 3) {
      // A field opened at the home position, then scrolled off the top by a screen of lines.
      out += "\x1b=  ";
      out += kChanges[rng() % 4];
      for (int line = 0; line < 30; ++line) out += "line " + std::to_string(line) + "\r\n";
    } else {
      const size_t n = rng() % (pick == 2 ? 170 : 60);
      for (size_t i = 0; i < n; ++i) out += static_cast<char>(' ' + (i * 7 + out.size()) % 95);
      out += kEnds[rng() % (sizeof kEnds / sizeof kEnds[0])];
    }
  }
  return out;
}

// Short texts between moves of the cursor that change no cell (up, down, left, right, home, the
// bell, controls a model ignores), over fields, protected cells and graphics, with now and then
// a clear, an erase, a field started, protection switched, insert mode or a line or character
// inserted or deleted: ADM/TVI keep their memos of fields and protected cells over the moves, and
// every one of the others must drop them.
std::string movesOverFields(uint32_t seed, size_t size) {
  static const char *const kMoves[] = {"\x08", "\x0b", "\x0c", "\x16", "\x1e", "\x06", "\x07", "\x01", "\x05",
                                       "\x11", "\x1c", "\x0b\x0b\x0b", "\x16\x16", "\x08\x08\x08\x08"};
  static const char *const kChanges[] = {"\x1a",   "\x1b*",  "\x1b+",  "\x1b:",   "\x1bT", "\x1bt", "\x1bY",
                                         "\x1by",  "\x1bG4", "\x1bG8", "\x1bG0",  "\x1bG2", "\x1b&", "\x1b'",
                                         "\x1b)",  "\x1b(",  "\x1bq",  "\x1br",   "\x1b\x45", "\x1bR", "\x1bQ",
                                         "\x1bW",  "\x0e",   "\x0f",   "\x1b$",   "\x1b%", "\r",    "\n",
                                         "\x09",   "\x1f",   "\x7f"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 10;
    if (pick < 5) {
      out += kMoves[rng() % (sizeof kMoves / sizeof kMoves[0])];
      if (rng() % 8 == 0) out += '\0';
    } else if (pick == 5) {
      out += kChanges[rng() % (sizeof kChanges / sizeof kChanges[0])];
    } else if (pick == 6) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 24);
      out += static_cast<char>(' ' + rng() % 80);
    } else {
      // Text, sometimes long enough to wrap, sometimes of bytes with the high bit set.
      const size_t n = 1 + rng() % (pick == 7 ? 90 : 8);
      for (size_t i = 0; i < n; ++i)
        out += static_cast<char>((pick == 8 ? 0xA0 : ' ') + (i * 5 + out.size()) % 95);
    }
  }
  return out;
}

// Text between erases to the end of the screen, clears, mode changes, reports and line ends,
// over a form of protected rows with holes, in and out of protect mode: the ADM/TVI memos of the
// blank tail of the screen, of fields and of protected cells are carried over the bytes that
// leave the cells as they are (and must be dropped by the others: a line feed that scrolls, a
// wrap at the last column, an erase in protect mode, a line or character inserted or deleted).
std::string erasesBetweenText(uint32_t seed, size_t size) {
  static const char *const kKeeps[] = {
      "\x1bY",   "\x1b[",   "\x1by",    "\x1b\\",    "\x1b(",     "\x1b)",         "\x1b\"",     "\x1b$",
      "\x1b%",   "\x1b?",   "\x1bP",    "\x1bS",     "\x1b]#",    "\x1b!1",        "\x1b!2",     "\x1br",
      "\x1bx0",  "\x1b\x07", "\x1bI",   "\x1bT",     "\x1bG4",    "\x1b:",         "\x1a",       "\r",
      "\n",      "\x1f",    "\x09",     "\x1b\x34",  "\x1b\x37",  "\x12\x61\x62\x14", "\x1b\x41",   "\x1b@q\x1b\x41",
      "\x1b`",   "\x1b\x61", "\x14",    "\x18",     "\x8d\x8a", "\x9b[",        "\x9a",      "\x1bU",
      "\x1bX",   "\x1bu"};
  static const char *const kChanges[] = {"\x1b&", "\x1b'", "\x1b*", "\x1b+", "\x1b\x45", "\x1bR", "\x1bQ",
                                         "\x1bW", "\x1bq", "\x1bj", "\x1bK", "\x1bJ",    "\x1b~A", "\x1b,"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 16;
    if (pick < 7) {
      out += kKeeps[rng() % (sizeof kKeeps / sizeof kKeeps[0])];
    } else if (pick == 7) {
      out += kChanges[rng() % (sizeof kChanges / sizeof kChanges[0])];
    } else if (pick == 8) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 26);
      out += static_cast<char>(' ' + rng() % 80);
    } else if (pick == 9) {
      // A form: protected rows with an unprotected hole, protect mode on and the cursor home.
      out += "\x1b'\x1b=  ";
      for (int r = 0; r < 6; ++r)
        out += "\x1b)" + std::string(60, 'F') + "\x1b(" + std::string(10, ' ') + "\x1b)" + std::string(10, 'F');
      out += "\x1b(\x1b&\x1e";
    } else {
      // Text, sometimes to the last column and on (a wrap, a scroll at the bottom), sometimes of
      // bytes with the high bit set.
      const size_t n = 1 + rng() % (pick == 10 ? 120 : 6);
      for (size_t i = 0; i < n; ++i) out += static_cast<char>((pick == 11 ? 0xC1 : 'a') + (i + out.size()) % 26);
    }
  }
  return out;
}

// Sequences whose bytes after ESC and arguments come with the high bit set now and then (taken
// without it where the model or the stripped parity says so, as they are elsewhere): cursor
// addresses, columns, attributes, row locks and ignored bytes, with text between them; a block
// takes a whole sequence at once, a byte at a time takes it state by state.
std::string eightBitArguments(uint32_t seed, size_t size) {
  std::mt19937 rng(seed);
  auto high = [&](int byte) { return static_cast<char>(rng() % 3 == 0 ? byte | 0x80 : byte); };
  std::string out;
  while (out.size() < size) {
    switch (rng() % 7) {
      case 0:
        out += high(0x1b) + std::string(1, high('=')) + high(' ' + static_cast<int>(rng() % 24)) +
               high(' ' + static_cast<int>(rng() % 80));
        break;
      case 1:
        out += "" + std::string(1, high(']')) + high(' ' + static_cast<int>(rng() % 80));
        break;
      case 2:
        out += "" + std::string(1, high('G')) + high('0' + static_cast<int>(rng() % 16));
        break;
      case 3:
        out += "" + std::string(1, high('!')) + high('1' + static_cast<int>(rng() % 2));
        break;
      case 4:
        out += "" + std::string(1, high(static_cast<int>(0x3c + rng() % 4)));  // < = > ? and ignored ones
        break;
      case 5:
        out += "" + std::string(1, high(' ' + static_cast<int>(rng() % 24))) + high(' ' + static_cast<int>(rng() % 80));
        break;
      default:
        for (unsigned n = 1 + rng() % 6; n > 0; --n) out += high('a' + static_cast<int>(rng() % 26));
        break;
    }
  }
  return out;
}

// Monitor mode over fields, protected cells and graphics: every control byte is shown as a
// character (over attribute cells too, to the last column and on, scrolling at the bottom), ESC
// and the byte after it shown as well unless they end the mode; between its spells fields are
// started, protection switched and the cursor moved. ADM/TVI keep their memos of fields over the
// bytes shown.
std::string monitorOverFields(uint32_t seed, size_t size) {
  static const char *const kBetween[] = {"\x1bG4", "\x1bG8", "\x1bG0", "\x1b)", "\x1b(", "\x1b&", "\x1b'",
                                         "\x1b$",  "\x1b%",  "\x1e",   "\r\n", "\x1bT", "\x1b!1", "\x1b!2"};
  std::mt19937 rng(seed);
  std::string out = "\x1b=\x22 \x1bG4" + std::string(30, 'f') + "\x1b)" + std::string(20, 'p') + "\x1b(";
  while (out.size() < size) {
    const unsigned pick = rng() % 8;
    if (pick == 0) {
      out += kBetween[rng() % (sizeof kBetween / sizeof kBetween[0])];
    } else if (pick == 1) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 24);
      out += static_cast<char>(' ' + rng() % 80);
    } else {
      // A spell of monitor mode: controls, ESC pairs, text and now and then bytes with the high bit.
      out += "\x1bU";
      const size_t n = 1 + rng() % (pick == 2 ? 200 : 20);
      for (size_t i = 0; i < n; ++i) {
        const unsigned b = rng() % 4 == 0 ? 0x20 + rng() % 0x60 : rng() % 0x20;
        out += static_cast<char>(b | (rng() % 8 == 0 ? 0x80 : 0));
        if (b == 0x1b && rng() % 2) out += static_cast<char>(' ' + rng() % 0x5F);
      }
      out += rng() % 2 ? "\x1bX" : "\x1bu";
    }
  }
  return out;
}

// Text inserted in protect mode into the holes of a form of protected cells, up to and past a
// hole's end, sometimes of bytes with the high bit set, with the cursor addressed into holes and
// onto protected cells, insert and protect mode now and then switched, and a print that shows
// its bytes started and ended: each insert shifts the cells up to the first protected one, and
// after the last the cursor skips the protected ones.
std::string insertsInProtectMode(uint32_t seed, size_t size) {
  std::string out = "\x1b'\x1b=  ";
  for (int r = 0; r < 24; ++r)
    out += "\x1b)" + std::string(8 + r % 5, 'F') + "\x1b(" + std::string(12 + r % 7, '.') + "\x1b)" +
           std::string(3, 'G') + "\x1b(" + std::string(20, ':') + "\x1b)" + std::string(4, 'H') + "\x1b(\r\n";
  out += "\x1b&\x1bq";
  static const char *const kMoves[] = {"\r", "\n", "\x08", "\x09", "\x0b", "\x0c", "\x16", "\x1e",
                                       "\x1bq", "\x1br", "\x1b&", "\x1b'", "\x1bQ", "\x1bW", "\x12", "\x14"};
  std::mt19937 rng(seed);
  while (out.size() < size) {
    const unsigned pick = rng() % 8;
    if (pick < 2) {
      out += kMoves[rng() % (sizeof kMoves / sizeof kMoves[0])];
    } else if (pick == 2) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 24);
      out += static_cast<char>(' ' + rng() % 80);
    } else {
      const size_t n = 1 + rng() % (pick == 3 ? 40 : 6);
      for (size_t i = 0; i < n; ++i)
        out += static_cast<char>((pick == 4 ? 0xC0 : 'a') + (i + out.size()) % 26);
    }
  }
  return out;
}

// Escape sequences between the memos of the ADM/TVI family, with the cursor, protect mode and
// the fields set so that a memo carried over a byte it must not survive shows in the cells:
// a screen found to hold no unprotected cell, then protect mode off, sequences that change no
// cell, text over the protected cells and protect mode on again (a character must find that
// text's cells); a field started above a text, the cursor moved up by moves that change no cell,
// an erase below (or of the line) from there and the cursor back down to the text's end or its
// row's start (the text after it must lose the field if the erase took its attribute cell); and
// between them sequences with arguments, ESC before bytes without a row, before controls
// (written as graphics) and before the bytes some models hand to the Wyse 60 interpreter, monitor
// mode and a print that shows its bytes.
std::vector<std::string> sequencePieces(uint32_t seed, size_t size) {
  static const char *const kKeeps[] = {"\x1b(",   "\x1b)",   "\x1b\"", "\x1b#",   "\x1b ",   "\x1b!1", "\x1b!2",
                                       "\x1bx0",  "\x1b-a",  "\x1b\x07", "\x1b\x01", "\x1bZ",  "\x1b" "c",  "\x1b$",
                                       "\x1b%",   "\x1b]#",  "\x1b\x9b", "\x9b(",   "\x1b\xa8", "\x1bG0", "\x1bG4",
                                       "\x1b" "A11", "\x1b`1",  "\x1b" "a1",  "\x1b" "d#",  "\x1bw0",  "\x1bz0x\r", "\x1b{",
                                       "\x1bUab\x1b\x1bX", "\x12pq\x14", "\x18", "\x07"};
  static const char *const kErases[] = {"\x1bY", "\x1by", "\x1b[", "\x1b\\", "\x1bT", "\x1bt", "\x1bk"};
  std::mt19937 rng(seed);
  auto keep = [&] { return std::string(kKeeps[rng() % (sizeof kKeeps / sizeof kKeeps[0])]); };
  auto at = [](unsigned row, unsigned col) {
    return "\x1b=" + std::string(1, static_cast<char>(' ' + row)) + std::string(1, static_cast<char>(' ' + col));
  };
  std::vector<std::string> pieces;
  for (size_t total = 0; total < size; total += pieces.back().size()) {
    const unsigned pick = rng() % 4;
    std::string out;
    if (pick == 0) {
      out = "\x1b,\x1b&xx\x1b'" + keep() + keep() + at(1 + rng() % 3, rng() % 8) + "abc" + keep() + at(0, 5 + rng() % 20) +
            "\x1b&" + keep() + "X\x1b'";
    } else if (pick == 1) {
      // The text ends in a blank now and then, which an erase leaves as it was: only the position
      // of the erase then tells that the field of the text is gone.
      const unsigned row = 4 + rng() % 10, up = 1 + rng() % 3, col = rng() % 30;
      out = (rng() % 2 ? at(0, 0) + "\x1bG4" : std::string()) + at(row - 1 - rng() % 2, rng() % 4) +
            (rng() % 2 ? "\x1bG4" : "\x1bG0") + at(row, col) + (rng() % 2 ? "abc" : "ab ") + keep() + std::string(up, '\x0b') +
            std::string(rng() % 3, '\x08') + kErases[rng() % (sizeof kErases / sizeof kErases[0])] +
            std::string(up, '\x16') + (rng() % 2 ? at(row, col + 3) : std::string("\r")) + keep() + "xyz";
    } else {
      for (unsigned n = 1 + rng() % 6; n > 0; --n) out += keep();
      out += std::string(1 + rng() % 5, static_cast<char>('a' + rng() % 26));
    }
    pieces.push_back(out);
  }
  return pieces;
}

std::string sequencesOverMemos(uint32_t seed, size_t size) {
  std::string out;
  for (const std::string &piece : sequencePieces(seed, size)) out += piece;
  return out;
}

// A session of the emulation whose answers go nowhere; nullptr (and a failure) if it does not start.
// What a session sent to the host, when its owner collects it (startSession's `sent`).
struct SentBytes {
  std::string bytes;
};

TESession *startSession(int emulation, SentBytes *sent = nullptr) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->owner = sent;
  s->hooks.sendChar = [](TESession *t, int b) {
    if (t->owner) static_cast<SentBytes *>(t->owner)->bytes.push_back(static_cast<char>(b));
    return 1;
  };
  s->hooks.sendData = [](TESession *t, const char *b, int n) {
    if (t->owner) static_cast<SentBytes *>(t->owner)->bytes.append(b, static_cast<size_t>(n));
    return n;
  };
  s->emulationWanted = emulation;
  if (TEStartEmulation(s) == 1) return s;
  ADD_FAILURE() << "emulation " << emulation << " does not start";
  TEDeleteSession(s);
  return nullptr;
}

void feedBlocks(TESession *s, const std::string &bytes) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  for (size_t at = 0; at < bytes.size();) at += TEDisplayBlock(s, data + at, bytes.size() - at);
}

// About 8 KB of text: runs of fewer than `longest` characters, each a letter or an 8-bit byte of
// the `highCount` from `high` on, and after each run one of the separators, all drawn from `seed`.
template <size_t N>
std::string textBetween(uint32_t seed, const char *const (&separators)[N], uint32_t longest, int high,
                        uint32_t highCount) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < 8 * 1024) {
    for (uint32_t n = rng() % longest; n > 0; --n)
      text += static_cast<char>(rng() % 2 ? 'a' + rng() % 26 : high + rng() % highCount);
    text += separators[rng() % N];
  }
  return text;
}

// The same window cursor, drawing attribute, pending newline and gathered run (the video layer's
// state between draws).
void expectSameVideoState(const TEVideo &a, const TEVideo &b) {
  EXPECT_EQ(a.row, b.row);
  EXPECT_EQ(a.col, b.col);
  EXPECT_EQ(a.lastDrawAttr, b.lastDrawAttr);
  EXPECT_EQ(a.pendingNewline, b.pendingNewline);
  EXPECT_EQ(std::u16string_view(a.run, static_cast<size_t>(a.runLen)),
            std::u16string_view(b.run, static_cast<size_t>(b.runLen)));
}

// The bytes in blocks of `block` bytes (0: the whole stream at once).
void feedInBlocksOf(TESession *s, const std::string &bytes, size_t block) {
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = block ? std::min(block, bytes.size() - at) : bytes.size() - at;
    at += TEDisplayBlock(s, data + at, n);
  }
}

// The same cursor and the same cells, status rows included; the first few differing cells named.
void expectSameScreen(TESession *a, TESession *b) {
  EXPECT_EQ(a->curRow, b->curRow);
  EXPECT_EQ(a->curCol, b->curCol);
  int differing = 0;
  for (int r = 0; r < a->rows + a->statusRows; ++r)
    for (int c = 0; c < a->cols; ++c)
      if (scrGetCell(a, c, r) != scrGetCell(b, c, r) && differing++ < 3)
        ADD_FAILURE() << "cell " << r << "," << c << ": " << std::hex << scrGetCell(a, c, r) << " vs "
                      << scrGetCell(b, c, r);
  EXPECT_EQ(differing, 0);
}

// The same screen, and the same rectangle marked for drawing.
void expectSameScreenAndMarks(TESession *a, TESession *b) {
  expectSameScreen(a, b);
  EXPECT_EQ(a->dirty.left, b->dirty.left);
  EXPECT_EQ(a->dirty.top, b->dirty.top);
  EXPECT_EQ(a->dirty.right, b->dirty.right);
  EXPECT_EQ(a->dirty.bottom, b->dirty.bottom);
}

// Feeds the stream to one session in blocks as the control's road hands them over and to
// another byte by byte; both must end with the same cursor and the same cells.
void expectBlocksMatchBytes(int emulation, const std::string &name, const std::string &bytes) {
  SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
  TESession *blocks = startSession(emulation), *single = startSession(emulation);
  if (blocks && single) {
    feedBlocks(blocks, bytes);
    for (unsigned char b : bytes) TEDisplayChar(single, b);
    expectSameScreen(blocks, single);
  }
  for (TESession *s : {blocks, single})
    if (s) TEDeleteSession(s);
}

// ADM1 shows SUB as a dot: from a block the dot is stored as a printed run of one character
// where no mode is on, and the row's own write takes it at the last column, over an attribute
// cell, on a protected cell and in the modes. Each case in one block, byte by byte and without
// memos must leave the same screen, with the dot (or what the mode makes of SUB) where the
// byte-by-byte session puts it.
TEST(HostilePayloads, Adm1SubWritesTheDotAPrintedCharacterWould) {
  auto at = [](int row, int col) {
    return "\x1b=" + std::string(1, static_cast<char>(' ' + row)) + std::string(1, static_cast<char>(' ' + col));
  };
  struct Case {
    const char *name;
    std::string bytes;
    int row, col;  // where the dot lands
  };
  const Case kCases[] = {
      {"between text", at(0, 0) + "ab\x1a" "c", 0, 2},
      {"at the last column, wrapping", at(3, 79) + "\x1a" "x", 3, 79},
      {"at the bottom right, scrolling", at(23, 77) + "yz\x1a" "x", 22, 79},
      {"over an attribute cell", at(2, 5) + "\x1bG4ab" + at(2, 5) + "\x1a" "c", 2, 5},
      {"onto a protected cell in protect mode", at(4, 0) + "\x1b)PPP\x1b(q" + at(4, 1) + "\x1b&\x1a", 4, 3},
      {"in the graphics set", at(5, 0) + "\x0e\x1a\x0f" "a", 5, 0},
      {"in monitor mode", at(6, 0) + "\x1bU\x1a\x1bX" "a", 6, 0},
      {"many, over rows", at(20, 70) + std::string(300, '\x1a') + "end", 21, 74},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    TESession *blocks = startSession(17), *single = startSession(17), *full = startSession(17);
    ASSERT_TRUE(blocks && single && full);
    wyModes(full)->memosOff = true;
    feedBlocks(blocks, c.bytes);
    feedBlocks(full, c.bytes);
    for (unsigned char b : c.bytes) TEDisplayChar(single, b);
    expectSameScreen(blocks, single);
    expectSameScreen(full, single);
    if (std::string(c.name) != "in monitor mode") {
      EXPECT_EQ(TECellAttr(scrGetCell(single, c.col, c.row)) & 0xFF, static_cast<uint32_t>('.'));
    }
    for (TESession *s : {blocks, single, full}) TEDeleteSession(s);
  }
}

// The ADM/TVI memos carried over bytes that leave the cells as they are, against a session that
// carries none and erases every cell (each byte its own print run): a byte classed wrongly, or a
// blank tail not moved past a written cell, leaves a cell the full recomputation does not.
// Fields started and spaces printed after them in a small corner, the cursor sent back among
// them to erase to the end of the screen (which may take an attribute cell with it) and on again
// to where the text stopped. A space outside any field's display bits is the erase blank
// itself, so the cell before the next text does not tell that the erase was there: only where
// the erase began says whether the field of the text still holds.
std::string fieldsErasedBeforeText(uint32_t seed, size_t size) {
  static const char *const kPieces[] = {"\x1bG4", "\x1bG0", "\x1bG8", "  ",     " ",      "ab",
                                        "\x1by",  "\x1bY",  "\x1bT",  "\x1bt", "\r\n", "\x08"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    if (rng() % 4 == 0) {
      out += "\x1b=";
      out += static_cast<char>(' ' + rng() % 3);
      out += static_cast<char>(' ' + rng() % 12);
    } else {
      out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return out;
}

// Controls that change no cell (carriage returns, line feeds above the last row, bells, ignored
// bytes, moves) and erases below that find their cells blank, between fields, protected text
// and text in a corner, with protect mode switched: they start no print run, so every memo must
// hold across them; a line feed on the last row scrolls, and an erase from a row with text after
// the cursor, or above rows a scroll has filled, must write them.
std::string controlsBetweenFields(uint32_t seed, size_t size) {
  static const char *const kPieces[] = {"\x1bG4", "\x1bG0", "ab", " ", "\r", "\n", "\x07", "\x18", "\x1f",
                                        "\x0b", "\x16", "\x08", "\x0c", "\x1e", "\x1by", "\x1b[", "\x1b\\",
                                        "\x1b)", "\x1b(", "\x1b&", "\x1b'", "\x1a", "\r\n", "\x1by\x1by"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 5;
    if (pick == 0) {
      // The cursor into the corner, or onto the last rows, where a line feed scrolls.
      const bool foot = rng() % 4 == 0;
      out += "\x1b=";
      out += static_cast<char>(' ' + (foot ? 22 + rng() % 2 : rng() % 3));
      out += static_cast<char>(' ' + rng() % 12);
    } else {
      out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return out;
}

TEST(HostilePayloads, AdmCarriedMemosMatchAFullRecomputation) {
  constexpr size_t kSize = 48 * 1024;
  std::vector<std::pair<std::string, std::string>> streams;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) streams.emplace_back("erases " + std::to_string(seed), erasesBetweenText(seed, kSize));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("fields " + std::to_string(seed), fieldsAndProtection(seed, kSize));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("moves " + std::to_string(seed), movesOverFields(seed, kSize));
  for (uint32_t seed : {1u, 2u, 3u, 4u})
    streams.emplace_back("monitor " + std::to_string(seed), monitorOverFields(seed, 8192));
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("erased fields " + std::to_string(seed), fieldsErasedBeforeText(seed, 16384));
  // A field ended by a second one, spaces in the second, an erase from between the two (the
  // second's attribute cell goes) and text where the spaces stopped: it is in the first field.
  streams.emplace_back("erase between two fields", "\x1b=  ab\x1bG4c\x1bG0  \x1b= #\x1by\x1b= 'xyz");
  for (uint32_t seed : {1u, 2u, 3u, 4u})
    streams.emplace_back("clears between fields " + std::to_string(seed), clearsBetweenFields(seed, 8192));
  streams.emplace_back("random bytes", hostile::randomBytes(kSize));
  streams.emplace_back("escape fragments", hostile::escapeFragments(kSize));
  // WYCOL, TVI950, TVI925, Wyse 50, ADM1, TVI912, ADDS VP.
  for (int emulation : {33, 13, 15, 14, 17, 16, 34})
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      SentBytes memosSent, fullSent;
      TESession *memos = startSession(emulation, &memosSent), *full = startSession(emulation, &fullSent);
      ASSERT_TRUE(memos && full);
      wyModes(full)->memosOff = true;
      feedBlocks(memos, bytes);
      feedBlocks(full, bytes);
      expectSameScreen(memos, full);
      // (The screens sent back read the blank parts the memos know of without looking.)
      EXPECT_TRUE(memosSent.bytes == fullSent.bytes)
          << memosSent.bytes.size() << " bytes sent with the memos, " << fullSent.bytes.size() << " without";
      TEDeleteSession(memos);
      TEDeleteSession(full);
    }
}

// The rows known to hold no field are known by their buffers: a line deleted below the top row
// gives the rows under it other buffers while the top row keeps its own, and the rows then met
// from the top must be taken for what they hold now. Each case starts a field below the first
// rows, writes on a row above it (so that the rows from the top are noted as holding none),
// deletes a line under the top row (the field's row moves up among the noted ones) and writes
// under the field, near the top and further down. In one block the text must take the field, as
// byte by byte, on each model whose fields run on over row ends.
TEST(HostilePayloads, AdmRowsKnownWithoutFieldsFollowDeletedLines) {
  // ESC = row column, each 32 up.
  auto at = [](int row, int col) { return std::string("\x1b=") + static_cast<char>(' ' + row) + static_cast<char>(' ' + col); };
  // The field starts on the row after the noted ones, and the delete moves it up among them.
  struct Case {
    const char *name;
    int noteRow, deleteRow;
  };
  const Case cases[] = {
      {"two rows noted, line deleted at the second", 1, 1},
      {"three rows noted, line deleted at the third", 2, 2},
      {"seven rows noted, line deleted at the second", 6, 1},
      {"eight rows noted, line deleted at the fourth", 7, 3},
      {"eight rows noted, line deleted at the eighth", 7, 7},
  };
  for (int emulation : {13, 33, 14})  // TVI950, WYCOL, Wyse 50
    for (const Case &k : cases) {
      const int fieldRow = k.noteRow + 1;
      const std::string bytes = at(fieldRow, 10) + "\x1bG4" + at(k.noteRow, 0) + "x" + at(k.deleteRow, 0) + "\x1bR" +
                                at(fieldRow, 0) + "y" + at(fieldRow + 2, 5) + "z";
      expectBlocksMatchBytes(emulation, k.name, bytes);
    }
}

// With output drawn at once (a session without a window) a span of cells, of one attribute or
// not, goes through one loop of vidRecordCells; drawn cell by cell as emDrawCell draws it, the
// video layer must end the same: the same queued glyphs and controls, video cursor and drawing
// attribute.
TEST(HostilePayloads, SpanDrawnAtOnceQueuesWhatCellByCellDoes) {
  struct Span {
    const char *name;
    int row, col, count;
    uint32_t attr, unicode;
    uint32_t oddCells;  // attribute bits the cells at odd offsets take too
  };
  const Span kSpans[] = {
      {"text at the start of a row", 2, 0, 12, 0, 0, 0},
      {"text to the last column", 5, 66, 14, TE_REVERSE | TE_UNDERLINE, 0, 0},
      {"a whole row", 23, 0, 80, TE_BOLD, 0, 0},
      {"line-drawing codes", 3, 4, 20, 0x100, 0, 0},
      {"blank cells", 7, 10, 9, TE_BLANK, 0, 0},
      {"wide characters", 9, 2, 10, 0, 0x4E00, 0},
      {"cells of two attributes", 11, 30, 25, TE_UNDERLINE, 0, TE_REVERSE | TE_PROTECTED},
      {"cells of two colours", 12, 0, 33, 0x3A000000, 0, 0x05000000},
  };
  for (const Span &span : kSpans) {
    SCOPED_TRACE(span.name);
    TESession *once = startSession(13), *each = startSession(13);
    ASSERT_TRUE(once && each);
    for (TESession *s : {once, each}) {
      s->vid.outputOn = 1;
      TECell *cells = s->rowPtr[span.row];
      for (int k = 0; k < span.count; ++k)
        cells[span.col + k] = TEMakeCell(span.attr | (k % 2 ? span.oddCells : 0) | ((span.unicode ? 0 : 'a') + k % 26),
                                         span.unicode ? span.unicode + k : 0);
      vidGotoXY(s, span.row, span.col);
    }
    const TECell *cells = once->rowPtr[span.row] + span.col;
    EXPECT_EQ(vidRecordCells(once, span.row, span.col, span.count, cells[0]), 1);
    for (int k = 0; k < span.count; ++k) emDrawCell(each, each->rowPtr[span.row][span.col + k], span.row, span.col + k);
    const TEVideo &a = once->vid, &b = each->vid;
    EXPECT_EQ(a.row, b.row);
    EXPECT_EQ(a.col, b.col);
    EXPECT_EQ(a.pendingNewline, b.pendingNewline);
    EXPECT_EQ(a.lastDrawAttr, b.lastDrawAttr);
    ASSERT_EQ(a.runLen, b.runLen);
    for (int i = 0; i < a.runLen; ++i) {
      EXPECT_EQ(a.run[i], b.run[i]) << i;
      EXPECT_EQ(a.runCtl[i], b.runCtl[i]) << i;
    }
    TEDeleteSession(once);
    TEDeleteSession(each);
  }
}

// On a screen with no unprotected cell (cleared to protected spaces, protect mode on) every
// printed byte goes nowhere and rings the bell: in a block, where the bytes after the first are
// taken at once, as many times as byte by byte, with the cursor and the cells the same; so also
// for the controls monitor mode shows and the bytes of a print that shows them.
TEST(HostilePayloads, PrintingOnAFullyProtectedScreenRingsForEveryByte) {
  const std::string text = std::string(300, 'x') + "\xC1\xE2" + std::string(40, '.');
  const std::pair<const char *, std::string> kStreams[] = {
      {"text", "\x1b,\x1b&" + text},
      {"text in monitor mode", "\x1b,\x1b&\x1bU" + text + "\x01\x02\x0d\x0a\x08" + text + "\x1bX"},
      {"text of a print that shows it", "\x1b,\x1b&\x12" + text + "\x14" + text},
  };
  // Wyse 60, WYCOL, TVI950, ADM1, Wyse 50.
  for (int emulation : {10, 33, 13, 17, 14})
    for (const auto &[name, bytes] : kStreams) {
      SCOPED_TRACE(std::string(name) + " in emulation " + std::to_string(emulation));
      TESession *blocks = startSession(emulation), *single = startSession(emulation);
      ASSERT_TRUE(blocks && single);
      blocks->vid.outputOn = single->vid.outputOn = 1;  // the bell sounds only with output on
      const int before = plat::beepCount();
      feedBlocks(blocks, bytes);
      const int blockBeeps = plat::beepCount() - before;
      for (unsigned char b : bytes) TEDisplayChar(single, b);
      const int singleBeeps = plat::beepCount() - before - blockBeeps;
      EXPECT_EQ(blockBeeps, singleBeeps);
      EXPECT_GE(singleBeeps, static_cast<int>(text.size()));
      expectSameScreen(blocks, single);
      TEDeleteSession(blocks);
      TEDeleteSession(single);
    }
}

// Short runs of text between the sequences that switch on and off each mode a printed run looks
// at (protect, insert, monitor, a print that shows its bytes, graphics, write protection, a
// locked row, a label on the status line, fields), often near the end of a row (room for fewer
// than eight cells, for eight, for a few more) or just before an attribute cell, of lengths
// around eight and sixteen, some with the high bit set: the runs stored at once outside every
// mode and those a mode takes must leave what the bytes one by one leave.
std::vector<std::string> shortRunsAcrossModes(uint32_t seed, size_t size) {
  static const char *const kModes[] = {"\x1b&",  "\x1b'",  "\x1bq",  "\x1br",    "\x1bU", "\x1bX", "\x1bu",
                                       "\x12",   "\x14",   "\x1b$",  "\x1b%",    "\x0e",  "\x0f",  "\x1b)",
                                       "\x1b(",  "\x1b!1", "\x1b!2", "\x1b\x66", "\r",    "\x1bg", "\x1bh",
                                       "\x1bG4", "\x1bG0", "\x1bG8", "\r\n",     "\x08",  "\x0c"};
  static const int kLengths[] = {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 24};
  std::mt19937 rng(seed);
  auto at = [](unsigned row, unsigned col) {
    return "\x1b=" + std::string(1, static_cast<char>(' ' + row)) +
           std::string(1, static_cast<char>(' ' + col));
  };
  std::vector<std::string> pieces;
  for (size_t total = 0; total < size; total += pieces.back().size()) {
    std::string out;
    for (unsigned n = 1 + rng() % 4; n > 0; --n) {
      const unsigned pick = rng() % 8, row = rng() % 24;
      if (pick < 3) {
        out += kModes[rng() % (sizeof kModes / sizeof kModes[0])];
      } else if (pick == 3) {
        out += at(row, 79 - rng() % 12);
      } else if (pick == 4) {
        // A field started a few cells on, and the cursor back before it.
        const unsigned col = 12 + rng() % 60;
        out += at(row, col) + (rng() % 2 ? "\x1bG4" : "\x1bG0") + at(row, col - 1 - rng() % 10);
      } else {
        const int len = kLengths[rng() % (sizeof kLengths / sizeof kLengths[0])];
        const unsigned high = rng() % 4 == 0 ? 0x80 : 0;
        for (int i = 0; i < len; ++i) out += static_cast<char>(high | ('a' + (total + out.size()) % 26));
      }
    }
    pieces.push_back(out);
  }
  return pieces;
}

// The ADM/TVI block loop takes the bytes of a sequence and the ESC that opens one on the spot,
// leaving most in the print run they found, and carries memos over erases below. Each piece of
// the streams in one block, and cut into short blocks anywhere (a sequence often split between
// two), against the same bytes one by one and against a session that carries no memo: the
// same cursor and cells after every piece (a later clear would hide a wrong cell).
TEST(HostilePayloads, AdmSequencesCutAnywhereLeaveTheSameScreen) {
  constexpr size_t kSize = 24 * 1024;
  // The other streams in pieces of a few hundred bytes.
  auto inPieces = [](const std::string &bytes) {
    std::vector<std::string> pieces;
    for (size_t at = 0; at < bytes.size(); at += 300) pieces.push_back(bytes.substr(at, 300));
    return pieces;
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> streams;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) streams.emplace_back("sequences " + std::to_string(seed), sequencePieces(seed, kSize));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("erases " + std::to_string(seed), inPieces(erasesBetweenText(seed, kSize)));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("monitor " + std::to_string(seed), inPieces(monitorOverFields(seed, 8192)));
  streams.emplace_back("escape fragments", inPieces(hostile::escapeFragments(kSize)));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("eight-bit arguments " + std::to_string(seed), inPieces(eightBitArguments(seed, kSize)));
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("short runs across modes " + std::to_string(seed),
                         shortRunsAcrossModes(seed, kSize));
  for (uint32_t seed : {1u, 2u})
    streams.emplace_back("controls between fields " + std::to_string(seed),
                         inPieces(controlsBetweenFields(seed, 8192)));
  auto same = [](TESession *a, TESession *b) {
    if (a->curRow != b->curRow || a->curCol != b->curCol) return false;
    for (int r = 0; r < a->rows + a->statusRows; ++r)
      for (int c = 0; c < a->cols; ++c)
        if (scrGetCell(a, c, r) != scrGetCell(b, c, r)) return false;
    return true;
  };
  // WYCOL, TVI950, TVI925, Wyse 50, ADM1, TVI912, ADDS VP.
  for (int emulation : {33, 13, 15, 14, 17, 16, 34})
    for (const auto &[name, pieces] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      TESession *cut = startSession(emulation), *whole = startSession(emulation), *single = startSession(emulation),
                *full = startSession(emulation);
      ASSERT_TRUE(cut && whole && single && full);
      wyModes(full)->memosOff = true;
      std::mt19937 rng(static_cast<uint32_t>(emulation));
      for (size_t i = 0; i < pieces.size(); ++i) {
        const std::string &bytes = pieces[i];
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        for (size_t at = 0; at < bytes.size();) {
          const size_t n = std::min<size_t>(1 + rng() % 9, bytes.size() - at);
          for (size_t took = 0; took < n;) took += TEDisplayBlock(cut, data + at + took, n - took);
          at += n;
        }
        for (unsigned char b : bytes) TEDisplayChar(single, b);
        feedBlocks(whole, bytes);
        feedBlocks(full, bytes);
        if (!same(whole, single) || !same(cut, single) || !same(full, single)) {
          SCOPED_TRACE("after piece " + std::to_string(i) + ": one block, cut, no memos against byte by byte");
          expectSameScreen(whole, single);
          expectSameScreen(cut, single);
          expectSameScreen(full, single);
          break;
        }
      }
      for (TESession *s : {cut, whole, single, full}) TEDeleteSession(s);
    }
}

// The blocks of one read that the control's own escapes cut apart go on from where the last one
// left off (TEDisplayBlockEx): what a family remembers of the screen across that cut must be what
// the byte input finds, in every family group, whatever the sizes of the blocks. A block that
// stopped for an event makes the next one start afresh, as the control does.
TEST(HostilePayloads, BlocksThatGoOnFromTheLastLeaveTheSameScreen) {
  constexpr size_t kSize = 24 * 1024;
  const std::pair<std::string, std::string> streams[] = {
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"random bytes", hostile::randomBytes(kSize)},
      {"large arguments", hostile::largeArguments(kSize)},
      {"sequences over memos", sequencesOverMemos(1, kSize)},
      {"erases between text", erasesBetweenText(1, kSize)},
  };
  // WYCOL, TVI950, ADM1, Wyse 60, PCTERM, IBM 3151, VT100, SCO ANSI, VT420, TTY.
  for (int emulation : {33, 13, 17, 10, 12, 19, 5, 9, 31, 21})
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      TESession *on = startSession(emulation), *single = startSession(emulation);
      ASSERT_TRUE(on && single);
      std::mt19937 rng(static_cast<uint32_t>(emulation));
      const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
      bool goesOn = false;
      for (size_t at = 0, checked = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(1 + rng() % 48, bytes.size() - at);
        bool stopped = false;
        const size_t before = at;
        at += TEDisplayBlockEx(on, data + at, n, goesOn, &stopped);
        goesOn = !stopped;
        for (; checked < at; ++checked) TEDisplayChar(single, data[checked]);
        if (at / 2048 != before / 2048 || at == bytes.size()) {
          SCOPED_TRACE("after byte " + std::to_string(at));
          expectSameScreen(on, single);
          if (::testing::Test::HasFailure()) break;
        }
      }
      for (TESession *s : {on, single}) TEDeleteSession(s);
      if (::testing::Test::HasFailure()) return;
    }
}

TEST(HostilePayloads, BlocksAndSingleBytesLeaveTheSameScreen) {
  constexpr size_t kSize = 48 * 1024;
  std::vector<std::pair<std::string, std::string>> streams;
  for (uint32_t seed : {1u, 2u, 3u, 4u}) streams.emplace_back("fields " + std::to_string(seed), fieldsAndProtection(seed, kSize));
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("lines " + std::to_string(seed), linesWithFields(seed, kSize));
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("moves " + std::to_string(seed), movesOverFields(seed, kSize));
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("erases " + std::to_string(seed), erasesBetweenText(seed, kSize));
  for (uint32_t seed : {1u, 2u, 3u, 4u})
    streams.emplace_back("clears between fields " + std::to_string(seed), clearsBetweenFields(seed, 8192));
  // Each change between two texts that the cursor reaches by moves alone: a field opened above
  // them, a protected row and a row of graphics, then the change, then the cursor back home and
  // down to the first text's row, and text there and on the cells after the protected row.
  // With protect mode off and on; the last changes print over the attribute cell at home and
  // insert a character before the text.
  static const char *const kChanges[] = {"\x1a",   "\x1b*", "\x1b+", "\x1b:", "\x1bT", "\x1bt", "\x1bY",
                                         "\x1by",  "\x1bG0", "\x1bG8", "\x1b&", "\x1b'", "\x1b\x45", "\x1bR",
                                         "\x1bQ",  "\x1bW", "\x1bq", "\x0e",  "\x0f",  "\r",    "\n",
                                         "\x09",   "\x1f",  "\x7f",  "\x1eZ", "\x1bqZ", ""};
  for (size_t i = 0; i < sizeof kChanges / sizeof kChanges[0]; ++i)
    for (const char *protect : {"", "\x1b&"}) {
      const char *change = kChanges[i];
      std::string bytes = "\x1b=  \x1bG4\x16\x16";
      bytes += "\x1b)" + std::string(80, 'P') + "\x1b(" + "\x1b$" + std::string(30, 'g') + "\x1b%";
      bytes += "\x1e\x16\x16\x16\x16\x16" "abc\x0c\x0c\x0c\x08";
      bytes += protect;
      bytes += change;
      bytes += "\x1e\x16\x16\x16\x16\x16xyz\x0b\x0b\x0b\x0b\x0b\x0b\x0b\x08\x08wvu\x1e\x16\x16\x16q";
      streams.emplace_back("change " + std::to_string(i) + (*protect ? " in protect mode" : ""), bytes);
    }
  // Eight-bit text inserted before a row's text, up to and past the row's end (the last column
  // holds an inserted character back), on rows of text and blank ones.
  std::string inserted = "\x1b=  " + std::string(60, 'x') + "\r\n" + std::string(75, 'y') + "\x1b=  \x1bq";
  for (int i = 0; i < 600; ++i) {
    const int b = 0x20 + (i * 37) % 0xE0;
    inserted += static_cast<char>(b == 0x7F ? '~' : b);
    if (i % 97 == 96) inserted += "\r\n";
  }
  inserted += "\x1br";
  streams.emplace_back("eight-bit inserts", inserted);
  for (uint32_t seed : {1u, 2u, 3u, 4u})
    streams.emplace_back("monitor " + std::to_string(seed), monitorOverFields(seed, 8192));
  // Short ones: later text over the rows would hide a wrong shift.
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u})
    streams.emplace_back("inserts in protect mode " + std::to_string(seed), insertsInProtectMode(seed, 4096));
  streams.emplace_back("plain text", hostile::plainAscii(kSize));
  streams.emplace_back("random bytes", hostile::randomBytes(kSize));
  streams.emplace_back("escape fragments", hostile::escapeFragments(kSize));
  streams.emplace_back("large arguments", hostile::largeArguments(kSize));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("sequences " + std::to_string(seed), sequencesOverMemos(seed, kSize));
  for (uint32_t seed : {1u, 2u}) streams.emplace_back("eight-bit arguments " + std::to_string(seed), eightBitArguments(seed, kSize));
  // Rows above a text found to hold no field, then a field further down moved up among them by
  // deleted lines (and back down by inserted ones), and text below it.
  streams.emplace_back("field moved up",
                       "\x1b=(%\x1bG4\x1b=% abc\x1b=\" \x1bR\x1bR\x1bR\x1bR\x1b=& xyz\x1b=\" \x1b\x45\x1b=) uvw");
  // Wyse 60, WYCOL, PCTERM, TVI950, TVI925, Wyse 50, ADM1, TVI912, ADDS VP, IBM 3101, IBM 3151.
  for (int emulation : {10, 33, 12, 13, 15, 14, 17, 16, 34, 18, 19})
    for (const auto &[name, bytes] : streams) expectBlocksMatchBytes(emulation, name, bytes);
}

// The VT recognisers take runs of text, parameters, command and string data in one step
// each; cut anywhere, the hostile streams must leave what the same bytes one by one leave.
TEST(HostilePayloads, VtBlocksAndSingleBytesLeaveTheSameScreen) {
  constexpr size_t kSize = 48 * 1024;
  const std::pair<std::string, std::string> streams[] = {
      {"random bytes", hostile::randomBytes(kSize)},
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"large arguments", hostile::largeArguments(kSize)},
      {"terminated OSC and DCS",
       "\x1b]0;" + std::string(5000, 't') + "\x07\x1bP1$r" + std::string(200, '1') + "\x1b\\\x1bP$qm\x1b\\after"},
  };
  // VT320, VT220, VT100, ANSI, SCO ANSI, VT420, LINUX.
  for (int emulation : {1, 3, 5, 7, 9, 31, 32})
    for (const auto &[name, bytes] : streams) expectBlocksMatchBytes(emulation, name, bytes);
}

// Erases below between text, line ends, scrolls of every kind, clears and the writes that mark no
// cell one by one (a full-screen fill, a page shown, a resize, a status line, a reset), in
// attributes that change the erase's space, in selective-erase and protected attributes and
// inside scrolling regions.
std::string erasesBelowBetweenWrites(uint32_t seed, size_t size) {
  static const char *const kPieces[] = {
      "\x1b[J",     "\x1b[0J",     "\x1b[?J",     "\x1b[2J",   "\x1b[1J",  "\x1bJ",       "\r\n",
      "\n",         "\x1b\x44",    "\x1bM",       "\x1b\x45",  "\x1b[S",   "\x1b[3S",     "\x1b[T",
      "\x1b[2T",    "\x1b[L",      "\x1b[4L",     "\x1b[M",    "\x1b[2M",  "\x1b[99L",    "\x1b[99M",
      "\x1b[99S",   "\x1b[99T",    "\x1b[5;18r",  "\x1b[r",    "\x1b[7m",  "\x1b[m",      "\x1b[44m",
      "\x1b[1\"q",  "\x1b[0\"q",   "\x1b#8",      "\x1b#6",    "\x1b#3",   "\x1b[?1049h", "\x1b[?1049l",
      "\x1b[?47h",  "\x1b[?47l",   "\x1b[K",      "\x1b[1K",   "\x1b[2K",  "\x1b[?K",     "\x1b[5X",
      "\x1b[3@",    "\x1b[3P",     "\x1b[4h",     "\x1b[4l",   "\x1b[?6h", "\x1b[?6l",    "\x1b[H",
      "\x1b[24;1H", "\x1b[12;40H", "\x1b[23;78H", "\x1b[?7l",  "\x1b[?7h", "\x1b[2$~",    "\x1b[1$}",
      "\x1b[0$}",   "\x1b[0$~",    "\x1b[?3h",    "\x1b[?3l",  "\x1b[2*|", "\x1b\x63",    "\x1b[?2l",
      "\x1b<",      "\x1b[?69l",   "\x1b[2;1z",   "\x1b[1;1z", "\x08\x08",   "\t"};
  // Margins, rectangles and pages.
  static const char *const kLonger[] = {"\x1b[65;2;3;9;50$x", "\x1b[3;5;20;60$z", "\x1b[1;1;5;40;1;10;20;1$v",
                                        "\x1b[3;1H\x1b[?69h\x1b[10;50s"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 4;
    if (pick == 0) {
      out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
    } else if (pick == 1) {
      out += rng() % 4 ? kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])]
                       : kLonger[rng() % (sizeof kLonger / sizeof kLonger[0])];
    } else {
      // Text, sometimes past the last column (a wrap, a scroll at the bottom).
      const size_t n = 1 + rng() % (pick == 2 ? 100 : 5);
      for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i + out.size()) % 26);
    }
  }
  return out;
}

// An erase below writes only the rows above the blank tail it knows. Against a session that
// knows none and erases every cell, fed the same blocks (the whole stream, and cut into pieces
// whose ends fall anywhere), every stream must leave the same cells and cursor after every
// block: a change that does not move the tail below it leaves a cell the full erase does not.
TEST(HostilePayloads, VtKnownBlankTailMatchesErasingEveryRow) {
  constexpr size_t kSize = 48 * 1024;
  std::vector<std::pair<std::string, std::string>> streams;
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u})
    streams.emplace_back("erases below " + std::to_string(seed), erasesBelowBetweenWrites(seed, kSize));
  streams.emplace_back("escape fragments", hostile::escapeFragments(kSize));
  streams.emplace_back("random bytes", hostile::randomBytes(kSize));
  // VT320, VT220, VT100, VT52, ANSI, SCO ANSI, VT420, LINUX.
  for (int emulation : {1, 3, 5, 6, 7, 9, 31, 32})
    for (const auto &[name, bytes] : streams)
      for (size_t piece : {bytes.size(), size_t{4093}, size_t{317}}) {
        SCOPED_TRACE(name + " in emulation " + std::to_string(emulation) + ", blocks of " +
                     std::to_string(piece));
        TESession *known = startSession(emulation), *full = startSession(emulation);
        ASSERT_TRUE(known && full);
        full->blankTail.off = true;
        for (size_t at = 0; at < bytes.size() && !HasFailure(); at += piece) {
          const std::string block = bytes.substr(at, piece);
          feedBlocks(known, block);
          feedBlocks(full, block);
          expectSameScreen(known, full);
        }
        TEDeleteSession(known);
        TEDeleteSession(full);
      }
}

// Text runs of one to ten characters between the things that decide how a run is stored:
// cursor moves to the last columns, set shifts and designations, single shifts, insert mode,
// auto-wrap, double-width lines, left and right margins, attributes, tabs and backspaces.
std::string shortRunEdges(uint32_t seed, size_t size) {
  static const char *const kPieces[] = {"\x0e",      "\x0f",      "\x1bN",   "\x1bO",   "\x1b)0",
                                        "\x1b(B",    "\x1b*0",    "\x1b}",   "\x1b~",   "\x1bn",
                                        "\x1bo",     "\x1b)A",    "\x1b[4h", "\x1b[4l", "\x1b[?7l",
                                        "\x1b[?7h",  "\x1b#6",    "\x1b#5",  "\x1b#3",  "\x1b[?69h\x1b[5;60s",
                                        "\x1b[?69l", "\x1b[1;4m", "\x1b[m",  "\r\n",    "\r",
                                        "\x08",      "\t",        "\x1a",    "\x1b[K"};
  static const char kText[] = "abcxyz019q~`\xe1\xe9\xa0\xff\x7f";
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    switch (rng() % 3) {
      case 0:
        out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
        break;
      case 1:
        // Mostly near the right margin (and the middle of a double-width line).
        out += "\x1b[" + std::to_string(1 + rng() % 24) + ";" +
               std::to_string(rng() % 2 ? 70 + rng() % 11 : 30 + rng() % 11) + "H";
        break;
      default:
        for (uint32_t n = 1 + rng() % 10; n > 0; --n) out += kText[rng() % (sizeof kText - 1)];
    }
  }
  return out;
}

// UTF-8 text under the things that decide how a character is stored: characters of two, three
// and four bytes, wide and narrow, combining marks, the byte-order mark, invalid sequences and
// sequences cut short, between controls, attributes, insert mode, auto-wrap, double-width lines,
// set shifts, protection, a window title, a sequence with a character inside its parameters, the
// printer controller and cursor moves to the last columns of the line and of the margins.
std::string utf8TextEdges(uint32_t seed, size_t size, int cols) {
  static const char *const kChars[] = {
      "a", "Z", "7", " ", "~",
      "\xc3\xa9", "\xd0\x96", "\xce\xbb", "\xc2\xa0",      // narrow, two bytes
      "\xc2\x85",                                          // a C1 control in two bytes
      "\xe6\xbc\xa2", "\xe5\xad\x97", "\xe3\x81\xae", "\xe3\x82\xab", "\xed\x95\x9c", "\xea\xb5\xad",
      "\xe3\x80\x81", "\xef\xbc\x81",                      // wide, three bytes
      "\xe2\x82\xac", "\xe2\x94\x80",                      // narrow, three bytes
      "\xf0\x9f\x98\x80", "\xf0\xa0\x80\x80",              // four bytes, narrow and wide
      "\xcc\x81", "\xe3\x82\x99", "\xe2\x80\x8b", "\xef\xbb\xbf"};  // combining, zero width, BOM
  static const char *const kBroken[] = {"\x80",         "\xbf", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80",
                                        "\xf5\x80\x80\x80", "\xff", "\xe6\xbc", "\xf0\x9f\x98", "\xc3",
                                        "\xe6"};
  static const char *const kControls[] = {"\r\n",    "\r",       "\n",      "\t",       "\x08",     "\x1b[1;4m",
                                          "\x1b[7m", "\x1b[m",   "\x1b[K",  "\x1b[4h",  "\x1b[4l",  "\x1b[?7l",
                                          "\x1b[?7h", "\x1b#6",  "\x1b#5",  "\x1bN",    "\x1b)0\x0e", "\x0f",
                                          "\x1b[1\"q", "\x1b[0\"q", "\x1b]0;\xe6\xbc\xa2\xe5\xad\x97\x07",
                                          "\x1b[1\xe6\xbc\xa2m", "\x1a", "\x1b[3@", "\x1b[2P", "\x1b[3L"};
  std::mt19937 rng(seed);
  auto pick = [&rng](const auto &table) { return table[rng() % (sizeof table / sizeof table[0])]; };
  std::string out;
  while (out.size() < size) {
    switch (rng() % 8) {
      case 0:
      case 1:
        out += pick(kControls);
        break;
      case 2: {
        // Mostly onto the last columns of the line or of the margins set below.
        const uint32_t where = rng() % 3;
        const int col = where == 0 ? cols - static_cast<int>(rng() % 6)
                        : where == 1 ? 55 + static_cast<int>(rng() % 7)
                                     : 1 + static_cast<int>(rng() % 20);
        out += "\x1b[" + std::to_string(1 + rng() % 24) + ";" + std::to_string(col) + "H";
        break;
      }
      case 3:
        out += pick(kBroken);
        break;
      case 4:
        // Rarely: the printer controller takes the bytes up to its end.
        out += rng() % 16 ? "\x1b[4i" : "\x1b[5i";
        break;
      default:
        for (uint32_t n = 1 + rng() % 40; n > 0; --n) out += pick(kChars);
    }
  }
  return out;
}

TESession *startUtf8Session(int emulation) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = [](TESession *, int) { return 1; };
  s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
  s->vid.MBMode = 1;
  s->emulationWanted = emulation;
  if (TEStartEmulation(s) == 1) return s;
  ADD_FAILURE() << "emulation " << emulation << " does not start";
  TEDeleteSession(s);
  return nullptr;
}

// The screen layouts UTF-8 text is written in: 80 and 132 columns, left and right margins, a
// scrolling region.
struct Utf8Layout {
  const char *name, *setup;
  int cols;
};
const Utf8Layout kUtf8Layouts[] = {
    {"80 columns", "", 80},
    {"132 columns", "\x1b[?3h", 132},
    {"left and right margins", "\x1b[?69h\x1b[5;60s", 80},
    {"132 columns, margins and a scrolling region", "\x1b[?3h\x1b[?69h\x1b[20;100s\x1b[4;18r", 132},
};

// Under UTF-8 the VT print path stores a line's run of characters as one block. Against a session
// that writes every character through the byte-wise path, and one fed byte by byte, the streams
// fed in pieces of random length must leave the same cells, cursor and marked rectangle after
// every piece; with the output on, so also what the video layer gathered to draw.
TEST(HostilePayloads, VtUtf8TextRunsMatchCharactersWrittenOneByOne) {
  constexpr size_t kSize = 24 * 1024;
  // VT420, VT320, VT100, ANSI, SCO ANSI, LINUX.
  for (int emulation : {31, 1, 5, 7, 9, 32})
    for (const Utf8Layout &layout : kUtf8Layouts)
      for (bool drawn : {false, true}) {
        SCOPED_TRACE(std::string(layout.name) + " in emulation " + std::to_string(emulation) +
                     (drawn ? ", drawn" : ""));
        const std::string bytes = utf8TextEdges(static_cast<uint32_t>(emulation * 7 + layout.cols), kSize,
                                                layout.cols);
        TESession *blocks = startUtf8Session(emulation), *single = startUtf8Session(emulation),
                  *ref = startUtf8Session(emulation);
        ASSERT_TRUE(blocks && single && ref);
        vtFamily(ref)->charsOneByOne = true;
        for (TESession *s : {blocks, single, ref}) {
          feedBlocks(s, layout.setup);
          s->vid.outputOn = drawn;
          scrResetDirty(s);
        }
        std::mt19937 rng(static_cast<uint32_t>(emulation));
        for (size_t at = 0; at < bytes.size() && !HasFailure();) {
          const std::string piece = bytes.substr(at, 1 + rng() % 300);
          at += piece.size();
          feedBlocks(blocks, piece);
          feedBlocks(ref, piece);
          for (unsigned char b : piece) TEDisplayChar(single, b);
          expectSameScreenAndMarks(blocks, ref);
          expectSameScreenAndMarks(single, ref);
          if (drawn) expectSameVideoState(blocks->vid, ref->vid);
          for (TESession *s : {blocks, single, ref}) scrResetDirty(s);
        }
        for (TESession *s : {blocks, single, ref}) TEDeleteSession(s);
      }
}

// The same text cut into blocks of two to nine bytes from every offset, so that for each block
// size every place of the stream is a cut: a character, a sequence or a run split between two
// blocks must leave what the whole stream written character by character leaves.
TEST(HostilePayloads, VtUtf8TextCutAnywhereLeavesTheSameScreen) {
  for (int emulation : {31, 32})
    for (const Utf8Layout &layout : kUtf8Layouts) {
      SCOPED_TRACE(std::string(layout.name) + " in emulation " + std::to_string(emulation));
      const std::string bytes = utf8TextEdges(static_cast<uint32_t>(emulation + layout.cols), 4096, layout.cols);
      TESession *ref = startUtf8Session(emulation), *cut = startUtf8Session(emulation);
      ASSERT_TRUE(ref && cut);
      vtFamily(ref)->charsOneByOne = true;
      // Both from a reset, which turns the output on.
      const auto restart = [&layout](TESession *s) {
        TEReinit(s, s->emulation);
        s->vid.outputOn = 0;
        feedBlocks(s, layout.setup);
      };
      restart(ref);
      ASSERT_EQ(ref->cols, layout.cols);
      feedBlocks(ref, bytes);
      for (size_t block = 2; block <= 9; ++block)
        for (size_t offset = 0; offset < block && !HasFailure(); ++offset) {
          SCOPED_TRACE("blocks of " + std::to_string(block) + " from " + std::to_string(offset));
          restart(cut);
          feedBlocks(cut, bytes.substr(0, offset));
          feedInBlocksOf(cut, bytes.substr(offset), block);
          expectSameScreen(cut, ref);
        }
      for (TESession *s : {ref, cut}) TEDeleteSession(s);
    }
}

// The VT print paths store short runs and longer ones in blocks; a session that writes every
// character through the byte-wise path is the reference. Fed in blocks and byte by byte, the
// streams must leave its cells and cursor.
TEST(HostilePayloads, VtTextRunsMatchCharactersWrittenOneByOne) {
  constexpr size_t kSize = 48 * 1024;
  std::vector<std::pair<std::string, std::string>> streams;
  for (uint32_t seed : {1u, 2u, 3u})
    streams.emplace_back("short run edges " + std::to_string(seed), shortRunEdges(seed, kSize));
  streams.emplace_back("escape fragments", hostile::escapeFragments(kSize));
  streams.emplace_back("random bytes", hostile::randomBytes(kSize));
  // VT320, VT220, VT100, VT52, ANSI, SCO ANSI, VT420, LINUX.
  for (int emulation : {1, 3, 5, 6, 7, 9, 31, 32})
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      TESession *blocks = startSession(emulation), *single = startSession(emulation),
                *ref = startSession(emulation);
      ASSERT_TRUE(blocks && single && ref);
      vtFamily(ref)->charsOneByOne = true;
      feedBlocks(blocks, bytes);
      for (unsigned char b : bytes) TEDisplayChar(single, b);
      feedBlocks(ref, bytes);
      expectSameScreen(blocks, ref);
      expectSameScreen(single, ref);
      for (TESession *s : {blocks, single, ref}) TEDeleteSession(s);
    }
}

// The VT print path measures a short run in the pass that stores it, eight cells at once where
// eight fit: runs of every length from one to a dozen, stopped by a control, an escape, an
// ignored byte or the end of the block, at columns where the eight cells fit, just fit, and do
// not, fed whole and in blocks of every size up to nine. Against a session that writes each
// character byte-wise, the cells, the cursor and the marked rectangle must be the same; with the
// output on, so also what the video layer gathered to draw (the run draws its cells at once).
TEST(HostilePayloads, VtShortRunsMarkAndStoreAsCharactersOneByOne) {
  static const char kText[] = "az09~!\xe1\xff q";
  static const char *const kStops[] = {"",
                                       "\r",
                                       "\x1b[m",
                                       "\x7f",
                                       "\x1b"
                                       "7",
                                       "\x9b"
                                       "1m",
                                       "\x1a"};
  for (int emulation : {1, 6, 9})
    for (bool drawn : {false, true}) {
      TESession *fast = startSession(emulation), *ref = startSession(emulation);
      ASSERT_TRUE(fast && ref);
      vtFamily(ref)->charsOneByOne = true;
      if (drawn) fast->vid.outputOn = ref->vid.outputOn = 1;
      for (int col : {1, 60, 70, 71, 72, 73, 74, 78, 79, 80})
        for (size_t length = 1; length <= 12; ++length)
          for (const char *stop : kStops)
            for (size_t block : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9}}) {
              SCOPED_TRACE("emulation " + std::to_string(emulation) + (drawn ? ", drawn" : "") + ", column " +
                           std::to_string(col) + ", run of " + std::to_string(length) + ", block " +
                           std::to_string(block));
              std::string text;
              for (size_t k = 0; k < length; ++k) text += kText[(k * 5 + length) % (sizeof kText - 1)];
              const std::string bytes = text + stop + "x";
              // VT52 addresses the cursor by ESC Y.
              const auto move = [emulation](int row, int column) {
                return emulation == 6 ? "\x1bY" + std::string(1, static_cast<char>(31 + row)) +
                                            std::string(1, static_cast<char>(31 + column))
                                      : "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
              };
              for (TESession *s : {fast, ref}) {
                // At odd columns a character marked on row 5, column 10 first: the run's row and
                // ends move each bound of the rectangle one way or the other. Else none is marked.
                feedBlocks(s, move(5, 10));
                scrResetDirty(s);
                feedBlocks(s, (col % 2 ? "o" : "") + move(length % 2 ? 2 : 8, col));
                if (col % 2 == 0) scrResetDirty(s);
                feedInBlocksOf(s, bytes, block);
              }
              expectSameScreenAndMarks(fast, ref);
              const TEVideo &a = fast->vid, &b = ref->vid;
              expectSameVideoState(a, b);
              EXPECT_EQ(
                  std::string_view(reinterpret_cast<const char *>(a.runCtl), static_cast<size_t>(a.runLen)),
                  std::string_view(reinterpret_cast<const char *>(b.runCtl), static_cast<size_t>(b.runLen)));
              if (testing::Test::HasFailure()) break;
            }
      for (TESession *s : {fast, ref}) TEDeleteSession(s);
    }
}

// A short run leaves its place to the next run when nothing but bytes the parser keeps to itself
// come between them (a sequence cancelled or dropped, the parameters of one cut short, an escape
// of no effect, a VT52 escape it does not know) or units that leave that place as it is (a bell
// with the output off, a designation), and a SUB stored after a run is one more of its
// characters. Chains of runs of one to nine characters with such bytes between, from columns
// where eight cells fit, just fit and do not, on to the last column and past it, some in a
// G1 set of graphics shifted in or reached by the high bit; in one block and cut into blocks
// anywhere. Against characters written one by one, the cells, the cursor and the marked
// rectangle must be the same, and with the output on what the window's cursor, attribute and
// gathered run show.
TEST(HostilePayloads, VtRunsAfterBytesTheParserKeepsGoOnWhereTheLastLeftOff) {
  static const char kText[] = "az09~!\xe1\xff q";
  static const char *const kBetween[] = {"\x18",        "\x1b[12;3\x18", "\x1bq",    "\x1b(z", "\x1a",
                                         "\x1b[\x1b[?", "\x1b\x18",      "\x90\x18", "\x1b[",  "\x1b]0;t\x18",
                                         "\x07",        "\x1b(0",        "\x1b)B",   "\x1b*<", "\x1b(B\x07"};
  std::mt19937 rng(11);
  for (int emulation : {1, 5, 6, 7, 9, 32})
    for (bool drawn : {false, true}) {
      TESession *fast = startSession(emulation), *ref = startSession(emulation);
      ASSERT_TRUE(fast && ref);
      vtFamily(ref)->charsOneByOne = true;
      for (int col : {1, 60, 66, 70, 71, 72, 74, 76, 79})
        for (const char *sets : {"", "\x1b)0", "\x1b)0\x0e"})
          for (size_t block : {size_t{0}, size_t{1}, size_t{3}, size_t{7}, size_t{16}}) {
            SCOPED_TRACE("emulation " + std::to_string(emulation) + (drawn ? ", drawn" : "") + ", column " +
                         std::to_string(col) + ", sets \"" + sets + "\", block " + std::to_string(block));
            std::string chain;
            for (int k = 0; k < 8; ++k) {
              for (uint32_t n = 1 + rng() % 9; n > 0; --n) chain += kText[rng() % (sizeof kText - 1)];
              chain += kBetween[rng() % (sizeof kBetween / sizeof kBetween[0])];
            }
            chain += "x";
            // Row 4; VT52 addresses the cursor by ESC Y.
            const std::string move = emulation == 6 ? "\x1bY#" + std::string(1, static_cast<char>(31 + col))
                                                    : "\x1b[4;" + std::to_string(col) + "H";
            for (TESession *s : {fast, ref}) {
              TEReinit(s, s->emulation);
              s->vid.outputOn = drawn;  // a reset turns the output on
              feedBlocks(s, std::string(sets) + move);
              scrResetDirty(s);
              feedInBlocksOf(s, chain, block);
            }
            // Before the carriage return, which moves the window's cursor and draws what it
            // gathered.
            expectSameVideoState(fast->vid, ref->vid);
            for (TESession *s : {fast, ref}) feedBlocks(s, "\r");
            expectSameScreenAndMarks(fast, ref);
            if (testing::Test::HasFailure()) break;
          }
      for (TESession *s : {fast, ref}) TEDeleteSession(s);
    }
}

// The TTY family stores a run of printable bytes that stays short of the window's last column
// at once. Text of every length between controls (tabs past the edge, backspaces, line feeds on
// the last row), the hostile streams, in windows narrower and wider than the stored screen, with
// scrolling and without, drawn and not, in one block and cut into blocks: against the same bytes
// one by one, the cells, the cursor, the marked rectangle and, drawn, what the video layer
// gathered to draw must be the same.
TEST(HostilePayloads, TtyRunsLeaveWhatTheBytesOneByOneLeave) {
  static const char *const kControls[] = {"\r\n", "\t",   "\t\t\t", "\b",   "\n",
                                          "\x07", "\x7f", "\x1b",   "\x01", "\r"};
  const std::string text = textBetween(5, kControls, 90, 0x80, 128);
  const std::pair<std::string, std::string> streams[] = {
      {"text between controls", text},
      {"escape fragments", hostile::escapeFragments(16 * 1024)},
      {"random bytes", hostile::randomBytes(16 * 1024)},
  };
  const struct { int rows, cols; } windows[] = {{25, 80}, {10, 33}, {30, 120}};
  for (const auto &[name, bytes] : streams)
    for (const auto &w : windows)
      for (int noScroll : {0, 1})
        for (bool drawn : {false, true})
          for (size_t block : {size_t{0}, size_t{7}}) {
            SCOPED_TRACE(name + ", window " + std::to_string(w.rows) + "x" + std::to_string(w.cols) +
                         (noScroll ? ", no scroll" : "") + (drawn ? ", drawn" : "") + ", block " +
                         std::to_string(block));
            TESession *blocks = startSession(21), *single = startSession(21);
            ASSERT_TRUE(blocks && single);
            for (TESession *s : {blocks, single}) {
              s->vid.winRows = w.rows;
              s->vid.winCols = w.cols;
              s->noScroll = noScroll;
              s->vid.outputOn = drawn;
              s->curAttr = TEMakeCell(0x1234u << 16, 0);  // cells that show whose attribute they took
              scrResetDirty(s);
            }
            feedInBlocksOf(blocks, bytes, block);
            for (unsigned char b : bytes) TEDisplayChar(single, b);
            expectSameScreenAndMarks(blocks, single);
            expectSameVideoState(blocks->vid, single->vid);
            TEDeleteSession(blocks);
            TEDeleteSession(single);
            if (testing::Test::HasFailure()) return;
          }
}

// The IBM family stores a printed run at once (SUB among its characters, as the '?' it prints)
// and draws the runs that only escapes and controls acting on nothing separate as one span,
// before anything that acts. Text with moves, erases, inserts and attributes between its runs,
// and the hostile streams, cut into blocks of every size: against the same bytes one by one with
// the output on, the cells, the cursor and the window's cursor and attribute must be the same
// after each block (the byte input draws each character at once, and gathers no run).
TEST(HostilePayloads, IbmRunsLeaveWhatTheBytesOneByOneLeave) {
  static const char *const kBetween[] = {"\x1b[", "\x1b(",    "\x1b#",         "\x1b\x1b",  "\x1b?", "\x1a",
                                         "\x1bH", "\x1b\x43", "\x1b\x44",      "\x1b\x41",  "\x1bP", "\x1bQ",
                                         "\x1bI", "\x1bJ",    "\x1b\x34\x41",  "\x1b\x34@", "\r",    "\r\n",
                                         "\x08",  "\x07",     "\x1bY\x25\x30", "\x18",      "\x7f",  "\x0e",
                                         "\x0f",  "\x1c"};
  const std::string text = textBetween(11, kBetween, 12, 0xA0, 64);
  const std::pair<std::string, std::string> streams[] = {
      {"text between escapes", text},
      {"escape fragments", hostile::escapeFragments(16 * 1024)},
      {"random bytes", hostile::randomBytes(16 * 1024)},
  };
  // IBM 3151, IBM 3101.
  for (int emulation : {19, 18})
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      TESession *blocks = startSession(emulation), *single = startSession(emulation);
      ASSERT_TRUE(blocks && single);
      for (TESession *s : {blocks, single}) s->vid.outputOn = 1;
      std::mt19937 cut(static_cast<uint32_t>(emulation));
      const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
      for (size_t at = 0; at < bytes.size();) {
        const size_t n = std::min<size_t>(1 + cut() % 64, bytes.size() - at);
        for (size_t k = 0; k < n;) k += TEDisplayBlock(blocks, data + at + k, n - k);
        for (size_t k = 0; k < n; ++k) TEDisplayChar(single, data[at + k]);
        at += n;
        SCOPED_TRACE("after byte " + std::to_string(at));
        expectSameScreen(blocks, single);
        const TEVideo &a = blocks->vid, &b = single->vid;
        EXPECT_EQ(a.row, b.row);
        EXPECT_EQ(a.col, b.col);
        EXPECT_EQ(a.pendingNewline, b.pendingNewline);
        EXPECT_EQ(a.lastDrawAttr, b.lastDrawAttr);
        if (testing::Test::HasFailure()) break;
      }
      TEDeleteSession(blocks);
      TEDeleteSession(single);
      if (testing::Test::HasFailure()) return;
    }
}

// The VT family has the parser pass over what would change nothing (escapes it does not act
// on, commands, device-control strings of no known kind). Against a session that is handed
// every unit, the streams must leave the same cells, cursor and replies to the host; the
// streams are full of those units cut short and restarted.
TEST(HostilePayloads, VtPassedOverUnitsMatchEveryUnitHandedOver) {
  constexpr size_t kSize = 48 * 1024;
  std::string every;
  for (int f = 0x20; f < 0x100; ++f) {
    every += "\x1b" + std::string(1, static_cast<char>(f)) + "x\x1b " + std::string(1, static_cast<char>(f)) + "y";
    every += "\x1b!" + std::string(1, static_cast<char>(f)) + "\x1b$(" + std::string(1, static_cast<char>(f));
    // Designators, with the two-character form, and text in the sets they name.
    every += "\x1b(" + std::string(1, static_cast<char>(f)) + "z\x1b)%" + std::string(1, static_cast<char>(f)) +
             "\x0ez\xe9\x0f\x1b(B\x1b)0";
  }
  // VT52 finals after a character on the last column, where a wrap may be pending, and one
  // after them: a final ends the pending wrap whether or not it does anything else.
  std::string vt52Wrap;
  for (int f = 0x20; f < 0x100; ++f) {
    if (f == 'Y' || f == 'W' || f == '<') continue;  // a move, the printer, the change of mode
    const std::string final(1, static_cast<char>(f));
    vt52Wrap += "\x1bY%oq\x1b" + final + "r\x1bY&oq\x1b" + final;
  }
  const std::pair<std::string, std::string> streams[] = {
      {"VT52 finals on a pending wrap", vt52Wrap},
      {"random bytes", hostile::randomBytes(kSize)},
      {"escape fragments", hostile::escapeFragments(kSize)},
      {"large arguments", hostile::largeArguments(kSize)},
      {"every escape final", every},
      {"strings of every kind",
       "\x1bP$qm\x1b\\\x1bP1$r\x1b[5n\x1b\\\x1bP0;1|17/41\x1b\\\x1bP1$t1;1;1;@;@;@;0;2;@;BBBB\x1b\\"
       "\x1bP2$t9/17\x1b\\\x1bPx\x1b[6n\x1b\\\x1b]0;\x1b[c\x07\x1bP$q\"p\x1b\\\x90$qr\x9c\x90zz\x1b[c\x9c"},
  };
  struct Replies {
    std::string sent;
  };
  auto start = [](int emulation, int charSet, Replies *r) {
    TESession *s = TECreateSession(nullptr, "", nullptr);
    s->owner = r;
    s->hooks.sendChar = [](TESession *t, int b) {
      static_cast<Replies *>(t->owner)->sent.push_back(static_cast<char>(b));
      return 1;
    };
    s->hooks.sendData = [](TESession *t, const char *b, int n) {
      static_cast<Replies *>(t->owner)->sent.append(b, static_cast<size_t>(n));
      return n;
    };
    s->emulationWanted = emulation;
    EXPECT_EQ(TEStartEmulation(s), 1);
    if (charSet) {
      vtSetCharSet(s, charSet);
      emreset(s, emulation);
    }
    return s;
  };
  // VT320, VT220, VT100, VT52, ANSI, SCO ANSI, VT420, LINUX; the multinational models also with
  // a national set, whose designators are others.
  const std::pair<int, int> sessions[] = {{1, 0}, {3, 0}, {5, 0}, {6, 0}, {7, 0}, {9, 0},
                                          {31, 0}, {32, 0}, {1, 5}, {3, 9}, {31, 12}};
  for (const auto &[emulation, charSet] : sessions)
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation) + ", national set " + std::to_string(charSet));
      Replies passedRe, everyRe;
      TESession *passed = start(emulation, charSet, &passedRe), *all = start(emulation, charSet, &everyRe);
      VtFamily *f = vtFamily(all);
      ASSERT_TRUE(f && vtFamily(passed));
      f->everyUnit = true;
      f->applyParserOptions();
      feedBlocks(passed, bytes);
      feedBlocks(all, bytes);
      expectSameScreen(passed, all);
      EXPECT_EQ(passedRe.sent, everyRe.sent);
      EXPECT_EQ(passed->curAttr, all->curAttr);
      TEDeleteSession(passed);
      TEDeleteSession(all);
    }
}


// The whole state a host can see or set in the Wyse and ADM/TVI families after a stream: every
// cell of every page (status rows too) and of the scroll-back, the line attributes, the cursor,
// the attribute, page and modes in force, the tab stops, the open sequence, and every byte
// answered. Sessions made here keep their answers.
std::map<const TESession *, std::string> &answersOf() {
  static std::map<const TESession *, std::string> answers;
  return answers;
}

TESession *answeringSession(int emulation) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = [](TESession *t, int b) {
    answersOf()[t] += static_cast<char>(b);
    return 1;
  };
  s->hooks.sendData = [](TESession *t, const char *b, int n) {
    if (n > 0) answersOf()[t].append(b, static_cast<size_t>(n));
    return n;
  };
  s->emulationWanted = emulation;
  if (TEStartEmulation(s) == 1) return s;
  ADD_FAILURE() << "emulation " << emulation << " does not start";
  TEDeleteSession(s);
  return nullptr;
}

void deleteAnswering(TESession *s) {
  answersOf().erase(s);
  TEDeleteSession(s);
}

// The first difference between the host-visible states of a and b, empty when there is none.
std::string stateDifference(TESession *a, TESession *b) {
  std::ostringstream out;
  auto field = [&](const char *name, long long x, long long y) {
    if (x != y && out.tellp() == 0) out << name << ": " << x << " vs " << y;
  };
  field("emulation", a->emulation, b->emulation);
  field("model", a->classBits, b->classBits);
  field("rows", a->rows, b->rows);
  field("cols", a->cols, b->cols);
  field("status rows", a->statusRows, b->statusRows);
  field("cursor row", a->curRow, b->curRow);
  field("cursor column", a->curCol, b->curCol);
  field("pending wrap", a->pendingWrap, b->pendingWrap);
  field("attribute", static_cast<long long>(a->curAttr), static_cast<long long>(b->curAttr));
  field("page", a->curPage, b->curPage);
  field("parser state", a->parseState, b->parseState);
  field("protect mode", a->protectMode, b->protectMode);
  field("block mode", a->blockMode, b->blockMode);
  field("no scroll", a->noScroll, b->noScroll);
  field("auto wrap", a->autoWrap, b->autoWrap);
  field("strip parity", a->stripParity, b->stripParity);
  field("region", a->regionSet, b->regionSet);
  field("output on", a->vid.outputOn, b->vid.outputOn);
  field("scroll-back lines", a->sbCount, b->sbCount);
  field("newest scroll-back line", a->sbNewest, b->sbNewest);
  if (out.tellp()) return out.str();
  for (int c = 0; c < TE_MAX_COLS; ++c) field(("tab stop " + std::to_string(c)).c_str(), a->tabStops[c], b->tabStops[c]);
  for (int r = 0; r <= TE_MAX_ROWS; ++r) field(("line attribute " + std::to_string(r)).c_str(), a->lineAttr[r], b->lineAttr[r]);
  if (out.tellp()) return out.str();
  const bool wyse = a->familyFree == wyFreeModes && a->family;
  field("mode block", wyse, b->familyFree == wyFreeModes && b->family);
  if (wyse && !out.tellp()) {
    const WyModes &f = *wyModes(a), &g = *wyModes(b);
    field("write protect", f.writeProtect, g.writeProtect);
    field("protect display", f.protectDisplay, g.protectDisplay);
    field("graphics set", f.graphicsSet, g.graphicsSet);
    field("insert mode", f.insertMode, g.insertMode);
    field("monitor mode", f.monitorMode, g.monitorMode);
    field("new line mode", f.newLineMode, g.newLineMode);
    field("keyboard locked", f.keyboardLocked, g.keyboardLocked);
    field("printing", f.printFlag, g.printFlag);
    field("printing shown", f.printShow, g.printShow);
    field("print escape held", f.printEscHeld, g.printEscHeld);
    field("print end", f.printEnd, g.printEnd);
    field("label count", f.labelCount, g.labelCount);
    field("label skip", f.labelSkip, g.labelSkip);
    field("status busy", f.statusBusy, g.statusBusy);
    field("command", f.cmd, g.cmd);
    field("arguments needed", f.argNeed, g.argNeed);
    field("arguments", f.argCount, g.argCount);
    for (int i = 0; i < std::min(f.argCount, 8); ++i) field("argument", f.args[i], g.args[i]);
    field("identification", f.wycolState, g.wycolState);
    field("handed over", f.delegated, g.delegated);
    field("embedded attribute", f.embedAttr, g.embedAttr);
    field("insert wrap held", f.insertWrapHeld, g.insertWrapHeld);
    if (f.text != g.text && !out.tellp()) out << "text differs";
  }
  if (out.tellp()) return out.str();
  auto cells = [&](const char *where, int page, TECell *const *rowsA, TECell *const *rowsB, int rows) {
    for (int r = 0; r < rows && !out.tellp(); ++r) {
      if (!rowsA[r] || !rowsB[r]) {
        field("row present", rowsA[r] != nullptr, rowsB[r] != nullptr);
        continue;
      }
      for (int c = 0; c < a->cols && !out.tellp(); ++c)
        if (rowsA[r][c] != rowsB[r][c])
          out << where << " " << page << " cell " << r << "," << c << ": " << std::hex << rowsA[r][c] << " vs "
              << rowsB[r][c];
    }
  };
  cells("shown page", a->curPage, a->rowPtr, b->rowPtr, std::min(a->rows + a->statusRows, TE_MAX_ROWS + 1));
  for (int p = 0; p < TE_MAX_PAGES && !out.tellp(); ++p) {
    field("page kept", a->pages[p] != nullptr, b->pages[p] != nullptr);
    if (a->pages[p] && b->pages[p] && p != a->curPage)
      cells("page", p, a->pages[p]->rowPtr, b->pages[p]->rowPtr, std::min(a->rows + a->statusRows, TE_MAX_ROWS + 1));
  }
  field("scroll-back rows kept", a->sbCapacity, b->sbCapacity);
  field("scroll-back lines", a->sbCount, b->sbCount);
  field("newest scroll-back slot", a->sbNewest, b->sbNewest);
  std::vector<TECell> la(static_cast<size_t>(std::max(0, a->sbLineLen))), lb(la.size());
  for (int i = 1; i <= std::min(a->sbCount, b->sbCount) && !out.tellp(); ++i) {
    const int na = scrReadLine(a, -i, la.data(), static_cast<int>(la.size()));
    const int nb = scrReadLine(b, -i, lb.data(), static_cast<int>(lb.size()));
    field("scroll-back line length", na, nb);
    for (int c = 0; c < std::min({na, nb, a->cols}) && !out.tellp(); ++c)
      if (la[c] != lb[c]) out << "scroll-back line " << i << " cell " << c << " differs";
  }
  if (!out.tellp() && answersOf()[a] != answersOf()[b])
    out << "answers differ: " << answersOf()[a].size() << " bytes vs " << answersOf()[b].size();
  return out.str();
}

// The data of the seeds of a fuzz target's corpus (past the three bytes that pick the session).
std::vector<std::pair<std::string, std::string>> corpusData(const std::string &target) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string dir = std::string(ZEL_SOURCE_DIR) + "/fuzz/corpus/" + target + "/";
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "seed-%02d", i);
    std::ifstream in(dir + name, std::ios::binary);
    if (!in) continue;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > 3) out.emplace_back(target + "/" + name, bytes.substr(3));
  }
  return out;
}

// Every model of the Wyse and ADM/TVI families, every hostile payload (a quarter of the size the
// benchmark feeds: the byte input of all of it takes minutes under the sanitizers) and the seeds of both families' fuzz corpora: the byte input one byte at a time, the
// block input with the whole stream, and the block input in blocks of random sizes (a sequence
// often cut between two) must leave the same state, answers included.
TEST(HostilePayloads, WyseAndAdmBlocksLeaveTheStateOfTheByteInput) {
  std::vector<std::pair<std::string, std::string>> streams;
  for (hostile::Payload &p : hostile::all(256 * 1024)) streams.emplace_back(p.name, std::move(p.bytes));
  for (const char *target : {"engine_adm_fuzz", "engine_wyse_fuzz"}) {
    auto seeds = corpusData(target);
    EXPECT_FALSE(seeds.empty()) << target;
    for (auto &seed : seeds) streams.push_back(std::move(seed));
  }
  // Wyse 60 (24 and 25 rows), TVI950, Wyse 50, TVI925, TVI912, ADM1, WYCOL, ADDS VP.
  for (int emulation : {10, 11, 13, 14, 15, 16, 17, 33, 34})
    for (const auto &[name, bytes] : streams) {
      SCOPED_TRACE(name + " in emulation " + std::to_string(emulation));
      TESession *single = answeringSession(emulation), *whole = answeringSession(emulation),
                *cut = answeringSession(emulation);
      ASSERT_TRUE(single && whole && cut);
      const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
      for (unsigned char b : bytes) TEDisplayChar(single, b);
      feedBlocks(whole, bytes);
      std::mt19937 rng(static_cast<uint32_t>(emulation * 7919 + bytes.size()));
      for (size_t at = 0; at < bytes.size();) {
        // Mostly short blocks, now and then a long one.
        const size_t want = rng() % 8 ? 1 + rng() % 24 : 1 + rng() % 4096;
        const size_t n = std::min(want, bytes.size() - at);
        for (size_t took = 0; took < n;) took += TEDisplayBlock(cut, data + at + took, n - took);
        at += n;
      }
      EXPECT_EQ(stateDifference(whole, single), "") << "one block against byte by byte";
      EXPECT_EQ(stateDifference(cut, single), "") << "random blocks against byte by byte";
      for (TESession *s : {single, whole, cut}) deleteAnswering(s);
    }
}

// Every byte after ESC (with two bytes after it for the rows that take arguments) and every
// control, among printed runs, carriage returns, line feeds and moves: the family's block loop
// takes most pieces with the modes, the host mask and the model's rows it looked up before them,
// and must look again after each piece that changes one of them (ESC ~ goes to another model of
// the family, block mode and parity change the mask, the printer, monitor mode, protect, insert,
// labels and the parser's states the path). The ways out of the long modes come often, so that
// the streams go on through every case.
std::string everyPieceBetweenRuns(uint32_t seed, size_t size) {
  static const char *const kWaysOut[] = {"\x1bX", "\x1bu", "\x14", "\x1b'", "\x1br", "\r", "\x1b%", "\x1b(",
                                         "\x1b" "a", "\x1b" "C"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    const unsigned pick = rng() % 10;
    if (pick < 3) {
      out += '\x1b';
      out += static_cast<char>(rng() % 256);
      for (int i = 0; i < 2; ++i) out += static_cast<char>(' ' + rng() % 64);
    } else if (pick == 3) {
      const unsigned b = rng() % 34;
      out += static_cast<char>(b < 32 ? b : b == 32 ? 0x7F : 0x80 + rng() % 32);
    } else if (pick == 4) {
      out += kWaysOut[rng() % (sizeof kWaysOut / sizeof kWaysOut[0])];
    } else if (pick == 5) {
      out += rng() % 2 ? "\r\n" : rng() % 2 ? "\r" : "\n";
    } else if (pick == 6) {
      out += "\x1b=" + std::string(1, static_cast<char>(' ' + rng() % 24)) +
             std::string(1, static_cast<char>(' ' + rng() % 80));
    } else {
      const unsigned high = rng() % 4 == 0 ? 0x80 : 0;
      for (unsigned n = 1 + rng() % 10; n > 0; --n) out += static_cast<char>(high | ('a' + rng() % 26));
    }
  }
  return out;
}

// The streams above in one block, in blocks of random sizes and in blocks of every size up to
// twelve (so that a block ends at every place of a piece), against the bytes one by one, in
// every model of the family, with the output on and off: the same state, the answers included.
TEST(HostilePayloads, AdmBlockLoopLooksAgainAfterEveryPieceThatChangesItsModes) {
  // TVI950, Wyse 50, TVI925, TVI912, ADM1, WYCOL, ADDS VP.
  for (int emulation : {13, 14, 15, 16, 17, 33, 34})
    for (uint32_t seed : {1u, 2u})
      for (bool outputOn : {true, false}) {
        const std::string bytes = everyPieceBetweenRuns(seed * 131 + static_cast<uint32_t>(emulation), 12 * 1024);
        SCOPED_TRACE("seed " + std::to_string(seed) + " in emulation " + std::to_string(emulation) +
                     (outputOn ? ", output on" : ", output off"));
        TESession *single = answeringSession(emulation), *whole = answeringSession(emulation),
                  *cut = answeringSession(emulation), *sized = answeringSession(emulation);
        ASSERT_TRUE(single && whole && cut && sized);
        for (TESession *s : {single, whole, cut, sized}) s->vid.outputOn = outputOn;
        const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
        for (unsigned char b : bytes) TEDisplayChar(single, b);
        feedBlocks(whole, bytes);
        std::mt19937 rng(seed);
        for (size_t at = 0; at < bytes.size();) {
          const size_t random = std::min<size_t>(rng() % 8 ? 1 + rng() % 24 : 1 + rng() % 2048, bytes.size() - at);
          for (size_t took = 0; took < random;) took += TEDisplayBlock(cut, data + at + took, random - took);
          at += random;
        }
        for (size_t at = 0, size = 1; at < bytes.size(); size = size % 12 + 1) {
          const size_t n = std::min(size, bytes.size() - at);
          for (size_t took = 0; took < n;) took += TEDisplayBlock(sized, data + at + took, n - took);
          at += n;
        }
        EXPECT_EQ(stateDifference(whole, single), "") << "one block against byte by byte";
        EXPECT_EQ(stateDifference(cut, single), "") << "random blocks against byte by byte";
        EXPECT_EQ(stateDifference(sized, single), "") << "blocks of every size against byte by byte";
        for (TESession *s : {single, whole, cut, sized}) deleteAnswering(s);
      }
}

// A clear of the screen or an erase to its end in a block, with its memo of blank rows, and then
// whatever looks at those rows, moves them or writes part of them in the same block: it must find
// them cleared. Each stream clears, then reads, moves or writes rows the fill reached, with text
// between; the owner told of a keyboard lock reads the screen too. The block input (whole, and in
// blocks of every length up to 16) and the byte input leave the same state, the answers and what
// the owner read included.
TEST(HostilePayloads, RowsLeftByAFillInABlockAreClearedWhenLookedAt) {
  struct Case {
    const char *name;
    std::string bytes;
  };
  // Rows of text over the whole screen first, so that a row not cleared shows.
  std::string text;
  for (int r = 0; r < 24; ++r) text += "row " + std::string(1, static_cast<char>('A' + r)) + " of text\r\n";
  text.pop_back();
  const std::string at12 = "\x1b=, ", at5col10 = "\x1b=%*", lastRow = "\x1b=7 ", row3col79 = "\x1b=#o";
  const Case cases[] = {
      {"clear, send the page", text + "\x1b*top\r\n\r\nthird\x1b" "7"},
      {"erase below, send the line under", text + at5col10 + "\x1by\x1b=( \x1b" "6"},
      {"erase below, send the message", text + at5col10 + "\x1b[" "\x1b=( \x1bs"},
      {"clear, character at the cursor sent", text + "\x1b+" + at12 + "\x1bM"},
      {"SUB clear, scroll at the last row", text + "\x1a" + lastRow + "last\n\nafter"},
      {"clear, attribute carried down", text + "\x1b*" + at12 + "\x1bG4x\x1b=0 y"},
      {"clear, line inserted", text + "\x1b;" + "\x1b=$ \x1b" "Eins"},
      {"clear, line deleted", text + "\x1b:" + "\x1b=$ \x1bRdel"},
      {"clear, character inserted and deleted", text + "\x1b*" + at12 + "\x1bQ\x1bW"},
      {"clear, pages", text + "\x1b*\x1bKpage two\x1bJ"},
      {"clear, line erased", text + "\x1b*" + at12 + "ab\x1bT"},
      {"clear, graphic character", text + "\x1b*" + at12 + "\x1b\x01"},
      {"clear, wrap at the last column", text + "\x1b*" + row3col79 + "ab"},
      {"clear, cursor report", text + "\x1b*" + at12 + "\x1b?"},
      {"clear, keyboard locked and opened", text + "\x1b*" + at12 + "\x1b#\x1b\""},
      {"clear, protect mode", text + "\x1b*\x1b)" + at5col10 + "prot\x1b(\x1b&\x1b=$ \x1by\x1b'"},
      {"clear, monitor mode", text + "\x1b*" + at12 + "\x1bU\x1b\x1a\r\nshown\x1bX"},
      {"erase below, clear, erase below", text + at5col10 + "\x1by" + at12 + "\x1b*" + at5col10 + "\x1by"},
      {"clear with a field at the top", "\x1bG4\x1b*" + text + "\x1b*\x1b=! x\x1b" "7"},
  };
  // The owner of the session told of a keyboard lock: it reads the whole screen then.
  auto readOnLock = [](TESession *t, int, int) {
    for (int r = 0; r < t->rows; ++r)
      for (int c = 0; c < t->cols; ++c) answersOf()[t] += static_cast<char>(TECellAttr(scrGetCell(t, c, r)) & 0x7F);
    return 1;
  };
  // TVI950, ADM1, WYCOL, TVI925, Wyse 50.
  for (int emulation : {13, 17, 33, 15, 14})
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.name) + " in emulation " + std::to_string(emulation));
      TESession *single = answeringSession(emulation);
      ASSERT_TRUE(single);
      single->hooks.fireCapture = readOnLock;
      for (unsigned char b : k.bytes) TEDisplayChar(single, b);
      for (size_t len = 0; len <= 16; ++len) {
        TESession *blocks = answeringSession(emulation);
        ASSERT_TRUE(blocks);
        blocks->hooks.fireCapture = readOnLock;
        feedInBlocksOf(blocks, k.bytes, len);
        EXPECT_EQ(stateDifference(blocks, single), "") << "blocks of " << len << " bytes (0: all at once)";
        deleteAnswering(blocks);
      }
      deleteAnswering(single);
    }
}

// Clears and erases to the end of the screen in turn with a few characters between them (which
// is what most of a stream of escape fragments does to the ADM family's screen), and among them
// at random what else a host sends: cursor moves and addresses down to the last row and column,
// modes, field attributes, protect mode, lines inserted and deleted, pages, sends that read the
// rows back, scrolls, monitor mode, the keyboard locked and opened for an owner that reads the
// whole screen when told. Whatever a fill left in the rows below the cursor must be found there
// by each of them, in one block or cut anywhere, as the bytes one by one leave it. With
// `characters`, also the rows that write one graphic character at the cursor (ESC 8, ESC 9,
// ADDS VP's ESC H) and field attributes set just before a fill, so that the rows a fill leaves
// above a character hold attribute cells it wrote over.
std::string fillsInTurn(uint32_t seed, size_t size, bool characters = false) {
  static const char *const kFills[] = {"\x1a",  "\x1b*", "\x1b+", "\x1b:", "\x1b;", "\x1b,", "\x0c",
                                       "\x1bY", "\x1by", "\x1b[", "\x1b\\", "\x1bk", "\x1bT"};
  static const char *const kBetween[] = {"\r\n",   "\r",     "\n",     "\x08",   "\x0b",   "\x16",   "\x07",
                                         "\x1e",   "\x1b(",  "\x1b)",  "\x1b$",  "\x1b%",  "\x1b#",  "\x1b\"",
                                         "\x1bP",  "\x1bL",  "\x1b!1", "\x1b!2", "\x1b]#", "\x1bx0", "\x1b\x07",
                                         "\x1b\r", "\x1bG4", "\x1bG0", "\x1bGp", "\x18",   "\x9b",   "\x1b?"};
  static const char *const kOthers[] = {"\x1bS", "\x1bs", "\x1b" "7", "\x1b" "6", "\x1bM", "\x1bJ", "\x1bK",
                                        "\x1b\x45", "\x1bR", "\x1bQ", "\x1bW", "\x1b&", "\x1b'", "\x1bq",
                                        "\x1br", "\x1bU\x1b\x1a" "ab\x1bX", "\x1bo", "\x1bn", "\x09", "\x1f",
                                        "\x1bj", "\x1b" "4", "\x1b" "5"};
  std::mt19937 rng(seed);
  std::string out;
  auto pick = [&](const auto &table) { return table[rng() % (sizeof table / sizeof table[0])]; };
  auto address = [&](unsigned row, unsigned col) {
    out += "\x1b=";
    out += static_cast<char>(' ' + row);
    out += static_cast<char>(' ' + col);
  };
  static const char *const kCharacters[] = {"\x1b" "8", "\x1b" "9", "\x1bH\x02", "\x1bH\x03", "\x1bHa",
                                           "\x1bG4", "\x1bGp", "\x1bG0"};
  while (out.size() < size) {
    if (characters && rng() % 2) {
      // A field attribute somewhere on the top rows, then the fill.
      address(rng() % 6, rng() % 80);
      out += pick(kCharacters);
    }
    out += pick(kFills);
    for (unsigned piece = 0, pieces = 1 + rng() % 6; piece < pieces; ++piece) {
      if (characters && rng() % 4 == 0) {
        out += pick(kCharacters);
        continue;
      }
      const unsigned what = rng() % 16;
      if (what < 6) {
        out.append(1 + rng() % 4, static_cast<char>('a' + rng() % 26));
      } else if (what < 10) {
        out += pick(kBetween);
      } else if (what < 12) {
        // Rows near the top mostly, now and then the last ones; the last column wraps.
        const unsigned row = rng() % 4 ? rng() % 6 : 20 + rng() % 4;
        address(row, rng() % 3 ? rng() % 80 : 79);
      } else if (what == 12) {
        out += pick(kOthers);
      } else if (what == 13) {
        address(23, rng() % 80);
        out += std::string(1 + rng() % 2, '\n');  // a scroll
      } else {
        out += pick(kFills);
      }
    }
  }
  return out;
}

TEST(HostilePayloads, FillsInTurnLeaveTheRowsTheByteInputLeaves) {
  auto readOnLock = [](TESession *t, int, int) {
    for (int r = 0; r < t->rows; ++r)
      for (int c = 0; c < t->cols; ++c) answersOf()[t] += static_cast<char>(TECellAttr(scrGetCell(t, c, r)) & 0x7F);
    return 1;
  };
  // TVI950, ADM1, WYCOL, TVI925, Wyse 50, TVI912, ADDS VP; with the output on (a session without
  // a window) and off; with and without the characters and fields over the rows fills leave.
  for (int emulation : {13, 17, 33, 15, 14, 16, 34})
    for (uint32_t seed : {1u, 2u, 3u})
      for (bool outputOn : {true, false})
        for (bool characters : {false, true}) {
          SCOPED_TRACE("seed " + std::to_string(seed) + " in emulation " + std::to_string(emulation) +
                       (outputOn ? "" : ", output off") + (characters ? ", characters and fields" : ""));
          const std::string bytes =
              fillsInTurn(seed * 31 + static_cast<uint32_t>(emulation), 12 * 1024, characters);
          TESession *single = answeringSession(emulation), *whole = answeringSession(emulation),
                    *cut = answeringSession(emulation);
          ASSERT_TRUE(single && whole && cut);
          for (TESession *s : {single, whole, cut}) {
            s->hooks.fireCapture = readOnLock;
            s->vid.outputOn = outputOn ? 1 : 0;
          }
          for (unsigned char b : bytes) TEDisplayChar(single, b);
          const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
          for (size_t at = 0; at < bytes.size();) at += TEDisplayBlock(whole, data + at, bytes.size() - at);
          std::mt19937 rng(seed);
          for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 64, bytes.size() - at);
            for (size_t took = 0; took < n;) took += TEDisplayBlock(cut, data + at + took, n - took);
            at += n;
          }
          EXPECT_EQ(stateDifference(whole, single), "") << "one block against byte by byte";
          EXPECT_EQ(stateDifference(cut, single), "") << "blocks against byte by byte";
          for (TESession *s : {single, whole, cut}) deleteAnswering(s);
        }
}

// Bytes for a printer that is not open go nowhere, but the byte that ends the print (DC4, or ESC
// and its letter) and the ESC pairs within it must still be found wherever they lie in a block,
// with the parity bit on or off. Each piece of the stream prints text with a byte the end is to
// be told from at some place in it, ends the print and shows a line after it (an end found late
// or early leaves other text on the screen and in the history); the block input in whole, in
// blocks of every length up to 40 and byte by byte leave the same state.
TEST(HostilePayloads, HiddenPrintEndsWhereTheByteInputEndsIt) {
  struct Print {
    int emulation;
    const char *name, *start, *end;
  };
  const Print prints[] = {
      {17, "ADM1 ESC A to DC4", "\x1b" "A", "\x14"},
      {14, "Wyse 50 CAN to DC4", "\x18", "\x14"},
      {13, "TVI950 ESC ` to ESC a", "\x1b`", "\x1b" "a"},
      {33, "WYCOL ESC ` to ESC a", "\x1b`", "\x1b" "a"},
  };
  const std::string inner[] = {"\x1b" "b", "\x1b\x14", "\x07", "\x7f", "\r\n", "\x94", "\x9b", "\xe1", "\x1b\x1b"};
  for (const Print &print : prints) {
    SCOPED_TRACE(print.name);
    std::string bytes;
    int piece = 0;
    for (const std::string &odd : inner)
      for (size_t at : {0, 1, 7, 14, 15, 16, 17, 31, 33}) {
        std::string body;
        for (size_t i = 0; i < 36; ++i) body += static_cast<char>('a' + i % 26);
        body.insert(at, odd);
        bytes += "piece " + std::to_string(piece++) + print.start + body + print.end + "after\r\n";
      }
    TESession *single = answeringSession(print.emulation);
    ASSERT_TRUE(single);
    for (unsigned char b : bytes) TEDisplayChar(single, b);
    for (size_t block = 0; block <= 40; ++block) {
      TESession *blocks = answeringSession(print.emulation);
      ASSERT_TRUE(blocks);
      feedInBlocksOf(blocks, bytes, block);
      EXPECT_EQ(stateDifference(blocks, single), "") << "blocks of " << block;
      deleteAnswering(blocks);
    }
    deleteAnswering(single);
  }
}

}  // namespace

// PCTERM in insert and protect mode with write protect on: a character inserted at the last
// column goes in protected, and the skip after it moves the cursor on to the next unprotected
// cell (the top left here), where the next character goes. In one block, cut anywhere and byte
// by byte the cells and the cursor must be the same.
TEST(HostilePayloads, PctInsertsAtTheLastColumnInProtectModeLeaveWhatTheBytesLeave) {
  // ESC & protect mode, ESC Z insert mode, ESC = row col, ESC ) write protect on.
  const std::string streams[] = {
      std::string("\x1b&\x1bZ\x1b=8oir\x1b)PR"),
      std::string("\x1b&\x1bZ\x1b=8o\x1b)PQRSTU"),
      std::string("\x1b&\x1bZ\x1b=8m\x1b)abcdef\x1b(ghij"),
      std::string("\x1b&\x1bZ\x1b=ccodeCr8r\x1b\x1bG3ir\x1b)PR"),
  };
  for (const std::string &bytes : streams)
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
      SCOPED_TRACE("stream " + std::to_string(&bytes - streams) + ", cut at " + std::to_string(cut));
      TESession *blocks = startSession(12), *single = startSession(12);
      ASSERT_TRUE(blocks && single);
      feedBlocks(blocks, bytes.substr(0, cut));
      feedBlocks(blocks, bytes.substr(cut));
      for (unsigned char c : bytes) TEDisplayChar(single, c);
      expectSameScreen(blocks, single);
      TEDeleteSession(blocks);
      TEDeleteSession(single);
      if (testing::Test::HasFailure()) return;
    }
}
