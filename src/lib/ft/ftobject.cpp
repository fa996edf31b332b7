// Protocol objects: the engine context they own, their setters and the connection they attach.
#include "ft/ftobject.h"

#include <cerrno>
#include <cstring>

#include "platform/ui/commdlg.h"
#include "platform/ui/sysui.h"
#include "te/tecontrol/control/connclient.h"
#include "util/paths.h"

namespace {

// Builds one object per transfer protocol, each holding an engine context from construction to
// destruction, and ties that context to the session's connection. FTcreateProtocolObject maps an
// id to a class, whose base constructor creates the context, resets its texts, hooks up the link
// record and stores the protocol. Setters then fill the context. AttachConnection looks the
// connection up by the name given to SetCommLink, so that call has to come first, and
// DetachConnection undoes the attachment.
constexpr int kLineSpeedProperty = 305;
// The line speed shown and used for time-outs when the connection is not a serial line.
constexpr int kDefaultBaud = 9600;

}  // namespace

CFTBase::CFTBase(int protocol) {
  setprogname("ft");
  m_ctx = FTnewctx();
  m_link = std::make_unique<FTLINK>();
  ClearTexts();
  InitLink();
  m_ctx->showproto = 1;
  m_ctx->protocol = protocol;
}

CFTBase::~CFTBase() {
  // Comes before FTfreectx because DetachConnection still writes to the context.
  DetachConnection();
  // m_link is a member and is destroyed after this body, so the context's link pointer stays valid
  // while the context is freed.
  FTfreectx(m_ctx);
}

void CFTBase::ClearTexts() {
  for (char **t : {&m_ctx->extxfer, &m_ctx->extget, &m_ctx->emailaddr, &m_ctx->emailsubj, &m_ctx->host, &m_ctx->user,
                   &m_ctx->password})
    FTsettext(t, nullptr);
}

// The context only borrows this pointer; m_link keeps the ownership.
void CFTBase::InitLink() { m_ctx->link = m_link.get(); }

void CFTBase::SetMode(const std::string &v) {
  if (!v.empty() && v[0] == 'a') {
    m_ctx->mode = 'a';
    m_ctx->flags |= FTF_M | FTF_C;
  } else {
    m_ctx->mode = 'b';
    // Clears just these two bits, even if SetFlags had set them; other flag bits stay.
    m_ctx->flags &= ~(FTF_M | FTF_C);
  }
}

void CFTBase::ShowLastError() {
  // Copied at once, before another call can change errno.
  const int e = errno;
  MessageBoxA(nullptr, e ? std::strerror(e) : "", "Error", MB_ICONINFORMATION);
}

bool CFTBase::AttachConnection() {
  // A previous attachment is let go first: its pump would otherwise stay on the connection.
  DetachConnection();
  m_manager = std::make_unique<CTConnectionManagerClient>();
  m_conn = m_manager->ConnectionFromHandle(m_commLink);
  if (!m_conn) return false;
  if (m_conn->Attach() != 0) {
    // Without this, Connection() would return a connection that failed to attach, and
    // DetachConnection would switch its write mode.
    m_conn.reset();
    return false;
  }
  int baud = kDefaultBaud;
  m_conn->GetPropInt(kLineSpeedProperty, &baud);
  // A speed of 0 or less counts as none: 0 gives 9600, while 19200 is kept.
  m_ctx->baud = baud > 0 ? baud : kDefaultBaud;
  m_conn->SetSyncWrite(1);
  return true;
}

void CFTBase::DetachConnection() {
  if (m_conn) {
    m_conn->SetSyncWrite(0);
    m_conn.reset();
  }
  if (m_ctx) m_ctx->conn = nullptr;
  // Released last, after the connection that was obtained from it.
  m_manager.reset();
}

namespace {

template <int Id>
class CFTProtocol final : public CFTBase {
 public:
  CFTProtocol() : CFTBase(Id) {}
};

class CFtp final : public CFTBase {
 public:
  CFtp() : CFTBase(FT_FTP) {
    // The base constructor has already run InitLink, so these values are visible through the
    // context too.
    m_link->bufsize = 4096;
    std::snprintf(m_link->name, sizeof m_link->name, "%s", "winsock");
    FTsettext(&m_ctx->linkname, "winsock");
  }
};

}  // namespace

using CWexocrc = CFTProtocol<FT_WEXOCRC>;
using CWwexocrc = CFTProtocol<FT_WWEXOCRC>;
using CModem7 = CFTProtocol<FT_XMODEMCRC>;
using CXmodem = CFTProtocol<FT_XMODEM>;
using CYmodem = CFTProtocol<FT_YMODEM>;
using CZmodem = CFTProtocol<FT_ZMODEM>;
using CKermit = CFTProtocol<FT_KERMIT>;
using CExtern = CFTProtocol<FT_EXTERN>;
using CCompSrvB = CFTProtocol<FT_COMPSRVB>;
using CAscii = CFTProtocol<FT_ASCII>;
using CHttp = CFTProtocol<FT_HTTP>;
using CEmail = CFTProtocol<FT_EMAIL>;
using CLine = CFTProtocol<FT_LINE>;

std::unique_ptr<CFTBase> FTcreateProtocolObject(int id) {
  switch (id) {
    case FT_WEXOCRC: return std::make_unique<CWexocrc>();
    case FT_WWEXOCRC: return std::make_unique<CWwexocrc>();
    case FT_XMODEMCRC: return std::make_unique<CModem7>();
    case FT_XMODEM: return std::make_unique<CXmodem>();
    case FT_YMODEM: return std::make_unique<CYmodem>();
    case FT_ZMODEM: return std::make_unique<CZmodem>();
    case FT_KERMIT: return std::make_unique<CKermit>();
    case FT_FTP: return std::make_unique<CFtp>();
    case FT_EXTERN: return std::make_unique<CExtern>();
    case FT_COMPSRVB: return std::make_unique<CCompSrvB>();
    case FT_ASCII: return std::make_unique<CAscii>();
    case FT_HTTP: return std::make_unique<CHttp>();
    case FT_EMAIL: return std::make_unique<CEmail>();
    case FT_LINE: return std::make_unique<CLine>();
    default: return nullptr;
  }
}
