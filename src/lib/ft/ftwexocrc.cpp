// WEXOCRC, the suite's own block protocol to its host-side transfer program, and LINE, which runs
// the same engine without the CRC form. Data go in 128-byte packets, each acknowledged, in one of
// three forms chosen at the start: the CRC form ('Y': length byte, block number, CRC-16), the
// Wexo5 form ('X': length byte, XOR check) and the OldWexo form ('M': fixed packets, XOR check).
#include <cstring>
#include <string>
#include <vector>

#include "ft/ftctx.h"
#include "util/trace.h"

namespace {

// Either side sends this byte to abort; the other shows error 266 and ends with result 1.
constexpr int CTRLC = 0x03;
// Every data packet carries this many bytes, and so does a header outside the Old form. The
// receiver's buffers have the same size.
constexpr int kPayload = 128;
// The 'K' answer always has 32 payload bytes, although its length field says 16.
constexpr int kResumePayload = 32;
// An Old header is nothing but the 12-byte short name.
constexpr int kOldHeader = 12;
constexpr int kLineFailure = 262;

enum class Form { Crc, Wexo5, Old };

// The letter the receiver answers a probe with; the sender's handshake turns it back into the
// form.
char formLetter(Form f) { return f == Form::Crc ? 'Y' : f == Form::Wexo5 ? 'X' : 'M'; }

// The outcome of a step: 0 go on, else the transfer's result.
struct Failed {
  // The only value thrown is 2, for a line that ended (-1 from FTcomgetc). Throwing leaves the
  // nested packet loops at once, and run() does the cleaning up.
  int result;
};

// Packet building and checking shared by both directions, so that the two sides agree on the
// layout of each form.
class Wexo {
 public:
  explicit Wexo(FTCTX *ctx) : ctx_(ctx), line_(ctx->protocol == FT_LINE) {}

 protected:
  // The wire carries the complement of the CRC, and both building and checking go through here.
  unsigned crcOf(const unsigned char *p, size_t n) { return ~FTcrc16(ctx_, 0, p, static_cast<int>(n)) & 0xffff; }

  // Writes one packet of the current form: type, then the form's fields, payload and check.
  void sendPacket(int type, int length, int block, const unsigned char *payload, int n) {
    std::vector<unsigned char> p;
    p.push_back(static_cast<unsigned char>(type));
    if (form_ == Form::Crc) {
      p.push_back(static_cast<unsigned char>(length));
      p.push_back(static_cast<unsigned char>(block));
      p.insert(p.end(), payload, payload + n);
      // The type byte is left out of the check, because the receiver has already consumed it when
      // readPacket starts.
      const unsigned crc = crcOf(p.data() + 1, p.size() - 1);
      // Low byte first, as readPacket puts it together again.
      p.push_back(static_cast<unsigned char>(crc & 0xff));
      p.push_back(static_cast<unsigned char>(crc >> 8));
    } else if (form_ == Form::Wexo5) {
      p.push_back(static_cast<unsigned char>(length));
      unsigned char x = static_cast<unsigned char>(length);
      for (int i = 0; i < n; ++i) x ^= payload[i];
      p.insert(p.end(), payload, payload + n);
      p.push_back(x);
    } else {
      unsigned char x = 0;
      for (int i = 0; i < n; ++i) x ^= payload[i];
      // No length is sent in this form, so the receiver takes the whole payload as data, padding
      // included.
      p.insert(p.end(), payload, payload + n);
      p.push_back(x);
    }
    FTcomwrite(ctx_, p.data(), static_cast<int>(p.size()));
  }

