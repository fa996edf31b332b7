// The 3278 keyboard against the engine's presentation space, and the key-map language.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ite/emu3270/keyboard.h"

namespace emu3270::test {
namespace {

class Keyboard : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartSession(*h);
  }
  // Erase/Write with fields: pairs of (address, attribute byte as sent), then the cursor.
  void Fields(std::initializer_list<std::pair<int, int>> fields, int cursor) {
    std::vector<uint8_t> r = {0xF5, 0xC3};
    for (auto [a, fa] : fields) {
      r.insert(r.end(), {0x11, uint8_t(0x40 | ((a >> 6) & 0x3F)), uint8_t(0x40 | (a & 0x3F))});
      // The six-bit code of 12-bit addresses: 0x40 stands for 0 in both bytes.
      static const uint8_t code[64] = {
          0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
          0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
          0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
          0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
      r[r.size() - 2] = code[(a >> 6) & 0x3F];
      r[r.size() - 1] = code[a & 0x3F];
      r.insert(r.end(), {0x1D, uint8_t(fa)});
    }
    Feed(r);
    h->cursorAddress = cursor;
    hooks.records.clear();
    hooks.beeps = 0;
  }
  void Keys(std::initializer_list<int> codes) {
    for (int k : codes) QueueOrProcessKey(*h, k);
  }
  void Text(const std::string &t) {
    for (char c : t) QueueOrProcessKey(*h, static_cast<unsigned char>(c));
  }
  char At(int a) const { return char(CodeToDisplay(h->ps[a])); }
};

// Field layout of the attention cases: protected label at 0, input field at 12 (first
// position 13), protected field at 20.
TEST_F(Keyboard, AttentionKeysSendTheirRecords) {
  struct Case {
    const char *what;
    std::vector<int> keys;
    std::vector<uint8_t> record;
  } cases[] = {
      {"ABC then Enter", {'A', 'B', 'C', 13}, Bytes({0x7D, 0x40, 0x50, 0x11, 0x40, 0x4D, 0xC1, 0xC2, 0xC3})},
      {"PF3 through ESC '3'", {'x', 1122}, Bytes({0xF3, 0x40, 0x4E, 0x11, 0x40, 0x4D, 0xA7})},
      {"PF12", {1131}, Bytes({0x7C, 0x40, 0x4D})},
      {"PF24", {1143}, Bytes({0x4C, 0x40, 0x4D})},
      {"PA2 is short", {'A', 1145}, Bytes({0x6E})},
      {"Clear is short", {'A', 1148}, Bytes({0x6D})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Fields({{0, 0x60}, {12, 0x40}, {20, 0x60}}, 13);
    for (int k : c.keys) QueueOrProcessKey(*h, k);
    ASSERT_EQ(hooks.records.size(), 1u);
    EXPECT_EQ(hooks.records[0], c.record);
    EXPECT_TRUE(h->keyboardLocked);
    Feed({0xF1, 0xC2});  // the host restores the keyboard
    EXPECT_FALSE(h->keyboardLocked);
  }
}

TEST_F(Keyboard, KeysTypedWhileLockedWaitAndRunInOrder) {
  Fields({{0, 0x60}, {12, 0x40}, {40, 0x60}}, 13);
  Keys({'A', 13});
  ASSERT_TRUE(h->keyboardLocked);
  Keys({'B', 'C', 1174});
  EXPECT_EQ(TypeAheadCount(*h), 3);
  EXPECT_EQ(At(14), ' ');
  Feed({0xF1, 0xC2});
  Keys({'D'});
  // The waiting keys ran before the new one, in their order, after A.
  EXPECT_EQ(std::string({At(13), At(14), At(15), At(16)}), "ABCD");
  EXPECT_EQ(TypeAheadCount(*h), 0);
}

TEST_F(Keyboard, TypeAheadHoldsTwoHundredCodesInOrder) {
  Fields({{0, 0x40}}, 1);
  Keys({13});
  ASSERT_TRUE(h->keyboardLocked);
  for (int i = 0; i < 205; ++i) QueueOrProcessKey(*h, 'A' + i % 26);
  EXPECT_EQ(TypeAheadCount(*h), 200);
  Feed({0xF1, 0xC2});
  QueueOrProcessKey(*h, 1174);  // reset: drains the ring first
  for (int i = 0; i < 200; ++i) ASSERT_EQ(At(1 + i), char('A' + i % 26)) << i;
}

TEST_F(Keyboard, FieldRules) {
  // Numeric field at 100 (first position 101), ends at the protected field at 110.
  Fields({{0, 0x60}, {100, 0x50}, {110, 0x60}}, 101);
  Text("A");
  EXPECT_EQ(hooks.beeps, 1);
  EXPECT_EQ(At(101), ' ');
  Text("$1-");
  EXPECT_EQ(std::string({At(101), At(102), At(103)}), "$1-");

  // Insert into a field whose last position holds a character beeps and changes nothing.
  Fields({{0, 0x60}, {10, 0x40}, {15, 0x60}}, 11);
  Text("ABCD");
  h->cursorAddress = 11;
  Keys({300});  // insert
  ASSERT_TRUE(h->insertMode);
  hooks.beeps = 0;
  Text("X");
  EXPECT_EQ(hooks.beeps, 1);
  EXPECT_EQ(std::string({At(11), At(12), At(13), At(14)}), "ABCD");
  // With room at the end the text moves right.
  h->ps[14] = 0;
  Text("X");
  EXPECT_EQ(std::string({At(11), At(12), At(13), At(14)}), "XABC");

  // Typing into the last position before an auto-skip (protected numeric) field goes on to the
  // next unprotected field.
  Fields({{0, 0x60}, {10, 0x40}, {13, 0xF0}, {20, 0x40}}, 12);
  Text("Z");
  EXPECT_EQ(h->cursorAddress, 21);
}

TEST_F(Keyboard, EditingAndCursorKeys) {
  // Erase EOF on an unformatted screen nulls to the end of the buffer only.
  Feed({0xF5, 0xC3});
  for (int a = 1890; a < 1920; ++a) h->ps[a] = 0xA0;
  h->cursorAddress = 1900;
  Keys({1150});
  EXPECT_EQ(h->ps[1899], 0xA0);
  for (int a = 1900; a < 1920; ++a) EXPECT_EQ(h->ps[a], 0) << a;

  // Backspace erase at the first position of a field beeps.
  Fields({{0, 0x60}, {10, 0x40}, {20, 0x60}}, 11);
  h->backspaceErases = true;
  Keys({319});
  EXPECT_EQ(hooks.beeps, 1);
  Text("AB");
  Keys({319});
  EXPECT_EQ(h->cursorAddress, 12);
  EXPECT_EQ(At(11), 'A');
  EXPECT_EQ(h->ps[12], 0);

  // Up from row 0 goes to the last row of the same column; left from 0 wraps to the end.
  h->cursorAddress = 5;
  Keys({276});
  EXPECT_EQ(h->cursorAddress, 23 * 80 + 5);
  h->cursorAddress = 0;
  Keys({279});
  EXPECT_EQ(h->cursorAddress, 1919);

  // Tab, back tab, home and new line find unprotected fields.
  Fields({{0, 0x60}, {10, 0x40}, {20, 0x60}, {90, 0x40}, {100, 0x60}}, 0);
  Keys({9});
  EXPECT_EQ(h->cursorAddress, 11);
  Keys({9});
  EXPECT_EQ(h->cursorAddress, 91);
  Keys({1147});
  EXPECT_EQ(h->cursorAddress, 11);
  h->cursorAddress = 15;
  Keys({1153});
  EXPECT_EQ(h->cursorAddress, 91);
  Keys({280});
  EXPECT_EQ(h->cursorAddress, 11);

  // Erase input nulls the unprotected fields, resets their MDT and homes the cursor.
  Text("QQ");
  h->cursorAddress = 91;
  Text("RR");
  Keys({1149});
  EXPECT_EQ(h->ps[11], 0);
  EXPECT_EQ(h->ps[91], 0);
  EXPECT_FALSE(h->ps[10] & kFaMdt);
  EXPECT_EQ(h->cursorAddress, 11);
}

TEST_F(Keyboard, DupAndFieldMarkGoToTheHostAsTheirCodes) {
  Fields({{0, 0x60}, {10, 0x40}, {20, 0x60}, {30, 0x40}, {40, 0x60}}, 11);
  Keys({1162, 1163});  // field mark, then DUP (which tabs to the next field)
  EXPECT_EQ(h->cursorAddress, 31);
  Keys({13});
  ASSERT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.records[0], Bytes({0x7D, 0x40, 0x5F, 0x11, 0x40, 0x4B, 0x1E, 0x1C}));
}

TEST_F(Keyboard, AttentionAndResetFromOneBurst) {
  Fields({{0, 0x60}, {10, 0x40}, {20, 0x60}}, 11);
  // A pasted burst: characters, Enter (^m) and reset (^t) reach the key-entry queue at once.
  const uint8_t burst[] = {'O', 'K', 0x0D, 0x14, 'Z'};
  MatchKeySequence(*h, burst, sizeof burst);
  ASSERT_EQ(hooks.records.size(), 1u);
  EXPECT_EQ(hooks.records[0], Bytes({0x7D, 0x40, 0x4D, 0x11, 0x40, 0x4B, 0xD6, 0xD2}));
  EXPECT_FALSE(h->keyboardLocked);
  EXPECT_EQ(At(13), 'Z');
}

// ---- key-map language ----

struct MapCase {
  const char *what;
  std::vector<std::string> lines;
  bool ok;
};

TEST(KeyMap, ParserAcceptsAndRefuses) {
  const MapCase cases[] = {
      {"built-in map", GetDefaultKeyMap(), true},
      {"two sequences for one function", {"m { delete = '^d' | '^?'; }"}, true},
      {"same binding twice", {"m { enter = '^m'; enter = '^m'; }"}, true},
      {"prefix then longer sequence", {"m { pfk1 = '\\E1'; pfk2 = '\\E12'; }"}, false},
      {"longer then prefix", {"m { pfk2 = '\\E12'; pfk1 = '\\E1'; }"}, false},
      {"two functions on one sequence", {"m { enter = '^m'; clear = '^m'; }"}, false},
      {"printable first byte", {"m { enter = 'a'; }"}, false},
      {"comment between definitions", {"m | other { enter = '^m'; # a comment\n clear = '^z'; }"}, true},
      {"tab inside a sequence", {"m { enter = '\t'; }"}, false},
      {"missing semicolon", {"m { enter = '^m' }"}, false},
      {"no definitions", {"m { }"}, false},
      {"no brace", {"m enter = '^m';"}, false},
  };
  for (const auto &c : cases) {
    std::vector<KeyNode> tree;
    CKeyMapParser p(c.lines);
    EXPECT_EQ(p.Parse(tree), c.ok) << c.what << ": " << p.Error();
    if (!c.ok) {
      EXPECT_FALSE(p.Error().empty()) << c.what;
    }
  }
}

// The bytes a map binds, walked through the tree as the key road walks it.
int Lookup(const std::vector<KeyNode> &tree, std::initializer_list<int> bytes) {
  int node = 0;
  for (int b : bytes) {
    int c = tree[size_t(node)].child;
    while (c >= 0 && tree[size_t(c)].byte != b) c = tree[size_t(c)].sibling;
    if (c < 0) return -100;
    node = c;
  }
  return tree[size_t(node)].value;
}

TEST(KeyMap, TokensAndBindings) {
  std::vector<KeyNode> tree;
  CKeyMapParser p({"m { clear = '^Z'; tab = '^i'; delete = '^?'; pa1 = '^p' '1'; pfk1 = '\\e1';",
                   " pfk18 = '\\E\\^'; nl = '\\n'; enter = '\\r'; flinp = '^x'; }"});
  ASSERT_TRUE(p.Parse(tree)) << p.Error();
  EXPECT_EQ(Lookup(tree, {0x1A}), FindKeyFunction("clear"));
  EXPECT_EQ(Lookup(tree, {0x09}), FindKeyFunction("TAB"));
  EXPECT_EQ(Lookup(tree, {0x7F}), FindKeyFunction("delete"));
  EXPECT_EQ(Lookup(tree, {0x10, '1'}), FindKeyFunction("pa1"));
  EXPECT_EQ(Lookup(tree, {0x1B, '1'}), FindKeyFunction("pfk1"));
  EXPECT_EQ(Lookup(tree, {0x1B, '^'}), FindKeyFunction("pfk18"));
  EXPECT_EQ(Lookup(tree, {0x0A}), FindKeyFunction("nl"));
  EXPECT_EQ(Lookup(tree, {0x0D}), FindKeyFunction("enter"));
  EXPECT_EQ(Lookup(tree, {0x18}), -1);  // a name that is no key function binds nothing
  EXPECT_EQ(Lookup(tree, {0x1B}), kNodeInterior);
  // A circumflex with a or A is 0x01 either way.
  CKeyMapParser q({"m { home = '^a'; }"});
  ASSERT_TRUE(q.Parse(tree));
  EXPECT_EQ(Lookup(tree, {0x01}), FindKeyFunction("home"));
  CKeyMapParser r({"m { home = '^A'; }"});
  ASSERT_TRUE(r.Parse(tree));
  EXPECT_EQ(Lookup(tree, {0x01}), FindKeyFunction("home"));
}

TEST(KeyMap, BuiltInMapBindsTheNamedFunctions) {
  std::vector<KeyNode> tree;
  CKeyMapParser p(GetDefaultKeyMap());
  ASSERT_TRUE(p.Parse(tree));
  EXPECT_EQ(Lookup(tree, {0x0D}), FindKeyFunction("enter"));
  EXPECT_EQ(Lookup(tree, {0x19}), FindKeyFunction("fm"));
  EXPECT_EQ(Lookup(tree, {0x1B, ' '}), FindKeyFunction("insrt"));
  EXPECT_EQ(Lookup(tree, {0x1B, '+'}), FindKeyFunction("pfk24"));
  EXPECT_EQ(Lookup(tree, {0x10, '3'}), FindKeyFunction("pa3"));
  for (int b : {0x18, 0x12, 0x16, 0x13, 0x11, 0x03}) EXPECT_EQ(Lookup(tree, {b}), -1) << b;
  EXPECT_EQ(FindKeyFunction("no-such-key"), -1);
}

}  // namespace
}  // namespace emu3270::test
