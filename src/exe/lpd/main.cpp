// ZelLPD: the print service program.
#include <unistd.h>

#include <climits>
#include <string>

#include "exe/lpd/module.h"
#include "platform/thread.h"

int main(int argc, char **argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
  char self[PATH_MAX] = {};
  // readlink adds no terminating zero, so n gives the length. Registration stores this path as the
  // program to start; argv[0] is used when the link cannot be read.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
  plat::blockBrokenPipeSignal();
  lpd::CServiceModule module;
  return module.main(line, path);
}