  // Reads the rest of a packet after its type byte, with n payload bytes: false on a time-out or
  // a bad check (a length byte above the payload is bad too); -1 from the line throws.
  bool readPacket(int n, int timeout, int &length, int &block, unsigned char *payload) {
    // Collects just the bytes the check covers: length and block where the form has them, then the
    // payload.
    std::vector<unsigned char> raw;
    auto get = [&]() {
      const int c = FTcomgetc(ctx_, timeout);
      if (c == -1) throw Failed{2};
      return c;
    };
    // Values for the forms that lack these fields: a full payload, and block 0.
    length = n;
    block = 0;
    if (form_ != Form::Old) {
      const int c = get();
      if (c < 0) return false;
      length = c;
      raw.push_back(static_cast<unsigned char>(c));
    }
    if (form_ == Form::Crc) {
      const int c = get();
      if (c < 0) return false;
      block = c;
      raw.push_back(static_cast<unsigned char>(c));
    }
    for (int i = 0; i < n; ++i) {
      const int c = get();
      if (c < 0) return false;
      payload[i] = static_cast<unsigned char>(c);
      raw.push_back(static_cast<unsigned char>(c));
    }
    if (form_ == Form::Crc) {
      const int lo = get();
      if (lo < 0) return false;
      const int hi = get();
      if (hi < 0) return false;
      if (static_cast<unsigned>(lo | hi << 8) != crcOf(raw.data(), raw.size())) return false;
    } else {
      const int check = get();
      if (check < 0) return false;
      unsigned char x = 0;
      for (unsigned char b : raw) x ^= b;
      if (x != check) return false;
    }
    return length <= n;
  }

  void failLine() { FTstat(ctx_, ST_ERR, kLineFailure); }

  FTCTX *ctx_;
  bool line_;
  Form form_ = Form::Crc;
};

class WexoSender : public Wexo {
 public:
  using Wexo::Wexo;

  // Every way out of transfer() ends here: on failure the receiver is told with CTRLC, then the
  // file and the compression state are released. The file is still open only when the transfer
  // broke off, as sendData closes it itself.
  int run(const char *second) {
    int result = 0;
    FTstat(ctx_, ST_START);
    try {
      result = transfer(second);
    } catch (const Failed &f) {
      if (f.result == 2) failLine();
      result = f.result;
    }
    if (result) FTcomout(ctx_, CTRLC);
    if (ctx_->fp) {
      FileClose(ctx_, ctx_->fp, 0);
      ctx_->fp = nullptr;
    }
    FTcfree(ctx_);
    ctx_->compress = 0;
    if (result) FTstat(ctx_, ST_END, 279);
    if (ctx_->nfiles != 1) FTstat(ctx_, ST_MSG, 280, ctx_->nfiles);
    FTstat(ctx_, ST_OFF);
    return result;
  }

 private:
  // Result 0 after the last file, otherwise the failure to report.
  int transfer(const char *second) {
    std::vector<std::pair<std::string, std::string>> files;  // name, path
    char name[FT_PATHSIZE], path[FT_PATHSIZE];
    while (FTnxtlist(ctx_, name)) files.emplace_back(name, FTlistpath(ctx_, name, path));
    // The names are collected before this, since the handshake must know whether there is more
    // than one, and each path has to be built while FTlistdir still belongs to its name.
    FThostcmd(ctx_, 'R', second && *second ? second : ".");
    // Input from before this point must not be read as the answer to the first probe.
    FTcompurge(ctx_);
    bool single = false;
    if (int r = handshake(files.size(), single)) return r;
    for (auto &[fname, fpath] : files) {
      // Compression needs the CRC form and a header, which a single-file transfer does not send;
      // option Z turns it off.
      const bool compress = !(ctx_->flags & FTF_Z) && form_ == Form::Crc && ctx_->compressok && !single;
      ctx_->compress = 0;
      if (compress) {
        if (!FTcinit(ctx_)) return 1;
        ctx_->compress = 1;
      }
      ctx_->fp = FileOpenRead(ctx_, fpath.c_str());
      // A file that cannot be opened is passed over without being counted, and the others still
      // go.
      if (!ctx_->fp) continue;
      FTstat(ctx_, ST_MSG, 277, fpath.c_str());
      // The header is block 0 and the data follow from 1. Without a header the data themselves
      // start at 0, matching the receiver's expected_.
      block_ = 0;
      if (!single) {
        if (int r = sendHeader(fname, fpath)) return r;
      }
      if (int r = sendData()) return r;
      ++ctx_->nfiles;
      if (single) return 0;
    }
    // Ends the batch; with option S the receiver then waits for another.
    FTcomout(ctx_, 'D');
    return 0;
  }

