// Key sequences of the VT models and the modes that change them.
#include <gtest/gtest.h>

#include <string>

#include "te/tecontrol/engine/vtkeys.h"

namespace {

// Checks what vtKeySequence returns for a key under a given terminal model and set of modes. Each
// KeyCase row holds one key press and the bytes it must give; seq turns the row into a VtKeyModes,
// makes the call and hands back a string that can be compared. The first test walks a table of
// rows with no programmed keys. The second passes an array of programmed strings as well, and
// shows when such a string takes the place of the model's own sequence.
struct KeyCase {
  const char *name;
  unsigned cls;
  int key;
  const char *expect;  // null: no sequence of the model (default table applies)
  // Rows are filled by position, so a row that sets a later flag must spell out the ones before
  // it: the "Backspace is BS" row writes three times false to reach bsDel, which is true unless
  // given.
  bool ckm = false, kpam = false, s8 = false, bsDel = true;
};

std::string seq(const KeyCase &c, const char *const *programmed = nullptr) {
  VtKeyModes m;
  m.classBits = c.cls;
  m.cursorKeys = c.ckm;
  m.keypadApp = c.kpam;
  m.send8bit = c.s8;
  m.backspaceIsDelete = c.bsDel;
  m.programmed = programmed;
  char buf[16];
  // The result is copied into a string before buf goes out of scope, so no caller holds a pointer
  // into it. Null is tested first because a std::string must not be built from a null pointer.
  const char *r = vtKeySequence(m, c.key, buf);
  return r ? std::string(r) : std::string("<none>");
}

TEST(VtKeys, ModelTablesAndModes) {
  // Some literals are split because a hex escape takes in every hex digit after it: "\x9b" "A" is
  // two bytes, while "\x9bA" would be one oversized escape. Function keys count from zero, so
  // kVtKeyF1 + 5 is F6.
  const KeyCase cases[] = {
      {"VT320 cursor up", kVtVT320, kVtKeyUp, "\x1b[A"},
      {"VT320 cursor up with S8C1T", kVtVT320, kVtKeyUp,
       "\x9b"
       "A",
       false, false, true},
      {"VT320 cursor up with DECCKM and S8C1T", kVtVT320, kVtKeyUp,
       "\x8f"
       "A",
       true, false, true},
      {"VT100 cursor keys application", kVtVT100, kVtKeyLeft, "\x1bOD", true},
      {"VT100 never 8-bit", kVtVT100, kVtKeyUp, "\x1b[A", false, false, true},
      {"VT52 cursor", kVtVT52, kVtKeyDown,
       "\x1b"
       "B",
       true},
      {"SCO cursor ignores DECCKM", kVtSCOANSI, kVtKeyUp, "\x1b[A", true},
      {"VT220 F6", kVtVT220, kVtKeyF1 + 5, "\x1b[17~"},
      {"VT220 F5 none", kVtVT220, kVtKeyF1 + 4, nullptr},
      {"VT220 F20", kVtVT220, kVtKeyF20, "\x1b[34~"},
      {"VT220 Ctrl+F1 is F11", kVtVT220, kVtKeyCtrlF1, "\x1b[23~"},
      {"VT220 Find", kVtVT220, kVtKeyHome, "\x1b[1~"},
      {"VT420 F5", kVtVT420, kVtKeyF1 + 4, "\x1b[15~"},
      {"VT420 F11 none", kVtVT420, kVtKeyF1 + 10, nullptr},
      {"LINUX F3", kVtLINUX, kVtKeyF1 + 2, "\x1b[[C"},
      {"MAC Home 7-bit even with S8C1T", kVtMAC | kVtVT420, kVtKeyHome, "\x1b[H", false, false, true},
      {"MAC F12", kVtMAC | kVtVT420, kVtKeyF1 + 11, "\x1b[24~"},
      {"MAC F1 8-bit", kVtMAC | kVtVT420, kVtKeyF1, "\x8fP", false, false, true},
      {"VT100 F5 none", kVtVT100, kVtKeyF1 + 4, nullptr},
      {"VT100 Home none", kVtVT100, kVtKeyHome, nullptr},
      {"VT52 F2", kVtVT52, kVtKeyF1 + 1, "\x1bQ"},
      {"VT52 Delete", kVtVT52, kVtKeyDelete, "\x7f"},
      {"ANSI F10", kVtANSI, kVtKeyF1 + 9, "\x1b[V"},
      {"ANSI PgDn", kVtANSI, kVtKeyPgDn, "\x1b[G"},
      {"SCO Shift+F12", kVtSCOANSI, kVtKeyShiftF1 + 11, "\x1b[j"},
      {"SCO Ctrl+Shift+F11", kVtSCOANSI, kVtKeyCtrlShiftF1 + 10, "\x1b[`"},
      {"SCO Ctrl+Left single byte", kVtSCOANSI, kVtKeyCtrlLeft, "\x89"},
      {"SCO keypad ignores application mode", kVtSCOANSI, kVtKeyKp0 + 7, "7", false, true},
      {"AT386 F3", kVtAT386, kVtKeyF1 + 2, "\x1bOR"},
      {"AT386 Ctrl+F3", kVtAT386, kVtKeyCtrlF1 + 2, "\x1bOR"},
      {"AT386 Alt+=", kVtAT386, kVtKeyAlt1 + 11, "\x1bn="},
      {"AT386 Alt+Z", kVtAT386, kVtKeyAltA + 25, "\x1bnz"},
      {"AT386 End", kVtAT386, kVtKeyEnd, "\x1b[Y"},
      {"AT386 Shift+Tab", kVtAT386, kVtKeyShiftTab, "\x1d"},
      {"keypad numeric", kVtVT320, kVtKeyKpEnter, "\r"},
      {"keypad application", kVtVT320, kVtKeyKpComma, "\x1bOl", false, true},
      {"keypad application 8-bit", kVtVT320, kVtKeyKp0, "\x8fp", false, true, true},
      {"VT52 keypad application", kVtVT52, kVtKeyKpEnter, "\x1b?M", false, true},
      {"Backspace is DEL", kVtVT100, kVtKeyBackspace, "\x7f"},
      {"Backspace is BS", kVtVT100, kVtKeyBackspace, "\b", false, false, false, false},
      {"Ctrl+Backspace DEL", kVtSCOANSI, kVtKeyCtrlBackspace, "\x7f", false, false, false, false},
      {"keypad star", kVtVT52, kVtKeyKpStar, "*"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing row, by its name.
  for (const KeyCase &c : cases) EXPECT_EQ(seq(c), c.expect ? c.expect : "<none>") << c.name;
}

TEST(VtKeys, ProgrammedSlotReplacesTheDefaultAndStaysAsStored) {
  // The braces set every slot to null, so only the slots filled below hold a string.
  const char *programmed[kVtKeyStrings] = {};
  programmed[5] = "\x1b[hello";  // F6 on VT320
  programmed[2] = "shared";      // AT386 F3 and Ctrl+F3
  // 8-bit sending is on here, yet the stored ESC [ comes back as two bytes and is not folded into
  // 0x9b.
  EXPECT_EQ(seq({"", kVtVT320, kVtKeyF1 + 5, "", false, false, true}, programmed), "\x1b[hello");
  EXPECT_EQ(seq({"", kVtVT320, kVtKeyF1, "", false, false, false}, programmed), "\x1bOP");  // F1 has no slot
  EXPECT_EQ(seq({"", kVtAT386, kVtKeyCtrlF1 + 2, ""}, programmed), "shared");
  EXPECT_EQ(seq({"", kVtAT386, kVtKeyF1 + 2, ""}, programmed), "shared");
  programmed[0] = "";  // an empty string is not programmed
  EXPECT_EQ(seq({"", kVtANSI, kVtKeyF1, ""}, programmed), "\x1b[M");
}

}  // namespace
