// jvqddepeer [--serve] [--functions LIST] [--variables LIST] [--terminal] [--debug] SCRIPT
// A run engine reduced to what the DDE tests need: compiles SCRIPT (its top level runs), starts
// the DDE instance with the options (LISTs are comma-separated names, "x*" a prefix) and then
// serves until SIGTERM. Prints "ready" on standard output once it serves.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "exe/JVQRun/compiler/compiler.h"
#include "exe/JVQRun/engine/dde_builtins.h"
#include "exe/JVQRun/engine/engine.h"
#include "util/strings.h"

namespace {

volatile sig_atomic_t g_stop = 0;

std::vector<std::string> splitList(const char *s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string w;
  while (std::getline(in, w, ',')) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  jvq::DdeOptions opt;
  const char *script = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") opt.serve = true;
    else if (a == "--terminal") opt.terminalTopic = true;
    else if (a == "--debug") opt.debuggerTopic = true;
    else if (a == "--functions" && i + 1 < argc) opt.exportedFunctions = splitList(argv[++i]);
    else if (a == "--variables" && i + 1 < argc) opt.exportedVariables = splitList(argv[++i]);
    else script = argv[i];
  }
  if (!script) {
    std::fprintf(stderr, "usage: jvqddepeer [options] SCRIPT\n");
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  LoadStringsDLL();
  SetOutErrorMode(OUTERR_STDERR);
  if (jvq::JVQInit() != 1) return 2;
  jvq::InstallCompiler();
  if (jvq::CompileFile(script) != 1) return 3;
  if (!jvq::DdeServerInit(opt)) return 4;
  std::printf("ready\n");
  std::fflush(stdout);
  while (!g_stop) jvq::DdePump(100);
  jvq::DdeServerTerm();
  jvq::JVQTerm();
  FreeStringsDLL();
  return 0;
}
