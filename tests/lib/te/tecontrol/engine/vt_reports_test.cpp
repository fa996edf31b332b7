// Bytes the VT family sends back to the host: device attributes, status and mode reports,
// setting requests, presentation state, and the device-control strings that program and restore.
#include <gtest/gtest.h>

#include <vector>

#include "vt_fixture.h"

namespace {

// Each test drives a VtSession with host bytes and compares, byte for byte, what comes back or the
// key strings left in the session. take() hands over the bytes gathered since its last call, so
// what it returns can be tied to the input fed in between. Single exchanges are rows of a table,
// each run on a fresh session; the other tests cover what needs several steps or limits: the key
// lock, key modes, restoring a report, oversized data and the two send hooks.
struct ReportCase {
  const char *name;
  int emulation;
  std::string feed;
  std::string reply;
};

// Each introducer has a 7-bit form of two bytes and an 8-bit form of one. The model and the S7C1T
// or DECSCL sequences in a feed decide which one a reply must use.
const std::string CSI7 = "\x1b[";
const std::string CSI8 = "\x9b";
const std::string DCS7 = "\x1bP", ST7 = "\x1b\\";
const std::string DCS8 = "\x90", ST8 = "\x9c";

TEST(VtReports, ExactBytesByModel) {
  // An empty reply means the terminal must stay silent. CPR in origin mode: with the top margin at
  // row 5, row 2 of the region is 5 + 2 - 1 = 6, hence 6;3R. DECCIR packs flags into a character
  // counted from @: bold 1 plus underline 2 gives C, and a pending SS3 (4) plus auto-wrap (8)
  // gives L. The 2;1 after it says that G2 is in GL and G1 in GR.
  const std::vector<ReportCase> cases = {
      // device attributes
      {"VT320 DA in 8-bit form", kEmVT320, "\x1b[c", CSI8 + "?63;1;2;6;8;9;11;14;17c"},
      {"VT320 DA after S7C1T", kEmVT320, "\x1b F\x1b[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"VT320 secondary DA", kEmVT320, "\x1b F\x1b[>c", CSI7 + ">24;14;0c"},
      {"VT320-7 DA", kEmVT320_7, "\x1b[0c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"VT420 DA", kEmVT420, "\x1b[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"LINUX DA", kEmLINUX, "\x1b F\x1b[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"MAC DA", kEmMAC, "\x1b[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"VT220 DA", kEmVT220, "\x1b F\x1b[c", CSI7 + "?62;1;2;6;8;9c"},
      {"VT220 secondary DA 8-bit", kEmVT220, "\x1b[>0c", CSI8 + ">1;10;0c"},
      {"VT220-7 DA", kEmVT220_7, "\x1b[c", CSI7 + "?62;1;2;6;8;9c"},
      {"VT100 DA", kEmVT100, "\x1b[c", "\x1b[?1;2c"},
      {"VT100 secondary DA even after S8C1T", kEmVT100, "\x1b G\x1b[>c", "\x1b[?1;2c"},
      {"ANSI DA", kEmANSI, "\x1b[c", "\x1b[?1;2c"},
      {"DECID", kEmVT100, "\x1bZ", "\x1b[?1;2c"},
      {"VT52 identify", kEmVT52, "\x1bZ", "\x1b/Z"},
      {"SCO ANSI does not answer CSI c", kEmSCOANSI, "\x1b[c", ""},
      {"AT386 does not answer CSI c", kEmAT386, "\x1b[c", ""},
      // status reports
      {"DSR 5", kEmVT100, "\x1b[5n", CSI7 + "0n"},
      {"CPR", kEmVT100, "\x1b[5;7H\x1b[6n", CSI7 + "5;7R"},
      {"CPR is absolute in origin mode", kEmVT100, "\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n", CSI7 + "6;3R"},
      {"CPR 8-bit", kEmVT220, "\x1b[6n", CSI8 + "1;1R"},
      {"printer status", kEmVT420, "\x1b[?15n", CSI7 + "?10n"},
      {"UDK status unlocked", kEmVT420, "\x1b[?25n", CSI7 + "?20n"},
      {"keyboard status", kEmVT420, "\x1b[?26n", CSI7 + "?27;1n"},
      // mode reports
      {"DECRQM origin set", kEmVT420, "\x1b[?6h\x1b[?6$p", CSI7 + "?6;1$y"},
      {"DECRQM auto-wrap", kEmVT420, "\x1b[?7$p", CSI7 + "?7;1$y"},
      {"DECRQM fixed reply", kEmVT420, "\x1b[?67$p", CSI7 + "?67;0$y"},
      {"DECRQM unknown mode has no reply", kEmVT420, "\x1b[?1234$p", ""},
      {"ANSI mode request insert off", kEmVT420, "\x1b[4$p", CSI7 + "4;0$y"},
      {"ANSI mode request insert on", kEmVT420, "\x1b[4h\x1b[4$p", CSI7 + "4;1$y"},
      {"ANSI mode request send/receive", kEmVT420, "\x1b[12$p", CSI7 + "12;1$y"},
      // setting requests
      {"DECRQSS SGR with bold and reverse", kEmVT420, "\x1b[1;7m\x1bP$qm\x1b\\", DCS7 + "0$r0;1;7m" + ST7},
      {"DECRQSS SGR plain", kEmVT420, "\x1bP$qm\x1b\\", DCS7 + "0$r0m" + ST7},
      {"DECRQSS margins", kEmVT420, "\x1b[3;20r\x1bP$qr\x1b\\", DCS7 + "0$r3;20r" + ST7},
      {"DECRQSS DECSCL before any DECSCL", kEmVT420, "\x1bP$q\"p\x1b\\", DCS7 + "0$r63;1\"p" + ST7},
      {"DECRQSS DECSCL after DECSCL", kEmVT420, "\x1b[62;1\"p\x1bP$q\"p\x1b\\", DCS7 + "0$r62;1\"p" + ST7},
      {"DECRQSS DECSCA", kEmVT420, "\x1b[1\"q\x1bP$q\"q\x1b\\", DCS7 + "0$r1\"q" + ST7},
      {"DECRQSS unknown", kEmVT420, "\x1bP$qz\x1b\\", DCS7 + "1$r" + ST7},
      {"DECRQSS 8-bit with 8-bit ST", kEmVT320, "\x90$qm\x9c", DCS8 + "0$r0m" + ST8},
      {"DECSCL 62;1 makes reports 7-bit", kEmVT320, "\x1b[62;1\"p\x1b[c", CSI7 + "?63;1;2;6;8;9;11;14;17c"},
      {"DCS abandoned by ESC slash is not answered", kEmVT420, "\x1bP$qm\x1b/", ""},
      {"DCS on VT100 is not a device-control string", kEmVT100, "\x1bP$qm\x1b\\", ""},
      // presentation state
      {"DECCIR after reset", kEmVT420, "\x1b[3;5H\x1b[1$w", DCS7 + "1$u3;5;1;@;@;H;0;1;@;B%5%5%5" + ST7},
      {"DECCIR with rendition, shifts and sets", kEmVT420, "\x1b[1;4m\x1b[1\"q\x1b(0\x1b*<\x1bn\x1bO\x1b[1$w",
       DCS7 + "1$u1;1;1;C;A;L;2;1;@;0%5%5%5" + ST7},
      {"DECTABSR after reset", kEmVT420, "\x1b[3g\x1b[1G\x1bH\x1b[9G\x1bH\x1b[17G\x1bH\x1b[2$w",
       DCS7 + "2$u1;9;17" + ST7},
      {"DECTABSR without stops", kEmVT420, "\x1b[3g\x1b[2$w", DCS7 + "2$u" + ST7},
      {"DECTSR", kEmVT420, "\x1b[1$u", DCS7 + "1$s ;$; ; \xff\x7c" + ST7},
      {"user-preferred supplemental set", kEmVT420, "\x1b[&u", DCS7 + "0!u%5" + ST7},
  };
  for (const ReportCase &c : cases) {
    VtSession t(c.emulation);
    // Drops whatever was sent while the session was set up, so that only the answer to the feed is
    // compared.
    t.take();
    t.feed(c.feed);
    EXPECT_EQ(t.take(), c.reply) << c.name;
  }
}

TEST(VtReports, UserDefinedKeysHonourTheLock) {
  VtSession t(kEmVT320);
  t.feed("\x1bP0;0|17/41\x1b\\");  // clear all, lock, F6 = "A"
  // S7C1T comes first because a VT320 starts with 8-bit introducers; it shapes this report and the
  // default F7 string checked further down.
  t.feed("\x1b F\x1b[?25n");
  EXPECT_EQ(t.take(), CSI7 + "?21n");
  EXPECT_STREQ(emKeyString(t.s, kVtKeyF1 + 5), "A");
  // A later definition while locked is refused, by DECUDK and by any other programming.
  t.feed("\x1bP1;1|17/42;18/43\x1b\\");
  // The refused string carried hex 42, a B, so an A here shows that the old definition stood.
  EXPECT_STREQ(emKeyString(t.s, kVtKeyF1 + 5), "A");
  EXPECT_STREQ(emKeyString(t.s, kVtKeyF1 + 6), "\x1b[18~");
  // A reset releases the lock.
  t.feed(
      "\x1b"
      "c\x1bP1;1|18/43\x1b\\");
  EXPECT_STREQ(emKeyString(t.s, kVtKeyF1 + 6), "C");
}

TEST(VtReports, KeysFollowTheIntroducerFormAndTheCursorKeyMode) {
  VtSession t(kEmVT320);  // 8-bit introducers after reset
  // The literal is split because A is a hex digit and would otherwise be read as part of the \x
  // escape.
  EXPECT_STREQ(emKeyString(t.s, kVtKeyUp),
               "\x9b"
               "A");
  t.feed("\x1b[?1h");
  // Cursor key mode swaps CSI for SS3, here still as the single byte 0x8f.
  EXPECT_STREQ(emKeyString(t.s, kVtKeyUp),
               "\x8f"
               "A");
  t.feed("\x1b F\x1b[?1l");
  EXPECT_STREQ(emKeyString(t.s, kVtKeyUp), "\x1b[A");
  t.feed("\x1b=");
  // In application keypad mode the digits count up from p, so keypad 3 sends ESC O s.
  EXPECT_STREQ(emKeyString(t.s, kVtKeyKp0 + 3), "\x1bOs");
  EXPECT_STREQ(emKeyString(t.s, kVtKeyF1 + 4), emDefaultKeyString(t.s, kVtKeyF1 + 4));  // F5: default table
}

TEST(VtReports, UserDefinedKeysIgnoreUnknownKeysAndLongValues) {
  VtSession t(kEmVT320);
  // Key 99 has no slot and is skipped without spoiling the rest of the string; key 23 is F11, slot
  // 10. Its value has 301 digits, of which the 79 kept make 39 pairs and a lone digit, hence 40
  // bytes.
  t.feed("\x1bP1;1|99/41;23/" + std::string(300, '4') + "1\x1b\\");
  EXPECT_EQ(t.s->keyStrings[10].size(), 40u);  // bounded buffer: 79 hex digits, the rest dropped
  // The other slots must stay empty: neither the unknown key nor the overlong value may reach
  // them.
  for (int i = 0; i < TE_KEY_STRINGS; ++i) {
    if (i != 10) {
      EXPECT_TRUE(t.s->keyStrings[i].empty()) << i;
    }
  }
}

TEST(VtReports, CursorInformationRestoresWhatItReported) {
  VtSession t(kEmVT420);
  t.feed("\x1b[5;7H\x1b[1;5;7m\x1b(0\x1b)<\x1bo\x1b}\x1bN\x1b[1$w");
  std::string report = t.take();
  // Guards the subtraction below: a report shorter than four bytes would wrap the unsigned length.
  ASSERT_GT(report.size(), 4u);
  const std::string data = report.substr(2, report.size() - 4);  // without DCS and ST
  // Changes the position, rendition, sets and shifts, and the x uses up the pending single shift.
  // Without this the last comparison would hold even if the restore did nothing.
  t.feed("\x1b[1;1H\x1b[0m\x1b(B\x1b)B\x0f\x1b~x");
  // The report's data begins with 1$u, so substr(3) leaves the bare fields, which go back under
  // the restoring introducer 1$t.
  t.feed("\x1bP1$t" + data.substr(3) + "\x1b\\");
  t.feed("\x1b[1$w");
  EXPECT_EQ(t.take(), report);
}

TEST(VtReports, TabStopsRestoreWhatTheyReported) {
  VtSession t(kEmVT420);
  t.feed("\x1bP2$t3;11;40\x1b\\\x1b[2$w");
  // Just the three restored columns are listed, so a restore replaces the stops in force and does
  // not add to them.
  EXPECT_EQ(t.take(), DCS7 + "2$u3;11;40" + ST7);
}

TEST(VtReports, SettingRequestDataIsBounded) {
  VtSession t(kEmVT420);
  t.feed("\x1bP$q" + std::string(1000, 'm') + "\x1b\\");
  // Overlong data is answered as an unknown request; had it been cut down to a single m, the reply
  // would be the SGR setting.
  EXPECT_EQ(t.take(), DCS7 + "1$r" + ST7);
  t.feed("\x1b[6n");
  EXPECT_EQ(t.take(), CSI7 + "1;1R");  // the parser is back in the ground state
}

// A reply is one write to a host road that takes blocks, and the same bytes one at a time to a
// road that only takes characters.
TEST(VtReports, RepliesReachBlockAndCharacterRoadsAlike) {
  const std::vector<ReportCase> cases = {
      {"cursor position", kEmVT420, "\x1b[3;7H\x1b[6n", CSI7 + "3;7R"},
      {"device attributes", kEmVT220, "\x1b F\x1b[c", CSI7 + "?62;1;2;6;8;9c"},
      {"setting request", kEmVT420, "\x1bP$qm\x1b\\", DCS7 + "0$r0m" + ST7},
      {"VT52 identify", kEmVT52, "\x1bZ", "\x1b/Z"},
  };
  for (const ReportCase &c : cases) {
    VtSession blocks(c.emulation);
    // Static, so that the hooks below can count without a capture; they reach the session through
    // owner for the same reason. It outlives a case and is cleared for each one.
    static int writes;
    writes = 0;
    blocks.s->hooks.sendChar = [](TESession *t, int b) {
      ++writes;
      static_cast<VtSession *>(t->owner)->sent.push_back(static_cast<char>(b));
      return 0;
    };
    blocks.s->hooks.sendData = [](TESession *t, const char *b, int n) {
      ++writes;
      static_cast<VtSession *>(t->owner)->sent.append(b, static_cast<size_t>(n));
      return 0;
    };
    blocks.feed(c.feed);
    EXPECT_EQ(blocks.take(), c.reply) << c.name;
    // Counts calls, not bytes: the reply ESC [ 3;7R sent byte by byte would give 6.
    EXPECT_EQ(writes, 1) << c.name;

    VtSession chars(c.emulation);
    // With no block hook the reply has to go through sendChar, which the fixture collects.
    chars.s->hooks.sendData = nullptr;
    chars.feed(c.feed);
    EXPECT_EQ(chars.take(), c.reply) << c.name << " by characters";
  }
}

}  // namespace
