/*
 * Runs the Kermit protocol over a byte link, sending files from a list or receiving them, after
 * asking a server for them when told to. The entry functions at the end build one Kermit object
 * per transfer. It first settles the peer's limits and quoting, then takes each file through its
 * name, data and end packets, and closes with a B packet. One packet is outstanding at a time, and
 * advance moves the number on once it is settled. A dead line is thrown as LineFailed while other
 * failures are returned; both end in finish, which closes the file, reports and stores the result.
 */
#include "ft/kermit.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ft/kermit_packet.h"
#include "ft/zmodem_ctxlink.h"

using namespace kermit;

namespace {

// Message numbers of the message-strings library.
enum : int {
  MSG_LINE_TIMEOUT = 259,
  MSG_CRC_ERROR = 260,
  MSG_ABORTED = 262,
  MSG_SUCCESS = 278,
  MSG_FAIL = 279,
  MSG_FILES_SENT = 280,
  MSG_FILES_RECEIVED = 281,
  MSG_REMOTE_MESSAGE = 340,
  MSG_GET_FAILED = 341,
  MSG_SENDING_AS = 343,
  MSG_SAVED_AS = 344,
  MSG_RECEIVING_AS = 345,
  MSG_BAD_PARITY = 346,
  MSG_EOL = 347,
  MSG_TOO_LONG = 348,
  MSG_EIGHT_BIT = 349,
  MSG_NON_IMAGE = 350,
  MSG_IMAGE = 351,
  MSG_CANT_CREATE = 1117,
  MSG_CANT_OPEN = 1232,
};

constexpr int kMaxTries = 11;  // a packet and its ten retries

// Done and Failed are returned by the state loops, while LineFailed is set where the exception of
// that name is caught; finish turns them into 0, 1 and 2.
enum class Outcome { Done, Failed, LineFailed };

class Kermit {
 public:
  Kermit(FTCTX *ctx, FtByteLink &link) : ctx_(ctx), link_(link) {
    // Only a control character from 1 to 31 is taken as the end of line; 0 or 32 and above falls
    // back to carriage return.
    ownEol_ = ctx->kermiteol > 0 && ctx->kermiteol < 32 ? ctx->kermiteol : '\r';
    echo_ = ctx->kermitecho != 0;
    alt_ = ctx->altcheck != 0;
    timeout_ = ctx->rcvtimeout > 0 ? ctx->rcvtimeout : 30;
    image_ = (ctx->flags & 0x800) == 0;
    // Packets sent before the peer's Init has been read need an end character too, so ours stands
    // in until takePeerInit replaces the parameters.
    peer_.eol = ownEol_;
  }

  int send();
  int receive(const char *first, int receiveFlag);

 private:
  // --- packets
  void sendPacket(int type, const unsigned char *data, size_t length);
  void sendPacket(int type, const std::string &data) {
    sendPacket(type, reinterpret_cast<const unsigned char *>(data.data()), data.size());
  }
  // Repeats the stored bytes as they were built, so the packet keeps its number and ctx_->npaks
  // does not count it again.
  void resend() { writeRaw(last_); }
  void writeRaw(const std::vector<unsigned char> &bytes);
  // One packet in; false on a time-out or a damaged packet (reported); throws on line failure.
  bool readPacket(Packet &p);
  void sendError(int msg, const char *arg);
  void takePeerInit(const Packet &p);
  // The receiver calls this after takePeerInit, so its answer carries the repeat prefix settled
  // there.
  std::string ownInitData() const { return ownInit(ownEol_, coding_.rept); }
  bool countRetry();
  // Call this once per settled packet. The number wraps from 63 to 0, and the retries already
  // spent become the starting count for repeats of the packet just left.
  void advance() {
    seq_ = (seq_ + 1) & 63;
    oldtries_ = tries_;
    tries_ = 0;
  }

  // --- send side
  Outcome sendFiles();
  bool fillData();
  // Sends the packet of the current state until the peer takes it; true when it did.
  bool exchange(int type, const std::string &data, Packet &reply);

  // --- receive side
  Outcome receiveFiles();
  Outcome getFiles(const char *first);

  void message(int msg, const char *a = nullptr, const char *b = nullptr);
  void error(int msg, const char *a = nullptr);
  void closeFile(bool receiving);
  int finish(Outcome outcome, bool receiving);

