// Write Structured Field: the structured fields of one WSF command.
#include "ite/emu3270/datastream.h"
#include "ite/emu3270/internal.h"

namespace emu3270 {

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
    if (l < 3 || l > left) {
      TraceF(h, kTraceDataStream, "  SF: invalid length %d with %d bytes left; rest of record ignored\n", int(l),
             int(left));
      return len;
    }
    const uint8_t *f = data + done;
    switch (f[2]) {
      case 0x01:
        TraceF(h, kTraceDataStream, "  SF_READ_PARTITION\n");
        // Query replies are not built yet: the request is traced and dropped.
        if (l >= 5) TraceF(h, kTraceDataStream, "    read partition type %02X not answered\n", f[4]);
        break;
      case 0x03:
        TraceF(h, kTraceDataStream, "  SF_ERASE_RESET\n");
        break;
      case 0x40:
        TraceF(h, kTraceDataStream, "  SF_3270DS\n");
        if (l >= 5 && f[3] == 0x00 && (f[4] == 0xF1 || f[4] == 0xF5 || f[4] == 0x7E))
          DataFromNetwork(h, f + 4, l - 4, true);
        break;
      default:
        break;
    }
    done += l;
  }
  return done;
}

}  // namespace emu3270
