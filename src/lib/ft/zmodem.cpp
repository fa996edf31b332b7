/*
 * Runs complete ZMODEM transfers over a byte link. The functions at the end build a Session for
 * one transfer and turn a LineFailure thrown inside it into result 2. Sending passes from send
 * through getzrxinit, wcs and zsendfile to zsendfdata, and saybibi closes the session; receiving
 * loops in receiveBatch over zrecvinit and zrecvfile. The two meet in zsendcmd, where the host may
 * answer a command by sending files. Positions, counts, messages and the result go through the
 * shared FTCTX, while the Session's own fields carry negotiated options and recovery state.
 */
#include "ft/zmodem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ft/zmodem_ctxlink.h"
#include "ft/zmodem_frame.h"
#include "util/trace.h"

using namespace zm;

namespace {

// Message numbers of the message-strings library.
enum : int {
  MSG_LINE_TIMEOUT = 259,
  MSG_CRC_ERROR = 260,
  MSG_LINE_NOISE = 261,
  MSG_ABORTED = 262,
  MSG_MAX_RETRIES = 265,
  MSG_SYNC_ERROR = 267,
  MSG_TEXT = 268,
  MSG_RECEIVING = 276,
  MSG_SENDING = 277,
  MSG_SUCCESS = 278,
  MSG_FAIL = 279,
  MSG_RESTARTING = 303,
  MSG_NO_RESTART_CONVERSION = 310,
  MSG_REMOTE_SKIPPED = 311,
  MSG_XOFF = 312,
  MSG_TIMEOUT = 313,
  MSG_WINDOW_FULL = 314,
  MSG_RESYNCING = 315,
  MSG_RESYNC_BACK = 316,
  MSG_DECREASING = 317,
  MSG_TERMBITS = 318,
  MSG_WCREC_BAD = 319,
  MSG_PROTECTED = 320,
  MSG_SKIPPED = 321,
  MSG_GETHDR_FAIL = 322,
  MSG_NAK = 323,
  MSG_SENDER_SKIPPED = 324,
  MSG_CANCELLED = 325,
  MSG_CANT_CREATE = 1117,
  MSG_CANT_OPEN = 1232,
};

constexpr int kTraceCategory = 0x800;  // the transfer runtime's own
constexpr int kOsByte = 0x11;          // WWEXOCRC: this system's operating-system byte
constexpr int kRecvBuffer = 2052;
constexpr int kMaxBlock = 1024;
// Marks that no block is held for sending again, so getinsync has to seek in the file instead.
constexpr int kUnknownLength = -1;
// Stands for a size the sender did not give; zrecvheader passes it on to the context as 0.
constexpr long kDefaultSize = 2000000000L;
// The leading '?' makes the receiver's runCommand show the rest as a message instead of running
// it.
const char kNoFilesCommand[] = "? Can't open any requested files";

// Results of the file and batch steps besides the frame types.
constexpr int ZOK = 0;
// The file was passed over but the batch goes on, unlike ZERR, which ends it.
constexpr int SKIPPED = -3;

struct Abort {};

// One transfer's state on top of the frame layer. A file left open by an error is closed by send,
// receive or abortPath, so each way out has to pass through one of them.
class Session : public Frame {
 public:
  Session(FTCTX *ctx, FtByteLink &link) : Frame(link), ctx_(ctx) {
    // Zero means the speed is unknown: getzrxinit then starts from the largest block, while send
    // picks the smaller default window.
    baud = ctx->baud > 0 ? ctx->baud : 0;
    wwexo_ = ctx->protocol == 1;
    want32_ = ctx->zmodem32 != 0;
    retries_ = ctx->retries > 0 ? ctx->retries : 10;
  }

  int send(const char *first, const char *second, int command);
  int receive();
  void abortPath();

 private:
  // --- shared
  void message(int msg) { FTstat(ctx_, ST_MSG, msg); }
  void cancel();
  void sendAttention();
  void stats() { FTstat(ctx_, ST_CALC); }
  void closeInput();
  int closeOutput();
  void takeOsByte(int zf1);

  // --- sender
  int getzrxinit();
  int sendzsinit();
  int wcs(const char *name);
  int zsendfile(const char *name, long size);
  int zsendfdata();
  int getinsync(bool anyAck);
  int actOn(int result);
  void seekInput(int32_t pos);
  void saybibi();
  int zsendcmd(const char *text, int length);

  // --- receiver
  void receiveSetup();
  int receiveBatch(bool sendFirst);
  int zrecvinit(bool sendFirst);
  int zrecvfile();
  int zrecvheader();
  static FILE *createOutput(const std::string &path, bool append, long peerMode);
  void zrecvbye();
  void sendRinit();
  int runCommand();

  FTCTX *ctx_;
  bool wwexo_ = false;
  bool want32_ = true;
  int retries_ = 10;
  const char *target_ = nullptr;
  const char *command_ = nullptr;

