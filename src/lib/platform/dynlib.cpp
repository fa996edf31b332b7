/*
 * Turns a library name into a file path, opens it with dlopen and hands the handle to a move-only
 * owner that closes it on destruction. The folder comes from installDir, which on every call tries
 * the override, then the environment, then the program's folder. The override is shared between
 * threads, so a mutex guards it. Pointers obtained from symbol must not be used once the library
 * is unloaded.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

Library::~Library() { reset(); }

Library::Library(Library &&o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = nullptr; }

Library &Library::operator=(Library &&o) noexcept {
  // Without this test a self-move would close the handle and then lose it.
  if (this != &o) {
    reset();
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
  }
  return *this;
}

void *Library::symbol(const char *name) const { return symbolOf(handle_, name); }

void *Library::release() {
  void *h = handle_;
  // The caller now owns the handle and closes it with closeHandle; path_ keeps its value.
  handle_ = nullptr;
  return h;
}

void Library::reset() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

void *symbolOf(void *handle, const char *name) {
  if (!handle || !name) return nullptr;
  if (void *p = dlsym(handle, name)) return p;
  // A decorated export name "entry@N" is the entry with the symbol version N in an ELF library.
  const char *at = std::strrchr(name, '@');
  // "open@2" looks up "open" at version "2"; "@2" and "open@" yield null.
  if (!at || at == name || !at[1]) return nullptr;
  std::string entry(name, static_cast<size_t>(at - name));
  return dlvsym(handle, entry.c_str(), at + 1);
}

bool closeHandle(void *handle) { return handle && dlclose(handle) == 0; }

std::string libraryFileName(std::string_view name) {
  std::string n(name);
  size_t slash = n.find_last_of('/');
  size_t dot = n.find_last_of('.');
  // A dot in a folder name is no extension: "/opt/a.b/core" becomes "/opt/a.b/core.so". Only the
  // last dot counts, so "core.so.1" stays as it is.
  bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  if (hasExt) {
    std::string ext = n.substr(dot);
    for (auto &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".dll") n.replace(dot, std::string::npos, ".so");
    return n;
  }
  return n + ".so";
}

namespace {
std::mutex g_dirMutex;
std::string g_installDirOverride;
}  // namespace

void setInstallDirForTest(std::string dir) {
  std::lock_guard<std::mutex> lock(g_dirMutex);
  g_installDirOverride = std::move(dir);
}

std::string programPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

static std::string dirName(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string programDir() { return dirName(programPath()); }

std::string moduleDirOf(const void *address) {
  Dl_info info{};
  // A relative name would depend on the working folder, so it falls back to the program's folder.
  if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0] == '/') return dirName(info.dli_fname);
  return programDir();
}

std::string installDir() {
  {
    std::lock_guard<std::mutex> lock(g_dirMutex);
    if (!g_installDirOverride.empty()) return g_installDirOverride;
  }
  if (const char *env = std::getenv("ZEL_INSTALL_DIR"); env && env[0] == '/') return env;
  return programDir();
}

Library loadLibraryFrom(const std::string &folder, std::string_view name, std::string *error) {
  std::string file = libraryFileName(name);
  std::string path;
  if (!file.empty() && file[0] == '/') {
    path = file;
  } else if (file.find('/') != std::string::npos) {
    if (error) *error = "relative library paths are not loaded: " + file;
    return {};
  } else {
    path = folder + "/" + file;
  }
  dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call.
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    if (error) {
      const char *e = dlerror();
      *error = e ? e : ("cannot load " + path);
    }
    return {};
  }
  return Library(h, path);
}

Library loadLibrary(std::string_view name, std::string *error) { return loadLibraryFrom(installDir(), name, error); }
}  // namespace plat
