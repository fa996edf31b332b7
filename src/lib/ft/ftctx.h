// The engine context of the file-transfer control and the runtime its protocol engines run on.
//
// Every protocol engine (ASCII, XMODEM/YMODEM, Kermit, ZMODEM, the older CRC protocols) is a plain
// function over one FTCTX. The engine reads its settings from the record, keeps its counters in
// it, and reaches the outside world only through the FT* functions declared here: bytes on the
// session's connection, status output to the update window, file access with the text
// conversions and record compression, the file-list expansion and a few helpers.
//
// Engines answer 0 success, 1 failure, 2 line failure or abort, or a message number.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/ui/window.h"

class CTConnectionClient;

// Protocol ids (the `protocol` field).
enum FTProtocol {
  FT_WEXOCRC = 0,
  FT_WWEXOCRC = 1,
  FT_XMODEMCRC = 2,
  FT_XMODEM = 3,
  FT_YMODEM = 4,
  FT_ZMODEM = 5,
  FT_KERMIT = 6,
  FT_FTP = 7,
  FT_EXTERN = 8,
  FT_COMPSRVB = 9,
  FT_ASCII = 10,
  FT_HTTP = 11,
  FT_EMAIL = 12,
  FT_LINE = 13,
  FT_MODEM7 = 14,
  FT_NPROTOCOLS = 15
};

// Option bits of the `flags` word (letters in parentheses after a file name, Flags, Mode).
constexpr uint32_t FTF_A = 0x1;       // ASCII text on sending: CR dropped, LF as CR LF, ^Z ends
constexpr uint32_t FTF_O = 0x2;       // older CRC protocols: protocol option
constexpr uint32_t FTF_F = 0x8;       // the name is a list file
constexpr uint32_t FTF_B = 0x10;      // ASCII sending into the engine's buffer
constexpr uint32_t FTF_M = 0x20;      // text file on receiving
constexpr uint32_t FTF_S = 0x40;      // show the host's echo
constexpr uint32_t FTF_Q = 0x80;      // ask before each file (always cleared by the worker)
constexpr uint32_t FTF_X = 0x100;     // expand the name as a pattern
constexpr uint32_t FTF_WILD = 0x200;  // the name holds '*', '?' or '}'
constexpr uint32_t FTF_T = 0x400;     // table translation (always cleared by the worker)
constexpr uint32_t FTF_C = 0x800;     // conversion option (implies M)
constexpr uint32_t FTF_U = 0x1000;    // drop NUL, CR and ^Z on receiving without adding CR
constexpr uint32_t FTF_Z = 0x2000;    // no record compression
constexpr uint32_t FTF_I = 0x4000;    // ignore line time-outs while waiting for the ASCII prompt
constexpr uint32_t FTF_R = 0x8000;    // protocol option of the older CRC protocols and ZMODEM

// Status types of FTstat / FTxferstats.
constexpr int ST_CALC = 0;     // refresh the progress items
constexpr int ST_SEND = 1;     // a file starts; its size is that of the file named in curfile
constexpr int ST_SENDNS = 2;   // a file starts, size unknown
constexpr int ST_END = 4;      // end line of a file: message number
constexpr int ST_OFF = 8;      // the transfer ends
constexpr int ST_MSG = 16;     // message line: message number and its arguments
constexpr int ST_MSG2 = 20;    // the same
constexpr int ST_ERR = 32;     // error line: message number and its arguments
constexpr int ST_START = 64;   // the transfer starts

// Child ids of the update window.
constexpr int FTW_PROTOCOL = 4512, FTW_FILE = 4513, FTW_BYTES = 4514, FTW_PROGRESS = 4515,
              FTW_TIME = 4516, FTW_PACKETS = 4517, FTW_RETRIES = 4518, FTW_RATE = 4519,
              FTW_MESSAGES = 4520, FTW_ERRORS = 4521;
// Messages to the progress child.
constexpr UINT FTW_SETPOS = 1025, FTW_SETRANGE = 1027;

constexpr int FT_BUFSIZE = 32768;   // the work buffer `buf`
constexpr int FT_PATHSIZE = 260;    // `curfile` and the worker's copy of the destination
constexpr int FT_MSGSIZE = 256;     // message texts
constexpr int FT_PACKETSIZE = 1048; // the in-record packet area of the older CRC protocols

// LZW record compression: 12-bit codes, 5003 hash slots.
constexpr int FT_HSIZE = 5003;
constexpr int FT_MAXBITS = 12;

