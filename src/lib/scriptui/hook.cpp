// The binding to the script engine: the hook table the engine hands over, the guard every call
// through it takes, the failure convention, and the library's life (load, Init, unload).
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "scriptui/scriptui.h"
#include "util/strings.h"
#include "util/trace.h"

namespace scriptui {

namespace {
JVQHookTable g_table{};
bool g_haveTable = false;

// A text handed over by the engine: the caller owns the copy.
std::string takeText(char *p, const char *fallback) {
  if (!p) return fallback;
  std::string s(p);
  std::free(p);
  return s;
}
}  // namespace

void SetHookTable(const JVQHookTable *table) {
  g_haveTable = table != nullptr;
  g_table = table ? *table : JVQHookTable{};
}

bool HasHookTable() { return g_haveTable; }

int32_t HookGetInt(const char *name) {
  return g_haveTable && g_table.getvar_int ? g_table.getvar_int(name) : -1;
}
int32_t HookGetXInt(const char *name, int32_t index) {
  return g_haveTable && g_table.getxvar_int ? g_table.getxvar_int(name, index) : -1;
}
std::string HookGetStr(const char *name) {
  if (!g_haveTable || !g_table.getvar_str) return "uninitialized";
  return takeText(g_table.getvar_str(name), "");
}
std::string HookGetXStr(const char *name, int32_t index) {
  if (!g_haveTable || !g_table.getxvar_str) return "uninitialized";
  return takeText(g_table.getxvar_str(name, index), "");
}
int32_t HookSetInt(const char *name, int32_t value) {
  return g_haveTable && g_table.setvar_int ? g_table.setvar_int(name, value) : -1;
}
int32_t HookSetStr(const char *name, const char *text, int32_t length) {
  return g_haveTable && g_table.setvar_str ? g_table.setvar_str(name, text, length) : -1;
}
int32_t HookSetXStr(const char *name, int32_t index, const char *text, int32_t length) {
  return g_haveTable && g_table.setxvar_str ? g_table.setxvar_str(name, index, text, length) : -1;
}
int32_t HookVarType(const char *name) { return g_haveTable && g_table.vartype ? g_table.vartype(name) : -1; }
// The engine's runner answers 1 when the statement compiled and ran.
bool HookRun(const char *statement) { return g_haveTable && g_table.run && g_table.run(statement) == 1; }

int32_t Fail(const char *routine, int line, int id, ...) {
  TraceLog(TRACE_FAIL, "%s:%d error %d\n", routine, line, id);
  va_list a;
  va_start(a, id);
  OutErrorV(id, a);
  va_end(a);
  return id;
}

}  // namespace scriptui

using namespace scriptui;

extern "C" {

int32_t _InitializeJVQHook(const JVQHookTable *table) {
  return Guarded("_InitializeJVQHook", 101, 0, [&]() -> int32_t {
    if (!table) return 0;
    SetHookTable(table);
    // The engine registers this library's resources with its resource lookup.
    HookRun("addresfile(\"wzkui.dll\");");
    return 0;
  });
}

int32_t Init(void) {
  return Guarded("Init", 101, 0, [&]() -> int32_t {
    InitUIClasses();
    return 0;
  });
}

}  // extern "C"
