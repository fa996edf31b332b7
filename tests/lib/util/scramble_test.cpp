/*
 * Checks a reversible scrambling of short texts into printable characters, and the six-bit coding
 * that packs three bytes into four characters. Most tests go through two local helpers that supply
 * the buffers and turn results into strings, while the layout test calls the coder directly. The
 * key is shared state: the test that replaces it must reset it, or later forms would differ.
 */
#include "util/scramble.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Also checks on every call that the returned length matches the terminated string.
std::string scramble(const std::string &text) {
  char out[SCRAMBLE_MAX_FORM + 8];
  int n = ScrambleText(text.data(), out, static_cast<int>(text.size()));
  EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
  return out;
}

// A refused form and an empty text both return an empty string, so a caller that must tell them
// apart passes result and looks for -1.
std::string unscramble(const std::string &form, int *result = nullptr) {
  char out[SCRAMBLE_MAX_TEXT + 8] = {};
  int n = UnscrambleText(form.data(), out, static_cast<int>(form.size()));
  if (result) *result = n;
  return n < 0 ? std::string() : std::string(out);
}

TEST(Scrambler, FormLengthIsAMultipleOfFour) {
  EXPECT_EQ(scramble("a").size(), 4u);
  EXPECT_EQ(scramble("ab").size(), 4u);
  EXPECT_EQ(scramble("abc").size(), 4u);
  EXPECT_EQ(scramble("abcd").size(), 8u);
  // The 384 bytes kept make 384 / 3 * 4 = 512 characters.
  EXPECT_EQ(scramble(std::string(500, 'x')).size(), 512u);  // cut to 384 bytes
}

TEST(Scrambler, RoundTripsAndAvoidsQuotingCharacters) {
  std::string all;
  // Starts at 1 because a zero byte would end the text when the helper turns the buffer back into
  // a string.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string samples[] = {
      "p", "pw", "s3cret!", "with blank \"quote\" $x 'y' \\ ^", all.substr(0, 255), std::string(384, 'Z')};
  for (const std::string &s : samples) {
    std::string form = scramble(s);
    EXPECT_EQ(form.find_first_of(" \"$'\\^"), std::string::npos) << form;
    for (char c : form) EXPECT_TRUE(c >= 32 && c < 127) << form;
    EXPECT_EQ(unscramble(form), s);
  }
}

// Five or three characters are not whole groups of four and give -1. In the last case the first
// group yields 3 bytes before the stop. Its literal is split because the letter A would otherwise
// be read as part of the hex escape.
TEST(Scrambler, MalformedFormsAreRefused) {
  int r = 0;
  unscramble("abcde", &r);
  EXPECT_EQ(r, -1);
  unsigned char out[8];
  EXPECT_EQ(DecodeSixBit("abc", out, 3), -1);
  // Decoding stops at a character below 32.
  EXPECT_EQ(DecodeSixBit("AAAA\x01"
                         "AAA",
                         out, 8),
            3);
}

TEST(Scrambler, SixBitLayout) {
  // Bits are taken lowest first. 0xFF gives 0x3F and leaves 0x03, 0x00 adds nothing, the low two
  // bits of 0x81 become 0x10, and its upper six are 0x20. Adding 32 makes them printable.
  const unsigned char b[] = {0xFF, 0x00, 0x81};
  char out[16];
  EXPECT_EQ(EncodeSixBit(b, out, 3), 4);
  EXPECT_EQ(out[0], 0x3F + 32);
  EXPECT_EQ(out[1], 0x03 + 32);
  EXPECT_EQ(out[2], 0x10 + 32);
  EXPECT_EQ(out[3], 0x20 + 32);
  // One byte needs two characters and the rest of the group is filled with p. Data characters run
  // from 32 to 95 and p is 112, so the filler cannot be mistaken for data.
  EXPECT_EQ(EncodeSixBit(b, out, 1), 4);
  EXPECT_STREQ(out + 2, "pp");
  EXPECT_EQ(EncodeSixBit(b, out, 2), 4);
  EXPECT_STREQ(out + 3, "p");
  unsigned char back[4];
  // out still holds the two-byte form, so its single filler makes the decoder report 2 bytes and
  // not 3.
  EXPECT_EQ(DecodeSixBit(out, back, 4), 2);
  EXPECT_EQ(back[0], 0xFF);
  EXPECT_EQ(back[1], 0x00);
}

TEST(Scrambler, KeyIsSharedAndReplaceable) {
  std::string form = scramble("secret");
  const unsigned char other[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ScrambleSetKey(other);
  EXPECT_NE(scramble("secret"), form);
  EXPECT_EQ(unscramble(scramble("secret")), "secret");
  ScrambleResetKey();
  // Getting the first form again shows that the starting key is back and that equal text gives
  // equal output under one key.
  EXPECT_EQ(scramble("secret"), form);
}

}  // namespace