// The byte channel an engine reads and writes. The control's transfers go through the session's
// connection client (`conn`); a context can instead be given a channel of its own (a pty, a
// memory buffer of hostile bytes for fuzzing), which then takes precedence.
class FTChannel {
 public:
  virtual ~FTChannel() = default;
  // A byte 0..255; -2 nothing within the time-out (seconds, 0 = only what is waiting);
  // -1 the peer is gone or a stop was asked for.
  virtual int ReadChar(int timeoutSeconds) = 0;
  // Bytes waiting to be read without blocking.
  virtual int Available() = 0;
  // Writes all bytes; the count written, or -1.
  virtual int Write(const void *data, int length) = 0;
  // Discards input that is waiting.
  virtual void Purge() {}
  // Pushes out pending output.
  virtual void Flush() {}
  virtual void Break() {}
  // The engines' pauses (FTsleep) on this channel; a memory channel may skip them.
  virtual void Sleep(int seconds);
};

// A channel over fixed peer bytes (tests and fuzzing): reads hand them out in order, then
// `timeouts` time-outs, then -1 (the line is gone); writes are kept.
class FTMemoryChannel : public FTChannel {
 public:
  FTMemoryChannel(const unsigned char *data, size_t size, int timeouts = 3)
      : data_(data), size_(size), timeouts_(timeouts) {}
  int ReadChar(int timeoutSeconds) override;
  int Available() override { return static_cast<int>(size_ - pos_); }
  int Write(const void *data, int length) override;
  void Purge() override {}
  void Sleep(int) override {}
  size_t written() const { return written_; }

 private:
  const unsigned char *data_;
  size_t size_, pos_ = 0;
  int timeouts_;
  size_t written_ = 0;
};

// The link block of a protocol object.
struct FTLINK {
  int32_t bufsize = 0;
  char name[8] = {};
};

struct FTCTX {
  FTLINK *link = nullptr;
  char *curfile = nullptr;  // FT_PATHSIZE bytes
  unsigned char *cptr = nullptr, *climit = nullptr;
  unsigned char *buf = nullptr;  // FT_BUFSIZE bytes unless an engine points it elsewhere
  unsigned char *uptr = nullptr;
  const char *destdir = nullptr;
  uint32_t flags = 0;
  int32_t result = 0;
  int32_t pwork[3] = {};  // protocol work words (Kermit, older CRC protocols, ZMODEM)
  int32_t synccount = 0;
  int32_t syncbytes = 0;
  uint32_t fsize = 0;
  uint32_t bytes = 0;
  int32_t startpos = 0;
  int32_t zwork = 0;  // protocol work word (ZMODEM)
  int32_t fillchar = 0;
  int32_t crcwork = 0;  // older CRC protocols: first number of the RETRY item; 0 in the control
  int32_t destisfile = 0;
  int32_t protocol = 0;
  int32_t nfiles = 0;
  int32_t ftype = 0, deftype = 0;
  int32_t pending = 0;  // character held back by text reading (0: none; else byte + 1)
  int32_t compress = 0;
  uint32_t nretry = 0;
  uint32_t npaks = 0;
  int32_t cblock = 0;
  int32_t baud = 0;
  int32_t kzwork = 0;  // protocol work word (Kermit and ZMODEM)
  int32_t altcheck = 0;
  int32_t zwork2[3] = {};  // protocol work words (ZMODEM)
  uint8_t zbyte = 0;       // protocol byte (ZMODEM)
  uint8_t cdone = 0;
  uint8_t touched = 0;
  uint8_t crcbyte = 0;  // protocol byte (older CRC protocols)
  uint8_t destisdir = 0;
  uint8_t active = 0;
  uint8_t modem7 = 0, crcvariant = 0;
  uint8_t append = 0;
  uint8_t restart = 0;
  uint8_t crcbyte2 = 0;  // protocol byte (older CRC protocols)
  uint8_t passive = 0;
  FILE *fp = nullptr;

  // Record compression (LZW coder and decoder).
  int32_t *htab = nullptr;    // FT_HSIZE slots; the decoder's suffix table and output stack
  uint16_t *codetab = nullptr;  // FT_HSIZE codes; the decoder's prefix table
  int32_t nbits = 0, maxbits = 0, maxcode = 0, maxmaxcode = 0, freeent = 0, blockmode = 0,
          clearflag = 0, ratio = 0, checkpoint = 0, bitoffset = 0, incount = 0, outcount = 0,
          ent = 0, disp = 0, hshift = 0;
  unsigned char *stackp = nullptr;
  int32_t finchar = 0, oldcode = 0;
  int32_t cwork[6] = {};  // coder and decoder words

