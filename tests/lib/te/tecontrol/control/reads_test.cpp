// The reading methods: keyboard reads with their line editing, single keys, reads nested in
// other reads, and host text collected a line at a time.
#include <thread>

#include "dialog_testing.h"

using tetest::narrow;
using tetest::Steps;
using tetest::WindowedControl;

TEST(TecontrolReadsTest, AReadEndsAtItsLengthAndBackspaceErasesWithEcho) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  Steps steps;
  steps.then([&] { c.type("ab\x08"); });
  steps.then([&] { c.dialog().Running(); });  // a turn in between: the read goes on
  steps.then([&] { c.type("cdX"); });
  EXPECT_EQ(narrow(c.dialog().ReadFromKeyboard(3, true)), "acd");
  // The echo erased the b (BS, blank, BS) before c took its place.
  EXPECT_EQ(c.row(c->Session()->curRow), "acd") << tetest::screenText(c->Session());
  EXPECT_EQ(c->Session()->curCol, 3);
  EXPECT_FALSE(c.dialog().Reading());
}

TEST(TecontrolReadsTest, LineEditingKeys) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  struct Case {
    std::vector<int> codes;
    const char *text;
  } cases[] = {
      {{286, 281, 293, 291, 314, 315, 316, 292, 13}, "50.-*+/,"},  // keypad keys are characters
      {{'a', 27, 'b', 13}, "ab"},                                    // ESC is no text
      {{'a', 'b', 279, 'c', 13}, "ac"},                              // left erases
      {{'a', 301, 308, 319, 127, 'z', 13}, "z"},                     // every erasing key, also on empty text
      {{'a', 275, 'b', 13}, "ab"},                                   // other key codes are ignored
      {{'a', 'b', '?', 13}, "a"},                                    // "?" erases as BS does
      {{'?', 'q', 13}, "q"},                                         // also on empty text
      {{'x', 294}, "x"},                                             // keypad Enter ends the read
      {{static_cast<int>(0x800000E9u), static_cast<int>(0x80000416u), 13}, "\xC3\xA9\xD0\x96"},  // Unicode
  };
  for (const Case &k : cases) {
    Steps steps;
    steps.then([&] {
      for (int code : k.codes) c->QueueCharacter(code);
    });
    EXPECT_EQ(narrow(c.dialog().ReadFromKeyboard(-1, false)), k.text);
  }
  // Without echo nothing reached the screen.
  EXPECT_EQ(tetest::screenText(c->Session()).find_first_not_of(" \n"), std::string::npos);
}

TEST(TecontrolReadsTest, ReadsInNestedLoopsReturnWhatWasTypedForEach) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  Steps steps;
  std::string inner, innerKey;
  int key = 0;
  steps.then([&] { c.type("ab"); });
  // An event handler reads while the outer read waits.
  steps.then([&] { inner = narrow(c.dialog().ReadFromKeyboard(-1, false)); });
  steps.then([&] { c.type("xy\r"); });
  steps.then([&] { key = c.dialog().Keyin(); });
  steps.then([&] { c->QueueCharacter(285); });
  steps.then([&] { innerKey = narrow(c.dialog().Chrin()); });
  steps.then([&] { c.type("q"); });
  steps.then([&] { c.type("c\r"); });
  EXPECT_EQ(narrow(c.dialog().Read(u"> ", false)), "abc");
  EXPECT_EQ(inner, "xy");
  EXPECT_EQ(key, 285);  // Keyin gives the key code itself
  EXPECT_EQ(innerKey, "q");
  EXPECT_EQ(c.row(c->Session()->curRow), ">");  // the prompt was displayed
}

TEST(TecontrolReadsTest, ReadingMethodsThroughDispatch) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  Steps steps;
  steps.then([&] { c.type("hi\r"); });
  plat::ctl::Variant args[2] = {plat::ctl::Variant::fromText(""), plat::ctl::Variant::fromBool(true)};
  DISPPARAMS p{};
  VARIANT inOrder[2];
  VariantInit(&inOrder[0]);
  VariantInit(&inOrder[1]);
  VariantCopy(&inOrder[0], args[0].get());
  VariantCopy(&inOrder[1], args[1].get());
  p.rgvarg = inOrder;
  p.cArgs = 2;
  plat::ctl::Variant r;
  ASSERT_EQ(c->Invoke(186, DISPATCH_METHOD, &p, r.get()), S_OK);
  EXPECT_EQ(r.asText(), "hi");
  EXPECT_EQ(c.row(c->Session()->curRow - 1), "hi");  // echoed, then CR LF
  VariantClear(&inOrder[0]);
  VariantClear(&inOrder[1]);
  DISPPARAMS none{};
  ASSERT_EQ(c->Invoke(223, DISPATCH_METHOD, &none, r.get()), S_OK);  // Comst
  EXPECT_FALSE(r.asBool());
  ASSERT_EQ(c->Invoke(220, DISPATCH_METHOD, &none, r.get()), S_OK);  // Chrdy: nothing queued
  EXPECT_EQ(r.asText(), "");
}

TEST(TecontrolReadsTest, CreadCollectsOneLineOfHostText) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  struct Case {
    std::vector<std::string> batches;
    int chars;
    const char *line;
  } cases[] = {
      {{"hello\r\nrest"}, 80, "hello"},  // the line end is not part of the line
      {{"hel", "lo wor", "ld\n"}, 80, "hello world"},
      {{"abcdef\n"}, 3, "abc"},  // at most the limit
  };
  for (const Case &k : cases) {
    Steps steps;
    bool displayed = true;
    for (const std::string &b : k.batches) steps.then([&, b] { displayed = c.dialog().OnHostBatch(reinterpret_cast<const BYTE *>(b.data()), static_cast<int>(b.size())) == -1; });
    EXPECT_EQ(narrow(c.dialog().Cread(5, k.chars, 0)), k.line);
    EXPECT_FALSE(displayed);  // the batch went to the reading method, not to the screen
    EXPECT_EQ(c.dialog().DialogMode(), 0);
  }
}

TEST(TecontrolReadsTest, CreadWithoutHostDataTimesOutEmpty) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  plat::TestClock clock;
  tetest::ClockHand hand(clock, 100);
  uint64_t start = clock.now();
  EXPECT_EQ(narrow(c.dialog().Cread(2, 10, 0)), "");
  EXPECT_GE(clock.now() - start, 2000u);
}

TEST(TecontrolReadsTest, CominWithoutAConnectionCollectsNothing) {
  WindowedControl c;
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(narrow(c.dialog().Comin()), "");
  EXPECT_EQ(c.dialog().DialogMode(), 0);
  EXPECT_FALSE(c.dialog().AbortCollected());
}
