// The byte link of the Kermit and ZMODEM engines bound to the engine context's connection.
#pragma once

#include "ft/ftctx.h"
#include "ft/zmodem_link.h"

class CtxLink : public FtByteLink {
 public:
  explicit CtxLink(FTCTX *ctx) : ctx_(ctx) {}
  int getByte(int timeoutSeconds) override { return FTcomgetc(ctx_, timeoutSeconds); }
  int waiting() override { return FTcomstnh(ctx_); }
  void write(const unsigned char *data, size_t length) override {
    FTcomwrite(ctx_, data, static_cast<int>(length));
  }
  void putPaced(unsigned char byte) override { FTcomputc(ctx_, byte); }
  void purgeInput() override { FTcompurge(ctx_); }
  void flushOutput() override { FTcomflush(ctx_); }
  void sendBreak() override { FTcombreak(ctx_); }
  void pause(int seconds) override { FTsleep(ctx_, seconds); }

 private:
  FTCTX *ctx_;
};
