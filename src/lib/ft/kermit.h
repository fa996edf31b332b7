// Kermit file transfer over the session: basic Kermit, stop and wait, type-1 block check.
// KermitSend and KermitRecv (the protocol table's entries) are declared with the engine context.
#pragma once

#include "ft/ftctx.h"
#include "ft/zmodem_link.h"

// The engines over a byte link of the caller's; the entries bind the context's connection.
// Results: 0 success, 1 failure, 2 line failure.
int kermitSendOver(FTCTX *ctx, FtByteLink &link);
// receive non-zero: take what the remote sends; zero: ask the remote server for the names in
// first ('R' packets).
int kermitRecvOver(FTCTX *ctx, FtByteLink &link, const char *first, int receive);
