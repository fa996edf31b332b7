// The WEXOCRC and LINE receiver over hostile sender bytes: probes, headers with any names and
// sizes, packets of every form with any length bytes, compressed data. Files go to the scratch
// folder only.
#include <string>

#include "ft/ftctx.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const unsigned mode = in.byte();
  const std::string &dir = zelfuzz::scratchFolder();
  const std::string peer = in.rest();
  const std::string single = dir + "/single.bin";

  FTCTX *ctx = FTnewctx();
  ctx->protocol = (mode & 1) ? FT_LINE : FT_WEXOCRC;
  ctx->retries = 1 + (mode >> 1) % 4;
  ctx->rcvtimeout = 1;
  ctx->hstimeout = 3;
  ctx->compressok = (mode & 0x10) != 0;
  if (mode & 0x20) ctx->flags |= FTF_R;
  if (mode & 0x40) ctx->flags |= FTF_M;
  // A folder, or (LINE) one file.
  ctx->destdir = (mode & 0x80) ? single.c_str() : dir.c_str();
  FTMemoryChannel chan(reinterpret_cast<const unsigned char *>(peer.data()), peer.size());
  ctx->chan = &chan;
  char first[1] = "";
  const int result = WexoCrcRecv(ctx, first, nullptr, 0, nullptr, 0, 0);
  FUZZ_CHECK(result == ctx->result, "result %d, context %d", result, ctx->result);
  FUZZ_CHECK(ctx->fp == nullptr, "a file was left open");
  FUZZ_CHECK(ctx->htab == nullptr, "the compression tables were kept");
  FTfreectx(ctx);
  return 0;
}
