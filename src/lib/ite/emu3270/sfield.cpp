// Write Structured Field: the structured fields of one WSF command.
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"

namespace emu3270 {

namespace {

// Walks the structured fields of one WSF command and answers the queries among them.
// ProcessStructuredField cuts the data into fields by their lengths, passes embedded 3270 data to
// DataFromNetwork and turns a query into a bit mask; BuildQueryReply then sends the reply for each
// set bit in one inbound record. kReplies ties the two together, since it maps reply codes to mask
// bits and its order is the order of sending. Screen sizes in the replies come from the model size
// in Host3270.
struct Reply {
  uint8_t bit, code;
  const char *trace;
};
// In the order the replies go into the record.
constexpr Reply kReplies[] = {
    {0x20, 0x80, "QUERY_REPLY_SUMMARY"},         {0x10, 0x81, "QUERY_REPLY_USABLE_AREA"},
    {0x80, 0x84, "QUERY_REPLY_ALPHANUMERIC_PARTITIONS"}, {0x40, 0x85, "QUERY_REPLY_CHARACTER_SETS"},
    {0x02, 0x86, "QUERY_REPLY_COLOR"},           {0x04, 0x87, "QUERY_REPLY_HIGHLIGHT"},
    {0x08, 0x88, "QUERY_REPLY_REPLY_MODES"},     {0x01, 0xA6, "QUERY_REPLY_IMPLICIT_PARTITION"},
};

// A constant reply starts with its own total length in two bytes: 0x001B is 27, the size of this
// array. Put sends the bytes as they are, so adding or removing one means changing that length
// too.
constexpr uint8_t kCharacterSets[] = {0x00, 0x1B, 0x81, 0x85, 0x82, 0x00, 0x09, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00,
                                      0x10, 0x00, 0x02, 0xB9, 0x00, 0x25, 0x01, 0x10, 0xF1, 0x03, 0xC3, 0x01, 0x36};
constexpr uint8_t kColor[] = {0x00, 0x26, 0x81, 0x86, 0x00, 0x10, 0x00, 0xF4, 0xF1, 0xF1, 0xF2, 0xF2, 0xF3,
                              0xF3, 0xF4, 0xF4, 0xF5, 0xF5, 0xF6, 0xF6, 0xF7, 0xF7, 0xF8, 0xF8, 0xF9, 0xF9,
                              0xFA, 0xFA, 0xFB, 0xFB, 0xFC, 0xFC, 0xFD, 0xFD, 0xFE, 0xFE, 0xFF, 0xFF};
constexpr uint8_t kHighlight[] = {0x00, 0x0D, 0x81, 0x87, 0x04, 0x00, 0xF0, 0xF1, 0xF1, 0xF2, 0xF2, 0xF4, 0xF4};
constexpr uint8_t kReplyModes[] = {0x00, 0x07, 0x81, 0x88, 0x00, 0x01, 0x02};

void Put(Host3270 &h, const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i) PutInbound(h, p[i]);
}
void Put16(Host3270 &h, int v) {
  PutInbound(h, uint8_t((v >> 8) & 0xFF));
  PutInbound(h, uint8_t(v & 0xFF));
}

}  // namespace

