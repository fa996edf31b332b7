// Host data capture of the 5250 control against the fake TN5250 host: the file holds each host
// record (header and data) followed by FF EF, raw or with NUL, CR, SUB and DEL dropped.
#include <fstream>
#include <iterator>

#include "control_fixture.h"

namespace e5ctl {
namespace {

using Capture5250 = ControlFixture;

std::vector<uint8_t> Bytes(const std::string &hex) {
  std::vector<uint8_t> out;
  std::istringstream in(hex);
  std::string b;
  while (in >> b) out.push_back(static_cast<uint8_t>(std::stoi(b, nullptr, 16)));
  return out;
}

// A record as the host sends it: the 10-byte header (length, type 12A0, variable header length
// 4, flags, opcode), then the data.
std::vector<uint8_t> Framed(const std::string &hex) {
  const std::vector<uint8_t> b = Bytes(hex);
  const size_t n = 10 + b.size() - 1;
  std::vector<uint8_t> r = {static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0x12, 0xA0, 0, 0, 4, 0, 0, b[0]};
  r.insert(r.end(), b.begin() + 1, b.end());
  return r;
}

TEST_F(Capture5250, FileHoldsTheHostRecordsFilteredOrRaw) {
  for (int mode : {1, 0}) {
    SCOPED_TRACE(mode);
    // The record carries a NUL, a CR, a SUB and a DEL in a field's text (its start differs per
    // case: the screen of the case before is still shown when the next session starts).
    const std::string mark = mode ? "AB" : "XY";
    const std::string record = "03 04 40 04 11 00 18 11 01 02 " + Hex(Ebcdic(mark)) + " 00 0D 1A 7F " + Hex(Ebcdic("CD"));
    ASSERT_TRUE(StartHost({record}));
    const std::string path = dir / ("cap" + std::to_string(mode) + ".bin");
    auto invoke = [&](const char *name, std::vector<plat::ctl::Variant> args, WORD flags) {
      const plat::ctl::DispMember *m = c->memberTable().byName(name);
      ASSERT_TRUE(m) << name;
      std::vector<VARIANT> raw;
      for (auto &a : args) raw.push_back(*a.get());
      DISPPARAMS p{raw.data(), static_cast<UINT>(raw.size())};
      plat::ctl::Variant r;
      EXPECT_EQ(c->Invoke(m->id, flags, &p, r.get()), S_OK) << name;
    };
    invoke("CaptureMode", {plat::ctl::Variant::fromLong(mode)}, DISPATCH_PROPERTYPUT);
    invoke("Capture", {plat::ctl::Variant::fromLong(1), plat::ctl::Variant::fromText(path)}, DISPATCH_METHOD);
    invoke("Capture", {plat::ctl::Variant::fromLong(7), plat::ctl::Variant::fromText("")}, DISPATCH_METHOD);
    Aim();
    ASSERT_EQ(c->Connect(), 0);
    ASSERT_TRUE(WaitScreen(mark)) << HostLog();
    invoke("Capture", {plat::ctl::Variant::fromLong(9), plat::ctl::Variant::fromText("")}, DISPATCH_METHOD);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> expect;
    for (uint8_t b : Framed(record))
      if (mode || (b != 0x00 && b != 0x0D && b != 0x1A && b != 0x7F)) expect.push_back(b);
    expect.push_back(0xFF);
    expect.push_back(0xEF);
    EXPECT_EQ(got, expect);
    c->Disconnect();
    host.stop();
  }
}

}  // namespace
}  // namespace e5ctl
