/*
 * Tests key maps, which hold for each key slot the string of key codes sent in its place. One
 * group loads named schemes from keyboard files and checks which slots get filled; the other
 * builds maps in memory and checks result codes, buffer limits, searching and unmapping. Schemes
 * are read through the cached settings files, so the file tests empty that cache before and after.
 * Maps are owned by a smart pointer that releases them with FreeKeyMap.
 */
#include "util/keymap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "data_files.h"
#include "util/inifile.h"

namespace {

struct MapFree {
  void operator()(KeyMap *m) const { FreeKeyMap(m); }
};
using Map = std::unique_ptr<KeyMap, MapFree>;

KeyString codes(std::initializer_list<int> list) {
  KeyString s;
  for (int c : list) s += static_cast<KeyCode>(c);
  return s;
}

// Sums the answers of KeyMapSlotIsSet, so it counts correctly only while that function returns
// exactly 0 or 1.
int setSlots(const KeyMap *m) {
  int n = 0;
  for (int i = 0; i < KEYMAP_SLOTS; ++i) n += KeyMapSlotIsSet(m, i);
  return n;
}

class KeyMaps : public ::testing::Test {
 protected:
  void SetUp() override { datafiles::resetCache(); }
  void TearDown() override { datafiles::resetCache(); }
};

TEST_F(KeyMaps, SchemeReplacesWhatKeysSend) {
  Map m(ReadKeyMapFile(datafiles::fixture("keyboard").c_str(), "VT"));
  ASSERT_TRUE(m);
  int kind = 0;
  // Printable characters are stored as 512 plus their byte, so "h" (104) is 616, while the final
  // 13 is the control code written as <^M>.
  EXPECT_EQ(GetKeyMapString(m.get(), 256, &kind), codes({616, 613, 620, 620, 623, 13}));
  EXPECT_EQ(kind, KEYMAP_STRING);
  GetKeyMapString(m.get(), 257, &kind);
  EXPECT_EQ(kind, KEYMAP_LOCAL);
  EXPECT_EQ(GetKeyMapString(m.get(), 320, &kind), codes({27, 603, 577}));
  // The later <F1> line replaced the first; ab=x (two codes), <bogus>=x (outside the map) and
  // the comment #<F1>=x load nothing.
  EXPECT_EQ(setSlots(m.get()), 3);
  char text[64];
  EXPECT_EQ(GetKeyMapText(m.get(), 256, text, sizeof text), KEYMAP_STRING);
  EXPECT_STREQ(text, "hello<^M>");

  // An unknown scheme in an existing file gives an empty map; only a missing file gives null.
  Map empty(ReadKeyMapFile(datafiles::fixture("keyboard.dat").c_str(), "nosuch"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(setSlots(empty.get()), 0);
  EXPECT_EQ(ReadKeyMapFile(datafiles::fixture("nokeyboard").c_str(), "vt"), nullptr);
}

TEST_F(KeyMaps, SchemeLargerThanTheOldBufferIsReadWhole) {
  datafiles::TempDir dir;
  std::string file = dir.file("big.dat");
  std::string text = "[big]\n";
  // Each line is 47 bytes, about 18800 in all, and the escapes run from <600> to <999>, one slot
  // apiece.
  for (int i = 0; i < 400; ++i) text += "<" + std::to_string(600 + i) + ">=" + std::string(40, 'x') + "\n";
  ASSERT_GT(text.size(), 8192u);
  datafiles::writeFile(file, text);
  Map m(ReadKeyMapFile(file.c_str(), "big"));
  ASSERT_TRUE(m);
  EXPECT_EQ(setSlots(m.get()), 400);
  EXPECT_EQ(GetKeyMapLength(m.get(), 999), 40);
}

TEST_F(KeyMaps, SchemeIsReadFromDiskNotFromAnOlderCachedCopy) {
  datafiles::TempDir dir;
  std::string file = dir.file("k.dat");
  datafiles::writeFile(file, "[s]\n<F1>=a\n");
  Map first(ReadKeyMapFile(file.c_str(), "s"));
  datafiles::writeFile(file, "[s]\n<F1>=b\n");
  // "b" is 98 + 512 = 610; getting 609 here would mean the first load's copy was used again.
  Map second(ReadKeyMapFile(file.c_str(), "s"));
  int kind;
  EXPECT_EQ(GetKeyMapString(second.get(), 256, &kind), codes({610}));
}

TEST(KeyMap, SlotKindsAndBuffers) {
  Map m(NewKeyMap());
  ASSERT_TRUE(m);
  KeyCode buf[400];
  char text[16];
  int kind;
  // Slot 1119 is the last one, so 1120 is reported as outside, which differs from a valid slot
  // that is merely empty.
  EXPECT_EQ(GetKeyMapCodes(m.get(), 1120, buf, 400), KEYMAP_OUTSIDE);
  EXPECT_EQ(GetKeyMapCodes(m.get(), 5, buf, 400), KEYMAP_EMPTY);
  EXPECT_EQ(GetKeyMapText(nullptr, 5, text, sizeof text), KEYMAP_EMPTY);
  EXPECT_EQ(GetKeyMapText(m.get(), 1120, text, sizeof text), KEYMAP_OUTSIDE);

  KeyString longString(300, static_cast<KeyCode>(609));
  EXPECT_EQ(MapKeyCodes(m.get(), 7, longString.c_str()), 1);
  // Preset to a nonzero value to show that a refused copy still leaves an empty string in the
  // buffer. 300 codes need room for 301 with the terminator.
  buf[0] = 99;
  EXPECT_EQ(GetKeyMapCodes(m.get(), 7, buf, 300), KEYMAP_TOO_LONG);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(GetKeyMapCodes(m.get(), 7, buf, 301), KEYMAP_STRING);
  EXPECT_EQ(KeyString(buf), longString);
  EXPECT_EQ(GetKeyMapText(m.get(), 7, text, sizeof text), KEYMAP_TOO_LONG);
  EXPECT_EQ(MapKeyText(m.get(), 8, "abcdefghijklmnopqrstuvwxyz"), 1);
  EXPECT_EQ(GetKeyMapText(m.get(), 8, text, sizeof text), KEYMAP_TOO_LONG) << "text longer than the buffer";

  // An empty string is a mapping to nothing, not an empty slot.
  EXPECT_EQ(MapKeyText(m.get(), 9, ""), 1);
  EXPECT_EQ(GetKeyMapString(m.get(), 9, &kind), KeyString());
  EXPECT_EQ(kind, KEYMAP_STRING);
  EXPECT_TRUE(KeyMapSlotIsSet(9, m.get()));

  EXPECT_EQ(MapKeyText(m.get(), 1120, "x"), -1);
  // This variant reports success as 0, where MapKeyText gives 1.
  EXPECT_EQ(MapKeyTextResult(m.get(), 10, "x"), 0);
  SetKeyMapChar(m.get(), 11, 700);
  // The argument order is reversed in this overload, and slot 1200 does not exist; slot 11 must
  // keep its code.
  SetKeyMapChar(1200, 700, m.get());
  EXPECT_EQ(GetKeyMapString(m.get(), 11, &kind), codes({700}));
}

TEST(KeyMap, SearchReachesTheLastSlotAndUnmapRejectsHostKeys) {
  Map m(NewKeyMap());
  // Both slots start with <menu>, code 456. The search returns the lowest match at or after its
  // start, so 300 comes first and 1119 is found only from 301 on.
  ASSERT_EQ(MapKeyText(m.get(), 1119, "<menu>x"), 1);
  ASSERT_EQ(MapKeyText(m.get(), 300, "<menu>"), 1);
  EXPECT_EQ(FindKeyMapSlot(m.get(), 456, 0), 300);
  EXPECT_EQ(FindKeyMapSlotFrom(456, 301, m.get()), 1119);
  EXPECT_EQ(FindKeyMapSlot(m.get(), 456, 1120), -1);
  EXPECT_EQ(FindKeyMapSlot(nullptr, 456, 0), -1);
  EXPECT_TRUE(KeyMapSlotIsSet(m.get(), 1119));
  EXPECT_TRUE(KeyMapSlotStartsWith(m.get(), 1119, 456));
  EXPECT_FALSE(KeyMapSlotStartsWith(1119, 609, m.get()));

  // 1120 is the code of PF1, one past the last slot. The refusal must leave slot 1119 alone.
  EXPECT_EQ(unmapkey(m.get(), 1120), 1) << "error 1 is reported and returned";
  EXPECT_TRUE(KeyMapSlotIsSet(m.get(), 1119));
  EXPECT_EQ(unmapkey(m.get(), 1119), 0);
  EXPECT_FALSE(KeyMapSlotIsSet(m.get(), 1119));
  EXPECT_EQ(GetKeyMapLength(m.get(), 1119), 0);
}

}  // namespace
