/*
 * Tests the translation between key names, numeric key codes and the text form in which names
 * stand in angle brackets. Single names are checked in both directions first, then whole strings,
 * both through the string functions and through WCSConvertSafe with its fixed buffers. Further
 * tests cover plain bytes, the input and output character tables and the NumLock state. Much
 * depends on two code ranges for the same letter: the byte itself, and the byte plus 512.
 */
#include "util/keynames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Widened to int so that results compare directly with the plain number lists in the tables.
std::vector<int> codesOf(const KeyString &s) { return std::vector<int>(s.begin(), s.end()); }

TEST(KeyNames, NameToCode) {
  struct Case {
    const char *name;
    // Numbered keys count up from the first of their row: SF1 is 329, so SF12 is 329 + 11 = 340.
    // The F row breaks after F19 (274) and goes on with F20 at 1203. The result is -1 for "none",
    // -2 for an unknown name and 0 for a key that has no Ctrl form.
    int code;
  } cases[] = {
      {"up", 276},
      {"c-up", 320},
      {"C-UP", 320},
      {"c-kp0", 0},
      {"kp*", 314},
      {"c-kp*", 313},
      {"c-print", 304},
      {"insert", 300},
      {"del", 301},
      {"enter", 13},
      {"f1", 256},
      {"f19", 274},
      {"f20", 1203},
      {"f24", 1207},
      {"f25", -2},
      {"f0", -2},
      {"foo", -2},
      {"sf1", 329},
      {"sf12", 340},
      {"sf13", 341},
      {"sf20", 348},
      {"sf21", -2},
      {"cf20", 368},
      {"af20", 388},
      {"csf13", 401},
      {"csf20", 408},
      {"csf0", -2},
      {"cf3", 351},
      {"af12", 380},
      {"csf1", 389},
      {"alta", 409},
      {"ALTZ", 434},
      {"alt1", 435},
      {"alt9", 443},
      {"alt0", 444},
      {"alt-", 445},
      {"alt=", 446},
      {"alt?", -2},
      {"altctrl", 449},
      {"pf1", 1120},
      {"pf24", 1143},
      {"pf25", -2},
      {"pa3", 1146},
      {"pa4", -2},
      {"pause", -2},
      {"@x", 1144},
      {"fieldexit", 1161},
      {"paste", 486},
      {"none", -1},
      {"bogus", -2},
      {"lastfieldposition", 1177},
      {"andreserved20", 1202},
      {"abcdefghijklmnopqrst", -2},
  };
  for (const Case &c : cases) EXPECT_EQ(KeyNameToCode(c.name), c.code) << c.name;
}

TEST(KeyNames, CodeToName) {
  struct Case {
    // Control codes show as "^" and the code plus 64, so 1 gives ^A and 127 gives byte 0xBF. A
    // code without a name may appear in hexadecimal: 800 is 0x320.
    int code;
    const char *name;
  } cases[] = {
      {276, "UP"},
      {320, "C-UP"},
      {313, "C-KP*"},
      {300, "INS"},
      {1144, "PA1"},
      {1154, "NONE"},
      {800, "<320>"},
      {256, "F1"},
      {1203, "F20"},
      {341, "SF13"},
      {390, "CSF2"},
      {370, "AF2"},
      {350, "CF2"},
      {444, "ALT0"},
      {446, "ALT="},
      {437, "ALT3"},
      {410, "ALTB"},
      {1208, "NONE"},
      {-5, "NONE"},
      {1, "^A"},
      {27, "ESC"},
      {127, "^\xBF"},
      {97, "a"},
      {609, "a"},
      {1119, "NONE"},
      {325, "C-FIVE"},
      {304, "C-PRINT"},
      {486, "PASTE"},
      {1202, "ANDRESERVED20"},
  };
  for (const Case &c : cases) {
    char buf[30];
    EXPECT_STREQ(KeyCodeToName(c.code, buf, sizeof buf), c.name) << c.code;
    EXPECT_EQ(KeyCodeToNameStd(c.code), c.name) << c.code;
  }
  // Three characters and the terminator fit; a longer name is cut, not refused.
  char small[4];
  EXPECT_STREQ(KeyCodeToName(1202, small, sizeof small), "AND");
}

TEST(KeyNames, EveryTableNameReadsBackToItsCode) {
  for (int i = 0; i < KeyNameTableSize(); ++i) {
    const KeyNameEntry &e = KeyNameTable()[i];
    EXPECT_EQ(KeyNameToCode(e.name), e.code) << e.name;
    // A zero here marks a key without a Ctrl form.
    if (e.ctrlCode) {
      EXPECT_EQ(KeyNameToCode((std::string("c-") + e.name).c_str()), e.ctrlCode) << e.name;
    }
  }
}