  FILE *in_ = nullptr;
  FILE *out_ = nullptr;
  // Eight bytes more than the largest block, so that runCommand and zrecvheader can put NULs
  // behind a full 1024-byte subpacket.
  std::vector<unsigned char> secbuf_ = std::vector<unsigned char>(kMaxBlock + 8);
  // File offsets: sendpos_ is the next to send, ackpos_ the last one acknowledged, and syncpos_
  // the one the receiver last asked to go back to. bytcnt_ follows sendpos_.
  int32_t sendpos_ = 0, ackpos_ = 0, bytcnt_ = 0, syncpos_ = 0;
  int32_t lastblkpos_ = 0;
  int lastblklen_ = kUnknownLength;
  // Set by getinsync when the receiver wants exactly the block still in memory; zsendfdata then
  // sends it again without reading the file.
  bool resend_ = false;
  // Set when the coder starts over and cleared by an accepted ZACK. While it is set, zsendfdata
  // ends its blocks with ZCRCR.
  bool compreset_ = false;
  int samepos_ = 0;
  int blklen_ = 128;
  int rxbuflen_ = 16384;
  int window_ = 0, spacing_ = 0, wincount_ = 0;
  int rxflags_ = 0;
  int conv_ = 0, trans_ = 0;
  int opened_ = 0, openErrors_ = 0;
  // Counts receiver bytes that start no header. Above 3, the blocks of the file are ended with
  // ZCRCW, because the back channel no longer looks reliable.
  int junk_ = 0;
  int lastend_ = 0;
  std::string attn_;
  int zconv_ = 0, zmanag_ = 0, ztrans_ = 0;
  long fsize_ = 0;
  // The header sendRinit sends next: normally ZRINIT, but ZSKIP after a file that could not be
  // created.
  int nexthdr_ = ZRINIT;
  std::string path_;
  std::vector<unsigned char> rxbuf_ = std::vector<unsigned char>(kRecvBuffer);
  // The context's flags from before zrecvheader adapted them to the file; closeOutput puts them
  // back.
  unsigned savedFlags_ = 0;
  bool compressing_ = false;
  // Compressed data were lost: only a stream the sender starts over (a subpacket ended by 'n')
  // can be decoded; what follows the loss in the old one cannot.
  bool needFresh_ = false;
  long peerMode_ = 0;  // the mode the file information gave, 0 when none
};

void Session::cancel() {
  static const unsigned char kCancel[] = {CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN, CAN,
                                          8,   8,   8,   8,   8,   8,   8,   8,   8,   8};
  // The backspaces after the CANs rub them out where a command line, and not a transfer program,
  // is reading the other end.
  for (unsigned char c : kCancel) link().putPaced(c);
  link().purgeInput();
  zflush();
}

void Session::closeInput() {
  if (in_) {
    FileClose(ctx_, in_, 0);
    in_ = nullptr;
    ctx_->fp = nullptr;
  }
}

int Session::closeOutput() {
  // With no file open the flags are left alone, since savedFlags_ may never have been set.
  // Clearing out_ before the close makes a second call harmless.
  if (!out_) return 0;
  FILE *f = out_;
  out_ = nullptr;
  ctx_->fp = nullptr;
  int rc = FileClose(ctx_, f, 1);
  ctx_->flags = savedFlags_;
  return rc;
}

// Runs after the line has failed. The files are closed first because that needs no line; the
// farewell may throw again, which is swallowed so that the result and the ST_OFF report still
// follow.
void Session::abortPath() {
  closeInput();
  closeOutput();
  FTcfree(ctx_);
  FTstat(ctx_, ST_ERR, MSG_ABORTED);
  try {
    cancel();
    link().pause(1);
    link().purgeInput();
  } catch (const LineFailure &) {
  }
  ctx_->result = 2;
  FTstat(ctx_, ST_OFF);
}

void Session::sendAttention() {
  // Read as unsigned so that the special values compare correctly: 0xDD sends a break and 0xDE
  // pauses, and neither goes out as data. If the sender gave no string, nothing is sent.
  for (unsigned char c : attn_) {
    if (c == 0xDD)
      link().sendBreak();
    else if (c == 0xDE)
      link().pause(1);
    else
      link().write(&c, 1);
  }
}

// Only the low four bits name the system. A peer sending this side's own 0x11 gives 1 and so ftype
// 0; a value of 0 is only reported and leaves ftype as it was.
void Session::takeOsByte(int zf1) {
  int os = zf1 & 0x0F;
  if (os == 0)
    message(MSG_TERMBITS);
  else
    ctx_->ftype = (os == 1 || os == 11) ? 0 : os == 9 ? 2 : 1;
}

// ================================================================ sender

int Session::send(const char *first, const char *second, int command) {
  hdrtimeout = 60;
  buffered = true;
  rxwindow = 1400;
  blklen_ = 128;
  rxbuflen_ = 16384;
  target_ = second;
  command_ = command ? first : nullptr;
  escctl = ctx_->escctl != 0;
  sevenbit = ctx_->esc8bit != 0;

  window_ = ctx_->windowsize;
  if (window_ <= 0) window_ = baud < 19200 ? 10240 : 20480;
  // Rounded down to a multiple of 64: a setting of 1000 gives a window of 960 and an
  // acknowledgement request about every 240 bytes. A setting below 64 becomes 0, which means no
  // window.
  window_ &= ~63;
  spacing_ = window_ / 4;

  // Sizes under 24 become 0, which leaves the choice to getzrxinit; larger ones are capped at the
  // block buffer's 1024.
  if (ctx_->blocksize < 24)
    ctx_->blocksize = 0;
  else if (ctx_->blocksize > kMaxBlock)
    ctx_->blocksize = kMaxBlock;

  conv_ = 0;
  // zrecvheader tests the same two bits on the other side: 0x40 asks for text conversion and 0x80
  // for resuming a partial file.
  if (ctx_->flags & 0x800) conv_ = 0x40;
  if (ctx_->flags & 0x8000) {
    // A restart of converted text cannot be lined up with the file: send it whole.
    if (conv_)
      FTstat(ctx_, ST_ERR, MSG_NO_RESTART_CONVERSION);
    else
      conv_ = 0x80;
  }

  FTstat(ctx_, ST_START);
  std::memset(txhdr, 0, 4);
  if (command_) txhdr[ZF0] = ZCOMMAND;
  if (wwexo_) txhdr[ZF1] = kOsByte;

  // This goes out as raw text ahead of the first header. An empty target is sent as ".", so the
  // command still names a place.
  if (wwexo_ && target_) {
    std::string host = "\x06R";
    host += *target_ ? target_ : ".";
    host += '\r';
    link().write(reinterpret_cast<const unsigned char *>(host.data()), host.size());
  }
  zputhexhdr(ZRQINIT, txhdr);
  zflush();

  bool ok = getzrxinit() == ZOK;
  if (ok) {
    if (command_) {
      // The extra byte sends the terminating NUL along with the command.
      ok = zsendcmd(command_, static_cast<int>(std::strlen(command_)) + 1) == ZOK;
    } else {
      char name[FT_PATHSIZE], path[FT_PATHSIZE];
      while (FTnxtlist(ctx_, name)) {
        FTlistpath(ctx_, name, path);
        // wcs answers ZOK for folders and for files that cannot be opened, so those are passed
        // over; a ZERR ends the batch.
        if (wcs(path) == ZERR) {
          ok = false;
          break;
        }
      }
      // Nothing could be opened: the receiver gets a text to show instead. zsendcmd closes the
      // session itself, so saybibi is not called here.
      if (ok && opened_ == 0) {
        if (zsendcmd(kNoFilesCommand, static_cast<int>(sizeof kNoFilesCommand)) != ZOK) ok = false;
      } else if (ok) {
        saybibi();
      }
    }
  }
  if (!ok) cancel();
  zflush();
  closeInput();
  FTcfree(ctx_);
  ctx_->result = ok ? 0 : 1;
  if (ctx_->nfiles == 0) ctx_->nfiles = opened_;
  FTstat(ctx_, ST_OFF);
  return ctx_->result;
}

// Waits for the receiver's ZRINIT and settles everything that depends on it: escaping, CRC size,
// window, compression and block length. It has to finish before any file is sent, since zsendfile
// relies on these values.
int Session::getzrxinit() {
  for (int n = 0; n <= retries_; ++n) {
    int c = zreadhdr(rxhdr);
    switch (c) {
      case ZRQINIT:
        // A ZRQINIT that announces a command is only read past. Any other is treated like ZCOMPL:
        // the old exchange is closed and a new one requested.
        if (rxhdr[ZF0] == ZCOMMAND) continue;
        [[fallthrough]];
      case ZCOMPL:
        // The other side is still in command state from an earlier exchange.
        TraceLog(kTraceCategory, "%s: receiver in command state\n", "getzrxinit");
        saybibi();
        zsetpos(0);
        if (command_) txhdr[ZF0] = ZCOMMAND;
        if (wwexo_) txhdr[ZF1] = kOsByte;
        zputhexhdr(ZRQINIT, txhdr);
        continue;
      case ZCHALLENGE:
        // A challenge is answered by returning the number it carried.
        zsetpos(rxpos);
        zputhexhdr(ZACK, txhdr);
        continue;
      case ZCOMMAND:
        zsetpos(0);
        zputhexhdr(ZRQINIT, txhdr);
        continue;
      case ZCAN:
      case ZTIMEOUT:
        return ZERR;
      case ZRINIT: {
        rxflags_ = rxhdr[ZF0];
        if (rxflags_ & (ESCCTL | ESC8)) escctl = true;
        if (rxflags_ & ESC8) sevenbit = true;
        // CRC-32 frames carry eight-bit bytes: on a seven-bit link they stay CRC-16.
        txfcs32 = want32_ && (rxflags_ & CANFC32) && !sevenbit;
        // The buffer size arrives low byte first. Zero means no limit, and both the block length
        // and the frame length in zsendfdata then ignore it.
        rxbuflen_ = rxhdr[ZP0] + 256 * rxhdr[ZP1];
        // A receiver that cannot send while it receives cannot acknowledge in mid-stream, so the
        // window is switched off.
        if (!(rxflags_ & CANFDX)) window_ = 0;
        if (wwexo_) takeOsByte(rxhdr[ZF1]);
        compressing_ = false;
        trans_ = 0;
        // Compression needs three things: flag 0x2000 clear, compressok set here, and CANLZW
        // offered by the receiver.
        if (!(ctx_->flags & 0x2000) && ctx_->compressok && (rxflags_ & CANLZW)) {
          if (!FTcinit(ctx_)) return ZERR;
          compressing_ = true;
          trans_ = 1;
        }
        ctx_->compress = compressing_ ? 1 : 0;
        // The order of the limits matters. At 9600 baud with a 256-byte receiver buffer, 1024 is
        // cut to 256 and compression takes off 12, leaving 244. The floor of 16 comes last so that
        // no earlier cut leaves a useless length.
        if (ctx_->blocksize)
          blklen_ = ctx_->blocksize;
        else
          blklen_ = baud > 2400 || baud == 0 ? 1024 : baud > 1200 ? 512 : baud > 300 ? 256 : 128;
        if (rxbuflen_ && blklen_ > rxbuflen_) blklen_ = rxbuflen_;
        if (sevenbit && blklen_ > 512) blklen_ = 512;
        if (compressing_) blklen_ -= 12;
        if (blklen_ < 16) blklen_ = 16;
        if (wwexo_) return sendzsinit();
        return ZOK;
      }
      default:
        zsetpos(0);
        zputhexhdr(ZNAK, txhdr);
        continue;
    }
  }
  return ZERR;
}

int Session::sendzsinit() {
  for (int n = 0; n <= retries_; ++n) {
    std::memset(txhdr, 0, 4);
    if (escctl) txhdr[ZF0] |= ESCCTL;
    if (ctx_->esc8bit) txhdr[ZF0] |= ESC8;
    txhdr[ZF1] = kOsByte;
    if (sevenbit)
      zputbinhdr(ZSINIT, txhdr);
    else
      zputhexhdr(ZSINIT, txhdr);
    // A lone NUL is an empty attention string: this sender asks for no special signal when the
    // receiver wants to interrupt it.
    const unsigned char attn = 0;
    zputdata(&attn, 1, ZCRCW);
    zflush();
    // A repeated ZRINIT may still be on its way, so one is read past before the ZSINIT is sent
    // again.
    for (int reply = 0; reply < 2; ++reply) {
      int c = zreadhdr(rxhdr);
      if (c == ZRINIT) continue;
      if (c == ZACK) return ZOK;
      if (c == ZCAN) return ZERR;
      break;
    }
  }
  return ZERR;
}

int Session::wcs(const char *name) {
  std::snprintf(ctx_->curfile, 260, "%s", name);
  if (FTisdir(ctx_, name)) return ZOK;
  ctx_->compress = compressing_ ? 1 : 0;
  in_ = FileOpenRead(ctx_, name);
  if (!in_) {
    ++openErrors_;
    return ZOK;
  }
  ctx_->fp = in_;
  ++opened_;
  long size = static_cast<long>(FTfilesize(ctx_, name));
  int c = zsendfile(name, size);
  closeInput();
  if (c == ZOK) {
    FTcrecords(ctx_, 0, static_cast<int>(ctx_->npaks));
    FTstat(ctx_, ST_END, MSG_SUCCESS);
    ++ctx_->nfiles;
    return ZOK;
  }
  if (c == ZSKIP) {
    FTstat(ctx_, ST_ERR, MSG_REMOTE_SKIPPED);
    return ZERR;
  }
  FTstat(ctx_, ST_END, MSG_FAIL);
  return ZERR;
}

// Offers one file with ZFILE and waits for the position to start at. Headers that do not answer
// the offer cause another one.
int Session::zsendfile(const char *name, long size) {
  FTstat(ctx_, ST_MSG, MSG_SENDING, name);
  // File information: base name, NUL, then size, time, mode, serial, files and bytes left.
  std::fill(secbuf_.begin(), secbuf_.end(), 0);
  const char *base = name;
  for (const char *s = name; *s; ++s)
    if (*s == ':' || *s == '/' || *s == '\\') base = s + 1;
  std::string info = base;
  if (ctx_->toupper)
    for (auto &ch : info) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  info += '\0';
  char tail[160];
  std::snprintf(tail, sizeof tail, "%ld %lo %o %ld %d %ld", size,
                static_cast<unsigned long>(FTfiledate(ctx_, name)),
                static_cast<unsigned>(FTfilemode(ctx_, name)), 0L, 0, 0L);
  info += tail;
  if (wwexo_ && target_) {
    info += ' ';
    info += target_;
  }
  // Cut to 1023 bytes so that the final NUL, already there from clearing secbuf_, still fits the
  // 1024-byte block when sublen counts it.
  if (info.size() >= kMaxBlock) info.resize(kMaxBlock - 1);
  std::memcpy(secbuf_.data(), info.data(), info.size());
  if (info.size() >= 126) blklen_ = kMaxBlock;
  const int sublen = static_cast<int>(info.size()) + 1;

  // Much more generous than the other loops, because each stray header uses up a round: 10 retries
  // allow 110 rounds.
  for (int round = 0; round < 10 * (retries_ + 1); ++round) {
    std::memset(txhdr, 0, 4);
    txhdr[ZF0] = static_cast<unsigned char>(conv_);
    txhdr[ZF2] = static_cast<unsigned char>(trans_);
    zputbinhdr(ZFILE, txhdr);
    zputdata(secbuf_.data(), sublen, ZCRCW);
  again:
    int c = zreadhdr(rxhdr);
    switch (c) {
      case ZRINIT:
        // This ZRINIT may have crossed the ZFILE on the line. Look for the start of another header
        // first, and offer the file again only when the line falls quiet.
        for (;;) {
          int b = zgetbyte(5);
          if (b == ZTIMEOUT) break;
          if ((b & 0x7F) == ZPAD) goto again;
        }
        continue;
      case ZSKIP:
        closeInput();
        return ZSKIP;
      case ZRPOS:
        if (rxpos != 0) FTstat(ctx_, ST_MSG, MSG_RESTARTING, static_cast<long>(rxpos));
        seekInput(rxpos);
        sendpos_ = bytcnt_ = rxpos;
        // One below the start, so that it cannot equal bytcnt_ at the first block; equality would
        // be taken for a reposition and make that block wait for an answer.
        syncpos_ = rxpos - 1;
        ctx_->startpos = rxpos;
        return zsendfdata();
      case ZTIMEOUT:
      case ZABORT:
      case ZFIN:
      case ZCAN:
        return ZERR;
      default:
        continue;
    }
  }
  return ZERR;
}

// Moves input and counters to a position together. zsendfile also comes through here for the first
// position, so a compressed file's first block ends with ZCRCR.
void Session::seekInput(int32_t pos) {
  if (!in_) return;
  std::fseek(in_, pos, SEEK_SET);
  ctx_->pending = 0;
  ctx_->bytes = static_cast<unsigned>(pos);
  if (compressing_) {
    // The coder starts over at the new position; the receiver is told by the 'n' frame end.
    ctx_->cptr = nullptr;
    compreset_ = true;
  }
}

// Translates an answer into the data loop's next step: ZOK means the receiver has finished with
// the file, 1 means open a new data frame at sendpos_. Otherwise the input is closed and the file
// ends.
int Session::actOn(int c) {
  switch (c) {
    case ZRINIT:
      return ZOK;
    case ZACK:
    case ZRPOS:
      return 1;  // go on from the position
    case ZSKIP:
      closeInput();
      return ZSKIP;
    default:
      closeInput();
      return ZERR;
  }
}

// Reads headers until one settles where the transfer stands. With anyAck set, any ZACK will do;
// without it, the ZACK must have caught up with sendpos_ and older ones are read past. After ZRPOS
// the file and the counters already stand at the requested position, so the caller only has to
// open a new frame.
int Session::getinsync(bool anyAck) {
  zflush();
  int errors = 0;
  for (;;) {
    int c = zreadhdr(rxhdr);
    switch (c) {
      case ZRINIT:
      case ZSKIP:
        closeInput();
        return c;
      case ZACK:
        ackpos_ = rxpos;
        // With compression the receiver's count runs behind what the coder took in: the string of
        // the code the coder still holds is decoded only with the next one.
        if (anyAck || rxpos == sendpos_ || (compressing_ && rxpos <= sendpos_)) {
          compreset_ = false;
          return ZACK;
        }
        continue;
      case ZCAN:
      case ZABORT:
      case ZFIN:
      case ZTIMEOUT:
        return ZERR;
      case ZRPOS: {
        // A compressed block cannot be sent again as it was: the receiver counts decoded bytes,
        // not the coder's input, so its position does not tell which block it lost, and a block
        // it did decode would be decoded twice. The coder starts over at the position instead.
        if (compressing_ || lastblklen_ == kUnknownLength || rxpos != lastblkpos_) {
          FTstat(ctx_, ST_MSG, MSG_RESYNC_BACK, static_cast<int>(sendpos_ - rxpos));
          if (rxpos < sendpos_) ++ctx_->nretry;
          seekInput(rxpos);
          resend_ = false;
        } else {
          // The receiver wants the block still in memory, so the file position, already behind
          // that block, must not move.
          resend_ = true;
          ++ctx_->nretry;
          message(MSG_RESYNCING);
        }
        sendpos_ = ackpos_ = bytcnt_ = rxpos;
        ctx_->bytes = static_cast<unsigned>(rxpos);
        // The fifth time a ZRPOS repeats the previous position, the line is taken to be too poor
        // for this block size. A block of 1024 becomes 512, and a larger window shrinks to 512
        // with a spacing of 128.
        if (rxpos == syncpos_ && ++samepos_ >= 5) {
          if (blklen_ > 32) blklen_ /= 2;
          if (window_ > blklen_) {
            window_ = blklen_ & ~63;
            spacing_ = window_ / 4;
          }
          FTstat(ctx_, ST_MSG, MSG_DECREASING, blklen_, static_cast<unsigned>(window_));
          samepos_ = 0;
          // The block in memory has the old length, so the data must be read again in the new
          // size.
          seekInput(rxpos);
          resend_ = false;
        }
        syncpos_ = rxpos;
        return ZRPOS;
      }
      default:
        if (++errors > retries_) return ZERR;
        ++ctx_->nretry;
        message(MSG_CRC_ERROR);
        zsetpos(0);
        zputbinhdr(ZNAK, txhdr);
        continue;
    }
  }
}

// Each pass of the outer loop opens one ZDATA frame and the inner loop fills it with blocks. A
// reposition starts the outer loop again, from the data phase or from the end-of-file phase, so
// one file may take several frames.
int Session::zsendfdata() {
  TraceLog(kTraceCategory, "%s: rxbuflen %d blklen %d window %d spacing %d\n", "zsendfdata", rxbuflen_,
           blklen_, window_, spacing_);
  ackpos_ = sendpos_;
  junk_ = 0;
  lastblklen_ = kUnknownLength;
  samepos_ = 0;
  std::vector<unsigned char> block(static_cast<size_t>(kMaxBlock) + 64);
  for (;;) {
    // Step 2: a data frame from the send position.
    zsetpos(sendpos_);
    zputbinhdr(ZDATA, txhdr);
    wincount_ = 0;
    int sinceHeader = 0;
    lastend_ = 0;
    bool restart = false;
    while (!restart) {
      const unsigned char *data = block.data();
      int n;
      if (resend_ && lastblklen_ != kUnknownLength) {
        n = lastblklen_;
        resend_ = false;
        if (compressing_) data = reinterpret_cast<unsigned char *>(ctx_->buf);
      } else {
        resend_ = false;
        lastblkpos_ = sendpos_;
        if (compressing_) {
          n = FTreadblock(ctx_, in_, reinterpret_cast<unsigned char *>(ctx_->buf), blklen_);
          data = reinterpret_cast<unsigned char *>(ctx_->buf);
        } else {
          n = FTreadblock(ctx_, in_, block.data(), blklen_);
        }
        if (n < 0) n = 0;
        lastblklen_ = n;
      }
      int e;
      // The first case that fits decides. ZCRCR announces a restarted coder, and a short block
      // ends the file: 2048 bytes in 1024-byte blocks end with an empty third block. ZCRCW stops
      // for an answer after too much noise, at a position just asked for again, or when the
      // receiver's buffer would be full.
      if (compreset_)
        e = ZCRCR;
      else if (compressing_ ? (ctx_->cdone && n < blklen_) : n < blklen_)
        e = ZCRCE;
      else if (junk_ > 3 || bytcnt_ == syncpos_ || (rxbuflen_ && sinceHeader + n >= rxbuflen_))
        e = ZCRCW;
      else if (window_ && (wincount_ += n) >= spacing_) {
        // Asks for an acknowledgement without stopping. With a spacing of 2560 and blocks of 1024,
        // the third block brings the count to 3072 and carries the request.
        e = ZCRCQ;
        wincount_ = 0;
      } else
        e = ZCRCG;
      if (compressing_ && e == ZCRCE && n >= blklen_) e = ZCRCG;
      ++ctx_->npaks;
      zputdata(data, n, e);
      lastend_ = e;
      sinceHeader += n;
      // Under compression n counts coded bytes, so the position comes from the context's count of
      // input consumed.
      sendpos_ = compressing_ ? static_cast<int32_t>(ctx_->bytes) : sendpos_ + n;
      bytcnt_ = sendpos_;
      ctx_->bytes = static_cast<unsigned>(sendpos_);
      stats();

      // Both endings close the frame, so after the answer a new ZDATA header is needed before more
      // data.
      if (e == ZCRCW || e == ZCRCR) {
        int r = actOn(getinsync(false));
        if (r == ZOK) return ZOK;
        if (r == 1) {
          restart = true;
          continue;
        }
        return r;
      }
      if (e == ZCRCE) break;

      // Step 7: whatever the receiver sent meanwhile.
      zflush();
      // Only bytes already waiting are taken, so a silent receiver does not hold up the stream.
      while (link().waiting() > 0) {
        int c = zgetbyte(1);
        if (c == ZTIMEOUT) break;
        // Also matched with the top bit set, as a parity bit would leave it. If no XON follows,
        // the time-out lets sending go on instead of hanging.
        if (c == XOFF || c == (XOFF | 0x80)) {
          message(MSG_XOFF);
          for (;;) {
            int k = zgetbyte(10);
            if (k == ZTIMEOUT) {
              message(MSG_TIMEOUT);
              break;
            }
            if ((k & 0x7F) == XON) break;
          }
          continue;
        }
        if (c == CAN || (c & 0x7F) == ZPAD) {
          int g = getinsync(true);
          if (g == ZACK) continue;
          // Output not yet sent is useless after a reposition and is dropped. The empty ZCRCE
          // block then ends the open frame, so that the receiver looks for the next header.
          link().flushOutput();
          zputdata(block.data(), 0, ZCRCE);
          int r = actOn(g);
          if (r == ZOK) return ZOK;
          if (r == 1) {
            restart = true;
            break;
          }
          return r;
        }
        ++junk_;
      }
      if (restart) continue;

      // Step 8: the window.
      while (window_ && sendpos_ - ackpos_ >= window_) {
        // The receiver answers only when asked: unless the last block already carried a request,
        // an empty block carries one now.
        if (lastend_ != ZCRCQ) {
          zputdata(block.data(), 0, ZCRCQ);
          lastend_ = ZCRCQ;
        }
        if (window_ != blklen_) message(MSG_WINDOW_FULL);
        int g = getinsync(true);
        // A compressing receiver acknowledges decoded bytes, which lag the input: its answer
        // to the request is what opens the window.
        if (g == ZACK && compressing_) break;
        if (g == ZACK) continue;
        link().flushOutput();
        zputdata(block.data(), 0, ZCRCE);
        int r = actOn(g);
        if (r == ZOK) return ZOK;
        if (r == 1) {
          restart = true;
          break;
        }
        return r;
      }
    }
    if (restart) continue;

    // Step 9: end of file.
    for (int tries = 0;; ++tries) {
      // ZEOF states the final length, which the receiver compares with its own position. A ZACK
      // here answers earlier data, so ZEOF is sent again, up to the retry limit; ZRINIT confirms
      // the file.
      zsetpos(sendpos_);
      zputbinhdr(ZEOF, txhdr);
      int g = getinsync(false);
      if (g == ZACK && tries < retries_) continue;
      if (g == ZRINIT) return ZOK;
      if (g == ZSKIP) {
        closeInput();
        return ZSKIP;
      }
      if (g == ZRPOS) break;  // repositioned: send from there
      closeInput();
      return ZERR;
    }
  }
}

// Exchanges ZFIN and signs off with "OO". It reports no failure, since the files have been settled
// by then and a lost farewell changes nothing.
void Session::saybibi() {
  for (int n = 0; n <= retries_; ++n) {
    zsetpos(0);
    zputhexhdr(ZFIN, txhdr);
    int c = zreadhdr(rxhdr);
    if (c == ZFIN) {
      if (!wwexo_) link().pause(1);
      zputbyte('O');
      zputbyte('O');
      zflush();
      return;
    }
    if (c == ZCAN || c == ZTIMEOUT) return;
  }
}

// Sends a command and waits for ZCOMPL, whose position field carries the status; 0 is success. The
// header time-out is shortened meanwhile and has to be restored on each way out.
int Session::zsendcmd(const char *text, int length) {
  const int savedTimeout = hdrtimeout;
  for (int round = 0; round <= retries_; ++round) {
    zsetpos(0);
    txhdr[ZF0] = 0;
    zputbinhdr(ZCOMMAND, txhdr);
    zputdata(reinterpret_cast<const unsigned char *>(text), length, ZCRCW);
    hdrtimeout = 10;
    int rinits = 0;
    for (;;) {
      int c = zreadhdr(rxhdr);
      // The files arrive inside this call, after which the loop goes on waiting for ZCOMPL.
      // receiveSetup changed the buffering and the time-out, so both are set again for the sender.
      if (c == ZRQINIT) {
        // The host turns the transfer round and sends.
        TraceLog(kTraceCategory, "SENDER: Rcv mode\n");
        receiveSetup();
        int r = receiveBatch(true);
        TraceLog(kTraceCategory, "SENDER: Send mode\n");
        buffered = true;
        hdrtimeout = 10;
        if (r != ZOK) {
          hdrtimeout = savedTimeout;
          return ZERR;
        }
        continue;
      }
      // Two ZRINIT headers per round may be left over from before the command; a third means it
      // was not received, and it goes out again.
      if (c == ZRINIT && ++rinits <= 2) continue;
      if (c == ZSKIP || c == ZABORT || c == ZFIN || c == ZRPOS || c == ZCAN) {
        hdrtimeout = savedTimeout;
        return ZERR;
      }
      if (c == ZCOMPL) {
        int status = rxpos;
        saybibi();
        hdrtimeout = savedTimeout;
        return status == 0 ? ZOK : ZERR;
      }
      break;
    }
  }
  hdrtimeout = savedTimeout;
  return ZERR;
}

// ================================================================ receiver

void Session::receiveSetup() {
  hdrtimeout = 10;
  buffered = false;
  nexthdr_ = ZRINIT;
  escctl = ctx_->escctl != 0;
  sevenbit = ctx_->esc8bit != 0;
}

void Session::sendRinit() {
  std::memset(txhdr, 0, 4);
  if (nexthdr_ == ZRINIT) {
    int f = CANFDX | CANOVIO | CANBRK;
    // CRC-32 frames need all eight bits: not offered on a seven-bit link.
    if (want32_ && !sevenbit) f |= CANFC32;
    if (ctx_->compressok) f |= CANLZW;
    if (escctl) f |= ESCCTL;
    if (sevenbit) f |= ESC8;
    txhdr[ZF0] = static_cast<unsigned char>(f);
    if (wwexo_) txhdr[ZF1] = kOsByte;
  }
  zputhexhdr(nexthdr_, txhdr);
  // A refusal goes out once. Going back to ZRINIT keeps it from refusing the sender's next file as
  // well.
  if (nexthdr_ == ZSKIP) nexthdr_ = ZRINIT;
}

// Returns -1 when the command text arrived damaged, which makes zrecvinit read on for the repeat.
// Otherwise it ends the session itself and returns ZCOMPL.
int Session::runCommand() {
  int c = zreaddata(secbuf_.data(), kMaxBlock);
  if (c != GOTCRCW) {
    zsetpos(0);
    zputhexhdr(ZNAK, txhdr);
    return -1;
  }
  secbuf_[static_cast<size_t>(rxcount)] = 0;
  const char *cmd = reinterpret_cast<const char *>(secbuf_.data());
  int status = 0;
  if (!(rxhdr[ZF0] & ZCACK1)) {
    if (cmd[0] == '?')
      FTstat(ctx_, ST_MSG, MSG_TEXT, cmd + 1);
    else
      status = FTsyscmd(ctx_, cmd);
  }
  link().purgeInput();
  // The status is repeated until the sender answers with ZFIN or cancels, because a lost ZCOMPL
  // would leave it waiting.
  for (int n = 0; n <= retries_; ++n) {
    zsetpos(status);
    zputhexhdr(ZCOMPL, txhdr);
    int r = zreadhdr(rxhdr);
    if (r == ZFIN || r == ZCAN) break;
  }
  zrecvbye();
  return ZCOMPL;
}

// Waits for the next file. Headers that were answered on the spot, or need no answer, set readOn
// and another header is read; the rest leave the inner loop, and ZRINIT goes out again. On ZFILE
// the file information is left in secbuf_ with its length in rxcount, and zrecvheader must run
// before another read overwrites them.
int Session::zrecvinit(bool sendFirst) {
  for (int round = 0; round <= retries_; ++round) {
    if (round > 0 || sendFirst) sendRinit();
    for (int reads = 0; reads <= retries_; ++reads) {
      int c = zreadhdr(rxhdr);
      bool readOn = false;
      switch (c) {
        case ZRQINIT:
          if (wwexo_) takeOsByte(rxhdr[ZF1]);
          break;
        case ZSINIT: {
          if (rxhdr[ZF0] & ESCCTL) escctl = true;
          if (rxhdr[ZF0] & ESC8) sevenbit = true;
          if (wwexo_) takeOsByte(rxhdr[ZF1]);
          unsigned char attn[40];
          int d = zreaddata(attn, 32);
          if (d == GOTCRCW) {
            attn_.assign(attn, attn + rxcount);
            while (!attn_.empty() && attn_.back() == 0) attn_.pop_back();
            if (wwexo_) zsetpos(0);
            zputhexhdr(ZACK, txhdr);
          } else {
            zsetpos(0);
            zputhexhdr(ZNAK, txhdr);
          }
          readOn = true;
          break;
        }
        case ZFILE: {
          zconv_ = rxhdr[ZF0];
          zmanag_ = rxhdr[ZF1];
          ztrans_ = rxhdr[ZF2];
          int d = zreaddata(secbuf_.data(), kMaxBlock);
          if (d == GOTCRCW) return ZFILE;
          zsetpos(0);
          zputhexhdr(ZNAK, txhdr);
          readOn = true;
          break;
        }
        case ZFIN:
          zrecvbye();
          return ZCOMPL;
        case ZCOMPL:
          readOn = true;
          break;
        case ZCAN:
          return ZERR;
        case ZFREECNT:
          // All bits set: the largest free space the field can state, so the sender is not held
          // back.
          zsetpos(-1);
          zputhexhdr(ZACK, txhdr);
          readOn = true;
          break;
        case ZCOMMAND:
          if (runCommand() == ZCOMPL) return ZCOMPL;
          readOn = true;
          break;
        default:
          break;
      }
      if (!readOn) break;
    }
  }
  return ZERR;
}

int Session::zrecvheader() {
  const size_t infoLen = static_cast<size_t>(rxcount);
  // The two NULs lie in the spare bytes behind the block, so a name or number without its own
  // terminator still ends inside the buffer.
  secbuf_[infoLen] = 0;
  secbuf_[infoLen + 1] = 0;
  const char *name = reinterpret_cast<const char *>(secbuf_.data());
  const size_t nameLen = strnlen(name, infoLen);
  // If no NUL follows the name, as in the five bytes "a.txt", nothing is left for the other fields
  // and info stays empty.
  const char *info = nameLen + 1 <= infoLen ? name + nameLen + 1 : "";

  bool append = zmanag_ == 3 || (zconv_ & 0x80);
  savedFlags_ = ctx_->flags;
  if (zconv_ & 0x40) {
    ctx_->flags |= 0x800;
    if (ctx_->ftype != ctx_->deftype) ctx_->flags |= 0x20;
  }
  fsize_ = kDefaultSize;
  peerMode_ = 0;
  if (*info) {
    char *end;
    // Without a number here the default size stays and the fields after it are not read either.
    long size = std::strtol(info, &end, 10);
    if (end != info && size >= 0) fsize_ = size;
    // Then the time and the mode, both octal. The time only informs: the file keeps the time
    // it is written at. The rest (serial, counts) only informs too; a folder named after it is
    // not taken: the peer does not choose where files go.
    if (end != info) {
      const char *at = end;
      std::strtoul(at, &end, 8);
      if (end != at) {
        at = end;
        const long mode = std::strtol(at, &end, 8);
        if (end != at && mode > 0) peerMode_ = mode;
      }
    }
  }
  // The file name alone: a peer's folders (absolute, "..") never reach the path.
  std::string base(name, nameLen);
  // "../x/C:note.txt." comes out as "note.txt". A name of dots alone, such as "..", ends up empty
  // and becomes "unnamed".
  size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) base = base.substr(cut + 1);
  if (base.size() >= 2 && base[1] == ':') base = base.substr(2);
  while (!base.empty() && base.back() == '.') base.pop_back();
  if (base.empty()) base = "unnamed";
  if (ctx_->toupper)
    for (auto &ch : base) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // Decided anew for each file, since the sender states its choice in each ZFILE header.
  compressing_ = false;
  ctx_->compress = 0;
  if (!(ctx_->flags & 0x2000) && ctx_->compressok && ztrans_ == 1) {
    if (!FTcinit(ctx_)) return ZERR;
    compressing_ = true;
    ctx_->compress = 1;
  }

