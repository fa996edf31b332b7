// The Kermit engine over hostile peer bytes: the first byte chooses what reads them (the
// packet reader and data decoder, the receiver, the sender of a small file, a Get) and the
// settings; the rest is what the peer sends. Every run must end, with a result.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ft/ftctx.h"
#include "ft/kermit.h"
#include "ft/kermit_packet.h"
#include "fuzz_link.h"
#include "fuzz_support.h"

using ftfuzz::FuzzLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const unsigned mode = in.byte();
  FuzzLink link(in.data(), in.size());
  if ((mode & 3) == 0) {
    kermit::Coding c;
    if (mode & 4) c.qbin = '&';
    if (mode & 8) c.rept = '~';
    for (int i = 0; i < 64; ++i) {
      kermit::Packet p;
      kermit::ReadInfo info;
      auto r = kermit::readPacket(link, 1, '\r', mode & 0x10, p, info);
      if (r == kermit::ReadResult::Timeout || r == kermit::ReadResult::LineFailure) break;
      if (r != kermit::ReadResult::Ok) continue;
      FUZZ_CHECK(p.length >= 0 && p.length <= kermit::kMaxPacket, "length %d", p.length);
      std::vector<unsigned char> out;
      if (kermit::decodeData(p.data, static_cast<size_t>(p.length), c, out))
        FUZZ_CHECK(out.size() <= static_cast<size_t>(p.length) * 94, "decoded %zu", out.size());
      kermit::parseInit(p.data, static_cast<size_t>(p.length), 13);
    }
    return 0;
  }
  static const std::string folder = zelfuzz::scratchFolder();
  FTCTX *ctx = FTnewctx();
  ctx->protocol = FT_KERMIT;
  ctx->altcheck = (mode & 4) != 0;
  ctx->kermitecho = (mode & 8) != 0;
  ctx->rcvtimeout = 1;
  ctx->destdir = folder.c_str();
  if ((mode & 3) == 1) {
    FUZZ_CHECK(kermitRecvOver(ctx, link, "", 1) >= 0, "receive result");
  } else if ((mode & 3) == 2) {
    const std::string file = folder + "/send.bin";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
      for (int i = 0; i < 500; ++i) std::fputc((i * 13) & 0xFF, f);
      std::fclose(f);
    }
    FTinitlist(ctx, file.c_str(), 2);
    FUZZ_CHECK(kermitSendOver(ctx, link) >= 0, "send result");
  } else {
    FUZZ_CHECK(kermitRecvOver(ctx, link, "one.bin two.bin", 0) >= 0, "get result");
  }
  FTfreectx(ctx);
  return 0;
}
