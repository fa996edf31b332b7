#include "util/runtime.h"

#include <cstdlib>
#include <string>

#include "platform/dynlib.h"
#include "platform/ui/window.h"
#include "util/strhelp.h"
#include "util/trace.h"

namespace {
bool hasExtension(const std::string &n) {
  size_t sep = n.find_last_of("/\\");
  size_t dot = n.find_last_of('.');
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

// The library's file name as the loader is asked for it: ".dll" added when there is no
// extension, and the file-name part lower-cased (folders keep their case: names are
// case-sensitive here).
std::string driverName(const char *name) {
  std::string n = name ? name : "";
  for (char &c : n)
    if (c == '\\') c = '/';
  if (!hasExtension(n)) n += ".dll";
  size_t sep = n.find_last_of('/');
  for (size_t i = sep == std::string::npos ? 0 : sep + 1; i < n.size(); ++i)
    n[i] = static_cast<char>(_zeltolower(static_cast<unsigned char>(n[i])));
  return n;
}

// Libraries are loaded from the installation folder only: a library of the same name in the
// user folder, the working folder or a search path is never taken in its place.
HMODULE loadFromInstallDir(const char *name) {
  std::string n = driverName(name);
  std::string shown = (!n.empty() && n[0] == '/') ? n : plat::installDir() + "/" + n;
  plat::Library lib = plat::loadLibrary(n);
  if (!lib) {
    TraceLog(TRACE_DRIVER, "LoadDriver: Can't load '%s'\n", shown.c_str());
    return nullptr;
  }
  TraceLog(TRACE_DRIVER, "LoadDriver: %s loaded\n", lib.path().c_str());
  return lib.release();
}
}  // namespace

HMODULE LoadDriver(const char *name) {
  if (!name || !*name) return nullptr;
  return loadFromInstallDir(name);
}

HMODULE LoadDriverNoPath(const char *name) {
  if (!name || !*name) return nullptr;
  return loadFromInstallDir(name);
}

void *DrvGetProcAddress(HMODULE module, const char *entry) { return plat::symbolOf(module, entry); }

BOOL DrvFreeLibrary(HMODULE module) { return plat::closeHandle(module) ? TRUE : FALSE; }

int PumpMessagesFor(DWORD milliseconds) {
  // Waits on the thread's queue until the time is up, dispatching what arrives; the wait blocks
  // between messages instead of polling. A quit ends it early and stays queued for the outer loop.
  int ms = milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds);
  plat::runLoopUntil([] { return false; }, ms);
  return 1;
}

int IntRingInit(IntRing *ring, int count) {
  if (!ring || count < 0) return -1;
  if (count != ring->size || !ring->buffer) {
    int *b = count ? static_cast<int *>(std::realloc(ring->buffer, sizeof(int) * static_cast<size_t>(count)))
                   : nullptr;
    if (count && !b) return -1;
    if (!count) std::free(ring->buffer);
    ring->buffer = b;
    ring->size = count;
  }
  ring->wp = ring->buffer;
  ring->rp = ring->buffer;
  return 0;
}

void IntRingPut(int value, IntRing *ring) {
  if (!ring || !ring->buffer || ring->size <= 0) return;
  if (ring->wp >= ring->buffer + ring->size) ring->wp = ring->buffer;
  *ring->wp++ = value;
}

int IntRingGet(IntRing *ring) {
  if (!ring || !ring->buffer || ring->size <= 0) return 0;
  if (ring->rp >= ring->buffer + ring->size) ring->rp = ring->buffer;
  return *ring->rp++;
}

void IntRingFree(IntRing *ring) {
  if (!ring) return;
  std::free(ring->buffer);
  ring->buffer = ring->wp = ring->rp = nullptr;
  ring->size = 0;
}
