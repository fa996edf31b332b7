// The ZMODEM engine over hostile peer bytes: the first byte chooses what reads them (the frame
// layer's header and subpacket readers, the receiver, the sender of a small file) and the
// session's settings; the rest is what the peer sends. Every run must end, with a result.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "ft/ftctx.h"
#include "ft/zmodem.h"
#include "ft/zmodem_frame.h"
#include "fuzz_link.h"
#include "fuzz_support.h"

using ftfuzz::FuzzLink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const unsigned mode = in.byte();
  FuzzLink link(in.data(), in.size());
  if ((mode & 3) == 0) {
    zm::Frame f(link);
    f.sevenbit = mode & 0x10;
    f.escctl = mode & 0x20;
    f.hdrtimeout = 1;
    unsigned char hdr[4], buf[1024];
    try {
      for (int i = 0; i < 64; ++i) {
        int t = f.zreadhdr(hdr);
        FUZZ_CHECK(t >= -2 && t < 256, "header result %d", t);
        if (t == zm::ZTIMEOUT) break;
        int d = f.zreaddata(buf, static_cast<int>(sizeof buf) - ((mode >> 6) * 300));
        FUZZ_CHECK(f.rxcount >= 0 && f.rxcount <= static_cast<int>(sizeof buf), "count %d", f.rxcount);
        if (d == zm::ZTIMEOUT) break;
      }
    } catch (const zm::LineFailure &) {
    }
    return 0;
  }
  static const std::string folder = zelfuzz::scratchFolder();
  FTCTX *ctx = FTnewctx();
  ctx->protocol = (mode & 4) ? FT_WWEXOCRC : FT_ZMODEM;
  ctx->zmodem32 = (mode & 8) != 0;
  ctx->esc8bit = (mode & 0x10) != 0;
  ctx->escctl = (mode & 0x20) != 0;
  ctx->compressok = (mode & 0x40) != 0;
  ctx->retries = 2;
  ctx->baud = 9600;
  ctx->destdir = folder.c_str();
  if ((mode & 3) == 1) {
    FUZZ_CHECK(zmodemRecvOver(ctx, link) >= 0, "receive result");
  } else {
    const std::string file = folder + "/send.bin";
    if (FILE *f = std::fopen(file.c_str(), "wb")) {
      for (int i = 0; i < 3000; ++i) std::fputc((i * 7) & 0xFF, f);
      std::fclose(f);
    }
    FTinitlist(ctx, file.c_str(), 2);
    const bool command = (mode & 3) == 3;
    FUZZ_CHECK(zmodemSendOver(ctx, link, command ? "? hello" : "", "target", command) >= 0, "send result");
  }
  FTfreectx(ctx);
  return 0;
}
