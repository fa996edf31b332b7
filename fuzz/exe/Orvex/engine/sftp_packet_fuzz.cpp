// SFTP replies: the first byte sets the piece size the bytes arrive in; every complete packet is
// read as the client reads its replies (status, handle, a name list with attribute blocks).
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "sftpwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  uint32_t piece = in.byte() % 64 + 1;
  std::string wire = in.rest();
  NqSFTPClient::msgBuffer b;
  b.resetForRead();
  size_t at = 0;
  int packets = 0;
  while (at < wire.size() && packets < 64) {
    uint32_t want = std::min<uint32_t>(b.bytesWanted(), piece);
    if (want == 0) break;
    uint32_t n = std::min<uint32_t>(want, static_cast<uint32_t>(wire.size() - at));
    long taken = b.appendServerData(wire.data() + at, n);
    if (taken < 0) break;
    FUZZ_CHECK(static_cast<uint32_t>(taken) <= n, "took %ld of %u", taken, n);
    at += n;
    if (!b.isComplete()) continue;
    ++packets;
    uint8_t type = b.getByte();
    b.getUint32();
    if (type == SSH_FXP_NAME) {
      uint32_t count = b.getUint32();
      for (uint32_t i = 0; i < count && b.ok(); ++i) {
        std::string name, longName;
        b.getString(name);
        b.getString(longName);
        NqSFTPAttributes a;
        a.decode(b);
      }
    } else if (type == SSH_FXP_ATTRS) {
      NqSFTPAttributes a;
      a.decode(b);
    } else {
      std::string s;
      b.getString(s);
    }
    FUZZ_CHECK(b.remaining() <= NqSFTPClient::msgBuffer::kMaxPacket + 4, "remaining %u", b.remaining());
    b.resetForRead();
  }
  return 0;
}