  const std::string dest = ctx_->destdir ? ctx_->destdir : "";
  auto join = [](const std::string &dir, const std::string &file) {
    if (dir.empty() || dir == ".") return file;
    char last = dir.back();
    return (last == '/' || last == '\\' || last == ':') ? dir + file : dir + "/" + file;
  };
  struct stat st;
  // In this protocol a destination that is not an existing folder is taken as the full name of the
  // output file, and the sender's name is not used.
  if (wwexo_ && !dest.empty() && dest != "." && !(::stat(dest.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    path_ = dest;
  else
    path_ = join(dest, base);

  if (zmanag_ == 7 && ::stat(path_.c_str(), &st) == 0) {
    FTstat(ctx_, ST_ERR, MSG_PROTECTED, path_.c_str());
    // Restored by hand here: no output is open yet, so closeOutput would leave the changed flags
    // in place.
    ctx_->flags = savedFlags_;
    return ZERR;
  }

  std::snprintf(ctx_->curfile, 260, "%s", path_.c_str());
  FTstat(ctx_, ST_SENDNS);
  ctx_->fsize = static_cast<unsigned>(fsize_ == kDefaultSize ? 0 : fsize_);
  FTstat(ctx_, ST_MSG, MSG_RECEIVING, path_.c_str());
  long start = 0;
  if (zconv_ >= 0x80 && zconv_ <= 0xBF) {
    append = true;
    // A resumed file continues at its present size: with 5000 bytes already there, the first ZRPOS
    // asks for 5000.
    if (::stat(path_.c_str(), &st) == 0) start = static_cast<long>(st.st_size);
  }
  out_ = createOutput(path_, append, peerMode_);
  if (!out_) {
    FTstat(ctx_, ST_ERR, MSG_CANT_CREATE, path_.c_str());
    // The refusal is sent by sendRinit when receiveBatch goes on to the next file.
    nexthdr_ = ZSKIP;
    ctx_->flags = savedFlags_;
    return SKIPPED;
  }
  ctx_->fp = out_;
  if (start) FTstat(ctx_, ST_MSG, MSG_RESTARTING, start);
  ctx_->startpos = static_cast<int>(start);
  ctx_->bytes = static_cast<unsigned>(start);
  return ZOK;
}

// A new file takes the sender's permission bits, never its set-id or sticky bits, and always
// stays readable and writable for its owner (a later resume or the ReceiveSync cycle opens it
// again); the process's umask applies as to any file created here. An existing file keeps its
// mode.
FILE *Session::createOutput(const std::string &path, bool append, long peerMode) {
  // A peer mode of 0444 gives 0644 before the umask.
  const mode_t mode = peerMode > 0 ? static_cast<mode_t>((peerMode & 0777) | S_IRUSR | S_IWUSR) : 0666;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), mode);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, append ? "a+b" : "w+b");
  if (!f) ::close(fd);
  return f;
}

