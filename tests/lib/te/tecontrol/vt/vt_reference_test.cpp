// Differential corpus: byte streams recorded from real programs on an 80x24 pseudo-terminal
// (tests/peers/vt_record_corpus.py) are fed to the engine (MAC model, which answers as
// xterm-color, in UTF-8 mode), to libvterm, and were fed to tmux when they were recorded. The
// screen text of the engine must match both references.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "support/files.h"
#include "te/tecontrol/engine/engine.h"
#include "te/tecontrol/engine/vtops.h"
#include "util/utf8.h"

namespace {

constexpr int kEmulationMAC = 35;
// Must equal the size of the terminal the streams were recorded on, since wrapping and scrolling
// depend on it.
constexpr int kRows = 24, kCols = 80;

std::string dataPath(const std::string &name) {
  return std::string(ZEL_SOURCE_DIR) + "/tests/lib/te/tecontrol/engine/data/vt/" + name;
}

using zeltest::readFile;

// Splits a recorded tmux screen into rows without trailing blanks. The resize to kRows fills in
// empty rows when the text has fewer lines, so the test can index each row up to 23.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string line;
  while (std::getline(ss, line)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  out.resize(kRows);
  return out;
}

// Replays the bytes in a fresh session and returns its rows as UTF-8. The emulation is chosen and
// started and the cursor sent home before the input, so that the stream meets the state a new
// terminal has.
std::vector<std::string> engineScreen(const std::string &bytes) {
  TESession *s = TECreateSession(nullptr, "", nullptr);
  s->vid.MBMode = 1;
  s->Pages = 2;
  TEOverrideEmulation(kEmulationMAC, nullptr);
  s->emulationWanted = kEmulationMAC;
  TEStartEmulation(s);
  emGotoRC(s, 0, 0);
  vtinputblock(s, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  std::vector<std::string> rows;
  for (int r = 0; r < kRows; ++r) {
    std::string t;
    for (int c = 0; c < s->cols; ++c) {
      const TECell cell = scrGetCell(s, c, r);
      // A zero cell adds nothing, not even a blank, so the text after it moves up by one place.
      if (cell == 0) continue;
      // The cell's Unicode value wins when it has one. Otherwise the low byte of the attribute
      // part is the character: 0x41 gives "A", while bytes outside 0x20 to 0x7E give a blank.
      const uint32_t uni = TECellUnicode(cell) & TE_UNI_MASK;
      const uint32_t b = TECellAttr(cell) & 0xFF;
      if (uni)
        t += CodepointToUtf8String(static_cast<int32_t>(uni));
      else
        t += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : ' ';
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    rows.push_back(t);
  }
  TEDeleteSession(s);
  return rows;
}

std::vector<std::string> libvtermScreen(const std::string &bytes) {
  VTerm *vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen *screen = vterm_obtain_screen(vt);
  // A hard reset gives the screen its initial state; libvterm expects it before the first input.
  vterm_screen_reset(screen, 1);
  // Input goes in pieces of at most 4096 bytes, so 10000 bytes become 4096, 4096 and 1808. An
  // escape sequence or UTF-8 character cut at a boundary is no problem, as the parser keeps its
  // state between writes.
  for (size_t at = 0; at < bytes.size(); at += 4096)
    vterm_input_write(vt, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
  std::vector<std::string> rows;
  for (int r = 0; r < kRows; ++r) {
    std::string t;
    for (int c = 0; c < kCols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      if (cell.width == 0) continue;
      // 0 marks an empty cell, and 0xFFFFFFFF is libvterm's mark for the right half of a wide
      // character; both read as a blank.
      if (cell.chars[0] == 0 || cell.chars[0] == 0xFFFFFFFFu) {
        t += ' ';
      } else {
        // Only the first code point is taken, so combining characters that follow it are not
        // compared.
        t += CodepointToUtf8String(static_cast<int32_t>(cell.chars[0]));
      }
      // A wide character fills two columns; this passes over the second, which would otherwise add
      // a blank the other screens lack.
      if (cell.width == 2) ++c;
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    rows.push_back(t);
  }
  vterm_free(vt);
  return rows;
}

class VtReference : public ::testing::TestWithParam<const char *> {};

TEST_P(VtReference, ScreenTextMatchesTmuxAndLibvterm) {
  const std::string name = GetParam();
  const std::string bytes = readFile(dataPath(name + ".bin"));
  // An empty recording would leave both emulators with blank screens that agree, so it must fail
  // here.
  ASSERT_FALSE(bytes.empty()) << name;
  const auto engine = engineScreen(bytes);
  const auto tmux = lines(readFile(dataPath(name + ".tmux")));
  const auto vterm = libvtermScreen(bytes);
  for (int r = 0; r < kRows; ++r) {
    // These checks do not stop the test, so one run reports each differing row and which reference
    // it differs from.
    EXPECT_EQ(engine[r], tmux[r]) << name << " row " << r << " (tmux)";
    EXPECT_EQ(engine[r], vterm[r]) << name << " row " << r << " (libvterm)";
  }
}

// Each name stands for a pair of files, the recorded stream (.bin) and the tmux screen (.tmux).
INSTANTIATE_TEST_SUITE_P(Programs, VtReference,
                         ::testing::Values("ls_color", "top_batch", "vim_edit", "less_page"));

}  // namespace
