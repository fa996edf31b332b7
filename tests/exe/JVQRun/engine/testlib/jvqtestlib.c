/* Functions with C linkage that the built-in caller reaches through extern descriptors. */
#include <stdlib.h>
#include <string.h>

int jt_add3(int a, int b, int c) { return a + b + c; }
double jt_scale(double x, int k) { return x * k; }
float jt_halff(float x) { return x / 2.0f; }
const char *jt_greet(const char *who) {
  static char buf[64];
  strcpy(buf, "hi ");
  strncat(buf, who, sizeof buf - 4);
  return buf;
}
const char *jt_null(void) { return 0; }
/* A counted buffer {length, bytes} with a zero byte inside; bit 31 asks the caller to free it. */
void *jt_counted(int owned) {
  unsigned char *p = malloc(4 + 3);
  unsigned int len = 3u | (owned ? 0x80000000u : 0u);
  memcpy(p, &len, 4);
  p[4] = 'a';
  p[5] = 0;
  p[6] = 'b';
  if (!owned) {
    static unsigned char keep[8];
    memcpy(keep, p, 7);
    free(p);
    return keep;
  }
  return p;
}
char *jt_malloced(void) { return strdup("fresh"); }
int jt_sum15(int a, int b, int c, int d, int e, int f, int g, int h, int i, int j, int k, int l, int m, int n, int o) {
  return a + b + c + d + e + f + g + h + i + j + k + l + m + n + o;
}
double jt_sum7d(double a, double b, double c, double d, double e, double f, double g, int h) {
  return a + b + c + d + e + f + g + h;
}
int jt_strlen2(const char *a, const char *b) { return (int)(strlen(a) + strlen(b)); }
