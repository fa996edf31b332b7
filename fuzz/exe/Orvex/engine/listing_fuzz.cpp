// Listing lines: the first byte picks the server family, the next line is the listing template,
// every further line is parsed as a server would send it.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  int type = static_cast<int>(in.pick(14));  // 13 is no family: the UNIX parser
  std::string rest = in.rest();
  size_t nl = rest.find('\n');
  std::string tmpl = nl == std::string::npos ? std::string() : rest.substr(0, nl);
  size_t at = nl == std::string::npos ? 0 : nl + 1;
  while (at <= rest.size()) {
    size_t end = rest.find('\n', at);
    std::string line = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
    NqFileInfo info = parseListingLine(type, line, tmpl);
    FUZZ_CHECK(info.modDate.size() <= 8, "date text of %zu characters", info.modDate.size());
    FUZZ_CHECK(info.modTime.size() <= 6, "time text of %zu characters", info.modTime.size());
    FUZZ_CHECK(info.name.size() <= 2100, "name of %zu characters", info.name.size());
    FUZZ_CHECK(info.listingTemplate.empty(), "template left behind");
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return 0;
}
