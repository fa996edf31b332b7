#include "util/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Utf8Encode, Lengths) {
  struct Case {
    int32_t cp;
    std::string utf8;
  } cases[] = {
      {0x41, "A"},
      {0xE9, bytes({0xC3, 0xA9})},
      {0x20AC, bytes({0xE2, 0x82, 0xAC})},
      {0x1F600, bytes({0xF0, 0x9F, 0x98, 0x80})},
      {0x7FF, bytes({0xDF, 0xBF})},
      {0x800, bytes({0xE0, 0xA0, 0x80})},
  };
  for (const Case &c : cases) {
    char buf[8];
    EXPECT_EQ(CodepointToUtf8(c.cp, buf), static_cast<int>(c.utf8.size())) << c.cp;
    EXPECT_EQ(std::string(buf), c.utf8) << c.cp;
    EXPECT_EQ(CodepointToUtf8String(c.cp), c.utf8);
    EXPECT_EQ(Utf8Length(c.cp), static_cast<int>(c.utf8.size()));
  }
  char buf[8];
  EXPECT_EQ(CodepointToUtf8(-1, buf), 0);
  EXPECT_EQ(CodepointToUtf8(0x41, nullptr), 0);
  EXPECT_EQ(CodepointToUtf8String(-1), "");
}

// Feeds bytes one at a time and records what each returns and the final status.
std::vector<int32_t> feed(const std::string &in, int *status = nullptr) {
  Utf8Decoder d;
  Utf8DecoderReset(&d);
  std::vector<int32_t> out;
  for (unsigned char b : in) out.push_back(Utf8DecodeByte(&d, b));
  if (status) *status = d.status;
  return out;
}

TEST(Utf8Decode, IncrementalBytes) {
  struct Case {
    std::string in;
    std::vector<int32_t> out;
    int status;
  } cases[] = {
      {bytes({0xE2, 0x82, 0xAC}), {0, 0, 0x20AC}, UTF8_STATUS_OK},
      {bytes({0xE2, 0x41}), {0, 0x41}, UTF8_STATUS_CUT},           // cut by a plain byte
      {bytes({0xE2, 0xC3, 0xA9}), {0, 0, 0xE9}, UTF8_STATUS_CUT},  // cut by a lead byte, kept
      {bytes({0xFF}), {0}, UTF8_STATUS_FF},
      {bytes({0xA9, 0x41}), {0xFFFD, 0x41}, UTF8_STATUS_OK},                 // stray continuation
      {bytes({0xC0, 0xAF}), {0, 0xFFFD}, UTF8_STATUS_OK},                    // overlong "/"
      {bytes({0xE0, 0x80, 0xAF}), {0, 0, 0xFFFD}, UTF8_STATUS_OK},           // overlong "/"
      {bytes({0xF0, 0x82, 0x82, 0xAC}), {0, 0, 0, 0xFFFD}, UTF8_STATUS_OK},  // overlong euro
      {bytes({0xED, 0xA0, 0x80}), {0, 0, 0xFFFD}, UTF8_STATUS_OK},           // surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80}), {0, 0, 0, 0xFFFD}, UTF8_STATUS_OK},  // beyond U+10FFFF
  };
  for (const Case &c : cases) {
    int status = 0;
    EXPECT_EQ(feed(c.in, &status), c.out);
    EXPECT_EQ(status, c.status);
  }
}

TEST(Utf8Decode, SequenceSplitAcrossFeedsCompletes) {
  Utf8Decoder d;
  Utf8DecoderReset(&d);
  const std::string s = bytes({0xF0, 0x9F, 0x98, 0x80});
  EXPECT_EQ(Utf8DecodeByte(&d, static_cast<unsigned char>(s[0])), 0);
  EXPECT_EQ(Utf8DecodeByte(&d, static_cast<unsigned char>(s[1])), 0);
  // ... other work happens between network reads ...
  EXPECT_EQ(Utf8DecodeByte(&d, static_cast<unsigned char>(s[2])), 0);
  EXPECT_EQ(Utf8DecodeByte(&d, static_cast<unsigned char>(s[3])), 0x1F600);
  EXPECT_EQ(d.phase, 0);
  Utf8Decoder *fresh = Utf8DecoderReset(nullptr);
  EXPECT_EQ(fresh->status, UTF8_STATUS_OK);
  delete fresh;
}

