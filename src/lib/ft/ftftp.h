// The FTP transfer engine: FtpPut stores the files of the control's file list on the configured
// host, FtpGet retrieves the files a remote name list names. Underneath is a small FTP client
// over its own TCP connections (control connection, reply reader with Telnet option refusal,
// one command at a time, a data connection opened by PASV or PORT).
//
// The reply reader and the PASV reply parser take server text and are usable on their own (the
// fuzz target drives them with hostile bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ft/ftctx.h"

// Put: 0, or 1 when the connection, the folder change or a STOR failed (files that cannot be
// opened are reported and skipped).
int FtpPut(FTCTX *ctx, char *first, char *second, int flags);
// Get: 0, or 1 when the connection, the listing or a retrieval failed, or a local file could not
// be created. `first` holds the remote names or a pattern, `second` the local folder.
int FtpGet(FTCTX *ctx, char *first, char *second);
// FtpGet in the receive workers' calling form.
int FtpRecv(FTCTX *ctx, char *first, char *second, int flags, int16_t *word, int a, int b);

// The port the client connects to (21) and the local port of the listener for active (PORT)
// transfers (0: any). Tests point them at a local server and a port range of their own.
void FtpSetPorts(uint16_t control, uint16_t activeData);

// Reads replies off the control connection, byte by byte. Telnet WILL is answered DONT and DO
// WONT; the answers are appended to the caller's string and must be sent back.
class FtpReplyReader {
 public:
  static constexpr size_t kMaxLine = 512;    // longer lines are cut (the rest is read and dropped)
  static constexpr size_t kMaxLines = 64;    // a longer reply keeps its first lines and its last

  enum Result { kMore = 0, kReply = 1, kBadLine = -1 };
  // kReply when the byte completed a reply (code(), lines()); kBadLine for a line that opens no
  // reply (not three digits); kMore otherwise.
  Result Feed(unsigned char byte, std::string &answer);
  void Reset();

  int code() const { return code_; }
  // The reply's lines without their line ends; the last one is the reply's closing line.
  const std::vector<std::string> &lines() const { return lines_; }
  // The closing line, the text a failure message shows.
  std::string last() const { return lines_.empty() ? std::string() : lines_.back(); }

 private:
  Result EndLine();

  enum { kData, kIac, kOption } telnet_ = kData;
  unsigned char verb_ = 0;
  std::string line_;
  bool cut_ = false;
  std::vector<std::string> lines_;
  bool multi_ = false;
  bool done_ = false;
  int code_ = 0;
};

// The host and port of a PASV reply's "(h1,h2,h3,h4,p1,p2)"; false when the text holds none
// (a missing '(' or number, a number above 255).
bool FtpParsePasv(const std::string &text, uint8_t host[4], uint16_t *port);

// A command line as it goes to the server: the name, each argument after a blank with 0xFF
// doubled and CR followed by NUL, then CR LF. Empty when the line would exceed 144 bytes before
// its CR LF (a cut argument would name another file).
std::string FtpCommandLine(const char *name, const std::vector<std::string> &args);

// The text data conversions. Received: a NUL after CR is dropped. Sent: a CR not followed by LF
// is followed by NUL. `cr` carries a CR at the end of one piece into the next.
size_t FtpTextFromNet(const unsigned char *in, size_t n, unsigned char *out, bool &cr);
// Sending needs the next byte: a CR at the end of a piece is held back in `held` until the next
// piece (or the end, FtpTextToNetEnd) shows what follows it. `out` takes up to 2 * n + 1 bytes.
size_t FtpTextToNet(const unsigned char *in, size_t n, unsigned char *out, bool &held);
size_t FtpTextToNetEnd(unsigned char *out, bool &held);

// The local file name of a listing line: the part after the last '/' (or '\\'), upper-cased
// when `upper`; empty when nothing usable is left ("", ".", "..", control characters).
std::string FtpLocalName(const std::string &remote, bool upper);
