/* A WinHLLAPI client process for the tests: it loads hllgate32 by its absolute path, maps the
 * slot of one session and sends operations through the library's request path. Commands come
 * one a line on standard input and each answers one line on standard output:
 *   clear                      zero the slot
 *   text <hex bytes>           put bytes at the start of the string area (no length change)
 *   set <offset> <width> <v>   write a 1-, 2- or 4-byte little-endian field
 *   get <offset> <width>       print the field's value
 *   send <op> [lparam]         send the operation; prints "ok <message result>" or "fail <code>"
 *   data <n>                   print the first n bytes of the string area as hex
 *   table                      print the session table's letters and long names
 *   quit
 */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "winhllapi/hllgate.h"

typedef int (*StartupFn)(uint16_t, WHLLAPIDATA *);
typedef uint8_t *(*MapFn)(int);
typedef void (*UnmapFn)(uint8_t *);
typedef int (*SendFn)(int, uint32_t, int64_t, int, int64_t *);
typedef int (*TableFn)(uint8_t *);

int main(int argc, char **argv) {
  if (argc < 3 || argv[1][0] != '/') {
    fprintf(stderr, "usage: hllapi_client /abs/path/hllgate32.so LETTER [timeout-ms]\n");
    return 2;
  }
  void *lib = dlopen(argv[1], RTLD_NOW);
  if (!lib) {
    printf("noload %s\n", dlerror());
    return 1;
  }
  StartupFn startup = (StartupFn)dlsym(lib, "WinHLLAPIStartup");
  MapFn map = (MapFn)dlsym(lib, "HLLAPI_MapSlot");
  UnmapFn unmap = (UnmapFn)dlsym(lib, "HLLAPI_UnmapSlot");
  SendFn send = (SendFn)dlsym(lib, "HLLAPI_SendOperation");
  TableFn table = (TableFn)dlsym(lib, "HLLAPI_ReadSessionTable");
  if (!startup || !map || !unmap || !send || !table) {
    printf("nosym\n");
    return 1;
  }
  WHLLAPIDATA data;
  startup(0x0001, &data);
  const int index = (argv[2][0] & ~0x20) - 'A';
  const int timeout = argc > 3 ? atoi(argv[3]) : 30000;
  uint8_t *slot = map(index);
  printf("ready %s %04x %s\n", slot ? "mapped" : "unmapped", data.wVersion, data.szDescription);
  fflush(stdout);
  char line[30000];
  while (fgets(line, sizeof line, stdin)) {
    char *nl = strchr(line, '\n');
    if (nl) *nl = 0;
    if (strncmp(line, "quit", 4) == 0) break;
    if (!slot && strncmp(line, "send", 4) != 0 && strncmp(line, "table", 5) != 0) {
      printf("unmapped\n");
    } else if (strncmp(line, "clear", 5) == 0) {
      memset(slot, 0, HLLAPI_SLOT_USED);
      printf("ok\n");
    } else if (strncmp(line, "text ", 5) == 0) {
      size_t n = 0;
      char *p = line + 5;
      while (*p && n < HLLAPI_DATA_SIZE) {
        char *end;
        unsigned long v = strtoul(p, &end, 16);
        if (end == p) break;
        slot[n++] = (uint8_t)v;
        p = end;
      }
      printf("ok %zu\n", n);
    } else if (strncmp(line, "set ", 4) == 0) {
      unsigned off = 0, width = 0;
      long long v = 0;
      if (sscanf(line + 4, "%u %u %lld", &off, &width, &v) == 3 && off + width <= HLLAPI_SLOT_USED) {
        for (unsigned i = 0; i < width; ++i) slot[off + i] = (uint8_t)((unsigned long long)v >> (8 * i));
        printf("ok\n");
      } else {
        printf("bad\n");
      }
    } else if (strncmp(line, "get ", 4) == 0) {
      unsigned off = 0, width = 0;
      if (sscanf(line + 4, "%u %u", &off, &width) == 2 && off + width <= HLLAPI_SLOT_USED && width <= 4) {
        uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i) v |= (uint32_t)slot[off + i] << (8 * i);
        if (width == 4)
          printf("%d\n", (int32_t)v);
        else
          printf("%u\n", v);
      } else {
        printf("bad\n");
      }
    } else if (strncmp(line, "send ", 5) == 0) {
      unsigned op = 0;
      long long lp = 0;
      int64_t result = 0;
      sscanf(line + 5, "%u %lld", &op, &lp);
      int rc = send(index, op, lp, timeout, &result);
      if (rc == 0)
        printf("ok %lld\n", (long long)result);
      else
        printf("fail %d\n", rc);
    } else if (strncmp(line, "data ", 5) == 0) {
      int n = atoi(line + 5);
      if (n < 0) n = 0;
      if (n > HLLAPI_DATA_SIZE) n = HLLAPI_DATA_SIZE;
      for (int i = 0; i < n; ++i) printf("%s%02X", i ? " " : "", slot[i]);
      printf("\n");
    } else if (strncmp(line, "table", 5) == 0) {
      uint8_t t[HLLAPI_TABLE_SIZE];
      if (!table(t)) {
        printf("none\n");
      } else {
        printf("count %u", (unsigned)(t[728] | t[729] << 8));
        for (int n = 0; n < HLLAPI_SESSIONS; ++n)
          if (t[28 * n] | t[28 * n + 1] | t[28 * n + 2] | t[28 * n + 3]) printf(" %c:%.7s", t[28 * n + 4], (char *)t + 28 * n + 5);
        printf("\n");
      }
    } else {
      printf("unknown\n");
    }
    fflush(stdout);
  }
  if (slot) unmap(slot);
  return 0;
}
