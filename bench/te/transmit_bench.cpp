// Block transmissions of a Wyse 60 page (no window): a message over a page of text, as a noisy
// host asks for again and again, and a form of protected and open fields sent whole with its
// protection marked, and sent unprotected in protect mode (fields, separators, attributes).
#include <benchmark/benchmark.h>

#include <string>

#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/wy60.h"

namespace {

TESession *wySession(const std::string &screen) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->hooks.sendChar = [](TESession *, int) { return 1; };
  s->hooks.sendData = [](TESession *, const char *, int n) { return n; };
  s->emulationWanted = 10;  // Wyse 60
  TEStartEmulation(s);
  for (unsigned char c : screen) TEDisplayChar(s, c);
  return s;
}

std::string textPage() {
  std::string page;
  for (int r = 0; r < 24; ++r)
    page += "\x1b=" + std::string(1, static_cast<char>(' ' + r)) + " " +
            std::string(80, static_cast<char>('a' + r % 26));
  return page;
}

// Every row: a protected label of 12, an open field of 20 in reverse, and so on.
std::string formPage() {
  std::string page;
  for (int r = 0; r < 24; ++r) {
    page += "\x1b=" + std::string(1, static_cast<char>(' ' + r)) + " ";
    for (int c = 0; c < 80; c += 32)
      page += "\x1b)" + std::string(12, 'L') + "\x1b(" + "\x1bG4" + std::string(c + 32 <= 80 ? 20 : 4, 'f') +
              "\x1bG0";
  }
  return page;
}

void transmit(benchmark::State &state, const std::string &screen, bool protectMode, int kind, int filter) {
  TESession *s = wySession(screen);
  s->protectMode = protectMode;
  for (auto _ : state) {
    // The page ends where the cursor is: the last cell, so that every send covers the page.
    emGotoRC(s, s->rows - 1, s->cols - 1);
    wy60send(s, kind, filter, 0);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * s->rows * s->cols);  // cells
  TEDeleteSession(s);
}

void BM_SendMessageOfTextPage(benchmark::State &state) {
  transmit(state, textPage(), false, WY_SEND_MESSAGE, WY_FILTER_UNPROTECTED);
}
BENCHMARK(BM_SendMessageOfTextPage);

void BM_SendPageOfFormMarkingProtection(benchmark::State &state) {
  transmit(state, formPage(), false, WY_SEND_PAGE, WY_FILTER_ALL);
}
BENCHMARK(BM_SendPageOfFormMarkingProtection);

void BM_SendPageOfFormUnprotectedFields(benchmark::State &state) {
  transmit(state, formPage(), true, WY_SEND_PAGE, WY_FILTER_UNPROTECTED);
}
BENCHMARK(BM_SendPageOfFormUnprotectedFields);

}  // namespace
