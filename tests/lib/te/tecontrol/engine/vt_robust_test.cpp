// Hostile host streams: random bytes biased towards controls, introducers and parameters, fed
// to every VT model. Nothing may crash or leave the cursor outside the screen.
#include <gtest/gtest.h>

#include <random>

#include "vt_fixture.h"

namespace {

// Builds a repeatable stream from a seed and plays it to each model with multibyte mode off and
// on. About one draw in four is a raw byte and the rest are fragments, so sequences often get
// started, nested and cut short. The cursor is checked after each chunk, and at the end the
// session must still reset and print.
std::string hostileStream(uint32_t seed, size_t size) {
  static const char *pieces[] = {"\x1b[",  "\x1b", "\x9b",    "\x90",  "\x1bP", "\x1b]", "\x9c",
                                 "\x1b\\", ";",    "?",       "$",     "\"",    "&",     "!",
                                 " ",      "#",    "(",       "%",     "99999", "0",     "1",
                                 "65535",  "\x18", "\x1a",    "\r",    "\n",    "\t",    "\x08",
                                 "\x0e",   "\x0f", "\x1bQ0'", "\x1bY", "h",     "l",     "m",
                                 "r",      "s",    "u",       "v",     "x",     "z",     "w",
                                 "J",      "K",    "L",       "M",     "@",     "P",     "X",
                                 "|",      "q",    "t",       "p",     "}",     "~",     "\xe6\xbc\xa2",
                                 "\xc3",   "A",    "\x1b#6",  "\x1b#8"};
  std::mt19937 rng(seed);
  std::string s;
  // The last piece may carry the string a few bytes past size.
  while (s.size() < size) {
    if (rng() % 4 == 0)
      s += static_cast<char>(rng() & 0xFF);
    else
      s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  }
  return s;
}

TEST(VtRobust, HostileStreamsNeverCrashAnyModel) {
  const int models[] = {kEmVT320, kEmVT320_7, kEmVT220,   kEmVT220_7, kEmVT100, kEmVT52,
                        kEmANSI,  kEmAT386,   kEmSCOANSI, kEmVT420,   kEmLINUX, kEmMAC};
  for (int mb = 0; mb <= 1; ++mb) {
    for (int model : models) {
      VtSession t(model, mb);
      // The seed differs for each pair of model and mode, and a failing pair gets the same bytes
      // on the next run.
      const std::string bytes = hostileStream(static_cast<uint32_t>(model * 7 + mb), 60000);
      // Chunks of 509 bytes cut sequences at arbitrary points, so parser state has to survive
      // between calls.
      for (size_t at = 0; at < bytes.size(); at += 509) {
        t.feed(bytes.substr(at, 509));
        ASSERT_GE(t.s->curRow, 0) << model;
        // The status rows lie below the screen rows, and the cursor may rest there.
        ASSERT_LT(t.s->curRow, t.s->rows + t.s->statusRows) << model;
        ASSERT_GE(t.s->curCol, 0) << model;
        ASSERT_LT(t.s->curCol, t.s->cols) << model;
      }
      // Whatever state the stream left, a cancel and a reset bring back a working terminal.
      t.feed(
          "\x18\x1b\\\x1b"
          "c");
      t.take();
      t.feed("\x1b[H\x1b[2Jok\x1b[6n");
      EXPECT_EQ(t.row(0), "ok") << model;
    }
  }
}

}  // namespace
