// A byte link over two buffers for the engines' unit tests: reads take scripted input (a
// time-out once it is used up, a line failure when told), writes are kept for inspection.
#pragma once

#include <deque>
#include <vector>

#include "ft/zmodem_link.h"

class ScriptLink : public FtByteLink {
 public:
  std::deque<unsigned char> input;
  std::vector<unsigned char> output;
  bool failWhenEmpty = false;
  bool keepOnPurge = false;  // a script that runs on past the engine's discards
  int timeouts = 0;

  void feed(const std::vector<unsigned char> &bytes) {
    input.insert(input.end(), bytes.begin(), bytes.end());
  }
  void feed(const char *text) {
    while (*text) input.push_back(static_cast<unsigned char>(*text++));
  }

  int getByte(int) override {
    if (input.empty()) {
      if (failWhenEmpty) return -1;
      ++timeouts;
      return -2;
    }
    unsigned char c = input.front();
    input.pop_front();
    return c;
  }
  int waiting() override { return static_cast<int>(input.size()); }
  void write(const unsigned char *data, size_t length) override {
    output.insert(output.end(), data, data + length);
  }
  void putPaced(unsigned char byte) override { output.push_back(byte); }
  void purgeInput() override {
    if (!keepOnPurge) input.clear();
  }
  void flushOutput() override {}
  void sendBreak() override {}
  void pause(int) override {}
};
