#pragma once
// A headless terminal for the character-terminal family tests: a session started for one
// emulation number, a byte feed, the screen read back as text and the bytes the engine sent.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/hostio.h"

namespace famtest {

struct Term {
  TESession *s = nullptr;
  std::string sent;
  std::vector<std::pair<int, int>> captures;  // (type, on) of every capture event

  explicit Term(int emulation, int rows = 25, int cols = 80) {
    s = TECreateSession(nullptr, "", nullptr);
    s->owner = this;
    s->hooks.sendChar = [](TESession *t, int b) {
      static_cast<Term *>(t->owner)->sent += static_cast<char>(b);
      return 1;
    };
    s->hooks.sendData = [](TESession *t, const char *b, int n) {
      static_cast<Term *>(t->owner)->sent.append(b, static_cast<size_t>(n));
      return n;
    };
    s->hooks.fireCapture = [](TESession *t, int type, int on) {
      static_cast<Term *>(t->owner)->captures.emplace_back(type, on);
      return 1;
    };
    s->vid.winRows = rows;
    s->vid.winCols = cols;
    s->emulationWanted = emulation;
    EXPECT_EQ(TEStartEmulation(s), 1) << "emulation " << emulation;
    emGotoRC(s, 0, 0);  // a start keeps the cursor where the screen build left it
  }
  ~Term() { TEDeleteSession(s); }
  Term(const Term &) = delete;
  Term &operator=(const Term &) = delete;