  // Sends 'R' until the receiver names a form. An 'S' instead means that it takes one file without
  // a header, which more than one name cannot satisfy.
  int handshake(size_t files, bool &single) {
    const int timeouts = ctx_->hstimeout / 2, anything = ctx_->hstimeout * 10;
    int timeoutsLeft = timeouts, anythingLeft = anything;
    for (;;) {
      FTcomout(ctx_, 'R');
      const int c = FTcomgetc(ctx_, 2);
      switch (c) {
        case 'Y':
          form_ = Form::Crc;
          if (line_) FTstat(ctx_, ST_MSG, 304);
          return 0;
        case 'X':
          form_ = Form::Wexo5;
          FTstat(ctx_, ST_MSG, 300);
          return 0;
        case 'M':
          form_ = Form::Old;
          FTstat(ctx_, ST_MSG, 301);
          return 0;
        case 'S':
          if (files > 1) {
            FTstat(ctx_, ST_ERR, 305);
            return 1;
          }
          single = true;
          // 'S' names no form, so it is derived here: LINE or option O gives the Old form,
          // otherwise the CRC form.
          form_ = !line_ && !(ctx_->flags & FTF_O) ? Form::Crc : Form::Old;
          return 0;
        case CTRLC:
          FTstat(ctx_, ST_ERR, 266);
          return 1;
        case -1:
          throw Failed{2};
        default:
          break;
      }
      // With hstimeout 60 this gives up after 30 silent reads of 2 seconds, or after 600 rounds
      // when other bytes keep coming. With hstimeout 0 both limits are off.
      const bool spent = (c == -2 && timeouts && --timeoutsLeft <= 0) || (anything && --anythingLeft <= 0);
      if (spent) {
        FTstat(ctx_, ST_ERR, 264);
        return 1;
      }
    }
  }

  // Sends the header until it is accepted and moves the file to the resume position if the
  // receiver gives one.
  int sendHeader(const std::string &name, const std::string &path) {
    unsigned char h[kPayload] = {};
    int n = kPayload, length;
    if (form_ == Form::Old) {
      char shortName[12];
      FTshortname(name.c_str(), shortName);
      std::memcpy(h, shortName, sizeof shortName);
      n = kOldHeader;
      length = 0;
    } else {
      h[0] = static_cast<unsigned char>(ctx_->deftype);
      // At most 14 characters go into bytes 1 to 14, so byte 15 stays 0 and ends the name.
      for (size_t i = 0; i < 14 && i < name.size(); ++i) {
        const char c = name[i];
        h[1 + i] = static_cast<unsigned char>(ctx_->toupper && c >= 'a' && c <= 'z' ? c - 32 : c);
      }
      const int mode = FTfilemode(ctx_, path.c_str());
      h[16] = static_cast<unsigned char>(mode);
      h[17] = static_cast<unsigned char>(mode >> 8);
      // Above 1 tells the receiver that a 'K' answer is understood; with 0 it answers 'G'.
      h[18] = form_ == Form::Crc ? 2 : 0;
      FTidtext(ctx_, reinterpret_cast<char *>(h + 19));
      if (form_ == Form::Crc) {
        const uint32_t size = ctx_->fsize;
        // File size, low byte first: 4096 is sent as 0, 16, 0, 0.
        for (int i = 0; i < 4; ++i) h[27 + i] = static_cast<unsigned char>(size >> (8 * i));
        h[31] = (ctx_->flags & FTF_R) ? 1 : 0;
      }
      length = form_ == Form::Crc ? 32 : 18;
    }
    for (int tries = 0;; ++tries) {
      sendPacket('F', length, block_, h, n);
      unsigned char resume[kResumePayload];
      const int r = reply(tries, resume);
      if (r == 0) break;
      // Must be tested before the general r > 0 below, as 'K' is itself a positive value.
      if (r == 'K') {
        // Byte 9 set to 1 says that an offset follows in bytes 10 to 13; otherwise the answer
        // simply accepts the header. Bytes 0, 16, 0, 0 mean going on at 4096.
        if (resume[9] == 1) {
          const long offset = static_cast<long>(resume[10] | resume[11] << 8 | resume[12] << 16 |
                                                static_cast<uint32_t>(resume[13]) << 24);
          if (std::fseek(ctx_->fp, offset, SEEK_SET) != 0) {
            FTstat(ctx_, ST_ERR, 306);
            return 1;
          }
          FTstat(ctx_, ST_MSG, 303, offset);
          // Counts the part already there as done, while startpos keeps it out of the rate.
          ctx_->bytes = static_cast<uint32_t>(offset);
          ctx_->startpos = static_cast<int32_t>(offset);
        }
        break;
      }
      if (r > 0) return r;
    }
    ++ctx_->npaks;
    block_ = 1;
    return 0;
  }

