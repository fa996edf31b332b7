// Helper-application URLs come from any web page: whatever the text, the check ends, and what it
// accepts holds only the characters of the strict form, with a port in range.
#include <string>

#include "exe/JVQRun/shell/helperurl.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string url(reinterpret_cast<const char *>(data), size);
  bv::HelperUrl u;
  if (!bv::ParseHelperUrl(url, &u)) return 0;
  FUZZ_CHECK(bv::IsHelperProtocol(u.scheme), "scheme %s", u.scheme.c_str());
  FUZZ_CHECK(u.port >= 0 && u.port <= 65535, "port %d", u.port);
  FUZZ_CHECK(!u.host.empty(), "%s", "empty host");
  for (char c : url) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == ':' || c == '/' || c == '[' || c == ']';
    FUZZ_CHECK(ok, "character 0x%02x accepted", static_cast<unsigned char>(c));
  }
  return 0;
}
