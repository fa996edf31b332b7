// The records of "ZelBrowseControl" as bytes: the layout of a record, a round trip, and the
// blocks that a drop refuses before it inserts anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "browse/dragrecords.h"

namespace {

using browse::ShellBrowseDragRecord;

// Fields stand in the order text, image, up, next, child, itemRef; links are record indexes and -1
// means none. Record 0 names record 1 as its child, and record 1 names record 0 as its parent.
// Nothing links to record 2, so a walk from record 0 does not reach it. Cases below poke at these
// indexes, so a change here shifts their meaning.
std::vector<ShellBrowseDragRecord> sample() {
  std::vector<ShellBrowseDragRecord> r(4);
  r[0] = {u"Home", 4, -1, -1, 1, 7};
  r[1] = {u"n\u00e9e \U0001F600.txt", 0, 0, -1, -1, 8};
  r[2] = {u"Home", 4, -1, -1, -1, 0};
  r[3] = {};  // end
  return r;
}

// Goes through uint32_t so that a negative value splits into its two's complement bytes, low byte
// first: -7 becomes F9 FF FF FF. The caller must leave four bytes after `at`, since the vector's
// index is unchecked.
void put32(std::vector<uint8_t> &b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

TEST(DragRecords, RecordsHaveTheirFixedLayoutAndComeBackWhole) {
  auto r = sample();
  std::vector<uint8_t> b = browse::encodeDragRecords(r);
  // Fatal on a wrong size, because the pointers below read at fixed offsets into this block.
  ASSERT_EQ(b.size(), 4 * browse::kDragRecordSize);
  // Record 1: UTF-16 little-endian text, then image, up, next, child, reference.
  const uint8_t *r1 = b.data() + browse::kDragRecordSize;
  EXPECT_EQ(r1[0], 'n');
  EXPECT_EQ(r1[1], 0);
  EXPECT_EQ(r1[2], 0xE9);
  const uint8_t up[] = {0, 0, 0, 0}, none[] = {0xFF, 0xFF, 0xFF, 0xFF}, ref[] = {8, 0, 0, 0};
  EXPECT_EQ(std::memcmp(r1 + 1540, up, 4), 0);
  EXPECT_EQ(std::memcmp(r1 + 1544, none, 4), 0);
  EXPECT_EQ(std::memcmp(r1 + 1552, ref, 4), 0);
  EXPECT_EQ(std::memcmp(b.data() + 3 * browse::kDragRecordSize + 1536, none, 4), 0);  // the end record

  std::vector<ShellBrowseDragRecord> back;
  std::string why;
  ASSERT_TRUE(browse::decodeDragRecords(b.data(), b.size(), back, &why)) << why;
  ASSERT_EQ(back.size(), 4u);
  // Stops before the end record, which has no text or links to bring back.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].text, r[i].text) << i;
    EXPECT_EQ(back[i].image, r[i].image) << i;
    EXPECT_EQ(back[i].child, r[i].child) << i;
    EXPECT_EQ(back[i].itemRef, r[i].itemRef) << i;
  }
}

TEST(DragRecords, LongTextsAreCutToTheFieldWithoutSplittingACharacter) {
  std::u16string plain(900, u'a');
  EXPECT_EQ(browse::dragRecordText(plain).size(), browse::kDragTextMax);
  // The emoji's high surrogate takes the last unit that fits and its low one falls outside, so the
  // cut must drop both and end one unit short of the limit.
  std::u16string pairAtCut(browse::kDragTextMax - 1, u'a');
  pairAtCut += u"\U0001F600tail";
  std::u16string cut = browse::dragRecordText(pairAtCut);
  EXPECT_EQ(cut.size(), browse::kDragTextMax - 1);
  EXPECT_NE(cut.back(), 0xD83D);
  // A cut text still decodes: its zero fits in the field.
  std::vector<ShellBrowseDragRecord> r{{plain, 0, -1, -1, -1, 0}, {}};
  std::vector<uint8_t> b = browse::encodeDragRecords(r);
  std::vector<ShellBrowseDragRecord> back;
  ASSERT_TRUE(browse::decodeDragRecords(b.data(), b.size(), back));
  EXPECT_EQ(back[0].text.size(), browse::kDragTextMax);
}

TEST(DragRecords, MalformedBlocksAreRefused) {
  struct Case {
    const char *what;
    void (*spoil)(std::vector<uint8_t> &);
  };
  // Within a record the image is at byte 1536, next at 1544 and child at 1548. An offset without
  // kDragRecordSize therefore changes record 0.
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t> &b) { b.clear(); }},
      {"a part of a record", [](std::vector<uint8_t> &b) { b.pop_back(); }},
      {"no end record", [](std::vector<uint8_t> &b) { put32(b, 3 * browse::kDragRecordSize + 1536, 5); }},
      {"text without its zero",
       [](std::vector<uint8_t> &b) {
         for (size_t i = 0; i < browse::kDragTextBytes; ++i) b[browse::kDragRecordSize + i] = 'x';
       }},
      {"a link back", [](std::vector<uint8_t> &b) { put32(b, browse::kDragRecordSize + 1544, 0); }},
      {"a link to itself", [](std::vector<uint8_t> &b) { put32(b, 1548, 0); }},
      {"a link to the end record", [](std::vector<uint8_t> &b) { put32(b, 1548, 3); }},
      {"a link past the end", [](std::vector<uint8_t> &b) { put32(b, browse::kDragRecordSize + 1548, 1000); }},
      {"a negative link", [](std::vector<uint8_t> &b) { put32(b, 1544, -7); }},
      // Record 0 names record 1 as its child and as its next sibling.
      {"a record reached twice", [](std::vector<uint8_t> &b) { put32(b, 1544, 1); }},
      {"more than 100 records",
       [](std::vector<uint8_t> &b) {
         std::vector<ShellBrowseDragRecord> many(101);
         b = browse::encodeDragRecords(many);
       }},
  };
  for (const Case &c : cases) {
    // Each case spoils a fresh valid block, so the one change is what gets it refused.
    std::vector<uint8_t> b = browse::encodeDragRecords(sample());
    c.spoil(b);
    // Starts with one record, so the empty check shows that a refusal clears the output.
    std::vector<ShellBrowseDragRecord> out(1);
    std::string why;
    EXPECT_FALSE(browse::decodeDragRecords(b.data(), b.size(), out, &why)) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  // The links of the trailing records are not walked and not checked.
  std::vector<uint8_t> b = browse::encodeDragRecords(sample());
  // Gives record 2 a next link of 0, the same backward link that is refused in record 1.
  put32(b, 2 * browse::kDragRecordSize + 1544, 0);
  std::vector<ShellBrowseDragRecord> out;
  EXPECT_TRUE(browse::decodeDragRecords(b.data(), b.size(), out));
}

}  // namespace