  // Sends the open file packet by packet, each repeated until it is acknowledged, then the end
  // mark.
  int sendData() {
    if (ctx_->flags & FTF_C) ctx_->flags |= FTF_M;
    unsigned char packet[kPayload];
    for (;;) {
      const int n = FTreadblock(ctx_, ctx_->fp, ctx_->buf, kPayload);
      if (n <= 0) break;
      std::memcpy(packet, ctx_->buf, static_cast<size_t>(n));
      // The packet keeps its full size: 44 remaining bytes go with 84 fill characters and a length
      // of 44, which the CRC and Wexo5 forms transmit.
      if (n < kPayload) std::memset(packet + n, ctx_->fillchar & 0xff, static_cast<size_t>(kPayload - n));
      for (int tries = 0;; ++tries) {
        sendPacket('G', n, block_, packet, kPayload);
        const int r = reply(tries, nullptr);
        if (r == 0) break;
        if (r > 0) return r;
      }
      // Block numbers run from 0 to 127 and start again, the same cycle as the receiver's
      // expected_.
      block_ = (block_ + 1) % 128;
      ++ctx_->npaks;
      FTstat(ctx_, ST_CALC);
    }
    FileClose(ctx_, ctx_->fp, 0);
    // Keeps run() from closing the file a second time.
    ctx_->fp = nullptr;
    // The end mark has to be acknowledged too, since the receiver answers it only after closing
    // its file.
    for (int tries = 0;; ++tries) {
      FTcomout(ctx_, 'E');
      const int r = reply(tries, nullptr);
      if (r == 0) break;
      if (r > 0) return r;
    }
    FTcrecords(ctx_, 0, static_cast<int>(ctx_->npaks));
    FTstat(ctx_, ST_END, 278);
    return 0;
  }

  // The receiver's answer to a packet: 0 good, 'K' a resume answer (in resume), -1 send again,
  // or a failure result when the tries are spent or the receiver aborted.
  int reply(int tries, unsigned char *resume) {
    int timeout = ctx_->sendtimeout;
    // A packet takes longer to cross a slow line, so at up to 300 baud a wait of 10 seconds
    // becomes 50.
    if (ctx_->baud > 0 && ctx_->baud <= 300) timeout *= 5;
    const int c = FTcomgetc(ctx_, timeout);
    if (c == 'G') return 0;
    if (c == -1) throw Failed{2};
    if (c == CTRLC) {
      FTstat(ctx_, ST_ERR, 266);
      return 1;
    }
    // A 'K' packet that fails its check falls through and counts as a bad answer, so the header is
    // sent again.
    if (c == 'K' && resume && form_ == Form::Crc) {
      int length = 0, block = 0;
      if (readPacket(kResumePayload, timeout, length, block, resume)) return 'K';
    }
    if (c == -2) {
      FTstat(ctx_, ST_MSG, 259);
    } else {
      // Waits for the rest of a garbled answer to arrive before dropping it; otherwise its tail
      // would be read as the next answer.
      FTsleep(ctx_, 1);
      FTcompurge(ctx_);
      FTstat(ctx_, ST_MSG, c == 'B' ? 260 : 261);
    }
    ++ctx_->nretry;
    // `tries` starts at 0, so with retries 10 a packet goes out up to 11 times.
    if (tries >= ctx_->retries) {
      FTstat(ctx_, ST_ERR, 265);
      return 1;
    }
    return -1;
  }

  // Number of the packet being sent; a repeated packet keeps its number, by which the receiver
  // knows it.
  int block_ = 0;
};

class WexoReceiver : public Wexo {
 public:
  using Wexo::Wexo;

