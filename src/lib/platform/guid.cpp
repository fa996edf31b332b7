/*
 * Converts identifiers between text and the GUID struct and makes random ones. The parser settles
 * the length, braces and dashes first, then reads hex fields at fixed offsets; the last eight
 * bytes are read singly, so their text order is their memory order.
 */
#include "platform/guid.h"

#include <cstdio>
#include <random>

namespace plat {
namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly the given number of digits; on a bad digit out may already hold part of the value.
bool readHex(std::string_view s, size_t pos, size_t digits, uint64_t &out) {
  if (pos + digits > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < digits; ++i) {
    int v = hexValue(s[pos + i]);
    if (v < 0) return false;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 16 + 15 = 31.
    out = (out << 4) | static_cast<uint64_t>(v);
  }
  return true;
}
}  // namespace

std::optional<GUID> parseGuid(std::string_view text) {
  // 36 characters plus two braces; text with a single brace has 37 and fails the next length
  // check.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
    return std::nullopt;
  GUID g{};
  uint64_t v;
  if (!readHex(text, 0, 8, v)) return std::nullopt;
  g.Data1 = static_cast<DWORD>(v);
  if (!readHex(text, 9, 4, v)) return std::nullopt;
  g.Data2 = static_cast<WORD>(v);
  if (!readHex(text, 14, 4, v)) return std::nullopt;
  g.Data3 = static_cast<WORD>(v);
  // These two bytes sit at offsets 19 and 21; the dash at 23 is why the other six start at 24.
  for (int i = 0; i < 2; ++i) {
    if (!readHex(text, 19 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  for (int i = 0; i < 6; ++i) {
    if (!readHex(text, 24 + 2 * i, 2, v)) return std::nullopt;
    g.Data4[2 + i] = static_cast<BYTE>(v);
  }
  return g;
}

std::string formatGuid(const GUID &g) {
  // The text takes 38 characters and the closing null, so 40 bytes hold it.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

GUID newGuid() {
  std::random_device rd;
  GUID g{};
  g.Data1 = rd();
  DWORD w = rd();
  g.Data2 = static_cast<WORD>(w);
  // The top four bits carry the version: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<WORD>(((w >> 16) & 0x0FFF) | 0x4000);
  DWORD a = rd(), b = rd();
  for (int i = 0; i < 4; ++i) g.Data4[i] = static_cast<BYTE>(a >> (8 * i));
  for (int i = 0; i < 4; ++i) g.Data4[4 + i] = static_cast<BYTE>(b >> (8 * i));
  // The top two bits carry the variant: 0xFF becomes 0xBF, so this byte's first digit is 8, 9, A
  // or B.
  g.Data4[0] = static_cast<BYTE>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}
}  // namespace plat
