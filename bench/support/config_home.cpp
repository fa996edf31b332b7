// Every benchmark program runs with a configuration folder of its own: the controls it creates
// register their classes and keep their settings under $XDG_CONFIG_HOME, and a benchmark must
// never leave entries in the user's own folder (a later program of another build would load
// the libraries they name). The folder is made before main and removed when the program ends.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

std::string &folder() {
  static std::string path;
  return path;
}

void removeFolder() {
  if (folder().empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
}

// Runs before the constructors of ordinary static objects, so no static of the libraries reads
// the user's folder first.
__attribute__((constructor(101))) void useOwnConfigFolder() {
  char templ[] = "/tmp/zelbench-config-XXXXXX";
  const char *made = mkdtemp(templ);
  if (!made) {
    std::perror("mkdtemp");
    std::abort();
  }
  folder() = made;
  setenv("XDG_CONFIG_HOME", made, 1);
  std::atexit(removeFolder);
}

}  // namespace
