// The frame reader over arbitrary bytes, fed in pieces whose sizes come from the input: every
// frame it hands out must encode back to the bytes it was read from, and a failed stream stays
// failed.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/dde/frame.h"

using namespace plat::dde;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  size_t step = 1 + data[0] % 64;
  const uint8_t *p = data + 1;
  size_t left = size - 1;
  std::string stream(reinterpret_cast<const char *>(p), left);
  FrameReader reader;
  size_t consumed = 0;
  while (left > 0) {
    size_t n = left < step ? left : step;
    bool ok = reader.feed(p, n);
    p += n;
    left -= n;
    while (std::optional<Frame> f = reader.next()) {
      std::string again = EncodeFrame(*f);
      FUZZ_CHECK(again.size() <= kMaxBody + 4, "frame of %zu bytes", again.size());
      FUZZ_CHECK(consumed + again.size() <= stream.size(), "frame beyond the input");
      FUZZ_CHECK(stream.compare(consumed, again.size(), again) == 0, "frame does not encode back to its bytes");
      consumed += again.size();
    }
    if (!ok) {
      FUZZ_CHECK(reader.failed(), "feed refused without failing");
      FUZZ_CHECK(!reader.next().has_value(), "a frame after the failure");
      break;
    }
  }
  // A body decoded on its own follows the same rules.
  std::optional<Frame> f = DecodeBody(std::string_view(reinterpret_cast<const char *>(data), size));
  if (f) FUZZ_CHECK(EncodeFrame(*f).substr(4) == std::string(reinterpret_cast<const char *>(data), size), "body round trip");
  return 0;
}
