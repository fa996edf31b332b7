/*
 * Turns a password into hexadecimal text and back by swapping each byte through a table built from
 * a seed. The text is a length code, the seed and then the swapped bytes, two digits each, so
 * Unscramble can rebuild the same table from the seed it reads. The table and the sequence
 * position are shared by all scramblers, so two calls must not overlap.
 */
#include "nqscramble.h"

#include <cstdint>
#include <string>

#include "nqtypes.h"

namespace {

constexpr char kFiller[] = "k7Qz#pL2vX9m!rT4wE8y@uB5nH3jF6";
static_assert(sizeof kFiller - 1 == 30, "the filler is 30 characters");
constexpr uint8_t kSequence[] = {3, 7, 1, 12, 5, 9, 2, 14, 6, 11, 4, 13, 8, 0};
constexpr uint8_t kLengthAddend = 0xA7;
constexpr uint8_t kLengthMask = 0x5C;
constexpr int kSeedModulus = 29;
constexpr int kProbeMultiplier = 7;

// The substitution table and the sequence position; rebuilt from the start by every operation.
uint8_t gTable[256];
size_t gPos = 0;

// The zero at the end of kSequence marks the wrap to its start and is never returned, so a probe
// in buildTable moves forward at each step.
int nextNumber() {
  if (kSequence[gPos] == 0) gPos = 0;
  return kSequence[gPos++];
}

void buildTable(int seed) {
  gPos = 0;
  for (int i = 0; i < 255; ++i) gTable[i] = 0;
  // The seed from Scramble may be negative, but -3 and its stored byte 253 both give 253 here, so
  // both directions build the same table.
  int seedByte = ((seed % 256) + 256) % 256;
  for (int v = 1; v <= 255; ++v) {
    int p = ((seedByte + nextNumber()) % 256) & ~1;
    while (gTable[p] != 0) {
      p += nextNumber();
      if (p > 254) break;
    }
    if (p == 255) {
      p = nextNumber() * kProbeMultiplier;
      while (p < 255 && gTable[p] != 0) ++p;
    }
    if (p > 254) {
      p = 0;
      while (gTable[p] != 0) ++p;  // a free entry exists: v of 255 values are not yet placed
    }
    gTable[p] = static_cast<uint8_t>(v);
  }
}

const char kHex[] = "0123456789ABCDEF";

void putHex(std::wstring &out, unsigned byte) {
  out += static_cast<wchar_t>(kHex[(byte >> 4) & 0xF]);
  out += static_cast<wchar_t>(kHex[byte & 0xF]);
}

int hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The byte of the digit pair at pos, or -1.
int hexByte(const std::wstring &s, size_t pos) {
  if (pos + 1 >= s.size()) return -1;
  int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
  if (hi < 0 || lo < 0) return -1;
  return hi * 16 + lo;
}

}  // namespace

bool NqPasswordScrambler::Fits(const std::wstring &clear) { return narrow(clear).size() <= kMaxBytes; }

const wchar_t *NqPasswordScrambler::Scramble(const wchar_t *clear) {
  result_.clear();
  if (!clear || !*clear) return result_.c_str();
  std::string bytes = narrow(clear);
  if (bytes.size() > kMaxBytes) return result_.c_str();
  const size_t n = bytes.size();
  // A 5-byte password is padded to 35 bytes, one of 19 bytes or more to 49; the padding also feeds
  // the seed.
  std::string work = (bytes + kFiller).substr(0, kMaxBytes);
  uint32_t product = static_cast<uint32_t>(n);
  for (unsigned char b : work) product *= b;
  int seed = static_cast<int32_t>(product) % kSeedModulus;
  buildTable(seed);
  // For 5 bytes, 0xA7 - 5 is 0xA2 and 0xA2 ^ 0x5C is 0xFE; Unscramble undoes both steps to get 5
  // back.
  putHex(result_, (static_cast<unsigned>(kLengthAddend - n) & 0xFF) ^ kLengthMask);
  putHex(result_, static_cast<unsigned>(seed) & 0xFF);
  for (unsigned char b : work) putHex(result_, gTable[b]);
  return result_.c_str();
}

const wchar_t *NqPasswordScrambler::Unscramble(const wchar_t *stored) {
  result_.clear();
  if (!stored || !*stored) return result_.c_str();
  std::wstring form(stored);
  int code = hexByte(form, 0), seed = hexByte(form, 2);
  if (code < 0 || seed < 0) return result_.c_str();
  int n = kLengthAddend - (code ^ kLengthMask);
  if (n <= 0 || n > static_cast<int>(kMaxBytes)) return result_.c_str();
  if (form.size() < 4 + 2 * static_cast<size_t>(n)) return result_.c_str();
  buildTable(seed);
  uint8_t inverse[256];
  for (int p = 0; p < 255; ++p) inverse[gTable[p]] = static_cast<uint8_t>(p);
  // buildTable never fills entry 255, which stays 0, so byte 255 is written as 00 and turned back
  // here.
  inverse[0] = 255;
  std::string clear;
  for (int i = 0; i < n; ++i) {
    int v = hexByte(form, 4 + 2 * static_cast<size_t>(i));
    if (v < 0) return result_.c_str();
    clear += static_cast<char>(inverse[v]);
  }
  result_ = widen(clear);
  return result_.c_str();
}
