/*
 * Keeps a process-wide table of named procedures under one lock and answers the rewrite calls made
 * on a context. Both loaders trace the path with a reason and return false, so app_screen_process
 * returns true only for a context whose screens pointer is already set.
 */
#include "te/tecontrol/engine/rewrite.h"

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include "util/trace.h"

namespace {
std::mutex g_procLock;
std::vector<std::pair<std::string, AppRewriteProc>> &procs() {
  // Built on the first call, so registering from another file's static initialiser does not depend
  // on initialisation order.
  static std::vector<std::pair<std::string, AppRewriteProc>> table;
  return table;
}

bool readable(const char *path) {
  // Null must stop here, before it reaches the stream's constructor.
  if (!path || !*path) return false;
  std::ifstream in(path);
  return in.good();
}
}  // namespace

int app_register_proc(const char *name, AppRewriteProc proc) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(g_procLock);
  // The first registration of a name stays; a repeat returns 0.
  for (auto &p : procs())
    if (p.first == name) return 0;
  procs().emplace_back(name, proc);
  return 1;
}

bool app_screen_load_config_file(AppRewriteContext *context, const char *path) {
  (void)context;
  TraceLog(TRACE_MACRO, "%s: error loading [%s]\n", "app_screen_load_config_file", path ? path : "");
  TraceLog(TRACE_MACRO, "%s: %s\n", "app_screen_load_config_file",
           readable(path) ? "screen rewriting is not available" : "file cannot be read");
  return false;
}

bool app_screen_free_config(AppRewriteContext *context) {
  if (!context || !context->screens) return false;
  context->screens = nullptr;
  return true;
}

bool app_load_keymap_file(AppRewriteContext *context, const char *path) {
  // Cleared whatever the path, unlike the screens, which a failed load leaves alone.
  if (context) context->keymap = nullptr;
  TraceLog(TRACE_MACRO, "%s: Could not load [%s]\n", "app_load_keymap_file", path ? path : "");
  TraceLog(TRACE_MACRO, "%s: %s\n", "app_load_keymap_file",
           readable(path) ? "screen rewriting is not available" : "file cannot be read");
  return false;
}

bool app_screen_process(AppRewriteContext *context, int, int) {
  if (!context) return false;
  // Reset even when there are no screens and the result is false.
  context->force = 0;
  return context->screens != nullptr;
}
