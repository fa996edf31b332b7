// Forwarders onto the host's resource table.
#include "util/objhost.h"

#include <atomic>

#include "util/trace.h"

namespace {
// Null until a host registers, so every forwarder starts out giving its default. Atomic, so one
// thread may swap the table while others forward calls.
std::atomic<const ObjHostTable *> hostTable{nullptr};
}

void ObjSetHostTable(const ObjHostTable *table) { hostTable = table; }
const ObjHostTable *ObjGetHostTable() { return hostTable; }

void *ObjResourceOpen(const char *name, const char *type, const char *mode) {
  // Loaded once, so the null checks and the call see the same table even if ObjSetHostTable
  // replaces it in between.
  const ObjHostTable *t = hostTable;
  // An empty slot counts like a missing table, so a host may fill in only some of the callbacks.
  if (!t || !t->resourceOpen) {
    TraceLog(TRACE_DRIVER, "ObjResourceOpen called\n");
    return nullptr;
  }
  return t->resourceOpen(name, type, mode);
}

int ObjResourceClose(void *handle) {
  const ObjHostTable *t = hostTable;
  if (!t || !t->resourceClose) {
    TraceLog(TRACE_DRIVER, "ObjResourceClose called\n");
    return 0;
  }
  return t->resourceClose(handle);
}

int ObjResourceRead(void *handle, void *buffer, int size) {
  const ObjHostTable *t = hostTable;
  if (!t || !t->resourceRead) {
    TraceLog(TRACE_DRIVER, "ObjResourceRead called\n");
    // Without a host the buffer is left unwritten; the 0 tells the caller that it holds no data.
    return 0;
  }
  return t->resourceRead(handle, buffer, size);
}

long ObjResourceSeek(void *handle, long offset, int origin) {
  const ObjHostTable *t = hostTable;
  if (!t || !t->resourceSeek) {
    TraceLog(TRACE_DRIVER, "ObjResourceSeek called\n");
    return 0;
  }
  return t->resourceSeek(handle, offset, origin);
}

void *ObjGetClassPropList(const char *className) {
  const ObjHostTable *t = hostTable;
  if (!t || !t->getClassPropList) {
    TraceLog(TRACE_DRIVER, "ObjGetClassPropList called\n");
    return nullptr;
  }
  return t->getClassPropList(className);
}

void *ObjResLoadMenu(void *modules, const char *name) {
  const ObjHostTable *t = hostTable;
  if (!t || !t->resLoadMenu) {
    TraceLog(TRACE_DRIVER, "ObjResLoadMenu called\n");
    return nullptr;
  }
  return t->resLoadMenu(modules, name);
}