TEST(KeyNames, ClassTests) {
  // The values sit at the edges of the classes: function keys still include 454, and local actions
  // run from 455 to 486.
  EXPECT_TRUE(IsCtrlKeyCode(31));
  EXPECT_FALSE(IsCtrlKeyCode(0));
  EXPECT_TRUE(IsCharKeyCode(255));
  EXPECT_TRUE(IsFuncKeyCode(454));
  EXPECT_FALSE(IsFuncKeyCode(1203));
  EXPECT_TRUE(IsLocalActionCode(455));
  EXPECT_FALSE(IsLocalActionCode(487));
  EXPECT_TRUE(IsSpecialKeyCode(486));
  EXPECT_FALSE(IsSpecialKeyCode(32));
  EXPECT_TRUE(IsCtrlOrFuncKeyCode(256));
  EXPECT_FALSE(IsCtrlOrFuncKeyCode(455));
  EXPECT_TRUE(IsWCSCode(1119));
  EXPECT_FALSE(IsWCSCode(1120));
  EXPECT_TRUE(IsPrintableWCSCode(637));
  EXPECT_FALSE(IsPrintableWCSCode(638));
}

TEST(KeyText, TextToCodes) {
  struct Case {
    const char *text;
    std::vector<int> codes;
  } cases[] = {
      {"a<F1><^M><ESC><27>", {609, 256, 13, 27, 27}},
      {"<esc><c-up><SF13>", {27, 320, 341}},
      {"<esc><c-up><SF21>", {27, 320, 65534}},
      {"ab<F25>cd", {609, 610, 65534, 611, 612}},
      {"ab<c-kp0>cd", {609, 610, 65534, 611, 612}},
      {"<none>x", {65535, 632}},
      {"\xE9\t", {233, 9}},
      {"<65537><70000>", {1, 70000 & 0xFFFF}},
      {"<pf1", {1120}},
      {"<>", {65534}},
      {"", {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(codesOf(TextToKeyString(c.text)), c.codes) << c.text;
    KeyCode buf[64];
    // Mode 2 turns text into codes and mode 0 does the reverse. The size is in bytes, not codes,
    // and the result does not count the terminator.
    int n = WCSConvertSafe(buf, const_cast<char *>(c.text), sizeof buf, 2);
    EXPECT_EQ(n, static_cast<int>(c.codes.size())) << c.text;
    EXPECT_EQ(std::vector<int>(buf, buf + KeyStringLength(buf)), c.codes) << c.text;
  }
  EXPECT_TRUE(TextToKeyString(nullptr).empty());
}

TEST(KeyText, DecimalEscapeBeyond32BitsIsRefusedByTheObjectForm) {
  bool out = false;
  // The whole string is given up, including the valid "a" before the escape, and the flag tells
  // this apart from empty input.
  EXPECT_TRUE(TextToKeyString("a<99999999999>b", &out).empty());
  EXPECT_TRUE(out);
  KeyCode buf[8];
  char text[] = "<99999999999>";
  EXPECT_EQ(WCSConvertSafe(buf, text, sizeof buf, 2), 1);
  EXPECT_EQ(buf[0], 0xFFFF);  // the saturated value, cut to 16 bits
}

TEST(KeyText, CodesToText) {
  struct Case {
    std::vector<KeyCode> codes;
    const char *text;
  } cases[] = {
      {{60, 572, 636}, "<60><572><636>"},
      {{609, 256, 13, 27}, "a<F1><^M><ESC>"},
      {{97, 1144, 800, 455}, "a<PA1><800><ABORT>"},
      {{320, 1203}, "<C-UP><F20>"},
  };
  for (const Case &c : cases) {
    std::vector<KeyCode> z = c.codes;
    // Both converters read up to a zero code, so the list needs one.
    z.push_back(0);
    EXPECT_EQ(KeyStringToText(z.data()), c.text);
    char buf[64];
    EXPECT_EQ(WCSConvertSafe(z.data(), buf, sizeof buf, 0), static_cast<int>(std::string(c.text).size()));
    EXPECT_STREQ(buf, c.text);
  }
  const KeyCode two[] = {609, 610, 611, 0};
  // The second argument limits how many codes are converted, here 2 of 3.
  EXPECT_EQ(KeyStringToText(two, 2), "ab");
}

TEST(KeyText, TextAndBackIsNotAnIdentity) {
  const KeyCode byte97[] = {97, 0};
  // Byte 97 and code 609 are both written as "a", and reading always gives 609.
  EXPECT_EQ(codesOf(TextToKeyString(KeyStringToText(byte97).c_str())), std::vector<int>{609});
  // The unknown name is lost on reading; only its marker code is left to write.
  EXPECT_EQ(KeyStringToText(TextToKeyString("<SF21>")), "<65534>");
}

// Every key the writer can name reads back as the same code, so a keyboard file can map any of
// them and saved key text keeps them all (the shifted F13-F20 rows and the unnamed slots too).
TEST(KeyText, EveryKeyCodeSurvivesTextAndBack) {
  // Starts at 1 because a zero code ends the string.
  for (int code = 1; code <= KEY_LAST_CODE; ++code) {
    const KeyCode one[] = {static_cast<KeyCode>(code), 0};
    std::string text = KeyStringToText(one);
    KeyString back = TextToKeyString(text.c_str());
    // A printable byte is written as itself and reads back as its WCS code; "<" is written as
    // its number.
    int expected = code >= 32 && code <= 126 && code != '<' ? code + 512 : code;
    ASSERT_EQ(back.size(), 1u) << code << " " << text;
    EXPECT_EQ(back[0], expected) << code << " " << text;
  }
  // These have to be written as numbers. The name lookup gives "NONE" for 1154, for instance,
  // which would read back as 65535.
  const KeyCode unnamed[] = {453, 454, 1154, 0};
  EXPECT_EQ(KeyStringToText(unnamed), "<453><454><1154>");
  const KeyCode shifted[] = {341, 408, 0};
  EXPECT_EQ(KeyStringToText(shifted), "<SF13><CSF20>");
}

TEST(KeyText, BoundedConversionCutsAndSaysSo) {
  KeyCode codes[5];  // 10 bytes: four codes and the terminator
  char text[] = "abcdefg";
  // A negative result gives the count that fitted before the cut, so -4 means four codes were
  // stored and text was left over.
  EXPECT_EQ(WCSConvertSafe(codes, text, sizeof codes, 2), -4);
  EXPECT_EQ(KeyStringLength(codes), 4);
  char shortText[] = "abcd";
  // Four codes and the terminator fill the buffer exactly, which does not count as a cut.
  EXPECT_EQ(WCSConvertSafe(codes, shortText, sizeof codes, 2), 4);

  const KeyCode keys[] = {609, 256, 610, 0};
  char out[6];
  // "a<F1>" and its terminator use all 6 bytes, so "b" is left out and the result is -5.
  EXPECT_EQ(WCSConvertSafe(const_cast<KeyCode *>(keys), out, sizeof out, 0), -5);
  EXPECT_STREQ(out, "a<F1>");
  EXPECT_EQ(WCSConvertSafe(codes, nullptr, 10, 2), -1);
  EXPECT_EQ(WCSConvertSafe(codes, text, 0, 2), -1);
}

TEST(KeyText, LongEscapeBodyIsBoundedInTheSafeForm) {
  std::string text = "<" + std::string(300, 'z') + ">";
  // Taking 256 of the 300 letters leaves 44 and the closing bracket, so the 128 codes are ample
  // and the buffer size plays no part.
  KeyCode codes[128];
  int n = WCSConvertSafe(codes, text.data(), sizeof codes, 2);
  // The first 256 body characters form one (unknown) escape; the rest is read as ordinary text.
  ASSERT_GT(n, 1);
  EXPECT_EQ(codes[0], KEY_UNKNOWN);
  EXPECT_EQ(codes[1], 512 + 'z');
}

TEST(KeyBytes, BytesAndCodes) {
  const unsigned char bytes[] = {'a', 13, 0xE9, 0};
  KeyCode codes[4];
  ASSERT_EQ(KeyBytesToCodes(bytes, codes), 1);
  EXPECT_EQ(codes[0], 609);
  EXPECT_EQ(codes[1], 13);
  // Here the high byte is also raised by 512, unlike in TextToKeyString, which leaves 0xE9 at 233.
  EXPECT_EQ(codes[2], 512 + 0xE9);
  EXPECT_EQ(codes[3], 0);

  const KeyCode good[] = {609, 13, 0};
  unsigned char out[4];
  ASSERT_EQ(KeyCodesToBytes(good, out), 1);
  EXPECT_STREQ(reinterpret_cast<char *>(out), "a\r");
  // 256 is F1, which has no byte form, so the conversion fails as a whole.
  const KeyCode bad[] = {256, 0};
  EXPECT_EQ(KeyCodesToBytes(bad, out), 0);
  EXPECT_EQ(KeyBytesToCodes(nullptr, codes), 0);
}

TEST(KeyBytes, InputAndOutputTables) {
  WORD in[256];
  for (int i = 0; i < 256; ++i) in[i] = static_cast<WORD>(1000 + i);
  int out = 0;
  EXPECT_EQ(MapInputChar(65, &out, in), 1);
  EXPECT_EQ(out, 1065);
  // Control characters bypass the table: entry 13 holds 1013, yet 13 comes back unchanged with
  // result 0.
  EXPECT_EQ(MapInputChar(13, &out, in), 0);
  EXPECT_EQ(out, 13);
  EXPECT_EQ(MapInputChar(65, &out, nullptr), 0);

  BYTE outTable[608] = {};
  // The table is indexed by the code minus 512, so 609 uses entry 97.
  outTable[609 - 512] = 'Z';
  EXPECT_EQ(MapOutputCode(609, &out, outTable), 1);
  EXPECT_EQ(out, 'Z');
  // A code that is already a plain byte passes through untouched and is reported as 2. The
  // function key code 300 below gives 0, with its low byte 44 as output.
  EXPECT_EQ(MapOutputCode(65, &out, outTable), 2);
  EXPECT_EQ(out, 65);
  EXPECT_EQ(MapOutputCode(300, &out, outTable), 0);
  EXPECT_EQ(out, 300 & 0xFF);
}

TEST(KeyBytes, NumLockToggle) {
  // Setting both values in turn makes the checks independent of the state at the start.
  SetNumLockState(1);
  EXPECT_EQ(GetNumLockState(), 1);
  SetNumLockState(0);
  EXPECT_EQ(GetNumLockState(), 0);
}

}  // namespace
