// Every non-VT character-terminal family against a long stream of arbitrary host bytes, key
// actions and key look-ups: nothing may crash or read outside the screen (the sanitizers watch),
// and the cursor always stays on the screen or its status row.
#include <random>

#include "tty_fam_harness.h"

namespace {

using famtest::Term;

TEST(FamilyHostileInput, ArbitraryBytesKeepEveryFamilyInsideTheScreen) {
  // TTY, Wyse 60 (both models), PCTERM, every ADM model and every IBM model.
  for (int emulation : {21, 10, 11, 12, 13, 14, 15, 16, 17, 33, 34, 18, 19, 20}) {
    SCOPED_TRACE(emulation);
    Term t(emulation);
    std::mt19937 rng(1234 + emulation);
    // Bias towards ESC and the bytes that open sequences so that deep parser states are reached.
    const std::string openers = "\x1b\x1b\x1b\x10\x0b\x12\x18\x02\x03\x14=YXyxaGzZcf-!. r`~d";
    for (int i = 0; i < 20000; ++i) {
      int b = static_cast<int>(rng() & 0xFF);
      if ((rng() & 3) == 0) b = static_cast<unsigned char>(openers[rng() % openers.size()]);
      emInput(t.s, b);
      if (i % 997 == 0) {
        emKeyAction(t.s, static_cast<int>(rng() % 460));
        emKeyString(t.s, static_cast<int>(rng() % 1208));
      }
      ASSERT_GE(t.s->curRow, 0);
      ASSERT_LE(t.s->curRow, t.s->rows + t.s->statusRows - 1) << "byte " << i;
      ASSERT_GE(t.s->curCol, 0);
      ASSERT_LE(t.s->curCol, t.s->cols) << "byte " << i;
    }
    t.take();
  }
}

}  // namespace
