// The LZW record decompressor over hostile compressed streams, cut into records of every size
// a block or streaming protocol hands it; and the coder and decoder together, which must give
// back the input byte for byte.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "ft/ftctx.h"
#include "fuzz_support.h"

namespace {

std::string readAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes the stream through the decoder into path; the first failing result or the close's.
int decode(int protocol, const std::string &stream, size_t record, const std::string &path) {
  FTCTX *ctx = FTnewctx();
  ctx->protocol = protocol;
  FUZZ_CHECK(FTcinit(ctx) == 1, "tables");
  ctx->compress = 1;
  ctx->destdir = path.c_str();
  ctx->destisfile = 1;
  ctx->restart = 0;
  char name[FT_PATHSIZE] = "x";
  ctx->fp = FileOpenWrite(ctx, name, 2);
  FUZZ_CHECK(ctx->fp != nullptr, "open %s", path.c_str());
  int r = 0;
  for (size_t at = 0; at < stream.size() && !r; at += record) {
    const size_t n = std::min(record, stream.size() - at);
    std::memcpy(ctx->buf, stream.data() + at, n);
    ctx->cptr = ctx->uptr = ctx->buf;
    r = FTwriteblock(ctx, ctx->fp, ctx->buf, static_cast<int>(n));
  }
  const int c = FileClose(ctx, ctx->fp, 1);
  ctx->fp = nullptr;
  FTfreectx(ctx);
  return r ? r : c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const unsigned mode = in.byte();
  const int protocol = (mode & 1) ? FT_ZMODEM : FT_WEXOCRC;
  const size_t record = 1 + in.pick(200) * ((mode & 2) ? 8 : 1);
  const std::string body = in.rest();
  const std::string &dir = zelfuzz::scratchFolder();
  const std::string out = dir + "/lzw.out";

  if (!(mode & 4)) {
    decode(protocol, body, record, out);
    return 0;
  }
  // Round trip: the coder's blocks, then the decoder over them.
  const std::string src = dir + "/lzw.in";
  {
    std::ofstream f(src, std::ios::binary);
    f << body;
  }
  FTCTX *ctx = FTnewctx();
  ctx->protocol = protocol;
  FUZZ_CHECK(FTcinit(ctx) == 1, "tables");
  ctx->compress = 1;
  ctx->fp = FileOpenRead(ctx, src.c_str());
  FUZZ_CHECK(ctx->fp != nullptr, "open");
  std::string stream;
  const int block = protocol == FT_ZMODEM ? 1024 : 128;
  for (int guard = 0; guard < 1 << 20; ++guard) {
    const int n = FTreadblock(ctx, ctx->fp, ctx->buf, block);
    if (n <= 0) break;
    stream.append(reinterpret_cast<char *>(ctx->buf), static_cast<size_t>(n));
  }
  FileClose(ctx, ctx->fp, 0);
  ctx->fp = nullptr;
  FTfreectx(ctx);
  const int r = decode(protocol, stream, protocol == FT_ZMODEM ? record : 128, out);
  FUZZ_CHECK(r == 0, "round trip failed with %d", r);
  FUZZ_CHECK(readAll(out) == body, "round trip changed %zu bytes", body.size());
  return 0;
}