// Receives one file by telling the sender the position wanted and taking what follows. pos moves
// only after a block has been written, so repeating ZRPOS with it is the one cure for all losses.
// On ZERR the output may still be open; receive or runCommand's callers rely on closeOutput for
// it.
int Session::zrecvfile() {
  needFresh_ = false;
  int r = zrecvheader();
  if (r != ZOK) return r;
  if (compressing_) {
    ctx_->cptr = reinterpret_cast<decltype(ctx_->cptr)>(rxbuf_.data());
    ctx_->uptr = reinterpret_cast<decltype(ctx_->uptr)>(rxbuf_.data());
    ctx_->climit = nullptr;
  }
  int32_t pos = static_cast<int32_t>(ctx_->bytes);
  // Counts errors in a row, not in total: each good block fills it up again.
  int budget = retries_ + 1;
  bool sendRpos = true;
  for (;;) {
    if (sendRpos) {
      zsetpos(pos);
      zputhexhdr(ZRPOS, txhdr);
    }
    // Asking for the position again is the default; a path whose answer is already out, or that
    // expects the next header unasked, clears this.
    sendRpos = true;
    int c = zreadhdr(rxhdr);
    switch (c) {
      case ZFILE:
        // The sender repeated its offer, so our ZRPOS was lost. The repeated information is read
        // only to clear it from the line.
        zreaddata(secbuf_.data(), kMaxBlock);
        continue;
      case ZSKIP:
        closeOutput();
        message(MSG_SENDER_SKIPPED);
        return SKIPPED;
      case ZNAK:
        message(MSG_NAK);
        ++ctx_->nretry;
        if (--budget <= 0) {
          FTstat(ctx_, ST_ERR, MSG_MAX_RETRIES);
          return ZERR;
        }
        continue;
      case ZDATA: {
        // A compressing sender counts its input, which runs ahead of what was decoded here.
        if (rxpos != pos && !(compressing_ && rxpos > pos)) {
          // Without compression, a frame at 3072 while 2048 is expected means lost data; the
          // sender is interrupted and asked for 2048 again.
          message(MSG_SYNC_ERROR);
          ++ctx_->nretry;
          if (--budget <= 0) {
            FTstat(ctx_, ST_ERR, MSG_MAX_RETRIES);
            return ZERR;
          }
          sendAttention();
          continue;
        }
        bool moreData = true;
        while (moreData) {
          unsigned char *into = rxbuf_.data();
          int d = zreaddata(into, kMaxBlock);
          if (d >= GOTOR && d != GOTCAN) {
            if (compressing_ && d == GOTCRCR) {
              // The sender's coder started over at our position: so does the decoder.
              FTdreset(ctx_);
              needFresh_ = false;
            } else if (compressing_ && needFresh_) {
              // More of the stream whose data were lost: it cannot be decoded from here. The
              // sender is asked for our position again, where it starts afresh.
              message(MSG_SYNC_ERROR);
              ++ctx_->nretry;
              if (--budget <= 0) {
                FTstat(ctx_, ST_ERR, MSG_MAX_RETRIES);
                return ZERR;
              }
              sendAttention();
              moreData = false;
              continue;
            }
            budget = retries_ + 1;
            if (rxcount > 0) {
              // Written before any acknowledgement goes out, so a confirmed position never runs
              // ahead of what was handed on for the file. A non-zero result is itself the message
              // number to report.
              int w = FTwriteblock(ctx_, out_, into, rxcount);
              if (w != 0) {
                FTstat(ctx_, ST_ERR, w);
                return ZERR;
              }
            }
            ++ctx_->npaks;
            // Under compression rxcount is the coded length, so the position comes from the
            // context's count of decoded bytes.
            pos = compressing_ ? static_cast<int32_t>(ctx_->bytes) : pos + rxcount;
            ctx_->bytes = static_cast<unsigned>(pos);
            stats();
            switch (d) {
              case GOTCRCG:
                break;
              case GOTCRCQ:
                zsetpos(pos);
                zputhexhdr(ZACK, txhdr);
                break;
              case GOTCRCW:
              case GOTCRCR: {
                zsetpos(pos);
                zputhexhdr(ZACK, txhdr);
                const unsigned char xon = XON;
                // Frees a sender that a stray XOFF on the line may have stopped.
                link().write(&xon, 1);
                moreData = false;
                sendRpos = false;
                break;
              }
              default:  // ZCRCE
                moreData = false;
                sendRpos = false;
                break;
            }
            continue;
          }
          moreData = false;
          if (d == ZCAN) {
            FTstat(ctx_, ST_ERR, MSG_CANCELLED);
            return ZERR;
          }
          message(d == ZTIMEOUT ? MSG_LINE_TIMEOUT : MSG_CRC_ERROR);
          // After a time-out nothing is arriving, so there is no stream to interrupt.
          if (d != ZTIMEOUT) sendAttention();
          if (compressing_) needFresh_ = true;
          ++ctx_->nretry;
          if (--budget <= 0) {
            FTstat(ctx_, ST_ERR, MSG_MAX_RETRIES);
            return ZERR;
          }
        }
        continue;
      }
      case ZEOF: {
        if ((rxpos != pos && !(compressing_ && rxpos > pos)) || needFresh_) {
          sendRpos = false;  // a stale end: the time-out asks for the data again
          continue;
        }
        // The close decodes what the decompressor still holds: then every byte must be there.
        if (closeOutput() != 0 || (compressing_ && ctx_->bytes != static_cast<uint32_t>(rxpos))) {
          nexthdr_ = ZFERR;
          return ZERR;
        }
        FTcrecords(ctx_, 1, static_cast<int>(ctx_->npaks));
        return ZOK;
      }
      case ZTIMEOUT:
      case ZERR:
        message(c == ZTIMEOUT ? MSG_LINE_TIMEOUT : MSG_LINE_NOISE);
        if (c == ZERR) sendAttention();
        ++ctx_->nretry;
        if (--budget <= 0) {
          FTstat(ctx_, ST_ERR, MSG_MAX_RETRIES);
          return ZERR;
        }
        continue;
      default:
        FTstat(ctx_, ST_ERR, MSG_GETHDR_FAIL, c);
        return ZERR;
    }
  }
}

