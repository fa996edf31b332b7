/*
 * Checks the tables that turn EBCDIC host bytes into one-byte buffer codes, and those codes into
 * display characters, trace characters and EBCDIC again. Two tests sweep the 256 byte values to
 * show that a kept byte survives the way there and back. The others pin single rows, the printable
 * range, the trace exceptions and the blank class. The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include "ite/emu3270/bufcodes.h"

namespace emu3270 {
namespace {

// Every EBCDIC byte that the table keeps comes back unchanged through the read translation,
// except the one pair that shares a code (0x7C and 0xCA both give 0x2D; reads send 0x7C).
TEST(BufferCodes, EveryKeptEbcdicByteRoundTrips) {
  for (int e = 0; e < 256; ++e) {
    const BufferCode c = EbcdicToCode(uint8_t(e));
    if (c == kCodeNull) continue;
    const uint8_t back = DispToEbcdic(c);
    if (e == 0xCA) {
      EXPECT_EQ(back, 0x7C);
      continue;
    }
    EXPECT_EQ(back, e) << "EBCDIC " << std::hex << e;
  }
  // The loop cannot reach code 0x79: a byte stored under it would read back as 0xCA, and 0xCA
  // itself is stored under 0x2D.
  EXPECT_EQ(DispToEbcdic(0x79), 0xCA);  // the keyboard's dash
  EXPECT_EQ(DispToEbcdic(kCodeNull), 0x00);
}

TEST(BufferCodes, NoTwoKeptBytesShareACodeButThePair) {
  // Bytes without a code give 0 and are not counted, so many of them may share it.
  int users[256] = {};
  for (int e = 0; e < 256; ++e)
    if (BufferCode c = EbcdicToCode(uint8_t(e))) ++users[c];
  for (int c = 0; c < 256; ++c) EXPECT_LE(users[c], c == 0x2D ? 2 : 1) << "code " << std::hex << c;
}

TEST(BufferCodes, KnownCharacters) {
  struct Row {
    uint8_t ebcdic;
    BufferCode code;
    // A character above 0x7F is given as its byte: 0x4A is stored as 0x1B and shown as 0xA2.
    uint8_t shown;
  } rows[] = {
      {0xC1, 0xA0, 'A'}, {0x81, 0x80, 'a'}, {0xF0, 0x20, '0'}, {0xF9, 0x29, '9'}, {0x40, 0x10, ' '},
      {0x4A, 0x1B, 0xA2}, {0x41, 0x0A, ' '}, {0x1C, 0xC0, 0x1C}, {0x1E, 0xC1, 0x1E}, {0x0E, 0xC2, 0x0E},
      {0x0F, 0xC3, 0x0F}, {0x05, 0x00, ' '}, {0x7C, 0x2D, '@'}, {0x5B, 0x1A, '$'},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(EbcdicToCode(r.ebcdic), r.code) << std::hex << int(r.ebcdic);
    // Looks up the row's code, not the result above, so a fault in one table does not hide in the
    // other.
    EXPECT_EQ(CodeToDisplay(r.code), r.shown) << std::hex << int(r.ebcdic);
  }
}

TEST(BufferCodes, DisplayOfPrintableEbcdicMatchesCodePage037) {
  // The printable ASCII range of code page 037, as the host writes it.
  const char *ascii = " abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.<(+|&!$*);-/,%_>?`:#@'=\"";
  // Paired with the string by index, 0x40 with the space and 0x81 with 'a', so both must change
  // together.
  const uint8_t ebcdic[] = {0x40, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95,
                            0x96, 0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC1, 0xC2, 0xC3,
                            0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9,
                            0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6,
                            0xF7, 0xF8, 0xF9, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x60,
                            0x61, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  for (size_t i = 0; ascii[i]; ++i)
    EXPECT_EQ(CodeToDisplay(EbcdicToCode(ebcdic[i])), uint8_t(ascii[i])) << "EBCDIC " << std::hex << int(ebcdic[i]);
}

TEST(BufferCodes, TraceTableDiffersOnlyWhereNamed) {
  for (int e = 0; e < 256; ++e) {
    switch (e) {
      case 0x1C: EXPECT_EQ(EbcdicToTrace(e), '*'); break;
      case 0x1E: EXPECT_EQ(EbcdicToTrace(e), ';'); break;
      case 0x6A: EXPECT_EQ(EbcdicToTrace(e), 0xA6); break;
      case 0xAA: EXPECT_EQ(EbcdicToTrace(e), 0xA1); break;
      case 0xB7: EXPECT_EQ(EbcdicToTrace(e), 0xBC); break;
      case 0xB9: EXPECT_EQ(EbcdicToTrace(e), 0xBE); break;
      // Outside the six cases, trace and display must agree.
      default: EXPECT_EQ(EbcdicToTrace(e), CodeToDisplay(EbcdicToCode(e))) << std::hex << e;
    }
  }
}

TEST(BufferCodes, BlankClass) {
  EXPECT_EQ(CodeClass(kCodeNull), kClassBlank);
  EXPECT_EQ(CodeClass(kCodeSpace), kClassBlank);
  EXPECT_EQ(CodeClass(0xA0), 0);
}

}  // namespace
}  // namespace emu3270
