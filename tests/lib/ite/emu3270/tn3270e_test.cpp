// TN3270E records: header checks, dispatch by data type, BIND sizes and responses.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "ite/emu3270/tn3270e.h"

namespace emu3270::test {
namespace {

using Tn3270e = EngineTest;
// Each test builds a TN3270E record by hand, five header bytes followed by a body, and passes it
// to DeliverTn3270eRecord on the fixture's session. The effects are read from three places: the
// screen row or the session's sizes, the returned outcome, and for short records the trace. The
// last argument is the mask of agreed functions, so the same record can be tried with and without
// RESPONSES.
constexpr int kAll = (1 << tn3270e::kFnBindImage) | (1 << tn3270e::kFnResponses) | (1 << tn3270e::kFnSysreq);

std::vector<uint8_t> Rec(std::initializer_list<int> header, std::initializer_list<int> body) {
  std::vector<uint8_t> v;
  for (int b : header) v.push_back(uint8_t(b));
  for (int b : body) v.push_back(uint8_t(b));
  return v;
}

TEST_F(Tn3270e, DispatchByDataType) {
  struct Case {
    const char *what;
    std::vector<uint8_t> record;
    const char *row0;
    bool respond;
    // Compared only in cases where respond is true; elsewhere the value has no effect.
    bool positive;
  } cases[] = {
      {"3270-DATA", Rec({0, 0, 0, 0, 1}, {0xF5, 0xC3, 0xC1, 0xC2}), "AB", false, true},
      {"3270-DATA always-response", Rec({0, 0, 2, 0, 7}, {0xF5, 0xC3, 0xC1}), "A", true, true},
      {"3270-DATA error-response, fine", Rec({0, 0, 1, 0, 8}, {0xF5, 0xC3, 0xC1}), "A", false, true},
      {"3270-DATA error-response, bad command", Rec({0, 0, 1, 0, 9}, {0x99, 0xC3, 0xC1}), "A", true, false},
      {"SSCP-LU-DATA", Rec({7, 0, 0, 0, 0}, {0xF5, 0xC3, 0xC4}), "D", false, true},
      {"NVT-DATA as text", Rec({5, 0, 0, 0, 0}, {'h', 'i', '\r', '\n', '!'}), "hi", false, true},
      {"RESPONSE dropped", Rec({2, 0, 0, 0, 0}, {0xF5, 0xC3, 0xC5}), "", false, true},
      {"REQUEST dropped", Rec({6, 0, 0, 0, 0}, {0xF5}), "", false, true},
      {"SCS-DATA dropped", Rec({1, 0, 0, 0, 0}, {0xC1}), "", false, true},
      {"unknown type dropped", Rec({0x44, 0, 2, 0, 0}, {0xF5, 0xC3, 0xC1}), "", false, true},
      {"header only", Rec({0, 0, 0, 0, 0}, {}), "", false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case on an empty screen; otherwise the "hi" of the NVT case would still be in
    // row 0 when the dropped records expect nothing there.
    InitDataStream(*h);
    const Tn3270eOutcome o = DeliverTn3270eRecord(*h, c.record.data(), c.record.size(), kAll);
    EXPECT_TRUE(o.valid);
    std::string row = Row(0);
    // On an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row
    // is erased and compares equal to "".
    row.erase(row.find_last_not_of(' ') + 1);
    EXPECT_EQ(row, c.row0);
    EXPECT_EQ(o.respond, c.respond);
    if (o.respond) {
      EXPECT_EQ(o.positive, c.positive);
      const auto r = BuildTn3270eResponse(o);
      // Five header bytes plus one status byte.
      ASSERT_EQ(r.size(), 6u);
      EXPECT_EQ(r[0], tn3270e::kResponse);
      EXPECT_EQ(r[2], c.positive ? 0 : 1);
      EXPECT_EQ(r[4], c.record[4]);  // the request's sequence number
    }
  }
  // Without RESPONSES agreed nothing is answered.
  const auto rec = Rec({0, 0, 2, 0, 7}, {0xF5, 0xC3});
  EXPECT_FALSE(DeliverTn3270eRecord(*h, rec.data(), rec.size(), 0).respond);
}

TEST_F(Tn3270e, ShortRecordsAndBindImages) {
  // Lengths 0 to 4 all stop short of the five-byte header.
  for (size_t n = 0; n < tn3270e::kHeaderSize; ++n) {
    const uint8_t bytes[5] = {0, 0, 0, 0, 0};
    EXPECT_FALSE(DeliverTn3270eRecord(*h, bytes, n, kAll).valid) << n;
  }
  EXPECT_TRUE(hooks.Traced("no TN3270E header"));
  // BIND with explicit alternate size 27x132; Erase/Write Alternate then uses it.
  std::vector<uint8_t> bind(30, 0);
  bind[0] = 0x31;
  // Default size 24x80, then alternate size 27x132, each as rows before columns.
  bind[20] = 24, bind[21] = 80, bind[22] = 27, bind[23] = 132, bind[24] = 0x7F;
  auto rec = Rec({3, 0, 0, 0, 0}, {});
  rec.insert(rec.end(), bind.begin(), bind.end());
  DeliverTn3270eRecord(*h, rec.data(), rec.size(), kAll);
  EXPECT_TRUE(h->bound);
  const auto ewa = Rec({0, 0, 0, 0, 0}, {0x7E, 0xC3});
  DeliverTn3270eRecord(*h, ewa.data(), ewa.size(), kAll);
  EXPECT_EQ(h->rows, 27);
  EXPECT_EQ(h->cols, 132);
  // A cut-off BIND and an impossible size leave the sizes alone.
  for (std::vector<uint8_t> bad : {std::vector<uint8_t>{3, 0, 0, 0, 0, 0x31, 1, 2},
                                   [&] {
                                     auto b = rec;
                                     // The BIND follows the five header bytes, so its byte 22 is
                                     // byte 27 of the record.
                                     b[5 + 22] = 200, b[5 + 23] = 200;
                                     return b;
                                   }()}) {
    // Sets a known value before each bad record, so that a change made by either one shows up.
    h->modelRows = 27;
    // The outcome is still valid, because the header is whole even though the BIND is unusable.
    EXPECT_TRUE(DeliverTn3270eRecord(*h, bad.data(), bad.size(), kAll).valid);
    EXPECT_EQ(h->modelRows, 27);
  }
  const auto unbind = Rec({4, 0, 0, 0, 0}, {0x01});
  DeliverTn3270eRecord(*h, unbind.data(), unbind.size(), kAll);
  EXPECT_FALSE(h->bound);
  // The loop above left 27 here, so 24 can only come from the UNBIND.
  EXPECT_EQ(h->modelRows, 24);
}

}  // namespace
}  // namespace emu3270::test