void Session::zrecvbye() {
  for (int n = 0; n < 3; ++n) {
    // Old input is dropped so that the next byte read can be taken as the reply to this ZFIN.
    // After three tries the session ends without one.
    link().purgeInput();
    zsetpos(0);
    zputhexhdr(ZFIN, txhdr);
    int c = zgetbyte(10);
    if (c == 'O') {
      zgetbyte(1);
      return;
    }
  }
}

int Session::receiveBatch(bool sendFirst) {
  for (;;) {
    int c = zrecvinit(sendFirst);
    // After a file ZRINIT always goes out first: the sender is waiting for it as the answer to its
    // ZEOF.
    sendFirst = true;
    if (c == ZCOMPL) return ZOK;
    if (c != ZFILE) return ZERR;
    int r = zrecvfile();
    if (r == ZOK) {
      FTstat(ctx_, ST_END, MSG_SUCCESS);
      ++ctx_->nfiles;
      // The file is already closed here, as zrecvfile closes it before returning ZOK.
      FTlaunch(ctx_, ctx_->curfile);
    } else if (r == SKIPPED) {
      closeOutput();
      FTstat(ctx_, ST_END, MSG_SKIPPED);
    } else {
      if (r != ZERR) FTstat(ctx_, ST_ERR, MSG_WCREC_BAD, r);
      FTstat(ctx_, ST_END, MSG_FAIL);
      return ZERR;
    }
  }
}

