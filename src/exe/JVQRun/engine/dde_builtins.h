// The run engine's DDE service and the scripts' DDE client (sl_dde_* built-ins), over the local
// service channel of the platform layer (platform/dde).
//
// The service, "WWEXO" unless renamed, has the topics System, Script, Terminal and Debugger.
// Since any program of the user can reach it, what it offers is narrowed by DdeOptions:
// * it is offered only when `serve` is set (a setting or the command line); without it the
//   instance still exists, so scripts can be clients;
// * an execute line runs only functions the program declares exportable, and requests, pokes
//   and advise loops reach only exportable variables (lists of names; an entry ending in "*" is
//   a prefix; names compare without regard to case);
// * the Terminal topic is offered only when asked for, the Debugger topic only with the debug
//   switch, and its "#" items never run the commands q, l and L;
// * errors met while serving another program go to the trace only: a message box on this screen
//   would be a remote denial of service.
// Execute lines that scripts run themselves (sl_interp) are not narrowed.
#pragma once

#include <string>
#include <vector>

namespace jvq {

struct DdeOptions {
  bool serve = false;
  std::vector<std::string> exportedFunctions;
  std::vector<std::string> exportedVariables;
  bool terminalTopic = false;
  bool debuggerTopic = false;
};

// Creates the instance and, when options.serve, registers the service. 1 when the instance
// exists (and the service, when asked for, is registered), 0 otherwise.
int DdeServerInit(const DdeOptions &options);
// Closes every client channel, withdraws the service, ends the instance.
void DdeServerTerm();
// The program's loop: descriptors to wait on and the dispatcher (see platform/dde/dde.h).
std::vector<int> DdeDescriptors();
int DdePump(int timeoutMs);

// Execute-line word splitting: at most 16 words; blanks and tabs separate, a comma ends a word
// (so two commas give an empty word), quotes keep blanks and end at the same quote, "!" ends the
// line. Exposed for the tests.
std::vector<std::string> SplitExecuteLine(const std::string &line);

// The number of the clipboard format "Link" on this platform.
constexpr int kLinkFormat = 0xC001;

}  // namespace jvq
