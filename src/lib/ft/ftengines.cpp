// Which engine serves which protocol id, for the send and the receive worker. Ids without an
// engine (EXTERN, COMPSRVB, HTTP, EMAIL, MODEM7) end a transfer at once.
// The ZMODEM send entry takes the file list whatever the Flags value; ZmodemSend with a non-zero
// last argument sends a remote command, the host command of a WWEXOCRC Get.
#include "ft/ftengines.h"
#include "ft/ftftp.h"
#include "ft/zmodem.h"

namespace {

// One row per protocol id: {send, receive[, host command]}.
constexpr FTEngineRow kEngines[FT_NPROTOCOLS] = {
    /* 0 WEXOCRC    */ {WexoCrcSend, WexoCrcRecv},
    /* 1 WWEXOCRC   */ {ZmodemSendFiles, ZmodemRecv, ZmodemSend},
    /* 2 XMODEM-CRC */ {ModemSend, ModemRecv},
    /* 3 XMODEM     */ {ModemSend, ModemRecv},
    /* 4 YMODEM     */ {ModemSend, ModemRecv},
    /* 5 ZMODEM     */ {ZmodemSendFiles, ZmodemRecv},
    /* 6 KERMIT     */ {KermitSend, KermitRecv},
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
