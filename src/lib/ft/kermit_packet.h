// Kermit packets in their basic form: short packets, the single-character block check,
// control prefixing, optional eighth-bit prefixing and (on receive) repeat counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ft/zmodem_link.h"

namespace kermit {

constexpr int SOH = 0x01;
constexpr int kMaxPacket = 99;    // bytes between SOH and the end-of-line character
constexpr int kMaxData = 94 - 3;  // the data field a short packet can hold

inline unsigned char tochar(int x) { return static_cast<unsigned char>(x + 32); }
inline int unchar(int c) { return (c & 0xFF) - 32; }
inline unsigned char ctl(int c) { return static_cast<unsigned char>(c ^ 0x40); }

// The type-1 block check over LEN, SEQ, TYPE and data. With alt the two bits folded back in
// are taken as a signed number.
unsigned char blockCheck(const unsigned char *bytes, size_t length, bool alt);

// What one side of a transfer agreed to: the prefixes that apply to data packets.
struct Coding {
  int qctl = '#';
  int qbin = 0;  // eighth-bit prefix, 0 when off
  int rept = 0;  // repeat prefix, 0 when off
};

// The peer's Send-Init parameters.
struct PeerParams {
  int maxl = 80;
  int npad = 0;
  unsigned char padc = 0;
  int eol = '\r';
  int qctl = '#';
  int qbin = 0;  // its eighth-bit prefix when it asked for one
  int rept = 0;  // its repeat prefix when it offered one
};

bool isPrefixChar(int c);

// Our own nine Send-Init characters.
std::string ownInit(int kermitEol, int rept);
// Reads the peer's Send-Init data; missing or odd fields take their defaults.
PeerParams parseInit(const unsigned char *data, size_t length, int kermitEol);

// A whole packet as it goes on the line: padding, SOH, LEN, SEQ, TYPE, data, CHECK, EOL.
std::vector<unsigned char> buildPacket(const PeerParams &peer, int seq, int type, const unsigned char *data,
                                       size_t length, bool alt);

// One file byte in the data field's form (1 to 3 characters); returns the count.
int encodeByte(unsigned char byte, const Coding &coding, unsigned char out[3]);
// A received data field back into bytes; false when a prefix has nothing after it.
bool decodeData(const unsigned char *data, size_t length, const Coding &coding,
                std::vector<unsigned char> &out);

struct Packet {
  int seq = 0;
  int type = 0;
  unsigned char data[kMaxPacket] = {};
  int length = 0;
};

enum class ReadResult { Ok, Timeout, TooLong, BadCheck, LineFailure };

struct ReadInfo {
  int count = 0;  // bytes taken after SOH (or before it, for the parity note)
  int first = -1;
  int last = -1;
};

// Reads one packet: bytes before SOH are ignored, a new SOH starts over, the packet ends at
// the own end-of-line character.
ReadResult readPacket(FtByteLink &link, int timeoutSeconds, int ownEol, bool alt, Packet &packet,
                      ReadInfo &info);
// The packet bytes between SOH and the end of line (exclusive) into a packet.
ReadResult parsePacket(const unsigned char *bytes, size_t length, bool alt, Packet &packet);

}  // namespace kermit
