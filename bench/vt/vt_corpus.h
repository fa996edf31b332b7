#pragma once
// Host output corpora shared by the VT benchmarks: the same bytes go to every terminal measured.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace vtbench {

constexpr size_t kCorpusBytes = 4 << 20;

// Plain ASCII lines that scroll the screen.
inline std::string plainAscii() {
  std::string s;
  const std::string line =
      "The quick brown fox jumps over the lazy dog 0123456789 "
      "abcdefghijklmnopqrstuvw\r\n";
  while (s.size() < kCorpusBytes) s += line;
  return s;
}

// Coloured listing: an SGR change every word, as ls --color or a compiler's diagnostics give.
inline std::string sgrHeavy() {
  std::string s;
  char buf[64];
  int n = 0;
  while (s.size() < kCorpusBytes) {
    for (int w = 0; w < 8; ++w, ++n) {
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dmword%02d\x1b[0m ", n % 2, 31 + n % 7, n % 100);
      s += buf;
    }
    s += "\x1b[1;4;7mend\x1b[m\r\n";
  }
  return s;
}

// Full-screen redraws by cursor addressing, as top and editors send them.
inline std::string cursorRedraw() {
  std::string s;
  char buf[64];
  int n = 0;
  while (s.size() < kCorpusBytes) {
    s += "\x1b[H\x1b[2J";
    for (int row = 1; row <= 24; ++row) {
      std::snprintf(buf, sizeof buf, "\x1b[%d;%dH%5d root 20 0 %6d S", row, 1 + (row * 7) % 40, n++,
                    row * 1000);
      s += buf;
      s += "\x1b[K";
    }
  }
  return s;
}

// UTF-8 CJK text: wide characters of three bytes each.
inline std::string utf8Cjk() {
  std::string s;
  const char *line =
      "\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\xe3\x81\xa7\xe3\x81\x99 "
      "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6\xe6\xb5\x8b\xe8\xaf\x95 "
      "\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xe6\xbc\xa2\xe5\xad\x97\xe3\x81\xae\xe6\x96\x87\r\n";
  while (s.size() < kCorpusBytes) s += line;
  return s;
}

// What real programs wrote to an 80x24 terminal (ls --color, top, vim, less; recorded by
// tests/peers/vt_record_corpus.py into the engine tests' data), one after another, repeated.
// Empty when the recordings cannot be read.
inline std::string realPrograms() {
  std::string one;
  for (const char *name : {"ls_color", "top_batch", "vim_edit", "less_page"}) {
    std::ifstream f(std::string(ZEL_VT_RECORDINGS) + "/" + name + ".bin", std::ios::binary);
    one.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  std::string s;
  if (one.empty()) return s;
  while (s.size() < kCorpusBytes) s += one;
  return s;
}

}  // namespace vtbench
