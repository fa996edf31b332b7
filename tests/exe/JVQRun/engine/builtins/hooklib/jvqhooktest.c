/* A hook library as a script loads one: it keeps the engine's hook table, announces its resource
 * file to the scripts, and exchanges variables with them when a script calls it. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exe/JVQRun/engine/jvqhook.h"

static JVQHookTable g_hooks;
static int g_ready;

int32_t _InitializeJVQHook(const JVQHookTable *table) {
  g_hooks = *table;
  g_ready = 1;
  g_hooks.run("addresfile(\"wzkui.dll\");");
  return 0;
}

/* Reads in_num, in_text, in_ints[1] and in_strs[1]; writes out_num, out_text, in_ints[0] and
 * in_strs[0]; reports the types; runs one statement. Answers the sum of the writers' results. */
int32_t hook_exchange(void) {
  if (!g_ready) return -1;
  char buf[256];
  char *text = g_hooks.getvar_str("in_text");
  char *second = g_hooks.getxvar_str("in_strs", 1);
  /* The copies stay valid while the engine allocates. */
  g_hooks.run("var churn = 0; var k; for (k = 0; k < 2000; k++) churn = churn + \"xxxxxxxxxxxxxxxx\";");
  snprintf(buf, sizeof buf, "%s/%s/%d/%d", text, second, (int)g_hooks.getvar_int("in_num"),
           (int)g_hooks.getxvar_int("in_ints", 1));
  free(text);
  free(second);
  int32_t r = 0;
  r += g_hooks.setvar_str("out_text", buf, 0);
  r += g_hooks.setvar_int("out_num", g_hooks.getvar_int("in_num") * 2);
  r += g_hooks.setxvar_int("in_ints", 0, 99);
  r += g_hooks.setxvar_str("in_strs", 0, "changed", 3);
  snprintf(buf, sizeof buf, "out_types = \"%d %d %d %d %d\";", (int)g_hooks.vartype("in_num"),
           (int)g_hooks.vartype("in_text"), (int)g_hooks.vartype("in_ints"), (int)g_hooks.vartype("in_strs"),
           (int)g_hooks.vartype("nowhere"));
  if (g_hooks.run(buf) != 1) return -2;
  return r;
}
