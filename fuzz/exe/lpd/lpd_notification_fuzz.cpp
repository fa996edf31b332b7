// Monitor lines as the agent reads them from the service: any bytes, split into lines as the
// monitor thread splits them, each parsed into a notification within its bounds.
#include <cstdint>
#include <string>

#include "exe/lpd/agent.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string line;
  lpd::Notification n;
  for (size_t i = 0; i < size; ++i) {
    line.push_back(static_cast<char>(data[i]));
    if (data[i] != '\n' && line.size() < lpd::kNotificationMax) continue;
    bool whole = lpd::parseNotification(line, n);
    FUZZ_CHECK(whole == (line.back() == '\n' && line.size() > 1), "line of %zu", line.size());
    FUZZ_CHECK(n.printer.size() <= lpd::kAgentTextMax && n.remoteMachine.size() <= lpd::kAgentTextMax, "texts");
    FUZZ_CHECK(n.printer.find_first_of(" \t\r\n") == std::string::npos, "printer holds white space");
    line.clear();
  }
  return 0;
}