  Term &feed(const std::string &bytes) {
    for (unsigned char b : bytes) emInput(s, b);
    return *this;
  }
  std::string take() {
    std::string r;
    r.swap(sent);
    return r;
  }
  uint32_t attr(int row, int col) const { return TECellAttr(scrGetCell(s, col, row)); }
  int ch(int row, int col) const { return static_cast<int>(attr(row, col) & 0xFF); }
  // A row's characters (low bytes; controls and NUL shown as '.'), trailing blanks dropped.
  std::string row(int r) const {
    std::string t;
    for (int c = 0; c < s->cols; ++c) {
      int b = ch(r, c);
      t += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
  std::string cursor() const { return std::to_string(s->curRow) + "," + std::to_string(s->curCol); }
};

// One row of a family's screen table: the bytes fed to a fresh terminal of the emulation, the
// rows expected afterwards, the cursor ("row,col"; null: not checked) and the bytes sent back.
struct ScreenCase {
  const char *name;
  int emulation;
  std::string input;
  std::vector<std::pair<int, std::string>> rows;
  const char *cursor;
  std::string sent;
};
inline void PrintTo(const ScreenCase &c, std::ostream *os) { *os << c.name; }

inline void expectScreen(const ScreenCase &c) {
  Term t(c.emulation);
  t.feed(c.input);
  for (const auto &[r, text] : c.rows) EXPECT_EQ(t.row(r), text) << "row " << r;
  if (c.cursor) {
    EXPECT_EQ(t.cursor(), c.cursor);
  }
  EXPECT_EQ(t.take(), c.sent);
}

// Printer slot 0 of a session writing to a file in a fresh temporary folder; the folder goes
// with the object.
struct PrintCapture {
  std::string dir;
  explicit PrintCapture(Term &t) {
    char templ[] = "/tmp/famprintXXXXXX";
    const char *d = mkdtemp(templ);
    EXPECT_NE(d, nullptr);
    dir = d ? d : "/tmp";
    t.s->printers[0].type = 1;
    t.s->printers[0].fileName = dir + "/pr#.fil";
  }
  ~PrintCapture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Everything printed so far (the slot flushes its file when printing stops).
  std::string printed() const {
    std::string all;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }
};

// What a stream leaves behind: every cell, the cursor, the replies and (with a printer) the
// printed bytes. `setup` prepares each terminal first; `print` gives it a printer.
struct StreamOutcome {
  int cols = 0;
  std::vector<TECell> cells;
  std::string cursor, sent, printed;
};

// Feeds the stream to a fresh terminal through the control's receive path: in blocks
// (TEDisplayBlock, cut into pieces of the lengths in `cuts` in turn; none: one block), or
// byte-wise, one TEDisplayChar call per byte, which takes no run at once.
inline StreamOutcome runStream(int emulation, const std::string &bytes, const std::vector<size_t> &cuts,
                               bool byteWise, void (*setup)(TESession *), bool print) {
  Term t(emulation);
  std::unique_ptr<PrintCapture> printer;
  if (print) printer = std::make_unique<PrintCapture>(t);
  if (setup) setup(t.s);
  const auto *data = reinterpret_cast<const uint8_t *>(bytes.data());
  if (byteWise) {
    for (unsigned char b : bytes) TEDisplayChar(t.s, b);
  } else {
    size_t at = 0, k = 0;
    while (at < bytes.size()) {
      const size_t piece =
          cuts.empty() ? bytes.size() - at : std::min(cuts[k++ % cuts.size()], bytes.size() - at);
      const size_t end = at + piece;
      while (at < end) at += TEDisplayBlock(t.s, data + at, end - at);
    }
  }
  StreamOutcome out;
  out.cols = t.s->cols;
  for (int r = 0; r < t.s->rows + t.s->statusRows; ++r)
    for (int c = 0; c < t.s->cols; ++c) out.cells.push_back(scrGetCell(t.s, c, r));
  out.cursor = t.cursor();
  out.sent = t.take();
  if (t.s->printFile) fflush(t.s->printFile);
  if (printer) out.printed = printer->printed();
  return out;
}

// The block path stores runs at once and steps over data it drops; the same bytes one by one
// never do: the stream in blocks (whole, and cut at many places) must leave what it leaves
// byte by byte, cell for cell.
inline void expectBlocksMatchBytes(int emulation, const std::string &name, const std::string &bytes,
                                   void (*setup)(TESession *) = nullptr, bool print = false) {
  SCOPED_TRACE(name);
  const StreamOutcome one = runStream(emulation, bytes, {}, true, setup, print);
  const std::vector<size_t> cutsList[] = {{}, {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144}};
  for (const auto &cuts : cutsList) {
    const StreamOutcome block = runStream(emulation, bytes, cuts, false, setup, print);
    EXPECT_EQ(block.cursor, one.cursor);
    EXPECT_EQ(block.sent, one.sent);
    EXPECT_EQ(block.printed, one.printed);
    ASSERT_EQ(block.cells.size(), one.cells.size());
    int differing = 0;
    for (size_t i = 0; i < one.cells.size(); ++i)
      if (block.cells[i] != one.cells[i] && differing++ < 3)
        ADD_FAILURE() << "cell " << i / one.cols << "," << i % one.cols << ": " << std::hex << block.cells[i]
                      << " vs " << one.cells[i] << (cuts.empty() ? " (one block)" : " (cut blocks)");
    EXPECT_EQ(differing, 0);
  }
}

// A hex text of bytes ("1b3d2020"), for messages.
inline std::string hexOf(const std::string &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {kDigits[b >> 4], kDigits[b & 0xF]};
  return out;
}

// Bytes from a hex text ("1b3d2020").
inline std::string unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// One recorded terminfo sequence (data/fam/terminfo.txt, written by make_terminfo.sh).
struct TermInfoCap {
  std::string term, cap;
  std::vector<int> params;
  std::string bytes;
};

inline std::vector<TermInfoCap> loadTermInfo() {
  std::vector<TermInfoCap> caps;
  std::ifstream in(std::string(ZEL_TEST_DATA_DIR) + "/fam/terminfo.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    TermInfoCap c;
    std::string params, hex;
    ls >> c.term >> c.cap >> params >> hex;
    if (params != "-") {
      std::istringstream ps(params);
      std::string p;
      while (std::getline(ps, p, ',')) c.params.push_back(std::stoi(p));
    }
    c.bytes = unhex(hex);
    caps.push_back(c);
  }
  return caps;
}

inline const TermInfoCap *findCap(const std::vector<TermInfoCap> &caps, const std::string &term,
                                  const std::string &cap, const std::vector<int> &params = {}) {
  for (const auto &c : caps)
    if (c.term == term && c.cap == cap && (params.empty() || c.params == params)) return &c;
  return nullptr;
}

// Feeds every recorded sequence of a terminal (except the capabilities named in skip) and checks
// that it moves the cursor and changes the screen as terminfo describes the capability.
inline void checkTermInfo(const std::string &term, int emulation, const std::vector<std::string> &skip = {}) {
  SCOPED_TRACE(term);
  static const std::vector<TermInfoCap> caps = loadTermInfo();
  ASSERT_FALSE(caps.empty());
  auto has = [&](const char *name) {
    for (const auto &k : skip)
      if (k == name) return false;
    return findCap(caps, term, name) != nullptr;
  };
  auto cap = [&](const char *name, std::vector<int> params = {}) {
    const TermInfoCap *c = findCap(caps, term, name, params);
    return c ? c->bytes : std::string();
  };
  Term t(emulation);
  ASSERT_TRUE(has("cup"));
  t.feed(cap("cup", {5, 10}));
  EXPECT_EQ(t.cursor(), "5,10");
  t.feed(cap("cup", {23, 79}));
  EXPECT_EQ(t.cursor(), "23,79");
  t.feed(cap("cup", {0, 0}));
  EXPECT_EQ(t.cursor(), "0,0");
  if (has("home")) {
    t.feed(cap("cup", {5, 10}) + cap("home"));
    EXPECT_EQ(t.cursor(), "0,0") << "home";
  }
  if (has("cuf1") && has("cud1") && has("cuu1") && has("cub1")) {
    t.feed(cap("cup", {0, 0}) + cap("cud1") + cap("cuf1") + cap("cuf1") + cap("cuu1") + cap("cub1"));
    EXPECT_EQ(t.cursor(), "0,1") << "cursor moves";
  }
  if (has("el") && has("cub1")) {
    t.feed(cap("cup", {0, 0}) + "abcdef" + cap("cub1") + cap("cub1") + cap("el"));
    EXPECT_EQ(t.row(0), "abcd") << "el";
  }
  if (has("dch1")) {
    t.feed(cap("cup", {0, 0}) + "XYZd" + cap("cup", {0, 0}) + cap("dch1"));
    EXPECT_EQ(t.row(0).substr(0, 3), "YZd") << "dch1";
  }
  if (has("ich1")) {
    t.feed(cap("cup", {0, 0}) + "YZd" + cap("cup", {0, 0}) + cap("ich1"));
    EXPECT_EQ(t.row(0).substr(0, 4), " YZd") << "ich1";
    EXPECT_EQ(t.cursor(), "0,0") << "ich1";
  }
  if (has("smir") && has("rmir")) {
    t.feed(cap("cup", {0, 0}) + "cd" + cap("cup", {0, 0}) + cap("smir") + "ab" + cap("rmir") + "X");
    EXPECT_EQ(t.row(0).substr(0, 4), "abXd") << "smir";
  }
  t.feed(cap("cup", {0, 0}) + "first" + cap("cup", {5, 10}));
  if (has("il1")) {
    t.feed(cap("cup", {0, 0}) + cap("il1"));
    EXPECT_EQ(t.row(0), "") << "il1";
    EXPECT_EQ(t.row(1).substr(0, 5), "first") << "il1";
    if (has("dl1")) {
      t.feed(cap("cup", {0, 0}) + cap("dl1"));
      EXPECT_EQ(t.row(0).substr(0, 5), "first") << "dl1";
    }
  }
  if (has("ri")) {
    t.feed(cap("cup", {0, 0}) + cap("ri"));
    EXPECT_EQ(t.row(1).substr(0, 5), "first") << "ri";
    EXPECT_EQ(t.cursor(), "0,0") << "ri";
  }
  if (has("ed")) {
    t.feed(cap("cup", {5, 10}) + "klmn" + cap("cup", {5, 10}));
    t.feed(std::string(10, '\b') + "abcdefghij" + cap("cup", {5, 10}) + cap("ed"));
    EXPECT_EQ(t.row(5), "abcdefghij") << "ed";
  }
  if (has("smso") && has("rmso")) {
    t.feed(cap("cup", {7, 0}) + cap("smso") + "S" + cap("rmso") + "n");
    const std::string r = t.row(7);
    const size_t sPos = r.find('S'), nPos = r.find('n');
    ASSERT_NE(sPos, std::string::npos);
    ASSERT_NE(nPos, std::string::npos);
    EXPECT_TRUE(t.attr(7, static_cast<int>(sPos)) & TE_REVERSE) << "smso";
    EXPECT_FALSE(t.attr(7, static_cast<int>(nPos)) & TE_REVERSE) << "rmso";
  }
  if (has("clear")) {
    t.feed(cap("cup", {5, 10}) + "x" + cap("clear"));
    EXPECT_EQ(t.row(5), "") << "clear";
    EXPECT_EQ(t.cursor(), "0,0") << "clear";
  }
}

}  // namespace famtest
