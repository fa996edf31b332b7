// ASCII transfer: one local file sent to the host as if typed, either as a stream of characters
// or line by line with a wait for the host's prompt character after each line. There is no
// receiving side: a receive points the user to data capture.
#include "ft/ftctx.h"
#include "util/strings.h"
#include "util/trace.h"

namespace {

constexpr int kAborted = 285;

// A character to the host, or into the caller's buffer with option B. -1 when the connection
// took nothing (gone, or the transfer was stopped).
int AsciiPutChar(FTCTX *ctx, int c, unsigned char *buffer) {
  if (ctx->flags & FTF_B) {
    if (buffer) *buffer = static_cast<unsigned char>(c);
    return 0;
  }
  return FTcomputd(ctx, c);
}

// Option A: CR dropped, LF sent as CR LF.
int AsciiPutText(FTCTX *ctx, int c, unsigned char *buffer) {
  if (ctx->flags & FTF_A) {
    if (c == '\r') return 0;
    if (c == '\n' && !(ctx->flags & FTF_B) && FTcomputc(ctx, '\r') < 0) return -1;
  }
  return AsciiPutChar(ctx, c, buffer);
}

// 0 the prompt came (or a line time-out is ignored), 1 time-outs used up, 2 stop or line gone,
// 3 binary-mode notice.
int AsciiWaitPrompt(FTCTX *ctx, int prompt) {
  int idle = ctx->idletime;
  for (;;) {
    const int c = FTcomgetc(ctx, 1);
    if (c == (prompt & 0xff)) return 0;
    if (c >= 0) {
      if (ctx->flags & FTF_S) FTecho(ctx, c);
      continue;
    }
    if (c == -1) return 2;
    if (c == -3) return 3;
    if (idle == 0) continue;  // no limit
    if (--idle == 0) {
      FTstat(ctx, ST_MSG, 259);
      return (ctx->flags & FTF_I) ? 0 : 1;
    }
  }
}

void showEcho(FTCTX *ctx) {
  while (FTcomstnh(ctx) > 0) FTecho(ctx, FTcomin(ctx));
}

int AsciiSendLines(FTCTX *ctx) {
  ctx->flags &= ~FTF_B;
  FTstat(ctx, ST_CALC);
  int lines = 0;
  int c;
  while ((c = FTreadchar(ctx, ctx->fp)) >= 0) {
    ++ctx->bytes;
    if ((ctx->flags & FTF_A) && c == 26) break;
    if (AsciiPutText(ctx, c, nullptr) < 0) {
      FTstat(ctx, ST_ERR, kAborted);
      return 2;
    }
    if (c == '\n') {
      if (!(ctx->flags & FTF_S)) FTstat(ctx, ST_CALC);
      if (const int r = AsciiWaitPrompt(ctx, ctx->asciichar)) {
        FTstat(ctx, ST_ERR, kAborted);
        return r;
      }
      ++lines;
    }
  }
  FTstat(ctx, ST_MSG, 391, lines);
  FTstat(ctx, ST_END, 278);
  return 0;
}

int AsciiSendChars(FTCTX *ctx) {
  FTstat(ctx, ST_CALC);
  unsigned char scratch = 0;
  int error = 0;
  long sent = 0;
  int c;
  while ((c = FTreadchar(ctx, ctx->fp)) >= 0) {
    ++ctx->bytes;
    if ((ctx->flags & FTF_A) && c == 26) break;
    if (FTwchkstop(ctx)) {
      error = 2;
      break;
    }
    if (ctx->flags & FTF_S) showEcho(ctx);
    // A write the connection refuses (the line went, or Abort stopped the client) ends the
    // transfer: the rest of the file would be lost while reported as sent.
    if (AsciiPutText(ctx, c, &scratch) < 0) {
      error = 2;
      break;
    }
    if (++sent % 128 == 0 && !(ctx->flags & FTF_S)) FTstat(ctx, ST_CALC);
  }
  FTstat(ctx, ST_CALC);
  if (ctx->flags & FTF_S) showEcho(ctx);
  if (error) {
    FTstat(ctx, ST_ERR, kAborted);
    return error;
  }
  FTstat(ctx, ST_MSG, 283);
  FTstat(ctx, ST_END, 278);
  return 0;
}

}  // namespace

int AsciiSend(FTCTX *ctx, char *first, char *, int flags) {
  ctx->nfiles = 0;
  if (!first || !*first) return ctx->result = 0;
  if (ctx->flags & (FTF_X | FTF_WILD)) {
    TraceLog(0x40, "%s:%d error %d\n", "AsciiSend", 70, 1144);
    OutError(1144);
    return ctx->result = 0;
  }
  int result = 0;
  ctx->active = 1;
  FTstat(ctx, ST_START);
  char name[FT_PATHSIZE], path[FT_PATHSIZE];
  if (FTnxtlist(ctx, name)) {
    FTlistpath(ctx, name, path);
    ctx->fp = FileOpenRead(ctx, path);
    if (ctx->fp) {
      FTstat(ctx, ST_MSG, 277, path);
      result = flags == 1 ? AsciiSendLines(ctx) : AsciiSendChars(ctx);
      FileClose(ctx, ctx->fp, 0);
      if (result == 0) ctx->nfiles = 1;
    }
  }
  FTstat(ctx, ST_OFF);
  ctx->active = 0;
  return ctx->result = result;
}

int AsciiRecv(FTCTX *ctx, char *, char *, int, int16_t *, int, int) {
  TraceLog(0x40, "%s:%d error %d\n", "AsciiRecv", 102, 390);
  return ctx->result = OutError(390);
}