  unsigned char packet[FT_PACKETSIZE] = {};  // packet area of the older CRC protocols

  char *linkname = nullptr;  // owned
  int32_t addeof = 0;
  int32_t zwork3 = 0;  // protocol work word (ZMODEM)
  int32_t asciichar = 13;
  int32_t idletime = 0;
  int32_t retries = 10;
  char *extxfer = nullptr, *extget = nullptr;  // owned
  int32_t kermiteol = 13, kermitecho = 0;
  char *emailaddr = nullptr, *emailsubj = nullptr, *host = nullptr, *user = nullptr,
       *password = nullptr;  // owned
  int32_t fileconv = 0;
  int32_t hstimeout = 30;
  int32_t rcvtimeout = 30;
  int32_t compressok = 1;
  int32_t toupper = 0;
  int32_t sendtimeout = 30;
  int32_t asciidelay = 0;
  int32_t escctl = 0, esc8bit = 0, zmodem32 = 1, windowsize = 4096, blocksize = 4096;
  char mode = 'b';
  CTConnectionClient *conn = nullptr;
  int32_t launch = 0;
  volatile int32_t ftpabort = 0;
  int32_t showproto = 1;
  HWND hwnd = nullptr;

  // Not part of the control's record proper: a byte channel that replaces `conn` when set, and
  // a slot an engine may point at state of its own for the length of one call (it frees it).
  FTChannel *chan = nullptr;
  void *enginestate = nullptr;
};

// Allocates a context as the protocol objects do (curfile, buf, showproto 1) and frees one with
// everything it owns (texts, buffers, compression tables; an open file is closed).
FTCTX *FTnewctx();
void FTfreectx(FTCTX *ctx);
// Replaces an owned text of the context with a copy of text (null frees it).
void FTsettext(char **field, const char *text);

// ---- Connection (through `chan`, else `conn`) ----
int FTcomin(FTCTX *ctx);                 // one byte; call only after FTcomstnh reported bytes
int FTcomstnh(FTCTX *ctx);               // bytes waiting
int FTcomgetc(FTCTX *ctx, int timeout);  // 0..255, -2 time-out, -1 stop or gone; -1 waits on
int FTcomputc(FTCTX *ctx, int c);        // one byte, then the character delay
int FTcomputd(FTCTX *ctx, int c);        // one byte with character, tab and line delays
int FTcomout(FTCTX *ctx, int c);         // one byte, no delay
int FTcomwrite(FTCTX *ctx, const void *data, int length);          // no delay
int FTcomputs(FTCTX *ctx, const void *data, int length, int mode);  // pieces of 1026 bytes
int FTcombreak(FTCTX *ctx);
int FTcompurge(FTCTX *ctx);  // discards pending input
int FTcomflush(FTCTX *ctx);  // flushes pending output
int FTwchkstop(FTCTX *ctx);  // 0: stops come through FTcomgetc

// ---- Status and messages ----
int FTxferstats(FTCTX *ctx, int type, va_list args);
int FTstat(FTCTX *ctx, int type, ...);
// The text of a message into buf (FT_MSGSIZE bytes); returns buf.
char *FTgetmsg(FTCTX *ctx, int message, char *buf);
// "%02d:%02d:%02d" with at least one hour, else "%02d:%02d"; a per-thread buffer.
const char *FTtimestr(FTCTX *ctx, long seconds);
void FTdebug(FTCTX *ctx, const char *format, ...);
int FTprintf(FTCTX *ctx, const char *format, ...);
void FTbell(FTCTX *ctx);
void FTecho(FTCTX *ctx, int c);
int FTgetkey(FTCTX *ctx);

// ---- Files and lists ----
// Starts the expansion of a blank-separated list (mode 0 receive: names as given; 2 send:
// patterns expanded, list files read).
int FTinitlist(FTCTX *ctx, const char *text, int mode);
// The next name (its file-name part) into buf (FT_PATHSIZE bytes); 0 when there is none.
int FTnxtlist(FTCTX *ctx, char *buf);
// The folder part of the pattern the last name came from ("" for a plain name).
const char *FTlistdir(FTCTX *ctx);
// The path of the last name of the expansion: FTlistdir joined with the name, into buf.
char *FTlistpath(FTCTX *ctx, const char *name, char *buf);
long FTfilesize(FTCTX *ctx, const char *path);  // 0 when unreadable
int FTfilemode(FTCTX *ctx, const char *path);   // 0666 when missing
long FTfiledate(FTCTX *ctx, const char *path);  // local seconds, -1 when missing
int FTisdir(FTCTX *ctx, const char *path);
int FTlaunch(FTCTX *ctx, const char *name);     // -1 when LaunchRegisteredApp is off
int FTsyscmd(FTCTX *ctx, const char *command);  // not supported: 0

