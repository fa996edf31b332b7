// Host records the 3270 benchmarks share, and the record file the fake host replays.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace emu3270 {

inline void Sba(std::vector<uint8_t> &r, int a) {
  static const uint8_t code[64] = {
      0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
      0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
      0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
      0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};
  r.insert(r.end(), {0x11, code[(a >> 6) & 0x3F], code[a & 0x3F]});
}

// 24x80 with 48 fields: two per row, each an SBA, a start field and its text (2,068 bytes).
inline std::vector<uint8_t> FullScreen48() {
  std::vector<uint8_t> r = {0xF5, 0xC3};
  for (int f = 0; f < 48; ++f) {
    Sba(r, f * 40);
    r.insert(r.end(), {0x1D, uint8_t(f % 2 ? 0x40 : 0x60)});
    for (int i = 0; i < 38; ++i) r.push_back(uint8_t(0xC1 + (f + i) % 9));
  }
  r.insert(r.end(), {0x11, 0x40, 0x40});
  while (r.size() < 2068) r.push_back(0x40);
  return r;
}

// The fake host's record file: one record a line as hex bytes.
inline void WriteRecordFile(const std::string &path, const std::vector<std::vector<uint8_t>> &records) {
  std::ofstream out(path);
  for (const auto &rec : records) {
    for (uint8_t b : rec) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%02X ", b);
      out << hex;
    }
    out << "\n";
  }
}
inline void WriteRecordFile(const std::string &path, const std::vector<uint8_t> &record) {
  WriteRecordFile(path, std::vector<std::vector<uint8_t>>{record});
}

}  // namespace emu3270
