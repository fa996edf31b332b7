// CUT-mode coding and the IND$FILE host commands.
#include <gtest/gtest.h>

#include <numeric>

#include "ite/emu3270/indfile/cutcode.h"
#include "ite/emu3270/indfile/transfer.h"

namespace emu3270::indfile {
namespace {

// Runs a whole coded buffer through a fresh decoder. The flush has to come before the result is
// used, so that bytes the decoder still holds reach the output. If the caller passes end, it
// receives whether the end mark was met.
std::vector<uint8_t> Decode(const std::vector<uint8_t> &coded, bool *end = nullptr) {
  std::vector<uint8_t> out;
  CutDecoder d([&](const uint8_t *p, size_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
  const bool e = d.Data(coded.data(), coded.size());
  d.Flush();
  if (end) *end = e;
  return out;
}

// One encoder takes all the bytes, because it remembers the current selector and writes a new one
// only when the set changes. Each call starts with no selector chosen.
std::vector<uint8_t> Encode(const std::vector<uint8_t> &bytes) {
  CutEncoder e;
  std::vector<uint8_t> out;
  for (uint8_t b : bytes) e.Byte(b, out);
  return out;
}

TEST(CutCoding, DecodingAndEncodingExamples) {
  bool end = false;
  // 0x7E selects the set in which 0xC1 stands for 0x41 and 0x81 for 0x61.
  EXPECT_EQ(Decode({0x7E, 0xC1, 0x81}), (std::vector<uint8_t>{0x41, 0x61}));
  EXPECT_EQ(Decode({0x5C, 0xC1}), (std::vector<uint8_t>{0x00}));
  // After the selector 0x5C, 0xA9 is the end mark and gives no data.
  EXPECT_TRUE(Decode({0x5C, 0xA9}, &end).empty());
  EXPECT_TRUE(end);
  // A code byte before any selector is ignored; the end mark stops the rest.
  EXPECT_EQ(Decode({0xC1, 0x7E, 0xC2, 0x5C, 0xA9, 0x7E, 0xC3}, &end), (std::vector<uint8_t>{0x42}));
  EXPECT_TRUE(end);
  EXPECT_EQ(Encode({0x41, 0x42}), (std::vector<uint8_t>{0x7E, 0xC1, 0xC2}));
  // Alone, 'a' gets the selector 0x5E. After 'A', as in the next line, the set chosen by 0x7E
  // already has a code for it, so the encoder stays there and saves a byte.
  EXPECT_EQ(Encode({'a'}), (std::vector<uint8_t>{0x5E, 0x61}));
  EXPECT_EQ(Encode({'A', 'a'}), (std::vector<uint8_t>{0x7E, 0xC1, 0x81}));
  EXPECT_EQ(Encode({0x00}), (std::vector<uint8_t>{0x5C, 0xC1}));
  // 0xA9 under 0x5E is ordinary data; it ends the file only under 0x5C.
  EXPECT_EQ(Encode({0xA9}), (std::vector<uint8_t>{0x5E, 0xA9}));
}

TEST(CutCoding, EveryByteValueSurvivesARoundTripAndCodesNoOrderByte) {
  std::vector<uint8_t> all(256 * 3);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>((i * 7) & 0xFF);
  // The first 256 bytes run in order. The other 512 step by 7, which is odd, so each run of 256
  // still holds every value once, but neighbours lie further apart and the selector has to change
  // in other places.
  std::iota(all.begin(), all.begin() + 256, 0);
  const std::vector<uint8_t> coded = Encode(all);
  // Coded data sits in ordinary screens: no byte may read as a 3270 order or a control code.
  for (uint8_t b : coded) EXPECT_GE(b, 0x40) << int(b);
  EXPECT_EQ(Decode(coded), all);
}

TEST(CutCoding, UploadFramesAndBlockCheck) {
  // Upper-case letters code as one byte each after the first selector; a zero byte needs the
  // control set's selector.
  auto letters = [](size_t n) { return std::vector<uint8_t>(n, 'Q'); };
  auto withZero = [&](size_t n) {
    auto v = letters(n);
    v.push_back(0);
    return v;
  };
  // With 1279 letters the selector makes 1280 coded bytes, which fit one frame; one more letter
  // needs another. After 1278 letters the frame holds 1279, and the zero still goes in with its
  // selector, giving 1281.
  struct Case {
    std::vector<uint8_t> file;
    size_t frames;      // frames until the end mark, that one included
    size_t firstCoded;  // coded length of the first frame
  } cases[] = {{{}, 1, 2},           {letters(1), 2, 2},     {letters(1279), 2, 1280}, {letters(1280), 3, 1280},
               {withZero(1278), 2, 1281}, {letters(3000), 4, 1280}};
  for (const auto &k : cases) {
    const std::vector<uint8_t> &file = k.file;
    size_t pos = 0, frames = 0;
    // Encoder and decoder both live outside the loop, so that a selector state carried from one
    // frame to the next is the same on both sides.
    CutEncoder enc;
    std::vector<uint8_t> decoded;
    CutDecoder dec([&](const uint8_t *p, size_t n) {
      decoded.insert(decoded.end(), p, p + n);
      return true;
    });
    for (;;) {
      // Frame numbers start at 1. The callback returns false once the file is used up. The end
      // mark gets a frame of its own, so even a one-letter file takes two, while an empty file
      // sends the end mark at once.
      UploadFrame f = BuildDataFrame(static_cast<int>(frames + 1), 17, enc, [&](uint8_t *b) {
        if (pos == file.size()) return false;
        *b = file[pos++];
        return true;
      });
      ++frames;
      if (frames == 1) {
        EXPECT_EQ(f.codedLength, k.firstCoded) << file.size();
      }
      // Five bytes come before the data: 0xC1, the frame number, the block check and two length
      // digits.
      ASSERT_EQ(f.bytes.size(), f.codedLength + 5);
      EXPECT_EQ(f.bytes[0], 0xC1);
      EXPECT_EQ(f.bytes[1], FrameChar(static_cast<int>(frames)));
      // The length is written in base 64, high digit first: 1280 gives 20 and 0, and 1281 gives 20
      // and 1.
      EXPECT_EQ(FrameValue(f.bytes[3]) * 64 + FrameValue(f.bytes[4]), static_cast<int>(f.codedLength));
      // The check covers the coded data only, and must be computed with the same 17 that was given
      // to BuildDataFrame.
      EXPECT_EQ(f.bytes[2], BlockCheck(17, f.bytes.data() + 5, f.codedLength));
      EXPECT_LE(f.codedLength, kFrameDataMax + 1);
      dec.Data(f.bytes.data() + 5, f.codedLength);
      if (f.endOfFile) {
        EXPECT_EQ(f.codedLength, 2u);
        EXPECT_EQ(FrameValue(f.bytes[3]), 0);
        EXPECT_EQ(FrameValue(f.bytes[4]), 2);
        break;
      }
      // Stops the test if the end frame fails to come; the longest case needs four frames.
      ASSERT_LT(frames, 10u);
    }
    dec.Flush();
    EXPECT_EQ(frames, k.frames) << file.size();
    EXPECT_EQ(decoded, file) << file.size();
  }
  // The alphabet: a-z, & - . , : +, A-Z, 0-5; anything else counts as 0.
  EXPECT_EQ(FrameChar(0), 0x81);
  // 26 letters fill 0 to 25, the six signs 26 to 31, the capitals 32 to 57 and the digits 58 to
  // 63.
  EXPECT_EQ(FrameChar(26), 0x50);
  EXPECT_EQ(FrameChar(63), 0xF5);
  EXPECT_EQ(FrameValue(0xC1), 32);
  // An unknown character therefore reads the same as 'a', whose value is also 0.
  EXPECT_EQ(FrameValue(0x00), 0);
}

TEST(CutCoding, TextTheTerminalSends) {
  // An output of 0x00 means the character has no counterpart, as for 0x0D or the no-break space
  // 0xA0, which does not become a blank. The curly quotes 0x91 and 0x94 turn into the plain EBCDIC
  // ones, 0x7D and 0x7F.
  struct Case {
    uint8_t in, out;
  } cases[] = {{'A', 0xC1}, {'a', 0x81}, {'$', 0x5B}, {0xA3, 0xB1}, {0x0D, 0x00}, {0x7F, 0x00}, {0xA0, 0x00},
               {0xAD, 0x60}, {0xDE, 0x8E}, {0xFE, 0xAE}, {0xEE, 0x48}, {0x82, 0x6B}, {0x91, 0x7D}, {0x94, 0x7F},
               {0x96, 0xCA}, {0x98, 0xA1}, {0x81, 0x00}, {' ', 0x40}, {'0', 0xF0}};
  for (const auto &k : cases) EXPECT_EQ(AnsiToEbcdic(k.in), k.out) << int(k.in);
}

TEST(IndFileCommands, CmsAndTsoTexts) {
  struct Case {
    int host;
    const char *verb, *remote;
    uint16_t flags;
    // For a fixed-format CMS file a record length of 80 is left out of the command, while 132 is
    // written as LRECL 132.
    int lrecl, blk, prim, sec;
    // Compared exactly, including a trailing blank: a flag that adds no text of its own, such as
    // kFlagVerify for CMS, still leaves one. The CMS option list opens a parenthesis and does not
    // close it.
    const char *text;
    const char *options = "";
  } cases[] = {
      {kHostCms, "PUT", "PROFILE EXEC", kFlagAscii | kFlagCrlf, 80, 0, 0, 0, "IND$FILE PUT PROFILE EXEC A (ASCII CRLF"},
      {kHostCms, "GET", "PROFILE EXEC B", kFlagAppend, 80, 0, 0, 0, "IND$FILE GET PROFILE EXEC B "},
      {kHostCms, "PUT", "DATA FILE", kFlagFixed, 80, 0, 0, 0, "IND$FILE PUT DATA FILE A (RECFM F"},
      {kHostCms, "PUT", "DATA FILE", kFlagFixed, 132, 0, 0, 0, "IND$FILE PUT DATA FILE A (RECFM F LRECL 132"},
      {kHostCms, "PUT", "DATA FILE", kFlagVerify, 80, 0, 0, 0, "IND$FILE PUT DATA FILE A "},
      {kHostCms, "PUT", "DATA FILE", 0, 80, 0, 0, 0, "IND$FILE PUT DATA FILE A"},
      {kHostTso, "PUT", "USER.DATA", kFlagVariable | kFlagTracks, 255, 3120, 10, 5,
       "IND$FILE PUT USER.DATA RECFM(V) LRECL(255) BLKSIZE(3120) SPACE(10,5) TRACKS"},
      {kHostTso, "GET", "USER.DATA", kFlagAscii | kFlagAppend, 80, 0, 0, 0, "IND$FILE GET USER.DATA ASCII "},
      {kHostTso, "GET", "USER.DATA", 0, 80, 0, 0, 0, "IND$FILE GET USER.DATA"},
      // The additional command options: inside the CMS option list, after the TSO keywords.
      {kHostCms, "PUT", "PROFILE EXEC", kFlagAscii | kFlagCrlf, 80, 0, 0, 0,
       "IND$FILE PUT PROFILE EXEC A (ASCII CRLF TRUNC", " TRUNC "},
      {kHostCms, "GET", "DATA FILE", 0, 80, 0, 0, 0, "IND$FILE GET DATA FILE A (NOTRUNC", "NOTRUNC"},
      {kHostCms, "PUT", "DATA FILE", 0, 80, 0, 0, 0, "IND$FILE PUT DATA FILE A", "   "},
      {kHostTso, "PUT", "USER.DATA", kFlagAscii, 80, 0, 0, 0, "IND$FILE PUT USER.DATA ASCII UNIT(SYSDA)",
       "UNIT(SYSDA)"},
      {kHostTso, "GET", "USER.DATA", kFlagAscii | kFlagAppend, 80, 0, 0, 0, "IND$FILE GET USER.DATA ASCII NOSPACE",
       "NOSPACE"},
      {kHostTso, "GET", "USER.DATA", 0, 80, 0, 0, 0, "IND$FILE GET USER.DATA QUIET", "QUIET"},
  };
  for (const auto &k : cases) {
    TransferSettings s;
    s.hostSystem = k.host;
    s.flags = k.flags;
    s.recordLength = k.lrecl;
    s.blockSize = k.blk;
    s.primarySpace = k.prim;
    s.secondarySpace = k.sec;
    // Blanks around the options are trimmed, so a string of blanks adds nothing, not even the
    // parenthesis.
    s.options = k.options;
    std::string got;
    // TSO takes the remote name as one string, while the CMS builder wants it as separate words.
    if (k.host == kHostTso) {
      got = BuildTsoTransferCommand(s, k.verb, k.remote);
    } else {
      auto w = SplitWords(k.remote, 3);
      // Without a third word the file mode defaults to A. The comma keeps both steps under the if,
      // so a given mode such as B is left alone.
      if (w.size() < 3) w.resize(3), w[2] = "A";
      got = BuildTransferCommand(s, k.verb, w);
    }
    EXPECT_EQ(got, k.text) << k.options;
  }
}

}  // namespace
}  // namespace emu3270::indfile
