// Copying screen rectangles as text and SYLK, the SYLK reader of a paste, and pasting text and
// spreadsheet cells into the fields of a small field-keeping host control. Every SYLK document
// the copy makes is also read by gnumeric's own SYLK importer (ssconvert) into CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_fixture.h"
#include "ite/control/sylk.h"
#include "platform/ui/sysui.h"

namespace itetest {
namespace {

// A host control whose screen takes typed characters at its cursor: fields start every ten
// columns, and the first column of each field (the attribute) and cells listed as protected
// refuse typing; Tab goes to the next field.
class FieldHost : public RecordingHost {
 public:
  int cursor = 0;
  std::set<int> protectedCells;
  int cols() { return Screen()->screenCols; }
  int size() { return Screen()->screenCols * Screen()->screenRows; }
  int GetCursorOffset() override { return cursor; }
  void SetCursorOffset(int o) override {
    if (o >= 0 && o < size()) cursor = o;
  }
  bool IsProtectedPosition(int o) override { return o % 10 == 0 || protectedCells.count(o) != 0; }
  void SendKeyCode(int k) override {
    RecordingHost::SendKeyCode(k);
    if (k == key::Tab) {
      do cursor = (cursor + 1) % size();
      while (IsProtectedPosition(cursor) || !IsProtectedPosition(cursor - 1));
      return;
    }
    if (k < 0x20 || k > 0xFF) return;
    if (IsProtectedPosition(cursor)) return;
    HostScreen *s = Screen();
    s->chars[s->cellIndex(s->screenRows - 1 - cursor / cols(), cursor % cols())] = static_cast<uint16_t>(k);
    cursor = (cursor + 1) % size();
    if (IsProtectedPosition(cursor)) SendKeyCode(key::Tab);  // auto-skip to the next field
  }
  void TabToNextUnprotected(int fill) override {
    while (!IsProtectedPosition(cursor)) SendKeyCode(fill);
  }
};

struct Clipboard : ::testing::Test {
  FieldHost *c = nullptr;
  void SetUp() override {
    for (int vk : {VK_CONTROL, VK_SHIFT, VK_MENU}) plat::setKeyDown(vk, false);
    c = new FieldHost;
    ASSERT_TRUE(c->createControlWindow(0, 0, 640, 400));
    ASSERT_EQ(TN3270_InitScreenBuffers(c->Screen(), 24, 80, 0), 0);
    for (int r = 1; r <= 24; ++r) put(r, 1, std::string(80, ' '));
  }
  void TearDown() override {
    if (c) c->Release();
  }
  void put(int row, int col, const std::string &text) {
    HostScreen *s = c->Screen();
    for (size_t i = 0; i < text.size(); ++i)
      s->chars[s->cellIndex(s->screenRows - row, col - 1 + static_cast<int>(i))] = static_cast<uint8_t>(text[i]);
  }
  std::string row(int r, int col = 1, int n = 80) {
    std::string out;
    HostScreen *s = c->Screen();
    for (int i = 0; i < n; ++i) out += static_cast<char>(s->chars[s->cellIndex(s->screenRows - r, col - 1 + i)]);
    return out;
  }
  // Display row of a 1-based top-down row.
  int drow(int r) { return 24 - r; }
  void setClipboard(UINT format, const std::string &text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(g), text.c_str(), text.size() + 1);
    GlobalUnlock(g);
    SetClipboardData(format, g);
    CloseClipboard();
  }
  std::string clipboard(UINT format) {
    std::string out;
    if (!OpenClipboard(nullptr)) return out;
    if (HANDLE h = GetClipboardData(format)) out = static_cast<const char *>(GlobalLock(h)), GlobalUnlock(h);
    CloseClipboard();
    return out;
  }
};

const char kHead[] = "ID;PWXL;N;E\r\nP;PGeneral\r\nP;P0\r\nP;P0.00\r\n";

TEST(SylkCells, WrittenRecords) {
  struct Case {
    const char *text;
    const char *records;
  } cases[] = {
      {"Total", "C;Y1;X1;K\"Total\"\r\n"},
      {"123.45", "F;P2;FF2G;Y1;X1\r\nC;K123.45\r\n"},
      {"42-", "F;P2;FF2G;Y1;X1\r\nC;K42\r\n"},
      {"+42", "F;P2;FF2G;Y1;X1\r\nC;K42\r\n"},
      {"  7 \t", "F;P2;FF2G;Y1;X1\r\nC;K7\r\n"},
      {"1.2.3", "C;Y1;X1;K\"1.2.3\"\r\n"},
      {"--5", "C;Y1;X1;K\"--5\"\r\n"},
      // A ";" inside a text would end the field: it is doubled.
      {"A;B", "C;Y1;X1;K\"A;;B\"\r\n"},
      {"", ""},
  };
  for (const Case &k : cases) EXPECT_EQ(SylkCell(k.text, 1, 1).Write(), k.records) << k.text;
  EXPECT_EQ(SylkTrim(" \t\r\n"), " \t\r\n");  // only blanks: unchanged
  EXPECT_EQ(SylkDocument({}), std::string(kHead) + "E");
}

TEST(SylkPaste, TableIndexesAndEscapes) {
  SylkPasteTable t;
  ASSERT_TRUE(t.Parse("ID;P\r\nC;Y5;X3;K\"A\"\r\nC;X4;K\"B;;C\"\r\nC;Y6;X3;K12\r\nC;Y6;X3;K\" 13 \"\r\nE"));
  EXPECT_EQ(t.Rows(), 2);
  EXPECT_EQ(t.Columns(), 2);
  auto r0 = t.NextRow();
  ASSERT_EQ(r0.size(), 2u);
  EXPECT_EQ(r0[0].value_or("-"), "A");
  EXPECT_EQ(r0[1].value_or("-"), "B;C");
  auto r1 = t.NextRow();
  EXPECT_EQ(r1[0].value_or("-"), "13");  // the later cell replaces the earlier one
  EXPECT_FALSE(r1[1].has_value());
  EXPECT_TRUE(t.NextRow().empty());
  // A single ";" ends the field: the text stops there.
  ASSERT_TRUE(t.Parse("C;Y1;X1;K\"A;B\"\r\n"));
  EXPECT_EQ(t.NextRow()[0].value_or("-"), "A");
}

TEST(SylkPaste, TablesPastTheLimitsAreRefusedBeforeAnyTable) {
  SylkPasteTable t;
  const char *refused[] = {
      "C;Y1;X1;K1\r\nC;Y1;X2147483647;K2\r\n",
      "C;Y-2147483648;X1;K1\r\nC;Y2147483647;X1;K2\r\n",
      "C;Y1;X1;K1\r\nC;Y200;X200;K2\r\n",  // each span fits, their product does not
      "no cells\r\n",
      "C;Y1;X1;K\"after the last CR is no line\"",
  };
  for (const char *text : refused) EXPECT_FALSE(t.Parse(text)) << text;
  EXPECT_FALSE(t.HasRows());
}

TEST_F(Clipboard, TextCopyGoldens) {
  put(1, 1, "AB_CD");
  put(2, 1, "EF GH");
  EXPECT_EQ(c->RegionText(0, 4, drow(1), drow(1), 0), "ABCD");  // one row: no line end
  EXPECT_EQ(c->RegionText(0, 4, drow(1), drow(1), 8), "AB_CD");
  EXPECT_EQ(c->RegionText(0, 4, drow(1), drow(2), 0), "ABCD\r\nEF GH\r\n");
  // Edges past the screen are clamped, and reversed edges put in order.
  EXPECT_EQ(c->RegionText(-7, 1, drow(1), drow(1), 0), "AB");
  EXPECT_EQ(c->RegionText(4, 0, drow(2), drow(1), 0), "ABCD\r\nEF GH\r\n");
  EXPECT_EQ(c->RegionText(78, 5000, 900, drow(1), 0), "  ");
  // A bottom row past 60 counts as the bottom line.
  EXPECT_EQ(c->RegionText(0, 1, drow(23), 61, 0), "  \r\n  \r\n");
  EXPECT_EQ(c->RegionText(0, 1, drow(24), -50, 0), "  ");
}

// The CSV that gnumeric's SYLK importer makes of a document; empty when ssconvert is missing.
std::string ssconvertCsv(const std::string &sylk, std::string *why) {
  if (system("command -v ssconvert >/dev/null 2>&1") != 0) return {};
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("sylk-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "in.slk").string(), out = (dir / "out.csv").string();
  std::ofstream(in, std::ios::binary) << sylk;
  const std::string cmd = "ssconvert --import-type=Gnumeric_sylk:sylk '" + in + "' '" + out + "' >'" +
                          (dir / "log").string() + "' 2>&1";
  const int rc = system(cmd.c_str());
  std::ifstream log((dir / "log").string());
  std::stringstream l;
  l << log.rdbuf();
  *why = "rc " + std::to_string(rc) + ": " + l.str();
  std::ifstream csv(out);
  std::stringstream s;
  s << csv.rdbuf();
  std::filesystem::remove_all(dir);
  return s.str();
}

TEST_F(Clipboard, SylkCopiesOfWordsAndFieldsReadBackBySsconvert) {
  if (system("command -v ssconvert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ssconvert (gnumeric) is not installed";
  put(1, 1, "Total   123.45  ABC");
  put(2, 1, "42-  +42 A;B  x_y");
  put(3, 1, "|ABC      |12");
  struct Case {
    int flags;
    int firstCol, lastCol, top, bottom;
    const char *records;
    const char *csv;
  } cases[] = {
      {4, 0, 79, drow(1), drow(1),
       "C;Y1;X1;K\"Total\"\r\nF;P2;FF2G;Y1;X2\r\nC;K123.45\r\nC;Y1;X3;K\"ABC\"\r\n", "Total,123.45,ABC\n"},
      {4, 0, 20, drow(2), drow(2),
       "F;P2;FF2G;Y1;X1\r\nC;K42\r\nF;P2;FF2G;Y1;X2\r\nC;K42\r\nC;Y1;X3;K\"A;;B\"\r\nC;Y1;X4;K\"x\"\r\nC;Y1;X5;K\"y\"\r\n",
       "42,42,A;B,x,y\n"},
      {4 | 8, 0, 20, drow(1), drow(2),
       "C;Y1;X1;K\"Total\"\r\nF;P2;FF2G;Y1;X2\r\nC;K123.45\r\nC;Y1;X3;K\"ABC\"\r\n"
       "F;P2;FF2G;Y2;X1\r\nC;K42\r\nF;P2;FF2G;Y2;X2\r\nC;K42\r\nC;Y2;X3;K\"A;;B\"\r\nC;Y2;X4;K\"x_y\"\r\n",
       "Total,123.45,ABC,\n42,42,A;B,x_y\n"},
      // Unprotected cells: the field host protects every tenth column, which ends a word.
      {2, 0, 19, drow(3), drow(3), "C;Y1;X1;K\"ABC\"\r\nF;P2;FF2G;Y1;X2\r\nC;K12\r\n", "ABC,12\n"},
  };
  for (const Case &k : cases) {
    const std::string doc = c->RegionSylk(k.firstCol, k.lastCol, k.top, k.bottom, k.flags);
    EXPECT_EQ(doc, std::string(kHead) + k.records + "E") << k.flags;
    std::string why;
    EXPECT_EQ(ssconvertCsv(doc, &why), k.csv) << k.flags << " " << why;
  }
}

TEST_F(Clipboard, CopyPutsTextAndSylkOnTheClipboard) {
  put(1, 1, "Total 123.45 ABC");
  ASSERT_EQ(c->CopyScreenRegion(0, 15, drow(1), drow(1), 4), 0);
  EXPECT_EQ(clipboard(CF_TEXT), "Total 123.45 ABC");
  EXPECT_EQ(clipboard(CF_SYLK), c->RegionSylk(0, 15, drow(1), drow(1), 4));
  ASSERT_TRUE(OpenClipboard(nullptr));
  std::vector<UINT> formats;
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) formats.push_back(f);
  char name[16];
  EXPECT_EQ(GetClipboardFormatName(CF_SYLK, name, sizeof name), 7);
  EXPECT_STREQ(name, "CF_SYLK");
  EXPECT_EQ(GetClipboardFormatName(CF_SYLK, name, 4), 3);
  EXPECT_STREQ(name, "CF_");
  CloseClipboard();
  EXPECT_EQ(formats, (std::vector<UINT>{CF_TEXT, CF_SYLK}));
  // Without a SYLK flag only the text goes on the clipboard.
  ASSERT_EQ(c->CopyScreenRegion(0, 4, drow(1), drow(1), 0), 0);
  EXPECT_EQ(clipboard(CF_SYLK), "");
}

TEST_F(Clipboard, TextPasteAcrossRowsAndOnTheNextScreen) {
  setClipboard(CF_TEXT, "AB\r\nCD");
  c->cursor = 4 * 80 + 11;  // row 5, column 12
  c->PasteByType(0);
  EXPECT_EQ(row(5, 12, 2), "AB");
  EXPECT_EQ(row(6, 12, 2), "CD");
  EXPECT_FALSE(c->PasteInProgress());
  // From row 23 the third line wraps past the screen's end: the paste stops and waits.
  setClipboard(CF_TEXT, "11\r\n22\r\n33\r\n");
  c->cursor = 22 * 80 + 1;
  c->PasteByType(0);
  EXPECT_EQ(row(23, 2, 2), "11");
  EXPECT_EQ(row(24, 2, 2), "22");
  EXPECT_EQ(row(1, 2, 2), "  ");
  EXPECT_TRUE(c->PasteInProgress());
  // The next screen: the rest is typed where the cursor now stands.
  c->cursor = 2 * 80 + 1;
  c->PasteByType(1);
  EXPECT_EQ(row(3, 2, 2), "33");
  EXPECT_FALSE(c->PasteInProgress());
}

TEST_F(Clipboard, TextPasteFieldRules) {
  // Bit 0x02: a character that jumps out of its field ends the line there.
  setClipboard(CF_TEXT, "ABCDEFGHIJKL\r\nMN");
  c->cursor = 1;
  c->PasteByType(0x02);
  EXPECT_EQ(row(1, 1, 12), " ABCDEFGHI  ");
  EXPECT_EQ(row(2, 2, 2), "MN");
  // Tabs: four blanks, or with bit 0x40 the Tab key.
  setClipboard(CF_TEXT, "A\tB");
  c->cursor = 5 * 80 + 1;
  c->PasteByType(0x40);
  EXPECT_EQ(row(6, 2, 1), "A");
  EXPECT_EQ(row(6, 12, 1), "B");
}

TEST_F(Clipboard, SylkPasteFromItsSmallestCell) {
  setClipboard(CF_SYLK, std::string(kHead) + "C;Y5;X3;K\"A\"\r\nC;X4;K\"B\"\r\nC;Y6;X3;K\"C\"\r\nE");
  c->cursor = 80 + 1;  // row 2, column 2
  c->PasteByType(0x10);
  EXPECT_EQ(row(2, 2, 1), "A");
  EXPECT_EQ(row(2, 12, 1), "B");
  EXPECT_EQ(row(3, 2, 1), "C");
  // A table whose bounds are past the limits types nothing.
  put(4, 1, std::string(80, ' '));
  setClipboard(CF_SYLK, "C;Y1;X1;K\"Z\"\r\nC;Y1;X99999;K\"Z\"\r\nE");
  c->cursor = 3 * 80 + 1;
  c->PasteByType(0x10);
  EXPECT_EQ(row(4), std::string(80, ' '));
  EXPECT_FALSE(c->PasteInProgress());
}

}  // namespace
}  // namespace itetest
