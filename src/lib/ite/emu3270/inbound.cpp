// Inbound 3270 data stream: read answers, attention records and the hand-over to the connection.
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"

namespace emu3270 {

namespace {

// The six-bit code table of 12-bit addresses and of field attributes in Read Buffer.
constexpr uint8_t kCode6[64] = {
    0x40, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
    0x50, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F,
    0x60, 0x61, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F,
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F};

bool ShortRead(uint8_t aid) { return aid == kAidPA1 || aid == kAidPA2 || aid == kAidPA3 || aid == kAidClear; }

// One cell as the host gets it: graphic-escape cells go back with their escape.
void PutCell(Host3270 &h, int a) {
  if (h.marks[a] & kMarkGE) {
    PutInbound(h, 0x08);
    PutInbound(h, h.ps[a]);
  } else {
    PutInbound(h, DispToEbcdic(h.ps[a]));
  }
}

}  // namespace

// Closes the record. If only part of it is taken, inboundSent keeps the place where the next call
// goes on and aidPending stays set; both are cleared once everything has been handed over.
void FlushInbound(Host3270 &h) {
  const int n = h.inboundWrite - h.inboundSent;
  const size_t taken = DataToNetwork(h, h.inbound + h.inboundSent, size_t(n), true);
  h.inboundSent += int(taken);
  if (h.inboundSent == h.inboundWrite) {
    ResetInboundBuffer(h);
    h.aidPending = false;
  }
}

void ResetInboundBuffer(Host3270 &h) { h.inboundWrite = h.inboundSent = 0; }

bool PutInbound(Host3270 &h, uint8_t byte) {
  // A full buffer is first passed on without an end of record, so a long answer can go out in
  // pieces. Storing resumes only when all of it was taken.
  if (h.inboundWrite >= kInboundSize) {
    const size_t taken =
        DataToNetwork(h, h.inbound + h.inboundSent, size_t(h.inboundWrite - h.inboundSent), false);
    h.inboundSent += int(taken);
    if (h.inboundSent != h.inboundWrite) {
      // The connection takes nothing more now: the byte is dropped, never stored past the end.
      ExitString(h, "Buffer Full", 1);
      return false;
    }
    ResetInboundBuffer(h);
  }
  h.inbound[h.inboundWrite++] = byte;
  return true;
}

// Up to 4096 cells an address fits 12 bits and is sent as two six-bit digits through kCode6: 85 is
// 1 and 21, sent as 0xC1 0xD5. Larger screens use plain 14-bit binary.
void EncodeBufferAddress(const Host3270 &h, int address, uint8_t out[2]) {
  if (h.size > 4096) {
    out[0] = uint8_t((address >> 8) & 0x3F);
    out[1] = uint8_t(address & 0xFF);
  } else {
    out[0] = kCode6[(address >> 6) & 0x3F];
    out[1] = kCode6[address & 0x3F];
  }
}

void PutBufferAddress(Host3270 &h, int address) {
  if (h.size > 4096) {
    PutInbound(h, uint8_t(address >> 8));
    PutInbound(h, uint8_t(address & 0xFF));
  } else {
    PutInbound(h, kCode6[(address >> 6) & 0x3F]);
    PutInbound(h, kCode6[address & 0x3F]);
  }
}

size_t DataToNetwork(Host3270 &h, const uint8_t *data, size_t len, bool endOfRecord) {
  if (len == 0 && !endOfRecord) return 0;
  // While a finished record waits to go out, nothing is added, or the next record would run into
  // it.
  if (h.eorPending) return 0;
  TraceF(h, kTraceWire, "%s: trying to send %d bytes with room for %d\n", "DataToNetwork", int(len),
         kOutboundSize - h.outboundWrite);
  size_t taken = 0;
  while (taken < len) {
    // The buffer is sent only when another byte needs the space, so data that just fills it can
    // still leave together with its end of record.
    if (h.outboundWrite == kOutboundSize) {
      if (!h.hooks || !h.hooks->SendToHost(h.outbound, size_t(h.outboundWrite), false)) break;
      h.outboundWrite = 0;
    }
    h.outbound[h.outboundWrite++] = data[taken++];
  }
  if (taken == len && endOfRecord) {
    // Set before the attempt: if the send is refused, the buffer stays as it is and closed to new
    // data until OutboundSent is called.
    h.eorPending = true;
    if (h.hooks && h.hooks->SendToHost(h.outbound, size_t(h.outboundWrite), true)) OutboundSent(h);
  }
  return taken;
}

void OutboundSent(Host3270 &h) {
  h.outboundWrite = 0;
  h.eorPending = false;
}

void SendReadBuffer(Host3270 &h) {
  PutInbound(h, h.aid ? h.aid : kAidNone);
  PutBufferAddress(h, h.cursorAddress);
  // Zero cells are sent as well, so the host can tell each cell's address by counting.
  for (int a = 0; a < h.size; ++a) {
    if (IsFieldAttribute(h, a)) {
      PutInbound(h, 0x1D);
      PutInbound(h, kCode6[h.ps[a] & 0x3F]);
    } else {
      PutCell(h, a);
    }
  }
  FlushInbound(h);
}

void SendReadModified(Host3270 &h, uint8_t command) {
  const bool all = command == 0x6E;
  const uint8_t aid = h.aid ? h.aid : kAidNone;
  const bool test = aid == kAidTestRequest;
  if (test) {
    for (uint8_t b : {0x01, 0x6C, 0x61, 0x02}) PutInbound(h, b);
  } else {
    PutInbound(h, aid);
  }
  if (ShortRead(aid) && !all) {
    FlushInbound(h);
    return;
  }
  // A test request without the read-all command carries neither the cursor address nor field
  // addresses.
  const bool addresses = !test || all;
  if (addresses) PutBufferAddress(h, h.cursorAddress);
  int start = -1;
  for (int a = 0; a < h.size; ++a)
    if (IsFieldAttribute(h, a)) {
      start = a;
      break;
    }
  if (start < 0) {
    for (int a = 0; a < h.size; ++a)
      if (h.ps[a] != 0) PutCell(h, a);
    FlushInbound(h);
    return;
  }
  int fa = start;
  // Goes round the fields once from the first attribute. The inner scans need no step limit,
  // because at least one attribute exists to stop them.
  do {
    int next = (fa + 1) % h.size;
    if (h.ps[fa] & kFaMdt) {
      if (addresses) {
        PutInbound(h, 0x11);
        PutBufferAddress(h, next);
      }
      // Zero cells are left out, so A, zero, B reaches the host as AB. An empty modified field
      // still sends its address.
      for (int a = next; !IsFieldAttribute(h, a); a = (a + 1) % h.size)
        if (h.ps[a] != 0) PutCell(h, a);
    }
    while (!IsFieldAttribute(h, next)) next = (next + 1) % h.size;
    fa = next;
  } while (fa != start);
  FlushInbound(h);
}

// Locks the keyboard before the fields are read. FlushInbound clears aidPending once the record is
// taken, so a further call then does nothing.
void SendAid(Host3270 &h) {
  if (!h.aidPending) return;
  h.keyboardLocked = true;
  SetStatus(h, 8, kStatusTermWait, true);
  SetStatus(h, 10, kStatusSysLock, true);
  SendReadModified(h, 0x06);
}

}  // namespace emu3270