  int run(const char *first) {
    // openFromHeader changes restart for each file, so the caller's setting is saved here and put
    // back at the end.
    const uint8_t restartProperty = ctx_->restart;
    int result = 0;
    try {
      result = transfer(first);
    } catch (const Failed &f) {
      if (f.result == 2) failLine();
      result = f.result;
    }
    if (result) {
      FTcomout(ctx_, CTRLC);
      // Gives packets already on their way time to arrive, so that the purge catches them as well.
      FTsleep(ctx_, 1);
      FTcompurge(ctx_);
    }
    if (ctx_->fp) {
      const int r = FileClose(ctx_, ctx_->fp, 1);
      ctx_->fp = nullptr;
      // A failure while closing counts only if the transfer had succeeded until then.
      if (r && !result) result = r;
    }
    FTcfree(ctx_);
    ctx_->compress = 0;
    ctx_->restart = restartProperty;
    ctx_->destisdir = 0;
    ctx_->destisfile = 0;
    if (result) FTstat(ctx_, ST_END, 279);
    if (ctx_->nfiles != 1) FTstat(ctx_, ST_MSG, 281, ctx_->nfiles);
    // FTlaunch does nothing unless the launch option is set. lastFile_ is filled from headers, so
    // a file received without one is not opened.
    if (!lastFile_.empty()) FTlaunch(ctx_, lastFile_.c_str());
    FTstat(ctx_, ST_OFF);
    return result;
  }

 private:
  // Waits for the sender's probe, answers with a form and serves the batch, again and again with
  // option S. A LINE transfer into something that is not a folder takes one file without a header.
  int transfer(const char *first) {
    const char *dest = ctx_->destdir && *ctx_->destdir ? ctx_->destdir : ".";
    folder_ = FTisdir(ctx_, dest) != 0;
    ctx_->destisdir = folder_;
    form_ = line_ ? Form::Old : Form::Crc;
    ctx_->compress = 0;
    const bool serve = (ctx_->flags & FTF_S) != 0;
    // Counted in reads of one second, so hstimeout is the number of silent seconds allowed; with
    // option S the wait has no limit.
    const int limit = serve ? 0 : ctx_->hstimeout;
    FTstat(ctx_, ST_START);
    if (first && *first) FThostcmd(ctx_, 'S', first);
    for (;;) {
      int timeouts = 0;
      for (;;) {
        const int c = FTcomgetc(ctx_, 1);
        if (c == 'R') break;
        if (c == -1) throw Failed{2};
        if (c == CTRLC) {
          FTstat(ctx_, ST_ERR, 266);
          return 1;
        }
        if (c == -2 && limit && ++timeouts >= limit) {
          FTstat(ctx_, ST_ERR, 264);
          return 1;
        }
      }
      if (!folder_ && line_) {
        // One file into the destination itself, without headers.
        ctx_->destisfile = 1;
        char name[FT_PATHSIZE] = "";
        ctx_->fp = FileOpenWrite(ctx_, name, 2);
        if (!ctx_->fp) {
          FTstat(ctx_, ST_ERR, 1117, name);
          return 1;
        }
        FTcomout(ctx_, 'S');
        // Without a header the sender numbers its data from 0, not from 1.
        expected_ = 0;
        if (int r = receiveData()) return r;
        ++ctx_->nfiles;
        // The sender waits for the end of the file to be acknowledged, as in a batch.
        FTcomout(ctx_, 'G');
        return 0;
      }
      // Drops the probes that piled up before this answer; batch() would count them as signs that
      // the form was not understood.
      FTcompurge(ctx_);
      FTcomout(ctx_, formLetter(form_));
      const int r = batch();
      if (r != -1) return r;
      // Option S: the next batch.
      FTstat(ctx_, ST_MSG, 281, ctx_->nfiles);
      ctx_->nfiles = 0;
    }
  }

  // A bad or missing packet: shown and counted, and the sender asked again ('B'); 1 (with the
  // error shown) once the retries are spent.
  int askAgain(int message, int &retriesLeft) {
    FTstat(ctx_, ST_MSG, message);
    ++ctx_->nretry;
    if (--retriesLeft < 0) {
      FTstat(ctx_, ST_ERR, 265);
      return 1;
    }
    FTcomout(ctx_, 'B');
    return 0;
  }

