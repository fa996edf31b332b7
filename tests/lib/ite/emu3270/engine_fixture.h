// A session of the engine with hooks that record what the engine asks of its owner.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ite/emu3270/datastream.h"

namespace emu3270::test {

// Drives the engine without a window or a network: Feed passes bytes to AssembleHostRecord as one
// finished host record, the engine updates the Host3270 and calls back into the hooks, and a test
// then reads the screen through Row or the replies, traces and counters kept here. SetUp builds a
// new Host3270 and attaches the hooks before InitDataStream.
struct RecordingHooks : Host3270Hooks {
  std::vector<std::string> traces;
  std::vector<std::vector<uint8_t>> records;  // complete inbound records
  std::vector<uint8_t> partial;
  int unlocks = 0, beeps = 0;
  bool connected = true;
  bool TraceOn(int) override { return true; }
  void Trace(int, const std::string &line) override { traces.push_back(line); }
  // Pieces gather in partial until one comes with eor: 7D without it, then 40 with it, give the
  // single record 7D 40. While connected is false nothing is stored and the engine gets false.
  bool SendToHost(const uint8_t *d, size_t n, bool eor) override {
    if (!connected) return false;
    partial.insert(partial.end(), d, d + n);
    if (eor) {
      records.push_back(partial);
      partial.clear();
    }
    return true;
  }
  void KeyboardUnlock() override { ++unlocks; }
  void Beep() override { ++beeps; }
  bool Traced(const std::string &part) const {
    for (const auto &t : traces)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h = std::make_unique<Host3270>();
    h->hooks = &hooks;
    InitDataStream(*h);
  }
  void Feed(std::initializer_list<int> bytes) {
    std::vector<uint8_t> v;
    for (int b : bytes) v.push_back(uint8_t(b));
    Feed(v);
  }
  void Feed(const std::vector<uint8_t> &v) { AssembleHostRecord(*h, v.data(), v.size(), true); }
  // Latin-1 text of one screen row, field attributes shown as blanks (as s3270's Ascii()).
  std::string Row(int row) const {
    std::string s;
    for (int c = 0; c < h->cols; ++c) {
      // Buffer addresses run row by row from 0: with 80 columns, row 1 and column 2 give 82.
      const int a = row * h->cols + c;
      s += IsFieldAttribute(*h, a) ? ' ' : char(CodeToDisplay(h->ps[a]));
    }
    return s;
  }
  static std::vector<uint8_t> Bytes(std::initializer_list<int> bytes) {
    std::vector<uint8_t> v;
    for (int b : bytes) v.push_back(uint8_t(b));
    return v;
  }
  // Declared before h, so it outlives the Host3270 that points to it.
  RecordingHooks hooks;
  std::unique_ptr<Host3270> h;
};

}  // namespace emu3270::test
