/*
 * Finds the user's folders by asking an environment variable first and, when it is unset or
 * unusable, building a path below the home or temporary folder. The config, data and run-time
 * lookups also try to create their folder on each call, and they return the path whether or not
 * that worked.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace plat {

std::optional<std::string> getEnv(const char *name) {
  const char *v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void setEnv(const char *name, const std::string &value) { setenv(name, value.c_str(), 1); }
void unsetEnv(const char *name) { unsetenv(name); }

std::string homeDir() {
  // An empty HOME counts as unset; the password database is asked next.
  if (auto h = getEnv("HOME"); h && !h->empty()) return *h;
  if (passwd *pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

bool makeDirs(const std::string &path, unsigned mode) {
  if (path.empty()) return false;
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Cuts the path at each slash in turn: "/a/b" gives "/a", then "/a/b". Searching from pos + 1
    // keeps a leading slash from yielding an empty first piece.
    size_t next = path.find('/', pos + 1);
    cur = path.substr(0, next);
    if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
    pos = next;
  }
  // EEXIST is also the answer when a plain file has the name, so only this check shows that a
  // folder is there.
  return dirExists(path);
}

bool fileExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dirExists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string xdgDir(const char *var, const char *fallback) {
  std::string base;
  // A relative value is ignored, since it would mean a different folder after each change of the
  // working directory.
  if (auto v = getEnv(var); v && !v->empty() && (*v)[0] == '/')
    base = *v;
  else
    base = homeDir() + fallback;
  std::string dir = base + "/Norvane";
  makeDirs(dir, 0700);
  return dir;
}

std::string userConfigDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }
std::string userDataDir() { return xdgDir("XDG_DATA_HOME", "/.local/share"); }

std::string userRuntimeDir() {
  std::string dir;
  if (auto v = getEnv("XDG_RUNTIME_DIR"); v && !v->empty() && dirExists(*v))
    dir = *v + "/norvane";
  else
    dir = tempDir() + "/norvane-" + std::to_string(getuid());
  makeDirs(dir, 0700);
  // mkdir leaves the mode of an existing folder alone, so it is set here as well.
  chmod(dir.c_str(), 0700);
  return dir;
}

std::string documentsDir() {
  if (auto v = getEnv("XDG_DOCUMENTS_DIR"); v && !v->empty() && (*v)[0] == '/') return *v;
  return homeDir() + "/Documents";
}

std::string desktopDir() {
  if (auto v = getEnv("XDG_DESKTOP_DIR"); v && !v->empty() && (*v)[0] == '/') return *v;
  return homeDir() + "/Desktop";
}

std::string tempDir() {
  if (auto v = getEnv("TMPDIR"); v && !v->empty() && dirExists(*v)) return *v;
  return "/tmp";
}
}  // namespace plat
