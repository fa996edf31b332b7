// The transfer workers: one thread per transfer runs the protocol's engine over the object's
// engine context and posts the end message to the control's window.
#include <cstring>
#include <string>
#include <vector>

#include "ft/ftcontrol.h"
#include "ft/ftengines.h"

namespace {

constexpr uint32_t kClearedBeforeTransfer = FTF_Q | FTF_T;

// A narrow, writable copy of a text (the engines may cut it at its option letters).
std::vector<char> writable(const std::string &text) {
  std::vector<char> v(text.begin(), text.end());
  v.push_back(0);
  return v;
}

// The destination the engine sees for the length of the call, cut to 259 characters.
void setDest(char (&dest)[FT_PATHSIZE], const char *text) { std::snprintf(dest, sizeof dest, "%s", text); }

}  // namespace

void CZelFTCtrl::SendThread() {
  ApplyTraceSettings();
  std::string firstText, secondText;
  FTCTX *ctx = nullptr;
  int protocol = -1;
  TakeTransfer(firstText, secondText, ctx, protocol);
  char dest[FT_PATHSIZE];
  // The destination keeps its option letters.
  setDest(dest, secondText.c_str());
  ctx->destdir = dest;
  std::vector<char> second = writable(secondText), first = writable(firstText);
  ctx->flags |= FTparseopts(first.data());
  ctx->flags |= FTparseopts(second.data());
  ctx->flags &= ~kClearedBeforeTransfer;
  if (ctx->mode == 'a' || (ctx->flags & FTF_C)) ctx->flags |= FTF_M;

  ctx->nfiles = 0;
  ctx->result = 0;
  if (protocol == FT_FTP) ctx->ftpabort = 0;
  // WWEXOCRC sends by the ZMODEM engine.
  if (const FTEngineRow *row = FTengine(protocol == FT_WWEXOCRC ? FT_ZMODEM : protocol); row && row->send) {
    const int r = row->send(ctx, first.data(), second.data(), static_cast<int>(m_flags));
    if (protocol == FT_FTP) ctx->result = r;
  }
  m_error = EngineError(ctx);
  ctx->destdir = nullptr;
  WorkerEnded(WM_FT_ENDSEND);
}

void CZelFTCtrl::ReceiveThread() {
  ApplyTraceSettings();
  std::string firstText, secondText;
  FTCTX *ctx = nullptr;
  int protocol = -1;
  TakeTransfer(firstText, secondText, ctx, protocol);
  std::vector<char> second = writable(secondText), first = writable(firstText);
  ctx->flags |= FTparseopts(first.data());
  ctx->flags |= FTparseopts(second.data());
  ctx->flags &= ~kClearedBeforeTransfer;
  char dest[FT_PATHSIZE];
  setDest(dest, second.data());
  ctx->destdir = dest;
  if (ctx->mode == 'a' || (ctx->flags & FTF_C)) ctx->flags |= FTF_M;

  ctx->nfiles = 0;
  ctx->result = 0;
  int16_t word = 0;
  const FTEngineRow *row = FTengine(protocol);
  if (protocol == FT_FTP) ctx->ftpabort = 0;
  if (protocol == FT_WWEXOCRC) {
    // With the get flag the host is asked to send by a command, which goes out by ZMODEM.
    if (m_getFlag) {
      std::string command = "xfer " + std::string(first.data()) + " " + std::string(second.data());
      std::vector<char> cmd = writable(command);
      if (row && row->command) row->command(ctx, cmd.data(), nullptr, 1);
    } else if (const FTEngineRow *z = FTengine(FT_ZMODEM); z && z->recv) {
      char empty[1] = "";
      z->recv(ctx, empty, second.data(), static_cast<int>(m_flags), &word, 0, 0);
    }
  } else if (row && row->recv) {
    int flags = static_cast<int>(m_flags);
    if (protocol == FT_KERMIT) flags = m_getFlag ? 0 : 1;
    const int r = row->recv(ctx, first.data(), second.data(), flags, &word, 0, 0);
    if (protocol == FT_FTP) ctx->result = r;
  }
  m_error = EngineError(ctx);
  ctx->destdir = nullptr;
  WorkerEnded(WM_FT_ENDRECEIVE);
}