  // Serves one batch: 0 at its end, -1 at its end with option S, or a failure result.
  int batch() {
    int probes = 0, retriesLeft = ctx_->retries;
    auto retry = [&](int message) { return askAgain(message, retriesLeft); };
    for (;;) {
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      // Only probes directly after one another count; another byte in between starts the count
      // again.
      if (c != 'R') probes = 0;
      switch (c) {
        case 'R':
          // Probes that go on after the answer: the sender cannot read this form.
          if (++probes >= 4) {
            probes = 0;
            if (form_ == Form::Crc) {
              form_ = Form::Wexo5;
              FTstat(ctx_, ST_MSG, 300);
            } else if (form_ == Form::Wexo5) {
              form_ = Form::Old;
              FTstat(ctx_, ST_MSG, 301);
            }
          }
          FTcomout(ctx_, formLetter(form_));
          break;
        case 'D':
          // -1 makes transfer() wait for the next batch. form_ is kept, so a fallback made in this
          // batch still holds there.
          return (ctx_->flags & FTF_S) ? -1 : 0;
        case CTRLC:
          FTstat(ctx_, ST_ERR, 266);
          return 1;
        case -1:
          throw Failed{2};
        case 'F': {
          // A destination that is a single file cannot take a second one.
          if (!folder_ && ctx_->nfiles > 0) {
            FTstat(ctx_, ST_ERR, 302);
            return 1;
          }
          int length = 0, block = 0;
          unsigned char h[kPayload] = {};
          if (!readPacket(form_ == Form::Old ? kOldHeader : kPayload, ctx_->rcvtimeout, length, block, h)) {
            if (int r = retry(260)) return r;
            break;
          }
          if (int r = openFromHeader(h)) return r;
          if (int r = receiveData()) return r;
          ++ctx_->nfiles;
          FTcomout(ctx_, 'G');
          // Each file starts with the full number of retries.
          retriesLeft = ctx_->retries;
          break;
        }
        case -2:
        case 'G':
          // Silence, or a data packet where a header was due: the rest is dropped before asking
          // again, so its payload bytes are not taken for commands.
          FTcompurge(ctx_);
          if (int r = retry(259)) return r;
          break;
        default:
          break;
      }
    }
  }

  // Opens the destination named by the header and only then answers, because the answer carries
  // the resume position found by opening.
  int openFromHeader(unsigned char *h) {
    // Whether the sender reads a 'K' answer; otherwise the plain 'G' is sent.
    const bool crc = form_ != Form::Old && h[18] > 1;
    // A resume is asked for by option R here or by the sender's header; only a header that can
    // carry the answer (the CRC form's) allows one, else an existing file would be appended to.
    ctx_->restart = crc && ((ctx_->flags & FTF_R) || (h[31] & 1)) ? 1 : 0;
    ctx_->destisfile = folder_ ? 0 : 1;
    const bool compress = !(ctx_->flags & FTF_Z) && form_ == Form::Crc && ctx_->compressok;
    ctx_->compress = 0;
    if (compress) {
      if (!FTcinit(ctx_)) return 1;
      ctx_->compress = 1;
    }
    ctx_->fp = FileOpenWrite(ctx_, reinterpret_cast<char *>(h), form_ == Form::Old ? 0 : 1);
    if (!ctx_->fp) return 1;
    lastFile_ = ctx_->curfile;
    ++ctx_->npaks;
    if (crc) {
      unsigned char k[kResumePayload] = {};
      k[0] = static_cast<unsigned char>(ctx_->deftype);
      FTidtext(ctx_, reinterpret_cast<char *>(k + 1));
      // An empty or new file has nothing to resume, so byte 9 stays 0 and the sender starts at the
      // beginning.
      if (ctx_->restart && ctx_->startpos > 0) {
        k[9] = 1;
        for (int i = 0; i < 4; ++i) k[10 + i] = static_cast<unsigned char>(static_cast<uint32_t>(ctx_->startpos) >> (8 * i));
        FTstat(ctx_, ST_MSG, 303, static_cast<long>(ctx_->startpos));
        ctx_->bytes = static_cast<uint32_t>(ctx_->startpos);
      }
      k[14] = static_cast<unsigned char>(ctx_->flags);
      k[15] = static_cast<unsigned char>(ctx_->flags >> 8);
      sendPacket('K', 16, 0, k, kResumePayload);
    } else {
      FTcomout(ctx_, 'G');
    }
    // The header was block 0.
    expected_ = 1;
    return 0;
  }

