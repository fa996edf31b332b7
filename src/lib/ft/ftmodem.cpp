// XMODEM (arithmetic checksum), XMODEM-CRC and YMODEM batch: one engine for the three. Blocks
// are SOH + 128 or STX + 1024 data bytes behind the block number and its complement, closed by
// the checksum or the CRC-16 (polynomial 0x1021, high byte first). YMODEM sends a block 0 with
// the name and size of each file, and an empty block 0 after the last.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ft/ftctx.h"
#include "util/trace.h"

namespace {

constexpr int SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18, CRCREQ = 'C';

// Message for a line that is gone: FTcomgetc gave -1 or FTcomwrite a negative value. It goes with
// result 2, while -2 from FTcomgetc is handled as a time-out.
constexpr int kLineFailure = 262;

// Bitwise CRC starting at 0, with no final inversion. The single byte 0x01 enters as 0x0100,
// reaches 0x8000 after seven shifts, and the eighth shift drops the top bit and leaves 0x1021.
uint16_t crc16Xmodem(const unsigned char *p, size_t n) {
  uint16_t crc = 0;
  while (n--) {
    crc ^= static_cast<uint16_t>(*p++) << 8;
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

unsigned char checksum(const unsigned char *p, size_t n) {
  unsigned sum = 0;
  while (n--) sum += *p++;
  // Keeps the low eight bits of the sum: 128 bytes of 0xFF add up to 0x7F80, so the check byte is
  // 0x80.
  return static_cast<unsigned char>(sum);
}

struct Failure {
  int result;
};

// A CAN followed by a second CAN is the peer's cancel; a single one is taken as line noise.
bool peerCancels(FTCTX *ctx) { return FTcomgetc(ctx, 1) == CAN; }

// The end of a transfer either way: the open file closed (closeFlag as FileClose takes it), the
// count shown (files for YMODEM, packets for XMODEM) and the outcome.
int finishTransfer(FTCTX *ctx, bool ymodem, int closeFlag, int result) {
  // A file still open here means the transfer stopped partway; the paths that complete a file
  // close it themselves and clear fp, so it is not closed twice.
  if (ctx->fp) {
    FileClose(ctx, ctx->fp, closeFlag);
    ctx->fp = nullptr;
  }
  // The caller passes its flag after the transfer, so a YMODEM receive that fell back to XMODEM-1K
  // shows its packet count.
  if (ymodem)
    FTstat(ctx, ST_MSG, 280, ctx->nfiles);
  else
    FTstat(ctx, ST_MSG, 336, static_cast<int>(ctx->npaks));
  FTstat(ctx, ST_END, result ? 279 : 278);
  FTstat(ctx, ST_OFF);
  return result;
}

// Sends the context's file list. run() checks the request, sendAll() walks the list, sendFile()
// handles one file and sendBlock() one acknowledged frame. waitReceiver() sets crc_, which the
// blocks after it follow, so it must run before data is sent. Results are 0 for success, 2 for a
// cancel or a lost line, and 1 for other failures.
class ModemSender {
 public:
  explicit ModemSender(FTCTX *ctx) : ctx_(ctx), ymodem_(ctx->protocol == FT_YMODEM) {}

  int run() {
    FTstat(ctx_, ST_START);
    int result = 0;
    // XMODEM carries one file and no name, so these requests are refused before anything goes out
    // on the line.
    if (!ymodem_ && (ctx_->flags & (FTF_WILD | FTF_X))) {
      FTstat(ctx_, ST_ERR, 330);
      result = 1;
    } else {
      FTcompurge(ctx_);
      result = sendAll();
    }
    return finishTransfer(ctx_, ymodem_, 0, result);
  }

 private:
  int sendAll() {
    char name[FT_PATHSIZE], path[FT_PATHSIZE];
    bool any = false;
    while (FTnxtlist(ctx_, name)) {
      FTlistpath(ctx_, name, path);
      ctx_->fp = FileOpenRead(ctx_, path);
      // A YMODEM batch skips a file that cannot be opened and does not count it; for XMODEM it is
      // the only file, so the transfer fails.
      if (!ctx_->fp) {
        if (!ymodem_) return 1;
        continue;
      }
      any = true;
      // An early return leaves fp open on purpose: finishTransfer() closes it.
      if (int r = sendFile(name)) return r;
      FileClose(ctx_, ctx_->fp, 0);
      ctx_->fp = nullptr;
      ++ctx_->nfiles;
      if (!ymodem_) return 0;
    }
    // XMODEM gets here only when the list gave no name at all, since its first file returns from
    // inside the loop.
    if (!ymodem_) return any ? 0 : 1;
    // The batch ends with an empty block 0.
    if (int r = waitReceiver()) return r;
    // A zero first byte is a name of length 0, which takeHeader() on the other side reads as the
    // end of the batch.
    unsigned char empty[128] = {};
    return sendBlock(0, empty, 128);
  }

  // Waits for the receiver's NAK (checksum) or 'C' (CRC).
  int waitReceiver() {
    FTstat(ctx_, ST_MSG, 331, ctx_->protocol == FT_XMODEM ? "NAK" : "CRC");
    for (;;) {
      // The time-out covers one read, not the whole wait: a stray byte starts it again.
      const int c = FTcomgetc(ctx_, ctx_->hstimeout > 0 ? ctx_->hstimeout : -1);
      if (c == NAK) {
        // The receiver's byte decides the check, not the chosen protocol: a NAK switches even an
        // XMODEM-CRC sender to checksums.
        crc_ = false;
        return 0;
      }
      if (c == CRCREQ) {
        crc_ = true;
        return 0;
      }
      if (c == CAN && peerCancels(ctx_)) {
        FTstat(ctx_, ST_ERR, 333);
        return 2;
      }
      if (c == -1) {
        FTstat(ctx_, ST_ERR, kLineFailure);
        return 2;
      }
      if (c == -2) {
        FTstat(ctx_, ST_ERR, 264);
        return 1;
      }
    }
  }

  int sendFile(const char *name) {
    const uint32_t size = ctx_->fsize;
    if (int r = waitReceiver()) return r;
    if (ymodem_) {
      unsigned char header[128] = {};
      // The name is cut to 99 characters and its NUL, which leaves at least 28 bytes for the size.
      // For "a.txt" of 1234 bytes, the name takes offsets 0 to 4, the NUL 5 and the digits 6 to 9;
      // the rest stays zero and ends the number.
      std::snprintf(reinterpret_cast<char *>(header), 100, "%s", name);
      const size_t at = std::strlen(reinterpret_cast<char *>(header)) + 1;
      std::snprintf(reinterpret_cast<char *>(header) + at, sizeof header - at, "%ld", static_cast<long>(size));
      if (int r = sendBlock(0, header, 128)) return r;
      // The receiver acknowledges the header and then sends its start byte again; sendBlock() took
      // the ACK, and this takes the start byte before data may flow.
      if (int r = waitReceiver()) return r;
    }
    FTstat(ctx_, ST_MSG, ctx_->protocol == FT_XMODEMCRC && crc_ ? 332 : 277, ctx_->curfile);
    unsigned blk = 1;
    unsigned char data[1024];
    for (;;) {
      // Held at 0 when more was read than the size noted at the start, as the unsigned subtraction
      // would wrap to a huge value.
      const uint32_t left = size > ctx_->bytes ? size - ctx_->bytes : 0;
      // With a size of 1100, YMODEM picks 1024 at offset 0 and 128 at offset 1024, where 76 bytes
      // are left. XMODEM stays at 128.
      const int len = ymodem_ && left > 128 ? 1024 : 128;
      const int n = FTreadblock(ctx_, ctx_->fp, data, len);
      if (n <= 0) break;
      // The length passed is len, not n: a frame has just two sizes, so a short last read still
      // goes out as a full block.
      if (int r = sendBlock(blk, data, len)) return r;
      // The number is one byte on the wire, so 255 is followed by 0.
      blk = (blk + 1) & 0xff;
      ++ctx_->npaks;
      FTstat(ctx_, ST_CALC);
    }
    // A NAK, a time-out or a stray byte makes the EOT go out again, up to retries + 1 times in
    // all.
    for (int tries = 0;; ++tries) {
      if (tries > ctx_->retries) {
        FTstat(ctx_, ST_ERR, 265);
        return 1;
      }
      FTcomout(ctx_, EOT);
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      if (c == ACK) return 0;
      if (c == -1) {
        FTstat(ctx_, ST_ERR, kLineFailure);
        return 2;
      }
      if (c == CAN && peerCancels(ctx_)) {
        FTstat(ctx_, ST_ERR, 333);
        return 2;
      }
    }
  }

  // Sends one frame and waits for its ACK; returns 0, or the result to end the transfer with.
  // `blk` must lie in 0 to 255 and `len` be 128 or 1024. Block 1 opens with 01 FE, two bytes that
  // add up to 255 as readBlock() checks.
  int sendBlock(unsigned blk, const unsigned char *data, int len) {
    unsigned char frame[3 + 1024 + 2];
    frame[0] = static_cast<unsigned char>(len == 1024 ? STX : SOH);
    frame[1] = static_cast<unsigned char>(blk);
    frame[2] = static_cast<unsigned char>(255 - blk);
    std::memcpy(frame + 3, data, static_cast<size_t>(len));
    int n = 3 + len;
    // Block 0 of YMODEM always goes with a CRC.
    if (crc_ || (ymodem_ && blk == 0)) {
      const uint16_t crc = crc16Xmodem(data, static_cast<size_t>(len));
      frame[n++] = static_cast<unsigned char>(crc >> 8);
      frame[n++] = static_cast<unsigned char>(crc);
    } else {
      frame[n++] = checksum(data, static_cast<size_t>(len));
    }
    // The same frame is repeated for any answer but an ACK, a cancel or a lost line. If just the
    // ACK was lost, the receiver recognises the repeated number and acknowledges it without
    // writing twice.
    for (int tries = 0; tries <= ctx_->retries; ++tries) {
      if (FTcomwrite(ctx_, frame, n) < 0) {
        FTstat(ctx_, ST_ERR, kLineFailure);
        return 2;
      }
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      if (c == ACK) return 0;
      if (c == -1) {
        FTstat(ctx_, ST_ERR, kLineFailure);
        return 2;
      }
      if (c == CAN && peerCancels(ctx_)) {
        FTstat(ctx_, ST_ERR, 333);
        return 2;
      }
      FTstat(ctx_, ST_MSG, 260);
      ++ctx_->nretry;
      FTcompurge(ctx_);
    }
    FTstat(ctx_, ST_ERR, 265);
    return 1;
  }

  FTCTX *ctx_;
  bool ymodem_;
  bool crc_ = false;
};

// Receives one XMODEM file or a YMODEM batch. receive() is the state loop; start() invites the
// sender, readBlock() fills data_, and takeHeader() or the write then uses it before the next
// block overwrites it. crc_ is fixed by the protocol for the whole session, so the start byte and
// the check length agree.
class ModemReceiver {
 public:
  explicit ModemReceiver(FTCTX *ctx) : ctx_(ctx), ymodem_(ctx->protocol == FT_YMODEM), crc_(ctx->protocol != FT_XMODEM) {}

  int run(const char *first) {
    FTstat(ctx_, ST_START);
    int result = 0;
    if (!ymodem_) {
      if (!first || !*first) {
        FTstat(ctx_, ST_ERR, 1212);
        result = 1;
      } else if (!openXmodemFile(first)) {
        result = 1;
      }
    }
    if (!result) result = receive();
    return finishTransfer(ctx_, ymodem_, 1, result);
  }

 private:
  bool openXmodemFile(const char *name) {
    std::string path = name;
    const char *dest = ctx_->destdir ? ctx_->destdir : "";
    // The folder is put in front only of a name without '/': "a.bin" with folder "in" becomes
    // "in/a.bin", while "x/a.bin" is used as it is.
    if (*dest && std::strcmp(dest, ".") != 0 && !std::strchr(name, '/') && FTisdir(ctx_, dest)) {
      path = dest;
      if (path.back() != '/') path += '/';
      path += name;
    }
    std::snprintf(ctx_->curfile, FT_PATHSIZE, "%s", path.c_str());
    FTstat(ctx_, ST_SENDNS);
    // A path too long for curfile is refused, so the name shown is that of the file written. The
    // mode empties an existing file.
    ctx_->fp = path.size() < FT_PATHSIZE ? FTfopen(path.c_str(), "w+b") : nullptr;
    if (!ctx_->fp) {
      FTstat(ctx_, ST_ERR, 1117, path.c_str());
      return false;
    }
    FTstat(ctx_, ST_MSG, 276, path.c_str());
    return true;
  }

  // Sends the start byte until the sender's first block, EOT or cancel arrives: its first byte.
  int start() {
    // Rounded up to reads of 10 each: a time-out of 25 gives 3 rounds. 0 rounds means no limit.
    const int rounds = ctx_->hstimeout > 0 ? (ctx_->hstimeout + 9) / 10 : 0;
    for (int round = 0; rounds == 0 || round < rounds; ++round) {
      FTsleep(ctx_, 1);
      FTcomout(ctx_, crc_ ? CRCREQ : NAK);
      for (;;) {
        const int c = FTcomgetc(ctx_, 10);
        // The byte is consumed here, so it is handed back for receive() to treat as the first byte
        // of the block.
        if (c == SOH || c == STX || c == EOT) return c;
        if (c == -1) return -1;
        // Only silence leads to another start byte; stray bytes are read past within the same
        // round.
        if (c == -2) break;
        if (c == CAN && peerCancels(ctx_)) return CAN;
      }
    }
    return -2;
  }

  // Reads the rest of a block after its first byte into data_; false on a time-out, a bad
  // complement or a bad check. -1 from the line sets lineGone_.
  bool readBlock(int first, int &blk, int &len) {
    len = first == STX ? 1024 : 128;
    const int b = FTcomgetc(ctx_, ctx_->rcvtimeout);
    const int nb = b < 0 ? b : FTcomgetc(ctx_, ctx_->rcvtimeout);
    // The comma sets the flag and returns false, so that receive() can tell a lost line, which
    // ends the transfer, from a damaged block, which is asked for again.
    if (b == -1 || nb == -1) return lineGone_ = true, false;
    if (b < 0 || nb < 0 || b + nb != 255) return false;
    blk = b;
    for (int i = 0; i < len; ++i) {
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      if (c < 0) {
        if (c == -1) lineGone_ = true;
        return false;
      }
      data_[i] = static_cast<unsigned char>(c);
    }
    const int checkLen = crc_ ? 2 : 1;
    unsigned char check[2];
    for (int i = 0; i < checkLen; ++i) {
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      if (c < 0) {
        if (c == -1) lineGone_ = true;
        return false;
      }
      check[i] = static_cast<unsigned char>(c);
    }
    bool good;
    if (crc_) {
      const uint16_t crc = crc16Xmodem(data_, static_cast<size_t>(len));
      good = check[0] == (crc >> 8) && check[1] == (crc & 0xff);
    } else {
      good = check[0] == checksum(data_, static_cast<size_t>(len));
      if (!good)
        TraceDump(0x1000000, "Bad Packet", data_, len);
      else if (lastBad_)
        TraceDump(0x1000000, "Good Packet", data_, len);
      // Remembered so that the first good block after a bad one is traced too, for comparison.
      lastBad_ = !good;
    }
    return good;
  }

  // A YMODEM block 0: opens the file it names. 1 file opened, 0 end of batch, -1 failure.
  int takeHeader(int len) {
    const char *text = reinterpret_cast<const char *>(data_);
    // Bounded by the block, as a name may fill it without a NUL.
    const size_t nameLen = strnlen(text, static_cast<size_t>(len));
    if (nameLen == 0) return 0;
    const std::string name(text, nameLen);
    uint32_t size = 0;
    if (nameLen + 1 < static_cast<size_t>(len)) {
      const char *p = text + nameLen + 1;
      const char *end = text + len;
      while (p < end && *p >= '0' && *p <= '9') {
        size = size * 10 + static_cast<uint32_t>(*p - '0');
        if (size > 0x7fffffffu) break;
        ++p;
      }
    }
    ctx_->fp = FileOpenNamed(ctx_, name.c_str());
    if (!ctx_->fp) return -1;
    ctx_->fsize = size;
    // A size of 0 counts as not given; blocks are then written whole, padding included.
    sized_ = size != 0;
    return 1;
  }

  int fail(int message, int result) {
    FTstat(ctx_, ST_ERR, message);
    return result;
  }

  // The first byte of the sender's answer to the start bytes; a failure result when none came.
  int started(int &c) {
    c = start();
    if (c == -1) return fail(kLineFailure, 2);
    if (c == -2) return fail(264, 1);
    if (c == CAN) return fail(333, 2);
    return 0;
  }

  int receive() {
    bool wantHeader = ymodem_;
    // Counts on past 255 and is compared by its low byte: after block 255 it is 256, which matches
    // block number 0.
    unsigned expected = 1;
    int errors = 0;
    int c = 0;
    if (int r = started(c)) return r;
    for (;;) {
      if (c == -1) return fail(kLineFailure, 2);
      bool bad = false;
      if (c == SOH || c == STX) {
        int blk = 0, len = 0;
        if (!readBlock(c, blk, len)) {
          if (lineGone_) return fail(kLineFailure, 2);
          bad = true;
        } else if (wantHeader && blk == 0) {
          const int h = takeHeader(len);
          if (h < 0) return 1;
          // The empty closing header is acknowledged as well, before the batch returns; the sender
          // waits for that ACK.
          FTcomout(ctx_, ACK);
          if (h == 0) return 0;
          wantHeader = false;
          expected = 1;
          errors = 0;
          if (int r = started(c)) return r;
          // The start bytes have already fetched the next first byte into c, so the read at the
          // foot of the loop must be skipped.
          continue;
        } else {
          if (wantHeader) {
            // Data without a block 0: the sender speaks XMODEM-1K.
            FTstat(ctx_, ST_ERR, 335);
            ctx_->fp = FileOpenNamed(ctx_, "ymodem.$$$");
            if (!ctx_->fp) return 1;
            // From here the session is XMODEM: the next EOT ends it. The block just read falls
            // through to be written as data.
            ymodem_ = false;
            wantHeader = false;
            sized_ = false;
          }
          if (static_cast<unsigned>(blk) == (expected & 0xff)) {
            int n = len;
            if (sized_) {
              const uint32_t left = ctx_->fsize > ctx_->bytes ? ctx_->fsize - ctx_->bytes : 0;
              // Cuts the padding off the last block: with a size of 1100 and 1024 bytes taken, 76
              // of 128 are written.
              if (static_cast<uint32_t>(n) > left) n = static_cast<int>(left);
            }
            if (const int r = FTwriteblock(ctx_, ctx_->fp, data_, n)) return fail(r, 1);
            ++ctx_->npaks;
            ++expected;
            errors = 0;
            // Acknowledged after the write, so the sender never moves past a block that could not
            // be stored.
            FTcomout(ctx_, ACK);
            FTstat(ctx_, ST_CALC);
          } else if (static_cast<unsigned>(blk) == ((expected - 1) & 0xff)) {
            // This also absorbs a repeated header: with 1 expected, block 0 is the one before.
            FTcomout(ctx_, ACK);  // a repeat: the ACK was lost
          } else {
            bad = true;
          }
        }
      } else if (c == EOT) {
        if (!ctx_->fp) return fail(1117, 1);
        // Closed before the ACK, so that a failing close is not reported to the sender as success.
        const int r = FileClose(ctx_, ctx_->fp, 1);
        ctx_->fp = nullptr;
        if (r) return 1;
        ++ctx_->nfiles;
        FTlaunch(ctx_, ctx_->curfile);
        FTcomout(ctx_, ACK);
        if (!ymodem_) return 0;
        wantHeader = true;
        if (int r = started(c)) return r;
        continue;
      } else if (c == CAN && peerCancels(ctx_)) {
        return fail(333, 2);
      } else {
        // Time-outs, stray bytes and a lone CAN all count as a bad block.
        bad = true;
      }
      if (bad) {
        // Counts errors in a row, since an accepted block or header sets it back to 0; with 10
        // retries the eleventh fails.
        if (++errors > ctx_->retries) return fail(265, 1);
        FTstat(ctx_, ST_MSG, 260);
        ++ctx_->nretry;
        // Let the line go quiet, then ask for the block again.
        int q;
        // What is left of a damaged block could hold bytes that look like SOH or EOT, so it is
        // drained first.
        while ((q = FTcomgetc(ctx_, 1)) >= 0) {
        }
        if (q == -1) return fail(kLineFailure, 2);
        FTcomout(ctx_, NAK);
      }
      c = FTcomgetc(ctx_, ctx_->rcvtimeout);
    }
  }

  FTCTX *ctx_;
  bool ymodem_;
  bool crc_;
  bool sized_ = false;
  bool lineGone_ = false;
  bool lastBad_ = false;
  unsigned char data_[1024] = {};
};

}  // namespace

// The name arguments are ignored: the files come from the list in the context. `active` is 1 while
// the transfer runs, and the outcome is both stored and returned.
int ModemSend(FTCTX *ctx, char *, char *, int) {
  ctx->nfiles = 0;
  ctx->active = 1;
  ModemSender sender(ctx);
  const int r = sender.run();
  ctx->active = 0;
  return ctx->result = r;
}

// Only `first` is used, as the local file name for XMODEM; YMODEM takes its names from the
// headers.
int ModemRecv(FTCTX *ctx, char *first, char *, int, int16_t *, int, int) {
  ctx->nfiles = 0;
  ctx->active = 1;
  ModemReceiver receiver(ctx);
  const int r = receiver.run(first);
  ctx->active = 0;
  return ctx->result = r;
}
