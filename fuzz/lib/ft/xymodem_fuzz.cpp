// XMODEM, XMODEM-CRC and YMODEM over hostile peer bytes: the receiver takes blocks, block 0
// headers and control bytes from the input; the sender takes the receiver's replies from it.
// Files go to the scratch folder only, whatever names a block 0 gives.
#include <cstring>
#include <fstream>
#include <string>

#include "ft/ftctx.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const unsigned mode = in.byte();
  static const int kProtocols[] = {FT_XMODEM, FT_XMODEMCRC, FT_YMODEM};
  const std::string &dir = zelfuzz::scratchFolder();
  const std::string peer = in.rest();

  FTCTX *ctx = FTnewctx();
  ctx->protocol = kProtocols[mode % 3];
  ctx->retries = 1 + (mode >> 2) % 4;
  ctx->rcvtimeout = 1;
  ctx->hstimeout = 10;
  ctx->destdir = dir.c_str();
  if (mode & 0x20) ctx->flags |= FTF_M;
  FTMemoryChannel chan(reinterpret_cast<const unsigned char *>(peer.data()), peer.size());
  ctx->chan = &chan;
  int result;
  if (mode & 0x40) {
    const std::string file = dir + "/send.bin";
    {
      std::ofstream out(file, std::ios::binary);
      out << std::string(1500, 'S');
    }
    FTinitlist(ctx, file.c_str(), 2);
    result = ModemSend(ctx, nullptr, nullptr, 0);
  } else {
    std::string first = dir + "/xmodem.bin";
    result = ModemRecv(ctx, first.data(), nullptr, 0, nullptr, 0, 0);
  }
  FUZZ_CHECK(result == ctx->result, "result %d, context %d", result, ctx->result);
  FUZZ_CHECK(result >= 0 && result <= 2, "result %d", result);
  FUZZ_CHECK(ctx->fp == nullptr, "a file was left open");
  if (!(mode & 0x40)) FUZZ_CHECK(ctx->bytes <= peer.size(), "wrote %u from %zu bytes", ctx->bytes, peer.size());
  FTfreectx(ctx);
  return 0;
}