// Option letters after a name: cuts the text at its first '(' and returns the bits.
uint32_t FTparseopts(char *text);

// ---- File access, text conversion, record compression ----
// Engines keep the open local file in `fp` and pass it to these routines: the ReceiveSync cycle
// (close and reopen every `syncbytes` bytes) replaces `fp` while a write runs, and the writers
// follow the context's file whenever they were given it.
FILE *FileOpenRead(FTCTX *ctx, const char *path);
// form 0 short header (12 bytes), 1 long header (128 bytes), 2 name text (FT_PATHSIZE buffer:
// on failure the path is copied back into it).
FILE *FileOpenWrite(FTCTX *ctx, char *text, int form);
// A received file under the name the peer gave, in the destination folder, created anew (no
// resume, no case change); only the name's last component is used.
FILE *FileOpenNamed(FTCTX *ctx, const char *name);
int FileClose(FTCTX *ctx, FILE *fp, int receiving);
int FTreadchar(FTCTX *ctx, FILE *fp);
int FTwritechar(FTCTX *ctx, int c, FILE *fp);
int FTreadblock(FTCTX *ctx, FILE *fp, unsigned char *buffer, int count);
int FTwriteblock(FTCTX *ctx, FILE *fp, const unsigned char *data, int count);
int FTcinit(FTCTX *ctx);
void FTcfree(FTCTX *ctx);
// The receiving side of a stream that starts over (a sender that restarted its coder at the
// position asked for): what the decoder still held is dropped and the next record begins with
// the magic bytes again. Bytes already written to the file stay.
void FTdreset(FTCTX *ctx);
void FTcrecords(FTCTX *ctx, int receiving, int records);
void FTidtext(FTCTX *ctx, char *out);             // 8 bytes
void FTshortname(const char *name, char *out);    // 12 bytes
FILE *FTfopen(const char *name, const char *mode);

// ---- Other helpers ----
unsigned FTcrc16(FTCTX *ctx, unsigned crc, const void *data, int length);  // Kermit CRC-16
int FTsixenc(FTCTX *ctx, const unsigned char *in, char *out, int length);
int FTsixdec(FTCTX *ctx, const char *in, unsigned char *out, int length);
int FTunscramble(FTCTX *ctx, const char *in, char *out, int length);
int FTlinkkind(FTCTX *ctx, const char *name);  // 'D' or 'N'
char *FTlower(FTCTX *ctx, char *out, const char *in, size_t size);
int FTprefix(FTCTX *ctx, const char *prefix, const char *text);
void *FTcalloc(FTCTX *ctx, size_t count, size_t size);
void *FTrealloc(FTCTX *ctx, void *block, size_t size);
void FTsleep(FTCTX *ctx, int seconds);
int FTready(FTCTX *ctx);
int FTnoinput(FTCTX *ctx);
int FThostcmd(FTCTX *ctx, int letter, const char *text);  // ACK, letter, text, CR

// The name the status output shows for a protocol id.
const char *FTprotoname(int protocol);

// ---- Protocol engines (the worker's dispatch) ----
// Send engines: (ctx, first text, second text, Flags property value).
// Receive engines: (ctx, first, second, Flags or mode, word, 0, 0).
using FTSendEngine = int (*)(FTCTX *ctx, char *first, char *second, int flags);
using FTRecvEngine = int (*)(FTCTX *ctx, char *first, char *second, int flags, int16_t *word,
                             int a, int b);

int AsciiSend(FTCTX *ctx, char *first, char *second, int flags);
int AsciiRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);
int ModemSend(FTCTX *ctx, char *first, char *second, int flags);
int ModemRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);
int WexoCrcSend(FTCTX *ctx, char *first, char *second, int flags);
int WexoCrcRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);
// Kermit: the receive flags argument is 1 when the get flag is clear, 0 when it is set.
int KermitSend(FTCTX *ctx, char *first, char *second, int flags);
int KermitRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);
int ZmodemSend(FTCTX *ctx, char *first, char *second, int flags);
int ZmodemRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);
