// 5250 presentation: cell runs with the colours of the attribute bytes, non-display runs,
// double-byte pairs through a loaded table, the colour table and the screen hash text.
#include <fstream>

#include "engine_fixture.h"

namespace e5test {
namespace {

using Present = EngineFixture;

// Columns are 1-based. The result points into the given vector, so it must not be used after the
// runs are cleared.
const CellRun *RunAt(const std::vector<CellRun> &runs, int row, int col) {
  for (auto &r : runs)
    if (r.row == row && col >= r.column && col < r.column + static_cast<int>(r.cells.size())) return &r;
  return nullptr;
}

TEST_F(Present, AttributeSelectsColoursAndItsCellIsGreenBlank) {
  // Row 5 then holds 0x22 at column 10, HELLO at 11 to 15, 0x27 at 16, SECRET at 17 to 22 and 0x20
  // at 23.
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(5, 10), {0x22}, E("HELLO"), {0x27}, E("SECRET"), {0x20}}));
  host.runs.clear();
  session.RepaintRange(session.AddressOf(5, 1), session.AddressOf(5, 30));
  const CellRun *attr = RunAt(host.runs, 5, 10);
  ASSERT_TRUE(attr);
  EXPECT_EQ(attr->cells, (std::vector<uint16_t>{0x20}));
  // 0x22 makes the text after it white, but its own cell stays green.
  EXPECT_EQ(attr->foreground, 0x00FF00u);
  const CellRun *text = RunAt(host.runs, 5, 11);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->foreground, 0xFFFFFFu);
  EXPECT_EQ(std::u16string(text->cells.begin(), text->cells.begin() + 5), u"HELLO");
  const CellRun *hidden = RunAt(host.runs, 5, 17);
  ASSERT_TRUE(hidden);
  // The host receives blanks for a non-display field, not the characters held in the display
  // buffer.
  EXPECT_EQ(std::u16string(hidden->cells.begin(), hidden->cells.begin() + 6), u"      ");
  host.showAttributes = true;
  host.runs.clear();
  session.RepaintRange(session.AddressOf(5, 10), session.AddressOf(5, 10));
  ASSERT_EQ(host.runs.size(), 1u);
  // With attributes shown, the cell carries the attribute byte plus 0x40: 0x22 becomes 0x62.
  EXPECT_EQ(host.runs[0].cells[0], 0x62);
}

TEST_F(Present, RunsStopAtRowEnds) {
  Put(Cat({ClearUnit(), WTD(0, 0)}));
  host.runs.clear();
  session.RepaintAll();
  // The column is 1-based, hence the minus 1: a run of 80 cells from column 1 ends exactly at 80.
  for (auto &r : host.runs) EXPECT_LE(r.column - 1 + static_cast<int>(r.cells.size()), session.Columns());
}

TEST_F(Present, DoubleBytePairThroughALoadedTable) {
  std::vector<uint16_t> table(65536, 0), reverse;
  table[0x4541] = 0x4E2D;
  BuildReverseTable(table, &reverse);
  // The session is given bare pointers, so both vectors must stay in place while it paints and
  // converts.
  session.charTable = table.data();
  session.reverseTable = reverse.data();
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(3, 1), {0x0E, 0x45, 0x41, 0x0F}}));
  host.runs.clear();
  session.RepaintRange(session.AddressOf(3, 1), session.AddressOf(3, 4));
  ASSERT_FALSE(host.runs.empty());
  // A double-byte character fills two cells, the high and then the low byte of its Unicode value,
  // so four buffer positions still give four cells.
  EXPECT_EQ(host.runs[0].cells, (std::vector<uint16_t>{0x000E, 0x4E, 0x2D, 0x000F}));
  EXPECT_EQ(ToEbcdic(session, 0x4E2D), 0x4541);
}

TEST_F(Present, UnicodeTableLoadsFromAFileAndTheLowestCodeWins) {
  const std::string file = ::testing::TempDir() + "/ibmcodepage.dat";
  // The file is decimal: 17729 is 0x4541, 17730 is 0x4542 and 20013 is 0x4E2D. Both codes name the
  // same character, and the reverse table must keep 0x4541. The temporary stream closes at the end
  // of this statement, before the table is loaded.
  std::ofstream(file) << "[Test.unicode]\n17729=20013\n17730=20013\n193=65\n";
  std::vector<uint16_t> table, reverse;
  ASSERT_TRUE(LoadUnicodeTable(file, "Test.unicode", &table, &reverse));
  EXPECT_EQ(table[0x4541], 0x4E2D);
  EXPECT_EQ(reverse[0x4E2D], 0x4541);
  EXPECT_FALSE(LoadUnicodeTable(file, "Missing.unicode", &table, &reverse));
}

TEST_F(Present, ScreenHashTextFollowsFieldsNotText) {
  Put(Cat({ClearUnit(), WTD(0, 0), SBA(5, 10), SF(0x4000, 5), E("AAA")}));
  const std::string a = ScreenHashText(session);
  Put(Cat({WTD(0, 0), SBA(5, 11), E("BBB")}));
  EXPECT_EQ(ScreenHashText(session), a);
  // On 80 columns these addresses are 329, the attribute, and 335, the position after the five
  // data columns. Nothing in the text depends on AAA or BBB.
  EXPECT_EQ(a, "0 01 " + std::to_string(session.AddressOf(5, 10)) + "2 " + std::to_string(session.AddressOf(5, 16)));
}

TEST(Colour, DefaultsAndSetters) {
  CColor c;
  EXPECT_EQ(c.GetFGColor(34), 15);
  EXPECT_EQ(c.GetTextAttribute(31), 0x10);
  EXPECT_EQ(c.GetTextAttribute(43), 0x05);
  EXPECT_EQ(c.GetFGColor(64), -1);
  EXPECT_EQ(c.SetFGColor(32, 19), -1);
  EXPECT_EQ(c.SetBGColor(32, 4, false), 0);
  // The background was set through index 32 and is read at 31, so the two indexes are not
  // independent.
  EXPECT_EQ(c.GetBGColor(31), 4);
  EXPECT_EQ(c.GetRGBEntry(12), 0x0000FFu);
  EXPECT_EQ(c.GetRGBEntry(19), 0u);
  c.SetRGBEntry(12, 0x123456);
  EXPECT_EQ(c.GetRGBEntry(12), 0x123456u);
}

TEST(CharTables, BuiltInMappingEdges) {
  EXPECT_EQ(kEbcdicToDisplay[0xC1], 'A');
  EXPECT_EQ(kEbcdicToDisplay[0x41], ' ');
  EXPECT_EQ(kEbcdicToDisplay[0xCA], '-');
  EXPECT_EQ(kEbcdicToDisplay[0x1C], '*');
  EXPECT_EQ(kEbcdicToDisplay[0x0E], 0x0E);
  EXPECT_EQ(kDisplayToEbcdic[int{'A'}], 0xC1);
  EXPECT_EQ(kDisplayToEbcdic[0xAD], 0x60);
  EXPECT_EQ(kDisplayToEbcdic[0x96], 0xCA);
  EXPECT_EQ(kDisplayToEbcdic[0x85], 0x00);
  CFwsSession s(nullptr);
  // A 0x00 in the table means no EBCDIC equivalent, and ToEbcdic turns it into a blank, 0x40.
  EXPECT_EQ(ToEbcdic(s, 0x85), 0x40);
}

}  // namespace
}  // namespace e5test
