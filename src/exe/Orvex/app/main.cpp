// The file-transfer client Orvex: the command line names the session file to open.
#include <string>

#include "langlib.h"
#include "platform/ui/window.h"
#include "threadmgr.h"

int main(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::wstring commandLine = orvexWiden(line);
  return orvexMain(commandLine.c_str(), SW_SHOWNORMAL);
}
