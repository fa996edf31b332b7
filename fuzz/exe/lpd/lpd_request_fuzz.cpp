// One connection's bytes through the print service's request handling: the command line, the
// command and, for a job, its subcommands, against two queues spooling into a scratch folder.
// Every spool file must carry one of the service's own names, and the queue is emptied again
// after each input so that nothing carries over.
#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "exe/lpd/memstream.h"
#include "exe/lpd/protocol.h"
#include "exe/lpd/settings.h"
#include "fuzz_support.h"
#include "platform/folders.h"
#include "platform/registry/registry.h"

namespace {

std::string g_spool;
lpd::QueueList *g_list = nullptr;

void addQueue(const char *name, DWORD flags) {
  plat::HKEY k = nullptr;
  plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, std::string(lpd::kServiceKey) + "\\" + name, plat::KEY_ALL_ACCESS, &k);
  plat::RegSetValueEx(k, "Flags", plat::REG_DWORD, reinterpret_cast<const BYTE *>(&flags), sizeof flags);
  plat::RegSetValueEx(k, "SpoolDir", plat::REG_SZ, reinterpret_cast<const BYTE *>(g_spool.c_str()),
                      static_cast<DWORD>(g_spool.size() + 1));
  DWORD minFree = 1;
  plat::RegSetValueEx(k, "MinFree", plat::REG_DWORD, reinterpret_cast<const BYTE *>(&minFree), sizeof minFree);
  plat::RegCloseKey(k);
}

bool ownName(const char *n) {
  return std::strlen(n) == 6 && (std::strncmp(n, "cfA", 3) == 0 || std::strncmp(n, "dfA", 3) == 0) &&
         n[3] >= '0' && n[3] <= '9' && n[4] >= '0' && n[4] <= '9' && n[5] >= '0' && n[5] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = zelfuzz::scratchFolder();
  plat::setEnv("ZEL_MACHINE_REGISTRY_DIR", dir + "/machine");
  plat::makeDirs(dir + "/machine");
  g_spool = dir + "/spool";
  plat::makeDirs(g_spool);
  addQueue("lp", lpd::kEnable);  // accepts jobs, prints none
  addQueue("off", 0);
  static lpd::QueueList list;
  list.loadPrintQueues();
  g_list = &list;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  zelfuzz::Input in(data, size);
  const bool local = in.byte() & 1;
  const long long free = static_cast<long long>(in.u16()) * 64;
  lpd::RequestContext ctx{*g_list, local, [](const std::string &l) { FUZZ_CHECK(!l.empty() && l.back() == '\n', "monitor line"); },
                          [] {}, [free](const std::string &) { return free; }};
  lpd::MemoryStream io(in.rest());
  lpd::CommandLine line;
  lpd::handleRequest(io, ctx, "fuzz:1", line);
  FUZZ_CHECK(line.queue.size() <= lpd::kQueueNameLimit, "queue name of %zu", line.queue.size());
  FUZZ_CHECK(line.operands.size() <= lpd::kOperandLimit, "operands of %zu", line.operands.size());
  FUZZ_CHECK(io.output().size() <= lpd::kRemoveReplyLimit + 1024, "reply of %zu", io.output().size());
  for (lpd::PrintQueue *q : g_list->queues()) {
    for (const lpd::SpoolJob &j : q->jobs()) {
      FUZZ_CHECK(j.number >= 0 && j.number <= lpd::kMaxJobNumber, "job number %d", j.number);
      FUZZ_CHECK(j.P.size() <= 32 && j.H.size() <= 64 && j.N.size() <= 132, "field widths");
    }
    std::string out;
    q->removeJobs(out, 1 << 20, "");
  }
  DIR *d = opendir(g_spool.c_str());
  FUZZ_CHECK(d != nullptr, "spool folder gone");
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FUZZ_CHECK(ownName(e->d_name), "spool file %s", e->d_name);
    // Files of jobs that were refused or cut off are gone already; nothing else may remain.
    FUZZ_CHECK(false, "left behind: %s", e->d_name);
  }
  closedir(d);
  return 0;
}