void BuildQueryReply(Host3270 &h, uint8_t mask) {
  // b is the cell count cut to 16 bits: 24 rows by 80 columns give 1920, which Put16 sends as 0x07
  // 0x80.
  const int r = h.modelRows, c = h.modelCols, b = (r * c) & 0xFFFF;
  PutInbound(h, kAidStructuredField);
  for (const Reply &rep : kReplies) {
    if (!(mask & rep.bit)) continue;
    switch (rep.code) {
      case 0x80: {
        // The summary names exactly the replies of this record.
        int n = 0;
        for (const Reply &x : kReplies) n += (mask & x.bit) ? 1 : 0;
        // The length covers its own two bytes, the two bytes below and one per code, so mask 0xFF
        // gives 4 + 8 = 12.
        Put16(h, 4 + n);
        PutInbound(h, 0x81);
        PutInbound(h, 0x80);
        for (const Reply &x : kReplies)
          if (mask & x.bit) PutInbound(h, x.code);
        break;
      }
      case 0x81: {
        const uint8_t head[] = {0x00, 0x17, 0x81, 0x81, 0x03, 0x00};
        Put(h, head, sizeof head);
        Put16(h, c);
        Put16(h, r);
        const uint8_t units[] = {0x00, 0x00, 0x01, 0x00, 0x60, 0x00, 0x01, 0x00, 0x60, 0x0C, 0x1A};
        Put(h, units, sizeof units);
        Put16(h, b);
        break;
      }
      case 0x84: {
        const uint8_t head[] = {0x00, 0x08, 0x81, 0x84, 0x00};
        Put(h, head, sizeof head);
        Put16(h, b);
        PutInbound(h, 0x00);
        break;
      }
      case 0x85: Put(h, kCharacterSets, sizeof kCharacterSets); break;
      case 0x86: Put(h, kColor, sizeof kColor); break;
      case 0x87: Put(h, kHighlight, sizeof kHighlight); break;
      case 0x88: Put(h, kReplyModes, sizeof kReplyModes); break;
      case 0xA6: {
        const uint8_t head[] = {0x00, 0x11, 0x81, 0xA6, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x00, 0x50, 0x00, 0x18};
        Put(h, head, sizeof head);
        Put16(h, c);
        Put16(h, r);
        break;
      }
      default: break;
    }
  }
  // Flushed once, after the loop, so that all replies share one record; with mask 0 that record
  // holds the AID alone.
  FlushInbound(h);
}

size_t ProcessStructuredField(Host3270 &h, const uint8_t *data, size_t len) {
  size_t done = 0;
  while (done < len) {
    const size_t left = len - done;
    if (left < 2) {
      TraceF(h, kTraceDataStream, "  SF: length cut off by the end of the record\n");
      return len;
    }
    size_t l = (size_t(data[done]) << 8) | data[done + 1];
    // A length of 0 means the field runs to the end of the command.
    if (l == 0) l = left;
    // The length counts its own two bytes and the type byte, so 3 is the least that lets f[2] lie
    // inside the field. The upper bound keeps later reads inside data.
    if (l < 3 || l > left) {
      TraceF(h, kTraceDataStream, "  SF: invalid length %d with %d bytes left; rest of record ignored\n", int(l),
             int(left));
      return len;
    }
    const uint8_t *f = data + done;
    switch (f[2]) {
      case 0x01:
        TraceF(h, kTraceDataStream, "  SF_READ_PARTITION\n");
        if (l < 5) break;
        if (f[4] == 0x02) {
          TraceF(h, kTraceDataStream, "    CMD_WSF_QUERY_ALL\n");
          BuildQueryReply(h, 0xFF);
        } else if (f[4] == 0x03) {
          TraceF(h, kTraceDataStream, "    CMD_WSF_QUERY_LIST\n");
          uint8_t mask = 0;
          // Byte 5 selects either all replies or the list of codes from byte 6 on. Codes without
          // an entry in kReplies are ignored, and a repeated code sets the same bit again.
          if (l >= 6 && (f[5] == 0x80 || f[5] == 0x40)) {
            TraceF(h, kTraceDataStream, "      CMD_WSF_QUERY_TYPE_ALL\n");
            mask = 0xFF;
          } else {
            for (size_t i = 6; i < l; ++i)
              for (const Reply &rep : kReplies)
                if (rep.code == f[i]) {
                  TraceF(h, kTraceDataStream, "      %s\n", rep.trace);
                  mask |= rep.bit;
                }
          }
          BuildQueryReply(h, mask);
        }
        break;
      case 0x03:
        TraceF(h, kTraceDataStream, "  SF_ERASE_RESET\n");
        break;
      case 0x40:
        TraceF(h, kTraceDataStream, "  SF_3270DS\n");
        // The first four bytes are the field's own header. f[4] is the command byte that
        // DataFromNetwork sees first, and l >= 5 ensures it is there.
        if (l >= 5 && f[3] == 0x00 && (f[4] == 0xF1 || f[4] == 0xF5 || f[4] == 0x7E))
          DataFromNetwork(h, f + 4, l - 4, true);
        break;
      default:
        break;
    }
    done += l;
  }
  // Each l is at most left, so done ends exactly at len; the early returns give len as well.
  return done;
}

}  // namespace emu3270
