// Which engine serves which protocol id, for the send and the receive worker. Ids without an
// engine (EXTERN, COMPSRVB, HTTP, EMAIL) end a transfer at once.
#include "ft/ftengines.h"

#include "ft/ftftp.h"

namespace {

// One row per protocol id: {send, receive[, host command]}.
constexpr FTEngineRow kEngines[FT_NPROTOCOLS] = {
    /* 0 WEXOCRC    */ {WexoCrcSend, WexoCrcRecv},
    /* 1 WWEXOCRC   */ {nullptr, nullptr},
    /* 2 XMODEM-CRC */ {ModemSend, ModemRecv},
    /* 3 XMODEM     */ {ModemSend, ModemRecv},
    /* 4 YMODEM     */ {ModemSend, ModemRecv},
    /* 5 ZMODEM     */ {nullptr, nullptr},
    /* 6 KERMIT     */ {nullptr, nullptr},
    /* 7 FTP        */ {FtpPut, FtpRecv},
    /* 8 EXTERN     */ {nullptr, nullptr},
    /* 9 COMPSRVB   */ {nullptr, nullptr},
    /* 10 ASCII     */ {AsciiSend, AsciiRecv},
    /* 11 HTTP      */ {nullptr, nullptr},
    /* 12 EMAIL     */ {nullptr, nullptr},
    /* 13 LINE      */ {WexoCrcSend, WexoCrcRecv},
    /* 14 MODEM7    */ {nullptr, nullptr},
};

}  // namespace

const FTEngineRow *FTengine(int protocol) {
  return protocol >= 0 && protocol < FT_NPROTOCOLS ? &kEngines[protocol] : nullptr;
}