  FTCTX *ctx_;
  FtByteLink &link_;
  // Number of the packet being sent or awaited, from 0 to 63.
  int seq_ = 0;
  int tries_ = 0;
  int oldtries_ = 0;
  PeerParams peer_;
  Coding coding_;    // what we put into data packets
  Coding decoding_;  // what the peer puts into them
  bool image_ = true;
  int ownEol_ = '\r';
  bool echo_ = false;
  bool alt_ = false;
  int timeout_ = 30;
  // Open from the name packet to the end packet of a file; null otherwise, which closeFile relies
  // on.
  FILE *fp_ = nullptr;
  std::vector<unsigned char> data_;
  std::vector<unsigned char> last_;
  // Set by fillData on reaching the end, possibly together with a last, partly filled packet.
  bool eof_ = false;
  int nfiles_ = 0;
};

// Thrown by writeRaw and readPacket so that a dead line leaves the nested loops at once; send and
// receive catch it.
struct LineFailed {};

void Kermit::message(int msg, const char *a, const char *b) {
  if (b)
    FTstat(ctx_, ST_MSG, msg, a, b);
  else if (a)
    FTstat(ctx_, ST_MSG, msg, a);
  else
    FTstat(ctx_, ST_MSG, msg);
}

void Kermit::error(int msg, const char *a) {
  if (a)
    FTstat(ctx_, ST_ERR, msg, a);
  else
    FTstat(ctx_, ST_ERR, msg);
}

// With an echoing host our own bytes come back first, and would be read as the peer's answer if
// they were not taken off here. A -2 from getByte ends the skipping quietly, while other negative
// values count as a line failure.
void Kermit::writeRaw(const std::vector<unsigned char> &bytes) {
  link_.write(bytes.data(), bytes.size());
  if (!echo_) return;
  // A host that echoes: drop what comes back up to the end of the packet.
  for (;;) {
    int c = link_.getByte(10);
    if (c == -2) return;
    if (c < 0) throw LineFailed{};
    if (c == ownEol_) return;
  }
}

void Kermit::sendPacket(int type, const unsigned char *data, size_t length) {
  last_ = buildPacket(peer_, seq_, type, data, length, alt_);
  writeRaw(last_);
  ++ctx_->npaks;
}

// Time-out, excess length and a bad check all come back as false after their message, so callers
// need just one retry path. A line failure leaves the switch and throws.
bool Kermit::readPacket(Packet &p) {
  ReadInfo info;
  switch (kermit::readPacket(link_, timeout_, ownEol_, alt_, p, info)) {
    case ReadResult::Ok:
      return true;
    case ReadResult::Timeout:
      message(MSG_LINE_TIMEOUT);
      // Bytes that came without making a packet hint at wrong settings. 0x81 is Kermit's start
      // mark 0x01 with the top bit set, as a parity bit would leave it; otherwise the last byte is
      // shown, for comparison with the expected end of line.
      if (info.count > 0) {
        if (info.first == 0x81) {
          FTstat(ctx_, ST_MSG, MSG_BAD_PARITY, info.first);
        } else {
          FTstat(ctx_, ST_MSG, MSG_EOL, info.last);
        }
      }
      return false;
    case ReadResult::TooLong:
      message(MSG_TOO_LONG);
      return false;
    case ReadResult::BadCheck:
      message(MSG_CRC_ERROR);
      return false;
    case ReadResult::LineFailure:
      break;
  }
  throw LineFailed{};
}

// Sends an E packet under the current number and waits for no answer. The file name is put in by
// hand, so the message text is never itself used as a format.
void Kermit::sendError(int msg, const char *arg) {
  char fmt[FT_MSGSIZE];
  char text[FT_MSGSIZE + FT_PATHSIZE];
  FTgetmsg(ctx_, msg, fmt);
  // Message texts take at most the one file name.
  std::snprintf(text, sizeof text, "%s", fmt);
  if (const char *pct = std::strstr(fmt, "%s")) {
    std::snprintf(text, sizeof text, "%.*s%s%s", static_cast<int>(pct - fmt), fmt, arg ? arg : "", pct + 2);
  }
  std::vector<unsigned char> enc;
  // A default Coding is used here, not the negotiated one, so the text carries no prefixes agreed
  // with the peer.
  Coding c;
  // Room for three bytes, the most one character is given, is checked before each step. With maxl
  // 94 the limit is 86, so encoding goes on while 83 bytes or fewer are held.
  for (const char *s = text; *s && enc.size() + 3 <= static_cast<size_t>(peer_.maxl) - 8; ++s) {
    unsigned char out[3];
    int n = encodeByte(static_cast<unsigned char>(*s), c, out);
    enc.insert(enc.end(), out, out + n);
  }
  sendPacket('E', enc.data(), enc.size());
}

// Both codings start afresh, so nothing settled with an earlier peer Init survives. The peer's
// control quote goes into decoding_ alone, since our data keeps our own; the eighth-bit and repeat
// prefixes are shared by both directions.
void Kermit::takePeerInit(const Packet &p) {
  peer_ = parseInit(p.data, static_cast<size_t>(p.length), ownEol_);
  coding_ = Coding{};
  decoding_ = Coding{};
  decoding_.qctl = peer_.qctl;
  if (peer_.qbin) {
    coding_.qbin = decoding_.qbin = peer_.qbin;
    message(MSG_EIGHT_BIT);
  }
  if (peer_.rept) coding_.rept = decoding_.rept = peer_.rept;
  // Repeat counts are decoded but never sent; the prefix still has to be quoted in data.
}

// The first ten calls for a packet return true and the eleventh returns false, so a packet goes
// out eleven times at most before exchange gives up.
bool Kermit::countRetry() {
  if (++tries_ >= kMaxTries) return false;
  ++ctx_->nretry;
  return true;
}

// Clearing fp_ first makes a second call do nothing, so finish can call this whether or not the
// file was closed already.
void Kermit::closeFile(bool receiving) {
  if (!fp_) return;
  FILE *fp = fp_;
  fp_ = nullptr;
  FileClose(ctx_, fp, receiving ? 1 : 0);
  ctx_->fp = nullptr;
}

// ---------------------------------------------------------------- send

bool Kermit::exchange(int type, const std::string &data, Packet &reply) {
  tries_ = 0;
  sendPacket(type, data);
  for (;;) {
    FTstat(ctx_, ST_CALC);
    bool got = readPacket(reply);
    // An error packet ends the exchange whatever its number, without using up the retries.
    if (got && reply.type == 'E') {
      std::string text(reply.data, reply.data + reply.length);
      message(MSG_REMOTE_MESSAGE, text.c_str());
      return false;
    }
    // An answer under another number is not taken; it falls through to the retry below like a
    // damaged one.
    if (got && reply.type == 'Y' && reply.seq == seq_) return true;
    // A NAK for the next packet means this one arrived (the Send-Init needs its answer).
    if (got && type != 'S' && reply.type == 'N' && reply.seq == ((seq_ + 1) & 63)) return true;
    if (!countRetry()) return false;
    resend();
  }
}

// Fills data_ until the limit is reached or passed; true means there is something to send, even if
// the file ended. A byte can take three places, so with maxl 94 the last one may start at 85 and
// bring the packet to 88, two over the limit of 86.
bool Kermit::fillData() {
  data_.clear();
  const size_t limit = static_cast<size_t>(peer_.maxl) - 8;
  while (data_.size() < limit) {
    int c = FTreadchar(ctx_, fp_);
    if (c < 0) {
      eof_ = true;
      break;
    }
    ++ctx_->bytes;
    // In non-image mode byte 26 (Ctrl-Z) is left out of the packet but still counted in bytes, and
    // reading goes on after it.
    if (!image_ && c == 26) continue;
    unsigned char out[3];
    int n = encodeByte(static_cast<unsigned char>(c), coding_, out);
    data_.insert(data_.end(), out, out + n);
  }
  return !data_.empty();
}

// Takes names from the context's list, which must be set up beforehand, as it is not started here.
// An empty list fails before anything is sent. Failures return with the file still open, and
// finish closes it.
Outcome Kermit::sendFiles() {
  char name[260];
  if (!FTnxtlist(ctx_, name)) return Outcome::Failed;
  Packet reply;
  if (!exchange('S', ownInitData(), reply)) return Outcome::Failed;
  // This has to come before the first name is encoded, as it sets the prefixes in coding_ and the
  // packet limit that fillData uses.
  takePeerInit(reply);
  advance();
  for (;;) {
    // F
    ctx_->bytes = 0;
    char path[FT_PATHSIZE];
    FTlistpath(ctx_, name, path);
    fp_ = FileOpenRead(ctx_, path);
    if (!fp_) {
      error(MSG_CANT_OPEN, path);
      sendError(MSG_CANT_OPEN, path);
      return Outcome::Failed;
    }
    ctx_->fp = fp_;
    eof_ = false;
    message(image_ ? MSG_IMAGE : MSG_NON_IMAGE);
    const char *base = name;
    // Only the bare name goes to the peer, in capitals: both "c:\work\notes.txt" and "c:notes.txt"
    // are sent as "NOTES.TXT".
    if (std::isalpha(static_cast<unsigned char>(base[0])) && base[1] == ':') base += 2;
    for (const char *s = base; *s; ++s)
      if (*s == '/' || *s == '\\') base = s + 1;
    std::string sendAs;
    for (const char *s = base; *s; ++s)
      sendAs += static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
    message(MSG_SENDING_AS, path, sendAs.c_str());
    std::string encodedName;
    for (unsigned char ch : sendAs) {
      unsigned char out[3];
      int n = encodeByte(ch, coding_, out);
      encodedName.append(reinterpret_cast<char *>(out), static_cast<size_t>(n));
    }
    if (encodedName.size() > kMaxData) encodedName.resize(kMaxData);
    if (!exchange('F', encodedName, reply)) return Outcome::Failed;
    // The type is tested again because exchange also succeeds on a NAK for the next packet, which
    // carries no saved name.
    if (reply.type == 'Y' && reply.length > 0) {
      std::vector<unsigned char> saved;
      decodeData(reply.data, static_cast<size_t>(reply.length), decoding_, saved);
      std::string s(saved.begin(), saved.end());
      message(MSG_SAVED_AS, s.c_str());
    }
    advance();
    // D
    while (fillData()) {
      std::string d(data_.begin(), data_.end());
      if (!exchange('D', d, reply)) return Outcome::Failed;
      advance();
      FTstat(ctx_, ST_CALC);
      // Spares a further read after the end. If the file ended exactly at a packet's edge, eof_ is
      // still false here, and the next fillData finds nothing and ends the loop.
      if (eof_) break;
    }
    // Z
    if (!exchange('Z', std::string(), reply)) return Outcome::Failed;
    advance();
    closeFile(false);
    FTstat(ctx_, ST_END, MSG_SUCCESS);
    ++nfiles_;
    ctx_->nfiles = nfiles_;
    if (!FTnxtlist(ctx_, name)) break;
  }
  // B
  if (!exchange('B', std::string(), reply)) return Outcome::Failed;
  advance();
  return Outcome::Done;
}

// The end of a transfer either way: the file closed, the peer told of a line failure, the
// counts shown and the result (0 done, 1 failed, 2 line failed) kept in the context.
int Kermit::finish(Outcome outcome, bool receiving) {
  closeFile(receiving);
  if (outcome == Outcome::LineFailed) {
    // The line may be dead for writing too, so a second failure here is swallowed; the outcome
    // already says LineFailed.
    try {
      sendError(MSG_ABORTED, nullptr);
    } catch (const LineFailed &) {
    }
  }
  if (outcome != Outcome::Done) FTstat(ctx_, ST_END, MSG_FAIL);
  FTstat(ctx_, ST_MSG, receiving ? MSG_FILES_RECEIVED : MSG_FILES_SENT, nfiles_);
  FTstat(ctx_, ST_OFF);
  // After a failure the peer may still be sending, so its leftovers are given a moment to arrive
  // and are then dropped.
  if (outcome != Outcome::Done) {
    link_.pause(1);
    link_.purgeInput();
  }
  ctx_->nfiles = nfiles_;
  int result = outcome == Outcome::Done ? 0 : outcome == Outcome::LineFailed ? 2 : 1;
  ctx_->result = result;
  return result;
}

int Kermit::send() {
  FTstat(ctx_, ST_START);
  Outcome outcome;
  try {
    outcome = sendFiles();
  } catch (const LineFailed &) {
    outcome = Outcome::LineFailed;
  }
  return finish(outcome, false);
}

// ---------------------------------------------------------------- receive

Outcome Kermit::receiveFiles() {
  Packet p;
  // R: wait for the Send-Init.
  tries_ = 0;
  // Anything but a Send-Init or an error packet is refused with a NAK and costs a retry, so the
  // wait is bounded.
  for (;;) {
    bool got = readPacket(p);
    if (got && p.type == 'S') {
      takePeerInit(p);
      sendPacket('Y', ownInitData());
      advance();
      break;
    }
    if (got && p.type == 'E') {
      std::string text(p.data, p.data + p.length);
      message(MSG_REMOTE_MESSAGE, text.c_str());
      return Outcome::Failed;
    }
    if (!countRetry()) return Outcome::Failed;
    sendPacket('N', std::string());
  }
  enum { F, D } state = F;
  for (;;) {
    FTstat(ctx_, ST_CALC);
    bool got = readPacket(p);
    // Adding 63 modulo 64 steps back by one: 5 gives 68 & 63 = 4, and 0 gives 63.
    const int previous = (seq_ + 63) & 63;
    if (got && p.type == 'E') {
      std::string text(p.data, p.data + p.length);
      message(MSG_REMOTE_MESSAGE, text.c_str());
      return Outcome::Failed;
    }
    // The NAK carries the number still awaited, so a sender holding that packet repeats it, and
    // one still waiting on the packet before learns that it arrived.
    if (!got) {
      if (!countRetry()) return Outcome::Failed;
      sendPacket('N', std::string());
      continue;
    }
    if (state == F) {
      // The name is acknowledged only once the file is open, so a peer whose file can't be created
      // gets an error packet in place of the answer.
      if (p.type == 'F' && p.seq == seq_) {
        std::vector<unsigned char> nameBytes;
        if (!decodeData(p.data, static_cast<size_t>(p.length), decoding_, nameBytes)) {
          if (!countRetry()) return Outcome::Failed;
          sendPacket('N', std::string());
          continue;
        }
        std::string remote(nameBytes.begin(), nameBytes.end());
        char local[260];
        std::snprintf(local, sizeof local, "%s", remote.c_str());
        message(image_ ? MSG_IMAGE : MSG_NON_IMAGE);
        ctx_->bytes = 0;
        fp_ = FileOpenWrite(ctx_, local, 2);
        if (!fp_) {
          error(MSG_CANT_CREATE, local);
          sendError(MSG_CANT_CREATE, local);
          return Outcome::Failed;
        }
        ctx_->fp = fp_;
        message(MSG_RECEIVING_AS, remote.c_str(), ctx_->curfile);
        sendPacket('Y', std::string());
        advance();
        state = D;
        continue;
      }
      if (p.type == 'B' && p.seq == seq_) {
        sendPacket('Y', std::string());
        advance();
        return Outcome::Done;
      }
      if ((p.type == 'S' || p.type == 'Z') && p.seq == previous) {
        // The count starts from the retries the old packet had already used. If it took 2, nine
        // repeats are answered (3 to 11) and the tenth ends the transfer.
        if (++oldtries_ > kMaxTries) return Outcome::Failed;
        // Our answer was lost: answer the old packet again under its own number.
        int keep = seq_;
        seq_ = previous;
        sendPacket('Y', p.type == 'S' ? ownInitData() : std::string());
        seq_ = keep;
        continue;
      }
    } else {
      if (p.type == 'D' && p.seq == seq_) {
        std::vector<unsigned char> bytes;
        if (!decodeData(p.data, static_cast<size_t>(p.length), decoding_, bytes)) {
          if (!countRetry()) return Outcome::Failed;
          sendPacket('N', std::string());
          continue;
        }
        if (!bytes.empty()) {
          // Writing comes before the acknowledgement, so a failed write reaches the peer while it
          // still waits on this packet. The nonzero code doubles as the message number.
          int rc = FTwriteblock(ctx_, fp_, bytes.data(), static_cast<int>(bytes.size()));
          if (rc != 0) {
            error(rc);
            sendError(rc, ctx_->curfile);
            return Outcome::Failed;
          }
        }
        sendPacket('Y', std::string());
        advance();
        continue;
      }
      // The sender has not seen our last answer. The data was already written the first time, so
      // it is acknowledged again but not written; F turns up here when no data packet has been
      // taken yet.
      if ((p.type == 'D' || p.type == 'F') && p.seq == previous) {
        if (++oldtries_ > kMaxTries) return Outcome::Failed;
        int keep = seq_;
        seq_ = previous;
        sendPacket('Y', std::string());
        seq_ = keep;
        continue;
      }
      if (p.type == 'Z' && p.seq == seq_) {
        sendPacket('Y', std::string());
        // The file is closed before FTlaunch gets its name, so the launch does not meet a file
        // still open here.
        closeFile(true);
        ++nfiles_;
        ctx_->nfiles = nfiles_;
        FTstat(ctx_, ST_END, MSG_SUCCESS);
        FTlaunch(ctx_, ctx_->curfile);
        advance();
        state = F;
        continue;
      }
    }
    // Anything else ends the transfer.
    return Outcome::Failed;
  }
}

Outcome Kermit::getFiles(const char *first) {
  FTinitlist(ctx_, first, 0);
  char name[260];
  Outcome last = Outcome::Failed;
  while (FTnxtlist(ctx_, name)) {
    // A finished receive leaves the number advanced, while each request starts again at 0.
    seq_ = 0;
    Packet reply;
    // A server that does not know 'I' answers 'E': that is passed over.
    tries_ = 0;
    sendPacket('I', ownInitData());
    for (;;) {
      bool got = readPacket(reply);
      if (got && reply.type == 'Y' && reply.seq == seq_) {
        takePeerInit(reply);
        break;
      }
      // The parameters and codings stay as they were; the Send-Init that receiveFiles waits for
      // will set them.
      if (got && reply.type == 'E') break;
      if (!countRetry()) return Outcome::Failed;
      resend();
    }
    seq_ = 0;
    tries_ = 0;
    link_.pause(1);
    std::string encoded;
    for (const char *s = name; *s; ++s) {
      unsigned char out[3];
      int n = encodeByte(static_cast<unsigned char>(*s), coding_, out);
      encoded.append(reinterpret_cast<char *>(out), static_cast<size_t>(n));
    }
    if (encoded.size() > kMaxData) encoded.resize(kMaxData);
    // Not repeated by a loop here: the server's Send-Init is the answer, and receiveFiles sends
    // NAKs until it comes.
    sendPacket('R', encoded);
    seq_ = 0;
    last = receiveFiles();
    // A failed receive can leave its file open, and fp_ would be overwritten by the next name's
    // file.
    closeFile(true);
    if (last != Outcome::Done) message(MSG_GET_FAILED, name);
  }
  return last;
}

int Kermit::receive(const char *first, int receiveFlag) {
  FTstat(ctx_, ST_START);
  Outcome outcome;
  try {
    outcome = receiveFlag ? receiveFiles() : getFiles(first ? first : "");
  } catch (const LineFailed &) {
    outcome = Outcome::LineFailed;
  }
  return finish(outcome, true);
}

}  // namespace

