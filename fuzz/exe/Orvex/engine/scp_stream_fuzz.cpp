// What an SCP source sends to the download side: the first byte sets the piece size the bytes
// arrive in; records, file data and messages are checked against what the stream announced.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "scpclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  const size_t piece = in.byte() % 64 + 1;
  const std::string wire = in.rest();
  NqScpSinkParser p;
  int64_t announced = 0, received = 0;
  bool inFile = false;
  p.onRecord = [&](const NqScpSinkParser::Record &r) {
    FUZZ_CHECK(!inFile, "record %c inside file data", r.type);
    FUZZ_CHECK(r.size >= 0, "negative size");
    FUZZ_CHECK(r.mode <= 07777, "mode %o", r.mode);
    if (r.type == 'C') announced = r.size, received = 0, inFile = true;
  };
  p.onData = [&](const char *, size_t n) {
    received += static_cast<int64_t>(n);
    FUZZ_CHECK(received <= announced, "more data than announced");
  };
  p.onDataEnd = [&] {
    FUZZ_CHECK(inFile && received == announced, "file ended early");
    inFile = false;
  };
  p.onMessage = [](bool, const std::string &t) { FUZZ_CHECK(t.size() < NqScpSinkParser::kMaxLine, "long message"); };
  for (size_t i = 0; i < wire.size(); i += piece)
    if (!p.feed(wire.data() + i, std::min(piece, wire.size() - i))) break;
  return 0;
}
