// ZMODEM batch transfers over the session (and WWEXOCRC, the same engine with a host command in
// front and an operating-system byte in the headers). ZmodemSend and ZmodemRecv are declared
// with the engine context: ZmodemSend's last argument non-zero makes its first text a remote
// command; ZmodemSendFiles is the send entry of the protocol table, whose Flags value never
// turns a file list into a command.
#pragma once

#include "ft/ftctx.h"
#include "ft/zmodem_link.h"

int ZmodemSendFiles(FTCTX *ctx, char *first, char *second, int flags);

// The engines over a byte link of the caller's (the entries bind the context's connection).
// Results: 0 success, 1 failure, 2 abort or line failure.
int zmodemSendOver(FTCTX *ctx, FtByteLink &link, const char *first, const char *second, int command);
int zmodemRecvOver(FTCTX *ctx, FtByteLink &link);
