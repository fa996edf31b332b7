// Byte streams into a session, checked against expected screens: the cases are data in
// data/screen_cases.txt (see the format at its top).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "standin.h"

namespace {

std::string unescape(const std::string &q) {
  std::string out;
  for (size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c != '\\' || i + 1 >= q.size()) {
      out += c;
      continue;
    }
    char e = q[++i];
    switch (e) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'a':
        out += '\a';
        break;
      case 'x': {
        // The two places after x are consumed whatever they hold, so a byte below 0x10 needs its
        // leading zero: \x07A gives byte 7, then 'A'.
        out += static_cast<char>(std::stoi(q.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      }
      default:
        out += e;
        break;
    }
  }
  return out;
}

// The quoted text of a line (between the first and the last double quote).
std::string quoted(const std::string &line) {
  // Taking the outermost quotes lets the text hold quotes of its own. A line with one quote or
  // none reads as empty text, just like "".
  size_t a = line.find('"'), b = line.rfind('"');
  if (a == std::string::npos || b == a) return "";
  return line.substr(a + 1, b - a - 1);
}

// One case as raw lines in file order; lineNo counts from 1 and is that of its "case" line, for
// the failure trace.
struct Case {
  std::string name;
  std::vector<std::string> lines;
  int lineNo = 0;
};

// Lines outside a case are dropped. A file that can't be opened gives no cases, which the test
// refuses before its loop.
std::vector<Case> loadCases() {
  std::ifstream in(std::string(ZEL_TEST_DATA_DIR) + "/screen_cases.txt");
  std::vector<Case> cases;
  std::string line;
  int n = 0;
  Case *cur = nullptr;
  while (std::getline(in, line)) {
    ++n;
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("case ", 0) == 0) {
      cases.push_back(Case{line.substr(5), {}, n});
      // push_back may move the elements, so the pointer is taken afresh after each one.
      cur = &cases.back();
    } else if (line == "end") {
      cur = nullptr;
    } else if (cur) {
      cur->lines.push_back(line);
    }
  }
  return cases;
}

void runCase(const Case &c) {
  SCOPED_TRACE("case \"" + c.name + "\" at line " + std::to_string(c.lineNo));
  int features = 0x412;
  // The features must be known when the session starts, so they are looked up first, wherever the
  // line stands in the case; the last such line wins. Base 0 lets the number be written as 0x412
  // or in decimal.
  for (const auto &l : c.lines)
    if (l.rfind("features ", 0) == 0) features = std::stoi(l.substr(9), nullptr, 0);
  TESession *s = standin::makeSession(features);
  for (const auto &l : c.lines) {
    std::istringstream w(l);
    std::string op;
    w >> op;
    if (op == "features") continue;
    if (op == "feed") {
      standin::feed(s, unescape(quoted(l)));
    } else if (op == "noscroll") {
      w >> s->noScroll;
    } else if (op == "autowrap") {
      w >> s->autoWrap;
    } else if (op == "protect") {
      w >> s->protectMode;
    } else if (op == "sbcap") {
      int n;
      w >> n;
      // makeSession has already set up a history, so it is released before one of n is made.
      sbFree(s);
      sbinit(s, n);
    } else if (op == "resize") {
      int r, col;
      w >> r >> col;
      TESetScreenSize(s, r, col, 0);
    } else if (op == "page") {
      int p;
      w >> p;
      emSelectPage(s, p, 0);
    } else if (op == "nextpage") {
      emNextPage(s);
    } else if (op == "prevpage") {
      emPrevPage(s);
    } else if (op == "sbshow") {
      int n;
      w >> n;
      sbShow(s, n);
    } else if (op == "row") {
      int r;
      w >> r;
      // rowText drops trailing blanks, so the expected text must not end in spaces, and a blank
      // row is written "". A negative row reads from the history.
      EXPECT_EQ(standin::rowText(s, r), unescape(quoted(l))) << "row " << r;
    } else if (op == "cursor") {
      int r, col;
      w >> r >> col;
      EXPECT_EQ(s->curRow, r) << "cursor row";
      EXPECT_EQ(s->curCol, col) << "cursor column";
    } else if (op == "attr") {
      int r, col;
      std::string hex;
      w >> r >> col >> hex;
      uint32_t want = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
      // The bits of TE_CODE_MASK are cleared, so the hex in the case must leave them out too.
      // scrGetCell takes the column before the row.
      EXPECT_EQ(TECellAttr(scrGetCell(s, col, r)) & ~TE_CODE_MASK, want) << "attr at " << r << "," << col;
    } else if (op == "flag") {
      int r;
      std::string hex;
      w >> r >> hex;
      EXPECT_EQ(scrLineFlags(s, r), std::stoi(hex, nullptr, 16)) << "line flag of " << r;
    } else if (op == "sb") {
      int back;
      w >> back;
      EXPECT_EQ(standin::sbText(s, back), unescape(quoted(l))) << "history line " << back;
    } else if (op == "sbcount") {
      int n;
      w >> n;
      EXPECT_EQ(s->sbCount, n);
    } else if (op == "size") {
      int r, col;
      w >> r >> col;
      EXPECT_EQ(s->rows, r);
      EXPECT_EQ(s->cols, col);
    } else if (op == "pending") {
      int p;
      w >> p;
      EXPECT_EQ(s->pendingWrap, p);
    } else if (op == "curpage") {
      int p;
      w >> p;
      EXPECT_EQ(s->curPage, p);
    } else {
      // A mistyped operation fails its case instead of being skipped, and the lines after it still
      // run.
      ADD_FAILURE() << "unknown line: " << l;
    }
  }
  TEDeleteSession(s);
}

TEST(ScreenCases, EveryCaseOfTheTableGivesItsScreen) {
  std::vector<Case> cases = loadCases();
  ASSERT_FALSE(cases.empty());
  for (const Case &c : cases) runCase(c);
}

}  // namespace
