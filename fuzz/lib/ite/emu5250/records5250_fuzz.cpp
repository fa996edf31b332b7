// Host records into the 5250 engine: the first byte picks the emulation, whether trace text is
// built and whether keys follow; the rest are host bytes cut into records at every 0xFF 0xEF
// pair (as IAC EOR ends one on the wire). After every record the session's sizes, addresses
// and format table keep their invariants; then keys derived from the input act on the screen
// and every reply is built within its buffers.
#include <cstdint>
#include <memory>

#include "fuzz_support.h"
#include "ite/emu5250/datastream.h"
#include "ite/emu5250/input.h"
#include "ite/emu5250/present.h"

namespace {

struct Host : emu5250::CFwsHost {
  bool trace = false;
  int emulation = 2;
  size_t sent = 0;
  bool TraceOn(int) override { return trace; }
  int EmulationIndex() override { return emulation; }
  int WriteRecord(const uint8_t *, size_t n) override {
    FUZZ_CHECK(n >= 10 && n < 65536, "record of %zu bytes", n);
    sent += n;
    return static_cast<int>(n) + 2;
  }
  void PaintRun(const emu5250::CellRun &r) override {
    FUZZ_CHECK(r.row >= 1 && r.column >= 1 && r.cells.size() <= emu5250::kMaxColumns, "run %d %d", r.row, r.column);
  }
};

void Check(const emu5250::CFwsSession &s) {
  using namespace emu5250;
  FUZZ_CHECK(s.Columns() >= 1 && s.Columns() <= kMaxColumns && s.Rows() >= 1 && s.Rows() <= kMaxRows, "size");
  FUZZ_CHECK(s.display.size() == static_cast<size_t>(s.Columns() * s.Rows()), "display %zu", s.display.size());
  FUZZ_CHECK(s.lastAddress == s.Columns() * s.Rows() - 1, "last address %d", s.lastAddress);
  FUZZ_CHECK(s.currentAddress >= -1 && s.currentAddress <= s.lastAddress + 1, "address %d", s.currentAddress);
  FUZZ_CHECK(s.receive.size() <= kReceiveCap, "receive %zu", s.receive.size());
  const CFieldTable &t = *s.table;
  FUZZ_CHECK(t.count() <= kMaxFields, "fields %d", t.count());
  int modified = 0, end = -1;
  for (const auto &e : t.entries) {
    FUZZ_CHECK(e.length >= 1 && e.start >= end && e.start + e.length <= s.lastAddress + 1, "field %d+%d", e.start,
               e.length);
    end = e.start + e.length;
    modified += e.mdt();
  }
  FUZZ_CHECK(modified == t.modified, "modified %d != %d", modified, t.modified);
  if (s.currentField && s.currentField != &t.errorLine)
    FUZZ_CHECK(t.IndexOf(s.currentField) >= 0, "current field outside the table");
}

const int kKeys[] = {'A', '1', ' ', '-', 9,    276,  277,  278,  279,  280,  300,  301,  319,  257,
                     1120, 1122, 1144, 1147, 1148, 1149, 1150, 1151, 1156, 1157, 1158, 1159, 1160, 1161,
                     1162, 1163, 1169, 1172, 1173, 1175, 1176, 1177, 1178, 'z', 0x4000 | 0x4E2D};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  Host host;
  host.trace = data[0] & 0x10;
  host.emulation = data[0] & 3;
  auto session = std::make_unique<emu5250::CFwsSession>(&host);
  session->Reset();
  emu5250::CDataStream ds(session.get());
  emu5250::CInput input(session.get(), &ds);
  size_t start = 1;
  for (size_t i = 1; i + 1 < size; ++i) {
    if (data[i] == 0xFF && data[i + 1] == 0xEF) {
      ds.ReceiveBytes(data + start, i - start, true);
      Check(*session);
      start = i + 2;
      ++i;
    }
  }
  ds.ReceiveBytes(data + start, size - start, true);
  Check(*session);
  if (data[0] & 0x20) {
    for (size_t i = 1; i < size && i < 200; ++i) {
      input.ProcessKey(kKeys[data[i] % (sizeof kKeys / sizeof kKeys[0])]);
      Check(*session);
    }
  }
  session->pendingRead = 0x52;
  session->pendingAid = 1169;
  ds.ProcessRead();
  std::vector<uint8_t> saved;
  ds.BuildSavedScreen(&saved);
  session->RepaintAll();
  (void)emu5250::ScreenHashText(*session);
  return 0;
}
