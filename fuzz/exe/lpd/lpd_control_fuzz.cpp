// Control files as the service reads them back from its spool folder, the job selectors of the
// status and removal requests, and the forwarded form of a control file.
#include <cstdint>
#include <string>

#include "exe/lpd/forward.h"
#include "exe/lpd/spool.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  zelfuzz::Input in(data, size);
  std::string operands = in.take(in.byte());
  std::string bytes = in.rest();
  auto job = lpd::parseSpooledControl(bytes, 5, "lp");
  if (job) {
    FUZZ_CHECK(job->number == 5, "number");
    FUZZ_CHECK(job->A.size() <= 100 && job->C.size() <= 32 && job->D.size() <= 100 && job->H.size() <= 64 &&
                   job->J.size() <= 100 && job->N.size() <= 132 && job->P.size() <= 32 && job->Q.size() <= 32,
               "field widths");
    auto items = lpd::splitSelectors(operands);
    FUZZ_CHECK(!operands.empty() || items.empty(), "empty operands select all");
    if (items.empty()) FUZZ_CHECK(lpd::jobSelected(*job, items), "no items select every job");
    else (void)lpd::jobSelected(*job, items);
  }
  std::string sent = lpd::blankQueueLines(bytes);
  FUZZ_CHECK(sent.size() == bytes.size(), "forwarded size %zu of %zu", sent.size(), bytes.size());
  return 0;
}