int Session::receive() {
  receiveSetup();
  FTstat(ctx_, ST_START);
  // A WWEXOCRC receive started by Receive waits for the sender to speak first.
  int r = receiveBatch(!wwexo_);
  if (r != ZOK) {
    cancel();
    // zrecvfile returns on errors with the file still open; this closes it and restores the
    // context's flags.
    closeOutput();
  }
  FTcfree(ctx_);
  ctx_->result = r == ZOK ? 0 : 1;
  FTstat(ctx_, ST_OFF);
  return ctx_->result;
}

}  // namespace

int zmodemSendOver(FTCTX *ctx, FtByteLink &link, const char *first, const char *second, int command) {
  Session s(ctx, link);
  ctx->active = 1;
  ctx->nfiles = 0;
  int r;
  try {
    r = s.send(first, second, command);
  } catch (const LineFailure &) {
    // The Session is declared outside the try block so that it still exists here and its open
    // files can be closed.
    s.abortPath();
    r = 2;
  }
  ctx->active = 0;
  return r;
}

// The receiving counterpart of zmodemSendOver, with the same results: 0 for success, 1 for a
// failed transfer and 2 when the line failed.
int zmodemRecvOver(FTCTX *ctx, FtByteLink &link) {
  Session s(ctx, link);
  ctx->active = 1;
  ctx->nfiles = 0;
  int r;
  try {
    r = s.receive();
  } catch (const LineFailure &) {
    s.abortPath();
    r = 2;
  }
  ctx->active = 0;
  return r;
}

int ZmodemSend(FTCTX *ctx, char *first, char *second, int command) {
  CtxLink link(ctx);
  return zmodemSendOver(ctx, link, first, second, command);
}

// The last argument is ignored and 0 passed on, so the first string is never sent as a command.
int ZmodemSendFiles(FTCTX *ctx, char *first, char *second, int) { return ZmodemSend(ctx, first, second, 0); }

// Only the context is used; file names come from the sender and the folder from the context's
// destdir.
int ZmodemRecv(FTCTX *ctx, char *, char *, int, int16_t *, int, int) {
  CtxLink link(ctx);
  return zmodemRecvOver(ctx, link);
}
