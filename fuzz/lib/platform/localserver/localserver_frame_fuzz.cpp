// One frame body of the automation sockets over arbitrary bytes, read as a request and as each
// kind of reply: whatever decodes must encode back to exactly the bytes it was read from.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "platform/localserver/localserver.h"

using namespace plat::localserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string body(reinterpret_cast<const char *>(data), size);
  for (Kind answers : {Kind::Invoke, Kind::Create, Kind::Names}) {
    std::optional<Frame> f = DecodeBody(body, answers);
    if (!f) continue;
    FUZZ_CHECK(f->args.size() <= kMaxArgs, "%zu arguments", f->args.size());
    std::string again = EncodeFrame(*f);
    FUZZ_CHECK(again.size() == body.size() + 4, "re-encoded size %zu for %zu", again.size(), size);
    FUZZ_CHECK(again.substr(4) == body, "frame does not encode back to its bytes");
  }
  return 0;
}
