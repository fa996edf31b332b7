// The protocol table of the transfer workers.
#pragma once

#include "ft/ftctx.h"

struct FTEngineRow {
  FTSendEngine send;
  FTRecvEngine recv;
  // The host command of a Get that asks the host to send (WWEXOCRC: "xfer <files> <folder>"),
  // called as (ctx, command, null, 1).
  FTSendEngine command = nullptr;
};

// The row of a protocol id, null for an id outside the table. A row's engines may be null: the
// protocol has no engine and a transfer ends at once.
const FTEngineRow *FTengine(int protocol);
