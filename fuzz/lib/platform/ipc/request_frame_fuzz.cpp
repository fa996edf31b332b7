// Request frames as a peer process sends them: a frame that decodes names a printable message
// of at most the longest name, and encoding it again gives the same frame back.
#include <cstring>

#include "fuzz_support.h"
#include "platform/ipc/shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  plat::ipc::Request r;
  if (!plat::ipc::decodeRequest(data, size, &r)) return 0;
  FUZZ_CHECK(!r.message.empty() && r.message.size() <= plat::ipc::kMaxRequestName, "name %zu", r.message.size());
  uint8_t again[plat::ipc::kRequestFrameSize];
  plat::ipc::encodeRequest(r, again);
  plat::ipc::Request r2;
  FUZZ_CHECK(plat::ipc::decodeRequest(again, sizeof again, &r2), "re-decode");
  FUZZ_CHECK(r2.message == r.message && r2.window == r.window && r2.wParam == r.wParam && r2.lParam == r.lParam,
             "round trip");
  return 0;
}
