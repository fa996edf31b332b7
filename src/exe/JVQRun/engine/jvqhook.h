/* The hook table: the ten entry points through which a library that a script loads (the script
 * dialog hook, for one) reads and writes the script's global variables and runs statements.
 * Plain C, so such a library needs nothing else of the engine.
 *
 * A library exports
 *     int _InitializeJVQHook(const JVQHookTable *table);
 * copies the entries it needs (the table lives for the engine) and answers 0. Every entry must be
 * called on the engine's thread. The string readers return a copy that the caller owns and
 * releases with free(); a copy stays valid whatever the engine does meanwhile. Writers answer 0,
 * or the number of the message they reported. The statement runner compiles and runs a source
 * text in the outer scope: 1 ran, 0 a run-time error stopped it, -1 a compile error (or no
 * compiler in the program). The statements may call addresfile(...) and sl_set_altretval(...):
 * the engine declares them for a script that loads a hook library without declaring them. */
#ifndef JVQ_HOOK_H
#define JVQ_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JVQHookTable {
  int32_t (*getvar_int)(const char *name);
  int32_t (*getxvar_int)(const char *name, int32_t index);
  char *(*getvar_str)(const char *name);
  char *(*getxvar_str)(const char *name, int32_t index);
  int32_t (*setvar_int)(const char *name, int32_t value);
  int32_t (*setxvar_int)(const char *name, int32_t index, int32_t value);
  int32_t (*setvar_str)(const char *name, const char *text, int32_t length);
  int32_t (*setxvar_str)(const char *name, int32_t index, const char *text, int32_t length);
  int32_t (*vartype)(const char *name);
  int32_t (*run)(const char *statement);
} JVQHookTable;

typedef int32_t (*JVQInitializeHookFn)(const JVQHookTable *table);

#ifdef __cplusplus
}
#endif

#endif