TEST(Utf8Decode, CharAndWideString) {
  int32_t cp = -1;
  EXPECT_EQ(Utf8DecodeChar("", 0, &cp), 0);
  EXPECT_EQ(cp, 0);
  EXPECT_EQ(Utf8DecodeChar("A", 1, &cp), 1);
  EXPECT_EQ(cp, 'A');
  std::string euro = bytes({0xE2, 0x82, 0xAC, 0x41});
  EXPECT_EQ(Utf8DecodeChar(euro.data(), 4, &cp), 3);
  EXPECT_EQ(cp, 0x20AC);
  EXPECT_EQ(Utf8DecodeChar(euro.data(), 2, &cp), 2);  // ends inside the sequence
  EXPECT_EQ(cp, 0);

  EXPECT_EQ(MultiByteToWString(bytes({0xC3, 0xA9})), std::u16string(1, 0xE9));
  EXPECT_EQ(MultiByteToWString(bytes({0xF0, 0x9F, 0x98, 0x80})), std::u16string(1, 0xF600));
  EXPECT_EQ(MultiByteToWString("a" + bytes({0xE2, 0xC3, 0xA9}) + "b"),
            (std::u16string{u'a', 0xFFFD, 0xE9, u'b'}));
  EXPECT_EQ(MultiByteToWString("x" + bytes({0xE2, 0x82})), (std::u16string{u'x', 0xFFFD}));
}

TEST(Utf8Decode, CountsAndCellWidths) {
  std::string s = "a" + bytes({0xE4, 0xB8, 0x80}) + bytes({0xCC, 0x81}) + "b";  // a, U+4E00, U+0301, b
  EXPECT_EQ(Utf8StrCharCount(s.c_str()), 4);
  EXPECT_EQ(Utf8StdCharCount(s), 4);
  EXPECT_EQ(Utf8StrCellWidth(s.c_str()), 4);
  EXPECT_EQ(Utf8StdCellWidth(s), 4);
  EXPECT_EQ(Utf8CellWidth(s.c_str(), true), 4);
  EXPECT_EQ(Utf8CellWidth(s.c_str(), false), 4);
  EXPECT_EQ(Utf8StrCellWidth("a\tb"), 1);  // the control counts -1
}

TEST(CellWidth, Characters) {
  struct Case {
    int32_t cp;
    int width, cjk;
  } cases[] = {
      {0, 0, 0},      {0x41, 1, 1},   {0x7F, -1, -1},  {0x9F, -1, -1},   {0x07, -1, -1}, {0x0301, 0, 0},
      {0x200B, 0, 0}, {0x1160, 0, 0}, {0xE0100, 0, 0}, {0x4E00, 2, 2},   {0x1100, 2, 2}, {0x303F, 1, 1},
      {0xAC00, 2, 2}, {0xFF01, 2, 2}, {0x20000, 2, 2}, {0x00E9, 1, 2},   {0x00B1, 1, 2}, {0x00A1, 1, 2},
      {0x2500, 1, 2}, {0x0410, 1, 2}, {0x00A0, 1, 1},  {0x10FFFD, 1, 2}, {0x2329, 2, 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(CharCellWidth(c.cp), c.width) << std::hex << c.cp;
    EXPECT_EQ(CharCellWidthCJK(c.cp), c.cjk) << std::hex << c.cp;
  }
}

TEST(CellWidth, TablesAreSortedAndDisjoint) {
  for (auto get : {CombiningRanges, AmbiguousRanges}) {
    int n = 0;
    const CodeRange *t = get(&n);
    for (int i = 0; i < n; ++i) {
      EXPECT_LE(t[i].first, t[i].last);
      if (i) {
        EXPECT_GT(t[i].first, t[i - 1].last);
      }
    }
  }
}

TEST(CellWidth, WideStrings) {
  const WCHAR mixed[] = {u'a', 0x4E00, u'b', 0};
  EXPECT_EQ(WStringCellWidth(mixed, 10), 4);
  EXPECT_EQ(WStringCellWidth(mixed, 2), 3);
  const WCHAR tab[] = {u'a', u'\t', 0};
  EXPECT_EQ(WStringCellWidth(tab, 10), -1);
  const WCHAR amb[] = {0xB1, u'x', 0};
  EXPECT_EQ(WStringCellWidth(amb, 10), 2);
  EXPECT_EQ(WStringCellWidthCJK(amb, 10), 3);
}

}  // namespace