// Takes any FtByteLink, so the protocol does not depend on CtxLink. The context is marked active
// for the length of the transfer, and line failures come back as result 2.
int kermitSendOver(FTCTX *ctx, FtByteLink &link) {
  ctx->active = 1;
  int r = Kermit(ctx, link).send();
  ctx->active = 0;
  return r;
}

int kermitRecvOver(FTCTX *ctx, FtByteLink &link, const char *first, int receive) {
  ctx->active = 1;
  // Received files go into the destination folder, or under the destination's own name when it
  // names no folder.
  const char *dest = ctx->destdir ? ctx->destdir : "";
  // Exactly one of the two flags ends up set; an empty destination counts as a folder.
  ctx->destisdir = !*dest || FTisdir(ctx, dest) ? 1 : 0;
  ctx->destisfile = ctx->destisdir ? 0 : 1;
  int r = Kermit(ctx, link).receive(first, receive);
  ctx->active = 0;
  return r;
}

// The name arguments are ignored, as the files come from the list in the context.
int KermitSend(FTCTX *ctx, char *, char *, int) {
  CtxLink link(ctx);
  return kermitSendOver(ctx, link);
}

// A nonzero receive waits for a peer that is already sending; 0 requests the names in first from a
// server. ReceiveThread picks 0 for Kermit when its get flag is set.
int KermitRecv(FTCTX *ctx, char *first, char *, int receive, int16_t *, int, int) {
  CtxLink link(ctx);
  return kermitRecvOver(ctx, link, first, receive);
}
