// The on-screen keyboard file: settings, colours, rows and key definitions, the user key table,
// the layout and the text a key sends.
#include <gtest/gtest.h>

#include <string>

#include "osk_layout.h"

namespace {

ZelKeyboardFile parsed(const std::string &text) {
  ZelKeyboardFile f;
  f.parseText(text);
  return f;
}

TEST(OskColours, HashSixDigitsAreOpaqueMoreAreAsWritten) {
  struct Case {
    const char *value;
    bool changes;
    uint32_t want;
  } cases[] = {{"#102030", true, 0x102030FF}, {"#11223344", true, 0x11223344}, {"102030", false, 0xDEADBEEF},
               {"#12345", false, 0xDEADBEEF}, {"#", false, 0xDEADBEEF},          {"#1234567", true, 0x01234567}};
  for (auto &c : cases) {
    uint32_t colour = 0xDEADBEEF;
    EXPECT_EQ(ZelKeyboardColour(c.value, colour), c.changes) << c.value;
    EXPECT_EQ(colour, c.want) << c.value;
  }
  ZelKeyboardFile f = parsed("-bgColor #102030\n+one\n-keyBgColor #abcdef\n-spacing 3\n+two\nab\n");
  ASSERT_EQ(f.keyboards.size(), 2u);
  EXPECT_EQ(f.keyboards[0]->settings.bgColor, 0x102030FFu);  // the file's default
  EXPECT_EQ(f.keyboards[0]->settings.keyBgColor, 0xABCDEFFFu);
  // A colour set inside the first keyboard does not carry into the next; spacing does.
  EXPECT_EQ(f.keyboards[1]->settings.keyBgColor, 0xFFFFFFFFu);
  EXPECT_EQ(f.keyboards[1]->settings.bgColor, 0x102030FFu);
  EXPECT_EQ(f.keyboards[1]->settings.spacing, 3.0f);
  EXPECT_EQ(f.keyboards[1]->rows[0][0]->bgColor, 0xFFFFFFFFu);
}

TEST(OskRows, PlainCharactersAndABracketedShiftKey) {
  ZelKeyboardFile f = parsed("# keys\n+main\nqw[Shift;;shiftTo=caps;;size=2]\n\xEF\xBB\xBF-margin 4\n[x;;labels=no;;labelPosition=3]\n");
  ASSERT_EQ(f.keyboards.size(), 1u);
  ZelKeyboardModel &kb = *f.keyboards[0];
  EXPECT_EQ(kb.name, "main");
  ASSERT_EQ(kb.rows.size(), 2u);
  ASSERT_EQ(kb.rows[0].size(), 3u);
  EXPECT_EQ(kb.rows[0][0]->keyChar, 'q');
  EXPECT_EQ(kb.rows[0][0]->label, "");
  EXPECT_EQ(kb.rows[0][1]->keyChar, 'w');
  const ZelKeyboardKey &shift = *kb.rows[0][2];
  EXPECT_EQ(shift.label, "Shift");
  EXPECT_EQ(shift.keyString, "Shift");
  EXPECT_EQ(shift.shiftKind, 4);
  EXPECT_EQ(shift.shiftTo, "caps");
  EXPECT_EQ(shift.shiftId, "caps");
  EXPECT_EQ(shift.size, 2.0f);
  EXPECT_EQ(shift.margin, 0.0f);
  // The setting after a byte-order mark applies to the keys after it; "labels" matches nothing.
  const ZelKeyboardKey &x = *kb.rows[1][0];
  EXPECT_EQ(x.margin, 4.0f);
  EXPECT_EQ(x.label, "x");
  EXPECT_EQ(x.labelPosition, 3);
  EXPECT_EQ(x.shiftLabelPosition, 9);  // starts where the other label position does
}

TEST(OskRows, KeyCharactersEscapesAndBrokenBrackets) {
  ZelKeyboardFile f = parsed(
      "+k\n[A;;keyChar=65]\n[E;;keyChar=<ESC>]\n[Z;;keyChar=<99999999999>;;size=3]\n[P;;printScreen=1]\n"
      "[a\\]b;;label=c]\n[open;;size=2\n\xC3\xA9[\n[k;;blank=1]\n");
  ZelKeyboardModel &kb = *f.keyboards[0];
  ASSERT_EQ(kb.rows.size(), 8u);
  EXPECT_EQ(kb.rows[0][0]->keyChar, 65);
  EXPECT_EQ(kb.rows[1][0]->keyChar, 27);
  EXPECT_EQ(kb.rows[2][0]->keyChar, 0);  // too large for 32 bits: none, and parsing goes on
  EXPECT_EQ(kb.rows[2][0]->size, 3.0f);
  EXPECT_EQ(kb.rows[3][0]->keyChar, 0xF72E);
  EXPECT_EQ(kb.rows[4][0]->keyString, "a\\]b");  // the escaping backslash stays in the text
  EXPECT_EQ(kb.rows[4][0]->label, "c");
  EXPECT_TRUE(kb.rows[5].empty());  // a bracket never closed: the row stays, empty
  ASSERT_EQ(kb.rows[6].size(), 1u);  // the keys before an unclosed bracket stay
  EXPECT_EQ(kb.rows[6][0]->keyChar, 0xE9);
  EXPECT_TRUE(kb.rows[7][0]->blank);
  EXPECT_EQ(f.find("k"), &kb);
  EXPECT_EQ(f.find("K"), nullptr);  // names match exactly
  EXPECT_EQ(f.find(nullptr), nullptr);
}

TEST(OskLayout, TenKeysOverThreeHundredTwentyPixels) {
  ZelKeyboardFile f = parsed("+ten\n0123456789\n");
  ZelKeyboardModel &kb = *f.keyboards[0];
  ASSERT_TRUE(kb.layout(320, 400));
  const auto &row = kb.rows[0];
  EXPECT_EQ(row[0]->width, 31.0f);  // k = 32, k' = 31
  EXPECT_EQ(row[1]->x - row[0]->x, 31.0f);
  EXPECT_EQ(row[0]->x, (320 - 310) / 2.0f);
  EXPECT_EQ(row[0]->y, 0.0f);  // automatic height: the first row at the margin
  EXPECT_FALSE(kb.layout(320, 400));  // the same size again does nothing
  ASSERT_TRUE(kb.layout(320, 10));   // too low: the key size shrinks, but not below one pixel
  EXPECT_EQ(row[0]->height, 10.0f);
  ASSERT_TRUE(kb.layout(320, 0));
  EXPECT_EQ(row[0]->width, 1.0f);
}

TEST(OskLayout, EmptyRowsAndHeightsAndJustification) {
  ZelKeyboardFile f = parsed("-keyboardHeight 100\n-spacing 2\n-margin 5\n+kb\nab\n[x;;open\nabcd\n-lineJustification 2\n[z;;size=2]\n");
  ZelKeyboardModel &kb = *f.keyboards[0];
  ASSERT_EQ(kb.rows.size(), 4u);
  EXPECT_TRUE(kb.rows[1].empty());
  EXPECT_FALSE(kb.autoHeight);
  ASSERT_TRUE(kb.layout(200, 300));
  // Widest row: four keys; k = (200 - 10 - 6) / 4 = 46, k' = 45; three rows of keys.
  EXPECT_EQ(kb.rows[2][0]->width, 45.0f);
  float top = (300 - (2 * 2 + 3 * 45)) / 2.0f;
  EXPECT_EQ(kb.rows[0][0]->y, top);
  EXPECT_EQ(kb.rows[2][0]->y, top + (45 + 2));  // the empty row takes no room
  const ZelKeyboardKey &z = *kb.rows[3][0];
  EXPECT_EQ(z.x, 200 - (2 * 45 + 2 - 2) - 5);  // right-aligned, less its margin
  ZelKeyboardFile none = parsed("+empty\n[never closed\n");
  EXPECT_FALSE(none.keyboards[0]->layout(100, 100));
}

TEST(OskUserTable, RemappingsShowAndSendTheTableKey) {
  ZelUserKeyTable t;
  EXPECT_FALSE(t.parse("[other]\n97=[A;;keyString=x]\n"));
  ASSERT_TRUE(t.parse("[misc]\n1=[no]\n[user.keyboard]\n\n97=[Alpha;;keyString=\\x00e9]\n98=[B]\n[next]\n99=[C]\n"));
  ZelKeyboardFile f = parsed("+k\nabc[d;;keyString=b]\n");
  f.applyUserTable(&t);
  const auto &row = f.keyboards[0]->rows[0];
  EXPECT_TRUE(row[0]->remapped);
  EXPECT_EQ(row[0]->shown().label, "Alpha");
  EXPECT_EQ(KeyboardUnescape(row[0]->shown().keyString), "\xC3\xA9");
  EXPECT_EQ(row[0]->character(), 'a');  // its own character
  EXPECT_TRUE(row[1]->remapped);
  EXPECT_FALSE(row[2]->remapped);  // past the user section
  EXPECT_TRUE(row[3]->remapped);   // a one-byte keyString counts as the character
  EXPECT_EQ(row[3]->shown().label, "B");
}

TEST(OskUnescape, SequencesAndBrokenOnes) {
  struct Case {
    const char *in;
    std::string want;
  } cases[] = {
      {"\\x00e9", "\xC3\xA9"}, {"\\q", "q"},  {"\\12z", ""},        {"a\\nb", "a\nb"}, {"\\e\\t\\r\\b", "\x1b\t\r\b"},
      {"\\101", "A"},          {"\\x4", ""},  {"\\x00zzq", "zq"},   {"plain", "plain"}, {"end\\", "end"},
      {"\\7", "7"},
  };
  for (auto &c : cases) EXPECT_EQ(KeyboardUnescape(c.in), c.want) << c.in;
}

}  // namespace
