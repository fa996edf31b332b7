#pragma once
// Host streams built to cost a terminal engine as much as possible: random bytes, fragments of
// escape sequences, a control sequence of a million digits, one of half a million parameters,
// unterminated operating-system and device-control strings, and a block of sequences with huge
// counts (scroll, insert/delete line and character, erase, repeat, tabs, cursor moves) mixed
// with queries. Shared by the engine's tests and benchmarks.
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace hostile {

struct Payload {
  const char *name;
  std::string bytes;
};

inline std::string randomBytes(size_t size) {
  std::mt19937 rng(20260101);
  std::string out(size, '\0');
  for (char &c : out) c = static_cast<char>(rng() & 0xFF);
  return out;
}

inline std::string escapeFragments(size_t size) {
  static const char *const kPieces[] = {"\x1b[", "\x1b[?", "\x1b[>", "\x1b[=", "\x1bP", "\x1b]", "\x1b(", "\x1b)",
                                        "\x1b#", "\x1b ", "\x1b", "\x9b", "\x90", "\x9d", "\x9c", "\x18", "\x1a",
                                        ";", "0", "9", "99999", "$", "\"", "!", "m", "H", "J", "r", "S", "L", "\x07",
                                        "\x1b\\", "\r\n", "abc"};
  std::mt19937 rng(7);
  std::string out;
  while (out.size() < size) out += kPieces[rng() % (sizeof kPieces / sizeof kPieces[0])];
  out.resize(size);
  return out;
}

inline std::string csiMillionDigits(size_t size) {
  std::string out = "\x1b[";
  out.append(size > 4 ? size - 3 : 1, '9');
  out += 'S';
  return out;
}

inline std::string csiManyParameters(size_t size) {
  std::string out = "\x1b[";
  while (out.size() + 2 < size) out += "1;";
  out += 'm';
  return out;
}

inline std::string unterminatedOsc(size_t size) {
  std::string out = "\x1b]0;";
  out.append(size > 4 ? size - 4 : 1, 'A');
  return out;
}

inline std::string unterminatedDcs(size_t size) {
  std::string out = "\x1bP1$r";  // a status request whose data never ends
  while (out.size() < size) out += "0;1;2;3;4;5;6;7;8;9;";
  out.resize(size);
  return out;
}

// Large counts of every kind, the queries that make a host wait for answers, and some text so
// that the moves have something to move.
inline std::string largeArguments(size_t size) {
  static const char *const kSeq[] = {
      "\x1b[9999999S", "\x1b[9999999T", "\x1b[9999999L", "\x1b[9999999M", "\x1b[9999999@", "\x1b[9999999P",
      "\x1b[9999999X", "x\x1b[9999999b", "\x1b[9999999I", "\x1b[9999999Z", "\x1b[9999999A", "\x1b[9999999B",
      "\x1b[9999999C", "\x1b[9999999D", "\x1b[9999999E", "\x1b[9999999F", "\x1b[9999999G", "\x1b[9999999d",
      "\x1b[9999999e", "\x1b[9999999a", "\x1b[9999999`", "\x1b[9999999;9999999H", "\x1b[2;20r", "\x1b[r",
      "\x1b[5n", "\x1b[6n", "\x1b[c", "\x1b[>c", "\x1bZ", "line of text\r\n"};
  std::string out;
  size_t i = 0;
  while (out.size() < size) out += kSeq[i++ % (sizeof kSeq / sizeof kSeq[0])];
  return out;
}

// The seven payloads of `size` bytes each (about).
inline std::vector<Payload> all(size_t size) {
  return {{"random_bytes", randomBytes(size)},         {"escape_fragments", escapeFragments(size)},
          {"csi_million_digits", csiMillionDigits(size)}, {"csi_many_parameters", csiManyParameters(size)},
          {"unterminated_osc", unterminatedOsc(size)},  {"unterminated_dcs", unterminatedDcs(size)},
          {"large_arguments", largeArguments(size)}};
}

// Plain text of the same size: the reference rate.
inline std::string plainAscii(size_t size) {
  std::string out;
  int line = 0;
  while (out.size() < size) out += "The quick brown fox jumps over the lazy dog " + std::to_string(line++) + "\r\n";
  out.resize(size);
  return out;
}

}  // namespace hostile
