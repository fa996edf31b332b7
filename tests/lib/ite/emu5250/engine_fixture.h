// A 5250 engine with a host that records what reaches it: the records sent (header checked and
// stripped), keyboard lock and unlock, alarms, caret moves and painted runs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ite/emu5250/datastream.h"
#include "ite/emu5250/input.h"
#include "ite/emu5250/present.h"
#include "ite/emu5250/session.h"

namespace e5test {

using namespace emu5250;
using Bytes = std::vector<uint8_t>;

// One record as the engine sent it, taken apart by RecordingHost::WriteRecord: flags is header
// byte 7, opcode is header byte 9, and data is what follows the 10-byte header.
struct Sent {
  uint8_t flags = 0, opcode = 0;
  Bytes data;
};

// The vectors only grow, so within a test they keep records, events and runs in arrival order,
// while the caret fields hold just the latest position. A test sets the flags and emulation
// directly to choose what the engine is told.
struct RecordingHost : CFwsHost {
  std::vector<Sent> sent;
  std::vector<std::string> events;
  std::vector<CellRun> runs;
  int emulation = 2;
  bool notAnEmulator = false;
  bool showAttributes = false;
  bool failWrites = false;
  int caretRow = 0, caretCol = 0;
  int writeErrors = 0;
  bool traceOn = false;

  bool TraceOn(int) override { return traceOn; }
  int WriteRecord(const uint8_t *d, size_t n) override {
    // A simulated failure returns before anything is stored, so sent holds only the writes that
    // succeeded.
    if (failWrites) return -1;
    EXPECT_GE(n, 10u);
    EXPECT_EQ(((d[0] << 8) | d[1]), static_cast<int>(n)) << "record length";
    EXPECT_EQ(d[2], 0x12);
    EXPECT_EQ(d[3], 0xA0);
    EXPECT_EQ(d[6], 0x04);
    sent.push_back({d[7], d[9], Bytes(d + 10, d + n)});
    return static_cast<int>(n) + 2;
  }
  void WriteError() override { ++writeErrors; }
  void KeyboardLock(bool system) override { events.push_back(system ? "lock system" : "lock ii"); }
  void KeyboardUnlock() override { events.push_back("unlock"); }
  void Alarm() override { events.push_back("alarm"); }
  void MessageOn() override { events.push_back("message on"); }
  void MessageOff() override { events.push_back("message off"); }
  void InsertOn() override { events.push_back("insert on"); }
  void InsertOff() override { events.push_back("insert off"); }
  void ScreenSizeChanged() override { events.push_back("size"); }
  void MoveCaret(int r, int c) override { caretRow = r, caretCol = c; }
  void PaintRun(const CellRun &r) override { runs.push_back(r); }
  bool NotAnEmulator() override { return notAnEmulator; }
  int EmulationIndex() override { return emulation; }
  bool ShowAttributes() override { return showAttributes; }
  // Matches the whole string at any position, so "lock" does not find "lock system", and neither
  // order nor repetition is checked.
  bool HasEvent(const std::string &e) const {
    for (auto &x : events)
      if (x == e) return true;
    return false;
  }
};

// A record of the given opcode with its 10-byte header.
inline Bytes Record(uint8_t opcode, const Bytes &data, uint8_t flags = 0) {
  Bytes r = {0, 0, 0x12, 0xA0, 0, 0, 0x04, flags, 0, opcode};
  r.insert(r.end(), data.begin(), data.end());
  // The length goes in last, high byte first, because it counts the header too: 3 data bytes give
  // 13, stored as 00 0D.
  r[0] = static_cast<uint8_t>(r.size() >> 8);
  r[1] = static_cast<uint8_t>(r.size());
  return r;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// EBCDIC of printable ASCII text.
inline Bytes E(const std::string &text) {
  Bytes out;
  // The unsigned loop variable keeps the table index from going negative for bytes above 0x7F.
  for (unsigned char c : text) out.push_back(kDisplayToEbcdic[c]);
  return out;
}

// Start of Field with an FFW, attribute 0x20 and a length.
inline Bytes SF(uint16_t ffw, int length, uint8_t attribute = 0x20, const Bytes &controlWords = {}) {
  Bytes r = {0x1D};
  // An ffw of 0 leaves the word out altogether. SF(0x4000, 10) yields 1D 40 00 20 00 0A, and
  // control words would go between the 00 and the attribute 20.
  if (ffw) r.push_back(static_cast<uint8_t>(ffw >> 8)), r.push_back(static_cast<uint8_t>(ffw));
  r.insert(r.end(), controlWords.begin(), controlWords.end());
  r.push_back(attribute);
  r.push_back(static_cast<uint8_t>(length >> 8));
  r.push_back(static_cast<uint8_t>(length));
  return r;
}
inline Bytes SBA(int row, int col) { return {0x11, static_cast<uint8_t>(row), static_cast<uint8_t>(col)}; }
inline Bytes IC(int row, int col) { return {0x13, static_cast<uint8_t>(row), static_cast<uint8_t>(col)}; }
inline Bytes WTD(uint8_t cc1 = 0x00, uint8_t cc2 = 0x18) { return {0x04, 0x11, cc1, cc2}; }
inline Bytes ClearUnit() { return {0x04, 0x40}; }

inline Bytes Sense4(const Sense &s) { return Bytes(s.begin(), s.end()); }

// Declaration order matters here: session keeps a pointer to host, ds to session, and input to
// both, so each must be constructed after what it points at and destroyed before it.
struct EngineFixture : ::testing::Test {
  RecordingHost host;
  CFwsSession session{&host};
  CDataStream ds{&session};
  CInput input{&session, &ds};

  void SetUp() override { session.Reset(); }

  void Feed(const Bytes &record) { ds.ReceiveBytes(record.data(), record.size(), true); }
  // Put/get record.
  void Put(const Bytes &data) { Feed(Record(3, data)); }
  uint8_t At(int row, int col) const { return session.display[session.AddressOf(row, col)]; }
  // The caller keeps the n cells inside the display, as the copy runs on linearly across row ends.
  Bytes Range(int row, int col, int n) const {
    const int a = session.AddressOf(row, col);
    return Bytes(session.display.begin() + a, session.display.begin() + a + n);
  }
  // Valid only once a record has been sent, since back() needs a non-empty vector.
  const Sent &Last() const { return host.sent.back(); }
  // The negative responses sent since the start.
  std::vector<Bytes> Negatives() const {
    std::vector<Bytes> out;
    // The flags must equal 0x80 exactly; a record with further bits set is not counted.
    for (auto &s : host.sent)
      if (s.flags == 0x80) out.push_back(s.data);
    return out;
  }
  void Keys(std::initializer_list<int> keys) {
    for (int k : keys) input.ProcessKey(k);
  }
  void Type(const std::string &text) {
    for (unsigned char c : text) input.ProcessKey(c);
  }
  // The four digits of the operator error on the error line, "" when none.
  std::string OperatorError() const {
    const int first = (session.table->errorRow - 1) * session.Columns();
    // A 0x28 in the first cell of the error row is the sign that an error is displayed. The row is
    // 1-based, so row 24 on 80 columns would start at 23 * 80 = 1840.
    if (session.display[first] != 0x28) return "";
    std::string code;
    for (int i = 1; i <= 4; ++i) code += static_cast<char>('0' + (session.display[first + i] & 0x0F));
    // EBCDIC digits are F0 to F9, so the low nibble is the digit: F0 F0 F0 F5 reads as "0005".
    return code;
  }
};

}  // namespace e5test
