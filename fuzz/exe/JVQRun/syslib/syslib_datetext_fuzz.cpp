// Date and time texts from anywhere: a result is -1 or a time value whose own texts read back to
// the same value.
#include "exe/JVQRun/syslib/sysutil.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zelfuzz::Input in(data, size);
  uint32_t now = static_cast<uint32_t>(in.u16()) << 16 | in.u16();
  const std::string text = in.rest();
  int64_t v = jvqsys::ParseDateText(text.c_str(), now);
  FUZZ_CHECK(v >= -1 && v <= 0xFFFFFFFFll, "value %lld", static_cast<long long>(v));
  if (v >= 0) {
    uint32_t u = static_cast<uint32_t>(v);
    const std::string again = jvqsys::FormatDate(u) + "." + jvqsys::FormatTime(u);
    FUZZ_CHECK(jvqsys::ParseDateText(again.c_str(), 0) == v, "%s does not read back", again.c_str());
  }
  jvqsys::TimeParts p = jvqsys::BreakDownTime(now);
  uint32_t back = 0;
  FUZZ_CHECK(jvqsys::TimeFromParts(p, back) && back == now, "%s", "breakdown does not convert back");
  return 0;
}