  // Writes the data packets of one file until the end mark. The caller acknowledges that mark,
  // after the file was closed without error.
  int receiveData() {
    if (ctx_->flags & FTF_C) ctx_->flags |= FTF_M;
    // Puts the working pointers back to the start of buf, so that nothing of the previous file
    // runs into this one.
    ctx_->cptr = ctx_->uptr = ctx_->buf;
    ctx_->climit = nullptr;
    int retriesLeft = ctx_->retries;
    unsigned char payload[kPayload];
    for (;;) {
      const int c = FTcomgetc(ctx_, ctx_->rcvtimeout);
      int message = 0;
      if (c == 'G') {
        int length = 0, block = 0;
        if (!readPacket(kPayload, ctx_->rcvtimeout, length, block, payload)) {
          // Only the CRC form carries a block number, so only there can a repeat or a gap be
          // noticed.
          message = 260;
        } else if (form_ == Form::Crc && block != expected_) {
          FTstat(ctx_, ST_MSG, 267);
          // Adding 127 modulo 128 gives the previous number: for 5 it is 4, for 0 it is 127. That
          // block is a repeat; any other means that data were lost, and the transfer ends.
          if (block != (expected_ + 127) % 128) {
            FTstat(ctx_, ST_ERR, 282);
            return 1;
          }
          FTcomout(ctx_, 'G');  // a repeat: the sender missed the answer
          continue;
        } else {
          // Written before the 'G', so the sender never moves on from a block that could not be
          // stored.
          if (const int r = FTwriteblock(ctx_, ctx_->fp, payload, length)) {
            FTstat(ctx_, ST_ERR, r);
            return 1;
          }
          ++ctx_->npaks;
          expected_ = (expected_ + 1) % 128;
          FTcomout(ctx_, 'G');
          // The retries are counted for each block, not for the whole file.
          retriesLeft = ctx_->retries;
          FTstat(ctx_, ST_CALC);
          continue;
        }
      } else if (c == 'E') {
        const int r = FileClose(ctx_, ctx_->fp, 1);
        ctx_->fp = nullptr;
        if (r) return r;
        FTcrecords(ctx_, 1, static_cast<int>(ctx_->npaks));
        FTstat(ctx_, ST_END, 278);
        return 0;
      } else if (c == CTRLC) {
        FTstat(ctx_, ST_ERR, 266);
        return 1;
      } else if (c == -1) {
        throw Failed{2};
      } else if (c == -2) {
        message = 259;
      } else {
        // Other bytes between packets are skipped without an answer.
        continue;
      }
      if (askAgain(message, retriesLeft)) return 1;
    }
  }

  // Whether the destination is a folder, and so can take several files.
  bool folder_ = false;
  // Block number the next data packet must have in the CRC form.
  int expected_ = 1;
  std::string lastFile_;
};

}  // namespace

// The names come from the context's list, so FTinitlist must have been called before. `second` is
// the name passed to the host, or a dot when it is empty.
int WexoCrcSend(FTCTX *ctx, char *, char *second, int) {
  ctx->nfiles = 0;
  ctx->active = 1;
  WexoSender sender(ctx);
  const int r = sender.run(second);
  ctx->active = 0;
  return ctx->result = r;
}

// `first` is what the host is asked to send; when it is empty no command goes out and the receiver
// just waits for a sender.
int WexoCrcRecv(FTCTX *ctx, char *first, char *, int, int16_t *, int, int) {
  ctx->nfiles = 0;
  ctx->active = 1;
  WexoReceiver receiver(ctx);
  const int r = receiver.run(first);
  ctx->active = 0;
  return ctx->result = r;
}
