// Line reader of text files (see linereader.h).
#include "exe/JVQRun/engine/linereader.h"

namespace jvq {

namespace {
constexpr int kCtrlZ = 26;
}

char *freadline(char *buffer, FILE *file) {
  if (!buffer || !file) return nullptr;
  int n = 0;
  for (;;) {
    int c = std::getc(file);
    if (c == EOF || c == kCtrlZ) {
      // A Ctrl-Z or the end before anything of the line was read ends the input.
      if (n == 0) return nullptr;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') continue;
    buffer[n++] = static_cast<char>(c);
    if (n == kReadLineMax) break;
  }
  buffer[n] = '\0';
  return buffer;
}

}  // namespace jvq
