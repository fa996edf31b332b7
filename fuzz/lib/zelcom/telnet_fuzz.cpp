// The telnet negotiation filter both ways, fed whole and byte by byte: the data for the client,
// the negotiation replies, the bytes for the host and the modes reached must not depend on how
// the host's and the client's bytes were cut into reads.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "zelcom/telnetproto.h"

namespace {

struct Recorder : zelcom::TelnetHooks {
  std::vector<uint8_t> raw;
  int binaryNotices = 0, tlsStarts = 0, failures = 0;
  bool tlsWorks = false;
  void SendRaw(const uint8_t *data, size_t len) override { raw.insert(raw.end(), data, data + len); }
  void NotifyBinaryMode() override { ++binaryNotices; }
  bool StartTls() override {
    ++tlsStarts;
    return tlsWorks;
  }
  void TraceLine(unsigned, const std::string &line) override { FUZZ_CHECK(line.size() < 100000, "trace"); }
  void Fail(const std::string &) override { ++failures; }
};

struct Side {
  Recorder hooks;
  zelcom::TelnetProtocol proto{hooks};
  std::vector<uint8_t> toClient, toHost;
};

void configure(Side &s, uint8_t opts, const std::string &term) {
  s.proto.settings.terminalType = term;
  s.proto.settings.passThrough = opts & 1;
  s.proto.settings.mode3270 = opts & 2;
  s.proto.settings.mode5250 = opts & 4;
  s.proto.settings.tlsMode = (opts & 8) ? 1 : 0;
  s.proto.settings.startTlsWaitMs = 1000000;  // never reached within one input
  s.hooks.tlsWorks = opts & 16;
  s.proto.SetEorMode(opts & 32);
  s.proto.Connected();
  s.proto.SetBinaryMode(opts & 64);
  s.proto.ChangeWindowSize(80 + (opts & 7), 24 + (opts >> 5));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const uint8_t opts = in.byte();
  const size_t split = in.u16();
  std::string host = in.rest();
  std::string client;
  if (split < host.size()) {
    client = host.substr(split);
    host.resize(split);
  }
  Side whole, bytes;
  configure(whole, opts, "vt" + std::to_string(opts));
  configure(bytes, opts, "vt" + std::to_string(opts));

  const auto *h = reinterpret_cast<const uint8_t *>(host.data());
  const auto *c = reinterpret_cast<const uint8_t *>(client.data());
  whole.proto.FilterInbound(h, host.size(), whole.toClient);
  for (size_t i = 0; i < host.size(); ++i) bytes.proto.FilterInbound(h + i, 1, bytes.toClient);
  whole.proto.FilterOutbound(c, client.size(), whole.toHost);
  for (size_t i = 0; i < client.size(); ++i) bytes.proto.FilterOutbound(c + i, 1, bytes.toHost);

  FUZZ_CHECK(whole.toClient == bytes.toClient, "client data differs (%zu, %zu bytes)", whole.toClient.size(),
             bytes.toClient.size());
  FUZZ_CHECK(whole.toHost == bytes.toHost, "host data differs (%zu, %zu bytes)", whole.toHost.size(),
             bytes.toHost.size());
  FUZZ_CHECK(whole.hooks.raw == bytes.hooks.raw, "negotiation replies differ");
  FUZZ_CHECK(whole.proto.BinaryFromHost() == bytes.proto.BinaryFromHost() &&
                 whole.proto.BinaryToHost() == bytes.proto.BinaryToHost() &&
                 whole.proto.EorMode() == bytes.proto.EorMode() && whole.proto.Failed() == bytes.proto.Failed(),
             "modes differ");
  // Commands are taken out, never added (a failed session may show its reason instead).
  if (!whole.proto.Failed())
    FUZZ_CHECK(whole.toClient.size() <= host.size(), "more client data than host bytes");
  return 0;
}
