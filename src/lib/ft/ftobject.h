// Protocol objects of the file-transfer control: one per protocol, each owning an engine context
// for its whole life. The control passes every property value through a setter that stores it
// in the context; the object attaches the session's connection for each transfer.
#pragma once

#include <memory>
#include <string>

#include "ft/ftctx.h"

class CTConnectionClient;
class CTConnectionManagerClient;

class CFTBase {
 public:
  explicit CFTBase(int protocol);
  virtual ~CFTBase();
  CFTBase(const CFTBase &) = delete;
  CFTBase &operator=(const CFTBase &) = delete;

  void ClearTexts();
  void InitLink();
  FTCTX *GetContext() const { return m_ctx; }
  // 0 when the object can be used; otherwise the result code that rejects it.
  virtual int Validate() { return 0; }

  void SetLaunchRegisteredApp(int v) { m_ctx->launch = v; }
  void SetAddEOF(int v) { m_ctx->addeof = v; }
  void SetAltCheck(int v) { m_ctx->altcheck = v; }
  void SetAsciiLineDelay(int v) { m_ctx->asciidelay = v; }
  void SetAsciiSendChar(int v) { m_ctx->asciichar = v; }
  void SetBlockSize(int v) { m_ctx->blocksize = v; }
  void SetCommLink(const std::string &v) { m_commLink = v; }
  void SetCompress(int v) { m_ctx->compress = m_ctx->compressok = v; }
  void SetEmailAddress(const std::string &v) { FTsettext(&m_ctx->emailaddr, v.c_str()); }
  void SetEmailSubject(const std::string &v) { FTsettext(&m_ctx->emailsubj, v.c_str()); }
  void SetEsc8Bit(int v) { m_ctx->esc8bit = v; }
  void SetEscControl(int v) { m_ctx->escctl = v; }
  void SetZMODEM32(int v) { m_ctx->zmodem32 = v; }
  void SetExternalGetString(const std::string &v) { FTsettext(&m_ctx->extget, v.c_str()); }
  void SetExternalXferString(const std::string &v) { FTsettext(&m_ctx->extxfer, v.c_str()); }
  void SetFileConversion(int v) { m_ctx->fileconv = v; }
  // ORed in: the Flags property never clears a bit.
  void SetFlags(int v) { m_ctx->flags |= static_cast<uint32_t>(v); }
  void SetHandshakeTimeout(int v) { m_ctx->hstimeout = v; }
  void SetHostName(const std::string &v) { FTsettext(&m_ctx->host, v.c_str()); }
  void SetIdleTime(int v) { m_ctx->idletime = v; }
  void SetKermitEcho(int v) { m_ctx->kermitecho = v; }
  void SetKermitEOL(int v) { m_ctx->kermiteol = v; }
  // 'a' (case-sensitive) is ASCII and sets flags 0x820; anything else is binary and clears them.
  void SetMode(const std::string &v);
  void SetPassword(const std::string &v) { FTsettext(&m_ctx->password, v.c_str()); }
  void SetProtocol(int id) {
    if (id >= 0) m_ctx->protocol = id;
  }
  void SetRcvTimeout(int v) { m_ctx->rcvtimeout = v; }
  void SetReceiveSync(int v) { m_ctx->syncbytes = v; }
  void SetRecurse(int v) { m_recurse = v; }
  void SetRestart(int v) { m_ctx->restart = static_cast<uint8_t>(v); }
  void SetRetries(int v) { m_ctx->retries = v; }
  void SetSendTimeout(int v) { m_ctx->sendtimeout = v; }
  void SetSeparator(const std::string &v) { m_separator = v; }
  // An empty text keeps the one before.
  void SetTapFile(const std::string &v) {
    if (!v.empty()) m_tapFile = v;
  }
  void SetToUpper(int v) { m_ctx->toupper = v; }
  void SetUserName(const std::string &v) { FTsettext(&m_ctx->user, v.c_str()); }
  void SetWindowPacketSize(int v) { m_ctx->windowsize = v; }
  void SetFillchar(int v) { m_ctx->fillchar = static_cast<int16_t>(v); }
  void SetPassive(int v) { m_ctx->passive = static_cast<uint8_t>(v); }
  void SetUpdateWindow(HWND hwnd) {
    m_hwnd = hwnd;
    if (m_ctx) m_ctx->hwnd = hwnd;
  }
  void ShowLastError();

  // Attaches a pump of its own to the connection that CommLink names; the context's `baud`
  // becomes the line speed (9600 when the connection has none). False without a connection.
  bool AttachConnection();
  // Lets the connection go (the session itself stays open).
  void DetachConnection();
  CTConnectionClient *Connection() const { return m_conn.get(); }

  const std::string &CommLink() const { return m_commLink; }
  const std::string &Separator() const { return m_separator; }
  const std::string &TapFile() const { return m_tapFile; }
  int Recurse() const { return m_recurse; }

 protected:
  std::string m_separator, m_commLink, m_tapFile;
  FTCTX *m_ctx = nullptr;
  std::unique_ptr<FTLINK> m_link;
  HWND m_hwnd = nullptr;
  std::unique_ptr<CTConnectionManagerClient> m_manager;
  std::unique_ptr<CTConnectionClient> m_conn;
  int m_recurse = 0;
};

// A new protocol object for an id 0-13; null for another id.
std::unique_ptr<CFTBase> FTcreateProtocolObject(int id);
