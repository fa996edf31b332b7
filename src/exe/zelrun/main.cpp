// zelrun [-debugmask MASK] [-debugroute ROUTE [LOGFILE]] [ARGS...]
// Takes the trace options from its command line, writes one trace line through the chosen
// routes and prints the resulting trace state on standard output.
#include <cstdio>

#include "platform/dynlib.h"
#include "util/paths.h"
#include "util/trace.h"

int main(int argc, char **argv) {
  TraceParseArgs(argc, argv);
  setsysdir(plat::programPath().c_str());
  TraceLog(TRACE_ALL, "%s: trace started, mask 0x%x, route 0x%x\n", "zelrun",
           static_cast<unsigned>(TraceGetMask()), static_cast<unsigned>(TraceGetRoute()));
  const char *log = TraceGetFile();
  std::printf("mask 0x%x\nroute 0x%x\nlog %s\n", static_cast<unsigned>(TraceGetMask()),
              static_cast<unsigned>(TraceGetRoute()), log ? log : "(none)");
  for (int i = 1; i < argc; ++i) std::printf("arg %s\n", argv[i]);
  TraceCloseFile();
  return 0;
}
