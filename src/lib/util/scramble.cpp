/*
 * Turns short texts into a printable form and back. Scrambling XORs the bytes with a repeating
 * key, packs them six bits to a character and swaps the troublesome characters for letters;
 * unscrambling undoes these steps in reverse order on a copy of its input. Both directions use one
 * process-wide key without a lock, so a text reads back only under the key that wrote it.
 */
#include "util/scramble.h"

#include <cstring>

namespace {
const unsigned char kDefaultKey[8] = {0x5A, 0x3C, 0x96, 0x71, 0xE4, 0x2B, 0xC8, 0x0F};
unsigned char g_key[8] = {0x5A, 0x3C, 0x96, 0x71, 0xE4, 0x2B, 0xC8, 0x0F};

// The six characters that the quoting rules of settings files and scripts treat specially, and
// the letters that stand for them (letters the six-bit encoding never produces).
const char kSpecial[6] = {' ', '"', '$', '\'', '\\', '^'};
// Paired with kSpecial by index. The encoding yields codes 32 to 95 only, so lower-case letters,
// from 97 up, are free for these and for the pad.
const char kLetter[6] = {'q', 'r', 's', 't', 'u', 'v'};
constexpr char kPad = 'p';
}  // namespace

// A null key leaves the current one in place.
void ScrambleSetKey(const unsigned char key[8]) {
  if (key) std::memcpy(g_key, key, sizeof g_key);
}

void ScrambleResetKey() { std::memcpy(g_key, kDefaultKey, sizeof g_key); }

// XOR is its own inverse, so the same call mixes and unmixes, provided the bytes start at the same
// key position.
void ScrambleMixKey(const unsigned char *text, unsigned char *result, int length) {
  if (!text || !result) return;
  for (int i = 0; i < length; ++i) result[i] = static_cast<unsigned char>(text[i] ^ g_key[i % 8]);
}

// A non-zero direction turns special characters into letters, zero turns them back; a zero byte
// ends the work early.
void ScrambleSubstitute(char *text, int length, int direction) {
  if (!text) return;
  const char *from = direction ? kSpecial : kLetter;
  const char *to = direction ? kLetter : kSpecial;
  for (int i = 0; i < length && text[i]; ++i)
    for (int k = 0; k < 6; ++k)
      if (text[i] == from[k]) {
        text[i] = to[k];
        break;
      }
}

// Packs three bytes into four characters, lowest bits first: 1, 2, 3 give the values 1, 8, 48, 0
// and so the codes 33, 40, 80, 32. One leftover byte gives two characters and two pads, two give
// three and one pad.
int EncodeSixBit(const unsigned char *b, char *result, int length) {
  if (!b || !result || length < 0) return 0;
  int n = 0;
  for (int i = 0; i < length; i += 3) {
    int left = length - i;
    unsigned b0 = b[i], b1 = left > 1 ? b[i + 1] : 0, b2 = left > 2 ? b[i + 2] : 0;
    result[n++] = static_cast<char>((b0 & 0x3F) + 32);
    if (left == 1) {
      result[n++] = static_cast<char>((b0 >> 6) + 32);
      result[n++] = kPad;
      result[n++] = kPad;
      break;
    }
    result[n++] = static_cast<char>((((b1 & 0x0F) << 2) | (b0 >> 6)) + 32);
    if (left == 2) {
      result[n++] = static_cast<char>((b1 >> 4) + 32);
      result[n++] = kPad;
      break;
    }
    result[n++] = static_cast<char>((((b2 & 0x03) << 4) | (b1 >> 4)) + 32);
    result[n++] = static_cast<char>((b2 >> 2) + 32);
  }
  result[n] = 0;
  return n;
}

// Returns the byte count without adding a terminator, since the bytes may hold zeros.
int DecodeSixBit(const char *chars, unsigned char *result, int length) {
  if (!chars || !result || length < 0 || length % 4) return -1;
  int n = 0;
  for (int i = 0; i < length; i += 4) {
    unsigned v[4];
    for (int k = 0; k < 4; ++k) {
      unsigned c = static_cast<unsigned char>(chars[i + k]) & 0x7F;
      if (c < 32) return n;  // the text ends here
      v[k] = c - 32;
    }
    result[n++] = static_cast<unsigned char>(v[0] | ((v[1] & 3) << 6));
    if (chars[i + 2] == kPad) return n;
    result[n++] = static_cast<unsigned char>((v[1] >> 2) | ((v[2] & 0x0F) << 4));
    if (chars[i + 3] == kPad) return n;
    result[n++] = static_cast<unsigned char>((v[2] >> 4) | (v[3] << 2));
  }
  return n;
}

// Takes length bytes, zeros included, and cuts them at 384, whose form is 512 characters.
int ScrambleText(const char *text, char *result, int length) {
  if (!result) return 0;
  result[0] = 0;
  if (!text || length <= 0) return 0;
  if (length > SCRAMBLE_MAX_TEXT) length = SCRAMBLE_MAX_TEXT;
  unsigned char mixed[SCRAMBLE_MAX_TEXT];
  ScrambleMixKey(reinterpret_cast<const unsigned char *>(text), mixed, length);
  int n = EncodeSixBit(mixed, result, length);
  ScrambleSubstitute(result, n, 1);
  return n;
}

// The result needs room for three bytes per four characters plus the terminator, at most 385. The
// returned length stops at the first zero byte in the text.
int UnscrambleText(const char *scrambled, char *result, int length) {
  if (!scrambled || !result || length < 0) return -1;
  if (length > SCRAMBLE_MAX_FORM) length = SCRAMBLE_MAX_FORM;
  if (length % 4) return -1;
  char copy[SCRAMBLE_MAX_FORM + 1];
  std::memcpy(copy, scrambled, static_cast<size_t>(length));
  copy[length] = 0;
  ScrambleSubstitute(copy, length, 0);
  unsigned char bytes[SCRAMBLE_MAX_TEXT + 1];
  int n = DecodeSixBit(copy, bytes, length);
  if (n < 0) return -1;
  ScrambleMixKey(bytes, reinterpret_cast<unsigned char *>(result), n);
  result[n] = 0;
  return static_cast<int>(std::strlen(result));
}
